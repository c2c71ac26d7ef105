// Shared helpers of the node classes: argument binding, the constructor chain, kernel reads,
// host arithmetic on objects and line building.
#include <vector>

#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

nb::object make_node_class(Opnodes& m, const char* name, std::initializer_list<nb::handle> bases,
                           nb::dict ns) {
    return make_node_class(m.meta(), name, bases, ns);
}

nb::object make_node_class(nb::handle meta, const char* name,
                           std::initializer_list<nb::handle> bases, nb::dict ns) {
    nb::object tuple = host::steal(PyTuple_New((Py_ssize_t)bases.size()));
    Py_ssize_t i = 0;
    for (nb::handle b : bases) PyTuple_SET_ITEM(tuple.ptr(), i++, nb::borrow(b).release().ptr());
    // As in a class statement, __module__ and __qualname__ open the namespace.
    nb::dict body;
    body["__module__"] = kModuleName;
    body["__qualname__"] = name;
    if (PyDict_Update(body.ptr(), ns.ptr()) != 0) host::rethrow();
    return host::make_class(meta, name, tuple, body, kModuleName);
}

// ---------------------------------------------------------------------------------------------
// Argument binding

static bool same_name(PyObject* a, PyObject* b) { return a == b || PyUnicode_Compare(a, b) == 0; }

[[noreturn]] static void raise_missing(const char* fname, const Param* params, size_t count,
                                       const PyObject* const* values) {
    // The host's text: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
    std::string names;
    size_t listed = 0, total = 0;
    for (size_t i = 0; i < count; ++i)
        if (!values[i] && !params[i].dflt) ++total;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] || params[i].dflt) continue;
        ++listed;
        if (listed > 1) names += total > 2 ? (listed == total ? ", and " : ", ") : " and ";
        names += "'";
        names += params[i].name->c_str();
        names += "'";
    }
    host::raise(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", fname,
                total, total == 1 ? "" : "s", names.c_str());
}

Bound bind_params(const Args& a, const char* fname, const Param* ps, size_t np, bool var_kw,
                  int self_count) {
    Bound b;
    if ((size_t)a.nargs > np) {
        size_t required = 0;
        for (size_t i = 0; i < np; ++i)
            if (!ps[i].dflt) ++required;
        if (required == np)
            host::raise(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given",
                        fname, np + self_count, np + self_count == 1 ? "" : "s",
                        a.nargs + self_count, a.nargs + self_count == 1 ? "was" : "were");
        host::raise(PyExc_TypeError,
                    "%s() takes from %zu to %zu positional arguments but %zd were given", fname,
                    required + self_count, np + self_count, a.nargs + self_count);
    }
    for (Py_ssize_t i = 0; i < a.nargs; ++i) b.values_[i] = a.args[i];

    const Py_ssize_t nkw = a.nkw();
    // Positions of the keywords that go on to the base constructor.
    Py_ssize_t rest_small[Bound::kRestInline];
    std::vector<Py_ssize_t> rest_big;
    if ((size_t)nkw > Bound::kRestInline) rest_big.resize((size_t)nkw);
    Py_ssize_t* rest_idx = rest_big.empty() ? rest_small : rest_big.data();
    size_t nrest = 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = a.kwname(k).ptr();
        size_t j = 0;
        for (; j < np; ++j)
            if (same_name(ps[j].name->ptr(), key)) break;
        if (PyErr_Occurred()) host::rethrow();
        if (j < np) {
            if (b.values_[j])
                host::raise(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname,
                            key);
            b.values_[j] = a.kwvalue(k).ptr();
            continue;
        }
        if (!var_kw)
            host::raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname,
                        key);
        rest_idx[nrest++] = k;
    }
    bool missing = false;
    for (size_t j = 0; j < np; ++j) {
        if (b.values_[j]) continue;
        if (ps[j].dflt)
            b.values_[j] = ps[j].dflt.ptr();
        else
            missing = true;
    }
    if (missing) raise_missing(fname, ps, np, b.values_);

    if (nrest == 0) return b;
    if ((Py_ssize_t)nrest == nkw) {
        // Every keyword goes on: hand the caller's names and values through unchanged.
        b.orig_ = a.args + a.nargs;
        b.rest_names_ = nb::borrow(a.kwnames);
        return b;
    }
    b.rest_names_ = host::steal(PyTuple_New((Py_ssize_t)nrest));
    if (nrest > Bound::kRestInline) b.rest_heap_.resize(nrest);
    PyObject** store = nrest > Bound::kRestInline ? b.rest_heap_.data() : b.rest_store_;
    for (size_t r = 0; r < nrest; ++r) {
        Py_ssize_t k = rest_idx[r];
        PyTuple_SET_ITEM(b.rest_names_.ptr(), r, nb::borrow(a.kwname(k)).release().ptr());
        store[r] = a.kwvalue(k).ptr();
    }
    return b;
}

