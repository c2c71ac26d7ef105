// Jumps and the markers where they land. Targets resolve at every printing: a fixed number
// (IRJumpImmediate), a target node looked up in the kernel's target map (IRJumpImmTiming,
// IRJumpImmNormal, through JumpImmIR) or the node's own tag looked up in its index_map
// (IRJumpConditional, IRJumpInside).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRJumpImmediate, g_IRJumpImmTiming, g_IRTimingPlaceholder, g_IRJumpConditional,
    g_IRJumpInside, g_IRPlaceholder, g_IRJumpImmNormal;

Name jumpaddr{"jumpaddr"}, result{"result"}, feedback_chnl{"feedback_chnl"},
    intra_enable{"intra_enable"};

// "jali $<value of attr>"
nb::object jali(nb::handle self, Name& attr) {
    return Line("jali $").operand(host::getattr(self, attr)).str();
}

nb::object jali_cmd_idx(nb::handle self) { return jali(self, n::cmd_idx); }
nb::object jali_jumpaddr(nb::handle self) { return jali(self, jumpaddr); }

// jumpaddr := index_map.get(tag), None when absent.
nb::object resolve_own_tag(nb::handle self) {
    nb::object map = host::getattr(self, n::index_map);
    nb::object tag = host::getattr(self, n::tag);
    host::setattr(self, jumpaddr, mapping_get(map, tag, nb::none()));
    return nb::none();
}

// ---- IRJumpImmediate

nb::object immediate_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRJumpImmediate.__init__", {{&n::idx, {}}}, false);
    // Always a plain int: int subclasses (bools included) are converted as well.
    nb::object idx = py_int(int_count(b[0], "idx"));
    next_init(g_IRJumpImmediate, self);
    host::setattr(self, n::idx, idx);
    return nb::none();
}

nb::object jali_idx(nb::handle self) { return jali(self, n::idx); }

// ---- IRJumpImmTiming

nb::object timing_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRJumpImmTiming.__init__", {{&n::target, {}}});
    next_init(g_IRJumpImmTiming, self, b.rest());
    host::setattr(self, n::target, b[0]);
    return nb::none();
}

// ---- IRTimingPlaceholder

nb::object timing_ph_init(nb::handle self, const Args& a) {
    chain_only(g_IRTimingPlaceholder, self, a, "IRTimingPlaceholder.__init__");
    host::setattr(self, n::irhead, cint(1));
    return nb::none();
}

// ---- IRJumpConditional

nb::object conditional_init(nb::handle self, const Args& a) {
    static Name register_idx("register_idx"), judge_result("judge_result");
    Bound b = bind(
        a, "IRJumpConditional.__init__",
        {{&register_idx, {}}, {&judge_result, {}}, {&feedback_chnl, {}}, {&jumpaddr, cint(0)}});
    next_init(g_IRJumpConditional, self, b.rest());
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, result, b[1]);
    host::setattr(self, n::irhead, cint(1));
    host::setattr(self, jumpaddr, b[3]);
    host::setattr(self, feedback_chnl, b[2]);
    host::setattr(self, intra_enable, nb::bool_(false));
    return nb::none();
}

nb::object conditional_overhead(nb::handle self) {
    return host::to_int(truth(host::getattr(self, intra_enable)) ? 4 : 5);
}

nb::object conditional_text(nb::handle self) {
    if (truth(host::getattr(self, intra_enable))) {
        Line line("jeqi 0x");
        zero_padded(line, host::getattr(self, result), 8, 16, true);
        line.lit(" $");
        return line.operand(host::getattr(self, jumpaddr)).str();
    }
    Line line("beqi %A");
    line.operand(host::getattr(self, n::idx)).lit(" 0xae");
    zero_padded(line, host::getattr(self, feedback_chnl), 2, 16);
    zero_padded(line, host::getattr(self, result), 4, 16);
    line.lit(" $");
    return line.operand(host::getattr(self, jumpaddr)).str();
}

// ---- IRJumpInside

