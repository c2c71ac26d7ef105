// The nine timing categories. Each gives the four abstract operations of IRBase a neutral
// default (no cost, no wait, empty text, nothing to check) and has a keyword-only constructor
// that runs the rest of the chain first, then sets its own attributes.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

using instr::empty_text;
using instr::konst;
using instr::nothing;

// For one category name C, defines three signatures: k<C>Init (keyword-only __init__), k<C>Pack
// and k<C>Check, each taking only self.
#define OPNODES_CATEGORY_SIGNATURES(C)                                  \
    constexpr Signature k##C##Init = keywords_only_init(#C ".__init__"); \
    constexpr Signature k##C##Pack{#C "._pack_cmd", kSelf};              \
    constexpr Signature k##C##Check{#C "._check_attr", kSelf};
OPNODES_CATEGORY_SIGNATURES(PreIR)
OPNODES_CATEGORY_SIGNATURES(UnfixIR)
OPNODES_CATEGORY_SIGNATURES(FixIR)
OPNODES_CATEGORY_SIGNATURES(LoadDDRIR)
OPNODES_CATEGORY_SIGNATURES(OverlapIR)
OPNODES_CATEGORY_SIGNATURES(FakeIR)
OPNODES_CATEGORY_SIGNATURES(SimulationIR)
OPNODES_CATEGORY_SIGNATURES(ReconstitutionIR)
OPNODES_CATEGORY_SIGNATURES(JumpImmIR)
#undef OPNODES_CATEGORY_SIGNATURES
constexpr Signature kPreIRStr{"PreIR.__str__", kSelf};
constexpr Param kFetchParams[] = {{"ir"}};
constexpr Signature kFetchIr{"UnfixIR.fetch_ir", kFetchParams, kSelf};
// Takes *args and **kwargs, so any call shape binds and nothing is read from it.
constexpr Signature kSimData{"SimulationIR.sim_data", nullptr, 0, kSelf, "args", "kwargs"};
constexpr Signature kMappingTarget{"JumpImmIR.mapping_target", kSelf};

const char* const kInitDoc =
    "Keyword arguments only, handed unchanged up the constructor chain (which takes `kernel` "
    "and ignores the rest); then sets the category's own attributes.";
const char* const kOverheadDoc = "Issue cost in base-clock cycles: 0.";
const char* const kWaitDoc = "Base-clock cycles until the next node may start: 0.";
const char* const kPackDoc = "The node's line of assembly: the empty text.";
const char* const kCheckDoc = "Checks nothing before printing; returns None.";

// The constructor of every category: keyword-only; the rest of the chain runs first with every
// keyword, then `Own` (when given) sets the category's own attributes.
template <nb::object Opnodes::* Cls, const Signature& S, void (*Own)(nb::handle) = nullptr>
nb::object category_init(nb::handle self, const Args& a) {
    nb::handle none[1];
    // No parameter slots are bound, so a positional argument is refused, while every keyword falls
    // into the pass-on set.
    host::bind(S, a, none, nullptr);
    host::PassOn rest(S, a, none);
    // The base attributes (tag, kernel and so on) therefore exist before Own adds the category's
    // own attributes.
    host::call_next_init(state().*Cls, self, rest.args());
    if constexpr (Own != nullptr) Own(self);
    return nb::none();
}

// Each instance gets its own new list, so fetch_ir appends never reach another node's block.
void unfixir_attributes(nb::handle self) {
    host::setattr(self, n::ir_sub, nb::list());
    host::setattr(self, n::irhead, host::to_int(0));
}

nb::object unfixir_fetch_ir(nb::handle self, const Args& a) {
    static Name append("append");
    nb::handle ir;
    host::bind(kFetchIr, a, &ir, nullptr);
    // Read back from the instance, so a list replaced after construction is the one appended to.
    nb::object sub = host::getattr(self, n::ir_sub);
    // One argument, whatever it is (a tuple is never spread into several).
    host::steal(PyObject_CallMethodOneArg(sub.ptr(), append.ptr(), ir.ptr()));
    return nb::none();
}

