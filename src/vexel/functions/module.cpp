// tarvik.vexel._functions: a small stand-in for the driver's built-in function library of the
// kernel language. It gives the type markers, the KernelFunction registry with its hooks, and a
// few built-ins, each returning the IR node of tarvik.vexel.opnodes that it stands for.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/ops.hpp"
#include "host/register.hpp"

namespace functions {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;

constexpr const char* kModule = "tarvik.vexel._functions";

namespace {

Name registry{"registry"}, fn_name{"fn"}, log_name{"log"}, dunder_name{"__name__"};

// ---- built-ins: each builds the node of tarvik.vexel.opnodes it stands for, with the
// arguments as given (the node binds them), then refuses an argument the node would turn into
// another program than the one written, or into a line the assembler cannot pack. What depends
// on the kernel's compile parameters is judged by the registry entry's post_call hook, which the
// kernel calls when the passes start (the *_in_kernel functions below).

// numpy, the node classes' error class and the ast classes the checks use, owned for the life
// of the process.
struct Imports {
    PyObject* ndarray;
    PyObject* complexfloating;
    PyObject* asarray;
    PyObject* isfinite;
    PyObject* argmin;
    PyObject* iscomplexobj;
    PyObject* float64;
    PyObject* assembly_error;
    PyObject* ast_walk;
    PyObject* ast_name;
    PyObject* ast_constant;
    PyObject* ast_starred;
    PyObject* ast_load;
    PyObject* ast_arg;
    PyObject* frame_class;
};
Imports g;

// The argument at position `pos` or given as keyword `name`; null when neither was given.
nb::handle argument(const Args& a, Py_ssize_t pos, Name& name) {
    return a.nargs > pos ? a[pos] : a.kw(name);
}

// Raises ValueError(msg) in place of `caught`, which stays attached as its context (and as its
// cause when `cause`).
[[noreturn]] void raise_instead(nb::python_error& caught, nb::handle msg, bool cause) {
    nb::object error = host::steal(PyObject_CallOneArg(PyExc_ValueError, msg.ptr()));
    if (cause) PyException_SetCause(error.ptr(), nb::borrow(caught.value()).release().ptr());
    PyException_SetContext(error.ptr(), nb::borrow(caught.value()).release().ptr());
    host::raise_obj(PyExc_ValueError, error);
}

enum class Real { Number, NotNumber, NotFinite };

// `value` read as a double as float() reads a number: NotNumber for a text, a complex number or
// an object with neither __float__ nor __index__; NotFinite for nan, an infinity or an integer
// too large for a double.
Real real_number(nb::handle value, double& out) {
    PyObject* v = value.ptr();
    if (PyFloat_Check(v)) {
        out = PyFloat_AS_DOUBLE(v);
    } else {
        PyNumberMethods* nm = Py_TYPE(v)->tp_as_number;
        if (PyComplex_Check(v) || !nm || (!nm->nb_float && !nm->nb_index) ||
            host::isinstance(value, g.complexfloating))
            return Real::NotNumber;
        out = PyFloat_AsDouble(v);
        if (out == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) host::rethrow();
            PyErr_Clear();
            return Real::NotFinite;
        }
    }
    return std::isfinite(out) ? Real::Number : Real::NotFinite;
}

// Refuses `value` unless it is a finite real number: "<what> <value> is no number: <hint>" or
// "... is no finite number: ...". Returns the number.
double finite_number(nb::handle value, const char* what, const char* hint) {
    double out = 0;
    Real kind = real_number(value, out);
    if (kind == Real::NotNumber)
        host::raise(PyExc_ValueError, "%s %R is no number: %s", what, value.ptr(), hint);
    if (kind == Real::NotFinite)
        host::raise(PyExc_ValueError, "%s %R is no finite number: %s", what, value.ptr(), hint);
    return out;
}

// Refuses `value` unless it is an integer from `low` to `high`: "<what> <value> is no integer"
// or "... is outside <low> to <high>", then ": <hint>". A truth value counts as an integer
// unless `printed` (the node prints it as True or False, which the assembler cannot read).
long long integer_in(nb::handle value, long long low, long long high, bool printed,
                     const char* what, const char* hint) {
    if (!PyIndex_Check(value.ptr()) || (printed && PyBool_Check(value.ptr())))
        host::raise(PyExc_ValueError, "%s %R is no integer: %s", what, value.ptr(), hint);
    nb::object number = host::steal(PyNumber_Index(value.ptr()));
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) host::rethrow();
    if (overflow != 0 || n < low || n > high)
        host::raise(PyExc_ValueError, "%s %R is outside %lld to %lld: %s", what, value.ptr(), low,
                    high, hint);
    return n;
}

// x rounded to the nearest integer, halves to even, as the nodes round.
double round_even(double x) { return std::nearbyint(x); }

// A number in at most twelve significant digits ("8.589934608").
std::string short_number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

const char* const kChannelHint =
    "list input channel numbers from 0 to 7, as in vx.capture([0, 3], ...)";

// A channel outside 0 to 7 would be left out of the node's mask (a capture of other channels).
void check_channels(nb::handle channels) {
    if (!channels.is_valid() || !PyList_CheckExact(channels.ptr())) return;  // the node refused
    for (const nb::object& channel : host::list_items(channels))
        integer_in(channel, 0, 7, false, "Capture channel", kChannelHint);
}

Name freq_list_name{"freq_list"}, acq_width_name{"acq_width"}, play_width_name{"play_width"},
    delay_width_name{"delay_width"}, raw_store_name{"raw_data_store"},
    iq_store_name{"iq_data_store"}, judge_store_name{"judge_data_store"},
    double_fre_name{"double_fre_mode"};

// The widths the node allows for an acquisition and a play, in seconds.
constexpr double kMaxCaptureWidth = 8.192e-6;

