// Binding a call's arguments to a fixed list of positional-or-keyword parameters, with the
// host's TypeError texts for missing, surplus, doubled and unknown arguments.
// Superseded by the kit's binder (host/binder.hpp): kept until the last module is ported, then
// deleted.
#pragma once

#include <array>
#include <cstddef>

#include "host/classes.hpp"

namespace host {

// One parameter: its name and its default (null: required).
struct Slot {
    const char* name;
    PyObject* dflt = nullptr;
};

// Binds `a` like the host binds `def fname(self, <slots>)` (self counted in the texts when
// `self_count` is 1). `out[i]` receives the i-th value or its default; no keyword may be left over.
void bind_slots(const Args& a, const char* fname, const Slot* slots, size_t n, nb::handle* out,
                int self_count);

template <size_t N>
std::array<nb::handle, N> bind_slots(const Args& a, const char* fname, const Slot (&slots)[N],
                                     int self_count = 1) {
    std::array<nb::handle, N> out{};
    bind_slots(a, fname, slots, N, out.data(), self_count);
    return out;
}

// Raises the host's TypeError unless the call has exactly `n` positional arguments and no keyword.
void exact_positional(const Args& a, const char* fname, Py_ssize_t n, int self_count = 1);

}  // namespace host
