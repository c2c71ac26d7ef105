// tarvik.vexel._rules: the ordering rules. The module body binds its host modules and every name
// of opnodes' export list, the export list, the module functions and the rule classes, in that
// order.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {
Rules* g_state = nullptr;  // never freed: the module stays loaded for the process
}

Rules& state() { return *g_state; }

namespace {

const char* const kExports[] = {
    "BaseRule",  "BranchRule",    "TimingRule", "EnvelopeRule", "AddJumpRule",        "WitiRule",
    "ReTagRule", "PreConfigRule", "WtgAlign",   "PlayDDRRule",  "SelectJumpTypeRule",
};

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

nb::object from(nb::handle mod, const char* name) {
    return steal(PyObject_GetAttrString(mod.ptr(), name));
}

void load(nb::module_& mod) {
    g_state = new Rules();
    Rules& m = *g_state;

    // Host modules and the node classes, in binding order.
    m.copy_mod = nb::module_::import_("copy");
    bind_name(mod, "copy", m.copy_mod);
    m.copy_copy = from(m.copy_mod, "copy");
    m.opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    nb::object names = from(m.opnodes, "__all__");
    for_each(names, [&](nb::handle name) {
        if (PyObject_SetAttr(mod.ptr(), name.ptr(),
                             steal(PyObject_GetAttr(m.opnodes.ptr(), name.ptr())).ptr()) != 0)
            host::rethrow();
    });
    m.np = nb::module_::import_("numpy");
    bind_name(mod, "np", m.np);
    m.functools = nb::module_::import_("functools");
    bind_name(mod, "functools", m.functools);
    m.update_wrapper = from(m.functools, "update_wrapper");

    host::import_table(m.opnodes, kCategoryNames, m.categories, &m.cats);
    host::import_table(m.opnodes, kBuiltNames, m.built);

    nb::list all;
    for (const char* name : kExports) all.append(name);
    bind_name(mod, "__all__", all);

    init_set_kernel();
    bind_functions(mod);

    struct {
        const char* name;
        nb::object (*build)(Rules&);
    } classes[] = {
        {"BaseRule", build_BaseRule},
        {"BranchRule", build_BranchRule},
        {"TimingRule", build_TimingRule},
        {"PreConfigRule", build_PreConfigRule},
        {"EnvelopeRule", build_EnvelopeRule},
        {"AddJumpRule", build_AddJumpRule},
        {"JumpRule", build_JumpRule},
        {"WitiRule", build_WitiRule},
        {"WtgAlign", build_WtgAlign},
        {"ReTagRule", build_ReTagRule},
        {"PlayDDRRule", build_PlayDDRRule},
        {"LoopRule", build_LoopRule},
        {"SelectJumpTypeRule", build_SelectJumpTypeRule},
    };
    for (auto& c : classes) bind_name(mod, c.name, c.build(m));
}

}  // namespace
}  // namespace rules

NB_MODULE(_rules, mod) { rules::load(mod); }
