#include "host/pass_on.hpp"

#include <algorithm>

namespace host {

namespace {

// Whether `key` names a parameter of `s` that takes a keyword (positional-only ones do not).
bool named(const Signature& s, PyObject* key) {
    for (size_t i = 0; i < s.count; ++i)
        if (s.params[i].kind != Kind::PositionalOnly &&
            PyUnicode_CompareWithASCIIString(key, s.params[i].name) == 0)
            return true;
    return false;
}

PyObject* const kNoArgs[1] = {nullptr};  // empty, but not a null array

}  // namespace

PassOn::PassOn(const Signature& s, const Args& a, const nb::handle* bound)
    : args_{kNoArgs, 0, nullptr} {
    Py_ssize_t nkw = a.nkw();
    if (nkw == 0) return;
    // Every parameter that holds a value past those the positional arguments filled was given
    // by exactly one keyword (the binder refuses a doubled one).
    size_t filled = 0;
    for (size_t i = 0; i < s.count; ++i)
        if (bound[i].is_valid()) ++filled;
    size_t by_position = std::min(static_cast<size_t>(a.nargs), s.positional());
    Py_ssize_t left = nkw - static_cast<Py_ssize_t>(filled - by_position);
    if (left == 0) return;
    if (left == nkw) {
        args_ = Args{a.args + a.nargs, 0, a.kwnames};
        return;
    }
    names_ = steal(PyTuple_New(left));
    values_.reserve(static_cast<size_t>(left));
    Py_ssize_t j = 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = a.kwname(k).ptr();
        if (named(s, key)) continue;
        PyTuple_SET_ITEM(names_.ptr(), j++, nb::borrow(key).release().ptr());
        values_.push_back(a.kwvalue(k).ptr());
    }
    args_ = Args{values_.data(), 0, names_.ptr()};
}

}  // namespace host
