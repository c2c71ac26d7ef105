#include "host/shallow.hpp"

#include <unordered_map>

#include "host/typeinfo.hpp"

namespace host {

namespace {

Name copy_name("copy"), reconstruct_name("_reconstruct"), copy_dispatch_name("_copy_dispatch"),
    newobj_name("__newobj__"), dispatch_table_name("dispatch_table"),
    slotnames_name("__slotnames__"), dict_name("__dict__");
// Looked up on the class: must be absent.
Name absent_names[] = {Name("__copy__"), Name("__getnewargs_ex__"), Name("__getnewargs__"),
                       Name("__setstate__"), Name("__slots__")};
// Looked up on the class: must be object's own.
Name object_names[] = {Name("__reduce_ex__"), Name("__reduce__"), Name("__getstate__")};
// Looked up on the instance by copy and by object.__reduce_ex__: must not be in its dict.
Name instance_names[] = {Name("__reduce_ex__"), Name("__getstate__"), Name("__getnewargs_ex__"),
                         Name("__getnewargs__")};

struct Originals {
    nb::object copy_module, copy_fn, reconstruct, copy_dispatch, copyreg, newobj, dispatch_table;
    nb::object object_attr[3];
    nb::object empty_tuple;
    PyGetSetDef* dict_getset;  // `__dict__` as `type` makes it for a class statement's class
};

Originals& originals() {
    static Originals* o = [] {
        auto* r = new Originals();  // kept for the life of the process
        r->copy_module = steal(PyImport_ImportModule("copy"));
        r->copy_fn = getattr(r->copy_module, copy_name);
        r->reconstruct = getattr(r->copy_module, reconstruct_name);
        r->copy_dispatch = getattr(r->copy_module, copy_dispatch_name);
        r->copyreg = steal(PyImport_ImportModule("copyreg"));
        r->newobj = getattr(r->copyreg, newobj_name);
        r->dispatch_table = getattr(r->copyreg, dispatch_table_name);
        for (int i = 0; i < 3; ++i)
            r->object_attr[i] = type_lookup(&PyBaseObject_Type, object_names[i].ptr());
        r->empty_tuple = steal(PyTuple_New(0));
        nb::object probe = steal(PyObject_CallFunction((PyObject*)&PyType_Type, "s()O",
                                                       "probe", nb::dict().ptr()));
        nb::object dict = type_lookup((PyTypeObject*)probe.ptr(), dict_name.ptr());
        r->dict_getset = dict.is_valid() ? getset_def(dict.ptr()) : nullptr;
        if (!r->dict_getset) raise(PyExc_SystemError, "a new class has no __dict__ getset");
        return r;
    }();
    return *o;
}

bool attr_is(nb::handle module, Name& name, nb::handle expected) {
    PyObject* dict = PyModule_GetDict(module.ptr());
    if (!dict) rethrow();
    PyObject* v = PyDict_GetItemWithError(dict, name.ptr());
    if (!v && PyErr_Occurred()) rethrow();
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
        if (type_lookup(tp, n.ptr()).is_valid()) return false;
    for (int i = 0; i < 3; ++i)
        if (type_lookup(tp, object_names[i].ptr()).ptr() != o.object_attr[i].ptr()) return false;
    // `__dict__` must be the instance dict itself: copy updates what `y.__dict__` reads.
    nb::object dict = type_lookup(tp, dict_name.ptr());
    PyGetSetDef* dict_def = dict.is_valid() ? getset_def(dict.ptr()) : nullptr;
    if (!dict_def || dict_def->get != o.dict_getset->get || dict_def->set != o.dict_getset->set ||
        !PyType_IsSubtype(tp, getset_class(dict.ptr())))
        return false;
    nb::object slotnames = type_lookup(tp, slotnames_name.ptr());
    if (slotnames.is_valid() &&
        !(PyList_CheckExact(slotnames.ptr()) && PyList_GET_SIZE(slotnames.ptr()) == 0))
        return false;
    return true;
}

struct Verdict {
    unsigned version;
    bool plain;
};

bool plain_class_cached(PyTypeObject* tp) {
    static auto* verdicts = new std::unordered_map<const void*, Verdict>();  // never freed
    unsigned version = type_version(tp);
    if (version == 0) return false;
    auto it = verdicts->find(tp);
    if (it != verdicts->end() && it->second.version == version) return it->second.plain;
    bool plain = plain_class(tp);
    // A freed class's address may be reused by a new class, whose version tag is new.
    if (verdicts->size() > 4096) verdicts->clear();
    (*verdicts)[tp] = Verdict{version, plain};
    return plain;
}

bool in_table(nb::handle table, PyObject* key) {
    if (!PyDict_CheckExact(table.ptr())) return true;  // an unknown mapping: the host's way
    int r = PyDict_Contains(table.ptr(), key);
    if (r < 0) rethrow();
    return r != 0;
}

}  // namespace

nb::object shallow_copy(nb::handle obj, nb::handle copy_module, bool vouched) {
    Originals& o = originals();
    PyObject* x = obj.ptr();
    PyTypeObject* tp = Py_TYPE(x);
    nb::object tp_held = nb::borrow((PyObject*)tp);  // the tests below may run host code
    nb::object module = nb::borrow(copy_module);
    if (module.ptr() == o.copy_module.ptr() && attr_is(module, copy_name, o.copy_fn) &&
        attr_is(module, reconstruct_name, o.reconstruct) &&
        attr_is(module, copy_dispatch_name, o.copy_dispatch) &&
        attr_is(o.copyreg, newobj_name, o.newobj) &&
        attr_is(o.copyreg, dispatch_table_name, o.dispatch_table) &&
        !in_table(o.copy_dispatch, (PyObject*)tp) && !in_table(o.dispatch_table, (PyObject*)tp) &&
        (vouched || plain_class_cached(tp))) {
        nb::object src = steal(PyObject_GenericGetDict(x, nullptr));
        // Only exact str keys: a key of another type may run its own __eq__ or __hash__ while
        // the dict is searched or copied, and that could change what copy.copy would do.
        bool hooks = false;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (!hooks && PyDict_Next(src.ptr(), &pos, &key, &value))
            hooks = !PyUnicode_CheckExact(key);
        for (Name& n : instance_names) {
            if (hooks) break;
            int r = PyDict_Contains(src.ptr(), n.ptr());
            if (r < 0) rethrow();
            hooks = hooks || r;
        }
        if (!hooks) {
            nb::object y = steal(tp->tp_new(tp, o.empty_tuple.ptr(), nullptr));
            // y.__dict__.update(state), as copy does
            nb::object dst = steal(PyObject_GenericGetDict(y.ptr(), nullptr));
            if (PyDict_Update(dst.ptr(), src.ptr()) != 0) rethrow();
            return y;
        }
    }
    nb::object fn = getattr(module, copy_name);
    return steal(PyObject_CallOneArg(fn.ptr(), x));
}

}  // namespace host