void call_init_of(nb::handle cls, nb::handle self, const Args& kw) {
    static Name init_name("__init__");
    host::call_unbound(host::getattr(cls, init_name), self, kw);
}

// ---------------------------------------------------------------------------------------------
// Kernel and configuration reads

nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle dflt) {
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

nb::object config(Opnodes& m, const char* key) {
    nb::object k = host::steal(PyUnicode_FromString(key));
    return host::steal(PyObject_GetItem(m.global_config.ptr(), k.ptr()));
}

void raise_assembly_error(Opnodes& m, nb::handle arg0) {
    // A lone tuple would be taken as the argument list: wrap every value in a 1-tuple.
    nb::object args = host::steal(PyTuple_Pack(1, arg0.ptr()));
    host::raise_obj(m.AssemblyError.ptr(), args);
}

void raise_assembly_error(Opnodes& m, nb::handle arg0, nb::handle arg1) {
    nb::object args = host::steal(PyTuple_Pack(2, arg0.ptr(), arg1.ptr()));
    host::raise_obj(m.AssemblyError.ptr(), args);
}

nb::object class_name(nb::handle self) {
    static Name name("__name__");
    nb::object cls = nb::borrow((PyObject*)Py_TYPE(self.ptr()));
    return host::getattr(cls, name);
}

namespace {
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

nb::object py_add(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_Add(a.ptr(), b.ptr()));
}
nb::object py_sub(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}
nb::object py_mul(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_Multiply(a.ptr(), b.ptr()));
}
nb::object py_truediv(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}
nb::object py_floordiv(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_FloorDivide(a.ptr(), b.ptr()));
}
nb::object py_mod(nb::handle a, nb::handle b) {
    return host::steal(PyNumber_Remainder(a.ptr(), b.ptr()));
}
nb::object py_float(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return nb::borrow(x);
    return host::steal(PyNumber_Float(x.ptr()));
}
nb::object py_int(nb::handle x) {
    if (PyLong_CheckExact(x.ptr())) return nb::borrow(x);
    if (PyFloat_CheckExact(x.ptr())) return host::trunc_to_int(PyFloat_AS_DOUBLE(x.ptr()));
    return host::steal(PyNumber_Long(x.ptr()));
}
nb::object py_round(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return host::round_half_even(PyFloat_AS_DOUBLE(x.ptr()));
    if (PyLong_CheckExact(x.ptr())) return nb::borrow(x);
    return host::steal(PyObject_CallOneArg(state().builtin_round.ptr(), x.ptr()));
}

// ---------------------------------------------------------------------------------------------
// Lines

void Line::flush() {
    if (buf_.empty()) return;
    if (!parts_.is_valid()) parts_ = host::steal(PyList_New(0));
    nb::object s = host::steal(PyUnicode_DecodeUTF8(buf_.data(), (Py_ssize_t)buf_.size(), nullptr));
    if (PyList_Append(parts_.ptr(), s.ptr()) != 0) host::rethrow();
    buf_.clear();
}

void Line::piece(nb::handle s) {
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
        piece(host::format(x, ""));
    }
    return *this;
}

Line& Line::formatted(nb::handle x, const char* spec) {
    piece(host::format(x, spec));
    return *this;
}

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

nb::str Line::str() {
    if (!parts_.is_valid())
        return nb::borrow<nb::str>(
            host::steal(PyUnicode_DecodeUTF8(buf_.data(), (Py_ssize_t)buf_.size(), nullptr)));
    flush();
    nb::object empty = host::steal(PyUnicode_FromStringAndSize("", 0));
    return nb::borrow<nb::str>(host::steal(PyUnicode_Join(empty.ptr(), parts_.ptr())));
}

}  // namespace opnodes
