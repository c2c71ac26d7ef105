// Import tables and category tables generated from one list. A module names the classes it takes
// from another module once, in an X-macro list; the index enum, the name table and the category
// bits all come from that list, so their orders cannot drift apart:
//
//   #define RULES_IMPORTS(X) X(IRWait) X(IRNop) X(UnfixIR)
//   enum Imp : int { RULES_IMPORTS(HOST_IMPORT_INDEX) kImportCount };
//   constexpr const char* kImportNames[] = {RULES_IMPORTS(HOST_IMPORT_NAME)};
//   nb::object imported[kImportCount];          // in the module state
//   host::import_table(opnodes, kImportNames, imported, &st.cats);
//   ... st.cats.of(node) & host::bit(kIRWait) ...
#pragma once

#include <cstdint>

#include "host/category.hpp"
#include "host/classes.hpp"

#define HOST_IMPORT_INDEX(name) k##name,
#define HOST_IMPORT_NAME(name) #name,

namespace host {

// The category bit of entry `i` of an import table (all entries added, in list order).
constexpr uint32_t bit(int i) { return 1u << i; }

// out[i] = getattr(module, names[i]) for each entry, in order; with `cats`, each class is added
// to the category table as well and must get bit(i) (a SystemError at load otherwise: the table
// held other classes before, or more than it can).
void import_table(nb::handle module, const char* const* names, size_t count, nb::object* out,
                  Categories* cats);

template <size_t N>
void import_table(nb::handle module, const char* const (&names)[N], nb::object (&out)[N],
                  Categories* cats = nullptr) {
    import_table(module, names, N, out, cats);
}

}  // namespace host
