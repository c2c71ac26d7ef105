// OverlapChecker: the cycles that follow a fixed-duration node (up to the first delay, fixed or
// overlap node, block head or landing mark) must fit into that node's wait time minus its issue
// cost; an overlap node directly after it may run past that window and delay what follows.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

nb::handle message() {
    static nb::object* msg = new nb::object(text("Instructions can not arrange"));  // kept
    return *msg;
}

// The window of the node at `index`: at most one record, for the node that closes it.
void check_limit_core(Py_ssize_t index, nb::handle ir_list, nb::handle error) {
    nb::object ir_wait_time;
    {
        nb::object wait = getattr(host::list_item(ir_list, index), n::wait_time);
        nb::object over = getattr(host::list_item(ir_list, index), n::overhead);
        ir_wait_time = host::steal(PyNumber_Subtract(wait.ptr(), over.ptr()));
    }
    // After an unconditional jump its target runs, not the node after its fillers here: that
    // node ends the window and only the fillers are compared.
    bool jump = is_a(host::list_item(ir_list, index), kind::IRJumpImmNormal);
    nb::object current = host::to_int(0);
    if (PyList_GET_SIZE(ir_list.ptr()) == 1) return;
    for (Py_ssize_t i = 0;; ++i) {
        Py_ssize_t p = index + i + 1;
        Py_ssize_t n = PyList_GET_SIZE(ir_list.ptr());
        if (p >= n) return;
        nb::object x = host::list_item(ir_list, p);
        uint32_t k = kinds_of(x);
        bool delay = k & kind::IRDelay;
        // A delay closing the list ends the window without a comparison.
        if (p == n - 1 && delay) return;
        nb::object total;
        if (delay) {
            nb::object wait = getattr(x, n::wait_time);
            nb::object spent = host::add(wait, getattr(x, n::overhead));
            current = host::add(current, spent);
            total = current;
        } else if (jump && (k & (kind::FixIR | kind::OverlapIR))) {
            total = current;
        } else if (k & kind::FixIR) {
            total = host::add(current, getattr(x, n::overhead));
        } else if (k & kind::OverlapIR) {
            // A node that runs in the wait and stands right after the node under test starts
            // as soon as it can: when it takes longer than the window, the next node starts
            // after it (the timing rule gives it no fillers), the smallest stretch there is.
            // Fillers before it make that stretch larger: those are compared.
            if (i == 0) return;
            total = host::add(current, getattr(x, n::wait_time));
        } else if (k & kind::UnfixIR) {
            // A block head ends the window without a comparison: its time is open-ended (a
            // trigger wait, a branch), and its own block, not the entries after it here, is
            // what runs next.
            return;
        } else if (k & kind::FakeIR) {
            // A jump's landing mark ends the window: the node before it was given its whole
            // wait (the mark takes only its irhead from it), and what follows the mark is
            // timed from the mark on every road that reaches it, the jumps to it included.
            total = host::add(current, getattr(x, n::irhead));
        } else {
            current = host::add(current, getattr(x, n::wait_time));
            continue;
        }
        if (compare(total, ir_wait_time, Py_GT))
            append_record(p, ir_list, error, message(), state().TimingError);
        return;
    }
}

// One walk: the window of every fixed node but the delays.
void check_overlap_core(nb::handle ir_list, nb::handle error) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ir_list.ptr()); ++i) {
        uint32_t k = kinds_of(host::list_item(ir_list, i));
        if ((k & kind::FixIR) && !(k & kind::IRDelay)) check_limit_core(i, ir_list, error);
    }
}

constexpr host::Param kOverlapTimeParams[] = {{"ir_list"}, {"error"}};
constexpr host::Param kLimitParams[] = {{"index"}, {"ir_list"}, {"error"}};
constexpr host::Signature kCheckOverlapTime{"check_overlap_time", kOverlapTimeParams};
constexpr host::Signature kCheckLimit{"check_limit", kLimitParams};

// check_overlap_time(ir_list, error) -> error
nb::object check_overlap_time(const Bound& v) {
    host::require_list(v[0], "check_overlap_time", "ir_list");
    host::require_list(v[1], "check_overlap_time", "error");
    check_overlap_core(v[0], v[1]);
    return nb::borrow(v[1]);
}

// check_limit(index, ir_list, error) -> error
nb::object check_limit(const Bound& v) {
    host::require_list(v[1], "check_limit", "ir_list");
    host::require_list(v[2], "check_limit", "error");
    check_limit_core(subscript(v[0]), v[1], v[2]);
    return nb::borrow(v[2]);
}

// check_ir(ir_list) -> (copy of ir_list, records): the top-level walk, then each block's.
nb::object overlap_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    host::require_list(ir_list, "OverlapChecker.check_ir", "ir_list");
    nb::object checked = host::steal(PyList_GetSlice(ir_list.ptr(), 0, PY_SSIZE_T_MAX));
    nb::object records = host::steal(PyList_New(0));
    check_overlap_core(checked, records);
    walk(ir_list, [&](Py_ssize_t, nb::handle entry) {
        if (!is_a(entry, kind::UnfixIR)) return;
        nb::object sub = getattr(entry, n::ir_sub);
        host::require_list(sub, "check_overlap_time", "ir_list");
        check_overlap_core(sub, records);
    });
    return pair(checked, records);
}

}  // namespace

void add_overlap_functions(nb::handle mod) {
    host::module_function<kCheckOverlapTime, check_overlap_time>(
        mod,
        "Records every fixed node (FixIR, not IRDelay) of a list whose window, its wait_time "
        "less its overhead in base-clock cycles, the nodes after it overrun (check_limit for "
        "each).\n\nir_list: the list to walk; error: the record list to extend; both exactly "
        "lists (TypeError naming the argument otherwise).\n\nReturns error, the records of "
        "this walk appended, each naming the node where the overrun was found (TimingError).");
    host::module_function<kCheckLimit, check_limit>(
        mod,
        "Tests the window of one fixed node: the cycles the nodes after it take in its window "
        "against its wait_time less its overhead (base-clock cycles); an overrun appends one "
        "record. An overlap node (OverlapIR) right after the node may take longer than the "
        "window: it starts as soon as the node has issued and what follows waits for it, so "
        "it is not compared.\n\nindex: the node's position in ir_list "
        "(an integer of 0 or more); ir_list, error: exactly lists.\n\nReturns error.");
}

void overlap_checker_members(host::ClassBuilder& b) {
    add_members<kOverlapCheckerInit, checker_init<&State::OverlapChecker>, kOverlapCheckerCheck,
                overlap_check_ir>(
        b, kInitDoc,
        "Checks the windows of the fixed nodes (check_overlap_time) on a copy of the list and on "
        "each block head's ir_sub.\n\nir_list: the working list, exactly a list (TypeError "
        "otherwise).\n\nReturns the pair (a shallow copy of ir_list, a new list of error "
        "records).");
}

}  // namespace checkers
