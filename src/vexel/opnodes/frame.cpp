// IRFrame: sets up one frame (carrier frequency and phase), printed as an "fmsi" line.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

// Stored by build_IRFrame and read by frame_init to continue the constructor chain.
PyObject* frame_cls = nullptr;  // IRFrame (kept)

constexpr Param kInitParams[] = {{"freq"}, {"phase"}, {"idx"}};
constexpr Signature kInit{"IRFrame.__init__", kInitParams, kSelf, "kwargs"};
constexpr Signature kStr{"IRFrame.__str__", kSelf}, kPack{"IRFrame._pack_cmd", kSelf};

nb::object frame_init(nb::handle self, const Args& a) {
    // freq, phase and idx are all required and stored as given; nothing is checked or converted
    // until the node prints.
    nb::handle v[3];
    host::bind(kInit, a, v, nullptr);
    host::PassOn rest(kInit, a, v);
    host::call_next_init(frame_cls, self, rest.args());
    host::setattr(self, n::freq, v[0]);
    host::setattr(self, n::phase, v[1]);
    host::setattr(self, n::idx, v[2]);
    // real_wait_time starts at 6 and is separate from the constant wait_time getter.
    host::setattr(self, n::real_wait_time, host::to_int(6));
    return nb::none();
}

nb::object frame_pack_cmd(nb::handle self) {
    Line line("fmsi 0b");
    // The mask 1 << idx is an unbounded integer; negative counts are the host's ValueError.
    nb::object idx = host::getattr(self, n::idx);
    // Example: idx 3 gives the mask 8, printed as 28 zeros then 1000. An idx of 40 gives 41
    // digits.
    instr::zero_padded(line, host::shl(host::to_int(1), idx), 32, 2);
    // Example at the default 8e9: a freq of 100e6 gives round(100e6 / 2.5e8 * 2**32 / 32) =
    // round(53687091.2) = 53687091, and a phase of pi gives 0.5 * 2**32 / 32 = 67108864.
    nb::object srate = instr::Params(self).get(n::da_srate, 8e9);
    nb::object freq = host::getattr(self, n::freq);
    nb::object fword = instr::frame_frequency_word(freq, srate);
    nb::object pword = instr::frame_phase_word(host::getattr(self, n::phase));
    line.lit(' ').operand(fword).lit(' ').operand(pword);
    return line.str();
}

}  // namespace

nb::object build_IRFrame(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRFrame",
        "Sets up one frame: a carrier of an output channel with a frequency and a phase. A "
        "set-up node (PreIR), printed as \"fmsi 0b<mask> <frequency word> <phase word>\".\n\n"
        "freq: frequency in hertz; phase: phase in radians; idx: frame index (bit idx of the "
        "32-bit frame mask). All three are stored unchanged and read when the node prints. Other "
        "keywords go up the chain (`kernel`). real_wait_time starts at 6 base-clock cycles.");
    b.method<kInit, frame_init>(
         "Stores freq (Hz), phase (rad) and idx (frame index) after the chain has run with the "
         "other keywords, then sets real_wait_time to 6.")
        .method<kStr, node_str>(kStrDoc)
        .getter<instr::konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<instr::konst<6>>("wait_time", "Base-clock cycles until the next node: 6.")
        .method<kPack, frame_pack_cmd>(
            "\"fmsi 0b\", 1 << idx in binary (at least 32 digits), the frequency word "
            "round(freq / (da_srate / 32) * 2**32 / 32) and the phase word "
            "round(phase / (2 pi) * 2**32 / 32), neither wrapped; da_srate from the kernel's "
            "compile_params (8e9 when absent).");
    nb::object cls = make_node_class(m, b, {m.PreIR});
    // frame_init reads frame_cls, so it must be set before the first IRFrame is built.
    frame_cls = keep(cls).ptr();
    return cls;
}

}  // namespace opnodes
