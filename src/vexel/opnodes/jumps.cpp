// Jumps and the markers where they land. Targets resolve at every printing: a fixed number
// (IRJumpImmediate), a target node looked up in the kernel's target map (IRJumpImmTiming,
// IRJumpImmNormal, through JumpImmIR) or the node's own tag looked up in its index_map
// (IRJumpConditional, IRJumpInside).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Each handle is set by its build_ function below and read by that class's __init__ to resume the
// constructor chain, so a class must be built before its first instance.
nb::handle g_IRJumpImmediate, g_IRJumpImmTiming, g_IRTimingPlaceholder, g_IRJumpConditional,
    g_IRJumpInside, g_IRPlaceholder, g_IRJumpImmNormal;

Name jumpaddr{"jumpaddr"}, result{"result"}, feedback_chnl{"feedback_chnl"},
    intra_enable{"intra_enable"};

// "jali $<value of attr>"
nb::object jali(nb::handle self, Name& attr) {
    // The attribute is read at each call, so the text follows later changes: cmd_idx 12 prints
    // "jali $12".
    return Line("jali $").operand(host::getattr(self, attr)).str();
}

// jali_cmd_idx serves the two target jumps, and jali_jumpaddr serves IRJumpInside.
nb::object jali_cmd_idx(nb::handle self) { return jali(self, n::cmd_idx); }
nb::object jali_jumpaddr(nb::handle self) { return jali(self, jumpaddr); }

// jumpaddr := index_map.get(tag), None when absent.
nb::object resolve_own_tag(nb::handle self) {
    // Example: index_map {"L1": 17} and tag "L1" give jumpaddr 17, and a tag missing from the map
    // gives None. The value set by __init__ is overwritten on each call, so it only matters before
    // the first check.
    nb::object map = host::getattr(self, n::index_map);
    nb::object tag = host::getattr(self, n::tag);
    host::setattr(self, jumpaddr, mapping_get(map, tag, nb::none()));
    return nb::none();
}

constexpr Param kIdxParams[] = {{"idx"}};
// There is no "kwargs" entry, so keywords other than idx are not collected for the chain.
constexpr Signature kImmediateInit{"IRJumpImmediate.__init__", kIdxParams, kSelf};
constexpr Signature kImmediatePack{"IRJumpImmediate._pack_cmd", kSelf};
constexpr Param kTargetParams[] = {{"target"}};
constexpr Signature kTimingInit{"IRJumpImmTiming.__init__", kTargetParams, kSelf, "kwargs"};
constexpr Signature kTimingPack{"IRJumpImmTiming._pack_cmd", kSelf};
// keywords_only_init gives a Signature with no parameters of its own; chain_only binds it and
// passes every keyword on.
constexpr Signature kTimingPhInit = keywords_only_init("IRTimingPlaceholder.__init__");
constexpr Signature kTimingPhPack{"IRTimingPlaceholder._pack_cmd", kSelf};
// conditional_init puts cint(0) into the jumpaddr slot when bind leaves it unbound.
constexpr Param kConditionalParams[] = {
    {"register_idx"}, {"judge_result"}, {"feedback_chnl"}, {"jumpaddr", "0"}};
constexpr Signature kConditionalInit{"IRJumpConditional.__init__", kConditionalParams, kSelf,
                                     "kwargs"};
constexpr Signature kConditionalCheck{"IRJumpConditional._check_attr", kSelf};
constexpr Signature kConditionalPack{"IRJumpConditional._pack_cmd", kSelf};
constexpr Signature kInsideInit = keywords_only_init("IRJumpInside.__init__");
constexpr Signature kInsideCheck{"IRJumpInside._check_attr", kSelf};
constexpr Signature kInsidePack{"IRJumpInside._pack_cmd", kSelf};
constexpr Signature kPlaceholderInit = keywords_only_init("IRPlaceholder.__init__");
constexpr Signature kPlaceholderPack{"IRPlaceholder._pack_cmd", kSelf};
constexpr Signature kNormalInit{"IRJumpImmNormal.__init__", kTargetParams, kSelf, "kwargs"};
constexpr Signature kNormalPack{"IRJumpImmNormal._pack_cmd", kSelf};

