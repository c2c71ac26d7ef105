// Located errors: the source segment of a node, the located message, the checkers' records
// turned into an exception, and the statement that locates an IR node.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object get_line_source(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_get_line_source", {{"node"}});
    nb::object src = get(self, n::top_src);
    return host::steal(PyObject_CallFunctionObjArgs(S().ast_get_source_segment.ptr(), src.ptr(),
                                                    v[0].ptr(), nullptr));
}

// "in kernel <name>, line <lineno>, "<segment>":\n<msg>", raised as error_type(text).
nb::object raise_error(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_raise_error", {{"error_type"}, {"node"}, {"msg"}});
    nb::handle error_type = v[0], node = v[1], msg = v[2];
    nb::object segment = call(self, n::_get_line_source, node);
    nb::object name = get(self, n::name);
    nb::object lineno = get(node, n::lineno);
    nb::str located = concat({cstr("in kernel "), name, cstr(", line "), lineno, cstr(", \""),
                              segment, cstr("\":\n"), msg});
    nb::object exc = host::steal(PyObject_CallOneArg(error_type.ptr(), located.ptr()));
    if (!PyExceptionInstance_Check(exc.ptr()))
        host::raise(PyExc_TypeError, "exceptions must derive from BaseException");
    PyErr_SetObject((PyObject*)Py_TYPE(exc.ptr()), exc.ptr());
    throw nb::python_error();
}

nb::object with_error(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "with_error", {{"error"}});
    nb::handle records = v[0];
    if (!PyList_CheckExact(records.ptr()))
        host::raise(PyExc_TypeError, "with_error() argument 'error' must be list, not %.200s",
                    Py_TYPE(records.ptr())->tp_name);
    // Each record is raised in turn (so only the first is ever reported); its reading order is
    // code, class, message, node.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.ptr()); ++i) {
        nb::object r = nb::borrow(PyList_GET_ITEM(records.ptr(), i));
        nb::object code = item(r, 5);
        nb::object cls = item(r, 4);
        nb::object message = item(r, 0);
        nb::object statement = call(self, n::node_line, item(r, 2));
        nb::str text =
            concat({cstr("[error "), code, cstr("]-"), get(cls, n::__name__), cstr(" "), message});
        call(self, n::_raise_error, cls, statement, text);
    }
    return nb::none();
}

nb::object node_line(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "node_line", {{"error_ir"}});
    nb::object line = get(v[0], n::line);
    nb::object def = item(get(get(self, n::top_node), n::body), 0);
    nb::object body = get(def, n::body);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    while (PyObject* s = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(s);
        if (equal(get(stmt, n::lineno), line)) return stmt;
    }
    if (PyErr_Occurred()) host::rethrow();
    return def;
}

}  // namespace

void diagnostic_methods(Methods& m) {
    m["_get_line_source"] = host::method<get_line_source>("_get_line_source");
    m["_raise_error"] = host::method<raise_error>("_raise_error");
    m["with_error"] = host::method<with_error>("with_error");
    m["node_line"] = host::method<node_line>("node_line");
}

}  // namespace kernel
