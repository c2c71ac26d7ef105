// Shared helpers of the node classes: class making, the constructor chain, kernel reads,
// host arithmetic on objects and line building.
#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

// Shared helpers of the node classes. make_node_class packs the bases into a tuple and has the
// ClassBuilder make the class with a metaclass; the Opnodes overload takes that metaclass from
// m.meta(). Other helpers read mappings and the global configuration, raise AssemblyError, fetch
// the class name or tag for reprs, and convert numbers with fast paths for exact int and float.
// Line builds output text: ASCII pieces go into a byte buffer, and a Python list of parts is made
// only once a non-ASCII str arrives, with str() joining both.
nb::object make_node_class(Opnodes& m, host::ClassBuilder& b,
                           std::initializer_list<nb::handle> bases) {
    return make_node_class(m.meta(), b, bases);
}

nb::object make_node_class(nb::handle meta, host::ClassBuilder& b,
                           std::initializer_list<nb::handle> bases) {
    nb::object tuple = host::steal(PyTuple_New((Py_ssize_t)bases.size()));
    Py_ssize_t i = 0;
    for (nb::handle base : bases)
        PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(base).release().ptr());
    return b.make(meta, tuple);
}

// ---------------------------------------------------------------------------------------------
// The constructor chain

void call_init_of(nb::handle cls, nb::handle self, const Args& kw) {
    static Name init_name("__init__");
    // __init__ is looked up on the given class and called unbound with self first, so that class's
    // constructor runs, not the one an attribute lookup on self would find.
    host::call_unbound(host::getattr(cls, init_name), self, kw);
}

// ---------------------------------------------------------------------------------------------
// Kernel and configuration reads

nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle dflt) {
    // An exact dict takes the fast path: a missing key returns dflt without calling get, and a
    // lookup error such as an unhashable key is rethrown. Any other mapping has its get method
    // called with key and dflt.
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
        return nb::borrow(dflt);
    }
    PyObject* argv[3] = {mapping.ptr(), key.ptr(), dflt.ptr()};
    return host::steal(
        PyObject_VectorcallMethod(n::get.ptr(), argv, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Uses item access, so unlike mapping_get there is no default: a missing key fails with the
// mapping's own error.
nb::object config(Opnodes& m, const char* key) {
    nb::object k = host::steal(PyUnicode_FromString(key));
    return host::steal(PyObject_GetItem(m.global_config.ptr(), k.ptr()));
}

void raise_assembly_error(Opnodes& m, nb::handle arg0) {
    // A lone tuple would be taken as the argument list: wrap every value in a 1-tuple.
    nb::object args = host::steal(PyTuple_Pack(1, arg0.ptr()));
    host::raise_obj(m.AssemblyError.ptr(), args);
}

// Same as the one-value form with two values in the argument tuple.
void raise_assembly_error(Opnodes& m, nb::handle arg0, nb::handle arg1) {
    nb::object args = host::steal(PyTuple_Pack(2, arg0.ptr(), arg1.ptr()));
    host::raise_obj(m.AssemblyError.ptr(), args);
}

// Reads __name__ from the instance's type, so an instance of a subclass reports the subclass's
// name.
nb::object class_name(nb::handle self) {
    static Name name("__name__");
    nb::object cls = nb::borrow((PyObject*)Py_TYPE(self.ptr()));
    return host::getattr(cls, name);
}

namespace {
// Lets a str, or any subclass of str, through and raises TypeError in the wording of a failed str
// concatenation for anything else.
nb::object repr_text(nb::object part) {
    if (!PyUnicode_Check(part.ptr()))
        host::raise(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                    Py_TYPE(part.ptr())->tp_name);
    return part;
}
}  // namespace

nb::object repr_name(nb::handle self) { return repr_text(class_name(self)); }

nb::object repr_tag(nb::handle self) { return repr_text(host::getattr(self, n::tag)); }

// ---------------------------------------------------------------------------------------------
// Numbers

nb::object py_float(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return nb::borrow(x);
    return host::steal(PyNumber_Float(x.ptr()));
}
// An exact float is truncated toward zero, 2.7 to 2 and -2.7 to -2, as int() does; other types go
// through PyNumber_Long.
nb::object py_int(nb::handle x) {
    if (PyLong_CheckExact(x.ptr())) return nb::borrow(x);
    if (PyFloat_CheckExact(x.ptr())) return host::trunc_to_int(PyFloat_AS_DOUBLE(x.ptr()));
    return host::steal(PyNumber_Long(x.ptr()));
}
// An exact float is rounded with halves to even, 2.5 to 2 and 3.5 to 4; an exact int is returned
// as is; anything else goes to the builtin round with one argument.
nb::object py_round(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return host::round_half_even(PyFloat_AS_DOUBLE(x.ptr()));
    if (PyLong_CheckExact(x.ptr())) return nb::borrow(x);
    return host::steal(PyObject_CallOneArg(state().builtin_round.ptr(), x.ptr()));
}

// ---------------------------------------------------------------------------------------------
// Lines

void Line::flush() {
    // Moves the buffered ASCII text into parts_ as one str, so that it keeps its place before a
    // following non-ASCII piece; an empty buffer adds nothing.
    if (buf_.empty()) return;
    if (!parts_.is_valid()) parts_ = host::steal(PyList_New(0));
    nb::object s = host::steal(PyUnicode_DecodeUTF8(buf_.data(), (Py_ssize_t)buf_.size(), nullptr));
    if (PyList_Append(parts_.ptr(), s.ptr()) != 0) host::rethrow();
    buf_.clear();
}

void Line::piece(nb::handle s) {
    // ASCII data takes one byte per character, so it is copied straight into the buffer; any other
    // str first flushes the buffer and then goes into parts_ as an object.
    if (PyUnicode_IS_ASCII(s.ptr())) {
        buf_.append((const char*)PyUnicode_DATA(s.ptr()), (size_t)PyUnicode_GET_LENGTH(s.ptr()));
        return;
    }
    flush();
    if (!parts_.is_valid()) parts_ = host::steal(PyList_New(0));
    if (PyList_Append(parts_.ptr(), s.ptr()) != 0) host::rethrow();
}

Line& Line::operand(nb::handle x) {
    PyObject* o = x.ptr();
    if (PyUnicode_CheckExact(o)) {
        piece(x);
    } else if (PyLong_CheckExact(o)) {
        // An int in the long long range is written in decimal directly; out of range, overflow is
        // set, the error state is cleared and its str() text is used, giving the same digits.
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (!overflow && !(v == -1 && PyErr_Occurred()))
            buf_ += std::to_string(v);
        else {
            PyErr_Clear();
            piece(host::str(x));
        }
    } else if (PyFloat_CheckExact(o)) {
        buf_ += host::repr_double(PyFloat_AS_DOUBLE(o));
    } else if (o == Py_None) {
        buf_ += "None";
    } else {
        // Any other type is formatted with an empty spec.
        piece(host::format(x, ""));
    }
    return *this;
}

Line& Line::formatted(nb::handle x, const char* spec) {
    piece(host::format(x, spec));
    return *this;
}

// Collects the bits of v least significant first, then writes them in reverse after zero padding
// up to width: v = 5 with width 6 gives 000101. v = 0 still writes one digit, and a width below
// the digit count cuts nothing off.
Line& Line::binary(uint64_t v, int width) {
    char digits[64];
    int k = 0;
    do {
        digits[k++] = (char)('0' + (v & 1));
        v >>= 1;
    } while (v);
    for (int i = k; i < width; ++i) buf_ += '0';
    while (k) buf_ += digits[--k];
    return *this;
}

// With no non-ASCII piece, the buffer is decoded in one step; otherwise the remaining buffer is
// flushed and all parts are joined with the empty string.
nb::str Line::str() {
    if (!parts_.is_valid())
        return nb::borrow<nb::str>(
            host::steal(PyUnicode_DecodeUTF8(buf_.data(), (Py_ssize_t)buf_.size(), nullptr)));
    flush();
    nb::object empty = host::steal(PyUnicode_FromStringAndSize("", 0));
    return nb::borrow<nb::str>(host::steal(PyUnicode_Join(empty.ptr(), parts_.ptr())));
}

}  // namespace opnodes
