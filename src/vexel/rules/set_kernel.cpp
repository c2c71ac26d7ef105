// set_kernel: the decorator that gives the filler nodes a rule method returns (IRNop, IRDelay,
// at the top level of the result and in the sub-lists of its heads) the kernel of the node the
// method was called for.
//
// The wrapper is a small type of its own: it carries a __dict__ (so functools.update_wrapper can
// copy the method's name, qualified name, module and documentation onto it), binds as a method
// inside a class body, and is called through vectorcall. It declares itself a method descriptor,
// so `self.append_fixir(ir)` calls it directly with `self` first, without a bound method.
#include <cstddef>

#include "vexel/rules/rules.hpp"

#if PY_VERSION_HEX >= 0x030C0000
#define RULES_T_PYSSIZET Py_T_PYSSIZET
#define RULES_READONLY Py_READONLY
#else
#include <structmember.h>
#define RULES_T_PYSSIZET T_PYSSIZET
#define RULES_READONLY READONLY
#endif

namespace rules {

namespace {

struct Wrapper {
    PyObject_HEAD PyObject* func;
    PyObject* dict;
    vectorcallfunc vectorcall;
};

PyTypeObject* wrapper_type = nullptr;

// The source node's kernel, or a null object when the source has none (the order_overlap
// wrapper is handed the list itself: its nodes keep their kernels).
nb::object source_kernel(nb::handle source) {
    PyObject* k = PyObject_GetAttr(source.ptr(), n::kernel.ptr());
    if (k) return nb::steal(k);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
    PyErr_Clear();
    return nb::object();
}

void stamp_one(nb::handle node, nb::handle source) {
    nb::object k = source_kernel(source);
    if (k.is_valid()) host::setattr(node, n::kernel, k);
}

void stamp(nb::handle result, nb::handle source) {
    for_each(result, [&](nb::handle item) {
        uint32_t c = cats_of(item);
        if (c & kUnfix) {
            nb::object sub = host::getattr(item, n::ir_sub);
            for_each(sub, [&](nb::handle s) {
                if (cats_of(s) & (kNop | kDelay)) stamp_one(s, source);
            });
        }
        if (c & (kNop | kDelay)) stamp_one(item, source);
    });
}

PyObject* wrapper_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                             PyObject* kwnames) noexcept {
    return host::guard([&]() -> PyObject* {
        auto* w = reinterpret_cast<Wrapper*>(self);
        Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        if (nargs == 0) host::raise(PyExc_IndexError, "tuple index out of range");
        nb::object source = nb::borrow(args[nargs == 1 ? 0 : 1]);
        nb::object func = nb::borrow(w->func);
        nb::object result = steal(PyObject_Vectorcall(func.ptr(), args, nargsf, kwnames));
        stamp(result, source);
        return result.release().ptr();
    });
}

PyObject* wrapper_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* w = reinterpret_cast<Wrapper*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(w->func);
    Py_VISIT(w->dict);
    return 0;
}

int wrapper_clear(PyObject* self) {
    auto* w = reinterpret_cast<Wrapper*>(self);
    Py_CLEAR(w->func);
    Py_CLEAR(w->dict);
    return 0;
}

void wrapper_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    wrapper_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyMemberDef wrapper_members[] = {
    {"__dictoffset__", RULES_T_PYSSIZET, offsetof(Wrapper, dict), RULES_READONLY, nullptr},
    {"__vectorcalloffset__", RULES_T_PYSSIZET, offsetof(Wrapper, vectorcall), RULES_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef wrapper_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot wrapper_slots[] = {
    {Py_tp_dealloc, (void*)wrapper_dealloc}, {Py_tp_traverse, (void*)wrapper_traverse},
    {Py_tp_clear, (void*)wrapper_clear},     {Py_tp_call, (void*)PyVectorcall_Call},
    {Py_tp_descr_get, (void*)wrapper_get},   {Py_tp_members, wrapper_members},
    {Py_tp_getset, wrapper_getset},          {0, nullptr},
};

PyType_Spec wrapper_spec = {
    "tarvik.vexel._rules.set_kernel_wrapper",
    sizeof(Wrapper),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    wrapper_slots,
};

}  // namespace

void init_set_kernel() {
    // Kept for the life of the process, like the classes whose methods it wraps.
    wrapper_type =
        reinterpret_cast<PyTypeObject*>(steal(PyType_FromSpec(&wrapper_spec)).release().ptr());
}

nb::object set_kernel(nb::handle func) {
    auto* w = PyObject_GC_New(Wrapper, wrapper_type);
    if (!w) host::rethrow();
    w->func = Py_NewRef(func.ptr());
    w->dict = nullptr;
    w->vectorcall = wrapper_vectorcall;
    PyObject_GC_Track(w);
    nb::object obj = nb::steal(reinterpret_cast<PyObject*>(w));
    nb::object r = steal(
        PyObject_CallFunctionObjArgs(state().update_wrapper.ptr(), obj.ptr(), func.ptr(), nullptr));
    return obj;
}

}  // namespace rules