// The node refuses a width over kMaxCaptureWidth with an AssemblyError of two arguments, whose
// text would be a tuple; it becomes a ValueError that says which width and the real limit, with
// the node's error as its cause.
nb::object build_capture(nb::handle cls, const Args& a) {
    PyObject* node = PyObject_Vectorcall(cls.ptr(), a.args, a.nargs, a.kwnames);
    if (node) return nb::steal(node);
    if (!PyErr_ExceptionMatches(g.assembly_error)) host::rethrow();
    nb::python_error caught;  // takes the error in flight
    double acq = 0;
    nb::handle width = argument(a, 1, acq_width_name);
    bool acquisition = width.is_valid() && real_number(width, acq) != Real::NotNumber &&
                       !(acq <= kMaxCaptureWidth);
    if (!acquisition) width = argument(a, 3, play_width_name);
    nb::object msg = host::steal(PyUnicode_FromFormat(
        acquisition ? "Capture acquisition width %R is longer than 8.192e-06 s: split the "
                      "acquisition into captures of at most 8.192e-06 s"
                    : "Capture play width %R is longer than 8.192e-06 s: give a play width of "
                      "at most 8.192e-06 s",
        width.is_valid() ? width.ptr() : Py_None));
    raise_instead(caught, msg, true);
}

// Channels outside 0 to 7, and widths that are no finite number (the passes cannot time them).
void check_capture(const Args& a, nb::handle node) {
    check_channels(argument(a, 0, freq_list_name));
    static const char* const kWhat[] = {"Capture acquisition width", "Capture delay width",
                                        "Capture play width"};
    Name* names[] = {&acq_width_name, &delay_width_name, &play_width_name};
    for (int i = 0; i < 3; ++i)
        finite_number(host::getattr(node, *names[i]), kWhat[i],
                      "give the width in seconds, 0 or more, as in vx.capture([0], 1e-6, 0.0, "
                      "0.0)");
    // A flag is one bit of the node's para: a larger integer would spill into its neighbours.
    Name* flags[] = {&raw_store_name, &iq_store_name, &judge_store_name, &double_fre_name};
    for (int i = 0; i < 4; ++i) {
        nb::handle flag = argument(a, 4 + i, *flags[i]);
        if (!flag.is_valid()) continue;
        int bit = 0;
        for (long v = 0; v < 2 && !bit; ++v) {
            bit = PyObject_RichCompareBool(flag.ptr(), nb::int_(v).ptr(), Py_EQ);
            if (bit < 0) host::rethrow();
        }
        if (!bit)
            host::raise(PyExc_ValueError,
                        "Capture flag %s %R is no truth value: give True or False, as in "
                        "vx.capture([0], 1e-6, 0.0, 0.0, True, True, True, False)",
                        flags[i]->c_str(), flag.ptr());
    }
}

const char* const kWaitHint = "give the time to wait in seconds, 0 or more, as in vx.wait(1e-7)";

Name width_name{"width"};

// A negative width would give a negative wait_time, which the passes drop; one that is no
// finite number cannot be timed.
void check_wait(const Args& a, nb::handle) {
    nb::handle width = argument(a, 0, width_name);
    if (!width.is_valid()) return;
    double value = finite_number(width, "Wait width", kWaitHint);
    if (value < 0)
        host::raise(PyExc_ValueError, "Wait width %R is negative: %s", width.ptr(), kWaitHint);
}

Name frame_name{"frame"}, amp_name{"amp"}, bias_name{"bias"}, freq_name{"freq"},
    phase_name{"phase"}, idx_name{"idx"};

const char* const kPlayFrameHint =
    "give the frame's index (0 to 31, as vx.frame sets it), as in vx.play(0, shape, 0.5, 0, 0, 0)";
const char* const kAmpHint =
    "give an amplitude from 0 to 1 (a fraction of full scale), and add np.pi to the phase to "
    "play the opposite sign";

// The plyi line prints the frame index and the bias as written (one byte each) and needs a
// finite amplitude, frequency and phase. An amplitude whose stored value (amp * 32767) rounds
// below 0 cannot be packed; one that rounds to 0 plays silence, as it always has.
void check_play(const Args& a, nb::handle node) {
    nb::handle frame = argument(a, 0, frame_name);
    if (frame.is_valid() && host::isinstance(frame, g.frame_class))
        host::raise(PyExc_ValueError,
                    "Play frame is the node of vx.frame(...), not its index: %s", kPlayFrameHint);
    if (frame.is_valid()) integer_in(frame, 0, 255, true, "Play frame", kPlayFrameHint);
    nb::handle amp = argument(a, 2, amp_name);
    if (amp.is_valid()) {
        finite_number(amp, "Play amplitude", kAmpHint);
        nb::object stored = host::getattr(node, amp_name);
        nb::object limit = host::steal(PyFloat_FromDouble(-0.5));
        int negative = PyObject_RichCompareBool(stored.ptr(), limit.ptr(), Py_LT);
        if (negative < 0) host::rethrow();
        if (negative)
            host::raise(PyExc_ValueError, "Play amplitude %R is negative: %s", amp.ptr(), kAmpHint);
    }
    nb::handle bias = argument(a, 3, bias_name);
    if (bias.is_valid())
        integer_in(bias, 0, 255, true, "Play bias",
                   "give the bias operand as an integer from 0 to 255, as in vx.play(0, shape, "
                   "0.5, 0, 0, 0)");
    nb::handle freq = argument(a, 4, freq_name);
    if (freq.is_valid())
        finite_number(freq, "Play frequency",
                      "give the carrier frequency in hertz, as in vx.play(0, shape, 0.5, 0, "
                      "100e6, 0)");
    nb::handle phase = argument(a, 5, phase_name);
    if (phase.is_valid())
        finite_number(phase, "Play phase",
                      "give the carrier phase in radians, as in vx.play(0, shape, 0.5, 0, 0, "
                      "np.pi / 2)");
}

constexpr double kPi = 3.141592653589793;

// The frame's index selects one bit of the 32-bit frame mask. Its frequency and phase must be
// finite numbers; a phase whose word the fmsi line cannot hold (2**27 a turn in 32 bits:
// negative, or 32 turns and more) is taken modulo a turn, which sets the same phase.
void check_frame(const Args& a, nb::handle node) {
    nb::handle freq = argument(a, 0, freq_name);
    if (freq.is_valid())
        finite_number(freq, "Frame frequency",
                      "give the frequency in hertz, as in vx.frame(100e6, 0.0, 0)");
    nb::handle phase = argument(a, 1, phase_name);
    if (phase.is_valid()) {
        double p = finite_number(phase, "Frame phase",
                                 "give the phase in radians, as in vx.frame(100e6, np.pi / 2, 0)");
        double word = round_even(((p / (2 * kPi)) * 4294967296.0) / 32.0);
        if (!(word >= 0 && word <= 4294967295.0)) {
            double turn = 2 * kPi, wrapped = std::fmod(p, turn);
            if (wrapped < 0) wrapped += turn;  // the floored modulo: a phase from 0 to a turn
            nb::object value = host::steal(PyFloat_FromDouble(wrapped));
            host::setattr(node, phase_name, value);
        }
    }
    nb::handle idx = argument(a, 2, idx_name);
    if (idx.is_valid())
        integer_in(idx, 0, 31, false, "Frame index",
                   "give the frame's index from 0 to 31, as in vx.frame(100e6, 0.0, 0)");
}

