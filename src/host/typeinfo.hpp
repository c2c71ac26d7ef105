// What the interpreter knows about a class and about a C descriptor, read in one place.
//
// The host offers no public call for three of these facts: the attribute that a class's MRO
// resolves to (without binding it and without the metaclass), a tag that tells whether a class
// changed since it was last seen, and the C table entry behind a method or getset descriptor.
// These helpers are the only code that reaches past the public C API for them; each says which
// interpreter call or struct it uses, and uses the public one where the interpreter has it.
#pragma once

#include "host/classes.hpp"

namespace host {

// The object that `name` (a str) resolves to along type.__mro__, as the host's own attribute
// lookup finds it on the class: unbound, the metaclass not consulted, through the interpreter's
// method cache. A new reference, or an empty object when no class along the MRO defines `name`.
// Never raises.
nb::object type_lookup(PyTypeObject* type, PyObject* name);

// The version tag of `type`: it changes whenever the class or one of its bases is modified
// (an attribute assigned or deleted, __bases__ replaced). 0 when no tag can be assigned, so a
// recorded 0 never matches.
unsigned type_version(PyTypeObject* type);

// The method table entry a method descriptor was made from; null for any other object.
PyMethodDef* method_def(PyObject* descr);
// The getset entry a getset descriptor was made from; null for any other object.
PyGetSetDef* getset_def(PyObject* descr);

// The class a method descriptor belongs to (its __objclass__), which `self` must be an instance
// of; null for any other object.
PyTypeObject* method_class(PyObject* descr);

// True when calling method descriptor `descr` on `self` runs body F: it was made by method<F>()
// (on any class it was remade on) and `self` is an instance of its class, so the host would
// neither refuse the call nor run anything else.
template <auto F>
bool runs_method(PyObject* descr, PyObject* self) {
    PyMethodDef* def = method_def(descr);
    return def && def->ml_meth == detail::trampoline<F>() &&
           PyObject_TypeCheck(self, method_class(descr));
}

}  // namespace host
