// Sequence position checks: drst only after a wait for trigger or a timed wait (DrstChecker), no
// capture right after a capture (TwoCapiChecker), and with DDR playback in the program, one in
// every wait-for-trigger block (EmptyWtgChecker). No-operation and delay fillers are
// transparent to the first two; both walk each block right after its head.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

struct Texts {
    nb::object drst = text("drst position is wrong");
    nb::object two_capi = text("Two consecutive capture is forbidden");
    nb::object empty_wtg = text("There must be a 'play' between two 'wait_for_trig' statements.");
    nb::object code_two_capi = text("0x1001");
    nb::object code_empty_wtg = text("0x2000");
};

Texts& texts() {
    static Texts* t = new Texts();  // kept for the process
    return *t;
}

// The state a walk carries: the record list and the previous significant node.
struct Step {
    nb::object error, ir_before;
};

// Whether the entry (its kinds `k`) may not follow the previous significant node.
using Violation = bool (*)(uint32_t k, nb::handle before);

bool drst_violation(uint32_t k, nb::handle before) {
    return (k & kind::IRFrameRst) && !(kinds_of(before) & (kind::IRWaitTrig | kind::IRWait));
}

bool two_capi_violation(uint32_t k, nb::handle before) {
    return (k & kind::IRCapture) && is_a(before, kind::IRCapture);
}

// One step of a walk: the test of the entry at `index` against the previous significant node,
// then the entry becomes the previous significant node unless it is a filler or no node.
// Returns the entry's kinds.
template <Violation V>
uint32_t step(nb::handle ir_list, Py_ssize_t index, Step& st, nb::handle msg, nb::handle code) {
    // The function whose step this is, named by the argument checks.
    const char* fname = V == drst_violation ? "drst_before_check" : "two_capi_check";
    host::require_list(ir_list, fname, "ir_list");
    host::require_list(st.error, fname, "error");
    require_str(msg, "msg");
    State& s = state();
    nb::object entry = host::list_item(ir_list, index);
    uint32_t k = kinds_of(entry);
    if (V(k, st.ir_before)) append_record(index, ir_list, st.error, msg, s.TimingError, code);
    if ((k & kind::IRBase) && !(k & (kind::IRNop | kind::IRDelay))) st.ir_before = entry;
    return k;
}

// The walk of DrstChecker and TwoCapiChecker: each top-level entry, and right after a block
// head the members of its block.
template <Violation V>
nb::object walk_check(nb::handle ir_list, nb::handle msg, nb::handle code) {
    Step st{host::steal(PyList_New(0)), host::steal(PyList_New(0))};
    walk(ir_list, [&](Py_ssize_t i, nb::handle entry) {
        // A list that is not exactly a list is refused by the step itself.
        if (!(step<V>(ir_list, i, st, msg, code) & kind::UnfixIR)) return;
        nb::object sub = getattr(entry, n::ir_sub);
        walk(sub, [&](Py_ssize_t j, nb::handle) { step<V>(sub, j, st, msg, code); });
    });
    return pair(ir_list, st.error);
}

constexpr host::Param kStepParams[] = {{"ir_list"}, {"index"},          {"error"},
                                       {"ir_before"}, {"msg"}, {"error_code", "None"}};
constexpr host::Signature kDrstBeforeCheck{"drst_before_check", kStepParams, 5, host::Self::None,
                                           nullptr, nullptr};
constexpr host::Signature kTwoCapiCheck{"two_capi_check", kStepParams};

// drst_before_check / two_capi_check face: (error, ir_before).
template <Violation V, bool WithCode>
nb::object step_face(const Bound& v) {
    const char* fname = WithCode ? "two_capi_check" : "drst_before_check";
    host::require_list(v[0], fname, "ir_list");
    Py_ssize_t index = int_index(v[1], "index");
    Step st{nb::borrow(v[2]), nb::borrow(v[3])};
    // drst records take the default code; a two_capi_check without one hands on None.
    step<V>(v[0], index, st, v[4], WithCode ? v.get(5, Py_None) : nb::handle());
    return pair(st.error, st.ir_before);
}

nb::object empty_wtg_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().EmptyWtgChecker, self, *v.args);
    host::setattr(self, n::enable, nb::bool_(false));
    return nb::none();
}

nb::object drst_check_ir(nb::handle, const Bound& v) {
    return walk_check<drst_violation>(v[0], texts().drst, nb::handle());
}

nb::object two_capi_check_ir(nb::handle, const Bound& v) {
    return walk_check<two_capi_violation>(v[0], texts().two_capi, texts().code_two_capi);
}

