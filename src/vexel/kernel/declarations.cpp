// Declarations and symbol tables: entering the kernel function, binding its parameters from the
// last to the first, typed declarations and the type table that fills the symbol tables.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

KERNEL_NODE_SIG(kVisitArg, "visit_arg")
KERNEL_NODE_SIG(kVisitReturn, "visit_Return")
KERNEL_NODE_SIG(kVisitModule, "visit_Module")
KERNEL_NODE_SIG(kVisitFunctionDef, "visit_FunctionDef")
KERNEL_NODE_SIG(kVisitArguments, "visit_arguments")
KERNEL_NODE_SIG(kVisitAnnAssign, "visit_AnnAssign")
KERNEL_NODE_SIG(kGetAnnotationType, "_get_annotation_type")
KERNEL_NODE_SIG(kGetValueType, "_get_value_type")
constexpr Param kNameParam[] = {{"name"}};
constexpr Signature kIsRepeatSymbol{"Kernel._is_repeat_symbol", kNameParam, Self::Instance};
constexpr Param kSetSymbolParams[] = {{"_type"}, {"ins"}, {"node"}, {"sym"}};
constexpr Signature kSetVariableSymbol{"Kernel._set_variable_symbol", kSetSymbolParams,
                                       Self::Instance};

nb::object nothing(nb::handle, const Bound&) { return nb::none(); }

bool has_visitor(nb::handle self, nb::handle node) {
    nb::object cls_name = get((PyObject*)Py_TYPE(node.ptr()), n::__name__);
    nb::object method = joined({cstr("visit_"), cls_name});
    return host::has_attr(self, method);
}

}  // namespace

// The value of an expression in a value position (a declaration's value, a parameter default):
// visited when its kind has a visitor, else evaluated against the compile-time variables.
nb::object value_of(nb::handle self, nb::handle node) {
    if (has_visitor(self, node)) return visit(self, node);
    nb::object tables = host::steal(PyList_New(0));
    append(tables, get(self, n::var_symbol));
    return call(self, n::_kernel_eval, {node, tables});
}

namespace {

nb::object visit_module(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object body = get(node, n::body);
    if (length(body) == 0) {
        // An empty text: report it at line 1, where a definition was expected.
        nb::object at = host::steal(PyObject_CallOneArg(S().Constant.ptr(), Py_None));
        set(at, n::lineno, nb::int_(1));
        set(at, n::col_offset, nb::int_(0));
        set(at, n::end_lineno, nb::none());
        set(at, n::end_col_offset, nb::none());
        report(self, at, "Kernel source holds no function definition");
    }
    nb::object first = item(body, 0);
    // Only the kernel's own definition is walked: anything else first would leave the kernel
    // without a function body for the later passes to locate errors in.
    if (!is_a(first, S().FunctionDef))
        report(self, first,
               "Kernel source must start with the kernel's function definition, as in "
               "def k(...):");
    visit(self, first);
    return nb::none();
}

// The number of parameters, held at PY_SSIZE_T_MAX: no argument count can exceed that.
Py_ssize_t count_params(nb::handle args) {
    Py_ssize_t total = 0;
    for (Name* f : {&n::posonlyargs, &n::args, &n::kwonlyargs})
        if (__builtin_add_overflow(total, length(get(args, *f)), &total)) total = PY_SSIZE_T_MAX;
    return total;
}

// The run-time if tests met while a kernel function is compiled, open for the time it takes
// (found through the register table, which the scopes of its while loops share).
class RegisterTestsOpen {
public:
    explicit RegisterTestsOpen(nb::handle self) {
        entry_.registers = get(self, n::register_symbol);
        S().register_tests.push_back(&entry_);
    }
    ~RegisterTestsOpen() {
        auto& open = S().register_tests;
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (*it == &entry_) {
                open.erase(std::next(it).base());
                return;
            }
    }
    RegisterTestsOpen(const RegisterTestsOpen&) = delete;
    RegisterTestsOpen& operator=(const RegisterTestsOpen&) = delete;
    const State::RegisterTests& entry() const { return entry_; }

private:
    State::RegisterTests entry_;
};

// A beqi test compares the register with the judge-result word that a receive (nlw) or a
// capture (jmov) loads into it, and holds a 16-bit judge result: a test of a register that no
// load of the program sets would never be true, and a wider result does not fit. The jeqi form
// (compile parameter intra_enable on) names no register and tests 32 bits. intra_enable may
// still change before the passes run, so such tests are kept for _judge_compile_params.
void check_register_tests(nb::handle self, const State::RegisterTests& met) {
    if (met.tests.empty()) return;
    nb::object loaded = host::steal(PySet_New(nullptr));
    nb::object list = get(self, n::instruction_list);
    nb::object it = host::steal(PyObject_GetIter(list.ptr()));
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(x);
        int load = PyObject_IsInstance(node.ptr(), S().load_nodes.ptr());
        if (load < 0) host::rethrow();
        if (load && PySet_Add(loaded.ptr(), get(node, n::idx).ptr()) != 0) host::rethrow();
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object widest = nb::int_(0xFFFF);
    // By index, each pair held: the Python code run below may record more tests here (a
    // caller's node that visits an if of this kernel), which moves the vector's items.
    for (size_t i = 0; i < met.tests.size(); ++i) {
        auto [jump, test] = met.tests[i];
        // A jump_conditional of the caller's that gives no register number is left as it is.
        PyObject* idx = PyObject_GetAttr(jump.ptr(), n::idx.ptr());
        if (!idx) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
            PyErr_Clear();
            continue;
        }
        bool unloaded = !contains(loaded, nb::steal(idx));
        // The literal was found to be an integer from 0 to 4294967295 (_handle_eq).
        nb::object literal = get(item(get(test, n::comparators), 0), n::value);
        nb::object number = host::steal(PyNumber_Index(literal.ptr()));
        int wide = PyObject_RichCompareBool(number.ptr(), widest.ptr(), Py_GT);
        if (wide < 0) host::rethrow();
        if (wide || unloaded) keep_form_test(self, jump, test, wide != 0, unloaded);
    }
}

