// Arguments that the channel assembler could never pack, refused by the command that takes
// them: the same error the packing would raise, with a message that names the command, its
// place in the builder's queue, the field and what the field accepts.
#include <cmath>
#include <string>

#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"

namespace qbuilder {

namespace {

constexpr double kProbeStep = 1.6e-8;  // the unit of a probe delay
constexpr double kWordMax = 4294967295.0;

// The place the next command of `self` takes in its queue.
Py_ssize_t next_place(nb::handle self) {
    nb::object body = get(self, n::i_set);
    Py_ssize_t size = PyObject_Length(body.ptr());
    if (size < 0) host::rethrow();
    return size;
}

[[noreturn]] void refuse(PyObject* type, nb::handle self, const char* method, const char* cls,
                         const char* field, nb::handle value, const std::string& problem,
                         const std::string& accepted) {
    nb::object builder = nb::borrow((PyObject*)Py_TYPE(self.ptr()));
    static Name name_attr("__name__");
    nb::object builder_name = host::steal(PyObject_Str(get(builder, name_attr).ptr()));
    Py_ssize_t place = next_place(self);
    nb::object text = host::steal(PyUnicode_FromFormat(
        "%s: the %s at %zd in the %U's queue: %s %R %s; accepted: %s", method, cls, place,
        builder_name.ptr(), field, value.ptr(), problem.c_str(), accepted.c_str()));
    host::raise_obj(type, text);
}

// A real number as a double: plain floats and ints as they are, other real numbers through
// float(); false for anything else (left to the packing).
bool real_double(nb::handle x, double& out) {
    if (host::plain_double(x, out)) return true;
    int real = PyObject_IsInstance(x.ptr(), state().numbers_Real.ptr());
    if (real < 0) host::rethrow();
    if (!real) return false;
    nb::object f = host::steal(PyNumber_Float(x.ptr()));
    out = PyFloat_AS_DOUBLE(f.ptr());
    return true;
}

// global_config[key] of the channel assembler as a plain number; false when it is not one
// (then the packing reads it and decides).
bool config_double(const char* key, double& out) {
    nb::object table;
    static Name gc("global_config");
    if (!host::optional_attr(state().chanasm, gc.ptr(), table)) return false;
    if (!PyDict_CheckExact(table.ptr())) return false;
    PyObject* v = PyDict_GetItemString(table.ptr(), key);
    if (!v) return false;
    nb::object keep = nb::borrow(v);
    return host::plain_double(keep, out);
}

std::string text_of(double x) { return host::repr_double(x); }

// A whole count as an integer's text.
std::string count_text(double x) {
    if (std::fabs(x) < 9e18) return std::to_string((long long)x);
    return text_of(x);
}

}  // namespace

void check_amp(nb::handle self, nb::handle amp) {
    double a;
    if (!real_double(amp, a) || !std::isfinite(a)) return;  // NaN and infinities: the packing's
    double packed = std::trunc(a * 32768);
    if (packed >= 0 && packed <= 65535) return;
    std::string got = count_text(packed);
    refuse(state().struct_error.ptr(), self, "play_wave", "QInsPlayWave", "amp", amp,
           "packs to " + got + " (amp * 32768)",
           "amplitudes from 0 up to, not including, 2 (0 to 65535 once multiplied by 32768)");
}

void check_idle(nb::handle self, nb::handle width) {
    double w, zero_step, rate;
    if (!real_double(width, w) || !std::isfinite(w)) return;
    if (!config_double("play_zero_step", zero_step) || !config_double("OUTSrate", rate) ||
        rate == 0.0)
        return;
    double step = zero_step / rate;
    if (!(step > 0) || !std::isfinite(step)) return;
    double steps = std::nearbyint(w / step);  // ties to even, as the packing rounds
    double limit = 65535 * kProbeStep;
    std::string accepted = "widths of 0 to about " + text_of(limit) + " s (at most " +
                           "4294967295 idle steps of " + text_of(step) +
                           " s, lasting at most 65535 probe steps of 1.6e-08 s)";
    if (steps < 0 || steps > kWordMax)
        refuse(state().struct_error.ptr(), self, "play_zero", "QInsPlayZero", "width", width,
               "comes to " + count_text(steps) + " idle steps", accepted);
    double probe = std::nearbyint(steps * step / kProbeStep);
    if (probe > 65535)
        refuse(state().struct_error.ptr(), self, "play_zero", "QInsPlayZero", "width", width,
               "lasts " + count_text(probe) + " probe steps of 1.6e-08 s", accepted);
}

void check_register_value(nb::handle self, const char* method, nb::handle value) {
    if (!PyLong_Check(value.ptr())) return;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) host::rethrow();
    if (!overflow && v >= 0 && v <= 4294967295LL) return;
    refuse(state().struct_error.ptr(), self, method, "QInsMov", "value", value,
           "does not fit the register", "integers 0 to 4294967295");
}

