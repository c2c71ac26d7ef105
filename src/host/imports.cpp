/*
 * Fills an import table from a module's attributes in list order, and checks that each class gets
 * the category bit matching its index.
 */
#include "host/imports.hpp"

namespace host {

void import_table(nb::handle module, const char* const* names, size_t count, nb::object* out,
                  Categories* cats) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = steal(PyObject_GetAttrString(module.ptr(), names[i]));
        if (!cats) continue;
        uint32_t got = cats->add(out[i]);
        if (got != bit(static_cast<int>(i)))
            raise(PyExc_SystemError, "category table: %s got bit 0x%x, not 0x%x", names[i],
                  static_cast<unsigned>(got), static_cast<unsigned>(bit(static_cast<int>(i))));
    }
}

}  // namespace host
