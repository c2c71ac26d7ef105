// tarvik.vexel._translate: the translators, the last pass over a kernel's IR list. The module
// body binds its host modules and the opnodes names it tests against, the module functions and
// the two translator classes, made as ordinary Python classes whose methods are C++.
#include "vexel/translate/translate.hpp"

namespace translate {

namespace {
State* g_state = nullptr;  // never freed: the module stays loaded for the process

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

nb::object make(const char* name, nb::handle bases, nb::dict ns) {
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    return host::make_class(type, name, bases, ns, kModuleName);
}

// The exported node classes that print a program line as IRBase does: len() and format() are
// IRBase's, so both are the length and the padding of str(node).
void record_plain_nodes(State& st, nb::handle opnodes) {
    nb::object base_len = host::type_lookup((PyTypeObject*)st.IRBase.ptr(), n::dunder_len.ptr());
    nb::object base_format =
        host::type_lookup((PyTypeObject*)st.IRBase.ptr(), n::dunder_format.ptr());
    nb::object names = opnodes.attr("__all__");
    for (nb::handle name : names) {
        nb::object cls = host::steal(PyObject_GetAttr(opnodes.ptr(), name.ptr()));
        if (!PyType_Check(cls.ptr())) continue;
        int sub = PyObject_IsSubclass(cls.ptr(), st.IRBase.ptr());
        if (sub < 0) host::rethrow();
        if (!sub) continue;
        auto* type = (PyTypeObject*)cls.ptr();
        int envelope = PyObject_IsSubclass(cls.ptr(), st.IREnvelope.ptr());
        if (envelope < 0) host::rethrow();
        if (host::type_lookup(type, n::dunder_format.ptr()).ptr() != base_format.ptr()) continue;
        if (!envelope && host::type_lookup(type, n::dunder_len.ptr()).ptr() != base_len.ptr())
            continue;
        host::ClassMark mark;
        mark.record(cls);
        if (mark.tag != 0) st.plain_nodes.emplace(cls.ptr(), mark);
    }
}

void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;

    nb::object np = nb::module_::import_("numpy");
    nb::object copy = nb::module_::import_("copy");
    nb::object typing = nb::module_::import_("typing");
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    bind_name(mod, "np", np);
    bind_name(mod, "copy", copy);
    for (const char* t : {"TYPE_CHECKING", "List", "Union"}) bind_name(mod, t, typing.attr(t));
#define TRANSLATE_IMPORT(name)     \
    st.name = opnodes.attr(#name); \
    bind_name(mod, #name, st.name);
    TRANSLATE_IMPORTS(TRANSLATE_IMPORT)
#undef TRANSLATE_IMPORT
    for (nb::handle cls : {st.IRNop, st.FixIR, st.IRDelay, st.PreIR, st.UnfixIR, st.OverlapIR,
                           st.IRWait, st.IRArbWaveform, st.IRWaveform, st.IRDemodule, st.IREnvelope,
                           st.IRComplexEnvelope, st.IRFreqlist, st.IRPlaceholder, st.JumpImmIR})
        st.cats.add(cls);
    st.np_zeros = np.attr("zeros");
    st.np_float64 = np.attr("float64");
    st.builtin_max = nb::module_::import_("builtins").attr("max");
    record_plain_nodes(st, opnodes);

    nb::list all;
    all.append("NormalTranslator");
    all.append("PlayDDRTranslator");
    bind_name(mod, "__all__", all);

    bind_name(mod, "count_nops", host::function<count_nops>("count_nops", kModuleName));
    bind_name(mod, "ir_calculate_time",
              host::function<ir_calculate_time>("ir_calculate_time", kModuleName));
    bind_name(mod, "unfold_ir", host::function<unfold_ir>("unfold_ir", kModuleName));

    nb::dict ns;
    ns["get_longest_len"] = host::static_method<get_longest_len>("get_longest_len", kModuleName);
    ns["gen_program"] = host::method<gen_program>("gen_program");
    ns["get_envelope"] = host::method<get_envelope>("get_envelope");
    ns["get_waveform"] = host::method<get_waveform>("get_waveform");
    ns["get_freqlist"] = host::method<get_freqlist>("get_freqlist");
    ns["get_demodulation"] = host::method<get_demodulation>("get_demodulation");
    ns["translate_ir"] = host::method<translate_ir>("translate_ir");
    nb::object normal = make("NormalTranslator", nb::make_tuple(), ns);
    st.longest_len = normal.attr("get_longest_len");
    bind_name(mod, "NormalTranslator", normal);

    nb::dict ddr;
    ddr["get_arb"] = host::static_method<get_arb>("get_arb", kModuleName);
    ddr["translate_ir"] = host::method<ddr_translate_ir>("translate_ir");
    bind_name(mod, "PlayDDRTranslator", make("PlayDDRTranslator", nb::make_tuple(normal), ddr));
}

}  // namespace

State& state() { return *g_state; }

}  // namespace translate

NB_MODULE(_translate, mod) { translate::load(mod); }