// ---- IRJumpImmediate

nb::object immediate_init(nb::handle self, const Args& a) {
    nb::handle raw;
    host::bind(kImmediateInit, a, &raw, nullptr);
    // Always a plain int: int subclasses (bools included) are converted as well.
    nb::object idx = py_int(int_count(raw, "idx"));
    // The conversion runs first, so a bad idx raises before the chain does.
    next_init_bare(g_IRJumpImmediate, self);
    host::setattr(self, n::idx, idx);
    return nb::none();
}

// Prints the idx stored by immediate_init, which is a plain int.
nb::object jali_idx(nb::handle self) { return jali(self, n::idx); }

// ---- IRJumpImmTiming

nb::object timing_init(nb::handle self, const Args& a) {
    nb::handle target;
    host::bind(kTimingInit, a, &target, nullptr);
    // rest carries only the unbound keywords, so target is not passed up the chain.
    host::PassOn rest(kTimingInit, a, &target);
    host::call_next_init(g_IRJumpImmTiming, self, rest.args());
    host::setattr(self, n::target, target);
    return nb::none();
}

// ---- IRTimingPlaceholder

nb::object timing_ph_init(nb::handle self, const Args& a) {
    chain_only(kTimingPhInit, g_IRTimingPlaceholder, self, a);
    host::setattr(self, n::irhead, cint(1));
    return nb::none();
}

// ---- IRJumpConditional

nb::object conditional_init(nb::handle self, const Args& a) {
    nb::handle b[4];
    host::bind(kConditionalInit, a, b, nullptr);
    host::PassOn rest(kConditionalInit, a, b);
    // An omitted jumpaddr becomes the cached int 0.
    if (!b[3].is_valid()) b[3] = cint(0);
    host::call_next_init(g_IRJumpConditional, self, rest.args());
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, result, b[1]);
    host::setattr(self, n::irhead, cint(1));
    host::setattr(self, jumpaddr, b[3]);
    host::setattr(self, feedback_chnl, b[2]);
    // intra_enable starts False. conditional_overhead and conditional_text read it on every call,
    // so setting it true later switches both the cost (5 to 4) and the printed form.
    host::setattr(self, intra_enable, nb::bool_(false));
    return nb::none();
}

nb::object conditional_overhead(nb::handle self) {
    // Uses the host's truth test, so any true value counts, not only True.
    return host::to_int(host::truth(host::getattr(self, intra_enable)) ? 4 : 5);
}

// Example with idx 2, feedback_chnl 3, result 1 and jumpaddr 30: when false this gives "beqi %A2
// 0xae030001 $30", and when true it gives "jeqi 0x00000001 $30".
nb::object conditional_text(nb::handle self) {
    if (host::truth(host::getattr(self, intra_enable))) {
        Line line("jeqi 0x");
        // Upper-case hex with at least eight digits: result 26 prints 0000001A.
        zero_padded(line, host::getattr(self, result), 8, 16, true);
        line.lit(" $");
        return line.operand(host::getattr(self, jumpaddr)).str();
    }
    Line line("beqi %A");
    line.operand(host::getattr(self, n::idx)).lit(" 0xae");
    // Widths are minimums: feedback_chnl 0x123 prints three digits and shifts result along in the
    // word.
    zero_padded(line, host::getattr(self, feedback_chnl), 2, 16);
    // result uses at least four lower-case digits here, against eight upper-case ones in the jeqi
    // form.
    zero_padded(line, host::getattr(self, result), 4, 16);
    line.lit(" $");
    return line.operand(host::getattr(self, jumpaddr)).str();
}

// ---- IRJumpInside

nb::object inside_init(nb::handle self, const Args& a) {
    chain_only(kInsideInit, g_IRJumpInside, self, a);
    host::setattr(self, n::irhead, cint(1));
    // jumpaddr 0 stands until resolve_own_tag replaces it at the next check.
    host::setattr(self, jumpaddr, cint(0));
    return nb::none();
}

// ---- IRPlaceholder

