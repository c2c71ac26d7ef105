// Value lists of command words: C integers or host objects, converted and range-checked as the
// host's struct module packs them, and the frequency and phase words.
#include <cmath>

#include "compiler/chanasm/chanasm.hpp"

namespace chanasm {

// An exact int that fits in a long long is stored in i[k], and o[k] is cleared so a stale object
// cannot override it. Anything else is kept as an object in o[k]: an int subclass, a float, or an
// int of 2**63 or more, whose overflow error is cleared. resolve or pack_probe converts such
// objects later.
void Vals::set(int k, nb::object v) {
    if (PyLong_CheckExact(v.ptr())) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (!overflow && !(x == -1 && PyErr_Occurred())) {
            i[k] = x;
            o[k] = nb::object();
            return;
        }
        PyErr_Clear();
    }
    o[k] = std::move(v);
}

// Each slot takes o[k] when it holds an object and i[k] otherwise, so the list gives back exactly
// what set stored.
nb::list vals_list(const Vals& v) {
    nb::object list = host::steal(PyList_New(v.count));
    for (int k = 0; k < v.count; ++k) {
        PyObject* item =
            v.o[k].is_valid() ? nb::object(v.o[k]).release().ptr() : PyLong_FromLongLong(v.i[k]);
        if (!item) host::rethrow();
        PyList_SET_ITEM(list.ptr(), k, item);
    }
    return nb::borrow<nb::list>(list);
}

// thread_local gives each thread its own record. Each struct.error that noting catches overwrites
// it.
Refusal& last_refusal() {
    static thread_local Refusal r;
    return r;
}

// The text of a refused value: ints and floats as the host prints them (no host code runs).
std::string value_text(PyObject* o) {
    if (PyFloat_CheckExact(o)) return host::repr_double(PyFloat_AS_DOUBLE(o));
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow && !(v == -1 && PyErr_Occurred())) return std::to_string(v);
        if (PyErr_Occurred()) host::rethrow();
        // The sign of overflow picks the text. For example, 2**64 reads "an int above 2**63".
        return overflow > 0 ? "an int above 2**63" : "an int below -2**63";
    }
    return std::string("a value of type ") + Py_TYPE(o)->tp_name;
}

namespace {

// Runs `pack`, noting value k as the refusal when it raises struct.error.
template <class F>
void noting(int k, const std::string& text, bool not_int, F&& pack) {
    // Only struct.error is recorded, with the value's index, text and kind. Every exception is
    // rethrown, so noting never swallows one.
    try {
        pack();
    } catch (nb::python_error& e) {
        if (e.matches(state().struct_error)) {
            Refusal& r = last_refusal();
            r.exc = e.value().ptr();
            r.k = k;
            r.not_int = not_int;
            r.text = text;
        }
        throw;
    }
}

[[noreturn]] void range_error(int width) {
    // Widths 1 and 2 get the byte and short messages. Any other width gets the 'I' message.
    switch (width) {
        case 1:
            raise_struct_error("ubyte format requires 0 <= number <= 255");
        case 2:
            raise_struct_error("ushort format requires 0 <= number <= 65535");
        default:
            raise_struct_error("'I' format requires 0 <= number <= 4294967295");
    }
}

// The integer of an object as struct takes it: an int, or an object with __index__.
int64_t struct_int(nb::handle x, int width) {
    nb::object idx;
    PyObject* o = x.ptr();
    // PyLong_Check admits int subclasses. Other objects must have __index__, or the call raises
    // the same struct.error that struct itself raises.
    if (!PyLong_Check(o)) {
        if (!PyIndex_Check(o)) raise_struct_error("required argument is not an integer");
        idx = host::steal(PyNumber_Index(o));
        o = idx.ptr();
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) host::rethrow();
    // A value that overflows a long long, or that chancore::fits rejects for this width, raises
    // the range message for the width.
    if (overflow || !chancore::fits(v, width)) range_error(width);
    return v;
}

// Values are converted in index order, so the first bad one is the one raised and noted. not_int
// is worked out before the conversion, and o[k] is dropped only after success.
void resolve(Vals& v, const int* widths, int count) {
    for (int k = 0; k < count; ++k) {
        if (v.o[k].is_valid()) {
            PyObject* o = v.o[k].ptr();
            bool not_int = !PyLong_Check(o) && !PyIndex_Check(o);
            noting(k, value_text(o), not_int, [&] { v.i[k] = struct_int(v.o[k], widths[k]); });
            v.o[k] = nb::object();
        }
    }
}

// These values have already converted to integers, so they are noted with their decimal text and
// not_int false.
[[noreturn]] void refuse_at(int k, int64_t value, int width) {
    noting(k, std::to_string(value), false, [&] { range_error(width); });
    __builtin_unreachable();  // range_error always raises
}

}  // namespace

