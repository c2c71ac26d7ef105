// The nine timing categories. Each gives the four abstract operations of IRBase a neutral
// default (no cost, no wait, empty text, nothing to check) and has a keyword-only constructor
// that runs the rest of the chain first, then sets its own attributes.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

namespace {

using instr::empty_text;
using instr::nothing;
using instr::konst;

// Category constructors: keyword-only; chain first, own attributes after.
template <nb::object Opnodes::*Cls>
void chain(nb::handle self, const Args& a, const char* fname) {
    a.no_positional(fname);
    next_init(state().*Cls, self, a);
}

nb::object preir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::PreIR>(self, a, "PreIR.__init__");
    return nb::none();
}
nb::object fixir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::FixIR>(self, a, "FixIR.__init__");
    return nb::none();
}
nb::object overlapir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::OverlapIR>(self, a, "OverlapIR.__init__");
    return nb::none();
}
nb::object fakeir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::FakeIR>(self, a, "FakeIR.__init__");
    return nb::none();
}
nb::object reconir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::ReconstitutionIR>(self, a, "ReconstitutionIR.__init__");
    return nb::none();
}

nb::object unfixir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::UnfixIR>(self, a, "UnfixIR.__init__");
    host::setattr(self, n::ir_sub, nb::list());
    host::setattr(self, n::irhead, host::to_int(0));
    return nb::none();
}

nb::object unfixir_fetch_ir(nb::handle self, const Args& a) {
    static Name ir("ir");
    Bound b = bind(a, "UnfixIR.fetch_ir", {{&ir, {}}}, false);
    nb::object sub = host::getattr(self, n::ir_sub);
    nb::object r = host::steal(PyObject_CallMethod(sub.ptr(), "append", "O", b[0].ptr()));
    return nb::none();
}

nb::object loadddrir_init(nb::handle self, const Args& a) {
    chain<&Opnodes::LoadDDRIR>(self, a, "LoadDDRIR.__init__");
    host::setattr(self, n::wait_trig, nb::bool_(false));
    host::setattr(self, n::b_width, host::to_int(2));
    host::setattr(self, n::mode, host::to_int(0));
    return nb::none();
}

nb::object simir_init(nb::handle self, const Args& a) {
    static Name normal("NORMAL");
    chain<&Opnodes::SimulationIR>(self, a, "SimulationIR.__init__");
    nb::object kind = host::getattr(self, n::SimIRType);
    host::setattr(self, n::sim_ir_type, host::getattr(kind, normal));
    return nb::none();
}

nb::object simir_sim_data(nb::handle self, const Args&) {
    nb::object duration = host::getattr(self, n::duration);
    return host::steal(PyObject_CallOneArg(state().np_zeros.ptr(), duration.ptr()));
}

nb::object simir_duration(nb::handle self) { return py_int(host::getattr(self, n::wait_time)); }

nb::object jumpimm_init(nb::handle self, const Args& a) {
    chain<&Opnodes::JumpImmIR>(self, a, "JumpImmIR.__init__");
    host::setattr(self, n::target, nb::none());
    host::setattr(self, n::cmd_idx, host::to_int(0));
    return nb::none();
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

}  // namespace

nb::object build_PreIR(Opnodes& m) {
    nb::dict ns;
    def_method<preir_init>(ns, "__init__");
    def_method<node_str>(ns, "__str__");
    neutral(ns);
    m.PreIR = category(m, "PreIR", ns);
    return m.PreIR;
}

nb::object build_UnfixIR(Opnodes& m) {
    nb::dict ns;
    def_method<unfixir_init>(ns, "__init__");
    neutral(ns);
    def_method<unfixir_fetch_ir>(ns, "fetch_ir");
    return m.UnfixIR = category(m, "UnfixIR", ns);
}

nb::object build_FixIR(Opnodes& m) {
    nb::dict ns;
    def_method<fixir_init>(ns, "__init__");
    neutral(ns);
    return m.FixIR = category(m, "FixIR", ns);
}

nb::object build_LoadDDRIR(Opnodes& m) {
    nb::dict ns;
    def_method<loadddrir_init>(ns, "__init__");
    def_method<empty_text>(ns, "_pack_cmd");
    def_method<nothing>(ns, "_check_attr");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<konst<0>>(ns, "wait_time");
    return m.LoadDDRIR = category(m, "LoadDDRIR", ns);
}

nb::object build_OverlapIR(Opnodes& m) {
    nb::dict ns;
    def_method<overlapir_init>(ns, "__init__");
    neutral(ns);
    return m.OverlapIR = category(m, "OverlapIR", ns);
}

nb::object build_FakeIR(Opnodes& m) {
    nb::dict ns;
    def_method<fakeir_init>(ns, "__init__");
    neutral(ns);
    return m.FakeIR = category(m, "FakeIR", ns);
}

nb::object build_SimulationIR(Opnodes& m) {
    // SimIRType: a real enum.IntFlag, nested in SimulationIR.
    nb::list members;
    const std::pair<const char*, int> kinds[] = {{"NORMAL", 0}, {"WAIT", 1},  {"BRANCH", 2},
                                                 {"LOOP", 4},   {"JUMP", 8},  {"IGNORE", 128}};
    for (auto& [name, value] : kinds) members.append(nb::make_tuple(name, value));
    nb::dict kw;
    kw["module"] = kModuleName;
    kw["qualname"] = "SimulationIR.SimIRType";
    nb::object args = nb::make_tuple("SimIRType", members);
    m.SimIRType = host::steal(PyObject_Call(m.IntFlag.ptr(), args.ptr(), kw.ptr()));
    m.sim_NORMAL = m.SimIRType.attr("NORMAL");
    m.sim_WAIT = m.SimIRType.attr("WAIT");
    m.sim_BRANCH = m.SimIRType.attr("BRANCH");
    m.sim_LOOP = m.SimIRType.attr("LOOP");
    m.sim_JUMP = m.SimIRType.attr("JUMP");
    m.sim_IGNORE = m.SimIRType.attr("IGNORE");

    nb::dict ns;
    ns["SimIRType"] = m.SimIRType;
    def_method<simir_init>(ns, "__init__");
    def_method<simir_sim_data>(ns, "sim_data");
    def_getter<simir_duration>(ns, "duration");
    neutral(ns);
    return m.SimulationIR = category(m, "SimulationIR", ns);
}

nb::object build_ReconstitutionIR(Opnodes& m) {
    nb::dict ns;
    def_method<reconir_init>(ns, "__init__");
    neutral(ns);
    return m.ReconstitutionIR = category(m, "ReconstitutionIR", ns);
}

nb::object build_JumpImmIR(Opnodes& m) {
    nb::dict ns;
    def_method<jumpimm_init>(ns, "__init__");
    def_method<jumpimm_mapping_target>(ns, "mapping_target");
    def_getter<konst<0>>(ns, "overhead");
    def_getter<konst<0>>(ns, "wait_time");
    def_method<empty_text>(ns, "_pack_cmd");
    def_method<jumpimm_check_attr>(ns, "_check_attr");
    return m.JumpImmIR = category(m, "JumpImmIR", ns);
}

}  // namespace opnodes
