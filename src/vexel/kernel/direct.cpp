// Direct evaluation of the expressions kernels mostly hold: constants, names, calls, arithmetic,
// subscripts, attributes, tuple and list displays and slices built from them. The expression is
// read off its syntax tree once, as compile reads it; then names are looked up as the compiled
// code looks them up (the tables, the last one first, then self / node / locals_list, then the
// module namespace, then the built-in names) and the host's operators and calls give the value.
// This gives what compile and eval give, without compiling and without merging the tables (which
// would cost time in proportion to their size on every evaluation). Other shapes are left to
// compile and eval.
#include <vector>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

enum class Kind { Const, Name, Call, BinOp, Unary, Subscript, Attr, Tuple, List, Slice };

struct Expr {
    Kind kind;
    int op = 0;        // BinOp / Unary: index into the operator tables
    nb::object value;  // Const: the value; Name: the id; Attr: the attribute name
    std::vector<Expr> kids;
    size_t nargs = 0;    // Call: kids = func, positional args, keyword values
    nb::object kwnames;  // Call: keyword names (a tuple) or empty
};

constexpr int kMaxDepth = 64;

bool is_exact(nb::handle obj, nb::handle cls) {
    return Py_TYPE(obj.ptr()) == (PyTypeObject*)cls.ptr();
}

// Constant values that compile accepts as they are.
bool plain_constant(PyObject* v) {
    return v == Py_None || v == Py_Ellipsis || PyBool_Check(v) || PyLong_CheckExact(v) ||
           PyFloat_CheckExact(v) || PyComplex_CheckExact(v) || PyUnicode_CheckExact(v) ||
           PyBytes_CheckExact(v);
}

bool load_ctx(nb::handle node) { return is_exact(get(node, n::ctx), S().Load); }

// Names that compile treats specially; they take the compiled road.
bool special_name(nb::handle id) {
    for (const char* s : {"None", "True", "False", "__debug__"})
        if (PyUnicode_CompareWithASCIIString(id.ptr(), s) == 0) return true;
    return false;
}

bool plan(nb::handle node, Expr& e, int depth);

bool plan_list(nb::handle items, std::vector<Expr>& out, int depth) {
    if (!PyList_CheckExact(items.ptr())) return false;
    nb::object snapshot = host::steal(PySequence_Tuple(items.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.ptr()); ++i) {
        out.emplace_back();
        if (!plan(PyTuple_GET_ITEM(snapshot.ptr(), i), out.back(), depth)) return false;
    }
    return true;
}

// Plans an optional slice bound: absent is None.
bool plan_optional(nb::handle node, Expr& e, int depth) {
    if (node.is_none()) {
        e.kind = Kind::Const;
        e.value = nb::none();
        return true;
    }
    return plan(node, e, depth);
}

