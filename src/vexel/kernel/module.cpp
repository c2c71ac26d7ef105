// tarvik.vexel.kernel: the kernel-language front end. The module body binds, in order, the host
// modules, the built-in function library, the IR node classes, the pass classes and the timing
// simulator (its namespace is the global namespace of compile-time evaluation), then the export
// list, calc_base_clock, the six classes and the three aliases.
#include <initializer_list>
#include <iterator>
#include <string>

#include "host/typeinfo.hpp"
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {
// Set once by load before any class is made; S() reads it.
State* g_state = nullptr;  // never freed: the module stays loaded for the process
}

// Valid only once load has created the state.
State& S() { return *g_state; }

namespace {

// Sets the module attribute; a failed set turns the pending Python error into a C++ exception.
void bind(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

// Copies each named attribute of src onto the module under the same name; a missing name raises
// when it is read.
void bind_from(nb::module_& mod, nb::handle src, std::initializer_list<const char*> names) {
    for (const char* name : names) bind(mod, name, src.attr(name));
}

// from <path> import *: the names of __all__, else every name without a leading underscore.
void star_import(nb::module_& mod, const char* path) {
    nb::object src = nb::module_::import_(path);
    // Returns a new reference, or null with an error set.
    PyObject* all = PyObject_GetAttrString(src.ptr(), "__all__");
    nb::object names;
    if (all) {
        names = nb::steal(all);
    } else {
        // Only a missing __all__ falls back to the module's own names; any other error from the
        // lookup propagates.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
        PyErr_Clear();
        nb::object keys = host::steal(PyMapping_Keys(PyModule_GetDict(src.ptr())));
        nb::list pub;
        for (nb::handle k : keys) {
            // A string key starting with an underscore is skipped; the length check keeps the
            // first-character read inside the string, and an empty key is kept.
            if (PyUnicode_Check(k.ptr()) && PyUnicode_GET_LENGTH(k.ptr()) > 0 &&
                PyUnicode_READ_CHAR(k.ptr(), 0) == '_')
                continue;
            pub.append(k);
        }
        names = pub;
    }
    nb::object it = host::steal(PyObject_GetIter(names.ptr()));
    while (PyObject* k = PyIter_Next(it.ptr())) {
        nb::object key = nb::steal(k);
        // Every listed name must be an attribute of the source module, or the read raises; a name
        // already on the target module is overwritten, so a later star import wins over an earlier
        // one.
        nb::object value = host::steal(PyObject_GetAttr(src.ptr(), key.ptr()));
        if (PyObject_SetAttr(mod.ptr(), key.ptr(), value.ptr()) != 0) host::rethrow();
    }
    // PyIter_Next gives null at the end and on an error alike; the pending error tells them apart.
    if (PyErr_Occurred()) host::rethrow();
}

// The decorator's wrapper is a host function, so that it binds as a method like the function
// it wraps: a kernel defined in a class body and called on an instance receives the instance.
// Each call makes cls(func, args, kwargs) and parses it.
nb::object wrapper_factory() {
    static const char kSource[] =
        "def make_wrapper(cls, func):\n"
        "    def kernel_wrapper(*args, **kwargs):\n"
        "        obj = cls(func, args, kwargs)\n"
        "        obj.parse()\n"
        "        return obj\n"
        "    return kernel_wrapper\n";
    // __name__ gives the functions defined in this namespace the module's name as their
    // __module__, and __builtins__ lets the executed code reach built-in names.
    nb::dict ns;
    ns["__name__"] = kModule;
    ns["__builtins__"] = nb::borrow(PyEval_GetBuiltins());
    // This file name is what tracebacks show for the wrapper's frames.
    nb::object code =
        host::steal(Py_CompileString(kSource, "<tarvik.vexel.kernel>", Py_file_input));
    host::steal(PyEval_EvalCode(code.ptr(), ns.ptr(), ns.ptr()));
    // make_wrapper(cls, func) returns a kernel_wrapper that closes over both; load keeps this
    // factory in the state.
    return ns["make_wrapper"];
}

// The operations of Kernel, in class-body order.
const char* const kKernelBody[] = {
    "__init__",
    "Simulator",
    "simulator",
    "default_compile_params",
    "clear",
    "parse",
    "show",
    "__call__",
    "__repr__",
    "_remove_tabs",
    "_kernel_eval",
    "_get_line_source",
    "_raise_error",
    "_is_repeat_symbol",
    "_vx_func_precall",
    "_vx_func_on_if",
    "_vx_func_on_for",
    "_get_annotation_type",
    "_get_value_type",
    "_get_compare_type",
    "_set_variable_symbol",
    "_resolve_compare_operand",
    "_eval_compile_time_compare",
    "_set_judge_symbol",
    "_handle_eq",
    "_handle_gt",
    "_handle_lt",
    "_handle_in",
    "_handle_noteq",
    "_handle_gte",
    "_handle_lte",
    "visit_Subscript",
    "visit_arg",
    "visit_Assign",
    "visit_AugAssign",
    "visit_AnnAssign",
    "visit_Call",
    "visit_BinOp",
    "visit_Constant",
    "visit_Expr",
    "visit_Compare",
    "visit_If",
    "_judgment_jump",
    "_is_compile_loop_var",
    "_is_compile_loop_func",
    "visit_For",
    "visit_While",
    "visit_Return",
    "visit_FunctionDef",
    "visit_arguments",
    "visit_Module",
    "with_error",
    "_judge_compile_params",
    "node_line",
    "wrap",
    "form_kernel",
    "create_scope",
};

nb::object make_kernel(nb::handle meta, nb::handle error, nb::handle node_visitor) {
    // Each group adds builders keyed by operation name; assigning a name that is already present
    // replaces its builder, so the map keeps one entry per name.
    Methods m;
    entry_methods(m);
    declaration_methods(m);
    assignment_methods(m);
    call_methods(m);
    loop_methods(m);
    branch_methods(m);
    diagnostic_methods(m);
    host::ClassBuilder b(
        kModule, "Kernel",
        "A kernel of the kernel language: a function compiled into IR nodes for the passes.\n\n"
        "Made from a function (the decorator, Kernel(func)) or from source text (form_kernel, "
        "Kernel(src=...)); parse() walks the syntax tree with the visit_* methods and fills "
        "instruction_list. compile_params and pass_params go with it into run_passes. Each "
        "operation is looked up on the kernel when it is used, so a subclass may override any "
        "of them.");
    // Plain class attributes; DefaultError is the KernelParseError class that load passes in.
    b.attr("max_frame", nb::int_(16)).attr("DefaultError", error);
    // Methods are added in kKernelBody order; a listed name with no builder raises SystemError.
    for (const char* name : kKernelBody) {
        auto found = m.find(name);
        if (found == m.end()) host::raise(PyExc_SystemError, "Kernel operation %s missing", name);
        found->second(b);
    }
    // Every listed name was found, so a larger map holds builders whose names are not listed and
    // would otherwise be dropped without notice: with 57 names listed, a 58th builder raises here.
    if (m.size() != std::size(kKernelBody))
        host::raise(PyExc_SystemError, "Kernel operations outside the class body");
    // The class gets meta as its metaclass and the node_visitor that load passes, ast.NodeVisitor,
    // as its only base.
    return b.make(meta, nb::make_tuple(node_visitor));
}

nb::object make_parse_error() {
    host::ClassBuilder b(
        kModule, "KernelParseError",
        "KernelParseError(*args)\n--\n\nWhat the kernel language refuses, located: its text is "
        "'in kernel <name>, line <n>, \"<statement>\":' and the message on the next line; "
        "lines count from 1 at the first line of the kernel's source text.");
    // An Exception subclass with the plain type metaclass; load binds it and passes it to
    // make_kernel as DefaultError.
    return b.make((PyObject*)&PyType_Type, nb::make_tuple(nb::handle(PyExc_Exception)));
}

void load(nb::module_& mod) {
    // Allocated once per module load and never deleted, so S() stays valid for the process.
    g_state = new State();
    State& s = *g_state;
    s.module = mod;
    // The module's own dict, borrowed: every later bind() lands in it, which is why KernelFunction
    // can be read from s.globals at the end.
    s.globals = nb::borrow<nb::dict>(PyModule_GetDict(mod.ptr()));

    // 1. Host modules and names.
    nb::object copy = nb::module_::import_("copy");
    nb::object inspect = nb::module_::import_("inspect");
    nb::object ast = nb::module_::import_("ast");
    nb::object math = nb::module_::import_("math");
    nb::object typing = nb::module_::import_("typing");
    nb::object functools = nb::module_::import_("functools");
    nb::object itertools = nb::module_::import_("itertools");
    nb::object np = nb::module_::import_("numpy");
    bind(mod, "copy", copy);
    bind(mod, "inspect", inspect);
    bind(mod, "ast", ast);
    bind(mod, "math", math);
    // Iterable is the name visit_For tests an unrolled loop's sequence against.
    bind_from(mod, typing, {"Dict", "List", "Union", "Iterable", "Any", "Generic", "TypeVar"});
    bind_from(mod, functools, {"wraps", "lru_cache"});
    bind_from(mod, itertools, {"chain", "zip_longest"});
    bind(mod, "np", np);

    // 2. The built-in function library.
    star_import(mod, "tarvik.vexel._functions");
    // Bound explicitly after the star import, so it is present whatever names _functions exports;
    // visit_For and the hook dispatch look it up by this name.
    bind_from(mod, nb::module_::import_("tarvik.vexel._functions"), {"KernelFunction"});
    // 3. IR nodes.
    bind_from(mod, nb::module_::import_("tarvik.vexel.opnodes"),
              {"IRBase", "IRWait", "IRJumpImmNormal", "IRMov", "IRJmov", "IRNop", "IRJumpInside",
               "IRPlaceholder", "IRTimingPlaceholder"});
    {
        nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
        // IRNlw is kept only in the state and is not bound on the module.
        s.load_nodes = nb::make_tuple(opnodes.attr("IRNlw"), opnodes.attr("IRJmov"));
    }
    // 4. Pass classes.
    for (const char* path : {"tarvik.vexel._rules", "tarvik.vexel._checkers",
                             "tarvik.vexel._optimizations", "tarvik.vexel._translate"})
        star_import(mod, path);
    // 5. The timing simulator.
    bind_from(mod, nb::module_::import_("tarvik.vexel._simulator"),
              {"WaveTimingSimulator", "SimulatorMeta"});
    // 6. The optional waveform library.
    PyObject* wf = PyImport_ImportModule("waveforms");
    if (wf) {
        nb::object keep = nb::steal(wf);
        bind(mod, "wf", keep);
        bind(mod, "HAS_WAVEFORM", Py_True);
    } else {
        // Only an import failure, a missing module included, makes the library optional; any other
        // error raised while importing it propagates.
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) host::rethrow();
        PyErr_Clear();
        bind(mod, "HAS_WAVEFORM", Py_False);
    }
    // Evaluation sees the host's built-in names, as eval() would give them.
    if (!s.globals.contains("__builtins__"))
        s.globals["__builtins__"] = nb::borrow(PyEval_GetBuiltins());

    // The ast callables and classes are fetched once into the state, so the walkers use them
    // without looking them up on the ast module each time.
    s.ast_parse = ast.attr("parse");
    s.ast_get_source_segment = ast.attr("get_source_segment");
    s.ast_fix_missing_locations = ast.attr("fix_missing_locations");
    s.Module = ast.attr("Module");
    s.FunctionDef = ast.attr("FunctionDef");
    s.Attribute = ast.attr("Attribute");
    s.NameNode = ast.attr("Name");
    s.Constant = ast.attr("Constant");
    s.Subscript = ast.attr("Subscript");
    s.Call = ast.attr("Call");
    s.Compare = ast.attr("Compare");
    s.Assign = ast.attr("Assign");
    s.BinOp = ast.attr("BinOp");
    s.Load = ast.attr("Load");
    s.Expression = ast.attr("Expression");
    s.UnaryOp = ast.attr("UnaryOp");
    s.Tuple = ast.attr("Tuple");
    s.List = ast.attr("List");
    s.Slice = ast.attr("Slice");
    s.keyword = ast.attr("keyword");
    s.stmt = ast.attr("stmt");
    s.Pass = ast.attr("Pass");
    s.AsyncFunctionDef = ast.attr("AsyncFunctionDef");
    s.ClassDef = ast.attr("ClassDef");
    s.With = ast.attr("With");
    s.Arg = ast.attr("arg");
    s.Import = ast.attr("Import");
    s.ImportFrom = ast.attr("ImportFrom");
    s.Global = ast.attr("Global");
    s.Nonlocal = ast.attr("Nonlocal");
    for (const char* op : {"Add", "Sub", "Mult", "MatMult", "Div", "FloorDiv", "Mod", "Pow",
                           "LShift", "RShift", "BitOr", "BitXor", "BitAnd"})
        s.binops.push_back(ast.attr(op));
    for (const char* op : {"USub", "UAdd", "Invert", "Not"}) s.unaryops.push_back(ast.attr(op));
    nb::object builtins = nb::module_::import_("builtins");
    for (const char* fn : {"locals", "vars", "dir", "globals", "eval", "exec"})
        s.frame_builtins.push_back(builtins.attr(fn));
    s.Eq = ast.attr("Eq");
    s.Gt = ast.attr("Gt");
    s.Lt = ast.attr("Lt");
    s.ast_walk = ast.attr("walk");
    s.AST = ast.attr("AST");
    s.ast_unparse = ast.attr("unparse");
    // Each comparison class is paired with its source spelling, ten pairs in all.
    for (const auto& [cls, written] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Eq", "=="}, {"NotEq", "!="}, {"Lt", "<"}, {"LtE", "<="}, {"Gt", ">"}, {"GtE", ">="},
             {"Is", "is"}, {"IsNot", "is not"}, {"In", "in"}, {"NotIn", "not in"}})
        s.cmpops.emplace_back(ast.attr(cls), written);
    // Static, so the two names outlive this call. type_lookup reads __reduce__ from ast.AST and
    // __reduce_ex__ from object through the type's own attribute lookup.
    static Name reduce("__reduce__"), reduce_ex("__reduce_ex__");
    s.ast_reduce = host::type_lookup((PyTypeObject*)ast.attr("AST").ptr(), reduce.ptr());
    s.object_reduce_ex = host::type_lookup(&PyBaseObject_Type, reduce_ex.ptr());
    s.inspect_getsource = inspect.attr("getsource");
    s.builtin_compile = builtins.attr("compile");
    s.update_wrapper = functools.attr("update_wrapper");
    s.make_wrapper = wrapper_factory();
    s.isclose = math.attr("isclose");

