// Limit checks: capture widths in whole 16 ns steps (CapiChecker), frame frequencies up to
// 10 GHz (FmsiChecker), at most 20480 nodes (IRNumberChecker), probe waveforms of two rows
// (WaveformChecker).
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

// Capture width step, in nanoseconds.
constexpr long kCaptureStepNs = 16;
// Highest frame frequency, in hertz.
constexpr double kMaxFreq = 1e10;
// Most nodes a program may hold.
constexpr Py_ssize_t kMaxNodes = 20480;

struct Texts {
    nb::object capi = text("capi acq_time is not divisible");
    nb::object fmsi = text("Additional frequencies exceed 10GHz");
    nb::object number = text("The number of instructions exceeds 20K");
    nb::object waveform = text("dimensions of Probe waveform is should be [freq, points]");
};

Texts& texts() {
    static Texts* t = new Texts();  // kept for the process
    return *t;
}

// round(acq_width * 1e9) % 16 != 0
bool capi_violation(nb::handle node) {
    nb::object width = getattr(node, n::acq_width);
    nb::object ns;
    if (PyFloat_CheckExact(width.ptr())) {
        ns = host::round_half_even(PyFloat_AS_DOUBLE(width.ptr()) * 1e9);
    } else {
        nb::object scale = host::steal(PyFloat_FromDouble(1e9));
        nb::object product = host::steal(PyNumber_Multiply(width.ptr(), scale.ptr()));
        ns = host::steal(PyObject_CallOneArg(state().round.ptr(), product.ptr()));
    }
    nb::object step = host::to_int(kCaptureStepNs);
    nb::object rest = host::steal(PyNumber_Remainder(ns.ptr(), step.ptr()));
    int nonzero = PyObject_IsTrue(rest.ptr());
    if (nonzero < 0) host::rethrow();
    return nonzero != 0;
}

bool fmsi_violation(nb::handle node) {
    nb::object limit = host::steal(PyFloat_FromDouble(kMaxFreq));
    return compare(getattr(node, n::freq), limit, Py_GT);
}

// The walk of CapiChecker and FmsiChecker: each top-level node, then, for a block head, the
// members of its block, recorded against the block's list.
template <uint32_t Kind, bool (*Violates)(nb::handle), nb::object Texts::*Msg,
          nb::object State::*Error>
nb::object node_walk(nb::handle ir_list) {
    State& s = state();
    nb::object error = host::steal(PyList_New(0));
    // Tests the node at position i of `list`; returns its kinds.
    auto test = [&](nb::handle list, Py_ssize_t i, nb::handle node) {
        uint32_t k = kinds_of(node);
        if ((k & Kind) && Violates(node)) append_error(i, list, error, texts().*Msg, s.*Error);
        return k;
    };
    walk(ir_list, [&](Py_ssize_t i, nb::handle node) {
        if (!(test(ir_list, i, node) & kind::UnfixIR)) return;
        nb::object sub = getattr(node, n::ir_sub);
        walk(sub, [&](Py_ssize_t j, nb::handle x) { test(sub, j, x); });
    });
    return pair(ir_list, error);
}

nb::object capi_check_ir(nb::handle, const Bound& v) {
    return node_walk<kind::IRCapture, capi_violation, &Texts::capi, &State::CaptureError>(v[0]);
}

nb::object fmsi_check_ir(nb::handle, const Bound& v) {
    return node_walk<kind::IRFrame, fmsi_violation, &Texts::fmsi, &State::PlayError>(v[0]);
}

// check_ir(ir_list) -> (ir_list, records): counts the IR nodes of the list and of its blocks;
// one record at position 0 when there are too many.
nb::object number_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    State& s = state();
    nb::object error = host::steal(PyList_New(0));
    Py_ssize_t count = 0;
    walk(ir_list, [&](Py_ssize_t, nb::handle node) {
        uint32_t k = kinds_of(node);
        if (k & kind::IRBase) ++count;
        if (!(k & kind::UnfixIR)) return;
        walk(getattr(node, n::ir_sub), [&](Py_ssize_t, nb::handle x) {
            if (is_a(x, kind::IRBase)) ++count;
        });
    });
    if (count > kMaxNodes) append_error(0, ir_list, error, texts().number, s.PlayError);
    return pair(ir_list, error);
}

// check_ir(ir_list) -> (ir_list, records): len(wave) must be 2; top level only.
nb::object waveform_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    State& s = state();
    nb::object error = host::steal(PyList_New(0));
    walk(ir_list, [&](Py_ssize_t i, nb::handle node) {
        if (!is_a(node, kind::IRWaveform)) return;
        Py_ssize_t len = PyObject_Length(getattr(node, n::wave).ptr());
        if (len < 0) host::rethrow();
        if (len != 2) append_error(i, ir_list, error, texts().waveform, s.PlayError);
    });
    return pair(ir_list, error);
}

}  // namespace

void capi_checker_members(host::ClassBuilder& b) {
    add_members<kCapiCheckerInit, checker_init<&State::CapiChecker>, kCapiCheckerCheck,
                capi_check_ir>(
        b, kInitDoc,
        "Tests every capture node (IRCapture), at the top level and one block level deep: an "
        "acq_width (seconds) that is no whole number of 16 ns steps, rounded to nanoseconds, "
        "appends \"capi acq_time is not divisible\" (CaptureError).\n\nir_list: the working "
        "list.\n\nReturns the pair (ir_list, a new list of error records).");
}
void fmsi_checker_members(host::ClassBuilder& b) {
    add_members<kFmsiCheckerInit, checker_init<&State::FmsiChecker>, kFmsiCheckerCheck,
                fmsi_check_ir>(
        b, kInitDoc,
        "Tests every frame node (IRFrame), at the top level and one block level deep: a freq "
        "above 1e10 hertz appends \"Additional frequencies exceed 10GHz\" (PlayError).\n\n"
        "ir_list: the working list.\n\nReturns the pair (ir_list, a new list of error "
        "records).");
}
void ir_number_checker_members(host::ClassBuilder& b) {
    add_members<kIRNumberCheckerInit, checker_init<&State::IRNumberChecker>,
                kIRNumberCheckerCheck, number_check_ir>(
        b, kInitDoc,
        "Counts the IR nodes of the list and of its blocks' sub-lists (one level): more than "
        "20480 appends one record, \"The number of instructions exceeds 20K\" (PlayError), at "
        "position 0.\n\nir_list: the working list.\n\nReturns the pair (ir_list, a new list "
        "of error records).");
}
void waveform_checker_members(host::ClassBuilder& b) {
    add_members<kWaveformCheckerInit, checker_init<&State::WaveformChecker>,
                kWaveformCheckerCheck, waveform_check_ir>(
        b, kInitDoc,
        "Tests every top-level probe waveform node (IRWaveform): a wave whose length is not 2 "
        "appends \"dimensions of Probe waveform is should be [freq, points]\" (PlayError).\n\n"
        "ir_list: the working list.\n\nReturns the pair (ir_list, a new list of error "
        "records).");
}

}  // namespace checkers