bool plan(nb::handle node, Expr& e, int depth) {
    if (depth > kMaxDepth) return false;
    State& s = S();
    PyTypeObject* t = Py_TYPE(node.ptr());
    auto is = [&](const nb::object& cls) { return t == (PyTypeObject*)cls.ptr(); };
    if (is(s.Constant)) {
        e.kind = Kind::Const;
        e.value = get(node, n::value);
        return plain_constant(e.value.ptr());
    }
    if (is(s.NameNode)) {
        e.kind = Kind::Name;
        e.value = get(node, n::id);
        return load_ctx(node) && PyUnicode_CheckExact(e.value.ptr()) && !special_name(e.value);
    }
    if (is(s.Call)) {
        e.kind = Kind::Call;
        e.kids.emplace_back();
        if (!plan(get(node, n::func), e.kids.back(), depth + 1)) return false;
        if (!plan_list(get(node, n::args), e.kids, depth + 1)) return false;
        e.nargs = e.kids.size() - 1;
        nb::object keywords = get(node, n::keywords);
        if (!PyList_CheckExact(keywords.ptr())) return false;
        nb::object kws = host::steal(PySequence_Tuple(keywords.ptr()));
        Py_ssize_t nkw = PyTuple_GET_SIZE(kws.ptr());
        if (nkw == 0) return true;
        e.kwnames = host::steal(PyTuple_New(nkw));
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            nb::handle kw = PyTuple_GET_ITEM(kws.ptr(), i);
            if (!is_exact(kw, s.keyword)) return false;
            nb::object name = get(kw, n::arg);
            if (!PyUnicode_CheckExact(name.ptr())) return false;  // **mapping
            for (Py_ssize_t j = 0; j < i; ++j)  // a repeated keyword is compile's error
                if (PyUnicode_Compare(PyTuple_GET_ITEM(e.kwnames.ptr(), j), name.ptr()) == 0)
                    return false;
            PyTuple_SET_ITEM(e.kwnames.ptr(), i, name.release().ptr());
            e.kids.emplace_back();
            if (!plan(get(kw, n::value), e.kids.back(), depth + 1)) return false;
        }
        return true;
    }
    if (is(s.BinOp)) {
        e.kind = Kind::BinOp;
        e.op = binop_index(get(node, n::op));
        if (e.op < 0) return false;
        e.kids.resize(2);
        return plan(get(node, n::left), e.kids[0], depth + 1) &&
               plan(get(node, n::right), e.kids[1], depth + 1);
    }
    if (is(s.UnaryOp)) {
        e.kind = Kind::Unary;
        e.op = unary_index(get(node, n::op));
        if (e.op < 0) return false;
        e.kids.resize(1);
        return plan(get(node, n::operand), e.kids[0], depth + 1);
    }
    if (is(s.Subscript)) {
        e.kind = Kind::Subscript;
        if (!load_ctx(node)) return false;
        e.kids.resize(2);
        return plan(get(node, n::value), e.kids[0], depth + 1) &&
               plan(get(node, n::slice), e.kids[1], depth + 1);
    }
    if (is(s.Slice)) {
        e.kind = Kind::Slice;
        e.kids.resize(3);
        return plan_optional(get(node, n::lower), e.kids[0], depth + 1) &&
               plan_optional(get(node, n::upper), e.kids[1], depth + 1) &&
               plan_optional(get(node, n::step), e.kids[2], depth + 1);
    }
    if (is(s.Attribute)) {
        e.kind = Kind::Attr;
        e.value = get(node, n::attr);
        if (!load_ctx(node) || !PyUnicode_CheckExact(e.value.ptr())) return false;
        e.kids.resize(1);
        return plan(get(node, n::value), e.kids[0], depth + 1);
    }
    if (is(s.Tuple) || is(s.List)) {
        e.kind = is(s.Tuple) ? Kind::Tuple : Kind::List;
        return load_ctx(node) && plan_list(get(node, n::elts), e.kids, depth + 1);
    }
    return false;
}

struct Names {
    nb::object tables;  // tuple, merge order
    nb::handle self, node, locals_list;
    nb::object builtins;
    mutable nb::object merged;  // the local mapping of the compiled road, made when needed
    bool snapshot = false;      // names are read from `merged`, made before evaluation began
};

// The module namespace, then the built-in names.
nb::object global_lookup(const Names& sc, nb::handle name) {
    for (PyObject* d : {S().globals.ptr(), sc.builtins.ptr()}) {
        PyObject* v = PyDict_GetItemWithError(d, name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    host::raise(PyExc_NameError, "name '%U' is not defined", name.ptr());
}

// The local mapping compile and eval would have run with: the three argument names, then the
// tables in merge order.
nb::handle merged_locals(const Names& sc) {
    if (sc.merged.is_valid()) return sc.merged;
    nb::dict local;
    local["self"] = sc.self;
    local["node"] = sc.node;
    local["locals_list"] = sc.locals_list;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(sc.tables.ptr()); ++i)
        if (PyDict_Update(local.ptr(), PyTuple_GET_ITEM(sc.tables.ptr(), i)) != 0) host::rethrow();
    sc.merged = local;
    return sc.merged;
}

// The built-ins that read the frame they are called from. Called with no namespace of their own,
// they see the frame of the compiled road: the module namespace and the local mapping.
enum class FrameFn { None, Locals, Vars, Dir, Globals, Eval, Exec };

FrameFn frame_fn(nb::handle func) {
    const auto& fns = S().frame_builtins;  // locals, vars, dir, globals, eval, exec
    for (size_t i = 0; i < fns.size(); ++i)
        if (func.ptr() == fns[i].ptr()) return FrameFn(i + 1);
    return FrameFn::None;
}

// The call of a frame-reading built-in as the compiled road makes it; false when the call
// names its own namespaces (then it reads no frame and is called as it stands).
bool frame_call(FrameFn fn, const Names& sc, const std::vector<PyObject*>& argv, size_t nargs,
                bool keywords, nb::object& out) {
    if (keywords) return false;
    switch (fn) {
        case FrameFn::Locals:
        case FrameFn::Vars:
            if (nargs != 0) return false;
            out = nb::borrow(merged_locals(sc));
            return true;
        case FrameFn::Dir:
            if (nargs != 0) return false;
            out = host::steal(PySequence_List(merged_locals(sc).ptr()));
            if (PyList_Sort(out.ptr()) != 0) host::rethrow();
            return true;
        case FrameFn::Globals:
            if (nargs != 0) return false;
            out = S().globals;
            return true;
        case FrameFn::Eval:
        case FrameFn::Exec: {
            if (nargs != 1) return false;
            nb::handle fn_obj = S().frame_builtins[(size_t)fn - 1];
            out = host::steal(PyObject_CallFunctionObjArgs(fn_obj.ptr(), argv[0], S().globals.ptr(),
                                                           merged_locals(sc).ptr(), nullptr));
            return true;
        }
        default:
            return false;
    }
}

nb::object lookup(const Names& sc, nb::handle name) {
    if (sc.snapshot) {
        // The local mapping made before the expression ran: tables, then the argument names.
        PyObject* v = PyDict_GetItemWithError(sc.merged.ptr(), name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
        return global_lookup(sc, name);
    }
    PyObject* tables = sc.tables.ptr();
    for (Py_ssize_t i = PyTuple_GET_SIZE(tables) - 1; i >= 0; --i) {
        PyObject* v = PyDict_GetItemWithError(PyTuple_GET_ITEM(tables, i), name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "self") == 0) return nb::borrow(sc.self);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "node") == 0) return nb::borrow(sc.node);
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "locals_list") == 0)
        return nb::borrow(sc.locals_list);
    return global_lookup(sc, name);
}

