// What the interpreter knows about a class and about a C descriptor, read in one place.
//
// The host offers no public call for these facts: the attribute that a class's MRO resolves to
// (without binding it and without the metaclass), a tag that tells whether a class changed since
// it was last seen, an attribute read that reports absence without an error (before 3.13), and
// the C table entry and class behind a method, class-method or getset descriptor.
// These helpers are the only code that reaches past the public C API for them; each says which
// interpreter call or struct it uses, and uses the public one where the interpreter has it.
#pragma once

#include "host/classes.hpp"

namespace host {

// The object that `name` (a str) resolves to along type.__mro__, as the host's own attribute
// lookup finds it on the class: unbound, the metaclass not consulted, through the interpreter's
// method cache. A new reference, or an empty object when no class along the MRO defines `name`.
// Never raises.
inline nb::object type_lookup(PyTypeObject* type, PyObject* name) {
    // Private but exported, and what the interpreter's own attribute lookup calls; 3.13 adds a
    // form that returns a new reference, safe even if the class changes while the caller holds
    // the result.
#if PY_VERSION_HEX >= 0x030D0000
    return nb::steal(_PyType_LookupRef(type, name));
#else
    return nb::borrow(_PyType_Lookup(type, name));
#endif
}

// The version tag of `type`: it changes whenever the class or one of its bases is modified
// (an attribute assigned or deleted, __bases__ replaced). 0 when no tag can be assigned, so a
// recorded 0 never matches.
unsigned type_version(PyTypeObject* type);

// The tag `type` holds now, without assigning one: 0 from a change until type_version gives it a
// new one. A plain field read (tp_version_tag, which the host documents for internal use).
inline unsigned held_version(PyTypeObject* type) { return type->tp_version_tag; }

// getattr(obj, name) that reports an absent attribute without making an AttributeError: 1 with
// `*out` a new reference, 0 when absent, -1 with an error set. The public call from 3.13, the
// private one it replaces before.
inline int optional_attr_raw(PyObject* obj, PyObject* name, PyObject** out) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(obj, name, out);
#else
    return _PyObject_LookupAttr(obj, name, out);
#endif
}

// The descriptor structs of the non-limited API (cpython/descrobject.h), unchanged from 3.11 to
// 3.13. The exact type is checked first: neither descriptor type can be subclassed.

// The method table entry a method descriptor was made from (also when make_class keeps it
// wrapped, see unwrap_init); null for any other object.
inline PyMethodDef* method_def(PyObject* descr) {
    descr = unwrap_init(descr);
    if (!Py_IS_TYPE(descr, &PyMethodDescr_Type)) return nullptr;
    return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method;
}

// The method table entry a class-method descriptor was made from; null for any other object.
inline PyMethodDef* class_method_def(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyClassMethodDescr_Type)) return nullptr;
    return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method;
}

// The getset entry a getset descriptor was made from; null for any other object.
inline PyGetSetDef* getset_def(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyGetSetDescr_Type)) return nullptr;
    return reinterpret_cast<PyGetSetDescrObject*>(descr)->d_getset;
}

// The class a method descriptor belongs to (its __objclass__), which `self` must be an instance
// of; null for any other object.
inline PyTypeObject* method_class(PyObject* descr) {
    descr = unwrap_init(descr);
    if (!Py_IS_TYPE(descr, &PyMethodDescr_Type)) return nullptr;
    return PyDescr_TYPE(descr);
}

// The class a getset descriptor was made for (its __objclass__); null for any other object.
inline PyTypeObject* getset_class(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyGetSetDescr_Type)) return nullptr;
    return PyDescr_TYPE(descr);
}

// True when calling method descriptor `descr` on `self` runs body F, a method without arguments
// registered under any Signature: it was made from F (on any class it was remade on) and `self`
// is an instance of its class, so the host would neither refuse the call nor run anything else.
// (host::runs<S, F> of host/register.hpp is the same test for one registration.)
template <NoArgsFn F>
bool runs_method(PyObject* descr, PyObject* self) {
    PyMethodDef* def = method_def(descr);
    return def && def->ml_meth == (PyCFunction)(void (*)())detail::noargs_tramp<F> &&
           PyObject_TypeCheck(self, method_class(descr));
}

}  // namespace host
