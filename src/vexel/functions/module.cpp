// tarvik.vexel._functions: a small stand-in for the driver's built-in function library of the
// kernel language. It gives the type markers, the KernelFunction registry with its hooks, and a
// few built-ins, each returning the IR node of tarvik.vexel.opnodes that it stands for.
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
Name freq_list_name{"freq_list"}, width_name{"width"}, amp_name{"amp"};

// ---- built-ins: each builds the node of tarvik.vexel.opnodes it stands for, with the
// arguments as given (the node binds them), then refuses an argument the node would turn into
// another program than the one written

// The argument at position `pos` or given as keyword `name`; null when neither was given.
nb::handle argument(const Args& a, Py_ssize_t pos, Name& name) {
    return a.nargs > pos ? a[pos] : a.kw(name);
}

const char* const kChannelHint =
    "list input channel numbers from 0 to 7, as in vx.capture([0, 3], ...)";

// A channel outside 0 to 7 would be left out of the node's mask (a capture of other channels).
void check_capture(const Args& a, nb::handle) {
    nb::handle channels = argument(a, 0, freq_list_name);
    if (!channels.is_valid() || !PyList_CheckExact(channels.ptr())) return;  // the node refused
    for (const nb::object& channel : host::list_items(channels)) {
        if (!PyIndex_Check(channel.ptr()))
            host::raise(PyExc_ValueError, "Capture channel %R is no integer: %s", channel.ptr(),
                        kChannelHint);
        nb::object number = host::steal(PyNumber_Index(channel.ptr()));
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) host::rethrow();
        if (overflow != 0 || value < 0 || value > 7)
            host::raise(PyExc_ValueError, "Capture channel %R is outside 0 to 7: %s",
                        channel.ptr(), kChannelHint);
    }
}

// A negative width would give a negative wait_time, which the passes drop.
void check_wait(const Args& a, nb::handle) {
    nb::handle width = argument(a, 0, width_name);
    if (!width.is_valid()) return;
    nb::object zero = host::steal(PyLong_FromLong(0));
    int negative = PyObject_RichCompareBool(width.ptr(), zero.ptr(), Py_LT);
    if (negative < 0) host::rethrow();
    if (negative)
        host::raise(PyExc_ValueError,
                    "Wait width %R is negative: give the time to wait in seconds, 0 or more, as "
                    "in vx.wait(1e-7)",
                    width.ptr());
}

// An amplitude whose stored value (amp * 32767) rounds below 0 cannot be packed into the play
// instruction; one that rounds to 0 plays silence, as it always has.
void check_play(const Args& a, nb::handle node) {
    nb::handle amp = argument(a, 2, amp_name);
    if (!amp.is_valid()) return;
    nb::object stored = host::getattr(node, amp_name);
    nb::object limit = host::steal(PyFloat_FromDouble(-0.5));
    int negative = PyObject_RichCompareBool(stored.ptr(), limit.ptr(), Py_LT);
    if (negative < 0) host::rethrow();
    if (negative)
        host::raise(PyExc_ValueError,
                    "Play amplitude %R is negative: give an amplitude from 0 to 1 (a fraction "
                    "of full scale), and add np.pi to the phase to play the opposite sign",
                    amp.ptr());
}