nb::object placeholder_init(nb::handle self, const Args& a) {
    chain_only(kPlaceholderInit, g_IRPlaceholder, self, a);
    // Both writes follow chain_only, so these are the values present when __init__ returns.
    host::setattr(self, n::sim_ir_type, state().sim_IGNORE);
    host::setattr(self, n::irhead, cint(0));
    return nb::none();
}

// ---- IRJumpImmNormal

nb::object normal_init(nb::handle self, const Args& a) {
    nb::handle target;
    host::bind(kNormalInit, a, &target, nullptr);
    host::PassOn rest(kNormalInit, a, &target);
    host::call_next_init(g_IRJumpImmNormal, self, rest.args());
    host::setattr(self, n::sim_ir_type, state().sim_JUMP);
    host::setattr(self, n::target, target);
    return nb::none();
}

}  // namespace

// Shared by IRJumpConditional and IRJumpInside, whose _check_attr methods both bind
// resolve_own_tag.
const char* const kResolveDoc =
    "Sets jumpaddr to the word index of the landing point: index_map.get(self.tag), None when "
    "absent. Returns None.";

nb::object build_IRJumpImmediate(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpImmediate",
        "Unconditional jump to an instruction number fixed when the node is built, printed as "
        "\"jali $<idx>\". Heads a timing block (UnfixIR).\n\n"
        "idx: the instruction word index to jump to (a number, stored as an int; else "
        "TypeError). No other keyword is accepted, so kernel starts as None.");
    b.method<kImmediateInit, immediate_init>(
         "Converts idx to an int (TypeError when it is not a number), runs the chain without "
         "keywords, then stores idx.")
        .getter<konst<4>>("overhead", "Issue cost in base-clock cycles: 4.")
        .getter<konst<10>>("wait_time", "Base-clock cycles until the next node: 10.")
        .method<kImmediatePack, jali_idx>("\"jali $\" and idx.");
    // Only UnfixIR, with no JumpImmIR, since idx is fixed and no target is looked up.
    nb::object cls = make_node_class(m, b, {m.UnfixIR});
    // keep stores the class so immediate_init can resume the chain from it.
    g_IRJumpImmediate = keep(cls);
    return cls;
}

nb::object build_IRJumpImmTiming(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpImmTiming",
        "Unconditional jump to a target node that also heads a timing block, printed as "
        "\"jali $<cmd_idx>\" with the target's word index resolved at every printing.\n\n"
        "target: the IR node to jump to. Other keywords go up the chain (`kernel`).");
    b.method<kTimingInit, timing_init>(
         "Runs the chain with the other keywords, then stores target.")
        .getter<konst<4>>("overhead", "Issue cost in base-clock cycles: 4.")
        .getter<konst<10>>("wait_time", "Base-clock cycles until the next node: 10.")
        .method<kTimingPack, jali_cmd_idx>("\"jali $\" and cmd_idx (resolved by _check_attr).");
    // JumpImmIR supplies the target lookup behind cmd_idx, and UnfixIR makes it a timing-block
    // head like IRJumpImmediate.
    nb::object cls = make_node_class(m, b, {m.JumpImmIR, m.UnfixIR});
    g_IRJumpImmTiming = keep(cls);
    return cls;
}

nb::object build_IRTimingPlaceholder(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRTimingPlaceholder",
        "Head of a timing block that issues no instruction; prints one blank.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets irhead 1 (head cycles).");
    b.method<kTimingPhInit, timing_ph_init>("Runs the chain with the keywords, then sets irhead 1.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<3>>("wait_time", "Base-clock cycles until the next node: 3.")
        .method<kTimingPhPack, blank_text>("One blank, \" \".");
    // FakeIR with UnfixIR: a block head that issues no instruction and prints a blank.
    nb::object cls = make_node_class(m, b, {m.UnfixIR, m.FakeIR});
    g_IRTimingPlaceholder = keep(cls);
    return cls;
}

