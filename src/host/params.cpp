/*
 * Binds call arguments to named parameters the way the host binds a def, with its TypeError texts.
 * Positionals fill slots in order, then keywords by name, then defaults, and every slot still
 * empty is reported.
 */
#include "host/params.hpp"

#include <string>

namespace host {

void bind_slots(const Args& a, const char* fname, const Slot* slots, size_t n, nb::handle* out,
                int self_count) {
    size_t required = 0;
    for (size_t i = 0; i < n; ++i)
        if (!slots[i].dflt) ++required;
    // With slots a and b and self_count 1, three positionals give 'f() takes 3 positional
    // arguments but 4 were given'.
    if ((size_t)a.nargs > n) {
        size_t given = a.nargs + self_count, most = n + self_count;
        if (required == n)
            raise(PyExc_TypeError, "%s() takes %zu positional argument%s but %zu %s given", fname,
                  most, most == 1 ? "" : "s", given, given == 1 ? "was" : "were");
        raise(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zu were given",
              fname, required + self_count, most, given);
    }
    // Unfilled slots are null handles, so a keyword aimed at a slot that a positional already
    // filled is caught as a duplicate.
    for (size_t i = 0; i < n; ++i) out[i] = nb::handle();
    for (Py_ssize_t i = 0; i < a.nargs; ++i) out[i] = a.args[i];
    for (Py_ssize_t k = 0; k < a.nkw(); ++k) {
        PyObject* key = a.kwname(k).ptr();
        size_t i = 0;
        while (i < n && PyUnicode_CompareWithASCIIString(key, slots[i].name) != 0) ++i;
        if (i == n)
            raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
        if (out[i].is_valid())
            raise(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                  slots[i].name);
        out[i] = a.kwvalue(k);
    }
    std::string missing;
    size_t count = 0, total = 0;
    // total is counted first so the separator loop knows which missing name comes last.
    for (size_t i = 0; i < n; ++i)
        if (!out[i].is_valid() && !slots[i].dflt) ++total;
    for (size_t i = 0; i < n; ++i) {
        if (out[i].is_valid()) continue;
        if (slots[i].dflt) {
            out[i] = slots[i].dflt;
            continue;
        }
        // The host's list: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
        ++count;
        // For three missing names a, b and c this builds 'a', 'b', and 'c'; for two it builds 'a'
        // and 'b'.
        if (count > 1) missing += total > 2 ? (count == total ? ", and " : ", ") : " and ";
        missing += "'";
        missing += slots[i].name;
        missing += "'";
    }
    if (total)
        raise(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", fname, total,
              total == 1 ? "" : "s", missing.c_str());
}

void exact_positional(const Args& a, const char* fname, Py_ssize_t n, int self_count) {
    // Keywords are checked before the count, so a call with both faults reports the keywords.
    if (a.nkw()) raise(PyExc_TypeError, "%s() takes no keyword arguments", fname);
    if (a.nargs != n) {
        Py_ssize_t most = n + self_count, given = a.nargs + self_count;
        raise(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", fname, most,
              most == 1 ? "" : "s", given, given == 1 ? "was" : "were");
    }
}

}  // namespace host
