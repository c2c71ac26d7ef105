// tarvik.compiler.chanasm: channel command records, their drive and probe words, and the
// channel assembler. The module body binds its host modules, tries the optional waveforms
// library, then binds the export list, the configuration table, its setter, the alignment
// function and the classes, in that order.
#include <cstdarg>

#include "compiler/chanasm/chanasm.hpp"
#include "host/typeinfo.hpp"

namespace chanasm {

namespace {
State* g_state = nullptr;  // never freed: the module stays loaded for the process
}
State& state() { return *g_state; }

// ---- namespace reads and errors -------------------------------------------------------------

nb::object module_global(const char* name) {
    PyObject* v = PyDict_GetItemString(state().ns.ptr(), name);
    return nb::borrow(v);
}

nb::object config(Name& key) {
    static Name gc("global_config");
    PyObject* table = PyDict_GetItemWithError(state().ns.ptr(), gc.ptr());
    if (!table) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_NameError, "name 'global_config' is not defined");
        host::rethrow();
    }
    nb::object keep = nb::borrow(table);
    nb::handle k = key.handle();
    if (PyDict_CheckExact(table)) {
        PyObject* v = PyDict_GetItemWithError(table, k.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
        host::raise_obj(PyExc_KeyError, k);
    }
    return host::steal(PyObject_GetItem(table, k.ptr()));
}

void raise_assembly_error(nb::handle message) {
    nb::object args = host::steal(PyTuple_Pack(1, message.ptr()));
    host::raise_obj(state().AssemblyError.ptr(), args);
}

void raise_struct_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    PyObject* msg = PyUnicode_FromFormatV(fmt, ap);
    va_end(ap);
    if (!msg) host::rethrow();
    nb::object keep = nb::steal(msg);
    host::raise_obj(state().struct_error.ptr(), keep);
}

// type(obj).__name__ as an f-string shows it: a metaclass may make the name any object.
nb::str class_name(nb::handle obj) {
    static Name name("__name__");
    nb::object cls = nb::borrow((PyObject*)Py_TYPE(obj.ptr()));
    return host::format(host::getattr(cls, name), "");
}

// ---- numbers ----------------------------------------------------------------------------------

nb::object py_float(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return nb::borrow(x);
    return host::steal(PyNumber_Float(x.ptr()));
}

nb::object real_as_double(nb::handle x) {
    // A plain int divides as its float() would: the host converts it first.
    if (PyFloat_CheckExact(x.ptr()) || PyLong_CheckExact(x.ptr())) return nb::borrow(x);
    int real = PyObject_IsInstance(x.ptr(), state().numbers_Real.ptr());
    if (real < 0) host::rethrow();
    if (!real) return nb::borrow(x);
    return host::steal(PyNumber_Float(x.ptr()));
}

nb::object num(double v) { return host::steal(PyFloat_FromDouble(v)); }

nb::object py_round(nb::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return host::round_half_even(PyFloat_AS_DOUBLE(x.ptr()));
    // builtins.round as it stands now (a caller may rebind it), held for the call.
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* fn = builtins ? PyDict_GetItemString(builtins, "round") : nullptr;
    if (!fn) host::raise(PyExc_NameError, "name 'round' is not defined");
    nb::object keep = nb::borrow(fn);
    return host::steal(PyObject_CallOneArg(keep.ptr(), x.ptr()));
}

