// copy.copy(obj) with one shortcut. For an instance whose copy the host makes as
// cls.__new__(cls) followed by new.__dict__.update(obj.__dict__) (a plain class: made by `type`,
// generic attribute access, an instance dict, no __slots__, none of the copy and pickle hooks
// anywhere but on `object`, in neither copy's nor copyreg's dispatch table; or a class the caller
// vouches for), that is done directly. Everything a caller may change is checked at each call:
// the `copy` module given (the caller's global, read afresh) must be the original with its
// `copy`, `_reconstruct` and `_copy_dispatch`, copyreg's `__newobj__` and `dispatch_table` must
// be the originals, and the instance's own dict must hold only exact str keys, none a hook name.
// Any other object is copied by calling `copy_module.copy(obj)`.
#pragma once

#include "host/classes.hpp"

namespace host {

// `vouched`: the caller has shown that the class's copy is the new-and-update above (its own
// version-tag check, for example); otherwise the class is tested here, once per class version.
nb::object shallow_copy(nb::handle obj, nb::handle copy_module, bool vouched = false);

}  // namespace host
