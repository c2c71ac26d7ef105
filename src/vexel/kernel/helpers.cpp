// Small shared operations of the front end: module-name lookup, dispatched calls, host tests
// and the located report.
#include "host/shallow.hpp"
#include "host/typeinfo.hpp"
#include "vexel/kernel/kernel.hpp"

namespace kernel {

nb::object global(Name& name) {
    PyObject* v = PyDict_GetItemWithError(S().globals.ptr(), name.ptr());
    if (!v) {
        if (PyErr_Occurred()) host::rethrow();
        host::raise(PyExc_NameError, "name '%U' is not defined", name.ptr());
    }
    return nb::borrow(v);
}

namespace {
// What the user wrote, for the statement kinds a kernel refuses.
const char* statement_word(nb::handle kind) {
    static const std::pair<const char*, const char*> words[] = {
        {"Try", "try"},       {"TryStar", "try"},         {"Break", "break"},
        {"Continue", "continue"}, {"Match", "match"},     {"With", "with"},
        {"AsyncWith", "async with"}, {"AsyncFor", "async for"}, {"Global", "global"},
        {"Nonlocal", "nonlocal"}, {"Raise", "raise"},     {"Delete", "del"},
        {"Assert", "assert"}, {"Import", "import"},       {"ImportFrom", "import"},
        {"TypeAlias", "type"}};
    for (const auto& [cls, word] : words)
        if (PyUnicode_CompareWithASCIIString(kind.ptr(), cls) == 0) return word;
    return nullptr;
}

}  // namespace

namespace {

// The statements of a `with` block are compiled as if they stood in place of the block; its items
// are walked before them, as the generic walk takes them. An item that calls a built-in is
// refused: its node would be dropped (nothing enters a with block's item into the program).
void with_block(nb::handle self, nb::handle stmt) {
    nb::object items = host::steal(PySequence_List(get(stmt, n::items).ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        nb::object expr = get(nb::handle(PyList_GET_ITEM(items.ptr(), i)), n::context_expr);
        if (is_a(expr, S().Call) && is_builtin_call(self, expr, expr)) {
            nb::object src = call(self, n::_get_line_source, {expr});
            report(self, expr,
                   joined({cstr("Unallowed with item "), src,
                           cstr(": the node of a built-in call that opens a with block would be "
                                "dropped; call it on a line of its own, as in "),
                           src}));
        }
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i)
        visit(self, PyList_GET_ITEM(items.ptr(), i));
    visit_all(self, get(stmt, n::body));
}

}  // namespace

void visit_stmt(nb::handle self, nb::handle stmt) {
    State& s = S();
    if (is_a(stmt, s.FunctionDef) || is_a(stmt, s.AsyncFunctionDef) || is_a(stmt, s.ClassDef))
        report(self, stmt,
               "Unallowed nested definition: a kernel holds one function definition, define "
               "nothing inside it");
    if (is_a(stmt, s.stmt) && !is_a(stmt, s.Pass)) {
        nb::object kind = get((PyObject*)Py_TYPE(stmt.ptr()), n::__name__);
        if (!host::has_attr(self, joined({cstr("visit_"), kind}))) {
            if (is_a(stmt, s.With)) return with_block(self, stmt);
            // Names brought in or declared global mean nothing to a kernel: nothing is emitted.
            bool harmless = false;
            for (const nb::object& cls : {s.Import, s.ImportFrom, s.Global, s.Nonlocal})
                harmless = harmless || is_a(stmt, cls);
            if (!harmless) {
                const char* word = statement_word(kind);
                report(self, stmt,
                       joined({cstr("Unallowed "), word ? cstr(word) : nb::str(kind),
                               cstr(" statement: a kernel body holds declarations, assignments, "
                                    "built-in calls, for, while True, if, with and pass")}));
            }
        }
    }
    visit(self, stmt);
}

void visit_all(nb::handle self, nb::handle body) {
    // Iterate the list itself: a statement may not change it, but a hook could.
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    while (PyObject* s = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(s);
        visit_stmt(self, stmt);
    }
    if (PyErr_Occurred()) host::rethrow();
}

bool eq(nb::handle a, nb::handle b) {
    nb::object r = host::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
    return truth(r);
}

nb::str text(nb::handle obj) {
    return nb::steal<nb::str>(host::steal(PyObject_Str(obj.ptr())).release());
}

nb::str cstr(const char* s) {
    return nb::steal<nb::str>(host::steal(PyUnicode_FromString(s)).release());
}

nb::str joined(std::initializer_list<nb::handle> pieces) {
    nb::object parts = host::steal(PyList_New(0));
    for (nb::handle p : pieces) {
        nb::str s = text(p);
        if (PyList_Append(parts.ptr(), s.ptr()) != 0) host::rethrow();
    }
    nb::object empty = host::steal(PyUnicode_FromStringAndSize("", 0));
    return nb::steal<nb::str>(host::steal(PyUnicode_Join(empty.ptr(), parts.ptr())).release());
}

nb::object tuple_of(PyObject* const* items, Py_ssize_t n) {
    nb::object t = host::steal(PyTuple_New(n < 0 ? 0 : n));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(t.ptr(), i, nb::borrow(items[i]).release().ptr());
    return t;
}

void append(nb::handle list, nb::handle value) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), value.ptr()) != 0) host::rethrow();
        return;
    }
    call(list, n::append, {value});
}

