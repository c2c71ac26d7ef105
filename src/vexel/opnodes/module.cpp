// tarvik.vexel.opnodes: the IR of the kernel-language compiler. The module body binds its host
// modules, the export list, the configuration table and its setter, then creates the node
// classes in table order.
#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

namespace {
Opnodes* g_state = nullptr;  // never freed: the module stays loaded for the process
}

Opnodes& state() { return *g_state; }

namespace {

// __all__ in the fixed order callers read it: it follows neither the class table nor the
// alphabet, and lists IRWaitTrig twice (8th and 29th). Names not bound are left out.
// clang-format off
const char* const kExports[] = {
    "AssemblyError",   "GenTagMixin",     "IRBase",         "PreIR",
    "vxw_config",      "UnfixIR",         "IRFrameRst",     "IRWaitTrig",
    "FixIR",           "OverlapIR",       "ReconstitutionIR", "IRFrame",
    "IREnvelope",      "IRComplexEnvelope", "IRNop",        "IRDelay",
    "IRDemodule",      "IRWaveform",      "IRFreqlist",     "IRProt",
    "IRPth",           "IRMov",           "IRJmov",         "IRVxw",
    "IRNlw",           "IRPlaceholder",   "IRTimingPlaceholder", "IRPlaycImm",
    "IRWaitTrig",      "IRJumpImmediate", "IRPlayImm",      "IRCapture",
    "IRWait",          "IRFrameAdd",      "IRAdd",          "FakeIR",
    "IRPlayDDRImm",    "IRArbWaveform",   "LoadDDRIR",      "IRWaitDDR",
    "IRLoadDDRImm",    "SimulationIR",    "IRJumpInside",   "IRLoadEvent",
    "IRJumpEvent",     "IRClearEvent",    "IRNativeLoop",   "IRJumpImmNormal",
    "JumpImmIR",       "IRWaitPoints",    "IRLoop",         "IRJumpConditional",
};
// clang-format on

struct ClassEntry {
    const char* name;
    nb::object (*build)(Opnodes&);
};

#define OPNODES_ENTRY(name) {#name, &build_##name},
const ClassEntry kClasses[] = {OPNODES_CLASSES(OPNODES_ENTRY)};
#undef OPNODES_ENTRY

// vxw_config(name, value): stores value under name in global_config; returns None.
constexpr Param kVxwConfigParams[] = {{"name"}, {"value"}};
constexpr Signature kVxwConfig{"vxw_config", kVxwConfigParams};

nb::object vxw_config(const host::Bound& v) {
    host::set_item(state().global_config, v[0], v[1]);
    return nb::none();
}

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

void load(nb::module_& mod) {
    g_state = new Opnodes();
    Opnodes& m = *g_state;

    // Host modules and names, in binding order.
    nb::object math = nb::module_::import_("math");
    nb::object uuid = nb::module_::import_("uuid");
    nb::object abc = nb::module_::import_("abc");
    nb::object typing = nb::module_::import_("typing");
    nb::object enum_ = nb::module_::import_("enum");
    m.np = nb::module_::import_("numpy");
    bind_name(mod, "math", math);
    bind_name(mod, "uuid", uuid);
    bind_name(mod, "abc", abc);
    bind_name(mod, "ceil", math.attr("ceil"));
    for (const char* t : {"Union", "List", "Tuple", "Dict", "TYPE_CHECKING"})
        bind_name(mod, t, typing.attr(t));
    m.IntFlag = enum_.attr("IntFlag");
    bind_name(mod, "IntFlag", m.IntFlag);
    bind_name(mod, "np", m.np);

    m.ABCMeta = abc.attr("ABCMeta");
    m.ABC = abc.attr("ABC");
    m.np_ndarray = m.np.attr("ndarray");
    m.np_asarray = m.np.attr("asarray");
    m.np_concatenate = m.np.attr("concatenate");
    m.np_zeros = m.np.attr("zeros");
    m.np_float64 = m.np.attr("float64");
    m.np_int16 = m.np.attr("int16");
    m.builtin_round = nb::module_::import_("builtins").attr("round");

    // The export list is bound now and filled once the classes exist.
    nb::list all;
    bind_name(mod, "__all__", all);

    // Configuration table; iteration shows the keys in this order: play_zero_step, OUTSrate,
    // the two capture entries, the six envelope entries, IRWait_overhead.
    nb::dict cfg;
    cfg["play_zero_step"] = 32;
    cfg["OUTSrate"] = 8e9;
    cfg["capture_step"] = 1.6e-8;
    cfg["max_capture_width"] = 2.048e-6;
    cfg["envelope_dtype"] = m.np_int16;
    cfg["envelope_step"] = 64;
    cfg["envelope_quant"] = 16383;
    cfg["envelope_cache"] = 204800;
    cfg["envelope_cache_points"] = 131072;
    nb::list head;
    for (int v : {2, 0, 0, 4096}) head.append(v);
    for (int i = 0; i < 12; ++i) head.append(0);
    cfg["envelope_head"] = m.np.attr("array")(head, nb::arg("dtype") = m.np_int16);
    cfg["IRWait_overhead"] = 5;
    m.global_config = cfg;
    bind_name(mod, "global_config", cfg);

    host::module_function<kVxwConfig, vxw_config>(
        mod,
        "Stores `value` under the key `name` in global_config, replacing an entry or adding one; "
        "every later reader sees it. Any key and any value are accepted (an unhashable name "
        "raises TypeError). Returns None.");

    // Classes in table order; a builder that returns nothing leaves its name out.
    std::vector<nb::object> classes;
    for (const ClassEntry& e : kClasses) {
        nb::object cls = e.build(m);
        if (!cls.is_valid()) continue;
        bind_name(mod, e.name, cls);
        classes.push_back(cls);
    }
    // A node's first copy.copy caches its class's slot names on the class, which changes the
    // class's version tag and so turns off the fast paths that watch it. The cache is filled now,
    // with what that copy would compute.
    nb::object slotnames = nb::module_::import_("copyreg").attr("_slotnames");
    for (const nb::object& cls : classes) {
        auto* t = (PyTypeObject*)cls.ptr();
        if (PyType_Check(cls.ptr()) &&
            (PyType_IsSubtype(t, (PyTypeObject*)m.IRBase.ptr()) ||
             PyType_IsSubtype(t, (PyTypeObject*)m.GenTagMixin.ptr())))
            host::steal(PyObject_CallOneArg(slotnames.ptr(), cls.ptr()));
    }

    // Export names that are bound, in order, duplicate kept.
    for (const char* name : kExports)
        if (PyObject_HasAttrString(mod.ptr(), name)) all.append(name);
}

}  // namespace
}  // namespace opnodes

NB_MODULE(opnodes, mod) { opnodes::load(mod); }
