// Host operations on Python objects, each once: what `obj.name`, `obj.name = v`,
// `obj.name(*args)`, `obj[key]`, `bool(obj)`, `a + b` ... do in Python, with the host's errors
// thrown (host::rethrow) for the nearest guard. Header only.
#pragma once

#include <initializer_list>

#include "host/classes.hpp"

namespace host {

// obj.name and obj.name = value.
inline nb::object get(nb::handle obj, Name& name) { return getattr(obj, name); }
inline void set(nb::handle obj, Name& name, nb::handle value) { setattr(obj, name, value); }

// obj.name(*args), the method found by the normal attribute lookup (overrides honoured).
inline nb::object call(nb::handle obj, Name& name, std::initializer_list<nb::handle> args = {}) {
    PyObject* argv[8];
    size_t n = 0;
    argv[n++] = obj.ptr();
    for (nb::handle h : args) {
        if (n == 8) raise(PyExc_SystemError, "host::call takes at most 7 arguments");
        argv[n++] = h.ptr();
    }
    return steal(
        PyObject_VectorcallMethod(name.ptr(), argv, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// fn(*args).
inline nb::object call_fn(nb::handle fn, std::initializer_list<nb::handle> args = {}) {
    PyObject* argv[8];
    size_t n = 1;
    for (nb::handle h : args) {
        if (n == 8) raise(PyExc_SystemError, "host::call_fn takes at most 7 arguments");
        argv[n++] = h.ptr();
    }
    return steal(PyObject_Vectorcall(fn.ptr(), argv + 1, (n - 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr));
}

// obj[key], obj[i] (a sequence index, negative counted from the end), obj[key] = value.
inline nb::object item(nb::handle obj, nb::handle key) {
    return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}
inline nb::object item(nb::handle obj, Py_ssize_t i) {
    return steal(PySequence_GetItem(obj.ptr(), i));
}
inline void set_item(nb::handle obj, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) != 0) rethrow();
}

// bool(obj), a == b, key in container, len(obj).
inline bool truth(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) rethrow();
    return r != 0;
}
inline bool equal(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) rethrow();
    return r != 0;
}
inline bool contains(nb::handle container, nb::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0) rethrow();
    return r != 0;
}
inline Py_ssize_t length(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) rethrow();
    return n;
}

// a + b, a - b, a * b with the host's operators (overloads and errors as in Python).
inline nb::object add(nb::handle a, nb::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline nb::object sub(nb::handle a, nb::handle b) {
    return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}
inline nb::object mul(nb::handle a, nb::handle b) {
    return steal(PyNumber_Multiply(a.ptr(), b.ptr()));
}

// "".join(str(p) for p in pieces) for pieces that are str already: a + b + ... as text.
inline nb::object concat(std::initializer_list<nb::handle> pieces) {
    nb::object out = steal(PyUnicode_FromStringAndSize("", 0));
    for (nb::handle p : pieces) out = steal(PyUnicode_Concat(out.ptr(), p.ptr()));
    return out;
}

// TypeError unless `value` is exactly a host list (not a subclass, not None), in the host's
// shape for a built-in function's argument: "f() argument 'x' must be list, not int".
inline void require_list(nb::handle value, const char* fname, const char* argname) {
    if (!PyList_CheckExact(value.ptr()))
        raise(PyExc_TypeError, "%s() argument '%s' must be list, not %.200s", fname, argname,
              Py_TYPE(value.ptr())->tp_name);
}

}  // namespace host