nb::object visit_function_def(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    set(self, n::name, get(node, n::name));
    nb::object args = get(node, n::args);
    // More positional values than parameters would bind the wrong values from the end.
    nb::object given = get(self, n::func_args);
    if (!given.is_none()) {
        Py_ssize_t have = count_params(args), want = length(given);
        if (want > have) {
            // %S: a hook-built definition may carry a name that is not a str.
            nb::str msg = nb::steal<nb::str>(
                host::steal(
                    PyUnicode_FromFormat("%S() takes %zd positional arguments but %zd were given",
                                         get(node, n::name).ptr(), have, want))
                    .release());
            report(self, node, msg);
        }
    }
    // A keyword that names no parameter is refused as the host refuses it in a call, unless
    // the function declares **kwargs, which takes (and the kernel then ignores) the others.
    nb::object kwargs = get(self, n::func_kwargs);
    if (!kwargs.is_none() && get(args, n::kwarg).is_none()) {
        nb::object names = host::steal(PySet_New(nullptr));
        for (Name* f : {&n::posonlyargs, &n::args, &n::kwonlyargs}) {
            nb::object params = host::steal(PySequence_List(get(args, *f).ptr()));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.ptr()); ++i) {
                nb::object param = nb::borrow(PyList_GET_ITEM(params.ptr(), i));
                nb::object pname = get(param, n::arg);
                if (PySet_Add(names.ptr(), pname.ptr()) != 0) host::rethrow();
            }
        }
        nb::object it = host::steal(PyObject_GetIter(kwargs.ptr()));
        while (PyObject* k = PyIter_Next(it.ptr())) {
            nb::object key = nb::steal(k);
            if (contains(names, key)) continue;
            nb::str msg = nb::steal<nb::str>(
                host::steal(PyUnicode_FromFormat("%S() got an unexpected keyword argument '%S'",
                                                 get(node, n::name).ptr(), key.ptr()))
                    .release());
            report(self, node, msg);
        }
        if (PyErr_Occurred()) host::rethrow();
    }
    RegisterTestsOpen tests(self);
    visit(self, args);
    visit_all(self, get(node, n::body));
    check_register_tests(self, tests.entry());
    return nb::none();
}

// The items of a syntax list field as a new list.
nb::object list_of(nb::handle node, Name& field) {
    return host::steal(PySequence_List(get(node, field).ptr()));
}