namespace {

// ---- module functions -----------------------------------------------------------------------

constexpr Param kConfigParams[] = {{"name"}, {"value"}};
constexpr Signature kVxwConfig{"vxw_config", kConfigParams};
constexpr Param kAlignParams[] = {{"nbytes"}};
constexpr Signature kAlign{"_align_envelope_step", kAlignParams};

// vxw_config(name, value): global_config[name] = value; returns None.
nb::object vxw_config(const Bound& v) {
    static Name gc("global_config");
    nb::object table = host::steal(PyObject_GetItem(state().ns.ptr(), gc.ptr()));
    host::set_item(table, v[0], v[1]);
    return nb::none();
}

// _align_envelope_step(nbytes): (nbytes + align - 1) // align * align, as an int.
nb::object align_envelope_step(const Bound& v) {
    nb::object align = config(n::envelope_step);
    nb::object one = host::to_int(1);
    nb::object t = host::sub(host::add(v[0], align), one);
    nb::object r = host::mul(host::floor_div(t, align), align);
    if (PyLong_CheckExact(r.ptr())) return r;
    return host::steal(PyNumber_Long(r.ptr()));
}

const char* const kExports[] = {
    "AssemblyError",     "GenTagMixin",  "Assembler",       "TVKCommand",  "vxw_config",
    "QInsWait",          "QInsWaitTrig", "QInsEnd",         "QInsFrame",   "QInsEnvelop",
    "QInsJumpWithJudge", "QInsJump",     "QInsJumpWithReg", "QInsCapture", "QInsMov",
    "QInsIncPhase",      "QInsPlayZero", "QInsPlayWave",    "QInsResetF",
};

void bind(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;
    st.module = mod;
    st.ns = nb::borrow<nb::dict>(PyModule_GetDict(mod.ptr()));
    st.empty_tuple = host::steal(PyTuple_New(0));

    // 1. Host modules and names.
    nb::object struct_ = nb::module_::import_("struct");
    nb::object copy = nb::module_::import_("copy");
    nb::object uuid = nb::module_::import_("uuid");
    nb::object typing = nb::module_::import_("typing");
    nb::object dataclasses = nb::module_::import_("dataclasses");
    nb::object collections = nb::module_::import_("collections");
    st.np = nb::module_::import_("numpy");
    bind(mod, "struct", struct_);
    bind(mod, "copy", copy);
    bind(mod, "uuid", uuid);
    for (const char* t : {"Union", "List", "Tuple", "Dict"}) bind(mod, t, typing.attr(t));
    st.dataclass = dataclasses.attr("dataclass");
    bind(mod, "dataclass", st.dataclass);
    bind(mod, "ChainMap", collections.attr("ChainMap"));
    bind(mod, "np", st.np);

    st.struct_error = struct_.attr("error");
    nb::object builtins = nb::module_::import_("builtins");
    st.builtin_sum = builtins.attr("sum");
    st.builtin_max = builtins.attr("max");
    st.numbers_Real = nb::module_::import_("numbers").attr("Real");
    st.np_ndarray = st.np.attr("ndarray");
    st.np_int16 = st.np.attr("int16");
    st.np_uint32 = st.np.attr("uint32");
    st.np_int32 = st.np.attr("int32");
    st.np_float64 = st.np.attr("float64");
    st.np_zeros = st.np.attr("zeros");
    st.np_frombuffer = st.np.attr("frombuffer");
    st.np_asarray = st.np.attr("asarray");
    st.np_array = st.np.attr("array");

    // 2. The optional waveforms library: an ImportError (or subclass) leaves `wf` unbound.
    PyObject* wf = PyImport_ImportModule("waveforms");
    if (wf) {
        nb::object keep = nb::steal(wf);
        bind(mod, "wf", keep);
        bind(mod, "HAS_WAVEFORM", nb::bool_(true));
    } else {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) host::rethrow();
        PyErr_Clear();
        bind(mod, "HAS_WAVEFORM", nb::bool_(false));
    }

    // 3. Export list.
    nb::list all;
    for (const char* name : kExports) all.append(name);
    bind(mod, "__all__", all);

    // 4. Configuration table, in its documented order.
    nb::dict cfg;
    cfg["play_zero_step"] = 32;
    cfg["OUTSrate"] = 8e9;
    cfg["capture_step"] = 1.6e-8;
    cfg["max_capture_width"] = 2.048e-6;
    cfg["envelope_dtype"] = st.np_int16;
    cfg["envelope_step"] = 64;
    cfg["envelope_quant"] = 16383;
    cfg["envelope_cache"] = 204800;
    nb::list head;
    for (int v : {2, 0, 0, 4096}) head.append(v);
    for (int i = 0; i < 12; ++i) head.append(0);
    cfg["envelope_head"] = st.np_array(head, nb::arg("dtype") = st.np_int16);
    bind(mod, "global_config", cfg);

