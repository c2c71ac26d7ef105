// Kernel construction and lifecycle: __init__, the compile and pass parameters, clear, parse,
// calling a kernel again, its text form, de-indentation, the decorator, text kernels, scopes.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object none() { return nb::none(); }

// ---- compile and pass parameters

nb::object default_compile_params(nb::handle) {
    nb::dict d;
    d["trig_align_time"] = 0;
    d["ddr_play_bwidth"] = 2;
    d["envelope_type"] = nb::none();
    d["envelope_cache_points"] = 131072;
    d["da_srate"] = 8e9;
    d["ad_srate"] = 8e9;
    d["base_clock"] = 4e-9;
    d["target_chnl_type"] = "da";
    d["intra_enable"] = false;
    return d;
}

// A new list of the classes named, each looked up in the module namespace now.
nb::list classes(std::initializer_list<const char*> names) {
    nb::list out;
    for (const char* c : names) {
        nb::object key = host::steal(PyUnicode_InternFromString(c));
        PyObject* v = PyDict_GetItemWithError(S().globals.ptr(), key.ptr());
        if (!v) {
            if (PyErr_Occurred()) host::rethrow();
            host::raise(PyExc_NameError, "name '%s' is not defined", c);
        }
        out.append(nb::handle(v));
    }
    return out;
}

nb::dict default_pass_params() {
    nb::dict d;
    d["rules"] = classes({"SelectJumpTypeRule", "EnvelopeRule", "PreConfigRule", "WitiRule",
                          "WtgAlign", "BranchRule", "PlayDDRRule", "TimingRule", "AddJumpRule"});
    d["checkers"] = classes({"OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker",
                             "DrstChecker", "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker",
                             "WaveformChecker", "ProtChecker"});
    d["optimizers"] = classes({"JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"});
    nb::list translate = classes({"NormalTranslator"});
    d["translate"] = translate[0];
    return d;
}

// ---- construction

// Fresh symbol tables, counters and instruction list, as a new kernel starts and clear()
// leaves it.
void reset_tables(nb::handle self) {
    set(self, n::var_symbol, nb::dict());
    set(self, n::frame_symbol, nb::dict());
    set(self, n::frame_idx, nb::int_(0));
    set(self, n::envelope_symbol, nb::dict());
    set(self, n::waveform_symbol, nb::dict());
    set(self, n::freq_list_symbol, nb::dict());
    set(self, n::demodulation_symbol, nb::dict());
    set(self, n::register_symbol, nb::dict());
    set(self, n::register_idx, nb::int_(0));
    set(self, n::instruction_list, nb::list());
}

// The text de-indented and parsed; returns the tree.
nb::object parse_text(nb::handle self, nb::handle src, nb::object& top_src) {
    top_src = call(self, n::_remove_tabs, src);
    return host::steal(PyObject_CallOneArg(S().ast_parse.ptr(), top_src.ptr()));
}

nb::object kernel_init(nb::handle self, const Args& a) {
    auto v = host::bind_slots(
        a, "Kernel.__init__",
        {{"func", Py_None}, {"args", Py_None}, {"kwargs", Py_None}, {"src", Py_None}});
    nb::handle func = v[0], src = v[3];
    nb::object name, top_src = nb::none(), top_node;
    if (!func.is_none()) {
        nb::object text =
            !src.is_none()
                ? nb::borrow(src)
                : host::steal(PyObject_CallOneArg(S().inspect_getsource.ptr(), func.ptr()));
        top_node = parse_text(self, text, top_src);
        name = get(func, n::__name__);
    } else if (!src.is_none()) {
        top_node = parse_text(self, src, top_src);
        name = cstr("program");
    } else {
        top_node = host::steal(PyObject_CallOneArg(S().Constant.ptr(), Py_None));
        name = cstr("");
    }
    set(self, n::name, name);
    set(self, n::parent, self);
    set(self, n::func_args, v[1]);
    set(self, n::func_kwargs, v[2]);
    set(self, n::top_src, top_src);
    set(self, n::top_node, top_node);
    reset_tables(self);
    set(self, n::instr_target_map, nb::dict());
    set(self, n::jail_tag, nb::dict());
    set(self, n::compile_params, get(self, n::default_compile_params));
    set(self, n::pass_params, default_pass_params());
    return none();
}

// Kernel.Simulator / Kernel.simulator: a plain kernel has no timing simulator.
nb::object no_simulator(nb::handle) {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw nb::python_error();
}

nb::object kernel_clear(nb::handle self, const Args& a) {
    host::exact_positional(a, "clear", 0);
    reset_tables(self);
    return none();
}

nb::object kernel_parse(nb::handle self, const Args& a) {
    host::exact_positional(a, "parse", 0);
    call(self, n::clear);
    nb::object top_src = get(self, n::top_src);
    nb::object tree = host::steal(PyObject_CallOneArg(S().ast_parse.ptr(), top_src.ptr()));
    set(self, n::top_node, tree);
    visit(self, tree);
    return get(self, n::instruction_list);
}

