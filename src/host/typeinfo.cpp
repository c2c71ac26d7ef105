#include "host/typeinfo.hpp"

namespace host {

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

}  // namespace host