Name envelope_name{"envelope"}, envelope_i_name{"envelope_i"}, envelope_q_name{"envelope_q"},
    shape_name{"shape"}, dtype_name{"dtype"}, kind_name{"kind"}, all_name{"all"};

// Refuses samples the envelope cache cannot take: an array that is not one-dimensional, samples
// that are complex, no real numbers, or not finite. `what` names them in the messages, `one`
// names one of them.
void check_samples(nb::handle samples, const char* what, const char* one,
                   const char* complex_hint) {
    nb::object shape = host::getattr(samples, shape_name);
    if (host::length(shape) != 1)
        host::raise(PyExc_ValueError, "%s have the shape %R: give a one-dimensional array of "
                    "samples", what, shape.ptr());
    nb::object kind = host::getattr(host::getattr(samples, dtype_name), kind_name);
    if (PyUnicode_Check(kind.ptr()) && PyUnicode_CompareWithASCIIString(kind.ptr(), "c") == 0)
        host::raise(PyExc_ValueError, "%s are complex: %s", what, complex_hint);
    PyObject* real_ptr = PyObject_CallFunctionObjArgs(g.asarray, samples.ptr(), g.float64, nullptr);
    if (!real_ptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError))
            host::rethrow();
        nb::python_error caught;
        nb::object msg = host::steal(PyUnicode_FromFormat(
            "%s are no real numbers (dtype %S): give an array of numbers", what,
            host::getattr(samples, dtype_name).ptr()));
        raise_instead(caught, msg, false);
    }
    nb::object real = nb::steal(real_ptr);
    nb::object finite = host::call_fn(g.isfinite, {real});
    if (host::truth(host::call(finite, all_name))) return;
    nb::object first = host::call_fn(g.argmin, {finite});
    double value = PyFloat_AsDouble(host::item(real, first).ptr());
    if (value == -1.0 && PyErr_Occurred()) host::rethrow();
    nb::object shown = host::steal(PyFloat_FromDouble(value));
    host::raise(PyExc_ValueError, "%s %S is %R: give finite samples from -1 to 1", one,
                first.ptr(), shown.ptr());
}

// What an envelope node stores as its samples must be a one-dimensional numpy array of finite
// real numbers: the passes measure it and copy it into the envelope cache.
void check_envelope_samples(nb::handle node) {
    nb::object samples = host::getattr(node, envelope_name);
    if (!host::isinstance(samples, g.ndarray)) {
        const char* type = Py_TYPE(samples.ptr())->tp_name;
        host::raise(PyExc_ValueError,
                    "Envelope samples are %s %s, not a numpy array: give an array, as in "
                    "vx.ins_envelope(np.array(samples))",
                    std::strchr("aeiou", type[0]) ? "an" : "a", type);
    }
    check_samples(samples, "Envelope samples", "Envelope sample",
                  "vx.ins_envelope takes real samples; give the I and Q parts to "
                  "vx.ins_complex_envelope(samples.real, samples.imag)");
}

// `amp`, which the node ignores, must be 1; then the samples.
void check_envelope(const Args& a, nb::handle node) {
    nb::handle amp = argument(a, 2, amp_name);
    if (amp.is_valid()) {
        nb::object one = host::steal(PyLong_FromLong(1));
        int same = PyObject_RichCompareBool(amp.ptr(), one.ptr(), Py_EQ);
        if (same != 1) {
            // An amplitude that does not compare as a number (an array) is not 1 either; its
            // comparison error stays attached.
            std::optional<nb::python_error> caught;
            if (same < 0) {
                if (!PyErr_ExceptionMatches(PyExc_Exception)) host::rethrow();
                caught.emplace();
            }
            nb::object msg = host::steal(PyUnicode_FromFormat(
                "Envelope amp %R has no effect: scale the samples instead, as in "
                "vx.ins_envelope(0.5 * np.hanning(64)), or give the amplitude to vx.play",
                amp.ptr()));
            if (caught) raise_instead(*caught, msg, false);
            host::raise_obj(PyExc_ValueError, msg);
        }
    }
    check_envelope_samples(node);
}

const char* const kComplexHint =
    "give the real I and Q parts apart, as in vx.ins_complex_envelope(samples.real, "
    "samples.imag)";

// Complex samples would lose their imaginary part in the node's conversion (a numpy warning
// only); they are refused before it. Arrays of different shapes are the node's AssemblyError of
// two arguments, whose text would be a tuple: a ValueError with the shapes instead.
nb::object build_complex_envelope(nb::handle cls, const Args& a) {
    Name* names[] = {&envelope_i_name, &envelope_q_name};
    const char* what[] = {"Complex envelope I samples", "Complex envelope Q samples"};
    for (int i = 0; i < 2; ++i) {
        nb::handle samples = argument(a, i, *names[i]);
        if (samples.is_valid() && host::truth(host::call_fn(g.iscomplexobj, {samples})))
            host::raise(PyExc_ValueError, "%s are complex: %s", what[i], kComplexHint);
    }
    PyObject* node = PyObject_Vectorcall(cls.ptr(), a.args, a.nargs, a.kwnames);
    if (node) return nb::steal(node);
    if (!PyErr_ExceptionMatches(g.assembly_error)) host::rethrow();
    nb::python_error caught;
    nb::object i_shape = host::getattr(
        host::call_fn(g.asarray, {argument(a, 0, envelope_i_name)}), shape_name);
    nb::object q_shape = host::getattr(
        host::call_fn(g.asarray, {argument(a, 1, envelope_q_name)}), shape_name);
    nb::object msg = host::steal(PyUnicode_FromFormat(
        "Complex envelope I and Q samples have the shapes %R and %R: give arrays of one shape",
        i_shape.ptr(), q_shape.ptr()));
    raise_instead(caught, msg, true);
}