nb::object visit_arguments(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object defaults = list_of(node, n::defaults);
    nb::object kw_defaults = list_of(node, n::kw_defaults);
    if (PyList_SetSlice(defaults.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, kw_defaults.ptr()) != 0)
        host::rethrow();
    nb::object params = list_of(node, n::posonlyargs);
    for (Name* f : {&n::args, &n::kwonlyargs}) {
        nb::object more = list_of(node, *f);
        if (PyList_SetSlice(params.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more.ptr()) != 0)
            host::rethrow();
    }
    nb::object func_args = get(self, n::func_args);
    nb::object values = func_args.is_none() ? host::steal(PyList_New(0))
                                            : host::steal(PySequence_List(func_args.ptr()));
    Py_ssize_t np = PyList_GET_SIZE(params.ptr());
    if (!func_args.is_none())
        while (PyList_GET_SIZE(values.ptr()) < np) append(values, nb::none());
    Py_ssize_t nd = PyList_GET_SIZE(defaults.ptr()), nv = PyList_GET_SIZE(values.ptr());
    Py_ssize_t steps = std::max(np, std::max(nd, nv));
    // From the ends of the three lists; a list that runs out gives absent entries.
    for (Py_ssize_t k = 1; k <= steps; ++k) {
        nb::object param =
            np - k >= 0 ? nb::borrow(PyList_GET_ITEM(params.ptr(), np - k)) : nb::none();
        nb::object dflt =
            nd - k >= 0 ? nb::borrow(PyList_GET_ITEM(defaults.ptr(), nd - k)) : nb::none();
        nb::object value =
            nv - k >= 0 ? nb::borrow(PyList_GET_ITEM(values.ptr(), nv - k)) : nb::none();
        nb::object type_name = call(self, n::_get_annotation_type, {param});
        nb::object name = get(param, n::arg);
        if (value.is_none()) {
            nb::object kwargs = get(self, n::func_kwargs);
            if (!kwargs.is_none() && contains(kwargs, name)) value = item(kwargs, name);
        }
        if (value.is_none() && !dflt.is_none()) value = value_of(self, dflt);
        call(self, n::_set_variable_symbol, {type_name, value, param, name});
    }
    return nb::none();
}

nb::object get_annotation_type(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object ann = get(node, n::annotation);
    State& s = S();
    if (is_a(ann, s.Attribute)) return get(ann, n::attr);
    if (is_a(ann, s.Constant)) {
        nb::object value = get(ann, n::value);
        if (!PyUnicode_Check(value.ptr())) report(self, node, "Unallowed variable declaration");
        nb::object pieces = call(value, n::split, {cstr(".")});
        return item(pieces, length(pieces) - 1);
    }
    if (is_a(ann, s.Subscript)) {
        nb::object base = get(ann, n::value);
        if (is_a(base, s.NameNode)) return get(base, n::id);
    }
    report(self, node, "Unallowed variable declaration");
}

nb::object get_value_type(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object value = get(node, n::value);
    if (!is_a(value, S().Call)) report(self, node, "Unallowed variable declaration");
    nb::object func = get(value, n::func);
    // A call of a bare name (x = foo()) is none of the built-ins an assignment takes.
    if (!is_a(func, S().Attribute)) report(self, node, "Unallowed exp declaration");
    return get(func, n::attr);
}

nb::object is_repeat_symbol(nb::handle self, const Bound& v) {
    for (Name* table : {&n::var_symbol, &n::envelope_symbol, &n::frame_symbol, &n::register_symbol})
        if (contains(get(self, *table), v[0])) return nb::bool_(true);
    return nb::bool_(false);
}

nb::object visit_ann_assign(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object target = get(node, n::target);
    if (!is_a(target, S().NameNode)) {
        nb::object src = call(self, n::_get_line_source, {target});
        report(self, node, joined({cstr("Unallowed variable declaration xxx "), src}));
    }
    nb::object name = get(target, n::id);
    if (truth(call(self, n::_is_repeat_symbol, {name})))
        report(self, node, joined({cstr("Variable \""), name, cstr("\" has been defined")}));
    nb::object type_name = call(self, n::_get_annotation_type, {node});
    nb::object value_node = get(node, n::value);
    nb::object value = value_node.is_none() ? get(node, n::simple) : value_of(self, value_node);
    call(self, n::_set_variable_symbol, {type_name, value, node, name});
    return nb::none();
}

// The type table, one row per kind, in row order.
enum class Row { Frame, Envelope, Waveform, Freqlist, Demodulation, ArbWave, Var, Int, Reg, Value };

bool marker_is(nb::handle type_name, Name& marker) {
    return eq(type_name, get(global(marker), n::__name__));
}

