// Command records made by keyword, as `cls(tag=..., field=...)` makes them. For a record class
// whose __init__ is the one the host's dataclass decorator generated (checked once at load: its
// parameters are the fields in order and its code stores each field and may call __post_init__,
// nothing else) and which is unchanged since (its version tag, and the code of that __init__),
// the fields are stored and __post_init__ is called here, without running the generated code.
#include <vector>

#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"
#include "host/typeinfo.hpp"

namespace qbuilder {

namespace {

struct RecordInfo {
    nb::object cls;
    unsigned version = 0;
    std::vector<nb::object> fields;  // interned field names, in order
    bool post_init = false;
    nb::object init, code;  // the generated __init__ and its code (a caller may replace it)
};

std::vector<RecordInfo>& records() {
    static auto* r = new std::vector<RecordInfo>();  // kept for the process
    return *r;
}

Name post_init_name("__post_init__");

bool tuple_of_names(nb::handle tuple, const std::vector<nb::object>& names, size_t offset) {
    if (!PyTuple_Check(tuple.ptr()) ||
        PyTuple_GET_SIZE(tuple.ptr()) < (Py_ssize_t)(names.size() + offset))
        return false;
    for (size_t i = 0; i < names.size(); ++i) {
        int eq = PyUnicode_Compare(PyTuple_GET_ITEM(tuple.ptr(), (Py_ssize_t)(i + offset)),
                                   names[i].ptr());
        if (eq == -1 && PyErr_Occurred()) host::rethrow();
        if (eq != 0) return false;
    }
    return true;
}

// The facts of `cls` that the direct construction relies on, or false when any is missing.
bool inspect(nb::handle cls, RecordInfo& info) {
    if ((PyObject*)Py_TYPE(cls.ptr()) != (PyObject*)&PyType_Type) return false;
    auto* tp = (PyTypeObject*)cls.ptr();
    if (tp->tp_new != PyBaseObject_Type.tp_new || tp->tp_setattro != PyObject_GenericSetAttr)
        return false;
    nb::object dataclasses = nb::module_::import_("dataclasses");
    nb::object params;
    if (!host::optional_attr(cls, nb::str("__dataclass_params__").ptr(), params)) return false;
    if (!host::truth(params.attr("init")) || host::truth(params.attr("frozen"))) return false;
    nb::object missing = dataclasses.attr("MISSING");
    for (nb::handle f : dataclasses.attr("fields")(cls)) {
        if (!host::truth(f.attr("init")) || !f.attr("default_factory").is(missing)) return false;
        PyObject* name = nb::object(f.attr("name")).release().ptr();
        if (!PyUnicode_CheckExact(name)) {
            Py_DECREF(name);
            return false;
        }
        PyUnicode_InternInPlace(&name);
        info.fields.push_back(nb::steal(name));
    }
    nb::object cls_dict = host::steal(PyObject_GetAttrString(cls.ptr(), "__dict__"));
    PyObject* init = PyMapping_GetItemString(cls_dict.ptr(), "__init__");
    if (!init) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) host::rethrow();
        PyErr_Clear();  // no __init__ of its own
        return false;
    }
    nb::object init_fn = nb::steal(init);
    if (!PyFunction_Check(init)) return false;
    nb::object qualname = init_fn.attr("__qualname__");
    nb::object expected = concat({cls.attr("__qualname__"), nb::str(".__init__")});
    if (PyUnicode_Compare(qualname.ptr(), expected.ptr()) != 0) return false;
    nb::object code = init_fn.attr("__code__");
    size_t n = info.fields.size();
    if (nb::cast<size_t>(code.attr("co_argcount")) != n + 1 ||
        nb::cast<size_t>(code.attr("co_kwonlyargcount")) != 0)
        return false;
    nb::object varnames = code.attr("co_varnames");
    if (!tuple_of_names(varnames, info.fields, 1)) return false;
    // The body stores the fields, in order, and may call __post_init__: nothing else is named.
    nb::object names = code.attr("co_names");
    Py_ssize_t count = PyTuple_GET_SIZE(names.ptr());
    if (!tuple_of_names(names, info.fields, 0)) return false;
    if ((size_t)count == n + 1) {
        if (PyUnicode_Compare(PyTuple_GET_ITEM(names.ptr(), n), post_init_name.ptr()) != 0)
            return false;
        info.post_init = true;
    } else if ((size_t)count != n) {
        return false;
    }
    info.cls = nb::borrow(cls);
    info.init = init_fn;
    info.code = nb::borrow(PyFunction_GET_CODE(init));
    info.version = host::type_version(tp);
    return info.version != 0;
}

const RecordInfo* direct(PyObject* cls) {
    for (const RecordInfo& r : records())
        if (r.cls.ptr() == cls)
            return host::type_version((PyTypeObject*)cls) == r.version &&
                           PyFunction_GET_CODE(r.init.ptr()) == r.code.ptr()
                       ? &r
                       : nullptr;
    return nullptr;
}

}  // namespace

void record_classes(std::initializer_list<Name*> names) {
    for (Name* name : names) {
        RecordInfo info;
        nb::object cls = global(*name);
        if (inspect(cls, info)) records().push_back(std::move(info));
    }
}

nb::object make_cmd(Name& cls, nb::handle tag, std::initializer_list<Name*> kw,
                    std::initializer_list<nb::handle> values) {
    nb::object c = global(cls);
    if (const RecordInfo* r = direct(c.ptr()); r && r->fields.size() == kw.size() + 1) {
        // Every field given (tag first, then by name): store them in field order.
        PyObject* ordered[8] = {};
        bool complete = r->fields[0].ptr() == n::tag.ptr();
        ordered[0] = tag.ptr();
        auto v = values.begin();
        for (Name* k : kw) {
            size_t i = 1;
            while (i < r->fields.size() && r->fields[i].ptr() != k->ptr()) ++i;
            if (i == r->fields.size() || ordered[i])
                complete = false;
            else
                ordered[i] = (v)->ptr();
            ++v;
        }
        if (complete) {
            auto* tp = (PyTypeObject*)c.ptr();
            nb::object obj =
                host::steal(PyBaseObject_Type.tp_new(tp, state().empty_tuple.ptr(), nullptr));
            for (size_t i = 0; i < r->fields.size(); ++i)
                if (PyObject_SetAttr(obj.ptr(), r->fields[i].ptr(), ordered[i]) != 0)
                    host::rethrow();
            if (r->post_init) call(obj, post_init_name);
            return obj;
        }
    }
    Py_ssize_t count = 1 + (Py_ssize_t)kw.size();
    nb::object kwnames = host::steal(PyTuple_New(count));
    PyObject* argv[8];
    PyTuple_SET_ITEM(kwnames.ptr(), 0, nb::borrow(n::tag.handle()).release().ptr());
    argv[0] = tag.ptr();
    Py_ssize_t i = 1;
    for (Name* k : kw)
        PyTuple_SET_ITEM(kwnames.ptr(), i++, nb::borrow(k->handle()).release().ptr());
    i = 1;
    for (nb::handle v : values) argv[i++] = v.ptr();
    return host::steal(PyObject_Vectorcall(c.ptr(), argv, 0, kwnames.ptr()));
}

}  // namespace qbuilder
