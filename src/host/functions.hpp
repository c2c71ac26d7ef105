// Plain host functions made from C++ bodies (builtin function objects), and the class-method and
// static-method wrappers built on them. Bodies have the shapes of host/classes.hpp:
//
//   nb::object f(const host::Args& a)                   // plain function
//   nb::object g(nb::handle first, const host::Args& a) // the first positional argument apart
//                                                       // (the class of a class method)
// Superseded by host/register.hpp (module_function, ClassBuilder::class_method/static_method):
// kept until the last module is ported, then deleted.
#pragma once

#include "host/classes.hpp"

namespace host {

using FreeFn = nb::object (*)(const Args&);

namespace detail {
template <FreeFn F>
PyObject* free_tramp(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames) noexcept {
    return guard(
        [&] { return F(Args{args, PyVectorcall_NARGS(nargsf), kwnames}).release().ptr(); });
}
[[noreturn]] void missing_first(PyObject* fn_self);
template <ArgsFn F>
PyObject* first_tramp(PyObject* fn_self, PyObject* const* args, Py_ssize_t nargsf,
                      PyObject* kwnames) noexcept {
    return guard([&] {
        Py_ssize_t n = PyVectorcall_NARGS(nargsf);
        if (n < 1) missing_first(fn_self);
        return F(args[0], Args{args + 1, n - 1, kwnames}).release().ptr();
    });
}
// A builtin function object named `name`, its __module__ `module`.
nb::object builtin(const char* name, PyCFunction fn, const char* module);
}  // namespace detail

template <FreeFn F>
nb::object function(const char* name, const char* module) {
    return detail::builtin(name, (PyCFunction)(void (*)())detail::free_tramp<F>, module);
}

// A function whose first positional argument is handed apart (`self` or `cls`).
template <ArgsFn F>
nb::object function_of_first(const char* name, const char* module) {
    return detail::builtin(name, (PyCFunction)(void (*)())detail::first_tramp<F>, module);
}

// classmethod(f) and staticmethod(f) for a class namespace.
nb::object classmethod(nb::handle fn);
nb::object staticmethod(nb::handle fn);

template <ArgsFn F>
nb::object class_method(const char* name, const char* module) {
    return classmethod(function_of_first<F>(name, module));
}
template <FreeFn F>
nb::object static_method(const char* name, const char* module) {
    return staticmethod(function<F>(name, module));
}

}  // namespace host
