// Amplitude checks: envelope peaks and envelope memory (EnvelopeChecker), playback amplitude and
// play length (PlyChecker), rotation factors (ProtChecker).
#include <cmath>

#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

Name ndim_name{"ndim"}, dtype_name{"dtype"}, kind_name{"kind"}, max_name{"max"};

// Envelope memory, in points.
constexpr Py_ssize_t kEnvelopePoints = 131072;
// Stored playback amplitude of 1.0, and stored rotation part of 1.0.
constexpr long kAmpLimit = 32767;
constexpr long kRotationLimit = 32768;
// Shortest play, in whole base-clock cycles.
constexpr long kMinPlayCycles = 2;

struct Messages {
    nb::object envelope_amp = text("Envelope amplitude is more than 1");
    nb::object envelope_total = text("The total length of the envelope is more than 131072 points");
    nb::object play_amp = text("Play-Wave has a playback amplitude of more than 1");
    nb::object play_length = text("The play-wave length is less than 2");
    nb::object rotation = text("Rotation factor exceed 1");
};

Messages& messages() {
    static Messages* m = new Messages();  // kept for the process
    return *m;
}

// The largest element of `values` as builtins.max finds it (an element replaces the one kept
// when it compares greater); an empty object when there is none.
nb::object host_max(nb::handle values) {
    nb::object best;
    walk(values, [&](Py_ssize_t, nb::handle x) {
        if (!best.is_valid() || compare(x, best, Py_GT)) best = nb::borrow(x);
    });
    return best;
}

// numpy's own maximum of `a` when it equals the element walk's result: a one-dimensional
// numeric array without NaN (a NaN makes the walk's answer depend on where it stands). Sets
// `out` to an empty object for an empty array; false when the walk must decide.
bool array_peak(nb::handle a, nb::object& out) {
    if (Py_TYPE(a.ptr()) != (PyTypeObject*)state().np_ndarray.ptr()) return false;
    nb::object dims = host::getattr(a, ndim_name);
    if (!PyLong_CheckExact(dims.ptr()) || PyLong_AsLong(dims.ptr()) != 1) return false;
    nb::object k = host::getattr(host::getattr(a, dtype_name), kind_name);
    const char* kc = PyUnicode_Check(k.ptr()) ? PyUnicode_AsUTF8(k.ptr()) : nullptr;
    if (!kc) {
        if (PyErr_Occurred()) host::rethrow();
        return false;
    }
    if (!((kc[0] == 'f' || kc[0] == 'i' || kc[0] == 'u') && kc[1] == '\0')) return false;
    Py_ssize_t len = PyObject_Length(a.ptr());
    if (len < 0) host::rethrow();
    if (len == 0) {
        out = nb::object();
        return true;
    }
    nb::object m = host::steal(PyObject_CallMethodNoArgs(a.ptr(), max_name.ptr()));
    double d = PyFloat_AsDouble(m.ptr());
    if (d == -1.0 && PyErr_Occurred()) host::rethrow();
    if (std::isnan(d)) return false;
    out = m;
    return true;
}

// The largest element of abs(envelope); an empty object for an envelope with no samples.
nb::object peak(nb::handle envelope) {
    nb::object a = host::steal(PyNumber_Absolute(envelope.ptr()));
    nb::object m;
    if (array_peak(a, m)) return m;
    return host_max(a);
}

// check_envelope's test; returns addr.
Py_ssize_t envelope_core(nb::handle ir_list, Py_ssize_t index, nb::handle error) {
    host::require_list(ir_list, "check_envelope", "ir_list");
    host::require_list(error, "check_envelope", "error");
    nb::object node = host::list_item(ir_list, index);
    Py_ssize_t addr = PyObject_Length(node.ptr());
    if (addr < 0) host::rethrow();
    nb::object amp_max = peak(getattr(node, n::envelope));
    // An envelope without samples has no peak to test.
    if (amp_max.is_valid() && compare(amp_max, host::to_int(1), Py_GT))
        append_record(index, ir_list, error, messages().envelope_amp, state().PlayError);
    return addr;
}

// check_ply's two tests, amplitude first.
void ply_core(nb::handle ir_list, Py_ssize_t index, nb::handle error) {
    host::require_list(ir_list, "check_ply", "ir_list");
    host::require_list(error, "check_ply", "error");
    State& s = state();
    nb::object node = host::list_item(ir_list, index);
    if (compare(getattr(node, n::amp), host::to_int(kAmpLimit), Py_GT))
        append_record(index, ir_list, error, messages().play_amp, s.PlayError);
    nb::object wait = getattr(node, n::wait_time);
    nb::object over = getattr(node, n::overhead);
    nb::object diff = host::steal(PyNumber_Subtract(wait.ptr(), over.ptr()));
    nb::object cycles = host::steal(PyNumber_Long(diff.ptr()));
    if (compare(cycles, host::to_int(kMinPlayCycles), Py_LT))
        append_record(index, ir_list, error, messages().play_length, s.PlayError);
}

bool is_play(uint32_t k) { return k & (kind::IRPlayImm | kind::IRPlaycImm); }

// The two rotation tests of one IRProt, real part first.
void prot_core(nb::handle ir_list, Py_ssize_t index, nb::handle node, nb::handle error) {
    nb::object limit = host::to_int(kRotationLimit);
    for (Name* part : {&n::rotation_real, &n::rotation_imag})
        if (compare(getattr(node, *part), limit, Py_GT))
            append_error(index, ir_list, error, messages().rotation, state().PlayError);
}

// check_envelope(ir_list, index, error) -> (error, addr)
constexpr host::Param kAtParams[] = {{"ir_list"}, {"index"}, {"error"}};
constexpr host::Signature kCheckEnvelope{"check_envelope", kAtParams};
constexpr host::Signature kCheckPly{"check_ply", kAtParams};

