// tarvik._hostcheck: exposes the host-semantics helpers and the argument binder so the tests can
// compare them with the host itself. Not part of the public interface, but installed with the
// package: every function binds its arguments as a `def` with the same parameters would, so no
// call can reach a helper with a missing argument or one of the wrong type.
#include <cstring>

#include "host/numeric.hpp"
#include "host/imports.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"
#include "host/shallow.hpp"

namespace {

using host::Bound;
using host::Param;
using host::Self;
using host::Signature;
using host::keyword_only;
using host::positional_only;

// A str argument as UTF-8 text without embedded NULs (the helpers take C strings).
const char* text_arg(nb::handle value, const char* fname, int position) {
    if (!PyUnicode_Check(value.ptr()))
        host::raise(PyExc_TypeError, "%s() argument %d must be str, not %.200s", fname, position,
                    Py_TYPE(value.ptr())->tp_name);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!text) host::rethrow();
    // strlen stops at the first NUL, so a shorter count than the UTF-8 size means the text holds
    // one, e.g. "a\0b" has size 3 but strlen 1 and is refused, since the helper would otherwise
    // see only "a".
    if (std::strlen(text) != static_cast<size_t>(size))
        host::raise(PyExc_ValueError, "embedded null character");
    return text;
}

// ---- the host-semantics helpers

constexpr Param kX[] = {positional_only("x")};
constexpr Param kValue[] = {positional_only("value")};
constexpr Param kAB[] = {positional_only("a"), positional_only("b")};
constexpr Param kFormat[] = {positional_only("value"), positional_only("spec")};

// module_function is given only a docstring, so each function's Python name comes from the first
// field of its Signature, and its parameters from the Param array beside it.
constexpr Signature kRound{"round", kX}, kTrunc{"trunc", kX}, kCeil{"ceil", kX},
    kFloordiv{"floordiv", kAB}, kFloormod{"floormod", kAB}, kFloatFloordiv{"float_floordiv", kAB},
    kFloatMod{"float_mod", kAB}, kShl{"shl", kAB}, kLowBits{"low_bits", kAB},
    kToFloat{"to_float", kValue}, kReprDouble{"repr_double", kX}, kFormatSig{"format", kFormat};

// Each float helper converts through host::to_float and passes it the parameter's name ("x", "a",
// "b", "value"), the same name the Param arrays declare.
nb::object call_round(const Bound& v) { return host::round_half_even(host::to_float(v[0], "x")); }
nb::object call_trunc(const Bound& v) { return host::trunc_to_int(host::to_float(v[0], "x")); }
nb::object call_ceil(const Bound& v) { return host::ceil_to_int(host::to_float(v[0], "x")); }
// Both operands are converted with host::as_i64, so these functions cover only the 64-bit range
// their docstrings promise; the result is turned back into a Python int by host::to_int.
nb::object call_floordiv(const Bound& v) {
    return host::to_int(host::floordiv(host::as_i64(v[0]), host::as_i64(v[1])));
}
nb::object call_floormod(const Bound& v) {
    return host::to_int(host::floormod(host::as_i64(v[0]), host::as_i64(v[1])));
}
nb::object call_float_floordiv(const Bound& v) {
    return nb::float_(host::float_floordiv(host::to_float(v[0], "a"), host::to_float(v[1], "b")));
}
nb::object call_float_mod(const Bound& v) {
    return nb::float_(host::float_mod(host::to_float(v[0], "a"), host::to_float(v[1], "b")));
}
nb::object call_shl(const Bound& v) { return host::shl(host::as_i64(v[0]), host::as_i64(v[1])); }
// Only the bit count b goes through as_i64; the value a is handed to low_bits unconverted.
nb::object call_low_bits(const Bound& v) { return host::low_bits(v[0], host::as_i64(v[1])); }
nb::object call_to_float(const Bound& v) { return nb::float_(host::to_float(v[0], "value")); }
nb::object call_repr_double(const Bound& v) {
    return nb::str(host::repr_double(host::to_float(v[0], "x")).c_str());
}
// The spec is read as a C string, so it must be a str with no NUL; position 2 is the number
// text_arg's TypeError names.
nb::object call_format(const Bound& v) { return host::format(v[0], text_arg(v[1], "format", 2)); }

