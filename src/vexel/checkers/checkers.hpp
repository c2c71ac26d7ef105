// Internal API shared by the files of tarvik.vexel._checkers.
//
// The checker classes are real Python classes (made with `type`, see host/classes.hpp) whose
// methods are C++ descriptors; the module functions are builtin functions with vectorcall
// bodies. Every check walks host lists and reads node attributes afresh through the host, and
// every class test is the host's isinstance against the node classes of `opnodes`.
#pragma once

#include <vector>

#include "host/category.hpp"
#include "host/imports.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace checkers {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;

// Interned attribute names read by the checks.
namespace n {
inline Name wait_time{"wait_time"};
inline Name overhead{"overhead"};
inline Name irhead{"irhead"};
inline Name ir_sub{"ir_sub"};
inline Name amp{"amp"};
inline Name envelope{"envelope"};
inline Name rotation_real{"rotation_real"};
inline Name rotation_imag{"rotation_imag"};
inline Name acq_width{"acq_width"};
inline Name freq{"freq"};
inline Name wave{"wave"};
inline Name enable{"enable"};
}  // namespace n

// The node classes the checks test: the import table, one bit of State::kinds each.
#define CHECKERS_KINDS(X)                                                                      \
    X(IRBase) X(PreIR) X(FixIR) X(OverlapIR) X(UnfixIR) X(LoadDDRIR) X(IRNop) X(IRDelay)        \
    X(IRWait) X(IRWaitTrig) X(IRFrameRst) X(IRCapture) X(IRPlayImm) X(IRPlaycImm) X(IRProt)    \
    X(IREnvelope) X(IRFrame) X(IRWaveform) X(FakeIR) X(IRJumpImmNormal)
enum KindIndex : int { CHECKERS_KINDS(HOST_IMPORT_INDEX) kKindCount };
inline constexpr const char* kKindNames[] = {CHECKERS_KINDS(HOST_IMPORT_NAME)};
namespace kind {
#define CHECKERS_KIND_BIT(name) inline constexpr uint32_t name = host::bit(k##name);
CHECKERS_KINDS(CHECKERS_KIND_BIT)
#undef CHECKERS_KIND_BIT
}  // namespace kind

// Module state, made once when the module loads and kept for the life of the process: every
// object held here is a strong reference, so rebinding a module attribute cannot free it.
struct State {
    nb::object copy_copy;  // copy.copy
    nb::object round;       // builtins.round
    nb::object np_ndarray;  // numpy.ndarray (envelope peak fast path)
    nb::object TimingError, PlayError, CaptureError;

    // The node classes of opnodes that the checks test, in CHECKERS_KINDS order, and their
    // category table.
    nb::object kind_classes[kKindCount];
    host::Categories kinds;

    // The checker classes, in definition order (constructors pass on through the MRO).
    nb::object BaseChecker, OverlapChecker, SequenceChecker, EnvelopeChecker, PlyChecker,
        DrstChecker, CapiChecker, FmsiChecker, IRNumberChecker, TwoCapiChecker, WaveformChecker,
        ProtChecker, EmptyWtgChecker;
};

State& state();

// ---------------------------------------------------------------------------------------------
// Arguments

// TypeError naming `argname` unless `value` is exactly a host str.
void require_str(nb::handle value, const char* argname);

// int(value) for a number (truncation toward zero), as a Py_ssize_t; a value that is no number
// (strings included) raises TypeError naming `argname`. Values beyond any list length are
// clamped, which keeps every later position test exact.
Py_ssize_t int_index(nb::handle value, const char* argname);
// value.__index__(), as a list subscript takes it; clamped the same way.
Py_ssize_t subscript(nb::handle value);

// seq[i] for any sequence (exact lists take the fast path).
nb::object seq_item(nb::handle seq, Py_ssize_t i);

// ---------------------------------------------------------------------------------------------
// Host operations

// A message or code text, interned.
inline nb::object text(const char* s) { return host::steal(PyUnicode_InternFromString(s)); }

// The `kind` bits of the classes `obj` is an instance of (the host's isinstance for each,
// memoised per type); errors propagate.
inline uint32_t kinds_of(nb::handle obj) { return state().kinds.of(obj); }
// isinstance(obj, <the class of `bit`>).
inline bool is_a(nb::handle obj, uint32_t bit) { return (kinds_of(obj) & bit) != 0; }

// a <op> b through the host's rich comparison.
inline bool compare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) host::rethrow();
    return r != 0;
}