nb::object check_envelope(const Bound& v) {
    host::require_list(v[0], "check_envelope", "ir_list");
    host::require_list(v[2], "check_envelope", "error");
    Py_ssize_t addr = envelope_core(v[0], subscript(v[1]), v[2]);
    return pair(v[2], host::steal(PyLong_FromSsize_t(addr)));
}

// check_ply(ir_list, index, error) -> error
nb::object check_ply(const Bound& v) {
    host::require_list(v[0], "check_ply", "ir_list");
    host::require_list(v[2], "check_ply", "error");
    ply_core(v[0], subscript(v[1]), v[2]);
    return nb::borrow(v[2]);
}

// check_ir(ir_list) -> (new list of the same nodes, records). Envelopes in blocks are not seen.
nb::object envelope_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    nb::object checked = host::steal(PyList_New(0));
    nb::object error = host::steal(PyList_New(0));
    Py_ssize_t total = 0;  // saturates: only "more than the limit" matters
    walk(ir_list, [&](Py_ssize_t i, nb::handle node) {
        Py_ssize_t addr = 0;
        if (is_a(node, kind::IREnvelope)) addr = envelope_core(ir_list, i, error);
        if (PyList_Append(checked.ptr(), node.ptr()) != 0) host::rethrow();
        if (__builtin_add_overflow(total, addr, &total)) total = PY_SSIZE_T_MAX;
    });
    if (total > kEnvelopePoints) {
        host::require_list(ir_list, "EnvelopeChecker.check_ir", "ir_list");
        // Named on the second node; on the only node of a one-node list.
        Py_ssize_t at = PyList_GET_SIZE(ir_list.ptr()) == 1 ? 0 : 1;
        append_record(at, ir_list, error, messages().envelope_total, state().PlayError);
    }
    return pair(checked, error);
}

// check_ir(ir_list) -> (ir_list, records); play nodes one block level deep.
nb::object ply_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    nb::object error = host::steal(PyList_New(0));
    walk(ir_list, [&](Py_ssize_t i, nb::handle node) {
        uint32_t k = kinds_of(node);
        if (is_play(k)) {
            ply_core(ir_list, i, error);
        } else if (k & kind::UnfixIR) {
            nb::object sub = getattr(node, n::ir_sub);
            walk(sub, [&](Py_ssize_t j, nb::handle x) {
                if (is_play(kinds_of(x))) ply_core(sub, j, error);
            });
        }
    });
    return pair(ir_list, error);
}

// check_ir(ir_list) -> (ir_list, records); rotations one block level deep.
nb::object prot_check_ir(nb::handle, const Bound& v) {
    nb::handle ir_list = v[0];
    nb::object error = host::steal(PyList_New(0));
    walk(ir_list, [&](Py_ssize_t i, nb::handle node) {
        uint32_t k = kinds_of(node);
        if (k & kind::IRProt) prot_core(ir_list, i, node, error);
        if (k & kind::UnfixIR) {
            nb::object sub = getattr(node, n::ir_sub);
            walk(sub, [&](Py_ssize_t j, nb::handle x) {
                if (is_a(x, kind::IRProt)) prot_core(sub, j, x, error);
            });
        }
    });
    return pair(ir_list, error);
}

}  // namespace

void add_amplitude_functions(nb::handle mod) {
    host::module_function<kCheckEnvelope, check_envelope>(
        mod,
        "Tests one envelope node: a peak sample magnitude above 1 (full scale) appends the record "
        "\"Envelope amplitude is more than 1\" (PlayError).\n\nir_list: the list holding the "
        "node, exactly a list; index: the node's position; error: the record list, exactly a "
        "list (TypeError otherwise, before anything else).\n\nReturns the pair (error, addr), "
        "addr the envelope's length in points.");
    host::module_function<kCheckPly, check_ply>(
        mod,
        "Tests one play node: an amplitude above 1 (amp above 32767) appends \"Play-Wave has a "
        "playback amplitude of more than 1\", a play shorter than 2 cycles (wait_time less "
        "overhead) \"The play-wave length is less than 2\" (PlayError).\n\nir_list, index, "
        "error: as for check_envelope.\n\nReturns error.");
}

void envelope_checker_members(host::ClassBuilder& b) {
    add_members<kEnvelopeCheckerInit, checker_init<&State::EnvelopeChecker>,
                kEnvelopeCheckerCheck, envelope_check_ir>(
        b, kInitDoc,
        "Tests every top-level envelope node (check_envelope) and their total length against "
        "131072 points.\n\nir_list: the working list.\n\nReturns the pair (a new list of the "
        "same nodes, a new list of error records).");
}

void ply_checker_members(host::ClassBuilder& b) {
    add_members<kPlyCheckerInit, checker_init<&State::PlyChecker>, kPlyCheckerCheck,
                ply_check_ir>(
        b, kInitDoc,
        "Tests every play node (check_ply), at the top level and one block level deep.\n\n"
        "ir_list: the working list.\n\nReturns the pair (ir_list, a new list of error "
        "records).");
}

void prot_checker_members(host::ClassBuilder& b) {
    add_members<kProtCheckerInit, checker_init<&State::ProtChecker>, kProtCheckerCheck,
                prot_check_ir>(
        b, kInitDoc,
        "Tests the rotation factor of every IRProt node, at the top level and one block level "
        "deep: a real or imaginary part (rotation_real, rotation_imag) above 32768 appends \"Rotation factor exceed 1\" "
        "(PlayError).\n\nir_list: the working list.\n\nReturns the pair (ir_list, a new list "
        "of error records).");
}

}  // namespace checkers
