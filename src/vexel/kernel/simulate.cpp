// The kernel metaclass, the simulator mixin with its one-entry cache shared by all simulating
// kernels, the simulating kernel, and the scope kernels that compile `while` bodies.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

// Holds a strong reference taken in make_simulation_kernel; sim_init passes it to call_next_init
// to find the initialiser after SimulationKernel.
PyObject* g_SimulationKernel = nullptr;  // for the cooperative __init__ call; process lifetime

// ---- VexelKernel

constexpr Param kMetaParams[] = {{"name"}, {"bases"}, {"attrs"}};
constexpr Signature kMetaInit{"VexelKernel.__init__", kMetaParams, Self::Instance};

// Calls type.__init__, read from type itself, with cls and the three arguments; its result is
// dropped once errors have been checked.
nb::object meta_init(nb::handle cls, const Bound& v) {
    nb::object type_init = host::steal(PyObject_GetAttrString((PyObject*)&PyType_Type, "__init__"));
    host::steal(PyObject_CallFunctionObjArgs(type_init.ptr(), cls.ptr(), v[0].ptr(), v[1].ptr(),
                                             v[2].ptr(), nullptr));
    return nb::none();
}

// ---- SimulateMixin

constexpr Signature kMixinInit =
    Signature::given("SimulateMixin.__init__", "($self, /, *args, **kwargs)", Self::Instance);
constexpr Signature kMakeSimulator{"SimulateMixin._simulator", Self::Instance};

// Ignores every argument and calls no further initialiser, so nothing after SimulateMixin in the
// MRO is initialised from here.
nb::object mixin_init(nb::handle self, const Args&) {
    set(self, n::_Simulator, global(n::WaveTimingSimulator));
    return nb::none();
}

nb::object simulator_class(nb::handle self) { return get(self, n::_Simulator); }

// Clearing goes through the lru_cache wrapper, whose single cache is shared by all instances, so
// changing one kernel's Simulator drops every kernel's cached simulator.
void set_simulator_class(nb::handle self, nb::handle value) {
    set(self, n::_Simulator, value);
    call(get(self, n::_simulator), n::cache_clear);
}

// The cache is keyed on the kernel and holds one entry. Example: kernel A reads simulator and gets
// SA; B reads, and B's simulator replaces SA in the cache; A reads again and a new simulator is
// made, not SA.
nb::object simulator(nb::handle self) { return call(self, n::_simulator); }

// The cached body: the simulator class called with the kernel.
nb::object make_simulator(nb::handle self, const Bound&) {
    // Simulator is the property that reads _Simulator, so this calls the stored class with the
    // kernel as its one argument.
    nb::object cls = get(self, n::Simulator);
    return host::steal(PyObject_CallOneArg(cls.ptr(), self.ptr()));
}

// ---- SimulationKernel

constexpr Param kSimInitParams[] = {{"func", "None"}, {"args", "None"}, {"kwargs", "None"}};
constexpr Signature kSimInit{"SimulationKernel.__init__", kSimInitParams, Self::Instance};
constexpr Signature kSimClear{"SimulationKernel.clear", Self::Instance};
constexpr Signature kSimParse{"SimulationKernel.parse", Self::Instance};

nb::object kernel_class() { return global(n::Kernel); }

// Kernel.__init__ is called explicitly on the class, with None for any value not given. Then the
// next initialiser after SimulationKernel in self's MRO runs with no arguments; for
// SimulationKernel itself that is SimulateMixin's, which sets _Simulator. Last, assigning
// Simulator goes through the property and empties the shared cache.
nb::object sim_init(nb::handle self, const Bound& v) {
    nb::object init = get(kernel_class(), n::__init__);
    host::steal(PyObject_CallFunctionObjArgs(init.ptr(), self.ptr(), v.get(0, Py_None).ptr(),
                                             v.get(1, Py_None).ptr(), v.get(2, Py_None).ptr(),
                                             nullptr));
    static PyObject* const no_args[1] = {nullptr};
    host::call_next_init(g_SimulationKernel, self, Args{no_args, 0, nullptr});
    set(self, n::Simulator, global(n::WaveTimingSimulator));
    return nb::none();
}

// Kernel.clear runs first; reading simulator afterwards makes one if the cache holds none for this
// kernel, and that one is reset.
nb::object sim_clear(nb::handle self, const Bound&) {
    call(kernel_class(), n::clear, {self});
    call(get(self, n::simulator), n::reset);
    return nb::none();
}

// analyze runs only after Kernel.parse returns; an error raised while parsing skips it.
nb::object sim_parse(nb::handle self, const Bound&) {
    nb::object result = call(kernel_class(), n::parse, {self});
    call(get(self, n::simulator), n::analyze);
    return result;
}

// ---- ScopeKernel

constexpr Param kKernelParam[] = {{"_kernel"}};
constexpr Signature kScopeInit{"ScopeKernel.__init__", kKernelParam, Self::Instance};
constexpr Signature kFromKernel{"ScopeKernel.from_kernel", kKernelParam, Self::Cls};

// Kernel.__init__ with no arguments leaves an empty kernel; from_kernel fills it from the parent.
nb::object scope_init(nb::handle self, const Bound& v) {
    call(kernel_class(), n::__init__, {self});
    set(self, n::parent, v[0]);
    return nb::none();
}