// wait_trig, b_width and mode get the same values on every LoadDDRIR instance, set after the chain
// has run.
void loadddrir_attributes(nb::handle self) {
    host::setattr(self, n::wait_trig, nb::bool_(false));
    host::setattr(self, n::b_width, host::to_int(2));
    host::setattr(self, n::mode, host::to_int(0));
}

// sim_ir_type = self.SimIRType.NORMAL, read through the instance.
void simir_attributes(nb::handle self) {
    static Name normal("NORMAL");
    // Needs SimIRType to be reachable from the instance; build_SimulationIR places it on the
    // class.
    nb::object kind = host::getattr(self, n::SimIRType);
    host::setattr(self, n::sim_ir_type, host::getattr(kind, normal));
}

// duration is read through the instance, so a subclass's own duration getter decides the length,
// and a duration of 0 gives an empty array.
nb::object simir_sim_data(nb::handle self, const Args&) {
    nb::object duration = host::getattr(self, n::duration);
    return host::steal(PyObject_CallOneArg(state().np_zeros.ptr(), duration.ptr()));
}

// Truncates wait_time to an int through py_int. For the neutral default this is 0.
nb::object simir_duration(nb::handle self) { return py_int(host::getattr(self, n::wait_time)); }

void jumpimm_attributes(nb::handle self) {
    host::setattr(self, n::target, nb::none());
    host::setattr(self, n::cmd_idx, host::to_int(0));
}

// The value set on cmd_idx is decided in one of three ways. With no kernel it is 0. If the map is
// {T: 5} and target.tag is T, it is 5. If the tag is missing from the map, it is -1.
nb::object jumpimm_mapping_target(nb::handle self) {
    nb::object kernel = host::getattr(self, n::kernel);
    if (kernel.is_none()) {
        host::setattr(self, n::cmd_idx, host::to_int(0));
        return nb::none();
    }
    nb::object map = host::getattr(kernel, n::instr_target_map);
    nb::object target = host::getattr(self, n::target);
    nb::object tag = host::getattr(target, n::tag);
    nb::object minus_one = host::to_int(-1);
    host::setattr(self, n::cmd_idx, mapping_get(map, tag, minus_one));
    return nb::none();
}

// node_str calls _check_attr before _pack_cmd, so cmd_idx is resolved each time the node is
// printed.
nb::object jumpimm_check_attr(nb::handle self) {
    host::call(self, n::mapping_target);
    return nb::none();
}

// overhead, wait_time, _pack_cmd, _check_attr in the given order.
template <const Signature& Pack, const Signature& Check>
void neutral(host::ClassBuilder& b) {
    // Registers the members in this order; the defaults cost nothing, wait nothing, print "" and
    // return None from the check.
    b.getter<konst<0>>("overhead", kOverheadDoc);
    b.getter<konst<0>>("wait_time", kWaitDoc);
    b.method<Pack, empty_text>(kPackDoc);
    b.method<Check, nothing>(kCheckDoc);
}

// Each category derives from IRBase alone, which must be built first.
nb::object category(Opnodes& m, host::ClassBuilder& b) {
    return make_node_class(m, b, {m.IRBase});
}

// A category whose body is its constructor and the neutral defaults.
template <nb::object Opnodes::* Cls, const Signature& Init, const Signature& Pack,
          const Signature& Check>
nb::object neutral_category(Opnodes& m, const char* name, const char* doc) {
    host::ClassBuilder b(kModuleName, name, doc);
    b.method<Init, category_init<Cls, Init>>(kInitDoc);
    neutral<Pack, Check>(b);
    // The class is stored in the Opnodes field that category_init reads, so its constructor can
    // find itself on the chain.
    return m.*Cls = category(m, b);
}

}  // namespace

