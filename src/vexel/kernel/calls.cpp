// Built-in calls and compile-time evaluation: classifying calls, rewriting vx.<name>(...) into
// <name>(...), the pre-call hook, and evaluating a syntax node against the symbol tables.
#include <vector>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object one_node(const Args& a, const char* fname) {
    auto v = host::bind_slots(a, fname, {{"node"}});
    return nb::borrow(v[0]);
}

nb::object tables(nb::handle self, std::initializer_list<Name*> names) {
    nb::object out = host::steal(PyList_New(0));
    for (Name* t : names) append(out, get(self, *t));
    return out;
}

bool id_is(nb::handle id, const char* a, const char* b) {
    return PyUnicode_Check(id.ptr()) && (PyUnicode_CompareWithASCIIString(id.ptr(), a) == 0 ||
                                         PyUnicode_CompareWithASCIIString(id.ptr(), b) == 0);
}

nb::object visit_call(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_Call");
    State& s = S();
    nb::object func = get(node, n::func), obj;
    if (is_a(func, s.Attribute)) {
        nb::object id = callee_base(self, func, node);
        if (id_is(id, "vx", "vexel")) {
            node = call(self, n::_vx_func_precall, node);
            obj = call(self, n::_kernel_eval, node,
                       tables(self, {&n::var_symbol, &n::envelope_symbol, &n::frame_symbol,
                                     &n::register_symbol}));
        } else if (id_is(id, "np", "numpy")) {
            obj = call(self, n::_kernel_eval, node, tables(self, {&n::var_symbol}));
        } else {
            report(self, node, "Unallowed function call");
        }
    } else if (is_a(func, s.NameNode)) {
        obj = call(self, n::_kernel_eval, node, tables(self, {}));
    } else {
        report(self, node, "Unallowed function call");
    }
    if (is_a(obj, global(n::IRBase))) {
        set(obj, n::line, get(node, n::lineno));
        set(obj, n::kernel, self);
    }
    return obj;
}

nb::object vx_func_precall(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "_vx_func_precall");
    nb::object name;
    nb::object copy = rewrite_builtin(self, node, name);
    nb::object library = global(n::KernelFunction);
    if (truth(call(library, n::has_func, name)))
        call(call(library, n::get_func, name), n::pre_call, self, copy);
    return copy;
}

// Raises KernelParseError located at `node` for the error in flight, which stays attached as
// its context.
[[noreturn]] void wrap_eval_error(nb::handle self, nb::handle node, nb::python_error& err) {
    nb::object caught = nb::borrow(err.value());
    nb::str msg = concat({cstr("Function Parse Error, "), caught});
    try {
        report(self, node, msg);
    } catch (nb::python_error& raised) {
        nb::object value = nb::borrow(raised.value());
        PyException_SetContext(value.ptr(), caught.release().ptr());
        throw;
    }
}

// ---- direct evaluation of simple calls
//
// A call of a plain name whose arguments are plain names and constants, with no keyword, is
// evaluated here without compiling it: each name is looked up as the compiled code would look it
// up (the local mapping, then the module namespace, then the built-in names) and the function is
// called with the values. Anything else goes through compile and eval.

bool is_exact(nb::handle obj, nb::handle cls) {
    return Py_TYPE(obj.ptr()) == (PyTypeObject*)cls.ptr();
}

// Constant values that compile accepts as they are.
bool plain_constant(PyObject* v) {
    return v == Py_None || v == Py_Ellipsis || PyBool_Check(v) || PyLong_CheckExact(v) ||
           PyFloat_CheckExact(v) || PyComplex_CheckExact(v) || PyUnicode_CheckExact(v) ||
           PyBytes_CheckExact(v);
}

// A plain name in load context: its text (a new reference), or an empty object.
nb::object load_name(nb::handle node) {
    State& s = S();
    if (!is_exact(node, s.NameNode)) return nb::object();
    nb::object ctx = get(node, n::ctx);
    if (!is_exact(ctx, s.Load)) return nb::object();
    nb::object id = get(node, n::id);
    return PyUnicode_CheckExact(id.ptr()) ? id : nb::object();
}