struct Builtin {
    Signature sig;
    const char* node;  // class of tarvik.vexel.opnodes it builds
    const char* doc;
    void (*check)(const Args&, nb::handle node) = nullptr;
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
     "at most 8.192e-6). The four flags: truth values packed into the node's para bits. Returns "
     "the node; raises the node's errors (AssemblyError for a width too long), then ValueError "
     "for a channel that is no integer or lies outside 0 to 7.",
     check_capture},
    {Signature::given("receive", "(feedback_rd_chnl, **kwargs)"), "IRNlw",
     "Receives a feedback result into a register: an IRNlw node.\n\nfeedback_rd_chnl: the "
     "feedback channel it is built for (an int). Returns the node, whose set_idx(register "
     "number) the kernel calls."},
    {Signature::given("ins_envelope", "(envelope_i, envelope_q=None, amp=1, **kwargs)"),
     "IREnvelope",
     "An envelope of samples: an IREnvelope node.\n\nenvelope_i: the I samples (an array of "
     "floats in units of full scale), envelope_q: the Q samples or None (then the I array is "
     "the envelope itself), amp: accepted and without effect. Returns the node."},
    {Signature::given("ins_complex_envelope", "(envelope_i, envelope_q, **kwargs)"),
     "IRComplexEnvelope",
     "An envelope of I and Q samples: an IRComplexEnvelope node.\n\nenvelope_i, envelope_q: "
     "the I and Q samples (arrays of floats in units of full scale). Returns the node."},
    {Signature::given("jump_conditional",
                      "(register_idx, judge_result, feedback_chnl, jumpaddr=0, **kwargs)"),
     "IRJumpConditional",
     "A jump taken on a judge result: an IRJumpConditional node.\n\nregister_idx: the "
     "number of the register tested, judge_result: the expected judge result (an int), "
     "feedback_chnl: the feedback channel whose result is tested, jumpaddr: the landing word "
     "index (replaced when the program is printed). Returns the node."},
    {Signature::given("frame", "(freq, phase, idx, **kwargs)"), "IRFrame",
     "Sets a frame: an IRFrame node.\n\nfreq: frequency in hertz, phase: phase in radians, "
     "idx: the frame index (an int from 0). Returns the node."},
    {Signature::given("play", "(frame, envelope, amp, bias, freq, phase, **kwargs)"),
     "IRPlayImm",
     "Plays an envelope: an IRPlayImm node.\n\nframe: the frame index, envelope: the "
     "envelope node, amp: amplitude as a fraction of full scale (stored times 32767), bias: the "
     "instruction's bias operand, freq: carrier frequency in hertz, phase: carrier phase in "
     "radians. Returns the node; raises the node's errors, then ValueError for a negative "
     "amplitude (one whose stored value rounds below 0).",
     check_play},
    {Signature::given("wait", "(width, **kwargs)"), "IRWait",
     "A timed wait: an IRWait node.\n\nwidth: the length in seconds. Returns the node; raises "
     "the node's errors, then ValueError for a negative width.",
     check_wait},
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

// The node classes, owned for the life of the process, in kBuiltins order.
PyObject* g_nodes[kBuiltinCount];

template <size_t I>
nb::object build_node(const Args& a) {
    nb::object node = host::steal(PyObject_Vectorcall(g_nodes[I], a.args, a.nargs, a.kwnames));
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

// ---- BuiltinFunction: the registry entry of each built-in above. None of them has a meaning
// as an if test or as a register loop, so those hooks refuse the statement, located through
// the kernel; the pre-call hook records nothing.

constexpr Signature kBuiltinPreCall{"BuiltinFunction.pre_call", kHook2, Self::Instance};
constexpr Signature kBuiltinIfCall{"BuiltinFunction.if_call", kHook3, Self::Instance};
constexpr Signature kBuiltinForCall{"BuiltinFunction.for_call", kHook3, Self::Instance};

nb::object builtin_pre_call(nb::handle, const Bound&) { return nb::none(); }

// kernel._raise_error(KernelParseError, at, "<head>vx.<name>(...)<tail>"); it never returns.
[[noreturn]] void refuse(nb::handle self, nb::handle kernel, nb::handle at, const char* head,
                         const char* tail) {
    static Name raise_error{"_raise_error"}, parse_error{"KernelParseError"};
    nb::object name = host::getattr(host::getattr(self, fn_name), dunder_name);
    nb::object msg = host::steal(PyUnicode_FromFormat("%svx.%S(...)%s", head, name.ptr(), tail));
    nb::object front = host::steal(PyImport_ImportModule("tarvik.vexel.kernel"));
    nb::object error = host::getattr(front, parse_error);
    nb::object raise = host::getattr(kernel, raise_error);
    host::steal(
        PyObject_CallFunctionObjArgs(raise.ptr(), error.ptr(), at.ptr(), msg.ptr(), nullptr));
    host::raise(PyExc_RuntimeError, "_raise_error returned instead of raising");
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

// registry[name] = entry_class(the built-in) for every built-in, in export order.
void register_builtins(nb::module_& mod, nb::handle kernel_function, nb::handle entry_class) {
    nb::object entries = host::getattr(kernel_function, registry);
    for (const Builtin& b : kBuiltins) {
        nb::object name = host::steal(PyUnicode_FromString(b.sig.name()));
        nb::object builtin = host::steal(PyObject_GetAttr(mod.ptr(), name.ptr()));
        nb::object entry = host::steal(PyObject_CallOneArg(entry_class.ptr(), builtin.ptr()));
        if (PyObject_SetItem(entries.ptr(), name.ptr(), entry.ptr()) != 0) host::rethrow();
    }
}

void load(nb::module_& mod) {
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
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
        "KernelFunction): its pre-call hook records nothing, and since no built-in here means "
        "anything as an if test or a register loop, its if and for hooks refuse the statement.");
    bf.method<kBuiltinPreCall, builtin_pre_call>(
          "Hook run before the built-in's call is evaluated: does nothing and returns None.")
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
