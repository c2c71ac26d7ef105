// Calls as the host makes them: binding a call with a **kwargs parameter, exact-list arguments,
// two-item unpacking, method calls by name. Header only.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "host/classes.hpp"
#include "host/params.hpp"

namespace host {

// Superseded by the kit's binder with a **kw parameter (host/binder.hpp); goes with params.hpp.
// Binds `a` like `def fname(self, <slots>, **kwargs)`: keywords that name no slot go into
// `kwargs`, the others are bound as host::bind_slots binds them.
template <size_t N>
std::array<nb::handle, N> bind_slots_kwargs(const Args& a, const char* fname,
                                            const Slot (&slots)[N], nb::dict& kwargs,
                                            int self_count = 1) {
    std::vector<PyObject*> argv(a.args, a.args + a.nargs);
    nb::list names;
    for (Py_ssize_t k = 0; k < a.nkw(); ++k) {
        PyObject* key = a.kwname(k).ptr();
        bool named = false;
        for (const Slot& s : slots)
            named = named || PyUnicode_CompareWithASCIIString(key, s.name) == 0;
        if (named) {
            names.append(nb::handle(key));
            argv.push_back(a.kwvalue(k).ptr());
        } else if (PyDict_SetItem(kwargs.ptr(), key, a.kwvalue(k).ptr()) != 0) {
            rethrow();
        }
    }
    nb::object kwnames = steal(PyList_AsTuple(names.ptr()));
    argv.push_back(nullptr);  // never an empty array
    Args bound{argv.data(), a.nargs, PyTuple_GET_SIZE(kwnames.ptr()) ? kwnames.ptr() : nullptr};
    return bind_slots(bound, fname, slots, self_count);
}

// TypeError unless `value` is exactly a host list (not a subclass, not None). Superseded by the
// three-argument host::require_list of host/ops.hpp (the built-in argument shape).
inline void require_list(nb::handle value, const char* param) {
    if (!PyList_CheckExact(value.ptr()))
        raise(PyExc_TypeError, "%s must be list, not %.200s", param, Py_TYPE(value.ptr())->tp_name);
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
        PyObject* item = PyIter_Next(it);
        if (!item) {
            if (PyErr_Occurred()) rethrow();
            raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
        }
        items[i] = nb::steal(item);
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

// obj.name(*args) through the normal attribute lookup, so overrides are honoured.
inline nb::object call_method(nb::handle obj, Name& name, std::initializer_list<nb::handle> args,
                              PyObject* kwnames = nullptr) {
    PyObject* argv[8];
    size_t n = 0;
    argv[n++] = obj.ptr();
    for (nb::handle h : args) argv[n++] = h.ptr();
    size_t npos = n - (kwnames ? static_cast<size_t>(PyTuple_GET_SIZE(kwnames)) : 0);
    return steal(PyObject_VectorcallMethod(name.ptr(), argv, npos | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           kwnames));
}

// isinstance(obj, cls) with the host's errors.
inline bool isinstance(nb::handle obj, nb::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) rethrow();
    return r != 0;
}

}  // namespace host
