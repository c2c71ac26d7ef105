// Frame instructions inside the timed program: Fmai (frequency and phase words applied to a set
// of frames) and drst (frame reset).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRFrameAdd;

Name frames{"frames"}, frequency{"frequency"};

nb::object frame_add_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRFrameAdd.__init__", {{&frames, {}}, {&frequency, {}}, {&n::phase, {}}});
    double f = host::to_float(b[1], "frequency");
    double ph = host::to_float(b[2], "phase");
    require_exact(b[0], &PyList_Type, "frames");
    next_init(g_IRFrameAdd, self, b.rest());
    host::setattr(self, frames, b[0]);
    host::setattr(self, frequency, py_num(f));
    host::setattr(self, n::phase, py_num(ph));
    return nb::none();
}

nb::object frame_add_text(nb::handle self) {
    nb::object mask = frame_mask(host::getattr(self, frames));
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object freq = host::getattr(self, frequency);
    nb::object fw = frame_frequency_word(freq, srate);
    nb::object pw = frame_phase_word(host::getattr(self, n::phase));
    Line line("Fmai 0b");
    zero_padded(line, mask, 32, 2);
    line.lit(' ').operand(fw).lit(' ').operand(pw);
    return line.str();
}

constexpr char kDrst[] = "drst";

}  // namespace

nb::object build_IRFrameAdd(Opnodes& m) {
    nb::dict ns;
    def_method<frame_add_init>(ns, "__init__");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<konst<7>>(ns, "wait_time");
    def_method<frame_add_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRFrameAdd", {m.OverlapIR}, ns);
    g_IRFrameAdd = keep(cls);
    return cls;
}

nb::object build_IRFrameRst(Opnodes& m) {
    nb::dict ns;
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<8>>(ns, "wait_time");
    def_method<fixed_text<kDrst>>(ns, "_pack_cmd");
    return make_node_class(m, "IRFrameRst", {m.OverlapIR}, ns);
}

}  // namespace opnodes