void check_complex_envelope(const Args&, nb::handle node) {
    check_samples(host::getattr(node, envelope_i_name), "Complex envelope I samples",
                  "Complex envelope I sample", kComplexHint);
    check_samples(host::getattr(node, envelope_q_name), "Complex envelope Q samples",
                  "Complex envelope Q sample", kComplexHint);
}

// ---- judged against the kernel's compile parameters as they stand when the passes start (the
// nodes read them when the program is printed; a caller may set them after parsing)

Name compile_params_name{"compile_params"}, get_name{"get"}, feedback_name{"feedback_rd_chnl"},
    args_name{"args"}, da_srate_name{"da_srate"}, base_clock_name{"base_clock"},
    intra_enable_name{"intra_enable"};

// kernel.compile_params.get(key, fallback) as a double; false when it is no finite positive
// number (the node's own arithmetic then fails as it always did).
bool compile_rate(nb::handle kernel, Name& key, double fallback, double& out) {
    nb::object params = host::getattr(kernel, compile_params_name);
    nb::object dflt = host::steal(PyFloat_FromDouble(fallback));
    nb::object value = host::call(params, get_name, {key.handle(), dflt});
    return real_number(value, out) == Real::Number && out > 0;
}

// The fmsi word holds the frequency as a 32-bit fraction of the DA sample rate.
void frame_in_kernel(nb::handle node, nb::handle kernel, nb::handle) {
    nb::object freq = host::getattr(node, freq_name);
    double f = 0, srate = 0;
    if (real_number(freq, f) != Real::Number) return;
    if (!compile_rate(kernel, da_srate_name, 8e9, srate)) return;
    double word = round_even(((f / (srate / 32)) * 4294967296.0) / 32);
    if (word >= 0 && word <= 4294967295.0) return;
    std::string rate = short_number(srate);
    host::raise(PyExc_ValueError,
                "Frame frequency %R is outside what the fmsi word holds: give a frequency from "
                "0 up to, not including, the DA sample rate da_srate (%s Hz in this kernel)",
                freq.ptr(), rate.c_str());
}

// The longest wait: the timing rule realises a wait of d cycles with a witi of d - 5 (or less),
// and witi holds a signed 32-bit count.
constexpr double kMaxWaitCycles = 2147483647.0 + 5;

void wait_in_kernel(nb::handle node, nb::handle kernel, nb::handle) {
    nb::object width = host::getattr(node, width_name);
    double w = 0, clock = 0;
    if (real_number(width, w) != Real::Number) return;
    if (!compile_rate(kernel, base_clock_name, 4e-9, clock)) return;
    if (round_even(w / clock) <= kMaxWaitCycles) return;
    std::string most = short_number(kMaxWaitCycles * clock), cycle = short_number(clock);
    host::raise(PyExc_ValueError,
                "Wait width %R is longer than one wait holds: at most 2147483652 cycles of the "
                "base clock (%s s at %s s a cycle); split it into several vx.wait calls",
                width.ptr(), most.c_str(), cycle.c_str());
}

// The capi line holds each width as a 16-bit count of base-clock cycles.
void capture_in_kernel(nb::handle node, nb::handle kernel, nb::handle) {
    double clock = 0;
    if (!compile_rate(kernel, base_clock_name, 4e-9, clock)) return;
    static const char* const kWhat[] = {"acquisition", "delay", "play"};
    Name* names[] = {&acq_width_name, &delay_width_name, &play_width_name};
    for (int i = 0; i < 3; ++i) {
        nb::object width = host::getattr(node, *names[i]);
        double w = 0;
        if (real_number(width, w) != Real::Number) continue;
        double cycles = round_even(w / clock);
        if (cycles < 0)
            host::raise(PyExc_ValueError,
                        "Capture %s width %R is negative: give a width of 0 or more seconds",
                        kWhat[i], width.ptr());
        if (cycles > 65535) {
            std::string most = short_number(65535 * clock), cycle = short_number(clock);
            host::raise(PyExc_ValueError,
                        "Capture %s width %R is longer than the capi line holds: at most 65535 "
                        "cycles of the base clock (%s s at %s s a cycle)",
                        kWhat[i], width.ptr(), most.c_str(), cycle.c_str());
        }
    }
}

// The beqi test of a register holds its feedback channel in one byte; the jeqi test that
// intra_enable selects holds none. Only a channel written as a literal is judged: the front end
// refuses any other in a receive assignment.
void receive_in_kernel(nb::handle node, nb::handle kernel, nb::handle call) {
    nb::object args = host::getattr(call, args_name);
    if (host::length(args) == 0 || !host::isinstance(host::item(args, 0), g.ast_constant)) return;
    nb::object params = host::getattr(kernel, compile_params_name);
    if (host::truth(host::call(params, get_name, {intra_enable_name.handle(), Py_False})))
        return;
    integer_in(host::getattr(node, feedback_name), 0, 255, false, "Receive channel",
               "give the feedback channel as an integer from 0 to 255 (the channel byte of the "
               "beqi test), as in r = vx.receive(3)");
}

struct Builtin {
    Signature sig;
    const char* node;  // class of tarvik.vexel.opnodes it builds
    const char* doc;
    void (*check)(const Args&, nb::handle node) = nullptr;
    // Builds the node in place of calling its class with the arguments.
    nb::object (*build)(nb::handle cls, const Args&) = nullptr;
    // Judges the node against the compiling kernel (the entry's post_call).
    void (*in_kernel)(nb::handle node, nb::handle kernel, nb::handle call) = nullptr;
    // The parameter that takes a register number, or null (the entry's register_params).
    const char* register_param = nullptr;
};

