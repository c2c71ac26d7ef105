// The keywords a constructor hands up a cooperative chain: those of its call that no parameter
// of its Signature names, as the arguments of the next `__init__` (what `super().__init__(**kw)`
// passes). The caller's own names and values are handed on when every keyword passes on or none
// does, so the usual call (`Node(a, b, kernel=k)`) allocates nothing; a new names tuple is made
// only when some keywords are bound and others pass on. `bound` is what host::bind filled for the
// call: from it PassOn counts the keywords that named a parameter, so the usual calls compare no
// names at all.
#pragma once

#include <vector>

#include "host/binder.hpp"

namespace host {

class PassOn {
public:
    PassOn(const Signature& s, const Args& a, const nb::handle* bound);
    PassOn(const PassOn&) = delete;
    PassOn& operator=(const PassOn&) = delete;

    // Keyword arguments only (no positionals); never a null array, even when empty.
    const Args& args() const { return args_; }

private:
    Args args_;
    nb::object names_;
    std::vector<PyObject*> values_;
};

}  // namespace host
