// Argument handling shared by the rules: the list-result and integer argument rules and the
// fillers.
#include "vexel/rules/rules.hpp"

namespace rules {

// Accepts only an exact list, not a subclass; for example a tuple gives "X() must return list, not
// tuple".
void require_list_result(nb::handle value, const char* fname) {
    if (PyList_CheckExact(value.ptr())) return;
    host::raise(PyExc_TypeError, "%s() must return list, not %.200s", fname,
                Py_TYPE(value.ptr())->tp_name);
}

// A new IRNop, made with no arguments from the category table.
nb::object new_nop() { return steal(PyObject_CallNoArgs(state().categories[kIRNop].ptr())); }

nb::object new_delay(nb::handle width) {
    return steal(PyObject_CallOneArg(state().categories[kIRDelay].ptr(), width.ptr()));
}

// Coerces to an int: an exact int is returned as is, a float is truncated toward zero, and str,
// bytes and bytearray are refused even when they carry number slots.
nb::object int_arg(nb::handle value, const char* fname, const char* argname) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v)) return nb::borrow(value);
    PyNumberMethods* nm = Py_TYPE(v)->tp_as_number;
    bool number = nm && (nm->nb_index || nm->nb_int || nm->nb_float);
    if (!number || PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v))
        host::raise(PyExc_TypeError, "%s() argument '%s' must be int, not %.200s", fname, argname,
                    Py_TYPE(v)->tp_name);
    // For example 2.9 gives 2 and -2.9 gives -2; inf or nan makes PyLong_FromDouble fail.
    if (PyFloat_Check(v)) return steal(PyLong_FromDouble(PyFloat_AS_DOUBLE(v)));
    // Types with __index__ or __int__ convert as int() would.
    if (nm->nb_index || nm->nb_int) return steal(PyNumber_Long(v));
    // Only __float__: truncate the float value.
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) host::rethrow();
    return steal(PyLong_FromDouble(d));
}

}  // namespace rules
