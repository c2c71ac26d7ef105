// Argument checks and conversions for the module's functions and methods.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

// Positions beyond this behave like any other position past the end of a list.
constexpr Py_ssize_t kClamp = PY_SSIZE_T_MAX / 4;

// Reads the int as a long long, with the overflow flag covering values beyond that type; anything
// past ±kClamp, e.g. 2**70, becomes ±kClamp, so no later position arithmetic can overflow.
Py_ssize_t clamp_long(PyObject* v) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (x == -1 && PyErr_Occurred()) host::rethrow();
    if (overflow > 0 || x > kClamp) return kClamp;
    if (overflow < 0 || x < -kClamp) return -kClamp;
    return (Py_ssize_t)x;
}

}  // namespace

void require_str(nb::handle value, const char* argname) {
    if (!PyUnicode_CheckExact(value.ptr()))
        host::raise(PyExc_TypeError, "%s must be str, not %.200s", argname,
                    Py_TYPE(value.ptr())->tp_name);
}

Py_ssize_t int_index(nb::handle value, const char* argname) {
    PyObject* v = value.ptr();
    if (PyLong_Check(v)) return clamp_long(v);
    PyNumberMethods* nm = Py_TYPE(v)->tp_as_number;
    // A type with neither int nor index conversion is refused here, before PyNumber_Long, which
    // would otherwise parse a str such as "12".
    if (!nm || (!nm->nb_int && !nm->nb_index))
        host::raise(PyExc_TypeError, "%s must be a number, not %.200s", argname,
                    Py_TYPE(v)->tp_name);
    // PyNumber_Long truncates toward zero: 3.7 gives 3, -3.7 gives -3.
    nb::object i = host::steal(PyNumber_Long(v));
    return clamp_long(i.ptr());
}

Py_ssize_t subscript(nb::handle value) {
    // Unlike int_index, a float raises TypeError here, as in a list subscript.
    nb::object i = host::steal(PyNumber_Index(value.ptr()));
    return clamp_long(i.ptr());
}

nb::object seq_item(nb::handle seq, Py_ssize_t i) {
    if (PyList_CheckExact(seq.ptr())) return host::list_item(seq, i);
    // Any other sequence is indexed through its own __getitem__ with an int key.
    nb::object key = host::steal(PyLong_FromSsize_t(i));
    return host::steal(PyObject_GetItem(seq.ptr(), key.ptr()));
}

}  // namespace checkers
