// tarvik.vexel._functions: a small stand-in for the driver's built-in function library of the
// kernel language. It gives the type markers, the KernelFunction registry with its hooks, and a
// few built-ins, each returning the IR node of tarvik.vexel.opnodes that it stands for.
#include "host/classes.hpp"
#include "host/functions.hpp"
#include "host/params.hpp"

namespace functions {

namespace nb = nanobind;
using host::Args;
using host::Name;

constexpr const char* kModule = "tarvik.vexel._functions";

namespace {

Name registry{"registry"}, fn_name{"fn"}, log_name{"log"}, dunder_name{"__name__"};

// ---- built-ins: each forwards its arguments to the node class held as the function's self

PyObject* forward(PyObject* cls, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return PyObject_Vectorcall(cls, args, nargsf, kwnames);
}

struct Builtin {
    const char* name;  // exported name
    const char* node;  // class of tarvik.vexel.opnodes it builds
};

// The language's built-ins kept by this stand-in, in export order.
const Builtin kBuiltins[] = {
    {"capture", "IRCapture"},        // capture(freq_list, acq_width, delay_width, play_width, ...)
    {"receive", "IRNlw"},            // receive(feedback_rd_chnl)
    {"ins_envelope", "IREnvelope"},  // ins_envelope(envelope_i, envelope_q=None, amp=1)
    {"ins_complex_envelope", "IRComplexEnvelope"},  // ins_complex_envelope(envelope_i, envelope_q)
    {"jump_conditional", "IRJumpConditional"},      // jump_conditional(register, value, feedback)
    {"frame", "IRFrame"},                           // frame(freq, phase, idx)
    {"play", "IRPlayImm"},                          // play(frame, envelope, amp, bias, freq, phase)
    {"wait", "IRWait"},                             // wait(width): a timed wait, in seconds
    {"wait_trig", "IRWaitTrig"},                    // wait_trig(): wait for the trigger
};

const char* const kMarkers[] = {"Frame",    "Envelope",     "ComplexEnvelope", "Waveform",
                                "Freqlist", "Demodulation", "ArbWave",         "Var",
                                "Int",      "Reg"};

nb::object builtin_function(const char* name, nb::handle cls) {
    auto* def = new PyMethodDef{name, (PyCFunction)(void (*)())forward,
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
    nb::object mod = host::steal(PyUnicode_FromString(kModule));
    return host::steal(PyCFunction_NewEx(def, cls.ptr(), mod.ptr()));
}

// ---- KernelFunction: the registry of built-ins that take part in compiling

// KernelFunction(fn): keeps the function and a log of the hook calls it received.
nb::object kf_init(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "KernelFunction.__init__", {{"fn"}});
    host::setattr(self, fn_name, v[0]);
    host::setattr(self, log_name, nb::list());
    return nb::none();
}

nb::object registry_of(nb::handle cls) {
    nb::object reg = host::getattr(cls, registry);
    return reg;
}

// wrap(fn): registers cls(fn) under fn.__name__ and returns fn unchanged.
nb::object kf_wrap(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "KernelFunction.wrap", {{"fn"}});
    nb::object name = host::getattr(v[0], dunder_name);
    nb::object entry = host::steal(PyObject_CallOneArg(cls.ptr(), v[0].ptr()));
    if (PyObject_SetItem(registry_of(cls).ptr(), name.ptr(), entry.ptr()) != 0) host::rethrow();
    return nb::borrow(v[0]);
}

nb::object kf_has_func(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "KernelFunction.has_func", {{"name"}});
    int found = PySequence_Contains(registry_of(cls).ptr(), v[0].ptr());
    if (found < 0) host::rethrow();
    return nb::bool_(found != 0);
}

nb::object kf_get_func(nb::handle cls, const Args& a) {
    auto v = host::bind_slots(a, "KernelFunction.get_func", {{"name"}});
    return host::steal(PyObject_GetItem(registry_of(cls).ptr(), v[0].ptr()));
}

// The hooks record (kind, kernel, statement or call, value) in self.log.
template <const char* Kind, int N>
nb::object kf_hook(nb::handle self, const Args& a) {
    static const char* const names3[] = {"kernel", "node", "value"};
    host::Slot slots[3];
    for (int i = 0; i < N; ++i) slots[i] = host::Slot{names3[i]};
    nb::handle v[3];
    host::bind_slots(a, Kind, slots, N, v, 1);
    nb::object kind = host::steal(PyUnicode_FromString(Kind));
    nb::object entry = host::steal(PyTuple_New(N + 1));
    PyTuple_SET_ITEM(entry.ptr(), 0, kind.release().ptr());
    for (int i = 0; i < N; ++i)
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

constexpr char kPre[] = "pre_call", kIf[] = "if_call", kFor[] = "for_call";

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

void load(nb::module_& mod) {
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    nb::list all;
    nb::handle type = (PyObject*)&PyType_Type;

    for (const char* marker : kMarkers) {
        nb::dict ns;
        bind_name(mod, marker, host::make_class(type, marker, nb::tuple(), ns, kModule));
        all.append(marker);
    }

    nb::dict ns;
    ns["registry"] = nb::dict();
    ns["__init__"] = host::method<kf_init>("__init__");
    ns["wrap"] = host::class_method<kf_wrap>("wrap", kModule);
    ns["has_func"] = host::class_method<kf_has_func>("has_func", kModule);
    ns["get_func"] = host::class_method<kf_get_func>("get_func", kModule);
    ns["pre_call"] = host::method<kf_hook<kPre, 2>>("pre_call");
    ns["if_call"] = host::method<kf_hook<kIf, 3>>("if_call");
    ns["for_call"] = host::method<kf_hook<kFor, 3>>("for_call");
    bind_name(mod, "KernelFunction",
              host::make_class(type, "KernelFunction", nb::tuple(), ns, kModule));

    for (const Builtin& b : kBuiltins) {
        bind_name(mod, b.name, builtin_function(b.name, opnodes.attr(b.node)));
        all.append(b.name);
    }
    bind_name(mod, "__all__", all);
}

}  // namespace
}  // namespace functions

NB_MODULE(_functions, mod) { functions::load(mod); }
