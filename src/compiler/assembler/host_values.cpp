// Host values and the core's: texts as UTF-8, integers as Num, the syntax error, host case
// mapping.
#include "compiler/assembler/face.hpp"

namespace asmface {

// Returns a view of the string's UTF-8 form. A string with lone surrogates cannot be encoded
// plainly and raises UnicodeEncodeError, so it is re-encoded with "surrogatepass" into a bytes
// object that `keep` owns. The view is valid only while `keep` lives. Any other error is rethrown.
std::string_view utf8(PyObject* s, nb::object& keep) {
    Py_ssize_t n;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p) return std::string_view(p, static_cast<size_t>(n));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) host::rethrow();
    PyErr_Clear();
    keep = host::steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    return std::string_view(PyBytes_AS_STRING(keep.ptr()),
                            static_cast<size_t>(PyBytes_GET_SIZE(keep.ptr())));
}

// Decodes with "surrogatepass", so text that utf8() produced from a string with lone surrogates
// turns back into the same string.
nb::object text(std::string_view s) {
    return host::steal(
        PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
}

nb::object to_py(const Num& n) {
    if (!n.big) return host::to_int(n.v);
    // Each 32-bit limb becomes four little-endian bytes, with limb 0 first. For example, limb
    // 0x01020304 gives bytes 04 03 02 01, so int.from_bytes(..., "little") rebuilds the magnitude,
    // and the sign is applied afterwards.
    std::vector<unsigned char> bytes(n.mag().size() * 4);
    for (size_t i = 0; i < n.mag().size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(n.mag()[i] >> (8 * b));
    nb::object mag = host::steal(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
    nb::object v = host::steal(PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type),
                                                   "from_bytes", "Os", mag.ptr(), "little"));
    if (n.neg) v = host::steal(PyNumber_Negative(v.ptr()));
    return v;
}

Num from_py(nb::handle v) {
    nb::object i = host::steal(PyNumber_Index(v.ptr()));
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    // A result of -1 alone is a valid value; it is a failure only when an error is also set.
    if (x == -1 && PyErr_Occurred()) host::rethrow();
    if (!overflow) return Num(static_cast<int64_t>(x));
    bool neg = overflow < 0;
    nb::object mag = neg ? host::steal(PyNumber_Negative(i.ptr())) : i;
    nb::object nbits = host::steal(PyObject_CallMethod(mag.ptr(), "bit_length", nullptr));
    Py_ssize_t bits = PyLong_AsSsize_t(nbits.ptr());
    if (bits < 0) host::rethrow();
    // Rounds the bit length up to whole 32-bit limbs. For 2^64, bit_length is 65, so nbytes = (65
    // + 31) / 32 * 4 = 12, which makes three limbs.
    Py_ssize_t nbytes = (bits + 31) / 32 * 4;
    nb::object b = host::steal(PyObject_CallMethod(mag.ptr(), "to_bytes", "ns", nbytes, "little"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(b.ptr()));
    std::vector<uint32_t> limbs(static_cast<size_t>(nbytes / 4));
    for (size_t k = 0; k < limbs.size(); ++k) {
        uint32_t w = 0;
        // Byte 4k is the lowest byte of limb k, so the bytes are folded in from the highest (j =
        // 3) down.
        for (int j = 3; j >= 0; --j) w = (w << 8) | p[4 * k + j];
        limbs[k] = w;
    }
    return asmcore::make_num(neg, std::move(limbs));
}

std::optional<Num> item_num(PyObject* mapping, std::string_view key) {
    nb::object k = text(key);
    PyObject* v = PyObject_GetItem(mapping, k.ptr());
    // A KeyError means the key is absent and gives nothing. Any other lookup error propagates.
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            return std::nullopt;
        }
        host::rethrow();
    }
    return from_py(nb::steal(v));
}

void raise_syntax(const std::string& msg) { host::raise_obj(state().syntax_error, text(msg)); }

// Round-trips the text through a host string so that lower() and upper() follow the host's Unicode
// case mapping. `out` is assigned while `keep` still holds the bytes behind the view.
static void host_case(std::string_view in, std::string& out, const char* method) {
    nb::object s = text(in);
    nb::object r = host::steal(PyObject_CallMethod(s.ptr(), method, nullptr));
    nb::object keep;
    out.assign(utf8(r.ptr(), keep));
}

void host_lower(std::string_view in, std::string& out) { host_case(in, out, "lower"); }
void host_upper(std::string_view in, std::string& out) { host_case(in, out, "upper"); }

}  // namespace asmface
