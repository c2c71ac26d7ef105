// Internal API shared by the files of tarvik.vexel._rules.
//
// The rules are real Python classes made at module load (host::make_class with `type`), whose
// methods are C++ descriptors. They work on the node classes of tarvik.vexel.opnodes, imported
// by package path; every category test is the host's isinstance, memoised per node type
// (host::Categories). Calls that callers may override (`self.append_*`, `self.order_ins`,
// `self.insert_ir`, `self.order_overlap`) go through attribute lookup on the rule object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/category.hpp"
#include "host/classes.hpp"
#include "host/errors.hpp"

namespace rules {

namespace nb = nanobind;
using host::Args;
using host::Name;

inline constexpr const char* kModuleName = "tarvik.vexel._rules";

// Interned names.
namespace n {
inline Name ir_list{"ir_list"};
inline Name ir_sub{"ir_sub"};
inline Name irhead{"irhead"};
inline Name wait_time{"wait_time"};
inline Name overhead{"overhead"};
inline Name real_wait_time{"real_wait_time"};
inline Name kernel{"kernel"};
inline Name line{"line"};
inline Name tag{"tag"};
inline Name compile_params{"compile_params"};
inline Name base_clock{"base_clock"};
inline Name envelope_slice{"envelope_slice"};
inline Name intra_enable{"intra_enable"};
inline Name trig_align_time{"trig_align_time"};
inline Name ddr_play_bwidth{"ddr_play_bwidth"};
inline Name wait_trig{"wait_trig"};
inline Name b_width{"b_width"};
inline Name mode{"mode"};
inline Name enable{"enable"};
inline Name order_ins{"order_ins"};
inline Name order_overlap{"order_overlap"};
inline Name insert_ir{"insert_ir"};
inline Name append_preir{"append_preir"};
inline Name append_unfixir{"append_unfixir"};
inline Name append_overlapir{"append_overlapir"};
inline Name append_fixir{"append_fixir"};
inline Name append_reconstitutionir{"append_reconstitutionir"};
inline Name append_fakeir{"append_fakeir"};
}  // namespace n

// Category bits of a node (host::Categories, in this order).
enum Cat : uint32_t {
    kBase = 1u << 0,       // IRBase: an IR node at all
    kPre = 1u << 1,        // PreIR
    kUnfix = 1u << 2,      // UnfixIR
    kFix = 1u << 3,        // FixIR
    kLoadDDR = 1u << 4,    // LoadDDRIR
    kOverlap = 1u << 5,    // OverlapIR
    kFake = 1u << 6,       // FakeIR
    kRecon = 1u << 7,      // ReconstitutionIR
    kEnvelope = 1u << 8,   // IREnvelope
    kNop = 1u << 9,        // IRNop
    kDelay = 1u << 10,     // IRDelay
    kJumpCond = 1u << 11,  // IRJumpConditional
    kWait = 1u << 12,      // IRWait
    kWaitTrig = 1u << 13,  // IRWaitTrig
    kJumpInside = 1u << 14,  // IRJumpInside
    kJumpImm = 1u << 15,     // JumpImmIR
};

// Module state: one per process, never freed (the module stays loaded).
struct Rules {
    nb::object opnodes, copy_mod, functools, np;
    nb::object copy_copy, update_wrapper;
    // opnodes classes the rules build or test against
    nb::object IRBase, PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, FakeIR, ReconstitutionIR,
        IREnvelope, IRNop, IRDelay, IRJumpConditional, IRWait, IRWaitTrig, IRWaitDDR,
        IRJumpImmNormal, IRJumpInside, JumpImmIR;
    host::Categories cats;
    // The rule classes, set by their builders.
    nb::object BaseRule, BranchRule, TimingRule, PreConfigRule, EnvelopeRule, AddJumpRule, JumpRule,
        WitiRule, WtgAlign, ReTagRule, PlayDDRRule, LoopRule, SelectJumpTypeRule;
};

Rules& state();

inline uint32_t cats_of(nb::handle obj) { return state().cats.of(obj); }

// ---------------------------------------------------------------------------------------------
// Arguments

// Binds `a` like the host binds `fname(<params>)` (a method when `self_count` is 1): by position
// or name, all required, the host's TypeError texts. Unknown keywords are refused unless
// `var_kw`; with `var_kw` a keyword naming `self` is refused as a doubled argument.
// `out` receives the bound values (borrowed from the call).
void bind(const Args& a, const char* fname, std::initializer_list<Name*> params, nb::handle* out,
          bool var_kw = false, int self_count = 1);

// order_ins(self, ir_list, **kw): the list, bound by position or name; any other keyword is
// accepted (the rules read the ones they need with `a.kw(name)`).
inline nb::handle bind_order_ins(const Args& a, const char* fname) {
    nb::handle v[1];
    bind(a, fname, {&n::ir_list}, v, true);
    return v[0];
}

// TypeError unless `value` is exactly a list: names the function, the argument, the expected
// and the received type.
void require_list(nb::handle value, const char* fname, const char* argname);

// An `int` parameter: an int unchanged, another number truncated toward zero (True counts as
// 1), anything else a TypeError naming the argument.
nb::object int_arg(nb::handle value, const char* fname, const char* argname);

// list[i] with the host's indexing (negative counts from the end; IndexError when outside).
nb::object list_at(nb::handle list, Py_ssize_t i);

// A new reference as an owning object (nb::steal with error check).
using host::steal;

// self.<name>(arg) through attribute lookup.
nb::object call_method1(nb::handle self, Name& name, nb::handle arg);
// self.<name>(arg, **kw) with the keywords of `a` (the order_ins recursion).
nb::object call_method_kw(nb::handle self, Name& name, nb::handle arg, PyObject* const* kwvalues,
                          PyObject* kwnames);

// Every element of an iterable, in order: a list or tuple is read directly, anything else
// through the iterator protocol. `fn(nb::handle)` is called per element.
template <class Fn>
void for_each(nb::handle seq, Fn&& fn) {
    PyObject* s = seq.ptr();
    if (PyList_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(s); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(s, i));
            fn(nb::handle(item));
        }
        return;
    }
    if (PyTuple_CheckExact(s)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(s); ++i) {
            nb::object item = nb::borrow(PyTuple_GET_ITEM(s, i));
            fn(nb::handle(item));
        }
        return;
    }
    nb::object it = steal(PyObject_GetIter(s));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(raw);
        fn(nb::handle(item));
    }
    if (PyErr_Occurred()) host::rethrow();
}

