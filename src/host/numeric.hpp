// Host (Python) arithmetic that C++ gets wrong by default: half-even rounding, floored division,
// checked float-to-integer conversion, unbounded shifts and masks, float and integer text.
#pragma once

#include <cstdint>
#include <string>

#include "host/errors.hpp"

namespace host {

// round(x) for a float: half to even; NaN gives ValueError, infinities OverflowError.
nb::object round_half_even(double x);

// int(x) for a float: truncation toward zero, with the host's errors for NaN and infinities.
nb::object trunc_to_int(double x);

// math.ceil(x) for a float, as a Python int.
nb::object ceil_to_int(double x);

// a // b and a % b on integers, rounding toward minus infinity. ZeroDivisionError on b == 0,
// OverflowError for INT64_MIN // -1.
int64_t floordiv(int64_t a, int64_t b);
int64_t floormod(int64_t a, int64_t b);

// a // b and a % b on floats, exactly as the host computes them (sign of zero included).
double float_floordiv(double a, double b);
double float_mod(double a, double b);

// value << count and value & ((1 << bits) - 1) on unbounded integers. A negative count raises
// the host's ValueError; large counts give big integers, never undefined behaviour.
nb::object shl(nb::handle value, nb::handle count);
nb::object shl(int64_t value, int64_t count);
nb::object low_bits(nb::handle value, int64_t bits);

// Python int from a C integer, and back (OverflowError when out of range, TypeError for non-ints
// without __index__).
inline nb::object to_int(int64_t v) { return steal(PyLong_FromLongLong(v)); }
int64_t as_i64(nb::handle v);

// float(x) restricted to numbers: objects with __float__ or __index__. Anything else (strings
// included) raises TypeError naming `argname`, the expected type and the type received.
double to_float(nb::handle x, const char* argname);

// True, with the value in `out`, when x is an exact float or an exact int within ±2**53: a value
// on which C double arithmetic gives exactly what the host's float arithmetic gives. Anything
// else (subclasses, huge ints, other numbers) is false: the caller takes the host's road.
bool plain_double(nb::handle x, double& out);

// repr(x) of a float: the shortest text that reads back to the same value ("2.0", "1e-06", "nan").
std::string repr_double(double x);

// format(obj, spec) and str(obj) through the host, so every type formats as the host would.
nb::str format(nb::handle obj, const char* spec);
nb::str str(nb::handle obj);

}  // namespace host