nb::object inside_init(nb::handle self, const Args& a) {
    chain_only(g_IRJumpInside, self, a, "IRJumpInside.__init__");
    host::setattr(self, n::irhead, cint(1));
    host::setattr(self, jumpaddr, cint(0));
    return nb::none();
}

// ---- IRPlaceholder

nb::object placeholder_init(nb::handle self, const Args& a) {
    chain_only(g_IRPlaceholder, self, a, "IRPlaceholder.__init__");
    host::setattr(self, n::sim_ir_type, state().sim_IGNORE);
    host::setattr(self, n::irhead, cint(0));
    return nb::none();
}

// ---- IRJumpImmNormal

nb::object normal_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRJumpImmNormal.__init__", {{&n::target, {}}});
    next_init(g_IRJumpImmNormal, self, b.rest());
    host::setattr(self, n::sim_ir_type, state().sim_JUMP);
    host::setattr(self, n::target, b[0]);
    return nb::none();
}

}  // namespace

nb::object build_IRJumpImmediate(Opnodes& m) {
    nb::dict ns;
    def_method<immediate_init>(ns, "__init__");
    def_getter<konst<4>>(ns, "overhead");
    def_getter<konst<10>>(ns, "wait_time");
    def_method<jali_idx>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJumpImmediate", {m.UnfixIR}, ns);
    g_IRJumpImmediate = keep(cls);
    return cls;
}

nb::object build_IRJumpImmTiming(Opnodes& m) {
    nb::dict ns;
    def_method<timing_init>(ns, "__init__");
    def_getter<konst<4>>(ns, "overhead");
    def_getter<konst<10>>(ns, "wait_time");
    def_method<jali_cmd_idx>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJumpImmTiming", {m.JumpImmIR, m.UnfixIR}, ns);
    g_IRJumpImmTiming = keep(cls);
    return cls;
}

nb::object build_IRTimingPlaceholder(Opnodes& m) {
    nb::dict ns;
    def_method<timing_ph_init>(ns, "__init__");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<3>>(ns, "wait_time");
    def_method<blank_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRTimingPlaceholder", {m.UnfixIR, m.FakeIR}, ns);
    g_IRTimingPlaceholder = keep(cls);
    return cls;
}

nb::object build_IRJumpConditional(Opnodes& m) {
    nb::dict ns;
    def_method<conditional_init>(ns, "__init__");
    def_method<resolve_own_tag>(ns, "_check_attr");
    def_getter<conditional_overhead>(ns, "overhead");
    def_getter<konst<6>>(ns, "wait_time");
    def_method<conditional_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJumpConditional", {m.UnfixIR}, ns);
    g_IRJumpConditional = keep(cls);
    return cls;
}

nb::object build_IRJumpInside(Opnodes& m) {
    nb::dict ns;
    def_method<inside_init>(ns, "__init__");
    def_method<resolve_own_tag>(ns, "_check_attr");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<4>>(ns, "wait_time");
    def_method<jali_jumpaddr>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRJumpInside", {m.OverlapIR}, ns);
    g_IRJumpInside = keep(cls);
    return cls;
}

nb::object build_IRPlaceholder(Opnodes& m) {
    nb::dict ns;
    def_method<placeholder_init>(ns, "__init__");
    def_getter<konst<0>>(ns, "duration");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<3>>(ns, "wait_time");
    def_method<blank_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRPlaceholder", {m.FakeIR, m.SimulationIR}, ns);
    g_IRPlaceholder = keep(cls);
    return cls;
}

nb::object build_IRJumpImmNormal(Opnodes& m) {
    nb::dict ns;
    def_method<normal_init>(ns, "__init__");
    def_getter<konst<0>>(ns, "duration");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<5>>(ns, "wait_time");
    def_method<jali_cmd_idx>(ns, "_pack_cmd");
    nb::object cls =
        make_node_class(m, "IRJumpImmNormal", {m.JumpImmIR, m.FixIR, m.SimulationIR}, ns);
    g_IRJumpImmNormal = keep(cls);
    return cls;
}

}  // namespace opnodes
