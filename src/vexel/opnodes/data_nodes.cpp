// Data-table nodes: arbitrary waveforms, probe waveforms, frequency lists and demodulation
// waves, which the translator hands back beside the program instead of printing them.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

PyObject* arb_cls = nullptr;
PyObject* demod_cls = nullptr;
PyObject* waveform_cls = nullptr;
PyObject* freqlist_cls = nullptr;

Name name_{"name"};
Name wave_type{"wave_type"};
Name freq_list{"freq_list"};

nb::object arb_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRArbWaveform.__init__", {{&name_, {}}, {&n::waveform, {}}});
    instr::require_exact(b[0], &PyUnicode_Type, "name");
    next_init(arb_cls, self, b.rest());
    host::setattr(self, name_, b[0]);
    host::setattr(self, n::waveform, b[1]);
    host::setattr(self, wave_type, host::getattr(b[1], n::dtype));
    host::setattr(self, n::offset, host::to_int(0));
    host::setattr(self, n::step, host::to_int(32768));
    return nb::none();
}

// IRDemodule and IRWaveform: `wave` only, and a base constructor without keywords.
template <PyObject** Cls>
nb::object wave_init(nb::handle self, const Args& a, const char* fname) {
    Bound b = bind(a, fname, {{&n::wave, {}}}, false);
    next_init(*Cls, self);
    host::setattr(self, n::wave, b[0]);
    return nb::none();
}

nb::object demod_init(nb::handle self, const Args& a) {
    return wave_init<&demod_cls>(self, a, "IRDemodule.__init__");
}

nb::object waveform_init(nb::handle self, const Args& a) {
    return wave_init<&waveform_cls>(self, a, "IRWaveform.__init__");
}

nb::object waveform_pack_cmd(nb::handle self) {
    nb::object shape = host::getattr(host::getattr(self, n::wave), n::shape);
    return host::steal(PyObject_Str(shape.ptr()));
}

nb::object freqlist_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRFreqlist.__init__", {{&freq_list, {}}}, false);
    instr::require_exact(b[0], &PyList_Type, "freq_list");
    next_init(freqlist_cls, self);
    host::setattr(self, freq_list, b[0]);
    return nb::none();
}

}  // namespace

nb::object build_IRArbWaveform(Opnodes& m) {
    nb::dict ns;
    def_method<arb_init>(ns, "__init__");
    nb::object cls = make_node_class(m, "IRArbWaveform", {m.PreIR}, ns);
    arb_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRDemodule(Opnodes& m) {
    nb::dict ns;
    def_method<demod_init>(ns, "__init__");
    def_getter<instr::konst<1>>(ns, "overhead");
    def_getter<instr::konst<1>>(ns, "wait_time");
    nb::object cls = make_node_class(m, "IRDemodule", {m.PreIR}, ns);
    demod_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRWaveform(Opnodes& m) {
    nb::dict ns;
    def_method<waveform_init>(ns, "__init__");
    def_getter<instr::konst<1>>(ns, "overhead");
    def_getter<instr::konst<1>>(ns, "wait_time");
    def_method<waveform_pack_cmd>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRWaveform", {m.PreIR}, ns);
    waveform_cls = keep(cls).ptr();
    return cls;
}

nb::object build_IRFreqlist(Opnodes& m) {
    nb::dict ns;
    def_method<freqlist_init>(ns, "__init__");
    def_getter<instr::konst<1>>(ns, "overhead");
    def_getter<instr::konst<1>>(ns, "wait_time");
    nb::object cls = make_node_class(m, "IRFreqlist", {m.PreIR}, ns);
    freqlist_cls = keep(cls).ptr();
    return cls;
}

}  // namespace opnodes
