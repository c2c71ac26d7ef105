// Record classes made from C++ the way a class statement under `@dataclasses.dataclass` makes
// them: the class is built by calling `type` with a namespace (annotations, field defaults as
// class attributes, C++ methods), then passed through the host's `dataclass` decorator with its
// default options, which writes __init__, __repr__ and __eq__ and sets __hash__ to None.
#pragma once

#include <initializer_list>

#include "host/classes.hpp"
#include "host/register.hpp"

namespace host {

// One field: its name, its annotation and its default.
struct Field {
    const char* name;
    nb::handle annotation;           // a type or an annotation text
    nb::handle dflt = nb::handle();  // null: no default
};

// A record class from a ClassBuilder's namespace (its docstring and registered members): the body
// is ordered as a class statement orders it, `__module__`, `__qualname__`, `__annotations__`, the
// docstring, the field defaults, then the members in the order they were added.
inline nb::object make_dataclass(nb::handle dataclass_fn, ClassBuilder& b, nb::handle bases,
                                 std::initializer_list<Field> fields) {
    nb::dict& ns = b.ns();
    nb::dict body;
    body["__module__"] = nb::object(ns["__module__"]);
    body["__qualname__"] = nb::object(ns["__qualname__"]);
    nb::dict ann;
    for (const Field& f : fields) ann[f.name] = f.annotation;
    body["__annotations__"] = ann;
    if (ns.contains("__doc__")) body["__doc__"] = nb::object(ns["__doc__"]);
    for (const Field& f : fields)
        if (f.dflt) body[f.name] = f.dflt;
    if (PyDict_Update(body.ptr(), ns.ptr()) != 0) rethrow();
    nb::object modname = body["__module__"];
    const char* module = PyUnicode_AsUTF8(modname.ptr());
    if (!module) rethrow();
    nb::object cls = make_class((PyObject*)&PyType_Type, b.qualname(), bases, body, module);
    b.finish(cls);
    return steal(PyObject_CallOneArg(dataclass_fn.ptr(), cls.ptr()));
}

}  // namespace host