// ---- the binder, for tests/host/test_binder.py: each entry returns what it bound, an absent
// default as None, a *args parameter as a tuple and a **kw parameter as its dict, in list order.

nb::object bound_tuple(const Bound& v, size_t n, const Signature& s) {
    // Declared parameters come first, in declaration order; one the binder left unset reads as
    // None through get(i, Py_None).
    nb::list out;
    for (size_t i = 0; i < n; ++i) out.append(v.get(i, Py_None));
    // Extra positional values are those past the s.positional() declared slots. For bind_args(1,
    // 2, 3), a is 1 and b is unset, so the result is (1, None, (2, 3)).
    if (s.var_pos) {
        nb::list rest;
        size_t npos = s.positional();
        for (Py_ssize_t i = 0; i < v.rest_count(npos); ++i) rest.append(v.rest(npos, i));
        out.append(host::steal(PyList_AsTuple(rest.ptr())));
    }
    // The **kw dict, when the signature has one, is always the last element.
    if (s.var_kw) out.append(v.kw());
    return host::steal(PyList_AsTuple(out.ptr()));
}

// A Param with a second field may be left out by the caller; bound_tuple then reports it as None
// rather than as that text.
constexpr Param kPlainP[] = {{"a"}, {"b"}, {"c", "None"}};
constexpr Param kKwOnlyP[] = {{"a"}, {"b", "None"}, keyword_only("c"), keyword_only("d", "None")};
constexpr Param kPosOnlyP[] = {positional_only("a"), positional_only("b"), {"c", "None"}};
constexpr Param kKwP[] = {{"a"}, {"b", "None"}};
constexpr Param kArgsP[] = {{"a"}, keyword_only("b", "None")};
constexpr Param kPosOnlyKwP[] = {positional_only("a"), {"b", "None"}};
constexpr Param kManyP[] = {{"a"}, {"b"}, {"c"}, {"d"}, keyword_only("e"), keyword_only("f"),
                            keyword_only("g")};

constexpr Signature kBindPlain{"bind_plain", kPlainP};
constexpr Signature kBindKwOnly{"bind_kwonly", kKwOnlyP};
constexpr Signature kBindPosOnly{"bind_posonly", kPosOnlyP};
// Here the fourth field names a **kw parameter: bind_kw(a, b=None, **kw).
constexpr Signature kBindKw{"bind_kw", kKwP, Self::None, "kw"};
// The count is given explicitly so that the *args name ("rest") and the absent **kw (nullptr) can
// follow it: bind_args(a, *rest, b=None).
constexpr Signature kBindArgs{"bind_args", kArgsP, std::size(kArgsP), Self::None, "rest", nullptr};
constexpr Signature kBindMany{"bind_many", kManyP};
// With no parameters and neither *args nor **kw, bound_tuple returns the empty tuple.
constexpr Signature kBindNone{"bind_none"};

// The signature is a template argument, so each instance is a distinct plain function that knows
// its Signature with no runtime state.
template <const Signature& S>
nb::object bind_entry(const Bound& v) {
    return bound_tuple(v, S.count, S);
}

// Self::Instance and Self::Cls pass the instance or the class as the first argument of the body;
// the static method has neither.
constexpr Signature kMethod{"Binder.method", kKwOnlyP, Self::Instance};
constexpr Signature kClassMethod{"Binder.class_method", kPosOnlyKwP, Self::Cls, "kw"};
constexpr Signature kStaticMethod{"Binder.static_method", kPlainP};
constexpr Signature kNoArgs{"Binder.no_args", Self::Instance};

template <const Signature& S>
nb::object bind_with_self(nb::handle self, const Bound& v) {
    // Returns (self or cls, the bound tuple), so the tests can check both what was received as
    // self and how the rest was bound.
    return nb::make_tuple(self, bound_tuple(v, S.count, S));
}
nb::object no_args(nb::handle self, const Bound&) { return nb::make_tuple(self); }

