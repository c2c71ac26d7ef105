/*
 * Implements the shared helpers: fixed and empty texts, cached host constants, compile-parameter
 * reads, host comparisons and integer conversions, bit masks over iterables, and zero-padded
 * number text. Exact ints that fit a C word take a fast path, and every other value goes to the
 * host's own operators, so both paths give the host's results and errors. The caches in cint, cflt
 * and ceil are function-local statics filled on first use, each holding its reference for the
 * process.
 */
#include "vexel/opnodes/instr.hpp"

#include <cstdio>
#include <unordered_map>

namespace opnodes::instr {

nb::object blank_text(nb::handle) {
    static Name blank(" ");
    return nb::borrow(blank.ptr());
}

nb::object empty_text(nb::handle) { return host::steal(PyUnicode_FromStringAndSize("", 0)); }

nb::object nothing(nb::handle) { return nb::none(); }

// Constants live for the process; the tables only grow by the few values the formulas use.
nb::handle cint(long long v) {
    // Entries own their reference, so the returned borrowed handle stays valid; a caller that
    // keeps it needs its own reference.
    static std::unordered_map<long long, PyObject*> table;
    auto it = table.find(v);
    if (it != table.end()) return it->second;
    PyObject* o = PyLong_FromLongLong(v);
    if (!o) host::rethrow();
    table.emplace(v, o);
    return o;
}

nb::handle cflt(double v) {
    static std::unordered_map<double, PyObject*> table;
    auto it = table.find(v);
    if (it != table.end()) return it->second;
    PyObject* o = PyFloat_FromDouble(v);
    if (!o) host::rethrow();
    table.emplace(v, o);
    return o;
}

Params::Params(nb::handle self) {
    nb::object kernel = host::getattr(self, n::kernel);
    // The mapping is fetched once here, and every get reads that object, so rebinding kernel or
    // compile_params later is not seen by this Params.
    map_ = host::getattr(kernel, n::compile_params);
}

nb::object Params::channel_srate() const {
    static Name da("da"), da_srate("da_srate");
    nb::object type = get(n::target_chnl_type.handle(), da.handle());
    nb::object key;
    // When the mapping returns the default object itself, the identity test takes the first
    // branch. Any other value, even an equal "da" string, goes through str and gets "_srate"
    // appended, so "ab" gives "ab_srate".
    if (type.ptr() == da.ptr()) {
        key = nb::borrow(da_srate.ptr());
    } else {
        nb::object text = host::steal(PyObject_Str(type.ptr()));
        nb::object suffix = host::steal(PyUnicode_FromString("_srate"));
        key = host::steal(PyUnicode_Concat(text.ptr(), suffix.ptr()));
    }
    return get(key, cflt(8e9));
}

bool compare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) host::rethrow();
    return r != 0;
}

nb::object ceil(nb::handle x) {
    // Exact floats are rounded up in C. Ints, subclasses and other types go through math.ceil, so
    // their own __ceil__ and errors apply.
    if (PyFloat_CheckExact(x.ptr())) return host::ceil_to_int(PyFloat_AS_DOUBLE(x.ptr()));
    static PyObject* math_ceil = [] {
        nb::object math = host::steal(PyImport_ImportModule("math"));
        return host::getattr(math, *new Name("ceil")).release().ptr();
    }();
    return host::steal(PyObject_CallOneArg(math_ceil, x.ptr()));
}

// x is a number: its type has __index__, __int__ or __float__.
static bool is_number(PyObject* o) {
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    return nm && (nm->nb_index || nm->nb_int || nm->nb_float);
}

nb::object int_count(nb::handle x, const char* what) {
    PyObject* o = x.ptr();
    if (PyLong_Check(o)) return nb::borrow(x);
    // str has none of these slots, so a numeric string raises here instead of being parsed.
    if (!is_number(o))
        host::raise(PyExc_TypeError, "%s must be a number, not %.200s", what, Py_TYPE(o)->tp_name);
    return py_int(x);
}

nb::object round_int(nb::handle x) {
    nb::object r = py_round(x);
    if (PyLong_CheckExact(r.ptr())) return r;
    return py_int(r);
}

// OR of 1 << num over `items`, with `in_range` deciding which entries count. Small
// non-negative ints accumulate in a C word; anything else goes through the host's operators.
template <bool Filter>
static nb::object mask_of(nb::handle items) {
    // Example without the filter: [0, 3, 70] sets bits 0 and 3 in small (9) and sends 70 through
    // the host, giving 9 | 1 << 70. With the filter, [1, 9] gives 2.
    nb::object it = host::steal(PyObject_GetIter(items.ptr()));
    uint64_t small = 0;
    nb::object big;  // host int once a value is not a small int
    nb::handle zero = cint(0), eight = cint(8), one = cint(1);
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object num = nb::steal(raw);
        if (PyLong_CheckExact(raw)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(raw, &overflow);
            // Values 0 to 62 fit the C word. Larger, negative, overflowing and non-exact ints fall
            // to the host path below.
            if (!overflow && !(v == -1 && PyErr_Occurred()) && v >= 0 && v < 63) {
                if (!Filter || v < 8) small |= uint64_t{1} << v;
                continue;
            }
            PyErr_Clear();
        }
        // Values off the fast path are range-checked with host comparisons, so a value that can't
        // be compared with an int raises instead of being skipped.
        if (Filter && !(compare(zero, num, Py_LE) && compare(num, eight, Py_LT))) continue;
        nb::object bit = host::shl(one, num);
        if (!big.is_valid()) big = host::to_int(0);
        big = host::steal(PyNumber_Or(big.ptr(), bit.ptr()));
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object low = host::steal(PyLong_FromUnsignedLongLong(small));
    if (!big.is_valid()) return low;
    return host::steal(PyNumber_Or(low.ptr(), big.ptr()));
}

nb::object channel_mask(nb::handle fre) { return mask_of<true>(fre); }
nb::object frame_mask(nb::handle frames) { return mask_of<false>(frames); }

// Example: 31 with width 4 and base 16 gives 001f, or 001F when upper. Any base other than 2 takes
// the hex path.
void zero_padded(Line& line, nb::handle x, int width, int base, bool upper) {
    PyObject* o = x.ptr();
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow && v >= 0) {
            if (base == 2) {
                line.binary((uint64_t)v, width);
                return;
            }
            const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
            char buf[24];
            int k = 0;
            uint64_t u = (uint64_t)v;
            do {
                buf[k++] = digits[u & 15];
                u >>= 4;
            } while (u);
            for (int i = k; i < width; ++i) line.lit('0');
            while (k) line.lit(buf[--k]);
            return;
        }
        // Negative and overflowing values fall to the host format, e.g. -5 with "04x" gives -005.
        if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    }
    char spec[8];
    snprintf(spec, sizeof spec, "0%d%c", width, base == 2 ? 'b' : (upper ? 'X' : 'x'));
    line.formatted(x, spec);
}

// Compares type identity, so subclasses are rejected too.
void require_exact(nb::handle value, PyTypeObject* type, const char* argname) {
    if (Py_TYPE(value.ptr()) != type)
        host::raise(PyExc_TypeError, "%s must be %s, not %.200s", argname, type->tp_name,
                    Py_TYPE(value.ptr())->tp_name);
}

}  // namespace opnodes::instr
