// One way to register C++ bodies with Python: module functions, methods, class methods, static
// methods and properties, each named once (by its Signature, see host/binder.hpp) and carrying
// its text signature and docstring the way the host's own built-ins do ("name(sig)\n--\n\ndoc" in
// ml_doc), so `inspect.signature` and `help()` work. A body is one of
//
//   nb::object f(const host::Bound& v)                      // function, static method
//   nb::object f(nb::handle self, const host::Bound& v)     // method, class method (self: cls)
//   nb::object f(const host::Args& a)                       // binds its own arguments
//   nb::object f(nb::handle self, const host::Args& a)      // same, with self
//   nb::object f(nb::handle self)                           // method without arguments
//
// A Bound body receives the arguments bound by the Signature's parameter list; an Args body
// gets them raw and its Signature states its text (Signature::given) or its list for the text.
// Signatures are constexpr objects at namespace scope (template arguments by reference).
#pragma once

#include <type_traits>
#include <vector>

#include "host/binder.hpp"
#include "host/typeinfo.hpp"

namespace host {

using BoundFn = nb::object (*)(const Bound&);
using SelfBoundFn = nb::object (*)(nb::handle, const Bound&);
using FreeFn = nb::object (*)(const Args&);

namespace detail {

template <auto F>
constexpr bool takes_self = std::is_convertible_v<decltype(F), SelfBoundFn> ||
                            std::is_convertible_v<decltype(F), ArgsFn> ||
                            std::is_convertible_v<decltype(F), NoArgsFn>;

template <const Signature& S, auto F>
PyObject* kit_tramp(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames) noexcept {
    return guard([&] {
        Args a{args, PyVectorcall_NARGS(nargsf), kwnames};
        if constexpr (std::is_convertible_v<decltype(F), SelfBoundFn> ||
                      std::is_convertible_v<decltype(F), BoundFn>) {
            nb::handle v[S.count ? S.count : 1];
            nb::object kw;
            bind(S, a, v, &kw);
            Bound b{v, kw, &a};
            if constexpr (std::is_convertible_v<decltype(F), SelfBoundFn>)
                return F(self, b).release().ptr();
            else
                return F(b).release().ptr();
        } else if constexpr (std::is_convertible_v<decltype(F), ArgsFn>) {
            return F(self, a).release().ptr();
        } else {
            static_assert(std::is_convertible_v<decltype(F), FreeFn>, "not a body shape");
            return F(a).release().ptr();
        }
    });
}

template <const Signature& S, auto F>
PyCFunction kit_entry() {
    if constexpr (std::is_convertible_v<decltype(F), NoArgsFn>)
        return (PyCFunction)(void (*)())noargs_tramp<F>;
    else
        return (PyCFunction)(void (*)())kit_tramp<S, F>;
}
template <auto F>
constexpr int kit_flags =
    std::is_convertible_v<decltype(F), NoArgsFn> ? METH_NOARGS : METH_FASTCALL | METH_KEYWORDS;

// A method table entry named after `s`, its docstring "name(sig)\n--\n\ndoc"; kept for the life
// of the process, as the objects made from it.
PyMethodDef* new_def(const Signature& s, PyCFunction fn, int flags, const char* doc);

nb::object module_function(nb::handle module, PyMethodDef* def);
nb::object method(PyMethodDef* def);
nb::object class_method(PyMethodDef* def);
// staticmethod(f), f the built-in function of class `cls` (null: of no class yet) made from `def`.
nb::object static_method(PyMethodDef* def, PyObject* cls, const char* module);
nb::object getset(const char* name, ::getter get, ::setter set, const char* doc);

}  // namespace detail

// `bound`, a class method bound to its class, under the name users call it by: a built-in method
// with the same function, flags and self (so it compares equal to `bound`), named `name`, whose
// docstring keeps the text signature and has `doc` as its text; help() then titles it `name`.
nb::object public_name(nb::handle bound, const char* name, const char* doc);

// A module function, set as the module's attribute `S.name()`; returns it.
template <const Signature& S, auto F>
nb::object module_function(nb::handle module, const char* doc) {
    static_assert(!detail::takes_self<F>, "a module function body takes no self");
    return detail::module_function(
        module, detail::new_def(S, detail::kit_entry<S, F>(), detail::kit_flags<F>, doc));
}

// A method descriptor for any class namespace (not only a ClassBuilder's): declared on `object`
// until make_class remakes it on its class.
template <const Signature& S, auto F>
nb::object method(const char* doc) {
    static_assert(detail::takes_self<F>, "a method body takes self");
    return detail::method(detail::new_def(S, detail::kit_entry<S, F>(), detail::kit_flags<F>, doc));
}

// Whether calling `found` (what a class lookup found) on `self` would run the body registered as
// method<S, F>: a descriptor made from it, on any class it was remade on, that `self` belongs to.
// What a fast path checks before it calls F directly.
template <const Signature& S, auto F>
bool runs(PyObject* found, PyObject* self) {
    PyMethodDef* def = method_def(found);
    return def && def->ml_meth == detail::kit_entry<S, F>() &&
           PyObject_TypeCheck(self, method_class(found));
}

// A class namespace opened as a class statement opens it: `__module__`, `__qualname__` and the
// docstring first, then the body's entries in the order they are added.
class ClassBuilder {
public:
    ClassBuilder(const char* module, const char* qualname, const char* doc);

