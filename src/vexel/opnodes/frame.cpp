// IRFrame: sets up one frame (carrier frequency and phase), printed as an "fmsi" line.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

PyObject* frame_cls = nullptr;  // IRFrame (kept)

nb::object frame_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRFrame.__init__", {{&n::freq, {}}, {&n::phase, {}}, {&n::idx, {}}});
    next_init(frame_cls, self, b.rest());
    host::setattr(self, n::freq, b[0]);
    host::setattr(self, n::phase, b[1]);
    host::setattr(self, n::idx, b[2]);
    host::setattr(self, n::real_wait_time, host::to_int(6));
    return nb::none();
}

nb::object frame_pack_cmd(nb::handle self) {
    Line line("fmsi 0b");
    // The mask 1 << idx is an unbounded integer; negative counts are the host's ValueError.
    nb::object idx = host::getattr(self, n::idx);
    instr::zero_padded(line, host::shl(host::to_int(1), idx), 32, 2);
    nb::object srate = instr::Params(self).get(n::da_srate, 8e9);
    nb::object freq = host::getattr(self, n::freq);
    nb::object fword = instr::frame_frequency_word(freq, srate);
    nb::object pword = instr::frame_phase_word(host::getattr(self, n::phase));
    line.lit(' ').operand(fword).lit(' ').operand(pword);
    return line.str();
}

}  // namespace

nb::object build_IRFrame(Opnodes& m) {
    nb::dict ns;
    def_method<frame_init>(ns, "__init__");
    def_method<node_str>(ns, "__str__");
    def_getter<instr::konst<2>>(ns, "overhead");
    def_getter<instr::konst<6>>(ns, "wait_time");
    def_method<frame_pack_cmd>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRFrame", {m.PreIR}, ns);
    frame_cls = keep(cls).ptr();
    return cls;
}

}  // namespace opnodes
