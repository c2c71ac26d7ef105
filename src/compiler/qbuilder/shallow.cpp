// copy.copy(obj), through the module's `copy` global. For an instance of a plain class (created
// by `type`, generic attribute access, no __slots__, none of the copy and pickle hooks anywhere
// but on `object`, no entry in copy's or copyreg's dispatch tables), copy.copy makes
// cls.__new__(cls) and updates its __dict__ with the original's; that is done here directly.
// Whether a class qualifies is decided once per class version (any change to the class or a
// base gives it a new version), the tables and module functions are checked at every call.
#include <unordered_map>

#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"
#include "host/typeinfo.hpp"

namespace qbuilder {

namespace {

Name copy_name("copy"), reconstruct_name("_reconstruct"), copy_dispatch_name("_copy_dispatch"),
    newobj_name("__newobj__"), dispatch_table_name("dispatch_table");
// looked up on the class: must be absent
Name absent_names[] = {Name("__copy__"), Name("__getnewargs_ex__"), Name("__getnewargs__"),
                       Name("__setstate__"), Name("__slots__")};
// looked up on the class: must be object's own
Name object_names[] = {Name("__reduce_ex__"), Name("__reduce__"), Name("__getstate__")};
// looked up on the instance by copy and by object.__reduce_ex__: must not be in its dict
Name instance_names[] = {Name("__reduce_ex__"), Name("__getstate__"), Name("__getnewargs_ex__"),
                         Name("__getnewargs__")};
Name slotnames_name("__slotnames__");

struct Originals {
    nb::object copy_module, copy_fn, reconstruct, copy_dispatch, copyreg, newobj, dispatch_table;
    nb::object object_attr[3];
};

Originals& originals() {
    static Originals* o = [] {
        auto* r = new Originals();  // kept for the process
        r->copy_module = nb::module_::import_("copy");
        r->copy_fn = get(r->copy_module, copy_name);
        r->reconstruct = get(r->copy_module, reconstruct_name);
        r->copy_dispatch = get(r->copy_module, copy_dispatch_name);
        r->copyreg = nb::module_::import_("copyreg");
        r->newobj = get(r->copyreg, newobj_name);
        r->dispatch_table = get(r->copyreg, dispatch_table_name);
        for (int i = 0; i < 3; ++i)
            r->object_attr[i] = host::type_lookup(&PyBaseObject_Type, object_names[i].ptr());
        return r;
    }();
    return *o;
}

bool attr_is(nb::handle module, Name& name, nb::handle expected) {
    PyObject* dict = PyModule_GetDict(module.ptr());
    if (!dict) host::rethrow();
    PyObject* v = PyDict_GetItemWithError(dict, name.ptr());
    if (!v && PyErr_Occurred()) host::rethrow();
    return v == expected.ptr();
}

// The class as such: created by `type`, plain object layout, no hook of its own.
bool plain_class(PyTypeObject* tp) {
    Originals& o = originals();
    if ((PyObject*)Py_TYPE((PyObject*)tp) != (PyObject*)&PyType_Type) return false;
    bool has_dict = tp->tp_dictoffset != 0;
#ifdef Py_TPFLAGS_MANAGED_DICT
    has_dict = has_dict || PyType_HasFeature(tp, Py_TPFLAGS_MANAGED_DICT);
#endif
    if (tp->tp_new != PyBaseObject_Type.tp_new || tp->tp_getattro != PyObject_GenericGetAttr ||
        tp->tp_setattro != PyObject_GenericSetAttr || !has_dict || tp->tp_itemsize != 0 ||
        PyType_HasFeature(tp, Py_TPFLAGS_IS_ABSTRACT))
        return false;
    for (Name& n : absent_names)
        if (host::type_lookup(tp, n.ptr()).is_valid()) return false;
    for (int i = 0; i < 3; ++i)
        if (host::type_lookup(tp, object_names[i].ptr()).ptr() != o.object_attr[i].ptr())
            return false;
    nb::object slotnames = host::type_lookup(tp, slotnames_name.ptr());
    if (slotnames.is_valid() &&
        !(PyList_CheckExact(slotnames.ptr()) && PyList_GET_SIZE(slotnames.ptr()) == 0))
        return false;
    return true;
}

struct Verdict {
    unsigned version;
    bool plain;
};
std::unordered_map<const void*, Verdict>& verdicts() {
    static auto* m = new std::unordered_map<const void*, Verdict>();
    return *m;
}

bool plain_class_cached(PyTypeObject* tp) {
    unsigned version = host::type_version(tp);
    if (version == 0) return false;
    auto& m = verdicts();
    auto it = m.find(tp);
    if (it != m.end() && it->second.version == version) return it->second.plain;
    bool plain = plain_class(tp);
    // A freed class's address may be reused by a new class, whose version tag is new.
    if (m.size() > 4096) m.clear();
    m[tp] = Verdict{version, plain};
    return plain;
}

bool in_table(nb::handle table, PyObject* key) {
    if (!PyDict_CheckExact(table.ptr())) return true;  // unknown mapping: take the slow path
    int r = PyDict_Contains(table.ptr(), key);
    if (r < 0) host::rethrow();
    return r != 0;
}

}  // namespace

nb::object shallow_copy(nb::handle obj) {
    static Name copy_global("copy");
    Originals& o = originals();
    nb::object module = global(copy_global);
    PyObject* x = obj.ptr();
    PyTypeObject* tp = Py_TYPE(x);
    nb::object tp_held = nb::borrow((PyObject*)tp);  // the tests below may run host code
    if (module.ptr() == o.copy_module.ptr() && attr_is(module, copy_name, o.copy_fn) &&
        attr_is(module, reconstruct_name, o.reconstruct) &&
        attr_is(module, copy_dispatch_name, o.copy_dispatch) &&
        attr_is(o.copyreg, newobj_name, o.newobj) &&
        attr_is(o.copyreg, dispatch_table_name, o.dispatch_table) &&
        !in_table(o.copy_dispatch, (PyObject*)tp) && !in_table(o.dispatch_table, (PyObject*)tp) &&
        plain_class_cached(tp)) {
        nb::object src = host::steal(PyObject_GenericGetDict(x, nullptr));
        bool hooks = false;
        for (Name& n : instance_names) {
            int r = PyDict_Contains(src.ptr(), n.ptr());
            if (r < 0) host::rethrow();
            hooks = hooks || r;
        }
        if (!hooks) {
            nb::object y =
                host::steal(PyBaseObject_Type.tp_new(tp, state().empty_tuple.ptr(), nullptr));
            // y.__dict__.update(state), as copy does
            nb::object dst = host::steal(PyObject_GenericGetDict(y.ptr(), nullptr));
            if (PyDict_Update(dst.ptr(), src.ptr()) != 0) host::rethrow();
            return y;
        }
    }
    nb::object fn = get(module, copy_name);
    return host::steal(PyObject_CallOneArg(fn.ptr(), x));
}

}  // namespace qbuilder