nb::object build_PreIR(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "PreIR",
        "Category of set-up nodes issued ahead of the timed program (frames, envelopes, data "
        "tables, register moves): the ordering rules move them in front of every other node.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
    // PreIR sets its own __str__ to node_str, so text_of's direct path applies to its instances
    // too.
    b.method<kPreIRInit, category_init<&Opnodes::PreIR, kPreIRInit>>(kInitDoc)
        .method<kPreIRStr, node_str>(kStrDoc);
    neutral<kPreIRPack, kPreIRCheck>(b);
    m.PreIR = category(m, b);
    return m.PreIR;
}

nb::object build_UnfixIR(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "UnfixIR",
        "Category of open-ended nodes whose duration is not fixed at compile time (wait for "
        "trigger, immediate and conditional jumps, timing placeholders). Each heads a block: the "
        "ordering rules gather the nodes after it into its `ir_sub` list.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets ir_sub (a new empty list) "
        "and irhead (head cycles, 0). overhead and wait_time 0 base-clock cycles; prints "
        "nothing.");
    // Uses unfixir_attributes, so ir_sub and irhead are set only after the base constructor has
    // run.
    b.method<kUnfixIRInit, category_init<&Opnodes::UnfixIR, kUnfixIRInit, unfixir_attributes>>(
        kInitDoc);
    neutral<kUnfixIRPack, kUnfixIRCheck>(b);
    b.method<kFetchIr, unfixir_fetch_ir>(
        "Appends the node `ir` to the end of this node's block ir_sub, unchecked; returns None.");
    return m.UnfixIR = category(m, b);
}

