// Sequence position checks: drst only after a wait for trigger or a timed wait (DrstChecker), no
// capture right after a capture (TwoCapiChecker), and with DDR playback in the program, one in
// every wait-for-trigger block (EmptyWtgChecker). No-operation and delay fillers are
// transparent to the first two; both walk each block right after its head.
#include <array>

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
    require_list(ir_list, "ir_list");
    require_list(st.error, "error");
    require_str(msg, "msg");
    State& s = state();
    nb::object entry = item(ir_list, index);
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

// drst_before_check / two_capi_check face: (error, ir_before).
template <Violation V>
nb::object step_face(const Args& a, const char* fname, bool with_code) {
    static const host::Slot slots[] = {{"ir_list"},   {"index"}, {"error"},
                                       {"ir_before"}, {"msg"},   {"error_code", Py_None}};
    std::array<nb::handle, 6> v{};
    host::bind_slots(a, fname, slots, with_code ? 6 : 5, v.data(), 0);
    require_list(v[0], "ir_list");
    Py_ssize_t index = int_index(v[1], "index");
    Step st{nb::borrow(v[2]), nb::borrow(v[3])};
    // drst records take the default code.
    step<V>(v[0], index, st, v[4], with_code ? nb::handle(v[5]) : nb::handle());
    return pair(st.error, st.ir_before);
}

// drst_before_check(ir_list, index, error, ir_before, msg) -> (error, ir_before)
nb::object drst_before_check(const Args& a) {
    return step_face<drst_violation>(a, "drst_before_check", false);
}

// two_capi_check(ir_list, index, error, ir_before, msg, error_code=None) -> (error, ir_before)
nb::object two_capi_check(const Args& a) {
    return step_face<two_capi_violation>(a, "two_capi_check", true);
}

nb::object drst_init(nb::handle self, const Args& a) {
    checker_init(state().DrstChecker, self, a, "DrstChecker.__init__");
    return nb::none();
}
nb::object two_capi_init(nb::handle self, const Args& a) {
    checker_init(state().TwoCapiChecker, self, a, "TwoCapiChecker.__init__");
    return nb::none();
}
nb::object empty_wtg_init(nb::handle self, const Args& a) {
    checker_init(state().EmptyWtgChecker, self, a, "EmptyWtgChecker.__init__");
    host::setattr(self, n::enable, nb::bool_(false));
    return nb::none();
}

nb::object drst_check_ir(nb::handle, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    auto v = host::bind_slots(a, "DrstChecker.check_ir", slots, 1);
    return walk_check<drst_violation>(v[0], texts().drst, nb::handle());
}

nb::object two_capi_check_ir(nb::handle, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    auto v = host::bind_slots(a, "TwoCapiChecker.check_ir", slots, 1);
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
nb::object empty_wtg_check_ir(nb::handle self, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    auto v = host::bind_slots(a, "EmptyWtgChecker.check_ir", slots, 1);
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

void add_sequence_functions(Functions& out, const char* module) {
    out.push_back(host::function<drst_before_check>("drst_before_check", module));
    out.push_back(host::function<two_capi_check>("two_capi_check", module));
}

nb::dict drst_checker_ns() {
    return checker_ns(host::method<drst_init>("__init__"),
                      host::method<drst_check_ir>("check_ir"));
}

nb::dict two_capi_checker_ns() {
    return checker_ns(host::method<two_capi_init>("__init__"),
                      host::method<two_capi_check_ir>("check_ir"));
}

nb::dict empty_wtg_checker_ns() {
    return checker_ns(host::method<empty_wtg_init>("__init__"),
                      host::method<empty_wtg_check_ir>("check_ir"));
}

}  // namespace checkers

