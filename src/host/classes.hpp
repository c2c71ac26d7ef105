// Real Python classes built from C++: the class is made by calling its metaclass (type,
// abc.ABCMeta, a module's own metaclass) with a namespace of C++ methods, so MRO, isinstance,
// subclassing from Python and instance dictionaries behave exactly as for a class statement.
//
// Methods and properties are raw CPython descriptors (METH_FASTCALL, getset) declared on `object`
// by the kit (host/register.hpp), so they bind to any instance at the cost of a plain C call;
// this header holds what they share: the call's arguments (Args), the body shapes without a
// Signature and their trampolines, and make_class. Bodies may throw (host::raise,
// nb::python_error, ...): the trampolines turn that into a Python error. Every name passed in
// must outlive the module (string literals do).
#pragma once

#include "host/errors.hpp"

namespace host {

// An interned attribute name, created on first use (a failure raises) and kept for the life of
// the process.
class Name {
public:
    explicit constexpr Name(const char* text) : text_(text) {}
    PyObject* ptr() {
        if (!obj_) intern();
        return obj_;
    }
    nb::handle handle() { return nb::handle(ptr()); }
    const char* c_str() const { return text_; }

private:
    void intern();
    const char* text_;
    PyObject* obj_ = nullptr;
};

// Attribute access by interned name.
inline nb::object getattr(nb::handle obj, Name& name) {
    return steal(PyObject_GetAttr(obj.ptr(), name.ptr()));
}
inline void setattr(nb::handle obj, Name& name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) != 0) rethrow();
}

// The arguments of a vectorcall: positional values, then keyword values named by `kwnames`.
struct Args {
    PyObject* const* args;
    Py_ssize_t nargs;
    PyObject* kwnames;

    Py_ssize_t size() const { return nargs; }
    nb::handle operator[](Py_ssize_t i) const { return args[i]; }
    Py_ssize_t nkw() const { return kwnames ? PyTuple_GET_SIZE(kwnames) : 0; }
    nb::handle kwname(Py_ssize_t i) const { return PyTuple_GET_ITEM(kwnames, i); }
    nb::handle kwvalue(Py_ssize_t i) const { return args[nargs + i]; }
    // The value of keyword `name`, or a null handle when it was not given.
    nb::handle kw(Name& name) const;
    // The keywords as a new dict.
    nb::dict kwargs() const;
};

using NoArgsFn = nb::object (*)(nb::handle);
using ArgsFn = nb::object (*)(nb::handle, const Args&);
using SetFn = void (*)(nb::handle, nb::handle);

namespace detail {
template <NoArgsFn F>
PyObject* noargs_tramp(PyObject* self, PyObject*) noexcept {
    return guard([&] { return F(self).release().ptr(); });
}
template <NoArgsFn F>
PyObject* get_tramp(PyObject* self, void*) noexcept {
    return guard([&] { return F(self).release().ptr(); });
}
// Assigning or deleting a computed attribute that does not allow it: the host's property text.
int refuse_set(PyObject* self, PyObject* value, void* name) noexcept;
template <SetFn S>
int set_tramp(PyObject* self, PyObject* value, void* name) noexcept {
    if (!value) return refuse_set(self, value, name);
    PyObject* r = guard([&] {
        S(self, value);
        return Py_None;
    });
    return r ? 0 : -1;
}
}  // namespace detail

// Markers that abc.ABCMeta counts as abstract: a method and a read-only property. Calling or
// reading them raises NotImplementedError.
nb::object abstract_method(const char* name);
nb::object abstract_property(const char* name);

#if PY_VERSION_HEX >= 0x030D0000
namespace detail {
// Host quirk of 3.13: inspect.signature(cls) binds the `__init__` it finds to the class object
// itself, which a method descriptor refuses. make_class keeps a class's `__init__` method
// descriptor in this wrapper: calls go straight to the descriptor (the host calls it unbound,
// like a method descriptor), an instance binds as the descriptor binds, the class reads the
// descriptor itself, and anything else binds as a bound method that checks `self` when called.
struct InitMethod {
    PyObject_HEAD
    PyObject* descr;
    vectorcallfunc descr_call;
    vectorcallfunc vectorcall;
};
// The wrapper's type once the first class is made; null before.
extern PyTypeObject* init_method_type;
}  // namespace detail
#endif

// The method descriptor inside the wrapper make_class keeps `__init__` in (3.13 and later);
// `obj` itself for any other object.
inline PyObject* unwrap_init(PyObject* obj) {
#if PY_VERSION_HEX >= 0x030D0000
    if (Py_IS_TYPE(obj, detail::init_method_type))
        return reinterpret_cast<detail::InitMethod*>(obj)->descr;
#endif
    return obj;
}

// metaclass(name, bases, ns) with __module__ and __qualname__ filled in when absent, then
// split_signature_header(cls).
nb::object make_class(nb::handle metaclass, const char* name, nb::handle bases, nb::dict ns,
                      const char* module);

// For a class whose docstring opens with a signature header, "Name(params)\n--\n\n" (how a class
// gives inspect a signature it cannot find otherwise): the type's tp_doc, copied from the
// docstring when the class was made, keeps the whole text, which its __text_signature__ is read
// from; the class's own __doc__ becomes the text after the header, as a built-in class's reads.
// Nothing changes when there is no header or tp_doc does not hold the docstring as it stands.
void split_signature_header(nb::handle cls);

// func(self, *args, **kw): an unbound call with self placed before the given arguments.
nb::object call_unbound(nb::handle func, nb::handle self, const Args& a);

// Cooperative construction: calls the __init__ that follows `own_cls` in type(self).__mro__
// with the same arguments (what super(own_cls, self).__init__(*args, **kw) would call).
void call_next_init(nb::handle own_cls, nb::handle self, const Args& a);

}  // namespace host