bool text_is(nb::handle type_name, const char* t) { return eq(type_name, cstr(t)); }

bool pick(nb::handle t, Row& row) {
    if (marker_is(t, n::Frame)) return row = Row::Frame, true;
    if (marker_is(t, n::Envelope) || marker_is(t, n::ComplexEnvelope))
        return row = Row::Envelope, true;
    if (marker_is(t, n::Waveform)) return row = Row::Waveform, true;
    if (marker_is(t, n::Freqlist)) return row = Row::Freqlist, true;
    if (marker_is(t, n::Demodulation)) return row = Row::Demodulation, true;
    if (marker_is(t, n::ArbWave)) return row = Row::ArbWave, true;
    if (marker_is(t, n::Var)) return row = Row::Var, true;
    if (marker_is(t, n::Int)) return row = Row::Int, true;
    if (marker_is(t, n::Reg)) return row = Row::Reg, true;
    for (const char* fixed : {"ndarray", "int", "float", "dict", "list", "tuple"})
        if (text_is(t, fixed)) return row = Row::Value, true;
    return false;
}

// The registers a kernel can name: %A0 to %A7.
constexpr long kRegisters = 8;
// What movi loads: a signed 32-bit integer.
constexpr long long kMinRegisterValue = -2147483648LL, kMaxRegisterValue = 2147483647LL;

// Refuses a register that would be %A8 or later, and a value movi cannot load (the assembler
// would refuse the printed program, or None would be printed).
void check_register(nb::handle self, nb::handle node, nb::handle sym, nb::handle value) {
    nb::object idx = get(self, n::register_idx);
    nb::object limit = nb::int_(kRegisters);
    int beyond = PyObject_RichCompareBool(idx.ptr(), limit.ptr(), Py_GE);
    if (beyond < 0) host::rethrow();
    if (beyond)
        report(self, node,
               joined({cstr("Unallowed register "), sym,
                       cstr(": a kernel has eight registers, %A0 to %A7, and "), sym,
                       cstr(" would be %A"), idx,
                       cstr("; keep values known while compiling in vx.Var names")}));
    if (value.is_none() && is_a(node, S().Arg))
        report(self, node,
               joined({cstr("Register parameter "), sym,
                       cstr(" has no value: pass one when calling the kernel, or give it a "
                            "default, as in "),
                       sym, cstr(": vx.Reg = 0")}));
    if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        nb::object number = host::steal(PyNumber_Index(value.ptr()));
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) host::rethrow();
        if (overflow == 0 && x >= kMinRegisterValue && x <= kMaxRegisterValue) return;
    }
    nb::object shown = host::steal(PyObject_Repr(value.ptr()));
    report(self, node,
           joined({cstr("Unallowed register value "), shown, cstr(" for "), sym,
                   cstr(": a register holds an integer from -2147483648 to 2147483647, as in "),
                   sym, cstr(": vx.Reg = 0")}));
}

nb::object set_variable_symbol(nb::handle self, const Bound& v) {
    nb::handle type_name = v[0], ins = v[1], node = v[2], sym = v[3];
    Row row;
    if (!pick(type_name, row))
        report(self, node, joined({cstr("Unknown variable type "), type_name}));
    auto store = [&](Name& table) { set_item(get(self, table), sym, ins); };
    switch (row) {
        case Row::Frame:
            store(n::frame_symbol), emit(self, ins);
            break;
        case Row::Envelope:
            store(n::envelope_symbol);
            if (is_a(ins, global(n::IRBase))) emit(self, ins);
            break;
        case Row::Waveform:
            store(n::waveform_symbol), emit(self, ins);
            break;
        case Row::Freqlist:
            store(n::freq_list_symbol), emit(self, ins);
            break;
        case Row::Demodulation:
            store(n::demodulation_symbol), emit(self, ins);
            break;
        case Row::ArbWave:
            emit(self, ins), store(n::var_symbol);
            break;
        case Row::Var:
            store(n::var_symbol);
            break;
        case Row::Int:
            store(n::register_symbol);
            break;
        case Row::Value:
            store(n::var_symbol);
            break;
        case Row::Reg: {
            check_register(self, node, sym, ins);
            nb::object idx = get(self, n::register_idx);
            nb::object regs = get(self, n::register_symbol);
            set_item(regs, sym, idx);
            set_item(regs, joined({cstr("feedbackchnl_"), sym}), idx);
            nb::object mov = host::steal(PyObject_CallFunctionObjArgs(
                global(n::IRMov).ptr(), idx.ptr(), ins.ptr(), nullptr));
            set(mov, n::line, get(node, n::lineno));
            emit(self, mov);
            nb::object one = nb::int_(1);
            set(self, n::register_idx, host::steal(PyNumber_Add(idx.ptr(), one.ptr())));
            break;
        }
    }
    return nb::none();
}

}  // namespace

