#include "host/functions.hpp"

namespace host {
namespace detail {

void missing_first(PyObject* fn_self) {
    // fn_self holds the function's name (see builtin()).
    raise(PyExc_TypeError, "%U() missing 1 required positional argument", fn_self);
}

nb::object builtin(const char* name, PyCFunction fn, const char* module) {
    // The definition lives as long as the function object: for the whole process.
    auto* def = new PyMethodDef{name, fn, METH_FASTCALL | METH_KEYWORDS, nullptr};
    nb::object self = steal(PyUnicode_FromString(name));
    nb::object mod = steal(PyUnicode_FromString(module));
    return steal(PyCFunction_NewEx(def, self.ptr(), mod.ptr()));
}

}  // namespace detail

nb::object classmethod(nb::handle fn) { return steal(PyClassMethod_New(fn.ptr())); }

nb::object staticmethod(nb::handle fn) { return steal(PyStaticMethod_New(fn.ptr())); }

}  // namespace host
