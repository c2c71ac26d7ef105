// Frame instructions inside the timed program: Fmai (frequency and phase words applied to a set
// of frames) and drst (frame reset).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Set once by build_IRFrameAdd and read by frame_add_init, which hands it to call_next_init so the
// constructor chain resumes after this class; the class must be built before its first instance.
nb::handle g_IRFrameAdd;

Name frames{"frames"}, frequency{"frequency"};

constexpr Param kInitParams[] = {{"frames"}, {"frequency"}, {"phase"}};
constexpr Signature kInit{"IRFrameAdd.__init__", kInitParams, kSelf, "kwargs"};
constexpr Signature kAddPack{"IRFrameAdd._pack_cmd", kSelf}, kRstPack{"IRFrameRst._pack_cmd", kSelf};

// Both numbers are converted before the list check, so a bad frequency raises before a bad frames.
// The chain runs before the three attributes are written, so they are set after the base
// constructors have finished.
nb::object frame_add_init(nb::handle self, const Args& a) {
    nb::handle b[3];
    host::bind(kInit, a, b, nullptr);
    host::PassOn rest(kInit, a, b);
    double f = host::to_float(b[1], "frequency");
    double ph = host::to_float(b[2], "phase");
    // Exact type only: a tuple or a list subclass raises TypeError.
    require_exact(b[0], &PyList_Type, "frames");
    host::call_next_init(g_IRFrameAdd, self, rest.args());
    host::setattr(self, frames, b[0]);
    host::setattr(self, frequency, py_num(f));
    host::setattr(self, n::phase, py_num(ph));
    return nb::none();
}

// Example: frames [0, 3] give mask 9, printed as 28 zeros then 1001. The frequency and phase words
// come from the stored floats, with da_srate read from the compile parameters, or 8e9 when the key
// is absent.
nb::object frame_add_text(nb::handle self) {
    nb::object mask = frame_mask(host::getattr(self, frames));
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object freq = host::getattr(self, frequency);
    nb::object fw = frame_frequency_word(freq, srate);
    nb::object pw = frame_phase_word(host::getattr(self, n::phase));
    Line line("Fmai 0b");
    // 32 is a minimum width, so a frame index of 40 makes the binary field longer.
    zero_padded(line, mask, 32, 2);
    line.lit(' ').operand(fw).lit(' ').operand(pw);
    return line.str();
}

// A named array with static storage, so its address can be the template argument of fixed_text.
constexpr char kDrst[] = "drst";

}  // namespace

nb::object build_IRFrameAdd(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRFrameAdd",
        "Applies a frequency and a phase to a set of frames inside the timed program, printed as "
        "\"Fmai 0b<mask> <frequency word> <phase word>\". An overlapping node.\n\n"
        "frames: list of frame indices (exactly a list, else TypeError); frequency: hertz; "
        "phase: radians (both stored as floats). Other keywords go up the chain (`kernel`).");
    b.method<kInit, frame_add_init>(
         "Converts frequency (Hz) and phase (rad) to floats, checks that frames is a list "
         "(TypeError), runs the chain with the other keywords, then stores the three.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<konst<7>>("wait_time", "Base-clock cycles until the next node: 7.")
        .method<kAddPack, frame_add_text>(
            "\"Fmai 0b\", the OR of 1 << f over frames in binary (at least 32 digits), the "
            "frequency word round(frequency / (da_srate / 32) * 2**32 / 32) and the phase word "
            "round(phase / (2 pi) * 2**32 / 32); da_srate 8e9 when absent.");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    // keep stores the class for frame_add_init's chain call. IRFrameRst needs no such handle,
    // because it defines no __init__.
    g_IRFrameAdd = keep(cls);
    return cls;
}

nb::object build_IRFrameRst(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRFrameRst",
                         "Resets the frames, printed as \"drst\". An overlapping "
                         "node.\n\nKeyword arguments only, handed up the chain (`kernel`).");
    b.getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<8>>("wait_time", "Base-clock cycles until the next node: 8.")
        .method<kRstPack, fixed_text<kDrst>>("\"drst\".");
    return make_node_class(m, b, {m.OverlapIR});
}

}  // namespace opnodes
