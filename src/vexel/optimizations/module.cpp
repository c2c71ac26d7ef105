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

// A class of the module with the bodies Init and Optimize as __init__ and optimize_ir, bound
// as the module attribute `name`.
template <host::ArgsFn Init, host::ArgsFn Optimize>
nb::object optimizer_class(nb::module_& mod, const char* name, nb::handle bases) {
    nb::dict ns;
    ns["__init__"] = host::method<Init>("__init__");
    ns["optimize_ir"] = host::method<Optimize>("optimize_ir");
    nb::object cls = make(name, bases, ns);
    bind_name(mod, nb::str(name), cls);
    return cls;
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

    st.BaseOptimizer =
        optimizer_class<base_init, base_optimize_ir>(mod, "BaseOptimizer", nb::make_tuple());
    st.JumpImmOptimizer = optimizer_class<jump_init, jump_optimize_ir>(
        mod, "JumpImmOptimizer", nb::make_tuple(st.BaseOptimizer));
    st.PlyiAmpOptimizer = optimizer_class<amp_init, amp_optimize_ir>(
        mod, "PlyiAmpOptimizer", nb::make_tuple(st.BaseOptimizer));
    st.PlayDDROptimizer = optimizer_class<ddr_init, ddr_optimize_ir>(
        mod, "PlayDDROptimizer", nb::make_tuple(st.BaseOptimizer));
}

}  // namespace

State& state() { return *g_state; }

}  // namespace optimizations

NB_MODULE(_optimizations, mod) { optimizations::load(mod); }