    // __all__ holds these six names, so a star import of this module brings in neither function,
    // KernelParseError, VexelKernel nor SimulateMixin.
    nb::list all;
    for (const char* name :
         {"kernel", "Kernel", "SimulationKernel", "ScopeKernel", "form_kernel", "calc_base_clock"})
        all.append(name);
    bind(mod, "__all__", all);
    add_calc_base_clock(mod);

    // The order follows dependencies: the error class before Kernel (its DefaultError), the mixin
    // and the metaclass before the classes built on them, and Kernel before both subclasses.
    nb::object error = make_parse_error();
    bind(mod, "KernelParseError", error);
    nb::object mixin = make_simulate_mixin();
    bind(mod, "SimulateMixin", mixin);
    nb::object meta = make_vexel_kernel();
    bind(mod, "VexelKernel", meta);
    nb::object kernel_cls = make_kernel(meta, error, ast.attr("NodeVisitor"));
    bind(mod, "Kernel", kernel_cls);
    nb::object sim = make_simulation_kernel(mixin, kernel_cls, meta);
    bind(mod, "SimulationKernel", sim);
    bind(mod, "ScopeKernel", make_scope_kernel(kernel_cls, meta));

    // wrap is read from SimulationKernel, so the decorator makes SimulationKernel objects;
    // public_name gives it the name kernel and the docstring shown.
    bind(mod, "kernel",
         host::public_name(
             sim.attr("wrap"), "kernel",
             "The kernel decorator: Kernel.wrap bound to SimulationKernel. func: the kernel "
             "function (its source must be fetchable by inspect.getsource). Returns a wrapper "
             "with func's name and docstring; each call of the wrapper makes "
             "SimulationKernel(func, args, kwargs) from the call's arguments, parses it and "
             "returns the kernel object. A call raises KernelParseError for what the kernel "
             "language refuses (arguments the function does not take included), its text 'in "
             "kernel <name>, line <n>, \"<statement>\":' and the message on the next line; "
             "lines count from 1 at the first line of func's source, the decorator's own "
             "line."));
    bind(mod, "form_kernel", kernel_cls.attr("form_kernel"));
    // s.globals is the module dict, so this reads the KernelFunction bound in step 2; function is
    // not in __all__.
    bind(mod, "function", s.globals["KernelFunction"].attr("wrap"));
}

}  // namespace
}  // namespace kernel

// The extension's init runs load once each time the module is imported.
NB_MODULE(kernel, mod) { kernel::load(mod); }