// The instance is ignored: every read of Binder().value gives the same text.
nb::object value_getter(nb::handle) { return nb::str("value"); }

// ---- the other kit helpers

constexpr Param kShallowP[] = {positional_only("obj"), positional_only("copy_module")};
constexpr Signature kShallow{"shallow_copy", kShallowP};
nb::object call_shallow_copy(const Bound& v) { return host::shallow_copy(v[0], v[1]); }

// The X-macro expands once into indices (kOrderedDict, kdefaultdict, kdeque, then the count 3) and
// once into the name array, so index i and name i always stay in step.
#define CHECK_IMPORTS(X) X(OrderedDict) X(defaultdict) X(deque)
enum CheckImp : int { CHECK_IMPORTS(HOST_IMPORT_INDEX) kCheckImportCount };
constexpr const char* kCheckImportNames[] = {CHECK_IMPORTS(HOST_IMPORT_NAME)};

constexpr Param kImportP[] = {positional_only("module"), positional_only("taken", "0")};
constexpr Signature kImport{"import_table", kImportP};
// The classes of CHECK_IMPORTS from `module`, each with its category bit, after `taken` classes
// already put in the table.
nb::object call_import_table(const Bound& v) {
    // A fresh table for each call, so earlier calls leave no entries behind.
    host::Categories cats;
    // PyLong_AsSsize_t returns -1 with an error set for a non-int or an overflowing value; a
    // genuine negative count sets no error and simply adds no filler.
    Py_ssize_t taken = v.has(1) ? PyLong_AsSsize_t(v[1].ptr()) : 0;
    if (taken < 0 && PyErr_Occurred()) host::rethrow();
    // object serves only to occupy the first `taken` positions, so the imported classes are added
    // after them; Categories holds at most 32 classes.
    for (Py_ssize_t i = 0; i < taken; ++i) cats.add((PyObject*)&PyBaseObject_Type);
    nb::object out[kCheckImportCount];
    host::import_table(v[0], kCheckImportNames, out, &cats);
    nb::list result;
    for (int i = 0; i < kCheckImportCount; ++i) result.append(nb::make_tuple(out[i], host::bit(i)));
    // Pins the enum order the result list and the tests rely on: deque is third.
    static_assert(kdeque == 2);
    return result;
}

constexpr Param kRunsP[] = {positional_only("obj")};
constexpr Signature kRuns{"runs_method", kRunsP};
// Whether type(obj).method, as the host's lookup finds it, would run Binder.method's body.
nb::object call_runs_method(const Bound& v) {
    static host::Name method_name("method");
    // The lookup is made on the type, as the host resolves a method, so an instance attribute
    // named method does not count.
    nb::object found = host::type_lookup(Py_TYPE(v[0].ptr()), method_name.ptr());
    // An invalid handle means type(obj) has no such attribute, which reads as False rather than
    // raising.
    return nb::bool_(found.is_valid() &&
                     host::runs<kMethod, bind_with_self<kMethod>>(found.ptr(), v[0].ptr()));
}

constexpr Param kInitP[] = {{"a"}, {"b", "None"}, keyword_only("c", "None")};
constexpr Signature kInit{"Made.__init__", kInitP, Self::Instance};
// Made(a, b=None, *, c=None): keeps what it bound as self.bound.
nb::object made_init(nb::handle self, const Bound& v) {
    static host::Name bound_name("bound");
    // bound_tuple is given kInit's count, so self.bound is (a, b, c), with any argument that was
    // left out as None.
    host::setattr(self, bound_name, bound_tuple(v, kInit.count, kInit));
    return nb::none();
}

constexpr Signature kRunsInit{"runs_init", kRunsP};
// Whether type(obj).__init__, as the host's lookup finds it, would run Made.__init__'s body.
nb::object call_runs_init(const Bound& v) {
    static host::Name init_name("__init__");
    // As in call_runs_method, the lookup is on the type; runs receives the found object together
    // with the instance.
    nb::object found = host::type_lookup(Py_TYPE(v[0].ptr()), init_name.ptr());
    return nb::bool_(found.is_valid() && host::runs<kInit, made_init>(found.ptr(), v[0].ptr()));
}