// A call that takes the direct road, read off the node the way compile reads it: the function's
// name, and per argument its constant value or its name. Owns everything it refers to.
struct Simple {
    nb::object func_name;
    std::vector<nb::object> args;
    std::vector<bool> is_name;
    nb::object tables;    // the tables, as a tuple, in merge order
    nb::object builtins;  // the built-in names' dict the compiled code would use
};

// The builtins dict the compiled code would use, or an empty object when it is not a dict.
nb::object builtins_dict() {
    PyObject* b = PyDict_GetItemWithError(S().globals.ptr(), n::__builtins__.ptr());
    if (!b) {
        if (PyErr_Occurred()) host::rethrow();
        return nb::object();
    }
    if (PyDict_CheckExact(b)) return nb::borrow(b);
    if (PyModule_CheckExact(b)) return nb::borrow(PyModule_GetDict(b));
    return nb::object();
}

// Whether `node` takes the direct road; fills `plan` when it does.
bool simple_call(nb::handle node, nb::handle locals_list, Simple& plan) {
    State& s = S();
    if (!is_exact(node, s.Call) || !PyList_CheckExact(locals_list.ptr())) return false;
    plan.tables = host::steal(PySequence_Tuple(locals_list.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(plan.tables.ptr()); ++i)
        if (!PyDict_CheckExact(PyTuple_GET_ITEM(plan.tables.ptr(), i))) return false;
    nb::object keywords = get(node, n::keywords);
    if (!PyList_CheckExact(keywords.ptr()) || PyList_GET_SIZE(keywords.ptr()) != 0) return false;
    plan.func_name = load_name(get(node, n::func));
    if (!plan.func_name.is_valid()) return false;
    nb::object args = get(node, n::args);
    if (!PyList_CheckExact(args.ptr())) return false;
    nb::object items = host::steal(PySequence_Tuple(args.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
        nb::handle arg = PyTuple_GET_ITEM(items.ptr(), i);
        if (is_exact(arg, s.Constant)) {
            nb::object value = get(arg, n::value);
            if (!plain_constant(value.ptr())) return false;
            plan.args.push_back(value);
            plan.is_name.push_back(false);
        } else {
            nb::object name = load_name(arg);
            if (!name.is_valid()) return false;
            plan.args.push_back(name);
            plan.is_name.push_back(true);
        }
    }
    plan.builtins = builtins_dict();
    return plan.builtins.is_valid();
}

// The value of `name`: the tables (the last one first), the three argument names, the module
// namespace, the built-in names; the host's NameError when none holds it.
nb::object lookup(const Simple& plan, nb::handle self, nb::handle node, nb::handle locals_list,
                  nb::handle name) {
    PyObject* tables = plan.tables.ptr();
    for (Py_ssize_t i = PyTuple_GET_SIZE(tables) - 1; i >= 0; --i) {
        PyObject* v = PyDict_GetItemWithError(PyTuple_GET_ITEM(tables, i), name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "self") == 0) return nb::borrow(self);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "node") == 0) return nb::borrow(node);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "locals_list") == 0)
        return nb::borrow(locals_list);
    for (PyObject* d : {S().globals.ptr(), plan.builtins.ptr()}) {
        PyObject* v = PyDict_GetItemWithError(d, name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    host::raise(PyExc_NameError, "name '%U' is not defined", name.ptr());
}

nb::object eval_simple(const Simple& plan, nb::handle self, nb::handle node,
                       nb::handle locals_list) {
    nb::object func = lookup(plan, self, node, locals_list, plan.func_name);
    size_t n = plan.args.size();
    std::vector<nb::object> values;
    values.reserve(n);
    std::vector<PyObject*> argv;
    argv.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        values.push_back(plan.is_name[i] ? lookup(plan, self, node, locals_list, plan.args[i])
                                         : plan.args[i]);
        argv.push_back(values.back().ptr());
    }
    return host::steal(PyObject_Vectorcall(func.ptr(), argv.data(), n, nullptr));
}

