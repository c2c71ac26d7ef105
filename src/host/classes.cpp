#include "host/classes.hpp"

#include <cstring>
#include <memory>

#include "host/typeinfo.hpp"

namespace host {

void Name::intern() { obj_ = steal(PyUnicode_InternFromString(text_)).release().ptr(); }

nb::handle Args::kw(Name& name) const {
    PyObject* key = name.ptr();
    Py_ssize_t n = nkw();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyTuple_GET_ITEM(kwnames, i) == key) return args[nargs + i];
    for (Py_ssize_t i = 0; i < n; ++i) {
        int eq = PyUnicode_Compare(PyTuple_GET_ITEM(kwnames, i), key);
        if (eq == 0) return args[nargs + i];
    }
    return nb::handle();
}

nb::dict Args::kwargs() const {
    nb::dict d;
    Py_ssize_t n = nkw();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_SetItem(d.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) != 0) rethrow();
    return d;
}

namespace detail {

int refuse_set(PyObject* self, PyObject* value, void* name) noexcept {
    PyErr_Format(PyExc_AttributeError, "property '%s' of '%.200s' object has no %s",
                 static_cast<const char*>(name), Py_TYPE(self)->tp_name,
                 value ? "setter" : "deleter");
    return -1;
}

}  // namespace detail

static PyObject* abstract_called(PyObject* name, PyObject*) {
    PyErr_Format(PyExc_NotImplementedError, "%U is abstract", name);
    return nullptr;
}

static PyMethodDef abstract_def{"abstract", abstract_called, METH_VARARGS, nullptr};

// functools.partial carries a __dict__, so it can hold __isabstractmethod__.
static nb::object abstract_callable(const char* name) {
    // Kept for the life of the process (never released after interpreter shutdown).
    static PyObject* partial =
        nb::object(steal(PyImport_ImportModule("functools")).attr("partial")).release().ptr();
    nb::object fn = steal(PyCFunction_New(&abstract_def, steal(PyUnicode_FromString(name)).ptr()));
    nb::object marker = nb::handle(partial)(fn);
    marker.attr("__isabstractmethod__") = nb::bool_(true);
    return marker;
}

nb::object abstract_method(const char* name) { return abstract_callable(name); }

nb::object abstract_property(const char* name) {
    nb::object prop = nb::borrow(reinterpret_cast<PyObject*>(&PyProperty_Type));
    return prop(abstract_callable(name));
}

// True when `descr` was declared on `object`: made by the kit and not yet remade.
static bool declared_on_object(PyObject* descr) {
    static Name objclass("__objclass__");
    nb::object owner = steal(PyObject_GetAttr(descr, objclass.ptr()));
    return owner.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type);
}

#if PY_VERSION_HEX >= 0x030D0000
namespace detail {

PyTypeObject* init_method_type = nullptr;

static PyObject* init_method_call(PyObject* self, PyObject* const* args, size_t nargsf,
                                  PyObject* kwnames) {
    auto* w = reinterpret_cast<InitMethod*>(self);
    return w->descr_call(w->descr, args, nargsf, kwnames);
}

static PyObject* init_method_get(PyObject* self, PyObject* obj, PyObject* type) {
    PyObject* descr = reinterpret_cast<InitMethod*>(self)->descr;
    if (!obj) return Py_NewRef(descr);
    if (PyObject_TypeCheck(obj, method_class(descr)))
        return Py_TYPE(descr)->tp_descr_get(descr, obj, type);
    // The class object itself, as inspect binds it: calling the result refuses `obj` with the
    // descriptor's own TypeError.
    return PyMethod_New(descr, obj);
}

// The wrapper's own data descriptors (__class__), then every attribute of the descriptor.
static PyObject* init_method_getattro(PyObject* self, PyObject* name) {
    PyTypeObject* tp = Py_TYPE(self);
    nb::object own = type_lookup(tp, name);
    if (own.is_valid() && Py_TYPE(own.ptr())->tp_descr_set)
        return Py_TYPE(own.ptr())->tp_descr_get(own.ptr(), self, reinterpret_cast<PyObject*>(tp));
    return PyObject_GetAttr(reinterpret_cast<InitMethod*>(self)->descr, name);
}

static PyObject* init_method_repr(PyObject* self) {
    return PyObject_Repr(reinterpret_cast<InitMethod*>(self)->descr);
}

static int init_method_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<InitMethod*>(self)->descr);
    return 0;
}

static int init_method_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<InitMethod*>(self)->descr);
    return 0;
}

static void init_method_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    init_method_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

static PyMemberDef init_method_members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(InitMethod, vectorcall), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr}};

