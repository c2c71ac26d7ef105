/*
 * Registers C++ bodies with Python. new_def builds a method table entry whose docstring starts
 * with the text signature. The helpers then wrap that entry as a module function, a method or
 * class-method descriptor declared on `object`, a static method, or a getset. ClassBuilder fills a
 * class namespace in order; make() creates the class and finish() remakes each static method still
 * in it as a function of that class. public_name copies a bound built-in method under a new name.
 */
#include "host/register.hpp"

#include <cstring>
#include <string>

namespace host {
namespace detail {

// Definitions and texts live as long as the functions and descriptors made from them: for the
// whole process.
static const char* keep_text(const std::string& s) {
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

PyMethodDef* new_def(const Signature& s, PyCFunction fn, int flags, const char* doc) {
    const char* name = s.name();
    // For name "f", text signature "(a, b)" and doc "Add.", this gives "f(a, b)\n--\n\nAdd."; a
    // null doc leaves only the signature part.
    std::string text = std::string(name) + s.text_signature() + "\n--\n\n" + (doc ? doc : "");
    return new PyMethodDef{name, fn, flags, keep_text(text)};
}

nb::object module_function(nb::handle module, PyMethodDef* def) {
    nb::object modname = steal(PyObject_GetAttrString(module.ptr(), "__name__"));
    // The module is the function's self and its name is the function's `__module__`.
    nb::object fn = steal(PyCFunction_NewEx(def, module.ptr(), modname.ptr()));
    if (PyObject_SetAttrString(module.ptr(), def->ml_name, fn.ptr()) != 0) rethrow();
    return fn;
}

nb::object method(PyMethodDef* def) { return steal(PyDescr_NewMethod(&PyBaseObject_Type, def)); }

nb::object class_method(PyMethodDef* def) {
    return steal(PyDescr_NewClassMethod(&PyBaseObject_Type, def));
}

nb::object static_method(PyMethodDef* def, PyObject* cls, const char* module) {
    nb::object modname = steal(PyUnicode_FromString(module));
    // With METH_STATIC in the definition the body is called without `cls` (and `__self__` reads
    // None); `cls` names the function's class in its qualified name and repr.
    nb::object fn = steal(PyCFunction_NewEx(def, cls, modname.ptr()));
    return steal(PyStaticMethod_New(fn.ptr()));
}

nb::object getset(const char* name, ::getter get, ::setter set, const char* doc) {
    // The name doubles as the closure, so refusals can say which attribute they refuse.
    auto* def = new PyGetSetDef{name, get, set, doc, const_cast<char*>(name)};
    return steal(PyDescr_NewGetSet(&PyBaseObject_Type, def));
}

}  // namespace detail

ClassBuilder::ClassBuilder(const char* module, const char* qualname, const char* doc)
    : module_(module), qualname_(qualname) {
    put("__module__", nb::str(module));
    put("__qualname__", nb::str(qualname));
    if (doc) put("__doc__", nb::str(doc));
}

ClassBuilder& ClassBuilder::put(const char* name, nb::handle value) {
    if (PyDict_SetItemString(ns_.ptr(), name, value.ptr()) != 0) rethrow();
    return *this;
}

void ClassBuilder::owns(const Signature& s) const {
    size_t n = std::strlen(qualname_);
    // With qualname_ "Node": "Node.run" passes, "Nodes.run" fails because the character after the
    // prefix is not '.', and "Node.Inner.run" fails because a second dot follows.
    if (std::strncmp(s.qualname, qualname_, n) != 0 || s.qualname[n] != '.' ||
        std::strchr(s.qualname + n + 1, '.'))
        raise(PyExc_SystemError, "%s is registered on class %s", s.qualname, qualname_);
}

nb::object ClassBuilder::make(nb::handle metaclass, nb::handle bases) {
    const char* dot = std::strrchr(qualname_, '.');
    // Only the last dotted part names the class, so "Outer.Node" makes "Node".
    nb::object cls = make_class(metaclass, dot ? dot + 1 : qualname_, bases, ns_, module_);
    finish(cls);
    return cls;
}

void ClassBuilder::finish(nb::handle cls) {
    nb::object dict = steal(PyObject_GetAttrString(cls.ptr(), "__dict__"));
    for (const Static& s : statics_) {
        PyObject* held = PyMapping_GetItemString(dict.ptr(), s.def->ml_name);
        if (!held) {
            // An absent name is skipped; any other lookup error propagates.
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) rethrow();
            PyErr_Clear();
            continue;
        }
        // Only an entry that still is the object the namespace received is remade, so a static
        // method the class replaced is left alone.
        bool same = held == s.made.ptr();
        Py_DECREF(held);
        if (!same) continue;
        nb::object remade = detail::static_method(s.def, cls.ptr(), module_);
        if (PyObject_SetAttrString(cls.ptr(), s.def->ml_name, remade.ptr()) != 0) rethrow();
    }
}

// The new method entry (and its name, which must be a literal) lives for the process, as the
// function made from it.
nb::object public_name(nb::handle bound, const char* name, const char* doc) {
    if (!PyCFunction_Check(bound.ptr()))
        host::raise(PyExc_SystemError, "%s: not a built-in method", name);
    PyMethodDef* from = ((PyCFunctionObject*)bound.ptr())->m_ml;
    std::string old_doc = from->ml_doc ? from->ml_doc : "";
    // For an old doc of "f(a)\n--\n\nOld", open is 1 and end is 4, so the kept part is
    // "(a)\n--\n\n"; the new name goes in front of it and `doc` after it.
    size_t open = old_doc.find('('), end = old_doc.find("\n--\n\n");
    if (open == std::string::npos || end == std::string::npos || open > end)
        host::raise(PyExc_SystemError, "%s: no text signature", name);
    auto* text = new std::string(std::string(name) + old_doc.substr(open, end + 5 - open) + doc);
    auto* def = new PyMethodDef(*from);
    def->ml_name = name;
    def->ml_doc = text->c_str();
    // The defining class is carried over only for METH_METHOD entries; otherwise none is passed.
    PyObject* cls = (from->ml_flags & METH_METHOD) ? (PyObject*)PyCFunction_GET_CLASS(bound.ptr())
                                                   : nullptr;
    return host::steal(PyCMethod_New(def, PyCFunction_GET_SELF(bound.ptr()),
                                     ((PyCFunctionObject*)bound.ptr())->m_module,
                                     (PyTypeObject*)cls));
}

}  // namespace host
