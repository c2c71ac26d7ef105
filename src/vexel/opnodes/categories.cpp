// The nine timing categories. Each gives the four abstract operations of IRBase a neutral
// default (no cost, no wait, empty text, nothing to check) and has a keyword-only constructor
// that runs the rest of the chain first, then sets its own attributes.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

using instr::empty_text;
using instr::konst;
using instr::nothing;

// The constructor of every category: keyword-only; the rest of the chain runs first with every
// keyword, then `Own` (when given) sets the category's own attributes.
template <nb::object Opnodes::* Cls, const char* Fname, void (*Own)(nb::handle) = nullptr>
nb::object category_init(nb::handle self, const Args& a) {
    a.no_positional(Fname);
    next_init(state().*Cls, self, a);
    if constexpr (Own != nullptr) Own(self);
    return nb::none();
}

constexpr char kPreIRInit[] = "PreIR.__init__", kUnfixIRInit[] = "UnfixIR.__init__",
               kFixIRInit[] = "FixIR.__init__", kLoadDDRIRInit[] = "LoadDDRIR.__init__",
               kOverlapIRInit[] = "OverlapIR.__init__", kFakeIRInit[] = "FakeIR.__init__",
               kSimulationIRInit[] = "SimulationIR.__init__",
               kReconstitutionIRInit[] = "ReconstitutionIR.__init__",
               kJumpImmIRInit[] = "JumpImmIR.__init__";

void unfixir_attributes(nb::handle self) {
    host::setattr(self, n::ir_sub, nb::list());
    host::setattr(self, n::irhead, host::to_int(0));
}

nb::object unfixir_fetch_ir(nb::handle self, const Args& a) {
    static Name ir("ir"), append("append");
    Bound b = bind(a, "UnfixIR.fetch_ir", {{&ir, {}}}, false);
    nb::object sub = host::getattr(self, n::ir_sub);
    // One argument, whatever it is (a tuple is never spread into several).
    host::steal(PyObject_CallMethodOneArg(sub.ptr(), append.ptr(), b[0].ptr()));
    return nb::none();
}

void loadddrir_attributes(nb::handle self) {
    host::setattr(self, n::wait_trig, nb::bool_(false));
    host::setattr(self, n::b_width, host::to_int(2));
    host::setattr(self, n::mode, host::to_int(0));
}

// sim_ir_type = self.SimIRType.NORMAL, read through the instance.
void simir_attributes(nb::handle self) {
    static Name normal("NORMAL");
    nb::object kind = host::getattr(self, n::SimIRType);
    host::setattr(self, n::sim_ir_type, host::getattr(kind, normal));
}

nb::object simir_sim_data(nb::handle self, const Args&) {
    nb::object duration = host::getattr(self, n::duration);
    return host::steal(PyObject_CallOneArg(state().np_zeros.ptr(), duration.ptr()));
}

nb::object simir_duration(nb::handle self) { return py_int(host::getattr(self, n::wait_time)); }

void jumpimm_attributes(nb::handle self) {
    host::setattr(self, n::target, nb::none());
    host::setattr(self, n::cmd_idx, host::to_int(0));
}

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

nb::object jumpimm_check_attr(nb::handle self) {
    call_method(self, n::mapping_target);
    return nb::none();
}

// overhead, wait_time, _pack_cmd, _check_attr in the given order.
void neutral(nb::dict& ns) {
    def_getter<konst<0>>(ns, "overhead");
    def_getter<konst<0>>(ns, "wait_time");
    def_method<empty_text>(ns, "_pack_cmd");
    def_method<nothing>(ns, "_check_attr");
}

nb::object category(Opnodes& m, const char* name, nb::dict ns) {
    return make_node_class(m, name, {m.IRBase}, ns);
}

// A category whose body is its constructor and the neutral defaults.
template <nb::object Opnodes::* Cls, const char* Fname>
nb::object neutral_category(Opnodes& m, const char* name) {
    nb::dict ns;
    def_method<category_init<Cls, Fname>>(ns, "__init__");
    neutral(ns);
    return m.*Cls = category(m, name, ns);
}

}  // namespace

nb::object build_PreIR(Opnodes& m) {
    nb::dict ns;
    def_method<category_init<&Opnodes::PreIR, kPreIRInit>>(ns, "__init__");
    def_method<node_str>(ns, "__str__");
    neutral(ns);
    m.PreIR = category(m, "PreIR", ns);
    return m.PreIR;
}

nb::object build_UnfixIR(Opnodes& m) {
    nb::dict ns;
    def_method<category_init<&Opnodes::UnfixIR, kUnfixIRInit, unfixir_attributes>>(ns, "__init__");
    neutral(ns);
    def_method<unfixir_fetch_ir>(ns, "fetch_ir");
    return m.UnfixIR = category(m, "UnfixIR", ns);
}

nb::object build_FixIR(Opnodes& m) {
    return neutral_category<&Opnodes::FixIR, kFixIRInit>(m, "FixIR");
}

nb::object build_LoadDDRIR(Opnodes& m) {
    nb::dict ns;
    def_method<category_init<&Opnodes::LoadDDRIR, kLoadDDRIRInit, loadddrir_attributes>>(
        ns, "__init__");
    def_method<empty_text>(ns, "_pack_cmd");
    def_method<nothing>(ns, "_check_attr");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<konst<0>>(ns, "wait_time");
    return m.LoadDDRIR = category(m, "LoadDDRIR", ns);
}

nb::object build_OverlapIR(Opnodes& m) {
    return neutral_category<&Opnodes::OverlapIR, kOverlapIRInit>(m, "OverlapIR");
}

nb::object build_FakeIR(Opnodes& m) {
    return neutral_category<&Opnodes::FakeIR, kFakeIRInit>(m, "FakeIR");
}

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
    m.SimIRType = host::steal(PyObject_Call(m.IntFlag.ptr(), args.ptr(), kw.ptr()));
    m.sim_WAIT = m.SimIRType.attr("WAIT");
    m.sim_LOOP = m.SimIRType.attr("LOOP");
    m.sim_JUMP = m.SimIRType.attr("JUMP");
    m.sim_IGNORE = m.SimIRType.attr("IGNORE");

    nb::dict ns;
    ns["SimIRType"] = m.SimIRType;
    def_method<category_init<&Opnodes::SimulationIR, kSimulationIRInit, simir_attributes>>(
        ns, "__init__");
    def_method<simir_sim_data>(ns, "sim_data");
    def_getter<simir_duration>(ns, "duration");
    neutral(ns);
    return m.SimulationIR = category(m, "SimulationIR", ns);
}

nb::object build_ReconstitutionIR(Opnodes& m) {
    return neutral_category<&Opnodes::ReconstitutionIR, kReconstitutionIRInit>(m,
                                                                               "ReconstitutionIR");
}

nb::object build_JumpImmIR(Opnodes& m) {
    nb::dict ns;
    def_method<category_init<&Opnodes::JumpImmIR, kJumpImmIRInit, jumpimm_attributes>>(ns,
                                                                                       "__init__");
    def_method<jumpimm_mapping_target>(ns, "mapping_target");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<konst<0>>(ns, "wait_time");
    def_method<empty_text>(ns, "_pack_cmd");
    def_method<jumpimm_check_attr>(ns, "_check_attr");
    return m.JumpImmIR = category(m, "JumpImmIR", ns);
}

}  // namespace opnodes
