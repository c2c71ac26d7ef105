// Internal API shared by the files of tarvik.vexel._rules.
//
// The rules are real Python classes made at module load by the kit's class builder, whose
// methods are C++ descriptors registered with their signatures and docstrings. They work on the
// node classes of tarvik.vexel.opnodes, imported by package path; every category test is the
// host's isinstance, memoised per node type (host::Categories). Calls that callers may override
// (`self.append_*`, `self.order_ins`, `self.insert_ir`, `self.order_overlap`) go through
// attribute lookup on the rule object.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "host/category.hpp"
#include "host/imports.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace rules {

namespace nb = nanobind;
using host::Args;
using host::Bound;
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

// The opnodes classes the rules test nodes against: the category table, one bit each.
#define RULES_CATEGORIES(X)                                                                     \
    X(IRBase) X(PreIR) X(UnfixIR) X(FixIR) X(LoadDDRIR) X(OverlapIR) X(FakeIR)                  \
    X(ReconstitutionIR) X(IREnvelope) X(IRNop) X(IRDelay) X(IRJumpConditional) X(IRWait)        \
    X(IRWaitTrig) X(IRJumpInside) X(JumpImmIR) X(IRNlw) X(IRJmov)
enum CatIndex : int { RULES_CATEGORIES(HOST_IMPORT_INDEX) kCategoryCount };
inline constexpr const char* kCategoryNames[] = {RULES_CATEGORIES(HOST_IMPORT_NAME)};
// The opnodes classes the rules only build.
#define RULES_BUILT(X) X(IRWaitDDR) X(IRJumpImmNormal)
enum BuiltIndex : int { RULES_BUILT(HOST_IMPORT_INDEX) kBuiltCount };
inline constexpr const char* kBuiltNames[] = {RULES_BUILT(HOST_IMPORT_NAME)};

inline constexpr uint32_t kBase = host::bit(kIRBase), kPre = host::bit(kPreIR),
                          kUnfix = host::bit(kUnfixIR), kFix = host::bit(kFixIR),
                          kLoadDDR = host::bit(kLoadDDRIR), kOverlap = host::bit(kOverlapIR),
                          kFake = host::bit(kFakeIR), kRecon = host::bit(kReconstitutionIR),
                          kEnvelope = host::bit(kIREnvelope), kNop = host::bit(kIRNop),
                          kDelay = host::bit(kIRDelay), kJumpCond = host::bit(kIRJumpConditional),
                          kWait = host::bit(kIRWait), kWaitTrig = host::bit(kIRWaitTrig),
                          kJumpInside = host::bit(kIRJumpInside), kJumpImm = host::bit(kJumpImmIR),
                          kNlw = host::bit(kIRNlw), kJmov = host::bit(kIRJmov);

// Module state: one per process, never freed (the module stays loaded).
struct Rules {
    nb::object opnodes, copy_mod, functools, np;
    nb::object copy_copy, update_wrapper;
    nb::object categories[kCategoryCount];  // in RULES_CATEGORIES order
    nb::object built[kBuiltCount];          // in RULES_BUILT order
    host::Categories cats;
    // The rule classes, set by their builders.
    nb::object BaseRule, BranchRule, TimingRule, PreConfigRule, EnvelopeRule, AddJumpRule, JumpRule,
        WitiRule, WtgAlign, ReTagRule, PlayDDRRule, LoopRule, SelectJumpTypeRule;
};

Rules& state();

inline uint32_t cats_of(nb::handle obj) { return state().cats.of(obj); }

// ---------------------------------------------------------------------------------------------
// Arguments

// The parameters of order_ins: the list, then any keywords (each rule reads the ones it needs
// from the call, `v.args->kw(name)`).
inline constexpr host::Param kOrderParams[] = {{"ir_list"}};
inline constexpr const char* kOrderKw = "kwargs";

// An `int` parameter: an int unchanged, another number truncated toward zero (True counts as
// 1), anything else a TypeError naming the argument.
nb::object int_arg(nb::handle value, const char* fname, const char* argname);

// A new reference as an owning object (nb::steal with error check).
using host::steal;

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

// The constructor and order_ins signatures of rule class `Cls`: kClsInit, kClsOrder.
#define RULES_SIGNATURES(Cls)                                                                \
    inline constexpr host::Signature k##Cls##Init{#Cls ".__init__", host::Self::Instance};    \
    inline constexpr host::Signature k##Cls##Order{#Cls ".order_ins", kOrderParams,           \
                                                   host::Self::Instance, kOrderKw};
RULES_SIGNATURES(BaseRule)
RULES_SIGNATURES(BranchRule)
RULES_SIGNATURES(TimingRule)
RULES_SIGNATURES(PreConfigRule)
RULES_SIGNATURES(EnvelopeRule)
RULES_SIGNATURES(AddJumpRule)
RULES_SIGNATURES(JumpRule)
RULES_SIGNATURES(WitiRule)
RULES_SIGNATURES(WtgAlign)
RULES_SIGNATURES(ReTagRule)
RULES_SIGNATURES(PlayDDRRule)
RULES_SIGNATURES(LoopRule)
RULES_SIGNATURES(SelectJumpTypeRule)
#undef RULES_SIGNATURES

// What every rule's constructor and order_ins docstring says.
inline constexpr const char* kInitDoc =
    "Makes the rule (no arguments) and runs BaseRule's constructor, which sets ir_list to a new "
    "empty list.";

// The rule class's constructor: no arguments, then the next constructor in type(self).__mro__
// (what super().__init__() runs).
template <nb::object Rules::*Own>
nb::object rule_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().*Own, self, *v.args);
    return nb::none();
}

// A subclass of BaseRule made by the class builder `b` (its own members added already), kept
// in m.*slot.
nb::object make_rule(Rules& m, host::ClassBuilder& b, nb::object Rules::* slot);

// A subclass of BaseRule with the constructor rule_init and the body OrderBody as order_ins,
// kept in m.*Slot.
template <nb::object Rules::*Slot, const host::Signature& Init, const host::Signature& Order,
          auto OrderBody>
nb::object rule_class(Rules& m, const char* name, const char* doc, const char* order_doc) {
    host::ClassBuilder b(kModuleName, name, doc);
    b.method<Init, rule_init<Slot>>(kInitDoc);
    b.method<Order, OrderBody>(order_doc);
    return make_rule(m, b, Slot);
}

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
