#include "host/category.hpp"

#include "host/typeinfo.hpp"

namespace host {

namespace {

PyObject* class_name_obj() {
    static PyObject* s = PyUnicode_InternFromString("__class__");
    return s;
}

// The version tag of `t`, assigning one if it has none.
unsigned int version_of(PyTypeObject* t) { return type_version(t); }

// The host answers isinstance for instances of `t` from `t` alone.
bool instance_independent(PyTypeObject* t) {
    static PyObject* object_class =  // object.__class__, kept for the life of the process
        type_lookup(&PyBaseObject_Type, class_name_obj()).release().ptr();
    return t->tp_getattro == PyObject_GenericGetAttr &&
           type_lookup(t, class_name_obj()).ptr() == object_class;
}

// `sub` reaches `base` through __bases__ (the links along which a change to `base` clears tags).
bool derives(PyTypeObject* sub, PyTypeObject* base) {
    if (sub == base) return true;
    PyObject* bases = sub->tp_bases;
    if (!bases || !PyTuple_Check(bases)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyObject* b = PyTuple_GET_ITEM(bases, i);
        if (PyType_Check(b) && derives((PyTypeObject*)b, base)) return true;
    }
    return false;
}

}  // namespace

uint32_t Categories::add(nb::handle cls) {
    if (classes_.size() >= 32) raise(PyExc_SystemError, "category table full");
    if (!token_fn_.is_valid()) {
        nb::object abc = steal(PyImport_ImportModule("abc"));
        token_fn_ = steal(PyObject_GetAttrString(abc.ptr(), "get_cache_token"));
        if (PyCFunction_Check(token_fn_.ptr()) &&
            PyCFunction_GET_FLAGS(token_fn_.ptr()) == METH_NOARGS)
            token_c_ = PyCFunction_GET_FUNCTION(token_fn_.ptr());
    }
    classes_.push_back(nb::borrow(cls));
    world_valid_ = false;
    return uint32_t{1} << (classes_.size() - 1);
}

unsigned long long Categories::token() {
    // A no-argument builtin is called as the host calls it, without the argument packing.
    PyObject* raw = token_c_ ? token_c_(PyCFunction_GET_SELF(token_fn_.ptr()), nullptr)
                             : PyObject_CallNoArgs(token_fn_.ptr());
    nb::object t = steal(raw);
    unsigned long long v = PyLong_AsUnsignedLongLong(t.ptr());
    if (v == (unsigned long long)-1 && PyErr_Occurred()) rethrow();
    return v;
}

bool Categories::world_unchanged() {
    if (!world_valid_) return false;
    for (const Watch& w : watch_)
        if ((const void*)Py_TYPE((PyObject*)w.cls) != w.meta) return false;
    for (const Version& v : versions_)
        if (held_version(v.type) != v.version) return false;
    return true;
}

void Categories::renew_world() {
    ++renewals_;
    for (Entry& e : slots_) e = Entry{};
    watch_.clear();
    versions_.clear();
    world_valid_ = true;
    auto watch_version = [&](PyTypeObject* t) {
        for (const Version& v : versions_)
            if (v.type == t) return;
        unsigned int version = version_of(t);
        if (version == 0) world_valid_ = false;
        versions_.push_back({t, version});
    };
    for (const nb::object& c : classes_) {
        watch_.push_back({c.ptr(), Py_TYPE(c.ptr())});
        watch_version(Py_TYPE(c.ptr()));
    }
    for (const nb::object& c : classes_) {
        if (!PyType_Check(c.ptr())) continue;
        auto* t = (PyTypeObject*)c.ptr();
        bool covered = false;
        for (const nb::object& d : classes_)
            if (d.ptr() != c.ptr() && PyType_Check(d.ptr()) && derives((PyTypeObject*)d.ptr(), t))
                covered = true;
        if (!covered) watch_version(t);
    }
}

uint32_t Categories::compute(nb::handle obj) {
    uint32_t bits = 0;
    for (size_t i = 0; i < classes_.size(); ++i) {
        int r = PyObject_IsInstance(obj.ptr(), classes_[i].ptr());
        if (r < 0) rethrow();
        if (r) bits |= uint32_t{1} << i;
    }
    return bits;
}

uint32_t Categories::of(nb::handle obj) {
    unsigned long long tok = token();
    if (tok != token_ || !world_unchanged()) {
        token_ = tok;
        renew_world();
    }
    PyTypeObject* t = Py_TYPE(obj.ptr());
    unsigned int version = version_of(t);
    // A few probes from the type's home slot, so that types whose addresses collide do not
    // keep evicting each other.
    size_t home = (size_t)(((uintptr_t)t * 0x9E3779B97F4A7C15ull) >> 56) % kSlots;
    Entry* free_slot = nullptr;
    for (size_t p = 0; p < kProbes; ++p) {
        Entry& e = slots_[(home + p) % kSlots];
        if (e.type == t) {
            if (world_valid_ && version != 0 && e.version == version) return e.bits;
            free_slot = &e;
            break;
        }
        if (!e.type && !free_slot) free_slot = &e;
    }

    unsigned long long renewals = renewals_;
    // Held: the host's checks may run Python code that gives `obj` another class, and the
    // collector may then free this one.
    nb::object type_held = nb::borrow((PyObject*)t);
    uint32_t bits = compute(obj);
    // Store only when nothing moved while the host answered: its checks may run Python code,
    // which may register a class with abc (the token read above moves) and call this table
    // again, which then renews it under the new token (the renewal count moves), or change
    // the object's class.
    if (world_valid_ && version != 0 && Py_TYPE(obj.ptr()) == t && held_version(t) == version &&
        instance_independent(t) && renewals_ == renewals && token() == tok && world_unchanged())
        *(free_slot ? free_slot : &slots_[home]) = Entry{t, version, bits};
    return bits;
}

}  // namespace host
