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
    top_src = call(self, n::_remove_tabs, {src});
    return host::steal(PyObject_CallOneArg(S().ast_parse.ptr(), top_src.ptr()));
}

// ---- the constructor's tree, parsed once
//
// parse() walks a fresh tree of top_src. The constructor parses the text already, so it keeps a
// copy of its tree that nobody else can reach, with the text it came from; the kernel's first
// parse() walks that copy when top_src is still the same object. Any other parse, or a kernel
// made while another waits for its first parse, parses the text again.

constexpr int kMaxCopyDepth = 200;

// A copy of a tree that ast.parse made, node for node what a second ast.parse of the text gives:
// each node that holds attributes is a new node of its class with copies of its lists and child
// nodes; nodes without attributes (ast.Load(), ast.Add(), ...: ast.parse shares one of each) and
// the values (str, numbers, None) are the same objects. False for a tree deeper than the limit.
bool copy_tree(PyObject* obj, nb::object& out, int depth) {
    if (depth > kMaxCopyDepth) return false;
    if (PyList_CheckExact(obj)) {
        Py_ssize_t size = PyList_GET_SIZE(obj);
        nb::object list = host::steal(PyList_New(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            nb::object item;
            if (!copy_tree(PyList_GET_ITEM(obj, i), item, depth + 1)) return false;
            PyList_SET_ITEM(list.ptr(), i, item.release().ptr());
        }
        out = list;
        return true;
    }
    if (!PyObject_TypeCheck(obj, (PyTypeObject*)S().AST.ptr())) {
        out = nb::borrow(obj);
        return true;
    }
    nb::object dict = host::steal(PyObject_GenericGetDict(obj, nullptr));
    if (!PyDict_CheckExact(dict.ptr())) return false;
    if (PyDict_GET_SIZE(dict.ptr()) == 0) {
        out = nb::borrow(obj);
        return true;
    }
    PyTypeObject* cls = Py_TYPE(obj);
    nb::object node = host::steal(cls->tp_alloc(cls, 0));
    nb::object fields = host::steal(PyDict_Copy(dict.ptr()));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
        if (!PyList_CheckExact(value) &&
            !PyObject_TypeCheck(value, (PyTypeObject*)S().AST.ptr()))
            continue;
        nb::object copied;
        if (!copy_tree(value, copied, depth + 1)) return false;
        if (PyDict_SetItem(fields.ptr(), key, copied.ptr()) != 0) host::rethrow();
    }
    if (PyObject_GenericSetDict(node.ptr(), fields.ptr(), nullptr) != 0) host::rethrow();
    out = node;
    return true;
}

void forget_first_tree() {
    State& s = S();
    s.first_kernel = nb::object();
    s.first_src = nb::object();
    s.first_tree = nb::object();
}

// Called when a kernel whose copy is kept dies: the copy goes with it.
PyObject* first_kernel_died(PyObject*, PyObject* ref) {
    if (S().first_kernel.ptr() == ref) forget_first_tree();
    Py_RETURN_NONE;
}

PyMethodDef kFirstKernelDied = {"first_kernel_died", first_kernel_died, METH_O, nullptr};

// Keeps a private copy of `tree` for the first parse of `self`, whose top_src is `top_src`.
void keep_first_tree(nb::handle self, nb::handle top_src, nb::handle tree) {
    forget_first_tree();
    // Only a str cannot change in place (a _remove_tabs may return a bytearray): any other
    // text is parsed again, as it stands then.
    if (!PyUnicode_Check(top_src.ptr())) return;
    nb::object copied;
    if (!copy_tree(tree.ptr(), copied, 0)) return;
    static PyObject* on_death = PyCFunction_New(&kFirstKernelDied, nullptr);
    if (!on_death) host::rethrow();
    PyObject* ref = PyWeakref_NewRef(self.ptr(), on_death);
    if (!ref) {
        // A kernel class without weak references: its first parse parses the text again.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
        PyErr_Clear();
        return;
    }
    State& s = S();
    s.first_kernel = nb::steal(ref);
    s.first_src = nb::borrow(top_src);
    s.first_tree = copied;
}

// The kept copy when it is `self`'s and top_src is still the text it came from (then it is
// handed over and no longer kept); otherwise an empty object.
nb::object take_first_tree(nb::handle self, nb::handle top_src) {
    State& s = S();
    if (!s.first_kernel.is_valid() || s.first_src.ptr() != top_src.ptr()) return nb::object();
    nb::object owner = host::steal(PyObject_CallNoArgs(s.first_kernel.ptr()));
    if (owner.ptr() != self.ptr()) return nb::object();
    nb::object tree = s.first_tree;
    forget_first_tree();
    return tree;
}

constexpr Param kInitParams[] = {
    {"func", "None"}, {"args", "None"}, {"kwargs", "None"}, {"src", "None"}};
