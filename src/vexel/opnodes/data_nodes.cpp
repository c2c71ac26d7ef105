// Data-table nodes: arbitrary waveforms, probe waveforms, frequency lists and demodulation
// waves, which the translator hands back beside the program instead of printing them.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

// Class pointers stored by the build functions below. The constructors read them to continue the
// constructor chain past their own class, so each build function must run before any instance of
// its class is made.
PyObject* arb_cls = nullptr;
PyObject* demod_cls = nullptr;
PyObject* waveform_cls = nullptr;
PyObject* freqlist_cls = nullptr;

Name name_{"name"};
Name wave_type{"wave_type"};
Name freq_list{"freq_list"};

// Neither parameter has a default, so name and waveform must both be given. Any keyword beyond
// them lands in kwargs and reaches the base constructor through PassOn.
constexpr Param kArbParams[] = {{"name"}, {"waveform"}};
constexpr Signature kArbInit{"IRArbWaveform.__init__", kArbParams, kSelf, "kwargs"};
constexpr Param kWaveParams[] = {{"wave"}};
constexpr Signature kDemodInit{"IRDemodule.__init__", kWaveParams, kSelf};
constexpr Signature kWaveformInit{"IRWaveform.__init__", kWaveParams, kSelf};
constexpr Signature kWaveformPack{"IRWaveform._pack_cmd", kSelf};
constexpr Param kFreqlistParams[] = {{"freq_list"}};
constexpr Signature kFreqlistInit{"IRFreqlist.__init__", kFreqlistParams, kSelf};

// The name check comes before the chain runs, so a name that is not a str raises TypeError before
// any base constructor has touched self.
nb::object arb_init(nb::handle self, const Args& a) {
    nb::handle b[2];
    host::bind(kArbInit, a, b, nullptr);
    host::PassOn rest(kArbInit, a, b);
    instr::require_exact(b[0], &PyUnicode_Type, "name");
    host::call_next_init(arb_cls, self, rest.args());
    host::setattr(self, name_, b[0]);
    host::setattr(self, n::waveform, b[1]);
    // wave_type is read from waveform.dtype only once, here. A later change to the waveform's
    // dtype does not reach it.
    host::setattr(self, wave_type, host::getattr(b[1], n::dtype));
    // offset and step are plain attributes that IRLoadDDRImm and IRPlayDDRImm read from this node
    // when they print. Changing them after construction therefore changes the printed lodiddr and
    // plyiddr lines.
    host::setattr(self, n::offset, host::to_int(0));
    host::setattr(self, n::step, host::to_int(32768));
    return nb::none();
}

// IRDemodule and IRWaveform: `wave` only, and a base constructor without keywords.
template <PyObject** Cls, const Signature& S>
nb::object wave_init(nb::handle self, const Args& a) {
    nb::handle wave;
    host::bind(S, a, &wave, nullptr);
    // Cls points at the class variable, so the class is read at call time, after the build
    // function has stored it. The chain is given no arguments.
    next_init_bare(*Cls, self);
    host::setattr(self, n::wave, wave);
    return nb::none();
}

nb::object waveform_pack_cmd(nb::handle self) {
    // The shape is read when the node prints, so the text follows whatever array wave holds at
    // that moment.
    nb::object shape = host::getattr(host::getattr(self, n::wave), n::shape);
    return host::steal(PyObject_Str(shape.ptr()));
}

nb::object freqlist_init(nb::handle self, const Args& a) {
    nb::handle list;
    host::bind(kFreqlistInit, a, &list, nullptr);
    // require_exact with the list type refuses tuples and other sequences before any base
    // constructor runs.
    instr::require_exact(list, &PyList_Type, "freq_list");
    next_init_bare(freqlist_cls, self);
    host::setattr(self, freq_list, list);
    return nb::none();
}

}  // namespace

// These docstrings are shared by the overhead and wait_time getters of IRDemodule, IRWaveform and
// IRFreqlist.
const char* const kOne = "Issue cost in base-clock cycles: 1.";
const char* const kOneWait = "Base-clock cycles until the next node: 1.";

nb::object build_IRArbWaveform(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRArbWaveform",
        "A named arbitrary waveform for playback streamed from DDR memory; the translator for "
        "such programs places it and removes the node. A set-up node that prints nothing.\n\n"
        "name: the waveform's name (exactly a str, else TypeError); waveform: the numpy array of "
        "samples (kept, not copied). Other keywords go up the chain (`kernel`). Sets wave_type "
        "(waveform.dtype), offset 0 (start in DDR memory, bytes) and step 32768 (page size, "
        "bytes).");
    // IRArbWaveform gets only its constructor here; unlike the three classes below, it defines no
    // overhead or wait_time getters.
    b.method<kArbInit, arb_init>(
        "Checks that name is a str (TypeError), runs the chain with the other keywords, then "
        "stores name, waveform, wave_type = waveform.dtype, offset 0 and step 32768.");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    // arb_init passes arb_cls to call_next_init, so it must be set before the first instance is
    // built.
    arb_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRDemodule(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRDemodule",
        "A demodulation wave, handed back by the translator beside the program. A set-up node "
        "that prints nothing.\n\n"
        "wave: the numpy array (kept, not copied). No other keyword is accepted, so kernel "
        "starts as None.");
    b.method<kDemodInit, wave_init<&demod_cls, kDemodInit>>(
         "Runs the chain without keywords, then stores wave.")
        .getter<instr::konst<1>>("overhead", kOne)
        .getter<instr::konst<1>>("wait_time", kOneWait);
    nb::object cls = make_node_class(m, b, {m.PreIR});
    demod_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRWaveform(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRWaveform",
        "A probe waveform (frequencies and points along its first axis), handed back by the "
        "translator beside the program. A set-up node printed as the shape of wave.\n\n"
        "wave: the numpy array (kept, not copied). No other keyword is accepted, so kernel "
        "starts as None.");
    b.method<kWaveformInit, wave_init<&waveform_cls, kWaveformInit>>(
         "Runs the chain without keywords, then stores wave.")
        .getter<instr::konst<1>>("overhead", kOne)
        .getter<instr::konst<1>>("wait_time", kOneWait)
        .method<kWaveformPack, waveform_pack_cmd>(
            "str(self.wave.shape), for example \"(2, 1024)\".");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    waveform_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRFreqlist(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRFreqlist",
        "A frequency list, handed back by the translator beside the program. A set-up node that "
        "prints nothing.\n\n"
        "freq_list: the list of frequencies in hertz (exactly a list, else TypeError; kept, not "
        "copied). No other keyword is accepted, so kernel starts as None.");
    b.method<kFreqlistInit, freqlist_init>(
         "Checks that freq_list is a list (TypeError), runs the chain without keywords, then "
         "stores freq_list.")
        .getter<instr::konst<1>>("overhead", kOne)
        .getter<instr::konst<1>>("wait_time", kOneWait);
    nb::object cls = make_node_class(m, b, {m.PreIR});
    freqlist_cls = keep(cls).ptr();
    return cls;
}

}  // namespace opnodes
