// Wait-time computation: runs of overlapping nodes, each node's real wait time from its
// successor, and the module functions acq_olp_index, calculate_real_wait_time, order_process
// and order_unfxir.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

using host::get;

}  // namespace

// Scans the list once and keeps `start` at the first position of the current run of OverlapIR
// nodes, or -1 outside a run. A run is recorded as the half-open range [start, i) when a node of
// another category ends it. For categories O O X O X this gives one run {0, 2}. The lone O at
// position 3 is dropped by the length check. The caller must pass exactly a list, since the size
// and items are read without checks.
std::vector<Run> overlap_runs(nb::handle ir_list) {
    std::vector<Run> runs;
    Py_ssize_t start = -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ir_list.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(ir_list.ptr(), i));
        if (cats_of(node) & kOverlap) {
            if (start < 0) start = i;
            continue;
        }
        // Needs at least two overlap nodes, so a single OverlapIR between other nodes never forms
        // a run.
        if (start >= 0 && i - start >= 2) runs.push_back(Run{start, i});
        start = -1;
    }
    return runs;  // a run still open at the end is not reported
}

// prev.real_wait_time = prev.wait_time - (deduction chosen by the class of cur). `known` is a
// node whose categories `known_cats` the caller already has. An overlap node that outlasts
// prev's window leaves prev less than its issue: no fillers, so it starts as soon as prev has
// issued and the node after it waits for it, the schedule the overlap check accepts.
static void set_real_wait_time(Py_ssize_t index, nb::handle ir_list, nb::handle known,
                               uint32_t known_cats) {
    nb::object cur = host::list_item(ir_list, index);
    // Reuses the caller's categories when `cur` is the node it already classified.
    // calculate_real_wait_time passes a null handle, which never matches, so there the categories
    // are always read again.
    uint32_t c = cur.ptr() == known.ptr() ? known_cats : cats_of(cur);
    nb::object prev = host::list_item(ir_list, index - 1);
    nb::object prev_wait = get(prev, n::wait_time);
    // Overlap is tested first, so a node that is both OverlapIR and FakeIR deducts its wait_time.
    // Example: prev.wait_time 10 and cur a FixIR with overhead 3 give prev.real_wait_time 7. If
    // cur is an OverlapIR with wait_time 12, the result is -2.
    nb::object deduction = get(cur, (c & kOverlap) ? n::wait_time
                                    : (c & kFake)  ? n::irhead
                                                   : n::overhead);
    host::setattr(prev, n::real_wait_time, host::sub(prev_wait, deduction));
}

// Writes only the node at index - 1. The node at index is read but left unchanged.
void calculate_real_wait_time(Py_ssize_t index, nb::handle ir_list) {
    set_real_wait_time(index, ir_list, nb::handle(), 0);
}

// Each node from position 1 on sets its predecessor's real_wait_time, unless it is a PreIR or
// UnfixIR, which leaves the predecessor as it was. The last node first takes its own wait_time,
// because no successor will set it. Example: [A wait 10, B FixIR wait 4 overhead 3] gives B 4 and
// A 7. An empty list is left untouched.
void order_process(nb::handle ir_list) {
    Py_ssize_t n = PyList_GET_SIZE(ir_list.ptr());
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        if (idx == 0) continue;
        nb::object node = host::list_item(ir_list, idx);
        uint32_t c = cats_of(node);
        if (c & (kUnfix | kPre)) continue;
        if (idx == n - 1) host::setattr(node, n::real_wait_time, get(node, n::wait_time));
        set_real_wait_time(idx, ir_list, node, c);
    }
    // The loop skips position 0, so a one-node list would otherwise get no real_wait_time at all.
    if (PyList_GET_SIZE(ir_list.ptr()) == 1) {
        nb::object only = host::list_item(ir_list, 0);
        host::setattr(only, n::real_wait_time, get(only, n::wait_time));
    }
}