inline void append(nb::handle list, nb::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) != 0) host::rethrow();
}

// TypeError unless a rule's result is exactly a list.
void require_list_result(nb::handle value, const char* fname);

// Fillers, built with no arguments but a delay's width.
nb::object new_nop();
nb::object new_delay(nb::handle width);

// ---------------------------------------------------------------------------------------------
// Wait-time computation (waits.cpp)

// The node list's runs of two or more consecutive OverlapIR nodes, each as [first, last + 1).
struct Run {
    Py_ssize_t begin, end;
};
std::vector<Run> overlap_runs(nb::handle ir_list);
void order_process(nb::handle ir_list);
void calculate_real_wait_time(Py_ssize_t index, nb::handle ir_list);

// ---------------------------------------------------------------------------------------------
// set_kernel (set_kernel.cpp)

// set_kernel(func): the wrapper object (also bound as the module function).
nb::object set_kernel(nb::handle func);
void init_set_kernel();

// ---------------------------------------------------------------------------------------------
// Class builders

nb::object make_rule_class(const char* name, nb::handle base, nb::dict ns);
// A subclass of BaseRule with the bodies Init and Order as __init__ and order_ins, kept in
// m.*slot.
template <host::ArgsFn Init, host::ArgsFn Order>
nb::object rule_class(Rules& m, const char* name, nb::object Rules::* slot) {
    nb::dict ns;
    ns["__init__"] = host::method<Init>("__init__");
    ns["order_ins"] = host::method<Order>("order_ins");
    return m.*slot = make_rule_class(name, m.BaseRule, ns);
}
// Calls BaseRule's constructor chain: super(own_cls, self).__init__().
void init_chain(nb::handle own_cls, nb::handle self, const Args& a, const char* fname);

nb::object build_BaseRule(Rules& m);
nb::object build_BranchRule(Rules& m);
nb::object build_TimingRule(Rules& m);
nb::object build_PreConfigRule(Rules& m);
nb::object build_EnvelopeRule(Rules& m);
nb::object build_AddJumpRule(Rules& m);
nb::object build_JumpRule(Rules& m);
nb::object build_WitiRule(Rules& m);
nb::object build_WtgAlign(Rules& m);
nb::object build_ReTagRule(Rules& m);
nb::object build_PlayDDRRule(Rules& m);
nb::object build_LoopRule(Rules& m);
nb::object build_SelectJumpTypeRule(Rules& m);

// Module functions (waits.cpp)
void bind_functions(nb::module_& mod);

}  // namespace rules
