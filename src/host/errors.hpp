// Raising host exceptions from C++ and keeping C++ exceptions from leaking to the caller.
#pragma once

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace host {

// Sets `type` with a printf-style message (PyUnicode_FromFormat codes) and throws, so the
// error travels up the C++ stack to the nearest guard, which hands it back to Python.
[[noreturn]] void raise(PyObject* type, const char* fmt, ...);

// Sets `type` with an already built message object (any object: str, tuple of args...).
[[noreturn]] void raise_obj(PyObject* type, nb::handle value);

// Raises type(message) with `cause` as its __cause__, as `raise type(message) from cause`.
[[noreturn]] void raise_from(PyObject* type, nb::handle message, nb::handle cause);

// Throws the error that a failed C-API call left set.
[[noreturn]] void rethrow();

// Owning reference from a new reference; a null result means a Python error is set.
inline nb::object steal(PyObject* o) {
    if (!o) rethrow();
    return nb::steal(o);
}

// Converts the exception in flight into a set Python error. Call only inside a catch block.
void set_error_from_current_exception() noexcept;

// Runs `fn` and turns any C++ exception into a set Python error and a null result.
template <class Fn>
PyObject* guard(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

}  // namespace host