    template <const Signature& S, auto F>
    ClassBuilder& method(const char* doc) {
        owns(S);
        return put(S.name(), host::method<S, F>(doc));
    }
    template <const Signature& S, auto F>
    ClassBuilder& class_method(const char* doc) {
        static_assert(detail::takes_self<F>, "a class method body takes the class");
        owns(S);
        return put(S.name(), detail::class_method(detail::new_def(
                                 S, detail::kit_entry<S, F>(), detail::kit_flags<F>, doc)));
    }
    // A static method: a built-in function of the class once make() has made it (its qualified
    // name "Class.name" and its repr "<built-in method name of type object ...>", as the host's
    // own static methods), in the namespace until then.
    template <const Signature& S, auto F>
    ClassBuilder& static_method(const char* doc) {
        static_assert(!detail::takes_self<F>, "a static method body takes no self");
        owns(S);
        PyMethodDef* def =
            detail::new_def(S, detail::kit_entry<S, F>(), detail::kit_flags<F> | METH_STATIC, doc);
        nb::object made = detail::static_method(def, nullptr, module_);
        statics_.push_back({def, made});
        return put(S.name(), made);
    }
    // A read-only computed attribute (assigning or deleting it raises the host's text).
    template <NoArgsFn G>
    ClassBuilder& getter(const char* name, const char* doc) {
        return put(name, detail::getset(name, detail::get_tramp<G>, detail::refuse_set, doc));
    }
    template <NoArgsFn G, SetFn St>
    ClassBuilder& property(const char* name, const char* doc) {
        return put(name, detail::getset(name, detail::get_tramp<G>, detail::set_tramp<St>, doc));
    }
    // Any other entry of the body: a class attribute, a descriptor made elsewhere.
    ClassBuilder& attr(const char* name, nb::handle value) { return put(name, value); }

    nb::dict& ns() { return ns_; }
    const char* qualname() const { return qualname_; }
    // metaclass(name, bases, ns), its descriptors remade on the class (see make_class), then
    // finish(cls).
    nb::object make(nb::handle metaclass, nb::handle bases);
    // Makes each static method `cls` still holds as the namespace gave it again, as a function
    // of `cls`: for a class made from this namespace another way (host::make_dataclass).
    void finish(nb::handle cls);

private:
    ClassBuilder& put(const char* name, nb::handle value);
    // A SystemError at load unless `s` names a member of this class ("Class.name").
    void owns(const Signature& s) const;

    struct Static {
        PyMethodDef* def;
        nb::object made;  // what the namespace holds until make()
    };

    const char* module_;
    const char* qualname_;
    nb::dict ns_;
    std::vector<Static> statics_;
};

}  // namespace host
