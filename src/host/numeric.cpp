/*
 * Reproduces the host's arithmetic in C++: floored integer division with the host's errors, the
 * host's float divmod with its zero signs, half-even rounding and overflow-free shifts. Results
 * stay in C types while they surely fit, and other cases go to host objects.
 */
#include "host/numeric.hpp"

#include <cmath>

namespace host {

nb::object round_half_even(double x) {
    // Half away from zero, then exact halves go to the even neighbour (independent of FP mode).
    double r = std::round(x);
    // Only exact halves are redone: 2.5 first rounds to 3, then 2*round(1.25) gives 2, and -3.5
    // gives 2*round(-1.75) = -4.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return steal(PyLong_FromDouble(r));
}

nb::object trunc_to_int(double x) { return steal(PyLong_FromDouble(x)); }

nb::object ceil_to_int(double x) { return steal(PyLong_FromDouble(std::ceil(x))); }

int64_t floordiv(int64_t a, int64_t b) {
    if (b == 0) raise(PyExc_ZeroDivisionError, "integer division or modulo by zero");
    // INT64_MIN / -1 overflows int64, which C++ leaves undefined.
    if (a == INT64_MIN && b == -1) raise(PyExc_OverflowError, "integer division result too large");
    int64_t q = a / b;
    // C++ truncates toward zero, so with a remainder and unlike signs the quotient steps down: -7
    // / 2 is -3, corrected to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t floormod(int64_t a, int64_t b) {
    if (b == 0) raise(PyExc_ZeroDivisionError, "integer modulo by zero");
    // Any integer modulo -1 is 0, and INT64_MIN % -1 would overflow.
    if (b == -1) return 0;
    int64_t r = a % b;
    // The remainder moves to the divisor's sign: -7 % 2 is -1 in C++, plus 2 gives 1.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// The host's float divmod: fmod, then correct the sign, then snap the quotient.
static void float_divmod(double vx, double wx, double& floordiv_out, double& mod_out) {
    double mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        // Example -7.0, 2.0: fmod gives -1.0 and div -3.0; the signs differ, so mod becomes 1.0
        // and div -4.0.
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, wx);
    }
    double fd;
    if (div != 0.0) {
        fd = std::floor(div);
        // div may carry rounding error just below an integer, so it is rounded to the nearest
        // integer instead of floored.
        if (div - fd > 0.5) fd += 1.0;
    } else {
        fd = std::copysign(0.0, vx / wx);
    }
    floordiv_out = fd;
    mod_out = mod;
}

static nb::object float_op_by_host(double a, double b, binaryfunc op) {
    nb::object fa = steal(PyFloat_FromDouble(a)), fb = steal(PyFloat_FromDouble(b));
    return steal(op(fa.ptr(), fb.ptr()));
}

double float_floordiv(double a, double b) {
    // A zero divisor goes to the host's own operator, whose ZeroDivisionError is thrown, so the
    // lines below never see zero.
    if (b == 0.0) float_op_by_host(a, b, PyNumber_FloorDivide);  // raises the host's message
    double d, m;
    float_divmod(a, b, d, m);
    return d;
}

double float_mod(double a, double b) {
    if (b == 0.0) float_op_by_host(a, b, PyNumber_Remainder);
    double d, m;
    float_divmod(a, b, d, m);
    return m;
}

nb::object shl(nb::handle value, nb::handle count) {
    return steal(PyNumber_Lshift(value.ptr(), count.ptr()));
}

nb::object shl(int64_t value, int64_t count) {
    if (count < 0) raise(PyExc_ValueError, "negative shift count");
    // value < 2**(62 - count) keeps the shifted value below 2**62, so 3 << 4 = 48 stays here;
    // negative values and larger results use host integers.
    if (value >= 0 && count < 62 && value < (int64_t{1} << (62 - count)))
        return to_int(value << count);
    nb::object v = to_int(value), c = to_int(count);
    return shl(v, c);
}

nb::object low_bits(nb::handle value, int64_t bits) {
    nb::object one = to_int(1);
    // The mask (1 << bits) - 1 is built from host integers, so bits = 4 gives 15 and a large bits
    // needs no int64 room.
    nb::object mask = steal(PyNumber_Subtract(shl(one, to_int(bits)).ptr(), one.ptr()));
    return steal(PyNumber_And(value.ptr(), mask.ptr()));
}

int64_t as_i64(nb::handle v) {
    long long r = PyLong_AsLongLong(v.ptr());
    if (r == -1 && PyErr_Occurred()) rethrow();
    return r;
}

double to_float(nb::handle x, const char* argname) {
    PyObject* o = x.ptr();
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    // Checking the number slots first rejects strings and other non-numbers with a message naming
    // argname.
    if (!nm || (!nm->nb_float && !nm->nb_index))
        raise(PyExc_TypeError, "%s must be a real number, not %.200s", argname,
              Py_TYPE(o)->tp_name);
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) rethrow();
    return d;
}

std::string repr_double(double x) {
    // Mode 'r' with Py_DTSF_ADD_DOT_0 gives repr's text; the buffer comes from PyMem and is freed
    // after the copy.
    char* s = PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!s) rethrow();
    std::string out(s);
    PyMem_Free(s);
    return out;
}

nb::str format(nb::handle obj, const char* spec) {
    nb::object fmt = steal(PyUnicode_FromString(spec));
    return nb::borrow<nb::str>(steal(PyObject_Format(obj.ptr(), fmt.ptr())));
}

nb::str str(nb::handle obj) { return nb::borrow<nb::str>(steal(PyObject_Str(obj.ptr()))); }

bool plain_double(nb::handle x, double& out) {
    PyObject* o = x.ptr();
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (!PyLong_CheckExact(o)) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) return false;
    if (v == -1 && PyErr_Occurred()) rethrow();
    // Every integer of magnitude up to 2**53 converts to a double exactly.
    constexpr long long limit = 1LL << 53;
    if (v > limit || v < -limit) return false;
    out = (double)v;
    return true;
}

}  // namespace host
