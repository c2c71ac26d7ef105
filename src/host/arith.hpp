// a / b, a // b and a % b with the host's operators (overloads and errors as in Python), beside
// the a + b, a - b and a * b of host/ops.hpp. Header only.
#pragma once

#include "host/classes.hpp"

namespace host {

inline nb::object true_div(nb::handle a, nb::handle b) {
    return steal(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}
inline nb::object floor_div(nb::handle a, nb::handle b) {
    return steal(PyNumber_FloorDivide(a.ptr(), b.ptr()));
}
inline nb::object mod(nb::handle a, nb::handle b) {
    return steal(PyNumber_Remainder(a.ptr(), b.ptr()));
}

}  // namespace host