// Calls fn(index, element) for each element of `seq` in order: an exact list by position (its
// length read afresh at every step, as the host's list iterator does), anything else through
// the host's iteration protocol.
template <class Fn>
void walk(nb::handle seq, Fn&& fn) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
            nb::object x = nb::borrow(PyList_GET_ITEM(s, i));
            fn(i, nb::handle(x));
        }
        return;
    }
    nb::object it = host::steal(PyObject_GetIter(s));
    for (Py_ssize_t i = 0;; ++i) {
        PyObject* x = PyIter_Next(it.ptr());
        if (!x) {
            if (PyErr_Occurred()) host::rethrow();
            return;
        }
        nb::object keep = nb::steal(x);
        fn(i, nb::handle(keep));
    }
}

// ---------------------------------------------------------------------------------------------
// Records (records.cpp)

// append_error with the arguments already converted; returns nothing, `error` is extended.
// `code` null means the default "0x1000".
void append_record(Py_ssize_t index, nb::handle ir_list, nb::handle error, nb::handle msg,
                   nb::handle error_type, nb::handle code = nb::handle());

// append_error as the checks call it on a list they walked: TypeError naming `ir_list` unless
// that list is exactly a host list, then append_record.
void append_error(Py_ssize_t index, nb::handle ir_list, nb::handle error, nb::handle msg,
                  nb::handle error_type, nb::handle code = nb::handle());

// A pair (a, b) as a new tuple.
nb::object pair(nb::handle a, nb::handle b);

// ---------------------------------------------------------------------------------------------
// Module faces: functions and classes, built by the file that implements them.

// Module functions, set on `mod` in definition order, by each file.
void add_record_functions(nb::handle mod);
void add_overlap_functions(nb::handle mod);
void add_wait_functions(nb::handle mod);
void add_amplitude_functions(nb::handle mod);
void add_sequence_functions(nb::handle mod);

// The constructor and check_ir signatures of checker class `Cls`: kClsInit, kClsCheck.
inline constexpr host::Param kCheckParams[] = {{"ir_list"}};
#define CHECKERS_SIGNATURES(Cls)                                                              \
    inline constexpr host::Signature k##Cls##Init{#Cls ".__init__", host::Self::Instance};     \
    inline constexpr host::Signature k##Cls##Check{#Cls ".check_ir", kCheckParams,             \
                                                   host::Self::Instance};
CHECKERS_SIGNATURES(OverlapChecker)
CHECKERS_SIGNATURES(SequenceChecker)
CHECKERS_SIGNATURES(EnvelopeChecker)
CHECKERS_SIGNATURES(PlyChecker)
CHECKERS_SIGNATURES(DrstChecker)
CHECKERS_SIGNATURES(CapiChecker)
CHECKERS_SIGNATURES(FmsiChecker)
CHECKERS_SIGNATURES(IRNumberChecker)
CHECKERS_SIGNATURES(TwoCapiChecker)
CHECKERS_SIGNATURES(WaveformChecker)
CHECKERS_SIGNATURES(ProtChecker)
CHECKERS_SIGNATURES(EmptyWtgChecker)
#undef CHECKERS_SIGNATURES

inline constexpr const char* kInitDoc =
    "Makes the checker (no arguments) and runs BaseChecker's constructor, which does nothing.";

// __init__ of a class derived from BaseChecker: no arguments, then the next constructor in the
// instance's MRO (what super().__init__() runs).
template <nb::object State::*Own>
nb::object checker_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().*Own, self, *v.args);
    return nb::none();
}

// A checker class's members: its constructor and check_ir.
template <const host::Signature& Init, auto InitBody, const host::Signature& Check,
          auto CheckBody>
void add_members(host::ClassBuilder& b, const char* init_doc, const char* check_doc) {
    b.method<Init, InitBody>(init_doc);
    b.method<Check, CheckBody>(check_doc);
}

// The members of each class, added to its builder.
void base_checker_members(host::ClassBuilder& b);
void sequence_checker_members(host::ClassBuilder& b);
void overlap_checker_members(host::ClassBuilder& b);
void envelope_checker_members(host::ClassBuilder& b);
void ply_checker_members(host::ClassBuilder& b);
void prot_checker_members(host::ClassBuilder& b);
void drst_checker_members(host::ClassBuilder& b);
void two_capi_checker_members(host::ClassBuilder& b);
void empty_wtg_checker_members(host::ClassBuilder& b);
void capi_checker_members(host::ClassBuilder& b);
void fmsi_checker_members(host::ClassBuilder& b);
void ir_number_checker_members(host::ClassBuilder& b);
void waveform_checker_members(host::ClassBuilder& b);

}  // namespace checkers