// Each attribute is set to the parent's object itself, not a copy, so the symbol tables and
// parameter dicts are shared and entries a scope adds show in the parent. Only instruction_list is
// new, which lets visit_While place each scope's output on its own.
nb::object scope_from_kernel(nb::handle cls, const Bound& v) {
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


}  // namespace

nb::object make_vexel_kernel() {
    host::ClassBuilder b(
        kModule, "VexelKernel",
        "VexelKernel(name, bases, attrs)\n--\n\nThe metaclass of the kernel classes: a type "
        "subclass whose initialiser passes its arguments on to type.__init__.");
    b.method<kMetaInit, meta_init>(
        "Initialises the class as type.__init__(cls, name, bases, attrs) does: name (str), "
        "bases (a tuple of classes), attrs (the namespace dict). Returns None.");
    // A subclass of type whose own metaclass is type.
    nb::handle type = (PyObject*)&PyType_Type;
    return b.make(type, nb::make_tuple(type));
}

nb::object make_simulate_mixin() {
    host::ClassBuilder b(
        kModule, "SimulateMixin",
        "The timing-simulator side of a simulating kernel: the Simulator class and the "
        "simulator object, one cached for all simulating kernels (the last kernel that read it).");
    b.method<kMixinInit, mixin_init>(
         "Sets self._Simulator to WaveTimingSimulator. Any arguments are accepted and ignored; "
         "no further initialiser is called.")
        .property<simulator_class, set_simulator_class>(
            "Simulator",
            "The timing simulator class, called with the kernel to make its simulator. "
            "Assigning it stores the class and empties the shared simulator cache (every "
            "kernel's cached simulator is dropped).")
        .getter<simulator>("simulator",
                           "The kernel's timing simulator, self.Simulator(self), made on the "
                           "first read and cached until another kernel's simulator is made or "
                           "the cache is emptied.");
    nb::object lru = nb::module_::import_("functools").attr("lru_cache");
    nb::object body = host::method<kMakeSimulator, make_simulator>(
        "Makes the kernel's simulator: self.Simulator(self). Cached (one entry, shared by all "
        "simulating kernels).");
    // maxsize=1 keeps a single kernel-to-simulator entry across all kernels, since the cache
    // belongs to the class attribute and not to any one instance.
    nb::object cached = lru(nb::arg("maxsize") = 1)(body);
    // The cache wrapper copies the body's names, and the body is a descriptor declared on
    // `object`: the wrapper is named as the class attribute it is.
    cached.attr("__qualname__") = "SimulateMixin._simulator";
    cached.attr("__module__") = kModule;
    b.attr("_simulator", cached);
    // A plain class whose only base is object.
    return b.make((PyObject*)&PyType_Type, nb::tuple());
}

nb::object make_simulation_kernel(nb::handle mixin, nb::handle kernel_cls, nb::handle meta) {
    host::ClassBuilder b(
        kModule, "SimulationKernel",
        "SimulationKernel(func=None, args=None, kwargs=None)\n\nA kernel that runs the timing "
        "simulator: each parse resets it before the walk and has it analyze the program after. "
        "The module's `kernel` decorator makes these. Made from functions only (no source-text "
        "parameter).");
    b.method<kSimInit, sim_init>(
         "Kernel.__init__(self, func, args, kwargs), then the mixin's initialiser, then "
         "Simulator = WaveTimingSimulator (which empties the shared simulator cache).\n\nfunc: "
         "the kernel function (its source is fetched with inspect.getsource), args: the "
         "positional values of its parameters (a tuple or list), kwargs: their keyword values "
         "(a dict). Returns None.")
        .method<kSimClear, sim_clear>(
            "Kernel.clear(self), then self.simulator.reset(). Returns None.")
        .method<kSimParse, sim_parse>(
            "Kernel.parse(self), then self.simulator.analyze(). Returns the instruction list "
            "Kernel.parse returned; raises what the walk or the simulator raises.");
    // This base order puts SimulateMixin before Kernel in the MRO, so the mixin's is the
    // initialiser call_next_init reaches from SimulationKernel.
    nb::object cls = b.make(meta, nb::make_tuple(mixin, kernel_cls));
    // release keeps one reference, so the global stays valid for the process.
    g_SimulationKernel = nb::object(cls).release().ptr();
    return cls;
}

nb::object make_scope_kernel(nb::handle kernel_cls, nb::handle meta) {
    host::ClassBuilder b(
        kModule, "ScopeKernel",
        "ScopeKernel(_kernel)\n\nThe kernel that compiles a `while True` body: it shares its "
        "parent's symbol tables and parameters and emits into an instruction_list of its own. "
        "It has no simulator.");
    b.method<kScopeInit, scope_init>(
         "An empty kernel (Kernel.__init__ with no arguments) whose parent is _kernel (a "
         "kernel). Returns None.")
        .class_method<kFromKernel, scope_from_kernel>(
            "A scope of _kernel (any kernel, a scope too): cls(_kernel) holding _kernel's own "
            "name, arguments, source, tree, symbol tables (var, frame, envelope, register), "
            "parameters and tables, its frame_idx and register_idx values, and a new empty "
            "instruction_list. Returns it.");
    // Kernel is the only base, so ScopeKernel has none of the simulator parts.
    return b.make(meta, nb::make_tuple(kernel_cls));
}

}  // namespace kernel
