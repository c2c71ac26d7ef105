// The kernel metaclass, the simulator mixin with its one-entry cache shared by all simulating
// kernels, the simulating kernel, and the scope kernels that compile `while` bodies.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

PyObject* g_SimulationKernel = nullptr;  // for the cooperative __init__ call; process lifetime

// ---- VexelKernel

nb::object meta_init(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "VexelKernel.__init__", {{"name"}, {"bases"}, {"attrs"}});
    nb::object type_init = host::steal(PyObject_GetAttrString((PyObject*)&PyType_Type, "__init__"));
    host::steal(PyObject_CallFunctionObjArgs(type_init.ptr(), cls.ptr(), v[0].ptr(), v[1].ptr(),
                                             v[2].ptr(), nullptr));
    return nb::none();
}

// ---- SimulateMixin

nb::object mixin_init(nb::handle self, const Args&) {
    set(self, n::_Simulator, global(n::WaveTimingSimulator));
    return nb::none();
}

nb::object simulator_class(nb::handle self) { return get(self, n::_Simulator); }

void set_simulator_class(nb::handle self, nb::handle value) {
    set(self, n::_Simulator, value);
    call(get(self, n::_simulator), n::cache_clear);
}

nb::object simulator(nb::handle self) { return call(self, n::_simulator); }

// The cached body: the simulator class called with the kernel.
nb::object make_simulator(nb::handle self, const Args& a) {
    host::exact_positional(a, "_simulator", 0);
    nb::object cls = get(self, n::Simulator);
    return host::steal(PyObject_CallOneArg(cls.ptr(), self.ptr()));
}

// ---- SimulationKernel

nb::object kernel_class() { return global(n::Kernel); }

nb::object sim_init(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "SimulationKernel.__init__",
                              {{"func", Py_None}, {"args", Py_None}, {"kwargs", Py_None}});
    nb::object init = get(kernel_class(), n::__init__);
    host::steal(PyObject_CallFunctionObjArgs(init.ptr(), self.ptr(), v[0].ptr(), v[1].ptr(),
                                             v[2].ptr(), nullptr));
    static PyObject* const no_args[1] = {nullptr};
    host::call_next_init(g_SimulationKernel, self, Args{no_args, 0, nullptr});
    set(self, n::Simulator, global(n::WaveTimingSimulator));
    return nb::none();
}

nb::object sim_clear(nb::handle self, const Args& a) {
    host::exact_positional(a, "clear", 0);
    call(kernel_class(), n::clear, self);
    call(get(self, n::simulator), n::reset);
    return nb::none();
}

nb::object sim_parse(nb::handle self, const Args& a) {
    host::exact_positional(a, "parse", 0);
    nb::object result = call(kernel_class(), n::parse, self);
    call(get(self, n::simulator), n::analyze);
    return result;
}

// ---- ScopeKernel

nb::object scope_init(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "ScopeKernel.__init__", {{"_kernel"}});
    call(kernel_class(), n::__init__, self);
    set(self, n::parent, v[0]);
    return nb::none();
}

nb::object scope_from_kernel(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "from_kernel", {{"_kernel"}});
    nb::handle parent = v[0];
    nb::object obj = host::steal(PyObject_CallOneArg(cls.ptr(), parent.ptr()));
    for (Name* attr : {&n::name, &n::func_args, &n::func_kwargs, &n::top_src, &n::top_node,
                       &n::var_symbol, &n::frame_symbol, &n::frame_idx, &n::envelope_symbol,
                       &n::register_symbol, &n::register_idx})
        set(obj, *attr, get(parent, *attr));
    set(obj, n::instruction_list, nb::list());
    for (Name* attr : {&n::instr_target_map, &n::jail_tag, &n::compile_params, &n::pass_params})
        set(obj, *attr, get(parent, *attr));
    return obj;
}

nb::object ns_with_module() {
    nb::dict ns;
    ns["__module__"] = kModule;
    return ns;
}

}  // namespace

nb::object make_vexel_kernel() {
    nb::dict ns = nb::borrow<nb::dict>(ns_with_module());
    ns["__init__"] = host::method<meta_init>("__init__");
    return host::make_class((PyObject*)&PyType_Type, "VexelKernel",
                            nb::make_tuple(nb::handle((PyObject*)&PyType_Type)), ns, kModule);
}

nb::object make_simulate_mixin() {
    nb::dict ns = nb::borrow<nb::dict>(ns_with_module());
    ns["__init__"] = host::method<mixin_init>("__init__");
    ns["Simulator"] = host::property<simulator_class, set_simulator_class>("Simulator");
    ns["simulator"] = host::getter<simulator>("simulator");
    nb::object lru = nb::module_::import_("functools").attr("lru_cache");
    nb::object body = host::function_of_first<make_simulator>("_simulator", kModule);
    ns["_simulator"] = lru(nb::arg("maxsize") = 1)(body);
    return host::make_class((PyObject*)&PyType_Type, "SimulateMixin", nb::tuple(), ns, kModule);
}

nb::object make_simulation_kernel(nb::handle mixin, nb::handle kernel_cls, nb::handle meta) {
    nb::dict ns = nb::borrow<nb::dict>(ns_with_module());
    ns["__init__"] = host::method<sim_init>("__init__");
    ns["clear"] = host::method<sim_clear>("clear");
    ns["parse"] = host::method<sim_parse>("parse");
    nb::object cls =
        host::make_class(meta, "SimulationKernel", nb::make_tuple(mixin, kernel_cls), ns, kModule);
    g_SimulationKernel = nb::object(cls).release().ptr();
    return cls;
}

nb::object make_scope_kernel(nb::handle kernel_cls, nb::handle meta) {
    nb::dict ns = nb::borrow<nb::dict>(ns_with_module());
    ns["__init__"] = host::method<scope_init>("__init__");
    ns["from_kernel"] = host::class_method<scope_from_kernel>("from_kernel", kModule);
    return host::make_class(meta, "ScopeKernel", nb::make_tuple(kernel_cls), ns, kModule);
}

}  // namespace kernel