// The language's built-ins kept by this stand-in, in export order.
constexpr Builtin kBuiltins[] = {
    {Signature::given("capture",
                      "(freq_list, acq_width, delay_width, play_width, raw_data_store=True, "
                      "iq_data_store=True, judge_data_store=True, double_fre_mode=False, "
                      "**kwargs)"),
     "IRCapture",
     "Opens one acquisition window: an IRCapture node.\n\nfreq_list: list of input channel "
     "numbers (0 to 7). acq_width, delay_width, play_width: seconds (acquisition and play width "
     "at most 8.192e-6; in a kernel each at most 65535 base-clock cycles and not negative). The "
     "four flags: truth values packed into the node's para bits. Returns the node; raises the "
     "node's errors, then ValueError for a channel that is no integer or lies outside 0 to 7, a "
     "width that is no finite number, an acquisition or play width over 8.192e-6 or a flag "
     "other than True, False, 1 or 0.",
     check_capture, build_capture, capture_in_kernel},
    {Signature::given("receive", "(feedback_rd_chnl, **kwargs)"), "IRNlw",
     "Receives a feedback result into a register: an IRNlw node.\n\nfeedback_rd_chnl: the "
     "feedback channel it is built for (in a kernel an integer from 0 to 255, unless "
     "intra_enable is on). Returns the node, whose set_idx(register number) the kernel calls.",
     nullptr, nullptr, receive_in_kernel},
    {Signature::given("ins_envelope", "(envelope_i, envelope_q=None, amp=1, **kwargs)"),
     "IREnvelope",
     "An envelope of samples: an IREnvelope node.\n\nenvelope_i: the I samples (a "
     "one-dimensional numpy array of finite real numbers in units of full scale), envelope_q: "
     "the Q samples or None (then the I array is the envelope itself), amp: 1 (the node has no "
     "amplitude; scale the samples). Returns the node; raises ValueError for an amp other than "
     "1 or samples that are no such array.",
     check_envelope},
    {Signature::given("ins_complex_envelope", "(envelope_i, envelope_q, **kwargs)"),
     "IRComplexEnvelope",
     "An envelope of I and Q samples: an IRComplexEnvelope node.\n\nenvelope_i, envelope_q: "
     "the I and Q samples (one-dimensional arrays of one shape, finite real numbers in units of "
     "full scale). Returns the node; raises ValueError for complex samples, arrays of "
     "different shapes or samples that are no such arrays.",
     check_complex_envelope, build_complex_envelope},
    {Signature::given("jump_conditional",
                      "(register_idx, judge_result, feedback_chnl, jumpaddr=0, **kwargs)"),
     "IRJumpConditional",
     "A jump taken on a judge result: an IRJumpConditional node.\n\nregister_idx: the "
     "number of the register tested, judge_result: the expected judge result (an int), "
     "feedback_chnl: the feedback channel whose result is tested, jumpaddr: the landing word "
     "index (replaced when the program is printed). Returns the node.",
     nullptr, nullptr, nullptr, "register_idx"},
    {Signature::given("frame", "(freq, phase, idx, **kwargs)"), "IRFrame",
     "Sets a frame: an IRFrame node.\n\nfreq: frequency in hertz (in a kernel, from 0 up to the "
     "DA sample rate da_srate), phase: phase in radians (one the fmsi word cannot hold, "
     "negative or 32 turns and more, is taken modulo a turn), idx: the frame index, an integer "
     "from 0 to 31. Returns the node; raises the node's errors, then ValueError for a frequency "
     "or phase that is no finite number or an index outside 0 to 31.",
     check_frame, nullptr, frame_in_kernel},
    {Signature::given("play", "(frame, envelope, amp, bias, freq, phase, **kwargs)"),
     "IRPlayImm",
     "Plays an envelope: an IRPlayImm node.\n\nframe: the frame index (an integer from 0 to "
     "255), envelope: the envelope node, amp: amplitude as a fraction of full scale (stored "
     "times 32767), bias: the instruction's bias operand (an integer from 0 to 255), freq: "
     "carrier frequency in hertz, phase: carrier phase in radians. Returns the node; raises the "
     "node's errors, then ValueError for a frame or bias that is no such integer (a frame node "
     "included), a number that is not finite, or a negative amplitude (one whose stored value "
     "rounds below 0).",
     check_play},
    {Signature::given("wait", "(width, **kwargs)"), "IRWait",
     "A timed wait: an IRWait node.\n\nwidth: the length in seconds (in a kernel at most "
     "2147483652 base-clock cycles). Returns the node; raises the node's errors, then "
     "ValueError for a width that is no finite number or is negative.",
     check_wait, nullptr, wait_in_kernel},
    {Signature::given("wait_trig", "(**kwargs)"), "IRWaitTrig",
     "Waits for the trigger: an IRWaitTrig node. Returns the node."},
};
constexpr size_t kBuiltinCount = std::size(kBuiltins);

const char* const kMarkers[] = {"Frame",    "Envelope",     "ComplexEnvelope", "Waveform",
                                "Freqlist", "Demodulation", "ArbWave",         "Var",
                                "Int",      "Reg"};
const char* const kMarkerDocs[] = {
    "Type marker of a frame variable in a kernel's annotations.",
    "Type marker of an envelope variable (ins_envelope) in a kernel's annotations.",
    "Type marker of a complex envelope variable (ins_complex_envelope).",
    "Type marker of a waveform variable in a kernel's annotations.",
    "Type marker of a frequency list variable in a kernel's annotations.",
    "Type marker of a demodulation variable in a kernel's annotations.",
    "Type marker of an arbitrary waveform variable in a kernel's annotations.",
    "Type marker of a compile-time variable (a loop counter: `i: vx.Var`).",
    "Type marker of an integer variable in a kernel's annotations.",
    "Type marker of a register variable (capture and receive results).",
};
static_assert(std::size(kMarkers) == std::size(kMarkerDocs));

// The node classes and the built-in functions, owned for the life of the process, in kBuiltins
// order.
PyObject* g_nodes[kBuiltinCount];
PyObject* g_functions[kBuiltinCount];

template <size_t I>
nb::object build_node(const Args& a) {
    nb::object node;
    if constexpr (kBuiltins[I].build != nullptr)
        node = kBuiltins[I].build(g_nodes[I], a);
    else
        node = host::steal(PyObject_Vectorcall(g_nodes[I], a.args, a.nargs, a.kwnames));
    if constexpr (kBuiltins[I].check != nullptr) kBuiltins[I].check(a, node);
    return node;
}


// ---- KernelFunction: the registry of built-ins that take part in compiling

