// tarvik.vexel._optimizations: the optimiser passes. The module body binds copy and every name
// that opnodes exports, then the four optimiser classes, made as ordinary Python classes whose
// methods are C++.
#include "vexel/optimizations/optimizations.hpp"

namespace optimizations {

namespace {
State* g_state = nullptr;  // never freed: the module stays loaded for the process

void bind_name(nb::module_& mod, nb::handle name, nb::handle value) {
    if (PyObject_SetAttr(mod.ptr(), name.ptr(), value.ptr()) != 0) host::rethrow();
}

nb::object make(const char* name, nb::handle bases, nb::dict ns) {
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    return host::make_class(type, name, bases, ns, kModuleName);
}

// Runs the constructor after `own` in type(self).__mro__ with the call's arguments.
nb::object chained_init(nb::handle own, nb::handle self, const Args& a) {
    host::call_next_init(own, self, a);
    return nb::none();
}

nb::object base_init(nb::handle, const Args& a) {
    host::exact_positional(a, "BaseOptimizer.__init__", 0);
    return nb::none();
}
nb::object jump_init(nb::handle self, const Args& a) {
    host::exact_positional(a, "JumpImmOptimizer.__init__", 0);
    return chained_init(state().JumpImmOptimizer, self, a);
}
nb::object amp_init(nb::handle self, const Args& a) {
    host::exact_positional(a, "PlyiAmpOptimizer.__init__", 0);
    return chained_init(state().PlyiAmpOptimizer, self, a);
}

void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;

    nb::object copy = nb::module_::import_("copy");
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    bind_name(mod, nb::str("copy"), copy);
    // from opnodes import *
    nb::object names = opnodes.attr("__all__");
    for (nb::handle name : names) bind_name(mod, name, opnodes.attr(name));
#define OPT_IMPORT(name)           \
    st.name = opnodes.attr(#name); \
    st.cats.add(st.name);
    OPTIMIZATIONS_IMPORTS(OPT_IMPORT)
#undef OPT_IMPORT
    st.builtin_round = nb::module_::import_("builtins").attr("round");

    nb::list all;
    for (const char* n :
         {"BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"})
        all.append(n);
    bind_name(mod, nb::str("__all__"), all);

    nb::dict base;
    base["__init__"] = host::method<base_init>("__init__");
    base["optimize_ir"] = host::method<base_optimize_ir>("optimize_ir");
    st.BaseOptimizer = make("BaseOptimizer", nb::make_tuple(), base);
    bind_name(mod, nb::str("BaseOptimizer"), st.BaseOptimizer);

    nb::dict jump;
    jump["__init__"] = host::method<jump_init>("__init__");
    jump["optimize_ir"] = host::method<jump_optimize_ir>("optimize_ir");
    st.JumpImmOptimizer = make("JumpImmOptimizer", nb::make_tuple(st.BaseOptimizer), jump);
    bind_name(mod, nb::str("JumpImmOptimizer"), st.JumpImmOptimizer);

    nb::dict amp;
    amp["__init__"] = host::method<amp_init>("__init__");
    amp["optimize_ir"] = host::method<amp_optimize_ir>("optimize_ir");
    st.PlyiAmpOptimizer = make("PlyiAmpOptimizer", nb::make_tuple(st.BaseOptimizer), amp);
    bind_name(mod, nb::str("PlyiAmpOptimizer"), st.PlyiAmpOptimizer);

    nb::dict ddr;
    ddr["__init__"] = host::method<ddr_init>("__init__");
    ddr["optimize_ir"] = host::method<ddr_optimize_ir>("optimize_ir");
    st.PlayDDROptimizer = make("PlayDDROptimizer", nb::make_tuple(st.BaseOptimizer), ddr);
    bind_name(mod, nb::str("PlayDDROptimizer"), st.PlayDDROptimizer);
}

}  // namespace

State& state() { return *g_state; }

}  // namespace optimizations

NB_MODULE(_optimizations, mod) { optimizations::load(mod); }