void check_times(nb::handle self, nb::handle times) {
    const char* accepted = "integers 1 to 4294967295 (the exit jump compares the counter with it)";
    nb::object count;
    if (PyLong_Check(times.ptr()))
        count = nb::borrow(times);
    else if (PyIndex_Check(times.ptr()))
        count = host::steal(PyNumber_Index(times.ptr()));
    else
        refuse(state().struct_error.ptr(), self, "ins_loop", "InsLoop", "times", times,
               "is not an integer", accepted);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) host::rethrow();
    if (!overflow && v <= 4294967295LL) return;
    refuse(state().struct_error.ptr(), self, "ins_loop", "InsLoop", "times", times,
           "does not fit the counter", accepted);
}

void check_envelope(nb::handle self, nb::handle content, nb::handle idx) {
    int array = PyObject_IsInstance(content.ptr(), state().np_ndarray.ptr());
    if (array < 0) host::rethrow();
    double bytes;
    if (!array || !config_double("envelope_cache", bytes)) return;
    static Name size_name("size");
    nb::object size = get(content, size_name);
    long long n = PyLong_AsLongLong(size.ptr());
    if (n == -1 && PyErr_Occurred()) host::rethrow();
    long long room = (long long)std::floor(bytes / 2) - 16;
    if (n <= room) return;
    nb::object builder = nb::borrow((PyObject*)Py_TYPE(self.ptr()));
    static Name name_attr("__name__");
    nb::object builder_name = host::steal(PyObject_Str(get(builder, name_attr).ptr()));
    host::raise(PyExc_ValueError,
                "ins_envelope: envelope %S of the %U: its %lld samples need %lld more than the "
                "%lld samples an envelope memory holds after its head",
                idx.ptr(), builder_name.ptr(), n, n - room, room);
}

void check_condition_value(nb::handle block, nb::handle formula, nb::handle value) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) host::rethrow();
    if (!overflow && v >= 0 && v <= 4294967295LL) return;
    nb::object builder = nb::borrow((PyObject*)Py_TYPE(block.ptr()));
    static Name name_attr("__name__");
    nb::object builder_name = host::steal(PyObject_Str(get(builder, name_attr).ptr()));
    host::raise_obj(state().struct_error.ptr(),
                    host::steal(PyUnicode_FromFormat(
                        "%U.formula: the QInsJumpWithReg of the condition %R would compare with "
                        "%S; accepted: integers 0 to 4294967295",
                        builder_name.ptr(), formula.ptr(), value.ptr())));
}

void check_capture(nb::handle self, nb::handle width, nb::handle delay) {
    double w, d, step, widest;
    if (!real_double(width, w) || !std::isfinite(w)) return;
    if (!config_double("capture_step", step) || !config_double("max_capture_width", widest) ||
        !(step > 0) || !std::isfinite(step))
        return;
    std::string accepted = "widths of 0 to " + text_of(widest) + " s, probe_delay not longer " +
                           "than width (capture steps of " + text_of(step) + " s)";
    if (w > widest) {
        static Name error_name("AssemblyError");
        nb::object error = get(state().chanasm, error_name);
        refuse(error.ptr(), self, "capture", "QInsCapture", "width", width,
               "exceeds max_capture_width", accepted);
    }
    double length = std::nearbyint(w / step);  // ties to even, as len() of the capture rounds
    if (length < 0)
        refuse(PyExc_ValueError, self, "capture", "QInsCapture", "width", width,
               "comes to " + count_text(length) + " capture steps", accepted);
    if (!real_double(delay, d) || !std::isfinite(d)) return;
    double delay_steps = std::nearbyint(d / step);
    if (delay_steps > 0 && delay_steps > length)
        refuse(state().struct_error.ptr(), self, "capture", "QInsCapture", "probe_delay", delay,
               "comes to " + count_text(delay_steps) + " capture steps, more than the " +
                   count_text(length) + " of its width",
               accepted);
}

}  // namespace qbuilder
