// Waits, delays and no-operations: nop, wtg, the silent timed waits (seconds or samples) and the
// witi delay. Cycle counts come from the kernel's base clock at every read.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRWaitTrig, g_IRWait, g_IRWaitPoints, g_IRDelay;

Name _wait_time{"_wait_time"};
Name points{"points"};

// round(float(width) / base_clock): the width is made a float (text included, as float()
// takes it) before the kernel is read.
nb::object width_cycles(nb::handle self) {
    nb::object width = host::getattr(self, n::width);
    double w = PyFloat_AS_DOUBLE(py_float(width).ptr());
    nb::object clock = Params(self).get(n::base_clock, 4e-9);
    return round_int(py_truediv(py_num(w), clock));
}

// ---- IRNop

constexpr char kNop[] = "nop";

// ---- IRWaitTrig

nb::object waittrig_init(nb::handle self, const Args& a) {
    chain_only(g_IRWaitTrig, self, a, "IRWaitTrig.__init__");
    host::setattr(self, n::sim_ir_type, state().sim_WAIT);
    host::setattr(self, n::irhead, cint(1));
    host::setattr(self, _wait_time, cint(20));
    return nb::none();
}

nb::object waittrig_wait_get(nb::handle self) { return host::getattr(self, _wait_time); }
void waittrig_wait_set(nb::handle self, nb::handle value) {
    host::setattr(self, _wait_time, value);
}

constexpr char kWtg[] = "wtg";

// ---- IRWait

nb::object wait_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRWait.__init__", {{&n::width, {}}});
    next_init(g_IRWait, self, b.rest());
    host::setattr(self, n::width, b[0]);
    return nb::none();
}

// round(float(width * srate)) at the target channel's rate
nb::object wait_duration(nb::handle self) {
    Params p(self);
    nb::object srate = p.channel_srate();
    nb::object prod = py_mul(host::getattr(self, n::width), srate);
    return round_int(py_float(prod));
}

// ---- IRWaitPoints

nb::object points_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRWaitPoints.__init__", {{&points, {}}});
    next_init(g_IRWaitPoints, self, b.rest());
    host::setattr(self, points, b[0]);
    return nb::none();
}

nb::object points_duration(nb::handle self) {
    nb::object p = host::getattr(self, points);
    if (p.is_none()) return p;
    return int_count(p, "points");
}

// ceil(points / round(srate * base_clock))
nb::object points_wait(nb::handle self) {
    Params p(self);
    nb::object clock = p.get(n::base_clock, 4e-9);
    nb::object srate = p.channel_srate();
    nb::object block = round_int(py_mul(srate, clock));
    return ceil(py_truediv(host::getattr(self, points), block));
}

// ---- IRDelay

nb::object delay_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRDelay.__init__", {{&n::width, {}}});
    next_init(g_IRDelay, self, b.rest());
    host::setattr(self, n::width, b[0]);
    return nb::none();
}

nb::object delay_text(nb::handle self, const Args& a) {
    bind_frames(a);
    nb::object cycles = width_cycles(self);
    return Line("witi ").operand(cycles).str();
}

}  // namespace

nb::object build_IRNop(Opnodes& m) {
    nb::dict ns;
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<1>>(ns, "wait_time");
    def_method<fixed_text<kNop>>(ns, "_pack_cmd");
    return make_node_class(m, "IRNop", {m.PreIR}, ns);
}

nb::object build_IRWaitTrig(Opnodes& m) {
    nb::dict ns;
    def_method<waittrig_init>(ns, "__init__");
    def_getter<konst<0>>(ns, "duration");
    def_getter<konst<4>>(ns, "overhead");
    def_property<waittrig_wait_get, waittrig_wait_set>(ns, "wait_time");
    def_method<fixed_text<kWtg>>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRWaitTrig", {m.UnfixIR, m.SimulationIR}, ns);
    g_IRWaitTrig = keep(cls);
    return cls;
}

nb::object build_IRWait(Opnodes& m) {
    nb::dict ns;
    def_method<wait_init>(ns, "__init__");
    def_getter<wait_duration>(ns, "duration");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<width_cycles>(ns, "wait_time");
    def_method<empty_text_frames>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRWait", {m.FixIR, m.SimulationIR}, ns);
    g_IRWait = keep(cls);
    return cls;
}

nb::object build_IRWaitPoints(Opnodes& m) {
    nb::dict ns;
    def_method<points_init>(ns, "__init__");
    def_getter<points_duration>(ns, "duration");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<points_wait>(ns, "wait_time");
    def_method<empty_text_frames>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRWaitPoints", {m.FixIR, m.SimulationIR}, ns);
    g_IRWaitPoints = keep(cls);
    return cls;
}

nb::object build_IRDelay(Opnodes& m) {
    nb::dict ns;
    def_method<delay_init>(ns, "__init__");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<width_cycles>(ns, "wait_time");
    def_method<delay_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRDelay", {m.FixIR}, ns);
    g_IRDelay = keep(cls);
    return cls;
}

}  // namespace opnodes