constexpr Param kRequireListP[] = {positional_only("value")};
constexpr Signature kRequireList{"require_list", kRequireListP};
nb::object call_require_list(const Bound& v) {
    // require_list raises when value is not an exact list; otherwise the function returns None.
    host::require_list(v[0], "require_list", "value");
    return nb::none();
}

}  // namespace

NB_MODULE(_hostcheck, m) {
    host::module_function<kRound, call_round>(m, "round(x): x rounded half to even, an int.");
    host::module_function<kTrunc, call_trunc>(m, "trunc(x): x rounded toward zero, an int.");
    host::module_function<kCeil, call_ceil>(m, "ceil(x): the least int not below x.");
    host::module_function<kFloordiv, call_floordiv>(m, "a // b on 64-bit ints.");
    host::module_function<kFloormod, call_floormod>(m, "a % b on 64-bit ints.");
    host::module_function<kFloatFloordiv, call_float_floordiv>(m, "a // b on floats.");
    host::module_function<kFloatMod, call_float_mod>(m, "a % b on floats.");
    host::module_function<kShl, call_shl>(m, "a << b, unbounded.");
    host::module_function<kLowBits, call_low_bits>(m, "The low b bits of a, as a & ((1 << b) - 1).");
    host::module_function<kToFloat, call_to_float>(m, "float(value), with the helper's checks.");
    host::module_function<kReprDouble, call_repr_double>(m, "repr(x) of a float.");
    host::module_function<kFormatSig, call_format>(m, "format(value, spec) through the host.");

    // One docstring shared by every binder entry point, since they all return the same shape.
    constexpr const char* kBound = "The arguments as bound, absent defaults as None.";
    host::module_function<kBindPlain, bind_entry<kBindPlain>>(m, kBound);
    host::module_function<kBindKwOnly, bind_entry<kBindKwOnly>>(m, kBound);
    host::module_function<kBindPosOnly, bind_entry<kBindPosOnly>>(m, kBound);
    host::module_function<kBindKw, bind_entry<kBindKw>>(m, kBound);
    host::module_function<kBindArgs, bind_entry<kBindArgs>>(m, kBound);
    host::module_function<kBindMany, bind_entry<kBindMany>>(m, kBound);
    host::module_function<kBindNone, bind_entry<kBindNone>>(m, kBound);

    host::module_function<kShallow, call_shallow_copy>(
        m, "copy_module.copy(obj), through the kit's shortcut where it applies.");
    host::module_function<kImport, call_import_table>(
        m, "[(class, category bit)] of OrderedDict, defaultdict, deque from `module`.");
    host::module_function<kRuns, call_runs_method>(
        m, "Whether obj.method would run the body of Binder.method.");
    host::module_function<kRunsInit, call_runs_init>(
        m, "Whether obj.__init__ would run the body of Made.__init__.");
    host::module_function<kRequireList, call_require_list>(
        m, "None for an exact list; the kit's TypeError otherwise.");

    // Given to both ClassBuilders, so Binder and Made each name this module.
    const char* module = "tarvik._hostcheck";
    host::ClassBuilder b(module, "Binder", "Methods of each kind, bound by the kit's binder.");
    b.method<kMethod, bind_with_self<kMethod>>("(self, the arguments as bound).")
        .class_method<kClassMethod, bind_with_self<kClassMethod>>("(cls, the arguments as bound).")
        .static_method<kStaticMethod, bind_entry<kStaticMethod>>(kBound)
        .method<kNoArgs, no_args>("(self,).")
        .getter<value_getter>("value", "A read-only text.");
    // Made by calling type with no bases, so the class derives from object as a class statement
    // would, and is stored on the module as Binder.
    m.attr("Binder") = b.make((PyObject*)&PyType_Type, nb::tuple());

    host::ClassBuilder made(module, "Made", "A class whose constructor the kit registered.");
    // Made gets only its registered __init__; runs_init then checks whether the host's lookup on a
    // type still reaches this body.
    made.method<kInit, made_init>("Keeps (a, b, c) as self.bound.");
    m.attr("Made") = made.make((PyObject*)&PyType_Type, nb::tuple());
}
