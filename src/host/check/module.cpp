// tarvik._hostcheck: exposes the host-semantics helpers so the tests can compare them with the
// host itself. Not part of the public interface, but installed with the package: every function
// checks its arguments like a built-in function, so no call can reach a helper with a missing
// argument or one of the wrong type.
#include <cstring>

#include "host/classes.hpp"
#include "host/numeric.hpp"
#include "host/params.hpp"

namespace {

// Positional arguments only, exactly `count` of them; otherwise the host's TypeError.
void expect_args(const host::Args& a, const char* fname, Py_ssize_t count) {
    host::exact_positional(a, fname, count, 0);
}

// A str argument as UTF-8 text without embedded NULs (the helpers take C strings).
const char* text_arg(nb::handle value, const char* fname, int position) {
    if (!PyUnicode_Check(value.ptr()))
        host::raise(PyExc_TypeError, "%s() argument %d must be str, not %.200s", fname, position,
                    Py_TYPE(value.ptr())->tp_name);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) host::rethrow();
    if (std::strlen(text) != static_cast<size_t>(size))
        host::raise(PyExc_ValueError, "embedded null character");
    return text;
}

nb::object call_round(nb::handle, const host::Args& a) {
    expect_args(a, "round", 1);
    return host::round_half_even(host::to_float(a[0], "x"));
}
nb::object call_trunc(nb::handle, const host::Args& a) {
    expect_args(a, "trunc", 1);
    return host::trunc_to_int(host::to_float(a[0], "x"));
}
nb::object call_ceil(nb::handle, const host::Args& a) {
    expect_args(a, "ceil", 1);
    return host::ceil_to_int(host::to_float(a[0], "x"));
}
nb::object call_floordiv(nb::handle, const host::Args& a) {
    expect_args(a, "floordiv", 2);
    return host::to_int(host::floordiv(host::as_i64(a[0]), host::as_i64(a[1])));
}
nb::object call_floormod(nb::handle, const host::Args& a) {
    expect_args(a, "floormod", 2);
    return host::to_int(host::floormod(host::as_i64(a[0]), host::as_i64(a[1])));
}
nb::object call_float_floordiv(nb::handle, const host::Args& a) {
    expect_args(a, "float_floordiv", 2);
    return nb::float_(host::float_floordiv(host::to_float(a[0], "a"), host::to_float(a[1], "b")));
}
nb::object call_float_mod(nb::handle, const host::Args& a) {
    expect_args(a, "float_mod", 2);
    return nb::float_(host::float_mod(host::to_float(a[0], "a"), host::to_float(a[1], "b")));
}
nb::object call_shl(nb::handle, const host::Args& a) {
    expect_args(a, "shl", 2);
    return host::shl(host::as_i64(a[0]), host::as_i64(a[1]));
}
nb::object call_low_bits(nb::handle, const host::Args& a) {
    expect_args(a, "low_bits", 2);
    return host::low_bits(a[0], host::as_i64(a[1]));
}
nb::object call_to_float(nb::handle, const host::Args& a) {
    expect_args(a, "to_float", 1);
    return nb::float_(host::to_float(a[0], "value"));
}
nb::object call_repr_double(nb::handle, const host::Args& a) {
    expect_args(a, "repr_double", 1);
    return nb::str(host::repr_double(host::to_float(a[0], "x")).c_str());
}
nb::object call_format(nb::handle, const host::Args& a) {
    expect_args(a, "format", 2);
    return host::format(a[0], text_arg(a[1], "format", 2));
}

}  // namespace

NB_MODULE(_hostcheck, m) {
    struct Entry {
        const char* name;
        nb::object fn;
    };
    Entry entries[] = {
        {"round", host::method<call_round>("round")},
        {"trunc", host::method<call_trunc>("trunc")},
        {"ceil", host::method<call_ceil>("ceil")},
        {"floordiv", host::method<call_floordiv>("floordiv")},
        {"floormod", host::method<call_floormod>("floormod")},
        {"float_floordiv", host::method<call_float_floordiv>("float_floordiv")},
        {"float_mod", host::method<call_float_mod>("float_mod")},
        {"shl", host::method<call_shl>("shl")},
        {"low_bits", host::method<call_low_bits>("low_bits")},
        {"to_float", host::method<call_to_float>("to_float")},
        {"repr_double", host::method<call_repr_double>("repr_double")},
        {"format", host::method<call_format>("format")},
    };
    // The helpers are method descriptors; bind them to the module object as plain functions.
    for (auto& e : entries) m.attr(e.name) = e.fn.attr("__get__")(m);
}