constexpr Param kFn[] = {{"fn"}};
constexpr Param kName[] = {{"name"}};
constexpr Param kHook2[] = {{"kernel"}, {"node"}};
constexpr Param kHook3[] = {{"kernel"}, {"node"}, {"value"}};
constexpr Signature kInit{"KernelFunction.__init__", kFn, Self::Instance};
constexpr Signature kWrap{"KernelFunction.wrap", kFn, Self::Cls};
constexpr Signature kHasFunc{"KernelFunction.has_func", kName, Self::Cls};
constexpr Signature kGetFunc{"KernelFunction.get_func", kName, Self::Cls};
constexpr Signature kPreCall{"KernelFunction.pre_call", kHook2, Self::Instance};
constexpr Signature kIfCall{"KernelFunction.if_call", kHook3, Self::Instance};
constexpr Signature kForCall{"KernelFunction.for_call", kHook3, Self::Instance};

// KernelFunction(fn): keeps the function and a log of the hook calls it received.
nb::object kf_init(nb::handle self, const Bound& v) {
    host::setattr(self, fn_name, v[0]);
    host::setattr(self, log_name, nb::list());
    return nb::none();
}

nb::object registry_of(nb::handle cls) { return host::getattr(cls, registry); }

// wrap(fn): registers cls(fn) under fn.__name__ and returns fn unchanged.
nb::object kf_wrap(nb::handle cls, const Bound& v) {
    nb::object name = host::getattr(v[0], dunder_name);
    nb::object entry = host::steal(PyObject_CallOneArg(cls.ptr(), v[0].ptr()));
    if (PyObject_SetItem(registry_of(cls).ptr(), name.ptr(), entry.ptr()) != 0) host::rethrow();
    return nb::borrow(v[0]);
}

nb::object kf_has_func(nb::handle cls, const Bound& v) {
    int found = PySequence_Contains(registry_of(cls).ptr(), v[0].ptr());
    if (found < 0) host::rethrow();
    return nb::bool_(found != 0);
}

nb::object kf_get_func(nb::handle cls, const Bound& v) {
    return host::steal(PyObject_GetItem(registry_of(cls).ptr(), v[0].ptr()));
}

// The hooks record (hook name, kernel, statement or call[, value]) in self.log.
template <const Signature& S>
nb::object kf_hook(nb::handle self, const Bound& v) {
    nb::object kind = host::steal(PyUnicode_FromString(S.name()));
    nb::object entry = host::steal(PyTuple_New(S.count + 1));
    PyTuple_SET_ITEM(entry.ptr(), 0, kind.release().ptr());
    for (size_t i = 0; i < S.count; ++i)
        PyTuple_SET_ITEM(entry.ptr(), i + 1, nb::borrow(v[i]).release().ptr());
    nb::object log = host::getattr(self, log_name);
    // A plain list directly; any other log (a list subclass too) through its own append.
    if (PyList_CheckExact(log.ptr())) {
        if (PyList_Append(log.ptr(), entry.ptr()) != 0) host::rethrow();
    } else {
        // One argument: the entry itself (a tuple given through "O" would become the arguments).
        static Name append_name{"append"};
        host::steal(PyObject_CallMethodOneArg(log.ptr(), append_name.ptr(), entry.ptr()));
    }
    return nb::none();
}

// ---- BuiltinFunction: the registry entry of each built-in above. Its pre-call hook refuses a
// register's name given where the built-in wants a number; its post-call hook judges the node
// against the kernel's compile parameters when the passes start. None of the built-ins has a
// meaning as an if test or as a register loop, so those hooks refuse the statement. Each
// refusal is located through the kernel.

constexpr Signature kBuiltinPreCall{"BuiltinFunction.pre_call", kHook2, Self::Instance};
constexpr Signature kBuiltinPostCall{"BuiltinFunction.post_call", kHook3, Self::Instance};
constexpr Signature kBuiltinIfCall{"BuiltinFunction.if_call", kHook3, Self::Instance};
constexpr Signature kBuiltinForCall{"BuiltinFunction.for_call", kHook3, Self::Instance};

// kernel._raise_error(KernelParseError, at, msg); it never returns.
[[noreturn]] void raise_located(nb::handle kernel, nb::handle at, nb::handle msg) {
    static Name raise_error{"_raise_error"}, parse_error{"KernelParseError"};
    nb::object front = host::steal(PyImport_ImportModule("tarvik.vexel.kernel"));
    nb::object error = host::getattr(front, parse_error);
    nb::object raise = host::getattr(kernel, raise_error);
    host::steal(
        PyObject_CallFunctionObjArgs(raise.ptr(), error.ptr(), at.ptr(), msg.ptr(), nullptr));
    host::raise(PyExc_RuntimeError, "_raise_error returned instead of raising");
}

// "<head>vx.<name>(...)<tail>", located at `at`.
[[noreturn]] void refuse(nb::handle self, nb::handle kernel, nb::handle at, const char* head,
                         const char* tail) {
    nb::object name = host::getattr(host::getattr(self, fn_name), dunder_name);
    nb::object msg = host::steal(PyUnicode_FromFormat("%svx.%S(...)%s", head, name.ptr(), tail));
    raise_located(kernel, at, msg);
}

Name params_name{"params"}, register_params_name{"register_params"},
    register_symbol_name{"register_symbol"}, id_name{"id"}, ctx_name{"ctx"}, arg_name{"arg"};

// Whether the syntax node `name` (an ast.Name) reads a register of the table `regs`: a name that
// is held there together with its "feedbackchnl_" entry (a vx.Int name has none).
bool reads_register(nb::handle name, nb::handle regs) {
    if (!host::isinstance(host::getattr(name, ctx_name), g.ast_load)) return false;
    nb::object id = host::getattr(name, id_name);
    if (!PyUnicode_Check(id.ptr()) || !host::contains(regs, id)) return false;
    nb::object key = host::steal(PyUnicode_FromFormat("feedbackchnl_%U", id.ptr()));
    return host::contains(regs, key);
}