// Whether `seq` holds a DDR play node; stops at the first.
bool holds_ddr_play(nb::handle seq) {
    nb::object it = host::steal(PyObject_GetIter(seq.ptr()));
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object keep = nb::steal(x);
        if (is_a(keep, kind::LoadDDRIR)) return true;
    }
    if (PyErr_Occurred()) host::rethrow();
    return false;
}

// check_ir(ir_list) -> (ir_list, records): every top-level wait-for-trigger block without a DDR
// play is recorded; the records count once the program plays from DDR anywhere (`enable`).
nb::object empty_wtg_check_ir(nb::handle self, const Bound& v) {
    nb::handle ir_list = v[0];
    State& s = state();
    Texts& t = texts();
    nb::object error = host::steal(PyList_New(0));
    if (holds_ddr_play(ir_list)) host::setattr(self, n::enable, nb::bool_(true));
    walk(ir_list, [&](Py_ssize_t idx, nb::handle entry) {
        if (!is_a(entry, kind::IRWaitTrig)) return;
        if (holds_ddr_play(getattr(entry, n::ir_sub)))
            host::setattr(self, n::enable, nb::bool_(true));
        else
            append_error(idx, ir_list, error, t.empty_wtg, s.TimingError, t.code_empty_wtg);
    });
    int enabled = PyObject_IsTrue(getattr(self, n::enable).ptr());
    if (enabled < 0) host::rethrow();
    if (!enabled) error = host::steal(PyList_New(0));
    return pair(ir_list, error);
}

}  // namespace

void add_sequence_functions(nb::handle mod) {
    host::module_function<kDrstBeforeCheck, step_face<drst_violation, false>>(
        mod,
        "One step of DrstChecker's walk: the entry at index, a frame reset (IRFrameRst) whose "
        "previous significant node is neither an IRWaitTrig nor an IRWait, appends a record "
        "(TimingError, code \"0x1000\"); then the entry, unless a filler (IRNop, IRDelay) or no "
        "IR node, becomes the previous significant node.\n\nir_list: exactly a list; index: an "
        "integer position in it; error: the record list, exactly a list; ir_before: the previous "
        "significant node (any value); msg: the message, exactly a str.\n\nReturns the pair "
        "(error, ir_before).");
    host::module_function<kTwoCapiCheck, step_face<two_capi_violation, true>>(
        mod,
        "One step of TwoCapiChecker's walk: a capture (IRCapture) whose previous significant "
        "node is a capture appends a record (TimingError); then the entry, unless a filler or no "
        "IR node, becomes the previous significant node.\n\nir_list, index, error, ir_before, "
        "msg: as for drst_before_check; error_code: the record's code (None when omitted).\n\n"
        "Returns the pair (error, ir_before).");
}

void drst_checker_members(host::ClassBuilder& b) {
    add_members<kDrstCheckerInit, checker_init<&State::DrstChecker>, kDrstCheckerCheck,
                drst_check_ir>(
        b, kInitDoc,
        "Walks every entry, each block's members right after its head: a frame reset not right "
        "after a wait for trigger or a timed wait (fillers skipped) appends \"drst position is "
        "wrong\" (TimingError).\n\nir_list: the working list.\n\nReturns the pair (ir_list, "
        "a new list of error records).");
}

void two_capi_checker_members(host::ClassBuilder& b) {
    add_members<kTwoCapiCheckerInit, checker_init<&State::TwoCapiChecker>, kTwoCapiCheckerCheck,
                two_capi_check_ir>(
        b, kInitDoc,
        "Walks every entry, each block's members right after its head: a capture right after a "
        "capture (fillers skipped) appends \"Two consecutive capture is forbidden\" "
        "(TimingError, code \"0x1001\").\n\nir_list: the working list.\n\nReturns the pair "
        "(ir_list, a new list of error records).");
}

void empty_wtg_checker_members(host::ClassBuilder& b) {
    b.method<kEmptyWtgCheckerInit, empty_wtg_init>(
        "Makes the checker (no arguments): runs BaseChecker's constructor and sets enable to "
        "False.");
    b.method<kEmptyWtgCheckerCheck, empty_wtg_check_ir>(
        "Records every top-level wait-for-trigger block (IRWaitTrig) that holds no DDR play "
        "node: \"There must be a 'play' between two 'wait_for_trig' statements.\" (TimingError, "
        "code \"0x2000\"); the records count only once the program plays from DDR somewhere "
        "(enable turns True).\n\nir_list: the working list.\n\nReturns the pair (ir_list, "
        "the records, or a new empty list while enable is False).");
}

}  // namespace checkers
