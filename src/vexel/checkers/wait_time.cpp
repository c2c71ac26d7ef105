// Wait-time accounting: whether the cycles after a node cover its issue cost. count_nops counts
// the no-operation nodes after a position, ir_calculate_time gives the cycles after a node and
// check_wait_time records the nodes they do not cover.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

// Scans at most this many nodes after the start position.
constexpr Py_ssize_t kNopScan = 100;
// Cycles added to a following delay's wait time.
constexpr long kDelayAddend = 5;

// Counting starts at 1, so a node with no IRNop after it counts 1. For example, [X, Nop, Nop, Y]
// from position 0 gives 3. The length is read on each pass, so any sized sequence works.
Py_ssize_t count_nops_core(Py_ssize_t start_index, nb::handle seq) {
    Py_ssize_t count = 1;
    // At most kNopScan nodes are looked at, so the result is at most 101.
    for (Py_ssize_t i = 0; i < kNopScan; ++i) {
        Py_ssize_t p = start_index + i + 1;
        Py_ssize_t n = PyObject_Length(seq.ptr());
        if (n < 0) host::rethrow();
        if (p >= n) break;
        if (!is_a(seq_item(seq, p), kind::IRNop)) break;
        ++count;
    }
    return count;
}

nb::object calculate_time_core(Py_ssize_t index, nb::handle ir_list) {
    // The last position has no next node to measure, so index n-1 and beyond raise IndexError.
    // That includes index 0 of a one-node list.
    if (index >= PyList_GET_SIZE(ir_list.ptr()) - 1)
        host::raise(PyExc_IndexError, "Index out of bounds");
    uint32_t k = kinds_of(host::list_item(ir_list, index));
    bool counted;
    if (k & kind::FixIR) {
        nb::object next = host::list_item(ir_list, index + 1);
        // A fixed node followed by a delay takes the delay's wait_time plus kDelayAddend, with no
        // IRNop counting: a wait_time of 10 gives 15.
        if (is_a(next, kind::IRDelay)) {
            nb::object wait = getattr(next, n::wait_time);
            nb::object addend = host::to_int(kDelayAddend);
            return host::steal(PyNumber_Add(wait.ptr(), addend.ptr()));
        }
        counted = true;
    } else {
        // A PreIR that is not an IRNop, a block head or an overlap node counts its following
        // IRNops; any other non-fixed kind gets 0 cycles.
        counted = ((k & kind::PreIR) && !(k & kind::IRNop)) ||
                  (k & (kind::UnfixIR | kind::OverlapIR));
    }
    return host::to_int(counted ? count_nops_core(index, ir_list) : 0);
}

nb::handle message() {
    static nb::object* msg = new nb::object(text("instructions can not arrange"));  // kept
    return *msg;
}

constexpr host::Param kCountNopsParams[] = {{"start_index"}, {"IR_list"}};
constexpr host::Param kCalculateParams[] = {{"index"}, {"IR_list"}};
constexpr host::Param kWaitParams[] = {{"ir_list"}, {"error"}};
constexpr host::Signature kCountNops{"count_nops", kCountNopsParams};
constexpr host::Signature kIrCalculateTime{"ir_calculate_time", kCalculateParams};
constexpr host::Signature kCheckWaitTime{"check_wait_time", kWaitParams};

// count_nops(start_index, IR_list) -> int from 1 to 101
nb::object count_nops(const Bound& v) {
    // The list argument is not checked to be a list; it is only measured and indexed.
    return host::to_int(count_nops_core(subscript(v[0]), v[1]));
}

// ir_calculate_time(index, IR_list) -> cycles
nb::object ir_calculate_time(const Bound& v) {
    Py_ssize_t index = int_index(v[0], "index");
    host::require_list(v[1], "ir_calculate_time", "IR_list");
    return calculate_time_core(index, v[1]);
}

// check_wait_time(ir_list, error) -> error
nb::object check_wait_time(const Bound& v) {
    nb::handle ir_list = v[0], error = v[1];
    host::require_list(ir_list, "check_wait_time", "ir_list");
    host::require_list(error, "check_wait_time", "error");
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(ir_list.ptr()); ++k) {
        nb::object node = host::list_item(ir_list, k);
        uint32_t kinds = kinds_of(node);
        // IRNop fillers are not checked themselves; they only add to the count of the node before
        // them.
        if (kinds & kind::IRNop) continue;
        // An IndexError raised at the last index leaves this loop with no further records
        // appended.
        nb::object t = calculate_time_core(k, ir_list);
        // Block heads are measured against irhead and all other nodes against overhead. For
        // example, 3 counted cycles against an overhead of 4 fails the >= test and records the
        // node.
        Name& cost = (kinds & kind::UnfixIR) ? n::irhead : n::overhead;
        if (!compare(t, getattr(node, cost), Py_GE))
            append_record(k, ir_list, error, message(), state().TimingError);
    }
    return nb::borrow(error);
}

}  // namespace

void add_wait_functions(nb::handle mod) {
    host::module_function<kCountNops, count_nops>(
        mod,
        "One plus the number of IRNop nodes right after a position (at most 100 are "
        "looked at).\n\nstart_index: a position in IR_list (an integer); IR_list: any sized, "
        "indexable sequence of IR nodes.\n\nReturns an integer from 1 to 101.");
    host::module_function<kIrCalculateTime, ir_calculate_time>(
        mod,
        "The base-clock cycles after the node at index before the next node may issue: for a "
        "FixIR followed by an IRDelay, the delay's wait_time plus 5; for a FixIR, a PreIR that "
        "is no IRNop, an UnfixIR or an OverlapIR, count_nops(index, IR_list); 0 for any other "
        "node.\n\nindex: an integer (another number is truncated; TypeError for no number); "
        "IR_list: exactly a list (TypeError otherwise).\n\nReturns the cycles; raises "
        "IndexError \"Index out of bounds\" for the last position or beyond.");
    host::module_function<kCheckWaitTime, check_wait_time>(
        mod,
        "Records every node but the IRNop whose cycles after it (ir_calculate_time) are fewer "
        "than its overhead (irhead for a block head): \"instructions can not arrange\" "
        "(TimingError).\n\nir_list, error: the list to walk and the record list, both exactly "
        "lists (TypeError naming the argument otherwise).\n\nReturns error.");
}

}  // namespace checkers