nb::object build_IRJumpConditional(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpConditional",
        "Conditional jump of a run-time if on a register, to the landing point that shares its "
        "tag. Printed as \"beqi %A<idx> 0xae<feedback_chnl:02x><result:04x> $<jumpaddr>\", or "
        "as \"jeqi 0x<result:08X> $<jumpaddr>\" when intra_enable is true.\n\n"
        "register_idx: the register tested (stored as idx); judge_result: the expected judge "
        "result (stored as result); feedback_chnl: the feedback channel tested; jumpaddr: "
        "initial word index of the landing point (0; replaced at every printing). Other "
        "keywords go up the chain (`kernel`). Sets irhead 1 and intra_enable False.");
    // _check_attr is bound to resolve_own_tag, so jumpaddr is refreshed from index_map.
    b.method<kConditionalInit, conditional_init>(
         "Runs the chain with the other keywords, then stores idx, result, irhead 1, jumpaddr, "
         "feedback_chnl and intra_enable False.")
        .method<kConditionalCheck, resolve_own_tag>(kResolveDoc)
        .getter<conditional_overhead>("overhead",
                                      "Issue cost in base-clock cycles: 4 when intra_enable is "
                                      "true, else 5.")
        .getter<konst<6>>("wait_time", "Base-clock cycles until the next node: 6.")
        .method<kConditionalPack, conditional_text>(
            "The \"jeqi\" line when intra_enable is true, else the \"beqi\" line (see the "
            "class).");
    // Unlike IRJumpInside this class is UnfixIR rather than OverlapIR, and its overhead depends on
    // intra_enable.
    nb::object cls = make_node_class(m, b, {m.UnfixIR});
    g_IRJumpConditional = keep(cls);
    return cls;
}

nb::object build_IRJumpInside(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpInside",
        "Unconditional jump that ends the first branch of a run-time if/else and skips the "
        "second, printed as \"jali $<jumpaddr>\" with the landing point that shares its tag. An "
        "overlapping node.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets irhead 1 and jumpaddr 0.");
    b.method<kInsideInit, inside_init>(
         "Runs the chain with the keywords, then sets irhead 1 and jumpaddr 0.")
        .method<kInsideCheck, resolve_own_tag>(kResolveDoc)
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<4>>("wait_time", "Base-clock cycles until the next node: 4.")
        .method<kInsidePack, jali_jumpaddr>("\"jali $\" and jumpaddr (resolved by _check_attr).");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRJumpInside = keep(cls);
    return cls;
}

nb::object build_IRPlaceholder(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRPlaceholder",
        "Marks where a jump lands; the translator removes it and gives its tag to the node after "
        "it. Prints one blank.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets sim_ir_type IGNORE and "
        "irhead 0.");
    b.method<kPlaceholderInit, placeholder_init>(
         "Runs the chain with the keywords, then sets sim_ir_type IGNORE and irhead 0.")
        .getter<konst<0>>("duration", "Samples for the timing simulator: 0.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<3>>("wait_time", "Base-clock cycles until the next node: 3.")
        .method<kPlaceholderPack, blank_text>("One blank, \" \".");
    // FakeIR and SimulationIR, with duration 0 for the simulator and sim_ir_type IGNORE from
    // __init__.
    nb::object cls = make_node_class(m, b, {m.FakeIR, m.SimulationIR});
    g_IRPlaceholder = keep(cls);
    return cls;
}

nb::object build_IRJumpImmNormal(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpImmNormal",
        "Unconditional jump to a target node (the back-jump of a while True loop, the closing "
        "jump of a program), printed as \"jali $<cmd_idx>\" with the target's word index "
        "resolved at every printing. A fixed-duration, simulated node.\n\n"
        "target: the IR node to jump to. Other keywords go up the chain (`kernel`). Sets "
        "sim_ir_type JUMP.");
    b.method<kNormalInit, normal_init>(
         "Runs the chain with the other keywords, then sets sim_ir_type JUMP and stores target.")
        .getter<konst<0>>("duration", "Samples for the timing simulator: 0.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<5>>("wait_time", "Base-clock cycles until the next node: 5.")
        .method<kNormalPack, jali_cmd_idx>("\"jali $\" and cmd_idx (resolved by _check_attr).");
    // The only class here with FixIR. JumpImmIR resolves the target, and SimulationIR goes with
    // the duration 0 and sim_ir_type JUMP set above.
    nb::object cls =
        make_node_class(m, b, {m.JumpImmIR, m.FixIR, m.SimulationIR});
    g_IRJumpImmNormal = keep(cls);
    return cls;
}

}  // namespace opnodes
