// Arguments that the channel assembler could never pack, whatever the configuration, refused
// by the command that takes them: the same error the packing would raise, with a message that
// names the command, its place in the builder's queue, the field and what the field accepts.
// Limits that read global_config (idle and capture widths, envelope memory) are judged where
// the channel assembler reads it, so a later vxw_config change holds for commands built before.
#include <cmath>
#include <string>

#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"

namespace qbuilder {

namespace {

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

}  // namespace qbuilder
