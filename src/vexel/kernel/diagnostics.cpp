// Located errors: the source segment of a node, the located message, the checkers' records
// turned into an exception, and the statement that locates an IR node.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

KERNEL_NODE_SIG(kGetLineSource, "_get_line_source")
constexpr Param kRaiseParams[] = {{"error_type"}, {"node"}, {"msg"}};
constexpr Signature kRaiseError{"Kernel._raise_error", kRaiseParams, Self::Instance};
constexpr Param kErrorParam[] = {{"error"}};
constexpr Signature kWithError{"Kernel.with_error", kErrorParam, Self::Instance};
constexpr Param kErrorIrParam[] = {{"error_ir"}};
constexpr Signature kNodeLine{"Kernel.node_line", kErrorIrParam, Self::Instance};

nb::object get_line_source(nb::handle self, const Bound& v) {
    nb::object src = get(self, n::top_src);
    return host::steal(PyObject_CallFunctionObjArgs(S().ast_get_source_segment.ptr(), src.ptr(),
                                                    v[0].ptr(), nullptr));
}

// "in kernel <name>, line <lineno>, "<segment>":\n<msg>", raised as error_type(text).
nb::object raise_error(nb::handle self, const Bound& v) {
    nb::handle error_type = v[0], node = v[1], msg = v[2];
    nb::object segment = call(self, n::_get_line_source, {node});
    nb::object name = get(self, n::name);
    nb::object lineno = get(node, n::lineno);
    nb::str located = joined({cstr("in kernel "), name, cstr(", line "), lineno, cstr(", \""),
                              segment, cstr("\":\n"), msg});
    nb::object exc = host::steal(PyObject_CallOneArg(error_type.ptr(), located.ptr()));
    if (!PyExceptionInstance_Check(exc.ptr()))
        host::raise(PyExc_TypeError, "exceptions must derive from BaseException");
    PyErr_SetObject((PyObject*)Py_TYPE(exc.ptr()), exc.ptr());
    throw nb::python_error();
}

// Called when a kernel with kept tests dies: they go with it.
PyObject* form_kernel_died(PyObject*, PyObject* ref) {
    if (PyDict_DelItem(S().form_tests.ptr(), ref) != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
        PyErr_Clear();
    }
    Py_RETURN_NONE;
}

PyMethodDef kFormKernelDied = {"form_kernel_died", form_kernel_died, METH_O, nullptr};

// A weak reference to `self` (with the callback that drops its kept tests), or an empty object
// for a kernel that cannot be a key (no weak references, or no hash).
nb::object kernel_key(nb::handle self) {
    static PyObject* on_death = PyCFunction_New(&kFormKernelDied, nullptr);
    if (!on_death) host::rethrow();
    PyObject* ref = PyWeakref_NewRef(self.ptr(), on_death);
    if (ref && PyObject_Hash(ref) != -1) return nb::steal(ref);
    Py_XDECREF(ref);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
    PyErr_Clear();
    return nb::object();
}

nb::object with_error(nb::handle self, const Bound& v) {
    nb::handle records = v[0];
    host::require_list(records, "with_error", "error");
    // The run-time if tests only the jeqi form can test, now that the passes have set each
    // conditional jump's form; before the checkers' records, which they would explain.
    if (nb::object key = kernel_key(self); key.is_valid()) {
        PyObject* tests = PyDict_GetItemWithError(S().form_tests.ptr(), key.ptr());
        if (tests) {
            nb::object held = nb::borrow(tests);
            judge_form_tests(self, held, false);
        } else if (PyErr_Occurred()) {
            host::rethrow();
        }
    }
    // Each record is raised in turn (so only the first is ever reported); its reading order is
    // code, class, message, node.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
        nb::object r = nb::borrow(PyList_GET_ITEM(records.ptr(), i));
        nb::object code = item(r, 5);
        nb::object cls = item(r, 4);
        nb::object message = item(r, 0);
        nb::object statement = call(self, n::node_line, {item(r, 2)});
        nb::str text =
            joined({cstr("[error "), code, cstr("]-"), get(cls, n::__name__), cstr(" "), message});
        call(self, n::_raise_error, {cls, statement, text});
    }
    return nb::none();
}

