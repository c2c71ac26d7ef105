// isinstance against a fixed table of classes, memoised per type.
//
// Passes test every node against the same few category classes (abc.ABCMeta classes, whose
// isinstance costs a few hundred nanoseconds). `Categories::of(obj)` answers all of them at once
// as a bit mask, computed by the host's own isinstance the first time a type is seen and then
// reused while nothing that could change the answer has changed:
//   - the type itself, its bases, each table class and its metaclass (their version tags: any
//     attribute or base change invalidates them, and the tags of every class derived from the
//     changed one), and the ABC registry (abc.get_cache_token(), bumped by every register()),
//     read at every call; an answer is stored only when neither the token, the table nor the
//     object's class moved while the host computed it;
//   - only types whose `__class__` is object's own and whose attribute access is the generic
//     one are memoised, so the answer cannot depend on the instance.
// Anything else is answered by the host's isinstance on every call.
#pragma once

#include <cstdint>
#include <vector>

#include "host/errors.hpp"

namespace host {

class Categories {
public:
    // Adds a class to the table; returns its bit (1 << position). At most 32 classes.
    uint32_t add(nb::handle cls);
    // Bits of the table classes `obj` is an instance of (the host's isinstance for each).
    uint32_t of(nb::handle obj);

private:
    struct Entry {
        const void* type = nullptr;  // identity only, never dereferenced
        unsigned int version = 0;
        uint32_t bits = 0;
    };
    static constexpr size_t kSlots = 256, kProbes = 8;

    uint32_t compute(nb::handle obj);
    bool world_unchanged();
    void renew_world();
    unsigned long long token();

    // What the world check reads: each table class's metaclass (identity); the version tag of
    // each distinct metaclass; the version tag of each table class that no other table class
    // derives from (a change to a class clears the tags of all classes derived from it, so a
    // derived class's unchanged tag vouches for its bases).
    struct Watch {
        const void* cls;  // identity only
        const void* meta;
    };
    struct Version {
        PyTypeObject* type;  // a table class or its metaclass, kept alive by classes_
        unsigned int version;
    };

    std::vector<nb::object> classes_;
    std::vector<Watch> watch_;
    std::vector<Version> versions_;
    nb::object token_fn_;            // abc.get_cache_token
    PyCFunction token_c_ = nullptr;  // its C body, when it is a plain no-argument builtin
    unsigned long long token_ = ~0ULL;
    unsigned long long renewals_ = 0;  // renew_world() calls so far
    bool world_valid_ = false;
    Entry slots_[kSlots];
};

}  // namespace host
