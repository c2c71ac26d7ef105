// Internal API shared by the files of tarvik.vexel._checkers.
//
// The checker classes are real Python classes (made with `type`, see host/classes.hpp) whose
// methods are C++ descriptors; the module functions are builtin functions with vectorcall
// bodies. Every check walks host lists and reads node attributes afresh through the host, and
// every class test is the host's isinstance against the node classes of `opnodes`.
#pragma once

#include <vector>

#include "host/category.hpp"
#include "host/classes.hpp"
#include "host/errors.hpp"
#include "host/functions.hpp"
#include "host/numeric.hpp"
#include "host/params.hpp"

namespace checkers {

namespace nb = nanobind;
using host::Args;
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

// The node classes the checks test, as bits of State::kinds (registered in this order).
namespace kind {
enum : uint32_t {
    IRBase = 1u << 0,
    PreIR = 1u << 1,
    FixIR = 1u << 2,
    OverlapIR = 1u << 3,
    UnfixIR = 1u << 4,
    LoadDDRIR = 1u << 5,
    IRNop = 1u << 6,
    IRDelay = 1u << 7,
    IRWait = 1u << 8,
    IRWaitTrig = 1u << 9,
    IRFrameRst = 1u << 10,
    IRCapture = 1u << 11,
    IRPlayImm = 1u << 12,
    IRPlaycImm = 1u << 13,
    IRProt = 1u << 14,
    IREnvelope = 1u << 15,
    IRFrame = 1u << 16,
    IRWaveform = 1u << 17,
    FakeIR = 1u << 18,
    IRJumpImmNormal = 1u << 19,
};
}  // namespace kind
inline constexpr const char* kKindNames[] = {
    "IRBase",
    "PreIR",
    "FixIR",
    "OverlapIR",
    "UnfixIR",
    "LoadDDRIR",
    "IRNop",
    "IRDelay",
    "IRWait",
    "IRWaitTrig",
    "IRFrameRst",
    "IRCapture",
    "IRPlayImm",
    "IRPlaycImm",
    "IRProt",
    "IREnvelope",
    "IRFrame",
    "IRWaveform",
    "FakeIR",
    "IRJumpImmNormal",
};

// Module state, made once when the module loads and kept for the life of the process: every
// object held here is a strong reference, so rebinding a module attribute cannot free it.
struct State {
    nb::object copy_copy;  // copy.copy
    nb::object round;       // builtins.round
    nb::object np_ndarray;  // numpy.ndarray (envelope peak fast path)
    nb::object TimingError, PlayError, CaptureError;

    // The node classes of opnodes that the checks test, in `kind` bit order.
    host::Categories kinds;

    // The checker classes, in definition order (constructors pass on through the MRO).
    nb::object BaseChecker, OverlapChecker, SequenceChecker, EnvelopeChecker, PlyChecker,
        DrstChecker, CapiChecker, FmsiChecker, IRNumberChecker, TwoCapiChecker, WaveformChecker,
        ProtChecker, EmptyWtgChecker;
};

State& state();

// ---------------------------------------------------------------------------------------------
// Arguments

// TypeError naming `argname` unless `value` is exactly a host list (a subclass is refused too).
void require_list(nb::handle value, const char* argname);
// The same for exactly a host str.
void require_str(nb::handle value, const char* argname);

// int(value) for a number (truncation toward zero), as a Py_ssize_t; a value that is no number
// (strings included) raises TypeError naming `argname`. Values beyond any list length are
// clamped, which keeps every later position test exact.
Py_ssize_t int_index(nb::handle value, const char* argname);
// value.__index__(), as a list subscript takes it; clamped the same way.
Py_ssize_t subscript(nb::handle value);

// list[i] with the host's negative wrap-around; IndexError "list index out of range" outside.
nb::object item(nb::handle list, Py_ssize_t i);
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

// Module functions, in definition order, from each file; `module` is their __module__.
using Functions = std::vector<nb::object>;
void add_record_functions(Functions& out, const char* module);
void add_overlap_functions(Functions& out, const char* module);
void add_wait_functions(Functions& out, const char* module);
void add_amplitude_functions(Functions& out, const char* module);
void add_sequence_functions(Functions& out, const char* module);

// A class namespace: {"__init__": init, "check_ir": check_ir}.
nb::dict checker_ns(nb::object init, nb::object check_ir);

// Class namespaces: `__init__` and `check_ir` as C++ descriptors.
nb::dict base_checker_ns();
nb::dict sequence_checker_ns();
nb::dict overlap_checker_ns();
nb::dict envelope_checker_ns();
nb::dict ply_checker_ns();
nb::dict prot_checker_ns();
nb::dict drst_checker_ns();
nb::dict two_capi_checker_ns();
nb::dict empty_wtg_checker_ns();
nb::dict capi_checker_ns();
nb::dict fmsi_checker_ns();
nb::dict ir_number_checker_ns();
nb::dict waveform_checker_ns();

// __init__ of a class derived from BaseChecker: no arguments, then the next constructor in the
// instance's MRO (what super().__init__() runs).
void checker_init(nb::handle own_cls, nb::handle self, const Args& a, const char* fname);

}  // namespace checkers