nb::object kernel_show(nb::handle, const Args& a) {
    host::exact_positional(a, "show", 0);
    return none();
}

nb::object kernel_call(nb::handle self, const Args& a) {
    nb::object args = tuple_of(a.args, a.nargs);
    set(self, n::func_args, args);
    set(self, n::func_kwargs, a.kwargs());
    call(self, n::parse);
    return get(self, n::instruction_list);
}

nb::object kernel_repr(nb::handle self) {
    nb::object cls_name = get((PyObject*)Py_TYPE(self.ptr()), n::__name__);
    return concat({cstr("<"), cls_name, cstr(":"), get(self, n::name), cstr(">")});
}

// _remove_tabs(source): drops the leading blanks of the text, and as many after every line feed.
nb::object remove_tabs(const Args& a) {
    auto v = host::bind_slots(a, "_remove_tabs", {{"source"}}, 0);
    PyObject* src = v[0].ptr();
    if (!PyUnicode_Check(src))
        host::raise(PyExc_TypeError, "_remove_tabs() argument 'source' must be str, not %.200s",
                    Py_TYPE(src)->tp_name);
    Py_ssize_t len = PyUnicode_GET_LENGTH(src), count = 0;
    while (count < len && PyUnicode_READ_CHAR(src, count) == ' ') ++count;
    nb::object rest = host::steal(PyUnicode_Substring(src, count, len));
    if (count == 0) return rest;
    nb::object to = host::steal(PyUnicode_FromString("\n"));
    nb::object blank = host::steal(PyUnicode_FromString(" "));
    nb::object blanks = host::steal(PySequence_Repeat(blank.ptr(), count));
    nb::object from = host::steal(PyUnicode_Concat(to.ptr(), blanks.ptr()));
    return host::steal(PyUnicode_Replace(rest.ptr(), from.ptr(), to.ptr(), -1));
}

// ---- decorator and text kernels

// The wrapper's body: cls, func, then the call's own arguments.
nb::object call_wrapped(const Args& a) {
    if (a.nargs < 2)
        host::raise(PyExc_TypeError, "kernel_wrapper() needs the kernel class and the function");
    nb::handle cls = a[0], func = a[1];
    nb::object args = tuple_of(a.args + 2, a.nargs - 2);
    nb::object obj = host::steal(
        PyObject_CallFunctionObjArgs(cls.ptr(), func.ptr(), args.ptr(), a.kwargs().ptr(), nullptr));
    call(obj, n::parse);
    return obj;
}

nb::object wrapped_entry() {
    static PyObject* fn = host::function<call_wrapped>("kernel_wrapper", kModule).release().ptr();
    return nb::borrow(fn);
}

nb::object kernel_wrap(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "wrap", {{"func"}});
    nb::object wrapper = host::steal(PyObject_CallFunctionObjArgs(
        S().make_wrapper.ptr(), wrapped_entry().ptr(), cls.ptr(), v[0].ptr(), nullptr));
    host::steal(
        PyObject_CallFunctionObjArgs(S().update_wrapper.ptr(), wrapper.ptr(), v[0].ptr(), nullptr));
    return wrapper;
}

nb::object kernel_form(nb::handle cls, const Args& a) {
    auto v =
        host::bind_slots(a, "form_kernel", {{"func_str"}, {"args", Py_None}, {"kwargs", Py_None}});
    nb::dict kw;
    kw["args"] = v[1];
    kw["kwargs"] = v[2];
    kw["src"] = v[0];
    nb::object empty = host::steal(PyTuple_New(0));
    nb::object obj = host::steal(PyObject_Call(cls.ptr(), empty.ptr(), kw.ptr()));
    call(obj, n::parse);
    return obj;
}

nb::object kernel_create_scope(nb::handle self, const Args& a) {
    host::exact_positional(a, "create_scope", 0);
    return call(global(n::ScopeKernel), n::from_kernel, self);
}

}  // namespace

void entry_methods(Methods& m) {
    m["__init__"] = host::method<kernel_init>("__init__");
    m["Simulator"] = host::getter<no_simulator>("Simulator");
    m["simulator"] = host::getter<no_simulator>("simulator");
    m["default_compile_params"] = host::getter<default_compile_params>("default_compile_params");
    m["clear"] = host::method<kernel_clear>("clear");
    m["parse"] = host::method<kernel_parse>("parse");
    m["show"] = host::method<kernel_show>("show");
    m["__call__"] = host::method<kernel_call>("__call__");
    m["__repr__"] = host::method<kernel_repr>("__repr__");
    m["_remove_tabs"] = host::static_method<remove_tabs>("_remove_tabs", kModule);
    m["wrap"] = host::class_method<kernel_wrap>("wrap", kModule);
    m["form_kernel"] = host::class_method<kernel_form>("form_kernel", kModule);
    m["create_scope"] = host::method<kernel_create_scope>("create_scope");
}

}  // namespace kernel
