// Event and loop instructions: elw, eclr, the event branch beqi and the lopi loops. The branch
// and the loops resolve their target through JumpImmIR at every printing.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRLoadEvent, g_IRClearEvent, g_IRJumpEvent, g_IRNativeLoop, g_IRLoop;

Name reg_idx{"reg_idx"}, event_str{"event_str"}, jumpaddr{"jumpaddr"}, count{"count"};

// ---- IRLoadEvent

nb::object load_event_init(nb::handle self, const Args& a) {
    static Name reg("reg");
    Bound b = bind(a, "IRLoadEvent.__init__", {{&reg, {}}});
    next_init(g_IRLoadEvent, self, b.rest());
    host::setattr(self, reg_idx, b[0]);
    return nb::none();
}

nb::object elw_text(nb::handle self) {
    return Line("elw %A").operand(host::getattr(self, reg_idx)).str();
}

// ---- IRClearEvent

nb::object clear_event_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRClearEvent.__init__", {{&event_str, {}}});
    next_init(g_IRClearEvent, self, b.rest());
    host::setattr(self, event_str, b[0]);
    return nb::none();
}

nb::object eclr_text(nb::handle self) {
    return Line("eclr ").operand(host::getattr(self, event_str)).str();
}

// ---- IRJumpEvent

nb::object jump_event_init(nb::handle self, const Args& a) {
    static Name register_idx("register_idx");
    Bound b = bind(a, "IRJumpEvent.__init__",
                   {{&register_idx, {}}, {&event_str, {}}, {&n::target, {}}, {&jumpaddr, cint(0)}});
    next_init(g_IRJumpEvent, self, b.rest());
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, n::irhead, cint(1));
    host::setattr(self, jumpaddr, b[3]);
    host::setattr(self, n::target, b[2]);
    host::setattr(self, event_str, b[1]);
    return nb::none();
}

nb::object jump_event_text(nb::handle self) {
    Line line("beqi %A");
    line.operand(host::getattr(self, n::idx)).lit(' ').operand(host::getattr(self, event_str));
    return line.lit(" $").operand(host::getattr(self, n::cmd_idx)).str();
}

// ---- IRNativeLoop, IRLoop: the same node but for wait_time

template <nb::handle* Cls, const char* Fname>
nb::object loop_init(nb::handle self, const Args& a) {
    Bound b = bind(a, Fname, {{&count, {}}, {&n::target, {}}});
    next_init(*Cls, self, b.rest());
    host::setattr(self, n::sim_ir_type, state().sim_LOOP);
    host::setattr(self, count, b[0]);
    host::setattr(self, n::target, b[1]);
    return nb::none();
}

nb::object lopi_text(nb::handle self) {
    Line line("lopi ");
    line.operand(host::getattr(self, count)).lit(" $");
    return line.operand(host::getattr(self, n::cmd_idx)).str();
}

template <nb::handle* Cls, const char* Name, const char* Fname, long long Wait>
nb::object build_loop(Opnodes& m) {
    nb::dict ns;
    def_method<loop_init<Cls, Fname>>(ns, "__init__");
    def_getter<konst<0>>(ns, "duration");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<Wait>>(ns, "wait_time");
    def_method<lopi_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, Name, {m.JumpImmIR, m.OverlapIR, m.SimulationIR}, ns);
    *Cls = keep(cls);
    return cls;
}

constexpr char kNative[] = "IRNativeLoop", kNativeInit[] = "IRNativeLoop.__init__";
constexpr char kLoop[] = "IRLoop", kLoopInit[] = "IRLoop.__init__";

}  // namespace

nb::object build_IRLoadEvent(Opnodes& m) {
    nb::dict ns;
    def_method<load_event_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<1>>(ns, "wait_time");
    def_method<elw_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRLoadEvent", {m.OverlapIR}, ns);
    g_IRLoadEvent = keep(cls);
    return cls;
}

nb::object build_IRClearEvent(Opnodes& m) {
    nb::dict ns;
    def_method<clear_event_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<1>>(ns, "wait_time");
    def_method<eclr_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRClearEvent", {m.OverlapIR}, ns);
    g_IRClearEvent = keep(cls);
    return cls;
}

nb::object build_IRJumpEvent(Opnodes& m) {
    nb::dict ns;
    def_method<jump_event_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<5>>(ns, "wait_time");
    def_method<jump_event_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJumpEvent", {m.JumpImmIR, m.FixIR}, ns);
    g_IRJumpEvent = keep(cls);
    return cls;
}

nb::object build_IRNativeLoop(Opnodes& m) {
    return build_loop<&g_IRNativeLoop, kNative, kNativeInit, 7>(m);
}

nb::object build_IRLoop(Opnodes& m) { return build_loop<&g_IRLoop, kLoop, kLoopInit, 6>(m); }

}  // namespace opnodes
