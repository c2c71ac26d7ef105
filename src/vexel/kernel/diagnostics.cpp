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

// Reads top_src on every call, so the segment is cut from whatever text the kernel holds now, and
// the node's positions must refer to that text.
nb::object get_line_source(nb::handle self, const Bound& v) {
    nb::object src = get(self, n::top_src);
    return host::steal(PyObject_CallFunctionObjArgs(S().ast_get_source_segment.ptr(), src.ptr(),
                                                    v[0].ptr(), nullptr));
}

// "in kernel <name>, line <lineno>, "<segment>":\n<msg>", raised as error_type(text).
nb::object raise_error(nb::handle self, const Bound& v) {
    // The bound arguments arrive in the order of kRaiseParams: error_type, node, msg.
    nb::handle error_type = v[0], node = v[1], msg = v[2];
    // Goes through the _get_line_source attribute of self rather than calling get_line_source
    // directly, so whatever that attribute resolves to supplies the segment.
    nb::object segment = call(self, n::_get_line_source, {node});
    nb::object name = get(self, n::name);
    nb::object lineno = get(node, n::lineno);
    nb::str located = joined({cstr("in kernel "), name, cstr(", line "), lineno, cstr(", \""),
                              segment, cstr("\":\n"), msg});
    nb::object exc = host::steal(PyObject_CallOneArg(error_type.ptr(), located.ptr()));
    // A class whose call returns something other than an exception instance ends in TypeError
    // instead.
    if (!PyExceptionInstance_Check(exc.ptr()))
        host::raise(PyExc_TypeError, "exceptions must derive from BaseException");
    // The instance's own type is raised, not error_type, so a constructor that returns a subclass
    // instance keeps that class.
    PyErr_SetObject((PyObject*)Py_TYPE(exc.ptr()), exc.ptr());
    // Throwing python_error carries the error that was just set back to the Python caller; the
    // function never returns normally.
    throw nb::python_error();
}

nb::object with_error(nb::handle self, const Bound& v) {
    nb::handle records = v[0];
    host::require_list(records, "with_error", "error");
    // Each record is raised in turn (so only the first is ever reported); its reading order is
    // code, class, message, node.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
        // Held as a new reference, so the record stays alive while the raising code runs.
        nb::object r = nb::borrow(PyList_GET_ITEM(records.ptr(), i));
        // Fields are read by position: 5 code, 4 class, 0 message, 2 IR node; positions 1 and 3
        // are not read.
        nb::object code = item(r, 5);
        nb::object cls = item(r, 4);
        nb::object message = item(r, 0);
        // node_line maps the IR node to a statement of the kernel function, and that statement
        // supplies the lineno and segment used by _raise_error.
        nb::object statement = call(self, n::node_line, {item(r, 2)});
        // For code 7, class ValueError and message "x", the text is "[error 7]-ValueError x".
        nb::str text =
            joined({cstr("[error "), code, cstr("]-"), get(cls, n::__name__), cstr(" "), message});
        call(self, n::_raise_error, {cls, statement, text});
    }
    return nb::none();
}

nb::object node_line(nb::handle self, const Bound& v) {
    nb::object line = get(v[0], n::line);
    // Only the top-level statements of the first item in top_node's body are searched; nested
    // statements are never matched.
    nb::object def = item(get(get(self, n::top_node), n::body), 0);
    nb::object body = get(def, n::body);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    // PyIter_Next returns null both at the end of the body and on error, and the check after the
    // loop tells the two apart.
    while (PyObject* s = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(s);
        // The first match wins, so with several statements on one line the earliest one is
        // returned.
        if (eq(get(stmt, n::lineno), line)) return stmt;
    }
    if (PyErr_Occurred()) host::rethrow();
    // When no statement lies on that line, the definition itself locates the error.
    return def;
}

}  // namespace

// Each entry stores a callback that attaches one method or getter, with its docstring, to a
// ClassBuilder.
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
            "list.");
    };
    m["node_line"] = [](host::ClassBuilder& b) {
        b.method<kNodeLine, node_line>(
            "The statement that locates an IR node: the first statement of the kernel "
            "function's body on the node's `line`, else the function definition. error_ir: an "
            "IR node. Returns the syntax node.");
    };
}

}  // namespace kernel