void emit(nb::handle self, nb::handle value) { append(get(self, n::instruction_list), value); }

void report(nb::handle self, nb::handle node, nb::handle msg) {
    nb::object cls = global(n::KernelParseError);
    call(self, n::_raise_error, {cls, node, msg});
    host::raise(PyExc_RuntimeError, "_raise_error returned instead of raising");
}

void report(nb::handle self, nb::handle node, const char* msg) { report(self, node, cstr(msg)); }

void report_caught(nb::handle self, nb::handle node, nb::python_error& err, nb::handle msg) {
    nb::object caught = nb::borrow(err.value());
    try {
        report(self, node, msg);
    } catch (nb::python_error& raised) {
        // Chained as the host chains a raise inside `except`: never to itself, and a chain
        // that already holds the new error is cut there, so no cycle is made.
        nb::object value = nb::borrow(raised.value());
        if (value.ptr() == caught.ptr()) throw;
        PyObject *o = caught.ptr(), *slow = o;  // `slow` steps at half speed: a cycle ends the walk
        bool step_slow = false;
        while (PyObject* context = PyException_GetContext(o)) {
            Py_DECREF(context);  // still held by `o`
            if (context == value.ptr()) {
                PyException_SetContext(o, nullptr);
                break;
            }
            o = context;
            if (o == slow) break;
            if (step_slow) {
                slow = PyException_GetContext(slow);
                Py_DECREF(slow);
            }
            step_slow = !step_slow;
        }
        PyException_SetContext(value.ptr(), caught.release().ptr());
        throw;
    }
}

bool is_register(nb::handle self, nb::handle id) {
    return in_table(self, n::register_symbol, joined({cstr("feedbackchnl_"), id}));
}

nb::str not_a_register(nb::handle id) {
    return joined({id, cstr(" is a vx.Int value, not a register: declare it as vx.Reg to test it "
                            "at run time, or as vx.Var to test it at compile time")});
}

nb::object callee_base(nb::handle self, nb::handle func, nb::handle at) {
    nb::object base = get(func, n::value);
    if (!is_a(base, S().NameNode)) report(self, at, "Unallowed function call");
    return get(base, n::id);
}

bool is_builtin_call(nb::handle self, nb::handle call_node, nb::handle at) {
    nb::object func = get(call_node, n::func);
    if (!is_a(func, S().Attribute)) return false;
    nb::object id = callee_base(self, func, at);
    return PyUnicode_Check(id.ptr()) && (PyUnicode_CompareWithASCIIString(id.ptr(), "vx") == 0 ||
                                         PyUnicode_CompareWithASCIIString(id.ptr(), "vexel") == 0);
}

namespace {
Name reduce_name{"__reduce__"}, reduce_ex_name{"__reduce_ex__"}, copy_name{"__copy__"},
    setstate_name{"__setstate__"};

// True when copy.copy would copy an instance of `t` through ast.AST.__reduce__ and a plain dict
// update (the dispatch tables the kit checks itself). Each object found is held while it is
// compared, so its address cannot be reused meanwhile.
bool plain_ast_copy(PyTypeObject* t) {
    State& s = S();
    auto found = [t](Name& name) { return host::type_lookup(t, name.ptr()); };
    if (!found(reduce_name).is(s.ast_reduce)) return false;
    if (!found(reduce_ex_name).is(s.object_reduce_ex)) return false;
    return !found(copy_name).is_valid() && !found(setstate_name).is_valid();
}
}  // namespace

nb::object shallow_copy(nb::handle node) {
    // The node's class is held while it is tested: the kit's table lookups can run a key's
    // __eq__, which may give the node another class.
    nb::object cls = nb::borrow((PyObject*)Py_TYPE(node.ptr()));
    bool vouched = plain_ast_copy((PyTypeObject*)cls.ptr());
    return host::shallow_copy(node, global(n::copy), vouched);
}

nb::object rewrite_builtin(nb::handle self, nb::handle call_node, nb::object& name) {
    nb::object copy = shallow_copy(call_node);
    nb::object attr_call = get(copy, n::func);
    name = get(attr_call, n::attr);
    nb::object load = host::steal(PyObject_CallNoArgs(S().Load.ptr()));
    nb::object callee = host::steal(
        PyObject_CallFunctionObjArgs(S().NameNode.ptr(), name.ptr(), load.ptr(), nullptr));
    // The new callee stands where the attribute stood, so the copy compiles as written.
    for (Name* pos : {&n::lineno, &n::col_offset, &n::end_lineno, &n::end_col_offset}) {
        PyObject* v = PyObject_GetAttr(attr_call.ptr(), pos->ptr());
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
            PyErr_Clear();
            continue;
        }
        nb::object keep = nb::steal(v);
        set(callee, *pos, keep);
    }
    set(copy, n::func, callee);
    if (length(get(copy, n::keywords)) != 0)
        report(self, copy, joined({cstr("Function vx."), name, cstr(" could not have keywords")}));
    return copy;
}

}  // namespace kernel