nb::object build_FixIR(Opnodes& m) {
    return neutral_category<&Opnodes::FixIR, kFixIRInit, kFixIRPack, kFixIRCheck>(
        m, "FixIR",
        "Category of instructions of fixed duration (playback, capture, timed waits, delay, "
        "event and closing jumps): the ordering rules fill the cycles between overhead and "
        "real_wait_time after them.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
}

nb::object build_LoadDDRIR(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "LoadDDRIR",
        "Category of playback streamed from DDR memory: the ordering rules set its b_width and "
        "mode and follow it with a wait for the memory.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets wait_trig False, b_width 2 "
        "(bytes per waveform point) and mode 0 (playback mode bits). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
    // The same neutral members as neutral() gives, listed in a different order: the two methods
    // come before the two getters.
    b.method<kLoadDDRIRInit,
             category_init<&Opnodes::LoadDDRIR, kLoadDDRIRInit, loadddrir_attributes>>(kInitDoc)
        .method<kLoadDDRIRPack, empty_text>(kPackDoc)
        .method<kLoadDDRIRCheck, nothing>(kCheckDoc)
        .getter<konst<0>>("overhead", kOverheadDoc)
        .getter<konst<0>>("wait_time", kWaitDoc);
    return m.LoadDDRIR = category(m, b);
}

nb::object build_OverlapIR(Opnodes& m) {
    return neutral_category<&Opnodes::OverlapIR, kOverlapIRInit, kOverlapIRPack,
                            kOverlapIRCheck>(
        m, "OverlapIR",
        "Category of instructions that run during the wait of the node before them (memory "
        "loads, frame phase changes, register and event operations, inside jumps, loops): their "
        "whole wait_time is charged against the time allotted to the node before.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
}

nb::object build_FakeIR(Opnodes& m) {
    return neutral_category<&Opnodes::FakeIR, kFakeIRInit, kFakeIRPack, kFakeIRCheck>(
        m, "FakeIR",
        "Category of placeholders that mark a position (a jump target, a timing mark) and print "
        "nothing or a blank; the ordering rules charge their irhead against the node before.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
}

// The kinds are powers of two, apart from NORMAL 0, so they combine. For example, LOOP | JUMP is
// 12.
nb::object build_SimulationIR(Opnodes& m) {
    // SimIRType: a real enum.IntFlag, nested in SimulationIR.
    nb::list members;
    const std::pair<const char*, int> kinds[] = {{"NORMAL", 0}, {"WAIT", 1}, {"BRANCH", 2},
                                                 {"LOOP", 4},   {"JUMP", 8}, {"IGNORE", 128}};
    for (auto& [name, value] : kinds) members.append(nb::make_tuple(name, value));
    nb::dict kw;
    kw["module"] = kModuleName;
    kw["qualname"] = "SimulationIR.SimIRType";
    nb::object args = nb::make_tuple("SimIRType", members);
    // Uses IntFlag's functional form with module and qualname set, so the enum names itself
    // SimulationIR.SimIRType.
    m.SimIRType = host::steal(PyObject_Call(m.IntFlag.ptr(), args.ptr(), kw.ptr()));
    m.SimIRType.attr("__doc__") =
        "The kind of a node for the timing simulator, as combinable flags: NORMAL 0, WAIT 1 "
        "(trigger wait), BRANCH 2 (set by no node), LOOP 4, JUMP 8, IGNORE 128 (a placeholder).";
    // Keeps four members on the module state for direct access.
    m.sim_WAIT = m.SimIRType.attr("WAIT");
    m.sim_LOOP = m.SimIRType.attr("LOOP");
    m.sim_JUMP = m.SimIRType.attr("JUMP");
    m.sim_IGNORE = m.SimIRType.attr("IGNORE");

    host::ClassBuilder b(
        kModuleName, "SimulationIR",
        "Category of nodes that describe themselves to a timing simulator through sim_ir_type "
        "(a SimIRType flag: NORMAL 0, WAIT 1, BRANCH 2, LOOP 4, JUMP 8, IGNORE 128), duration "
        "and sim_data(); no pass of the compiler reads these.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets sim_ir_type NORMAL. "
        "overhead and wait_time 0 base-clock cycles; prints nothing.");
    // Attaching the enum as a class attribute lets simir_attributes find it through the instance.
    b.attr("SimIRType", m.SimIRType)
        .method<kSimulationIRInit,
                category_init<&Opnodes::SimulationIR, kSimulationIRInit, simir_attributes>>(
            kInitDoc)
        .method<kSimData, simir_sim_data>(
            "A new float64 numpy array of self.duration zeros. Any arguments are accepted and "
            "ignored.")
        .getter<simir_duration>("duration",
                                "The node's length for the simulator: int(self.wait_time) here; "
                                "the simulated leaves give their own, in samples.");
    neutral<kSimulationIRPack, kSimulationIRCheck>(b);
    return m.SimulationIR = category(m, b);
}

nb::object build_ReconstitutionIR(Opnodes& m) {
    return neutral_category<&Opnodes::ReconstitutionIR, kReconstitutionIRInit,
                            kReconstitutionIRPack, kReconstitutionIRCheck>(
        m, "ReconstitutionIR",
        "Category of nodes that the timing rule removes from the list, so they leave no "
        "instruction.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). overhead and wait_time 0 "
        "base-clock cycles; prints nothing.");
}

nb::object build_JumpImmIR(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "JumpImmIR",
        "Category of jumps to a target node whose instruction word index is known only after "
        "translation: `target` holds the node, and printing resolves cmd_idx from the kernel's "
        "instr_target_map.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets target None and cmd_idx "
        "0. overhead and wait_time 0 base-clock cycles; prints nothing.");
    // This category keeps the neutral getters and _pack_cmd, but its _check_attr does something:
    // it replaces the neutral check with a call to mapping_target.
    b.method<kJumpImmIRInit,
             category_init<&Opnodes::JumpImmIR, kJumpImmIRInit, jumpimm_attributes>>(kInitDoc)
        .method<kMappingTarget, jumpimm_mapping_target>(
            "Sets cmd_idx to the target's instruction word index: "
            "self.kernel.instr_target_map.get(self.target.tag, -1), or 0 when kernel is None. "
            "Returns None.")
        .getter<konst<0>>("overhead", kOverheadDoc)
        .getter<konst<0>>("wait_time", kWaitDoc)
        .method<kJumpImmIRPack, empty_text>(kPackDoc)
        .method<kJumpImmIRCheck, jumpimm_check_attr>(
            "Resolves the target (self.mapping_target()) before printing; returns None.");
    return m.JumpImmIR = category(m, b);
}

}  // namespace opnodes