nb::object node_line(nb::handle self, const Bound& v) {
    nb::object line = get(v[0], n::line);
    nb::object def = item(get(get(self, n::top_node), n::body), 0);
    nb::object body = get(def, n::body);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    while (PyObject* s = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(s);
        if (eq(get(stmt, n::lineno), line)) return stmt;
    }
    if (PyErr_Occurred()) host::rethrow();
    return def;
}

}  // namespace

void keep_form_tests(nb::handle self, nb::handle tests) {
    nb::object key = kernel_key(self);
    if (!key.is_valid()) {
        // A kernel that cannot be a key is judged now, by its compile parameter.
        judge_form_tests(self, tests, true);
        return;
    }
    PyObject* all = S().form_tests.ptr();
    if (length(tests) == 0) {
        if (PyDict_DelItem(all, key.ptr()) != 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) host::rethrow();
            PyErr_Clear();
        }
        return;
    }
    if (PyDict_SetItem(all, key.ptr(), tests.ptr()) != 0) host::rethrow();
}

void judge_form_tests(nb::handle self, nb::handle tests, bool at_parse) {
    if (at_parse && intra_enabled(self)) return;
    for (const nb::object& t : host::list_items(tests)) {
        nb::object jump = host::steal(PyObject_CallNoArgs(item(t, 0).ptr()));
        if (jump.is_none()) continue;  // no longer in any program
        if (!at_parse) {
            PyObject* intra = PyObject_GetAttr(jump.ptr(), n::intra_enable.ptr());
            if (!intra) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
                PyErr_Clear();
            } else if (truth(nb::steal(intra))) {
                continue;
            }
        }
        nb::object test = item(t, 1);
        nb::object id = get(get(test, n::left), n::id);
        if (truth(item(t, 2))) {
            nb::object literal = item(get(test, n::comparators), 0);
            nb::object shown =
                host::steal(PyObject_CallOneArg(S().ast_unparse.ptr(), literal.ptr()));
            report(self, test,
                   joined({cstr("Unsupported judge result "), shown, cstr(" for register "), id,
                           cstr(": the conditional jump takes the beqi form, which tests a "
                                "16-bit judge result, from 0 to 65535; compare the register "
                                "with a literal in that range, or turn the compile parameter "
                                "intra_enable on (the jeqi form tests 0 to 4294967295)")}));
        }
        if (truth(item(t, 3)))
            report(self, test,
                   joined({cstr("Unallowed test of register "), id,
                           cstr(": the test compares the judge result that a capture or a "
                                "receive loads into the register, and no capture or receive of "
                                "the kernel loads "),
                           id, cstr("; load it first, as in "), id,
                           cstr(" = vx.receive(3) or "), id, cstr(" = vx.capture([0], ...)")}));
    }
}

void diagnostic_methods(Methods& m) {
    m["_get_line_source"] = [](host::ClassBuilder& b) {
        b.method<kGetLineSource, get_line_source>(
            "The source text of `node` (a syntax node of this kernel's tree), cut from top_src "
            "by ast.get_source_segment; None when the node has no position.");
    };
    m["_raise_error"] = [](host::ClassBuilder& b) {
        b.method<kRaiseError, raise_error>(
            "Raises error_type (an exception class) with the located text 'in kernel <name>, "
            "line <node.lineno>, \"<node's source>\":' and `msg` (str) on the next line. Never "
            "returns.");
    };
    m["with_error"] = [](host::ClassBuilder& b) {
        b.method<kWithError, with_error>(
            "Raises the first of the checkers' error records, located at the statement of its "
            "IR node. error: a list of records (message, _, IR node, _, error class, code). "
            "Raises the record's class with '[error <code>]-<class name> <message>' as the "
            "message; returns None for an empty list. Raises TypeError when error is not a "
            "list. Before the records, a run-time if whose conditional jump the passes gave "
            "the beqi form (intra_enable off) is refused with KernelParseError at its test when "
            "it compares a judge result beyond 65535, or a register that no capture or receive "
            "of the kernel loads.");
    };
    m["node_line"] = [](host::ClassBuilder& b) {
        b.method<kNodeLine, node_line>(
            "The statement that locates an IR node: the first statement of the kernel "
            "function's body on the node's `line`, else the function definition. error_ir: an "
            "IR node. Returns the syntax node.");
    };
}

}  // namespace kernel