namespace {

// ---- module functions

constexpr host::Param kListParams[] = {{"ir_list"}};
constexpr host::Param kIndexListParams[] = {{"index"}, {"ir_list"}};
constexpr host::Param kFuncParams[] = {{"func"}};
constexpr host::Signature kAcqOlpIndex{"acq_olp_index", kListParams};
constexpr host::Signature kOrderUnfxir{"order_unfxir", kIndexListParams};
constexpr host::Signature kOrderProcess{"order_process", kListParams};
constexpr host::Signature kCalculateRealWaitTime{"calculate_real_wait_time", kIndexListParams};
constexpr host::Signature kSetKernel{"set_kernel", kFuncParams};

// Turns each half-open run into its explicit positions; the run {1, 3} becomes [1, 2].
nb::object f_acq_olp_index(const Bound& v) {
    host::require_list(v[0], "acq_olp_index", "ir_list");
    nb::list result;
    for (const Run& r : overlap_runs(v[0])) {
        nb::list group;
        for (Py_ssize_t i = r.begin; i < r.end; ++i) append(group, steal(PyLong_FromSsize_t(i)));
        append(result, group);
    }
    return result;
}

// The arguments (index, ir_list) of fname: an int index as a position (IndexError when it does
// not fit one) and a list.
Py_ssize_t index_of(const Bound& v, const char* fname) {
    nb::object index = int_arg(v[0], fname, "index");
    host::require_list(v[1], fname, "ir_list");
    // The index is already an int here; an int too large for Py_ssize_t raises IndexError, not
    // OverflowError.
    Py_ssize_t i = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) host::rethrow();
    return i;
}

nb::object f_calculate_real_wait_time(const Bound& v) {
    Py_ssize_t i = index_of(v, "calculate_real_wait_time");
    calculate_real_wait_time(i, v[1]);
    // Hands back the caller's own list, now with the predecessor's real_wait_time written.
    return nb::borrow(v[1]);
}

nb::object f_order_process(const Bound& v) {
    host::require_list(v[0], "order_process", "ir_list");
    order_process(v[0]);
    return nb::borrow(v[0]);
}

// The copy is shallow, so its nodes are the head's own nodes. The real_wait_time values written by
// order_process land on the head's sub-list nodes too. Only the list object is new. A sub-list
// that is not exactly a list is copied with copy.copy, and the result must then be exactly a list.
nb::object f_order_unfxir(const Bound& v) {
    Py_ssize_t i = index_of(v, "order_unfxir");
    nb::object head = host::list_item(v[1], i);
    nb::object sub = get(head, n::ir_sub);
    nb::object copy = PyList_CheckExact(sub.ptr())
                          ? steal(PyList_GetSlice(sub.ptr(), 0, PyList_GET_SIZE(sub.ptr())))
                          : host::call_fn(state().copy_copy, {sub});
    host::require_list(copy, "order_process", "ir_list");
    order_process(copy);
    return copy;
}

nb::object f_set_kernel(const Bound& v) { return set_kernel(v[0]); }

}  // namespace

void bind_functions(nb::module_& mod) {
    host::module_function<kAcqOlpIndex, f_acq_olp_index>(
        mod,
        "The runs of two or more consecutive OverlapIR nodes of a list.\n\nir_list: the node "
        "list, exactly a list (TypeError otherwise).\n\nReturns a list of index groups, each a "
        "list of the ascending positions of one run; a run that reaches the end of the list is "
        "not reported.");
    host::module_function<kOrderUnfxir, f_order_unfxir>(
        mod,
        "The sub-list of a block head with its real wait times.\n\nindex: position of an "
        "UnfixIR head in ir_list (an int; another number is truncated). ir_list: the node list, "
        "exactly a list.\n\nReturns a shallow copy of the head's ir_sub, processed by "
        "order_process. Raises TypeError for a wrong argument type, IndexError for a position "
        "outside the list.");
    host::module_function<kOrderProcess, f_order_process>(
        mod,
        "Writes real_wait_time along a list: each node's wait_time (base-clock cycles) less the "
        "part the node after it covers (calculate_real_wait_time); a PreIR or UnfixIR node "
        "leaves its predecessor's as it was. The last node, unless a PreIR or UnfixIR, and an "
        "only node get their own wait_time.\n\nir_list: the node list, exactly a list (TypeError otherwise).\n\n"
        "Returns the same list object.");
    host::module_function<kCalculateRealWaitTime, f_calculate_real_wait_time>(
        mod,
        "Sets real_wait_time of the node before position index: its wait_time less, by the "
        "class of the node at index, that node's wait_time (OverlapIR), irhead (FakeIR) or "
        "overhead (any other), all in base-clock cycles.\n\nindex: position of a node, at "
        "least 1 (an int; another number is truncated). ir_list: the node list, exactly a "
        "list.\n\nReturns the same list object. Raises TypeError for a wrong argument type, "
        "IndexError for a position outside the list.");
    host::module_function<kSetKernel, f_set_kernel>(
        mod,
        "Decorator of rule methods that return a list of nodes: the IRNop and IRDelay fillers "
        "of the result (at its top level and in its block heads' sub-lists) are given the kernel "
        "of the node the method was called for.\n\nfunc: the method (self, node) to "
        "decorate.\n\nReturns the decorated method, which binds as a method and carries "
        "func's name and docstring.");
}

}  // namespace rules