using BinFn = PyObject* (*)(PyObject*, PyObject*);

PyObject* power(PyObject* a, PyObject* b) { return PyNumber_Power(a, b, Py_None); }

// In the order of State::binops.
const BinFn kBinFns[] = {
    PyNumber_Add,        PyNumber_Subtract,    PyNumber_Multiply,  PyNumber_MatrixMultiply,
    PyNumber_TrueDivide, PyNumber_FloorDivide, PyNumber_Remainder, power,
    PyNumber_Lshift,     PyNumber_Rshift,      PyNumber_Or,        PyNumber_Xor,
    PyNumber_And};

nb::object eval(const Expr& e, const Names& sc) {
    switch (e.kind) {
        case Kind::Const:
            return e.value;
        case Kind::Name:
            return lookup(sc, e.value);
        case Kind::Call: {
            nb::object func = eval(e.kids[0], sc);
            // A built-in that reads the frame sees the mapping as it was before the expression
            // ran. No code has run yet unless the plan took its snapshot (see needs_snapshot),
            // so the mapping made here, before the arguments run, is that one.
            if (frame_fn(func) != FrameFn::None) merged_locals(sc);
            std::vector<nb::object> values;
            std::vector<PyObject*> argv;
            values.reserve(e.kids.size() - 1);
            argv.reserve(e.kids.size() - 1);
            for (size_t i = 1; i < e.kids.size(); ++i) {
                values.push_back(eval(e.kids[i], sc));
                argv.push_back(values.back().ptr());
            }
            FrameFn fn = frame_fn(func);
            nb::object out;
            if (fn != FrameFn::None && frame_call(fn, sc, argv, e.nargs, e.kwnames.is_valid(), out))
                return out;
            return host::steal(
                PyObject_Vectorcall(func.ptr(), argv.data(), e.nargs,
                                    e.kwnames.is_valid() ? e.kwnames.ptr() : nullptr));
        }
        case Kind::BinOp: {
            nb::object a = eval(e.kids[0], sc);
            nb::object b = eval(e.kids[1], sc);
            return host::steal(kBinFns[e.op](a.ptr(), b.ptr()));
        }
        case Kind::Unary: {
            nb::object a = eval(e.kids[0], sc);
            switch (e.op) {
                case 0:
                    return host::steal(PyNumber_Negative(a.ptr()));
                case 1:
                    return host::steal(PyNumber_Positive(a.ptr()));
                case 2:
                    return host::steal(PyNumber_Invert(a.ptr()));
                default:
                    return nb::bool_(!truth(a));
            }
        }
        case Kind::Subscript: {
            nb::object v = eval(e.kids[0], sc);
            nb::object k = eval(e.kids[1], sc);
            return host::steal(PyObject_GetItem(v.ptr(), k.ptr()));
        }
        case Kind::Slice: {
            nb::object lo = eval(e.kids[0], sc);
            nb::object hi = eval(e.kids[1], sc);
            nb::object st = eval(e.kids[2], sc);
            return host::steal(PySlice_New(lo.ptr(), hi.ptr(), st.ptr()));
        }
        case Kind::Attr: {
            nb::object v = eval(e.kids[0], sc);
            return host::steal(PyObject_GetAttr(v.ptr(), e.value.ptr()));
        }
        case Kind::Tuple:
        case Kind::List: {
            nb::object out =
                host::steal(e.kind == Kind::Tuple ? PyTuple_New((Py_ssize_t)e.kids.size())
                                                  : PyList_New((Py_ssize_t)e.kids.size()));
            for (size_t i = 0; i < e.kids.size(); ++i) {
                nb::object v = eval(e.kids[i], sc);
                if (e.kind == Kind::Tuple)
                    PyTuple_SET_ITEM(out.ptr(), (Py_ssize_t)i, v.release().ptr());
                else
                    PyList_SET_ITEM(out.ptr(), (Py_ssize_t)i, v.release().ptr());
            }
            return out;
        }
    }
    return nb::none();
}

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

}  // namespace