void declaration_methods(Methods& m) {
    m["visit_Module"] = [](host::ClassBuilder& b) {
        b.method<kVisitModule, visit_module>(
            "Visits the module's first statement, which must be the kernel's function "
            "definition. node: an ast.Module. Returns None; raises KernelParseError for an "
            "empty text or a text that starts with anything else.");
    };
    m["visit_FunctionDef"] = [](host::ClassBuilder& b) {
        b.method<kVisitFunctionDef, visit_function_def>(
            "Compiles the kernel function: takes its name as the kernel's name, binds its "
            "parameters (visit_arguments), then visits the body's statements in order. node: an "
            "ast.FunctionDef. Returns None; raises KernelParseError for more positional values "
            "than parameters, and for a keyword that names no parameter unless the function "
            "declares **kwargs (which takes such keywords; the kernel ignores them). Once the "
            "body is compiled, the run-time if tests that only the jeqi form can test (a judge "
            "result beyond 65535, a register that no capture or receive of the kernel loads) "
            "are kept for _judge_compile_params, which run_passes calls.");
    };
    m["visit_arguments"] = [](host::ClassBuilder& b) {
        b.method<kVisitArguments, visit_arguments>(
            "Binds the kernel function's parameters, from the last to the first: a positional "
            "value, else a keyword value, else the default's value; each is declared by its "
            "annotation as _set_variable_symbol does. node: an ast.arguments. Returns None.");
    };
    m["visit_arg"] = [](host::ClassBuilder& b) {
        b.method<kVisitArg, nothing>(
            "A single parameter emits nothing (visit_arguments binds them). node: an ast.arg. "
            "Returns None.");
    };
    m["visit_Return"] = [](host::ClassBuilder& b) {
        b.method<kVisitReturn, nothing>(
            "A return statement emits nothing. node: an ast.Return. Returns None.");
    };
    m["visit_AnnAssign"] = [](host::ClassBuilder& b) {
        b.method<kVisitAnnAssign, visit_ann_assign>(
            "A typed declaration `name: vx.Type = value`: the value is computed (visited, or "
            "evaluated at compile time) and entered by _set_variable_symbol. node: an "
            "ast.AnnAssign. Returns None; raises KernelParseError for a target that is not a "
            "name, a name already declared, or an unknown type.");
    };
    m["_get_annotation_type"] = [](host::ClassBuilder& b) {
        b.method<kGetAnnotationType, get_annotation_type>(
            "The type name of a declaration's annotation: the attribute of vx.Type, the last "
            "dotted part of a text annotation, or the base name of a subscript. node: an "
            "ast.AnnAssign or ast.arg. Returns str; raises KernelParseError \"Unallowed "
            "variable declaration\" for any other annotation.");
    };
    m["_get_value_type"] = [](host::ClassBuilder& b) {
        b.method<kGetValueType, get_value_type>(
            "The name of the built-in an assignment calls (the attribute of vx.f(...)). node: an "
            "ast.Assign. Returns str; raises KernelParseError when the value is not such a "
            "call.");
    };
    m["_is_repeat_symbol"] = [](host::ClassBuilder& b) {
        b.method<kIsRepeatSymbol, is_repeat_symbol>(
            "Whether `name` (str) is already declared as a variable, envelope, frame or "
            "register. Returns True or False.");
    };
    m["_set_variable_symbol"] = [](host::ClassBuilder& b) {
        b.method<kSetVariableSymbol, set_variable_symbol>(
            "Enters a declaration in its symbol table by its type name and emits what the type "
            "emits (a frame, waveform, envelope node; an IRMov for a register, which takes the "
            "next register index). _type: the type name (str), ins: the value, node: the "
            "declaring syntax node, sym: the declared name. Returns None; raises "
            "KernelParseError for an unknown type, a ninth register (a kernel has %A0 to %A7), "
            "a register value that is no integer from -2147483648 to 2147483647, and a "
            "register parameter without a value.");
    };
}

}  // namespace kernel
