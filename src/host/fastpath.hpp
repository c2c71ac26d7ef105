// Guards for fast paths that skip the host's attribute machinery: optional attribute reads
// without building an AttributeError, and a recorded class version tag that tells whether a
// class (or any of its bases) was changed since.
#pragma once

#include "host/typeinfo.hpp"

namespace host {

// getattr(obj, name, <absent>): true with `out` set when present; false when the lookup raised
// AttributeError (cleared); any other error is thrown.
inline bool optional_attr(nb::handle obj, PyObject* name, nb::object& out) {
    PyObject* r = nullptr;
    int found = optional_attr_raw(obj.ptr(), name, &r);
    if (found < 0) rethrow();
    out = nb::steal(r);
    return found > 0;
}

// A class and its version tag when recorded: unchanged() holds while neither the class nor any
// base was modified (any change gives the class a new tag).
struct ClassMark {
    PyObject* cls = nullptr;  // owned for the life of the process
    unsigned tag = 0;
    void record(nb::handle c) {
        if (!cls) cls = nb::borrow(c).release().ptr();
        tag = type_version(reinterpret_cast<PyTypeObject*>(cls));
    }
    bool unchanged() const {
        // A change clears the tag (to 0) before any new one is given, so an equal tag is proof;
        // otherwise ask for the current tag (which assigns one when it was cleared).
        auto* tp = reinterpret_cast<PyTypeObject*>(cls);
        return tag != 0 && (held_version(tp) == tag || type_version(tp) == tag);
    }
    // `obj` is exactly of this class and the class is unchanged.
    bool holds(PyObject* obj) const { return (PyObject*)Py_TYPE(obj) == cls && unchanged(); }
};

}  // namespace host