// compile(Expression(copy of node)) and eval with the module namespace and `local`. Positions
// are filled in only when compile finds some missing (nodes a hook inserted).
nb::object eval_compiled(nb::handle node, nb::handle local) {
    State& s = S();
    nb::object body = shallow_copy(node);
    nb::object expr = host::steal(PyObject_CallOneArg(s.Expression.ptr(), body.ptr()));
    PyObject* code =
        PyObject_CallFunction(s.builtin_compile.ptr(), "Oss", expr.ptr(), "<kernel>", "eval");
    if (!code) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
        PyErr_Clear();
        host::steal(PyObject_CallOneArg(s.ast_fix_missing_locations.ptr(), expr.ptr()));
        code =
            PyObject_CallFunction(s.builtin_compile.ptr(), "Oss", expr.ptr(), "<kernel>", "eval");
    }
    nb::object compiled = host::steal(code);
    return host::steal(PyEval_EvalCode(compiled.ptr(), s.globals.ptr(), local.ptr()));
}

nb::object kernel_eval(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_kernel_eval", {{"node"}, {"locals_list"}});
    nb::handle node = v[0], locals_list = v[1];
    Simple plan;
    if (simple_call(node, locals_list, plan)) {
        try {
            return eval_simple(plan, self, node, locals_list);
        } catch (nb::python_error& err) {
            if (!err.matches(PyExc_Exception)) throw;
            wrap_eval_error(self, node, err);
        }
    }
    nb::dict local;
    local["self"] = self;
    local["node"] = node;
    local["locals_list"] = locals_list;
    nb::object it = host::steal(PyObject_GetIter(locals_list.ptr()));
    while (PyObject* t = PyIter_Next(it.ptr())) {
        nb::object table = nb::steal(t);
        if (PyDict_Check(table.ptr())) {
            if (PyDict_Update(local.ptr(), table.ptr()) != 0) host::rethrow();
        } else {
            host::steal(PyObject_CallMethod(local.ptr(), "update", "O", table.ptr()));
        }
    }
    if (PyErr_Occurred()) host::rethrow();
    try {
        return eval_compiled(node, local);
    } catch (nb::python_error& err) {
        // The ordinary error family only: interrupts and exit requests pass through.
        if (!err.matches(PyExc_Exception)) throw;
        wrap_eval_error(self, node, err);
    }
}

nb::object visit_binop(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_BinOp");
    return call(self, n::_kernel_eval, node, tables(self, {&n::var_symbol}));
}

nb::object visit_subscript(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_Subscript");
    return call(self, n::_kernel_eval, node, tables(self, {&n::var_symbol}));
}

nb::object visit_constant(nb::handle, const Args& a) {
    nb::object node = one_node(a, "visit_Constant");
    return get(node, n::value);
}

nb::object visit_expr(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_Expr");
    nb::object obj = visit(self, get(node, n::value));
    nb::object list = get(self, n::instruction_list);
    if (PyTuple_Check(obj.ptr())) {
        nb::object ext = host::steal(PyObject_GetAttrString(list.ptr(), "extend"));
        host::steal(PyObject_CallOneArg(ext.ptr(), obj.ptr()));
    } else {
        append(list, obj);
    }
    return nb::none();
}

}  // namespace

void call_methods(Methods& m) {
    m["_kernel_eval"] = host::method<kernel_eval>("_kernel_eval");
    m["_vx_func_precall"] = host::method<vx_func_precall>("_vx_func_precall");
    m["visit_Subscript"] = host::method<visit_subscript>("visit_Subscript");
    m["visit_Call"] = host::method<visit_call>("visit_Call");
    m["visit_BinOp"] = host::method<visit_binop>("visit_BinOp");
    m["visit_Constant"] = host::method<visit_constant>("visit_Constant");
    m["visit_Expr"] = host::method<visit_expr>("visit_Expr");
}

}  // namespace kernel
