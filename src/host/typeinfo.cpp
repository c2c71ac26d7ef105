#include "host/typeinfo.hpp"

namespace host {

nb::object type_lookup(PyTypeObject* type, PyObject* name) {
    // Private but exported, and what the interpreter's own attribute lookup calls; 3.13 adds a
    // form that returns a new reference, safe even if the class changes while the caller holds
    // the result.
#if PY_VERSION_HEX >= 0x030D0000
    return nb::steal(_PyType_LookupRef(type, name));
#else
    return nb::borrow(_PyType_Lookup(type, name));
#endif
}

unsigned type_version(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Type_AssignVersionTag(type)) return 0;
#else
    // 3.11 has no call that assigns a tag; a lookup through the method cache assigns one.
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
        static Name probe("__init__");
        type_lookup(type, probe.ptr());
        if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
    }
#endif
    return type->tp_version_tag;
}

// The descriptor structs of the non-limited API (cpython/descrobject.h), unchanged from 3.11 to
// 3.13. The exact type is checked first: neither descriptor type can be subclassed.
PyMethodDef* method_def(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyMethodDescr_Type)) return nullptr;
    return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method;
}

PyTypeObject* method_class(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyMethodDescr_Type)) return nullptr;
    return PyDescr_TYPE(descr);
}

PyGetSetDef* getset_def(PyObject* descr) {
    if (!Py_IS_TYPE(descr, &PyGetSetDescr_Type)) return nullptr;
    return reinterpret_cast<PyGetSetDescrObject*>(descr)->d_getset;
}

}  // namespace host