// The first name in the syntax node `expr` that reads a register, or a null object. A name the
// expression binds itself (a comprehension's target, a lambda's parameter) reads no register.
nb::object register_in(nb::handle expr, nb::handle regs) {
    if (Py_IS_TYPE(expr.ptr(), (PyTypeObject*)g.ast_constant)) return {};
    if (host::isinstance(expr, g.ast_name))
        return reads_register(expr, regs) ? nb::borrow(expr) : nb::object();
    nb::object nodes = host::steal(PySequence_List(host::call_fn(g.ast_walk, {expr}).ptr()));
    nb::object bound = host::steal(PySet_New(nullptr));
    for (const nb::object& sub : host::list_items(nodes)) {
        nb::object name;
        if (host::isinstance(sub, g.ast_name) &&
            !host::isinstance(host::getattr(sub, ctx_name), g.ast_load))
            name = host::getattr(sub, id_name);
        else if (host::isinstance(sub, g.ast_arg))
            name = host::getattr(sub, arg_name);
        if (name.is_valid() && PySet_Add(bound.ptr(), name.ptr()) != 0) host::rethrow();
    }
    for (const nb::object& sub : host::list_items(nodes)) {
        if (!host::isinstance(sub, g.ast_name) || !reads_register(sub, regs)) continue;
        if (!host::contains(bound, host::getattr(sub, id_name))) return sub;
    }
    return {};
}

// Inside a built-in call a register's name evaluates to its register number, so a register
// given for a parameter that wants a number would be compiled as that number. Refused, unless
// the entry's register_params name the parameter.
nb::object builtin_pre_call(nb::handle self, const Bound& v) {
    nb::handle kernel = v[0], call = v[1];
    nb::object params = host::getattr(self, params_name);
    if (!PyTuple_Check(params.ptr()) || PyTuple_GET_SIZE(params.ptr()) == 0) return nb::none();
    nb::object args = host::steal(PySequence_Tuple(host::getattr(call, args_name).ptr()));
    Py_ssize_t count = PyTuple_GET_SIZE(args.ptr());
    if (count == 0) return nb::none();
    nb::object regs = host::getattr(kernel, register_symbol_name);
    if (host::length(regs) == 0) return nb::none();
    nb::object takes = host::getattr(self, register_params_name);
    bool positional = true;  // a starred argument hides the positions of those after it
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::handle arg = PyTuple_GET_ITEM(args.ptr(), i);
        if (host::isinstance(arg, g.ast_starred)) positional = false;
        nb::handle param;
        if (positional && i < PyTuple_GET_SIZE(params.ptr()))
            param = PyTuple_GET_ITEM(params.ptr(), i);
        if (param.is_valid() && host::contains(takes, param)) continue;
        nb::object found = register_in(arg, regs);
        if (!found.is_valid()) continue;
        nb::object id = host::getattr(found, id_name);
        nb::object number = host::item(regs, id);
        nb::object name = host::getattr(host::getattr(self, fn_name), dunder_name);
        nb::object msg =
            param.is_valid()
                ? host::steal(PyUnicode_FromFormat(
                      "Unallowed register %U as %S of vx.%S(...): inside a built-in call a "
                      "register's name stands for its number (%S), not for the value it holds "
                      "at run time; give %S a number or a compile-time variable (vx.Var)",
                      id.ptr(), param.ptr(), name.ptr(), number.ptr(), param.ptr()))
                : host::steal(PyUnicode_FromFormat(
                      "Unallowed register %U in an argument of vx.%S(...): inside a built-in "
                      "call a register's name stands for its number (%S), not for the value it "
                      "holds at run time; give a number or a compile-time variable (vx.Var)",
                      id.ptr(), name.ptr(), number.ptr()));
        raise_located(kernel, call, msg);
    }
    return nb::none();
}

// The built-in's judgement against the kernel, for the node it returned.
nb::object builtin_post_call(nb::handle self, const Bound& v) {
    nb::object fn = host::getattr(self, fn_name);
    for (size_t i = 0; i < kBuiltinCount; ++i) {
        if (fn.ptr() != g_functions[i]) continue;
        if (kBuiltins[i].in_kernel && host::isinstance(v[2], g_nodes[i]))
            kBuiltins[i].in_kernel(v[2], v[0], v[1]);
        break;
    }
    return nb::none();
}

// Located at the test, as the front end locates the if tests it refuses.
nb::object builtin_if_call(nb::handle self, const Bound& v) {
    static Name test{"test"};
    refuse(self, v[0], host::getattr(v[1], test), "Unallowed if test: ",
           " gives no value to branch on; call it on a line of its own, and branch on a "
           "register, as in if r == 1:");
}

// Located at the loop, as the front end locates the loops it refuses.
nb::object builtin_for_call(nb::handle self, const Bound& v) {
    refuse(self, v[0], v[1], "Unallowed for loop over ",
           ": it gives no register loop; call it on a line of its own, and unroll a loop with "
           "a compile-time variable, as in for i in range(3):");
}

// The names of the positional parameters of a text signature "(a, b=1, **kw)": ("a", "b").
nb::object positional_params(const char* text) {
    nb::list names;
    std::string sig(text);
    size_t pos = sig.find('(') + 1, close = sig.rfind(')');
    while (pos < close) {
        size_t comma = sig.find(',', pos);
        if (comma == std::string::npos || comma > close) comma = close;
        std::string piece = sig.substr(pos, comma - pos);
        size_t first = piece.find_first_not_of(' ');
        if (first == std::string::npos || piece[first] == '*') break;
        size_t last = piece.find_first_of("= ", first);
        size_t end = last == std::string::npos ? piece.size() : last;
        names.append(nb::str(piece.substr(first, end - first).c_str()));
        pos = comma + 1;
    }
    return host::steal(PyList_AsTuple(names.ptr()));
}

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

template <size_t... I>
void add_builtins(nb::module_& mod, nb::handle opnodes, nb::list& all, std::index_sequence<I...>) {
    ((g_nodes[I] = nb::object(opnodes.attr(kBuiltins[I].node)).release().ptr(),
      host::module_function<kBuiltins[I].sig, build_node<I>>(mod, kBuiltins[I].doc),
      all.append(kBuiltins[I].sig.name())),
     ...);
}

