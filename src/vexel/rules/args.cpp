// Argument handling shared by the rules: binding by position or name, the exact-list and
// integer argument rules, host list indexing and dispatch through attribute lookup.
#include <string>

#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

bool same_name(PyObject* a, PyObject* b) { return a == b || PyUnicode_Compare(a, b) == 0; }

[[noreturn]] void raise_missing(const char* fname, std::initializer_list<Name*> params,
                                const nb::handle* out) {
    // The host's text: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
    size_t total = 0, count = 0, i = 0;
    for (size_t k = 0; k < params.size(); ++k)
        if (!out[k]) ++total;
    std::string names;
    for (Name* p : params) {
        if (out[i++]) continue;
        ++count;
        if (count > 1) names += total > 2 ? (count == total ? ", and " : ", ") : " and ";
        names += "'";
        names += p->c_str();
        names += "'";
    }
    host::raise(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", fname,
                total, total == 1 ? "" : "s", names.c_str());
}

}  // namespace

void bind(const Args& a, const char* fname, std::initializer_list<Name*> params, nb::handle* out,
          bool var_kw, int self_count) {
    static Name self_name("self");
    const size_t np = params.size();
    const Name* const* ps = params.begin();
    if ((size_t)a.nargs > np)
        host::raise(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", fname,
                    np + self_count, np + self_count == 1 ? "" : "s", a.nargs + self_count,
                    a.nargs + self_count == 1 ? "was" : "were");
    for (size_t i = 0; i < np; ++i) out[i] = i < (size_t)a.nargs ? a[(Py_ssize_t)i] : nb::handle();
    for (Py_ssize_t k = 0; k < a.nkw(); ++k) {
        PyObject* key = a.kwname(k).ptr();
        size_t j = 0;
        for (; j < np; ++j)
            if (same_name(const_cast<Name*>(ps[j])->ptr(), key)) break;
        if (PyErr_Occurred()) host::rethrow();
        if (j < np) {
            if (out[j])
                host::raise(PyExc_TypeError, "%s() got multiple values for argument '%U'", fname,
                            key);
            out[j] = a.kwvalue(k);
            continue;
        }
        if (self_count && same_name(self_name.ptr(), key))
            host::raise(PyExc_TypeError, "%s() got multiple values for argument 'self'", fname);
        if (PyErr_Occurred()) host::rethrow();
        if (!var_kw)
            host::raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname,
                        key);
    }
    for (size_t j = 0; j < np; ++j)
        if (!out[j]) raise_missing(fname, params, out);
}

void require_list(nb::handle value, const char* fname, const char* argname) {
    if (PyList_CheckExact(value.ptr())) return;
    host::raise(PyExc_TypeError, "%s() argument '%s' must be list, not %.200s", fname, argname,
                Py_TYPE(value.ptr())->tp_name);
}

void require_list_result(nb::handle value, const char* fname) {
    if (PyList_CheckExact(value.ptr())) return;
    host::raise(PyExc_TypeError, "%s() must return list, not %.200s", fname,
                Py_TYPE(value.ptr())->tp_name);
}

nb::object new_nop() { return steal(PyObject_CallNoArgs(state().IRNop.ptr())); }

nb::object new_delay(nb::handle width) {
    return steal(PyObject_CallOneArg(state().IRDelay.ptr(), width.ptr()));
}

nb::object int_arg(nb::handle value, const char* fname, const char* argname) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v)) return nb::borrow(value);
    PyNumberMethods* nm = Py_TYPE(v)->tp_as_number;
    bool number = nm && (nm->nb_index || nm->nb_int || nm->nb_float);
    if (!number || PyUnicode_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v))
        host::raise(PyExc_TypeError, "%s() argument '%s' must be int, not %.200s", fname, argname,
                    Py_TYPE(v)->tp_name);
    if (PyFloat_Check(v)) return steal(PyLong_FromDouble(PyFloat_AS_DOUBLE(v)));
    if (nm->nb_index || nm->nb_int) return steal(PyNumber_Long(v));
    // Only __float__: truncate the float value.
    double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) host::rethrow();
    return steal(PyLong_FromDouble(d));
}

nb::object list_at(nb::handle list, Py_ssize_t i) {
    Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    if (i < 0) i += n;
    if (i < 0 || i >= n) host::raise(PyExc_IndexError, "list index out of range");
    return nb::borrow(PyList_GET_ITEM(list.ptr(), i));
}

nb::object call_method1(nb::handle self, Name& name, nb::handle arg) {
    PyObject* argv[2] = {self.ptr(), arg.ptr()};
    return steal(
        PyObject_VectorcallMethod(name.ptr(), argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

nb::object call_method_kw(nb::handle self, Name& name, nb::handle arg, PyObject* const* kwvalues,
                          PyObject* kwnames) {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    std::vector<PyObject*> argv((size_t)nkw + 2);
    argv[0] = self.ptr();
    argv[1] = arg.ptr();
    for (Py_ssize_t i = 0; i < nkw; ++i) argv[(size_t)i + 2] = kwvalues[i];
    return steal(PyObject_VectorcallMethod(name.ptr(), argv.data(), 2, kwnames));
}

}  // namespace rules
