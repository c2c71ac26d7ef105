// Event and loop instructions: elw, eclr, the event branch beqi and the lopi loops. The branch
// and the loops resolve their target through JumpImmIR at every printing.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Set by the build functions below (through build_loop's Cls pointer for the two loops) and read
// by each __init__ to resume the constructor chain.
nb::handle g_IRLoadEvent, g_IRClearEvent, g_IRJumpEvent, g_IRNativeLoop, g_IRLoop;

Name reg_idx{"reg_idx"}, event_str{"event_str"}, jumpaddr{"jumpaddr"}, count{"count"};

constexpr Param kLoadParams[] = {{"reg"}};
// Each Init has "kwargs", so extra keywords such as kernel go up the chain; the Pack signatures
// take self only.
constexpr Signature kLoadInit{"IRLoadEvent.__init__", kLoadParams, kSelf, "kwargs"};
constexpr Signature kLoadPack{"IRLoadEvent._pack_cmd", kSelf};
constexpr Param kClearParams[] = {{"event_str"}};
constexpr Signature kClearInit{"IRClearEvent.__init__", kClearParams, kSelf, "kwargs"};
constexpr Signature kClearPack{"IRClearEvent._pack_cmd", kSelf};
// jumpaddr defaults as in IRJumpConditional: jump_event_init puts cint(0) into a slot left
// unbound.
constexpr Param kJumpParams[] = {{"register_idx"}, {"event_str"}, {"target"}, {"jumpaddr", "0"}};
constexpr Signature kJumpInit{"IRJumpEvent.__init__", kJumpParams, kSelf, "kwargs"};
constexpr Signature kJumpPack{"IRJumpEvent._pack_cmd", kSelf};
constexpr Param kLoopParams[] = {{"count"}, {"target"}};
// The two loops share kLoopParams and differ only in the Signature names.
constexpr Signature kNativeInit{"IRNativeLoop.__init__", kLoopParams, kSelf, "kwargs"};
constexpr Signature kNativePack{"IRNativeLoop._pack_cmd", kSelf};
constexpr Signature kLoopInit{"IRLoop.__init__", kLoopParams, kSelf, "kwargs"};
constexpr Signature kLoopPack{"IRLoop._pack_cmd", kSelf};

// ---- IRLoadEvent

nb::object load_event_init(nb::handle self, const Args& a) {
    // A single slot for reg, stored as reg_idx after the chain.
    nb::handle reg;
    host::bind(kLoadInit, a, &reg, nullptr);
    host::PassOn rest(kLoadInit, a, &reg);
    host::call_next_init(g_IRLoadEvent, self, rest.args());
    host::setattr(self, reg_idx, reg);
    return nb::none();
}

nb::object elw_text(nb::handle self) {
    // Example: reg_idx 3 prints "elw %A3". The value is read at each call.
    return Line("elw %A").operand(host::getattr(self, reg_idx)).str();
}

// ---- IRClearEvent

nb::object clear_event_init(nb::handle self, const Args& a) {
    nb::handle event;
    host::bind(kClearInit, a, &event, nullptr);
    host::PassOn rest(kClearInit, a, &event);
    host::call_next_init(g_IRClearEvent, self, rest.args());
    host::setattr(self, event_str, event);
    return nb::none();
}

nb::object eclr_text(nb::handle self) {
    // The operand is printed as stored, with no formatting: event_str "ev0" gives "eclr ev0".
    return Line("eclr ").operand(host::getattr(self, event_str)).str();
}

// ---- IRJumpEvent

nb::object jump_event_init(nb::handle self, const Args& a) {
    // The slots follow kJumpParams order (register_idx, event_str, target, jumpaddr), and idx gets
    // register_idx.
    nb::handle b[4];
    host::bind(kJumpInit, a, b, nullptr);
    host::PassOn rest(kJumpInit, a, b);
    // An omitted jumpaddr becomes the cached 0.
    if (!b[3].is_valid()) b[3] = cint(0);
    host::call_next_init(g_IRJumpEvent, self, rest.args());
    host::setattr(self, n::idx, b[0]);
    host::setattr(self, n::irhead, cint(1));
    // jumpaddr is stored only. jump_event_text prints cmd_idx, the target's word index, instead.
    host::setattr(self, jumpaddr, b[3]);
    host::setattr(self, n::target, b[2]);
    host::setattr(self, event_str, b[1]);
    return nb::none();
}

// Example: idx 2, event_str "ev0" and cmd_idx 40 give "beqi %A2 ev0 $40".
nb::object jump_event_text(nb::handle self) {
    Line line("beqi %A");
    line.operand(host::getattr(self, n::idx)).lit(' ').operand(host::getattr(self, event_str));
    return line.lit(" $").operand(host::getattr(self, n::cmd_idx)).str();
}

// ---- IRNativeLoop, IRLoop: the same node but for wait_time

template <nb::handle* Cls, const Signature& S>
nb::object loop_init(nb::handle self, const Args& a) {
    nb::handle b[2];
    host::bind(S, a, b, nullptr);
    host::PassOn rest(S, a, b);
    host::call_next_init(*Cls, self, rest.args());
    // count and target are stored as given, with no type check, and lopi_text prints count
    // unchanged.
    host::setattr(self, n::sim_ir_type, state().sim_LOOP);
    host::setattr(self, count, b[0]);
    host::setattr(self, n::target, b[1]);
    return nb::none();
}