// registry[name] = entry_class(the built-in) for every built-in, in export order, each entry
// with the built-in's positional parameters and those that take a register.
void register_builtins(nb::module_& mod, nb::handle kernel_function, nb::handle entry_class) {
    nb::object entries = host::getattr(kernel_function, registry);
    for (size_t i = 0; i < kBuiltinCount; ++i) {
        const Builtin& b = kBuiltins[i];
        nb::object name = host::steal(PyUnicode_FromString(b.sig.name()));
        nb::object builtin = host::steal(PyObject_GetAttr(mod.ptr(), name.ptr()));
        g_functions[i] = nb::object(builtin).release().ptr();
        nb::object entry = host::steal(PyObject_CallOneArg(entry_class.ptr(), builtin.ptr()));
        host::setattr(entry, params_name, positional_params(b.sig.text));
        host::setattr(entry, register_params_name,
                      b.register_param ? nb::object(nb::make_tuple(b.register_param))
                                       : nb::object(nb::tuple()));
        if (PyObject_SetItem(entries.ptr(), name.ptr(), entry.ptr()) != 0) host::rethrow();
    }
}

// What the checks use of numpy, ast and opnodes.
void import_helpers(nb::handle opnodes) {
    nb::object np = nb::module_::import_("numpy");
    nb::object ast = nb::module_::import_("ast");
    auto keep = [](nb::handle module, const char* name) {
        return nb::object(module.attr(name)).release().ptr();
    };
    g.ndarray = keep(np, "ndarray");
    g.complexfloating = keep(np, "complexfloating");
    g.asarray = keep(np, "asarray");
    g.isfinite = keep(np, "isfinite");
    g.argmin = keep(np, "argmin");
    g.iscomplexobj = keep(np, "iscomplexobj");
    g.float64 = keep(np, "float64");
    g.assembly_error = keep(opnodes, "AssemblyError");
    g.frame_class = keep(opnodes, "IRFrame");
    g.ast_walk = keep(ast, "walk");
    g.ast_name = keep(ast, "Name");
    g.ast_constant = keep(ast, "Constant");
    g.ast_starred = keep(ast, "Starred");
    g.ast_load = keep(ast, "Load");
    g.ast_arg = keep(ast, "arg");
}

void load(nb::module_& mod) {
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    import_helpers(opnodes);
    nb::list all;
    nb::handle type = (PyObject*)&PyType_Type;

    for (size_t i = 0; i < std::size(kMarkers); ++i) {
        host::ClassBuilder marker(kModule, kMarkers[i], kMarkerDocs[i]);
        bind_name(mod, kMarkers[i], marker.make(type, nb::tuple()));
        all.append(kMarkers[i]);
    }

    host::ClassBuilder kf(
        kModule, "KernelFunction",
        "KernelFunction(fn)\n\nThe registry of built-ins that take part in compiling: "
        "`registry` maps a function's name to its entry; the kernel asks has_func and get_func "
        "and calls an entry's hooks, which record (hook name, kernel, node[, value]) in the "
        "entry's `log`.");
    kf.attr("registry", nb::dict())
        .method<kInit, kf_init>("Keeps `fn` (the built-in function) and starts an empty `log`.")
        .class_method<kWrap, kf_wrap>(
            "Registers cls(fn) under fn.__name__ in cls.registry; returns fn unchanged (a "
            "decorator). Raises what reading fn.__name__ or the registry raises.")
        .class_method<kHasFunc, kf_has_func>(
            "Whether `name` (a function name, str) is registered: True or False.")
        .class_method<kGetFunc, kf_get_func>(
            "The entry registered under `name` (str); raises KeyError when there is none.")
        .method<kPreCall, kf_hook<kPreCall>>(
            "Hook run before a built-in call is evaluated: records (\"pre_call\", kernel, "
            "node) in self.log; returns None. kernel: the compiling kernel, node: the call's "
            "syntax node.")
        .method<kIfCall, kf_hook<kIfCall>>(
            "Hook for an if statement on a built-in test: records (\"if_call\", kernel, node, "
            "value) in self.log; returns None.")
        .method<kForCall, kf_hook<kForCall>>(
            "Hook for a for statement over a built-in: records (\"for_call\", kernel, node, "
            "value) in self.log; returns None.");
    nb::object kernel_function = kf.make(type, nb::tuple());
    bind_name(mod, "KernelFunction", kernel_function);

    host::ClassBuilder bf(
        kModule, "BuiltinFunction",
        "BuiltinFunction(fn)\n\nThe registry entry of each built-in of this library (a "
        "KernelFunction). `params` names the built-in's positional parameters and "
        "`register_params` those among them that take a register number (none of the "
        "user-facing built-ins has one; jump_conditional's register_idx does): its pre-call "
        "hook refuses a register's name given for any other parameter, since inside a built-in "
        "call the name stands for the register's number. Its post-call hook judges the node "
        "against the kernel's compile parameters when the passes start. Since no built-in here "
        "means anything as an if test or a register loop, its if and for hooks refuse the "
        "statement. Every refusal is a KernelParseError raised through kernel._raise_error.");
    bf.attr("params", nb::tuple())
        .attr("register_params", nb::tuple())
        .method<kBuiltinPreCall, builtin_pre_call>(
            "Hook run before the built-in's call is evaluated: refuses a register's name "
            "anywhere in an argument for a parameter that register_params does not name, "
            "located at node (the call). kernel: the compiling kernel, whose register_symbol "
            "is read. Returns None.")
        .method<kBuiltinPostCall, builtin_post_call>(
            "Hook for the node `value` that the built-in's call `node` made, which the kernel "
            "runs when the passes start (Kernel._judge_compile_params, called by run_passes): "
            "raises ValueError when the node cannot be printed with the kernel's compile "
            "parameters as they then stand (a frame frequency the fmsi word cannot hold at "
            "da_srate, a wait or a capture width beyond its count of base_clock cycles, a "
            "receive channel beyond the beqi byte unless intra_enable is on). Returns None.")
        .method<kBuiltinIfCall, builtin_if_call>(
            "Refuses `if vx.f(...):`: raises KernelParseError through "
            "kernel._raise_error, located at node.test (node: the if statement).")
        .method<kBuiltinForCall, builtin_for_call>(
            "Refuses `for r in vx.f(...):`: raises KernelParseError through "
            "kernel._raise_error, located at node (the for statement).");
    nb::object builtin_function = bf.make(type, nb::make_tuple(kernel_function));
    bind_name(mod, "BuiltinFunction", builtin_function);

    add_builtins(mod, opnodes, all, std::make_index_sequence<kBuiltinCount>());
    register_builtins(mod, kernel_function, builtin_function);
    bind_name(mod, "__all__", all);
}

}  // namespace
}  // namespace functions

NB_MODULE(_functions, mod) { functions::load(mod); }
