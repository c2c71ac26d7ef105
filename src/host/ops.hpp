// Host operations on Python objects, each once: what `obj.name`, `obj.name = v`,
// `obj.name(*args)`, `obj[key]`, `bool(obj)`, `a + b`, `a, b = value` ... do in Python, with the
// host's errors thrown (host::rethrow) for the nearest guard. Header only.
#pragma once

#include <initializer_list>
#include <vector>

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

// obj.name(*args, **kw), the keywords named by the tuple `kwnames` (null: none) with their values
// at `kwvalues`, in the same order.
inline nb::object call_kw(nb::handle obj, Name& name, std::initializer_list<nb::handle> args,
                          PyObject* const* kwvalues, PyObject* kwnames) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> argv;
    argv.reserve(1 + args.size() + (size_t)nkw);
    argv.push_back(obj.ptr());
    for (nb::handle h : args) argv.push_back(h.ptr());
    size_t npos = argv.size();
    argv.insert(argv.end(), kwvalues, kwvalues + nkw);
    return steal(PyObject_VectorcallMethod(name.ptr(), argv.data(), npos, kwnames));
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

// hasattr(obj, name): only an AttributeError means absent; any other error is thrown.
inline bool has_attr(nb::handle obj, nb::handle name) {
    PyObject* found = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (found) {
        Py_DECREF(found);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) rethrow();
    PyErr_Clear();
    return false;
}

// obj[key], obj[i] (a sequence index, negative counted from the end), obj[key] = value.
inline nb::object item(nb::handle obj, nb::handle key) {
    return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}
inline nb::object item(nb::handle obj, Py_ssize_t i) {
    return steal(PySequence_GetItem(obj.ptr(), i));
}
// list[i] of a list the caller has checked is exactly a list: the list's own indexing (negative
// counted from the end, its IndexError), never a subclass's __getitem__.
inline nb::object list_item(nb::handle list, Py_ssize_t i) {
    Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    if (i < 0) i += n;
    if (i < 0 || i >= n) raise(PyExc_IndexError, "list index out of range");
    return nb::borrow(PyList_GET_ITEM(list.ptr(), i));
}
// The items of an exact list as they stand now, each held: a snapshot the list's later changes
// (a hook run while the items are used) do not disturb.
inline std::vector<nb::object> list_items(nb::handle list) {
    std::vector<nb::object> out;
    Py_ssize_t size = PyList_GET_SIZE(list.ptr());
    out.reserve((size_t)size);
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(nb::borrow(PyList_GET_ITEM(list.ptr(), i)));
    return out;
}
inline void set_item(nb::handle obj, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) != 0) rethrow();
}

// bool(obj), a == b, key in container, len(obj), isinstance(obj, cls).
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
inline bool isinstance(nb::handle obj, nb::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) rethrow();
    return r != 0;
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

// first, second = value: any iterable of exactly two items, with the host's errors.
inline void unpack_pair(nb::handle value, nb::object& first, nb::object& second) {
    PyObject* v = value.ptr();
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && PySequence_Fast_GET_SIZE(v) == 2) {
        // Both items are held before either output is assigned: letting an output's old value
        // go may run a finalizer that changes the list.
        nb::object a = nb::borrow(PySequence_Fast_GET_ITEM(v, 0));
        nb::object b = nb::borrow(PySequence_Fast_GET_ITEM(v, 1));
        first = std::move(a);
        second = std::move(b);
        return;
    }
    PyObject* it = PyObject_GetIter(v);
    if (!it) {
        // As the host's unpacking: only an object that cannot be iterated at all gets this text.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(v)->tp_iter &&
            !PySequence_Check(v)) {
            PyErr_Clear();
            raise(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        rethrow();
    }
    nb::object iter = nb::steal(it);
    nb::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(it);
        if (!next) {
            if (PyErr_Occurred()) rethrow();
            raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
        items[i] = nb::steal(next);
    }
    PyObject* more = PyIter_Next(it);
    if (more) {
        Py_DECREF(more);
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) rethrow();
    first = std::move(items[0]);
    second = std::move(items[1]);
}

// TypeError unless `value` is exactly a host list (not a subclass, not None), in the host's
// shape for a built-in function's argument: "f() argument 'x' must be list, not int".
inline void require_list(nb::handle value, const char* fname, const char* argname) {
    if (!PyList_CheckExact(value.ptr()))
        raise(PyExc_TypeError, "%s() argument '%s' must be list, not %.200s", fname, argname,
              Py_TYPE(value.ptr())->tp_name);
}

}  // namespace host