// Example: count 100 and cmd_idx 8 give "lopi 100 $8".
nb::object lopi_text(nb::handle self) {
    Line line("lopi ");
    line.operand(host::getattr(self, count)).lit(" $");
    return line.operand(host::getattr(self, n::cmd_idx)).str();
}

template <nb::handle* Cls, const Signature& Init, const Signature& Pack, long long Wait>
nb::object build_loop(Opnodes& m, const char* name, const char* doc, const char* wait_doc) {
    host::ClassBuilder b(kModuleName, name, doc);
    b.method<Init, loop_init<Cls, Init>>(
        "Runs the chain with the other keywords, then sets sim_ir_type LOOP and stores count "
        "and target.");
    b.getter<konst<0>>("duration", "Samples for the timing simulator: 0.");
    b.getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.");
    b.getter<konst<Wait>>("wait_time", wait_doc);
    b.method<Pack, lopi_text>("\"lopi \", count, \" $\" and cmd_idx (resolved by _check_attr).");
    // JumpImmIR supplies the target lookup behind cmd_idx, and SimulationIR goes with duration 0
    // and sim_ir_type LOOP.
    nb::object cls = make_node_class(m, b, {m.JumpImmIR, m.OverlapIR, m.SimulationIR});
    *Cls = keep(cls);
    return cls;
}

}  // namespace

nb::object build_IRLoadEvent(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRLoadEvent",
                         "Event-load instruction with one register operand, printed as \"elw %A<reg_idx>\". An "
                         "overlapping node.\n\n"
                         "reg: the register number (stored as reg_idx). Other keywords go up the "
                         "chain (`kernel`).");
    b.method<kLoadInit, load_event_init>("Runs the chain with the other keywords, then stores "
                                         "reg as reg_idx.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<1>>("wait_time", "Base-clock cycles until the next node: 1.")
        .method<kLoadPack, elw_text>("\"elw %A\" and reg_idx.");
    // OverlapIR only: there is no target, so no JumpImmIR.
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRLoadEvent = keep(cls);
    return cls;
}

nb::object build_IRClearEvent(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRClearEvent",
                         "Clears an event, printed as \"eclr <event_str>\". An overlapping "
                         "node.\n\n"
                         "event_str: the event operand, printed unchanged. Other keywords go up "
                         "the chain (`kernel`).");
    b.method<kClearInit, clear_event_init>("Runs the chain with the other keywords, then stores "
                                           "event_str.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<1>>("wait_time", "Base-clock cycles until the next node: 1.")
        .method<kClearPack, eclr_text>("\"eclr \" and event_str.");
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRClearEvent = keep(cls);
    return cls;
}

nb::object build_IRJumpEvent(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRJumpEvent",
        "Branches to a target node on an event, printed as \"beqi %A<idx> <event_str> "
        "$<cmd_idx>\" with the target's word index resolved at every printing. A "
        "fixed-duration node.\n\n"
        "register_idx: the register tested (stored as idx); event_str: the event operand, "
        "printed unchanged; target: the IR node to jump to; jumpaddr: stored, not printed "
        "(0). Other keywords go up the chain (`kernel`). Sets irhead 1.");
    b.method<kJumpInit, jump_event_init>(
         "Runs the chain with the other keywords, then stores idx, irhead 1, jumpaddr, target "
         "and event_str.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<5>>("wait_time", "Base-clock cycles until the next node: 5.")
        .method<kJumpPack, jump_event_text>(
            "\"beqi %A\", idx, a blank, event_str, \" $\" and cmd_idx (resolved by "
            "_check_attr).");
    // FixIR rather than OverlapIR, which makes it the only non-overlapping class in this file; it
    // has no SimulationIR either.
    nb::object cls = make_node_class(m, b, {m.JumpImmIR, m.FixIR});
    g_IRJumpEvent = keep(cls);
    return cls;
}

nb::object build_IRNativeLoop(Opnodes& m) {
    // Waits 7 base-clock cycles; everything else matches IRLoop.
    return build_loop<&g_IRNativeLoop, kNativeInit, kNativePack, 7>(
        m, "IRNativeLoop",
        "Loop instruction: jumps back to a target node, printed as \"lopi <count> $<cmd_idx>\" "
        "with the target's word index resolved at every printing. An overlapping, simulated "
        "node.\n\n"
        "count: the iteration count, printed unchanged; target: the IR node to jump to. Other "
        "keywords go up the chain (`kernel`). Sets sim_ir_type LOOP.",
        "Base-clock cycles until the next node: 7.");
}

nb::object build_IRLoop(Opnodes& m) {
    // Same as IRNativeLoop except for wait_time 6 and the Signatures, which name IRLoop.
    return build_loop<&g_IRLoop, kLoopInit, kLoopPack, 6>(
        m, "IRLoop",
        "Loop instruction: jumps back to a target node, printed as \"lopi <count> $<cmd_idx>\" "
        "with the target's word index resolved at every printing (as IRNativeLoop, but a "
        "wait_time of 6). An overlapping, simulated node.\n\n"
        "count: the iteration count, printed unchanged; target: the IR node to jump to. Other "
        "keywords go up the chain (`kernel`). Sets sim_ir_type LOOP.",
        "Base-clock cycles until the next node: 6.");
}

}  // namespace opnodes