static PyType_Slot init_method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(init_method_get)},
    {Py_tp_getattro, reinterpret_cast<void*>(init_method_getattro)},
    {Py_tp_repr, reinterpret_cast<void*>(init_method_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(init_method_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(init_method_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(init_method_dealloc)},
    {Py_tp_members, init_method_members},
    {0, nullptr}};

static PyType_Spec init_method_spec{
    "tarvik.init_method", sizeof(InitMethod), 0,
    // Immutable, as the method descriptor's own type: a caller cannot replace its __call__ or
    // __get__ and so take every kit constructor down with them.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    init_method_slots};

// `descr` (a method descriptor) in the wrapper; the type is made on first use and kept for the
// life of the process.
static nb::object wrap_init(PyObject* descr) {
    if (!init_method_type)
        init_method_type = reinterpret_cast<PyTypeObject*>(
            steal(PyType_FromSpec(&init_method_spec)).release().ptr());
    auto* w = PyObject_GC_New(InitMethod, init_method_type);
    if (!w) rethrow();
    w->descr = Py_NewRef(descr);
    w->descr_call = PyVectorcall_Function(descr);
    w->vectorcall = init_method_call;
    PyObject_GC_Track(w);
    return steal(reinterpret_cast<PyObject*>(w));
}

}  // namespace detail
#endif

// The descriptors of a namespace are made before their class exists, so they are declared on
// `object`. Once the class stands, each is remade on the class itself: argument errors and
// __objclass__ then name the class, as they would for a method written in its body.
static void own_descriptors(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object dict = steal(PyObject_GetAttrString(cls.ptr(), "__dict__"));
    nb::object items = steal(PySequence_List(steal(PyMapping_Items(dict.ptr())).ptr()));
    for (nb::handle item : nb::borrow<nb::list>(items)) {
        PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
        PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
        PyMethodDef* method = method_def(value);
        PyGetSetDef* getset = method ? nullptr : getset_def(value);
        PyMethodDef* cmethod = class_method_def(value);
        if ((!method && !getset && !cmethod) || !declared_on_object(value)) continue;
        nb::object remade = steal(method    ? PyDescr_NewMethod(type, method)
                                  : cmethod ? PyDescr_NewClassMethod(type, cmethod)
                                            : PyDescr_NewGetSet(type, getset));
#if PY_VERSION_HEX >= 0x030D0000
        if (method && PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__init__") == 0)
            remade = detail::wrap_init(remade.ptr());
#endif
        if (PyObject_SetAttr(cls.ptr(), key, remade.ptr()) != 0) rethrow();
    }
}

static nb::object type_dict(PyTypeObject* t) {
#if PY_VERSION_HEX >= 0x030C0000
    return steal(PyType_GetDict(t));
#else
    return nb::borrow(t->tp_dict);
#endif
}

nb::object make_class(nb::handle metaclass, const char* name, nb::handle bases, nb::dict ns,
                      const char* module) {
    if (!ns.contains("__module__")) ns["__module__"] = module;
    if (!ns.contains("__qualname__")) ns["__qualname__"] = name;
    nb::object bases_tuple = steal(PySequence_Tuple(bases.ptr()));
    nb::object cls =
        steal(PyObject_CallFunction(metaclass.ptr(), "sOO", name, bases_tuple.ptr(), ns.ptr()));
    own_descriptors(cls);
    split_signature_header(cls);
    return cls;
}

// Where the text after the signature header of `doc` starts, found as the host finds it in a
// type's tp_doc: the class name (its last dotted part), "(", then ")\n--\n\n" before any blank
// line. Null when `doc` has no header.
static const char* after_signature_header(const char* name, const char* doc) {
    if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
    size_t n = std::strlen(name);
    if (std::strncmp(doc, name, n) != 0 || doc[n] != '(') return nullptr;
    static constexpr char kEnd[] = ")\n--\n\n";
    for (const char* p = doc + n; *p; ++p) {
        if (std::strncmp(p, kEnd, sizeof kEnd - 1) == 0) return p + sizeof kEnd - 1;
        if (p[0] == '\n' && p[1] == '\n') return nullptr;
    }
    return nullptr;
}

void split_signature_header(nb::handle cls) {
    static Name doc_name("__doc__");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object dict = type_dict(type);
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), doc_name.ptr());
    if (!found) {
        if (PyErr_Occurred()) rethrow();
        return;
    }
    nb::object doc = nb::borrow(found);
    if (!PyUnicode_Check(doc.ptr())) return;
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(doc.ptr(), &size);
    if (!text) rethrow();
    // tp_doc is a copy of the docstring up to its first NUL, made by type() from the namespace.
    const char* held = static_cast<const char*>(PyType_GetSlot(type, Py_tp_doc));
    if (!held) {
        if (PyErr_Occurred()) rethrow();
        return;
    }
    if (std::strlen(text) != static_cast<size_t>(size) || std::strcmp(held, text) != 0) return;
    nb::object name = steal(PyType_GetName(type));
    const char* name_text = PyUnicode_AsUTF8(name.ptr());
    if (!name_text) rethrow();
    const char* rest = after_signature_header(name_text, text);
    if (!rest) return;
    // An empty rest reads as None, as for a built-in class whose docstring is only its header.
    nb::object own = *rest ? steal(PyUnicode_FromString(rest)) : nb::none();
    if (PyObject_SetAttr(cls.ptr(), doc_name.ptr(), own.ptr()) != 0) rethrow();
}

nb::object call_unbound(nb::handle func, nb::handle self, const Args& a) {
    Py_ssize_t total = a.nargs + a.nkw();
    PyObject* small[16];
    std::unique_ptr<PyObject*[]> large;
    PyObject** argv = small;
    if (total + 1 > 16) {
        large.reset(new PyObject*[total + 1]);
        argv = large.get();
    }
    argv[0] = self.ptr();
    if (total) std::memcpy(argv + 1, a.args, sizeof(PyObject*) * total);
    return steal(PyObject_Vectorcall(func.ptr(), argv, a.nargs + 1, a.kwnames));
}

void call_next_init(nb::handle own_cls, nb::handle self, const Args& a) {
    static Name init_name("__init__");
    // Held: a key's __eq__ run by a dict lookup below may give the class a new __mro__.
    nb::object held = nb::borrow(Py_TYPE(self.ptr())->tp_mro);
    PyObject* mro = held.ptr();
    Py_ssize_t n = PyTuple_GET_SIZE(mro), i = 0;
    while (i < n && PyTuple_GET_ITEM(mro, i) != own_cls.ptr()) ++i;
    for (++i; i < n; ++i) {
        nb::object d = type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        PyObject* init = PyDict_GetItemWithError(d.ptr(), init_name.ptr());
        if (!init) {
            if (PyErr_Occurred()) rethrow();
            continue;
        }
        nb::object keep = nb::borrow(init);
        call_unbound(keep, self, a);
        return;
    }
}

}  // namespace host