int binop_index(nb::handle op) {
    const auto& ops = S().binops;
    for (size_t i = 0; i < ops.size(); ++i)
        if (Py_TYPE(op.ptr()) == (PyTypeObject*)ops[i].ptr()) return (int)i;
    return -1;
}

int unary_index(nb::handle op) {
    const auto& ops = S().unaryops;
    for (size_t i = 0; i < ops.size(); ++i)
        if (Py_TYPE(op.ptr()) == (PyTypeObject*)ops[i].ptr()) return (int)i;
    return -1;
}

namespace {
// Walks the plan in evaluation order; `ran` tells whether an operation that can run Python code
// (a call, an operator, an item or attribute read) comes before. True when a name is read after
// such an operation, or when a callee is only known after one: then the tables may have changed
// meanwhile, and the snapshot compile and eval take must be taken first.
bool needs_snapshot(const Expr& e, bool& ran) {
    switch (e.kind) {
        case Kind::Const:
            return false;
        case Kind::Name:
            return ran;
        case Kind::Call: {
            bool need = needs_snapshot(e.kids[0], ran) || ran;
            for (size_t i = 1; i < e.kids.size(); ++i) need = needs_snapshot(e.kids[i], ran) || need;
            ran = true;
            return need;
        }
        case Kind::Slice:
        case Kind::Tuple:
        case Kind::List: {
            bool need = false;
            for (const Expr& k : e.kids) need = needs_snapshot(k, ran) || need;
            return need;
        }
        default: {  // BinOp, Unary, Subscript, Attr: the operands, then the operation
            bool need = false;
            for (const Expr& k : e.kids) need = needs_snapshot(k, ran) || need;
            ran = true;
            return need;
        }
    }
}
}  // namespace

std::unique_ptr<DirectPlan> plan_direct(nb::handle node, nb::handle locals_list) {
    if (!PyList_CheckExact(locals_list.ptr())) return nullptr;
    auto p = std::make_unique<DirectPlan>();
    p->tables = host::steal(PySequence_Tuple(locals_list.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(p->tables.ptr()); ++i)
        if (!PyDict_CheckExact(PyTuple_GET_ITEM(p->tables.ptr(), i))) return nullptr;
    p->builtins = builtins_dict();
    if (!p->builtins.is_valid()) return nullptr;
    auto root = std::make_shared<Expr>();
    try {
        if (!plan(node, *root, 0)) return nullptr;
    } catch (nb::python_error& err) {
        // A node that cannot be read (one a hook built without some field): compile reports it.
        if (!err.matches(PyExc_Exception)) throw;
        return nullptr;
    }
    bool ran = false;
    p->snapshot = needs_snapshot(*root, ran);
    p->root = root;
    return p;
}

nb::object eval_direct(const DirectPlan& p, nb::handle self, nb::handle node,
                       nb::handle locals_list) {
    Names sc{p.tables, self, node, locals_list, p.builtins, nb::object()};
    if (p.snapshot) {
        merged_locals(sc);
        sc.snapshot = true;
    }
    return eval(*std::static_pointer_cast<Expr>(p.root), sc);
}

}  // namespace kernel