// Missing values are padded with 0 up to kDriveValues. A negative result from chancore::pack_drive
// means every value packed; otherwise it is the index of the first refused value.
void pack_drive(Vals& v, unsigned char* out) {
    for (int k = v.count; k < chancore::kDriveValues; ++k) v.set(k, 0);
    v.count = chancore::kDriveValues;
    resolve(v, chancore::kDriveWidths, chancore::kDriveValues);
    int bad = chancore::pack_drive(v.i, out);
    if (bad >= 0) refuse_at(bad, v.i[bad], chancore::kDriveWidths[bad]);
}

void pack_probe(Vals& v, unsigned char* out) {
    // struct packs the reversed list: the last value is checked first.
    for (int k = chancore::kProbeValues - 1; k >= 0; --k)
        if (v.o[k].is_valid()) {
            PyObject* o = v.o[k].ptr();
            bool not_int = !PyLong_Check(o) && !PyIndex_Check(o);
            noting(k, value_text(o), not_int, [&] { v.i[k] = struct_int(v.o[k], 2); });
            v.o[k] = nb::object();
        }
    int bad = chancore::pack_probe(v.i, out);
    if (bad >= 0) refuse_at(bad, v.i[bad], 2);
}

void vals_from_list(nb::handle list, int count, Vals& v) {
    Py_ssize_t got = PyList_GET_SIZE(list.ptr());
    // A wrong count raises the struct error before any item is read.
    if (got != count)
        raise_struct_error("pack expected %d items for packing (got %zd)", count, got);
    v.count = count;
    for (int k = 0; k < count; ++k) v.set(k, nb::borrow(PyList_GET_ITEM(list.ptr(), k)));
}

namespace {

[[noreturn]] void int_status_error(chancore::IntStatus s) {
    // A NaN status raises ValueError; any other status raises the infinity OverflowError, as
    // int(float) does.
    if (s == chancore::IntStatus::nan)
        host::raise(PyExc_ValueError, "cannot convert float NaN to integer");
    host::raise(PyExc_OverflowError, "cannot convert float infinity to integer");
}

nb::object two32() {
    static PyObject* v = PyLong_FromLongLong(int64_t{1} << 32);  // kept for the process
    return nb::borrow(v);
}

}  // namespace

void frequency_word(Vals& v, int k, nb::handle freq_arg) {
    nb::object rate = config(n::OUTSrate);
    nb::object freq = real_as_double(freq_arg);
    double f, r;
    // The fast path needs both values as plain doubles and a non-zero rate. Otherwise the host
    // computes round(freq / rate * 2**32) % 2**32. With a positive modulus the word falls in [0,
    // 2**32), so -1 becomes 4294967295.
    if (plain_double(freq, f) && plain_double(rate, r) && r != 0.0) {
        int64_t w;
        auto s = chancore::frequency_word(f, r, w);
        if (s != chancore::IntStatus::ok) int_status_error(s);
        v.set(k, w);
        return;
    }
    nb::object n = py_round(host::mul(host::true_div(freq, rate), two32()));
    v.set(k, host::steal(PyNumber_Remainder(n.ptr(), two32().ptr())));
}

void phase_word(Vals& v, int k, nb::handle phase_arg) {
    nb::object phase = real_as_double(phase_arg);
    double p, t;
    if (plain_double(phase, p)) {
        // The phase is turned into turns: a phase of pi gives 0.5.
        t = p / M_PI / 2;
    } else {
        nb::object turns = host::true_div(host::true_div(phase, num(M_PI)), host::to_int(2));
        t = PyFloat_AsDouble(turns.ptr());  // math.fmod takes float(x)
        if (t == -1.0 && PyErr_Occurred()) host::rethrow();
    }
    // Infinite turns raise the math domain error that math.fmod gives. A NaN goes on to
    // chancore::phase_word_turns, whose status decides the error.
    if (std::isinf(t)) host::raise(PyExc_ValueError, "math domain error");
    int64_t w;
    auto s = chancore::phase_word_turns(t, w);
    if (s != chancore::IntStatus::ok) int_status_error(s);
    v.set(k, w);
}

}  // namespace chanasm