    // 5. Functions.
    host::module_function<kVxwConfig, vxw_config>(
        mod,
        "Sets one entry of the module's configuration table: global_config[name] = value.\n\n"
        "name: the key (str), e.g. \"OUTSrate\" (output sample rate, samples per second) or "
        "\"envelope_step\" (envelope alignment, bytes).\nvalue: its new value, in the key's own "
        "unit; every later packing and assembly reads it.\n\nReturns None. Raises what "
        "subscripting global_config raises (NameError when it is unbound).");
    host::module_function<kAlign, align_envelope_step>(
        mod,
        "Rounds a byte count up to a multiple of global_config[\"envelope_step\"] (64 bytes by "
        "default), read at the call.\n\nnbytes: a count of bytes (a number).\n\nReturns an int: "
        "(nbytes + step - 1) // step * step. Raises TypeError when nbytes is not a number.");

    // 6. Classes, in class-tree order.
    build_qnumber(st);
    // The signature header gives the class its __text_signature__ (inspect finds none on the
    // host's exception classes).
    st.AssemblyError = host::steal(PyErr_NewExceptionWithDoc(
        "tarvik.compiler.chanasm.AssemblyError",
        "AssemblyError(message)\n--\n\nA channel command or command list cannot be assembled: "
        "a type or tag that names nothing, an envelope or capture that cannot be packed, a "
        "channel that does not exist. The message says which.",
        PyExc_RuntimeError, nullptr));
    host::split_signature_header(st.AssemblyError);
    build_bases(st);
    build_envelope_capture(st);  // QInsEnvelop comes first among the drive commands
    build_drive_commands(st);
    build_probe_commands(st);
    build_assembler(st);

    bind(mod, "QNumber", st.QNumber);
    bind(mod, "_QNumberSum", st.QNumberSum);
    bind(mod, "AssemblyError", st.AssemblyError);
    bind(mod, "GenTagMixin", st.GenTagMixin);
    static const struct {
        Kind kind;
        const char* name;
    } kClassNames[] = {
        {Kind::drive_base, "TVKCommand"},
        {Kind::probe_base, "_ProbeCommand"},
        {Kind::envelop, "QInsEnvelop"},
        {Kind::frame, "QInsFrame"},
        {Kind::resetf, "QInsResetF"},
        {Kind::mov, "QInsMov"},
        {Kind::waittrig, "QInsWaitTrig"},
        {Kind::incphase, "QInsIncPhase"},
        {Kind::playzero, "QInsPlayZero"},
        {Kind::playwave, "QInsPlayWave"},
        {Kind::wait, "QInsWait"},
        {Kind::jump, "QInsJump"},
        {Kind::jumpreg, "QInsJumpWithReg"},
        {Kind::jumpjudge, "QInsJumpWithJudge"},
        {Kind::end, "QInsEnd"},
        {Kind::capture, "QInsCapture"},
        {Kind::p_trigdelay, "_QInsPTrigDelay"},
        {Kind::p_waittrig, "_QInsPWaitTrig"},
        {Kind::p_jump, "_QInsPJump"},
    };
    for (const auto& c : kClassNames) bind(mod, c.name, st.cls[(int)c.kind]);
    bind(mod, "Assembler", st.Assembler);

    // The classes as they stand now are the ones the fast paths may assume.
    // copyreg caches a class's slot names (an empty list here) on the class at its first copy,
    // which would count as a change of the class from then on: the cache is filled now.
    for (nb::handle cls : {st.GenTagMixin, st.Assembler})
        if (PyObject_SetAttrString(cls.ptr(), "__slotnames__", nb::list().ptr()) != 0)
            host::rethrow();
    for (int k = 0; k < (int)Kind::count; ++k)
        if (PyObject_SetAttrString(st.cls[k].ptr(), "__slotnames__", nb::list().ptr()) != 0)
            host::rethrow();
    assembler_mark().record(st.Assembler);
    static Name init_name("__init__");
    for (int k = 0; k < (int)Kind::count; ++k) {
        st.mark[k].record(st.cls[k]);
        nb::object init =
            host::type_lookup(reinterpret_cast<PyTypeObject*>(st.cls[k].ptr()), init_name.ptr());
        if (init.is_valid() && PyFunction_Check(init.ptr())) {
            st.init_fn[k] = init;
            st.init_code[k] = nb::borrow(PyFunction_GET_CODE(init.ptr()));
        }
    }
}

}  // namespace
}  // namespace chanasm

NB_MODULE(chanasm, mod) { chanasm::load(mod); }