constexpr Signature kInit{"Kernel.__init__", kInitParams, Self::Instance};
constexpr Signature kClear{"Kernel.clear", Self::Instance};
constexpr Signature kParse{"Kernel.parse", Self::Instance};
constexpr Signature kShow{"Kernel.show", Self::Instance};
constexpr Signature kCall =
    Signature::given("Kernel.__call__", "($self, /, *args, **kwargs)", Self::Instance);
constexpr Signature kRepr{"Kernel.__repr__", Self::Instance};
constexpr Param kSourceParam[] = {{"source"}};
constexpr Signature kRemoveTabs{"Kernel._remove_tabs", kSourceParam};
constexpr Param kFuncParam[] = {{"func"}};
constexpr Signature kWrap{"Kernel.wrap", kFuncParam, Self::Cls};
constexpr Param kFormParams[] = {{"func_str"}, {"args", "None"}, {"kwargs", "None"}};
constexpr Signature kForm{"Kernel.form_kernel", kFormParams, Self::Cls};
constexpr Signature kCreateScope{"Kernel.create_scope", Self::Instance};

nb::handle or_none(const Bound& v, size_t i) { return v.get(i, Py_None); }

nb::object kernel_init(nb::handle self, const Bound& v) {
    nb::handle func = or_none(v, 0), src = or_none(v, 3);
    nb::object name, top_src = nb::none(), top_node;
    if (!func.is_none()) {
        nb::object text =
            !src.is_none()
                ? nb::borrow(src)
                : host::steal(PyObject_CallOneArg(S().inspect_getsource.ptr(), func.ptr()));
        top_node = parse_text(self, text, top_src);
        name = get(func, n::__name__);
        keep_first_tree(self, top_src, top_node);
    } else if (!src.is_none()) {
        top_node = parse_text(self, src, top_src);
        name = cstr("program");
        keep_first_tree(self, top_src, top_node);
    } else {
        top_node = host::steal(PyObject_CallOneArg(S().Constant.ptr(), Py_None));
        name = cstr("");
    }
    set(self, n::name, name);
    set(self, n::parent, self);
    set(self, n::func_args, or_none(v, 1));
    set(self, n::func_kwargs, or_none(v, 2));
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

nb::object kernel_clear(nb::handle self, const Bound&) {
    reset_tables(self);
    return none();
}

nb::object kernel_parse(nb::handle self, const Bound&) {
    call(self, n::clear);
    nb::object top_src = get(self, n::top_src);
    nb::object tree = take_first_tree(self, top_src);
    if (!tree.is_valid())
        tree = host::steal(PyObject_CallOneArg(S().ast_parse.ptr(), top_src.ptr()));
    set(self, n::top_node, tree);
    visit(self, tree);
    return get(self, n::instruction_list);
}

nb::object kernel_show(nb::handle, const Bound&) { return none(); }

nb::object kernel_call(nb::handle self, const Args& a) {
    nb::object args = tuple_of(a.args, a.nargs);
    set(self, n::func_args, args);
    set(self, n::func_kwargs, a.kwargs());
    call(self, n::parse);
    return get(self, n::instruction_list);
}

nb::object kernel_repr(nb::handle self) {
    nb::object cls_name = get((PyObject*)Py_TYPE(self.ptr()), n::__name__);
    return joined({cstr("<"), cls_name, cstr(":"), get(self, n::name), cstr(">")});
}

// _remove_tabs(source): drops the leading blanks of the text, and as many after every line feed.
nb::object remove_tabs(const Bound& v) {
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

nb::object kernel_wrap(nb::handle cls, const Bound& v) {
    nb::object wrapper = host::steal(PyObject_CallFunctionObjArgs(
        S().make_wrapper.ptr(), cls.ptr(), v[0].ptr(), nullptr));
    host::steal(
        PyObject_CallFunctionObjArgs(S().update_wrapper.ptr(), wrapper.ptr(), v[0].ptr(), nullptr));
    return wrapper;
}

nb::object kernel_form(nb::handle cls, const Bound& v) {
    nb::dict kw;
    kw["args"] = or_none(v, 1);
    kw["kwargs"] = or_none(v, 2);
    kw["src"] = v[0];
    nb::object empty = host::steal(PyTuple_New(0));
    nb::object obj = host::steal(PyObject_Call(cls.ptr(), empty.ptr(), kw.ptr()));
    call(obj, n::parse);
    return obj;
}

nb::object kernel_create_scope(nb::handle self, const Bound&) {
    return call(global(n::ScopeKernel), n::from_kernel, {self});
}

}  // namespace

void entry_methods(Methods& m) {
    m["__init__"] = [](host::ClassBuilder& b) {
        b.method<kInit, kernel_init>(
            "Makes a kernel from a function or from source text; the source is read and parsed "
            "into a syntax tree at once, but not walked (instruction_list stays empty until "
            "parse()).\n\nfunc: a function whose source inspect.getsource can fetch (it names "
            "the kernel). args: the positional values of the kernel function's parameters (a "
            "tuple or list). kwargs: their keyword values (a dict). src: kernel source text, used "
            "in place of func's source when given; a text alone names the kernel \"program\". "
            "With neither, the kernel is empty (name \"\", top_src None). Raises what fetching "
            "or parsing the source raises (OSError, SyntaxError, TypeError), and NameError when a "
            "default pass class is missing from the module namespace.");
    };
    m["Simulator"] = [](host::ClassBuilder& b) {
        b.getter<no_simulator>("Simulator",
                               "The timing simulator class; a plain kernel has none: reading it "
                               "raises NotImplementedError.");
    };
    m["simulator"] = [](host::ClassBuilder& b) {
        b.getter<no_simulator>("simulator",
                               "The kernel's timing simulator; a plain kernel has none: reading "
                               "it raises NotImplementedError.");
    };
    m["default_compile_params"] = [](host::ClassBuilder& b) {
        b.getter<default_compile_params>(
            "default_compile_params",
            "A new dict of the default compile parameters on every read: trig_align_time 0 "
            "(base-clock cycles), ddr_play_bwidth 2 (bytes per sample), envelope_type None, "
            "envelope_cache_points 131072 (samples), da_srate and ad_srate 8e9 (samples per "
            "second), base_clock 4e-9 (seconds), target_chnl_type \"da\", intra_enable False.");
    };
    m["clear"] = [](host::ClassBuilder& b) {
        b.method<kClear, kernel_clear>(
            "Resets the per-parse state: new empty symbol tables and instruction_list, frame_idx "
            "and register_idx 0. compile_params, pass_params, instr_target_map and jail_tag are "
            "kept. Returns None.");
    };
    m["parse"] = [](host::ClassBuilder& b) {
        b.method<kParse, kernel_parse>(
            "Compiles the kernel: self.clear(), a fresh syntax tree of top_src in top_node, then "
            "the walk. The text is not parsed again for the first parse while top_src is the "
            "str the constructor parsed: that parse walks a copy of the constructor's tree that "
            "nothing else has seen. Returns instruction_list, the IR nodes in program order. "
            "Raises KernelParseError at the statement for what the kernel language refuses, and "
            "TypeError for a kernel made without source.");
    };
    m["show"] = [](host::ClassBuilder& b) {
        b.method<kShow, kernel_show>("Does nothing; returns None.");
    };
    m["__call__"] = [](host::ClassBuilder& b) {
        b.method<kCall, kernel_call>(
            "Compiles the kernel again for new arguments: the positional arguments become "
            "func_args (a tuple), the keyword arguments func_kwargs (a new dict); then "
            "self.parse(). Returns the new instruction_list.");
    };
    m["__repr__"] = [](host::ClassBuilder& b) { b.method<kRepr, kernel_repr>(nullptr); };
    m["_remove_tabs"] = [](host::ClassBuilder& b) {
        b.static_method<kRemoveTabs, remove_tabs>(
            "De-indents kernel source text: removes the blanks that start the text, and as many "
            "blanks after every line feed. source: str. Returns str; raises TypeError for a "
            "source that is not str.");
    };
    m["wrap"] = [](host::ClassBuilder& b) {
        b.class_method<kWrap, kernel_wrap>(
            "The kernel decorator on this class. func: the kernel function (its source must be "
            "fetchable by inspect.getsource). Returns a wrapper with func's name and docstring; "
            "each call of the wrapper makes cls(func, args, kwargs) from the call's arguments, "
            "parses it and returns the kernel object. A call raises KernelParseError for what "
            "the kernel language refuses (arguments the function does not take included), "
            "its text 'in kernel <name>, line <n>, \"<statement>\":' and the message on the "
            "next line; lines count from 1 at the first line of func's source, the decorator's "
            "own line. The module's `kernel` is this, bound to SimulationKernel.");
    };
    m["form_kernel"] = [](host::ClassBuilder& b) {
        b.class_method<kForm, kernel_form>(
            "Makes and parses a kernel of this class from source text: cls(args=args, "
            "kwargs=kwargs, src=func_str), then parse(). func_str: the kernel source (str, one "
            "function definition first; lines count from 1 at its first line). args: the "
            "positional values of the kernel function's parameters (a tuple or list), kwargs: "
            "their keyword values (a dict). Returns the parsed kernel; raises SyntaxError for "
            "text the parser rejects and KernelParseError for what the kernel language refuses.");
    };
    m["create_scope"] = [](host::ClassBuilder& b) {
        b.method<kCreateScope, kernel_create_scope>(
            "A new ScopeKernel made from this kernel by ScopeKernel.from_kernel(self): it shares "
            "this kernel's symbol tables and parameters and has an instruction_list of its own. "
            "Returns it.");
    };
}

}  // namespace kernel
