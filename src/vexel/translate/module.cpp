// tarvik.vexel._translate: the translators, the last pass over a kernel's IR list. The module
// body binds its host modules and the opnodes names it tests against, the module functions and
// the two translator classes, made as ordinary Python classes whose methods are C++.
#include <string>

#include "vexel/translate/translate.hpp"

namespace translate {

namespace {
// Holds the names, category classes and host callables that every function reads through state();
// load() creates it before binding anything.
State* g_state = nullptr;  // never freed: the module stays loaded for the process

// Sets a module attribute; a failure raises the pending host error as a C++ exception.
void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

// The exported node classes that print a program line as IRBase does: len() and format() are
// IRBase's, so both are the length and the padding of str(node).
void record_plain_nodes(State& st, nb::handle opnodes) {
    // Looked up through IRBase's type: these are the slots a node class must still share with
    // IRBase to count as plain.
    nb::object base_len = host::type_lookup((PyTypeObject*)st.IRBase.ptr(), n::dunder_len.ptr());
    nb::object base_format =
        host::type_lookup((PyTypeObject*)st.IRBase.ptr(), n::dunder_format.ptr());
    // Only the classes exported in opnodes.__all__ are considered; other names in opnodes never
    // enter plain_nodes.
    nb::object names = opnodes.attr("__all__");
    for (nb::handle name : names) {
        nb::object cls = host::steal(PyObject_GetAttr(opnodes.ptr(), name.ptr()));
        // A name bound to a function or constant is not a class and is passed over.
        if (!PyType_Check(cls.ptr())) continue;
        // PyObject_IsSubclass returns -1 on error, else 0 or 1; the error is raised, and a
        // non-subclass is skipped.
        int sub = PyObject_IsSubclass(cls.ptr(), st.IRBase.ptr());
        if (sub < 0) host::rethrow();
        if (!sub) continue;
        auto* type = (PyTypeObject*)cls.ptr();
        // Envelope classes may keep their own __len__, because get_longest_len measures an
        // envelope by its str(), not by len(); for them only __format__ has to be IRBase's.
        int envelope = PyObject_IsSubclass(cls.ptr(), st.categories[kIREnvelope].ptr());
        if (envelope < 0) host::rethrow();
        // A class with its own __format__ may pad differently from str(), which the fast path in
        // gen_program would not reproduce.
        if (host::type_lookup(type, n::dunder_format.ptr()).ptr() != base_format.ptr()) continue;
        if (!envelope && host::type_lookup(type, n::dunder_len.ptr()).ptr() != base_len.ptr())
            continue;
        // The mark is stored only when record() leaves a nonzero tag. all_plain in gen_program
        // later asks each stored mark whether its class is unchanged, and a class absent from
        // plain_nodes sends gen_program down the per-node format() path.
        host::ClassMark mark;
        mark.record(cls);
        if (mark.tag != 0) st.plain_nodes.emplace(cls.ptr(), mark);
    }
}

// Shared wording appended to the docstrings of the functions that take ir_list as a list, so the
// rule require_list enforces reads the same in each.
constexpr const char* kListRule =
    "ir_list: exactly a list (a subclass of list, a tuple or None raises TypeError before any "
    "work)";

// The order matters. The state and its category table must exist before record_plain_nodes, which
// reads st.IRBase and st.categories[kIREnvelope]. NormalTranslator must be built before
// PlayDDRTranslator, which takes it as its base.
void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;

    // An import that fails raises out of load, so importing the extension fails with it.
    nb::object np = nb::module_::import_("numpy");
    nb::object copy = nb::module_::import_("copy");
    nb::object typing = nb::module_::import_("typing");
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    bind_name(mod, "np", np);
    bind_name(mod, "copy", copy);
    // These names, and the opnodes names in kImportNames, become module attributes, as a Python
    // module's own imports would.
    for (const char* t : {"TYPE_CHECKING", "List", "Union"}) bind_name(mod, t, typing.attr(t));
    for (const char* name : kImportNames) bind_name(mod, name, opnodes.attr(name));
    // Fills st.categories and st.cats from the opnodes classes named in kCategoryNames;
    // record_plain_nodes below reads st.categories.
    host::import_table(opnodes, kCategoryNames, st.categories, &st.cats);
    st.IRBase = opnodes.attr("IRBase");
    st.global_config = opnodes.attr("global_config");
    st.np_zeros = np.attr("zeros");
    st.np_float64 = np.attr("float64");
    // get_longest_len calls this with an empty tuple to raise the host's own ValueError when
    // ir_list has no nodes.
    st.builtin_max = nb::module_::import_("builtins").attr("max");
    record_plain_nodes(st, opnodes);

    // __all__ lists only the two translator classes, so a star import brings neither the module
    // functions nor the bound host names.
    nb::list all;
    all.append("NormalTranslator");
    all.append("PlayDDRTranslator");
    bind_name(mod, "__all__", all);

    // count_nops, ir_calculate_time and unfold_ir become plain module functions; each template
    // pairs a descriptor with its C++ body, and the string is its docstring.
    host::module_function<kCountNops, count_nops>(
        mod,
        "The filler time after position start_index: 1, plus 1 for every IRNop among the next "
        "100 nodes, up to the first IRDelay, which adds its wait_time (base-clock cycles) and 5 "
        "and ends the scan.\n\nstart_index: a position in ir_list (an integer). ir_list: any "
        "sized, indexable sequence of IR nodes; only read.\n\nReturns the time in base-clock "
        "cycles. Errors reading the list or a delay's wait_time propagate.");
    // The docstring is assembled with kListRule; the temporary std::string lives to the end of
    // this full expression, so c_str() stays valid for the call.
    host::module_function<kCalculateTime, ir_calculate_time>(
        mod,
        (std::string("The filler time, in base-clock cycles, that follows the node at index, "
                     "chosen by its category: for a FixIR or an UnfixIR, the wait_time of an "
                     "IRDelay right after it, else count_nops(index, ir_list); for a PreIR that "
                     "is no IRNop, or an OverlapIR, count_nops(index, ir_list); 0 for any other "
                     "node.\n\nindex: a position in ir_list (an integer; another number is "
                     "truncated toward zero, anything else raises TypeError). ") +
         kListRule +
         ".\n\nReturns the time. Raises IndexError(\"Index out of bounds\") when the node at "
         "index has no following node.")
            .c_str());
    host::module_function<kUnfoldIr, unfold_ir>(
        mod,
        (std::string("Flattens an IR list for printing: each block head (UnfixIR) is followed "
                     "by the nodes after it up to the next head or JumpImmIR and then by its "
                     "ir_sub without IRWait nodes; IRWait nodes elsewhere are dropped. Every "
                     "IRPlaceholder is removed and hands its tag to the node after it.\n\n") +
         kListRule +
         ", of IR nodes; it is not changed.\n\nReturns a new list of the same node objects; "
         "only the tags of the nodes after a placeholder change. Errors reading the nodes "
         "propagate.")
            .c_str());

    // Built with type as metaclass and no bases, so NormalTranslator is an ordinary Python class
    // that Python code can subclass. Its translation method calls each step through self, so an
    // override of any step replaces it there.
    nb::object normal =
        host::ClassBuilder(
            kModuleName, "NormalTranslator",
            "The default translator, the last pass of a compilation: takes the data nodes out "
            "of the IR list into four tables (envelope cache, probe waveform, frequency list, "
            "demodulation wave) and prints the remaining nodes as the sequencer program. The "
            "pass driver makes it with no arguments and calls translate_ir; a subclass may "
            "replace any step, which translate_ir reaches through the instance.")
            .static_method<kLongestLen, get_longest_len>(
                "The width of the program's text column: the largest len(node) over ir_list, "
                "which is the length of the node's text, and for an envelope node (IREnvelope, "
                "IRComplexEnvelope) the number of its (I) samples.\n\nir_list: any iterable of "
                "IR nodes.\n\nReturns the width in characters. An empty list raises the host's "
                "ValueError for the maximum of an empty sequence.")
            .method<kGenProgram, gen_program>(
                (std::string(
                     "The program text of an IR list: flattens a copy of it (unfold_ir), numbers "
                     "the instruction words from 0 (IRFrame and IRPlayImm take two, every other "
                     "node one), merges the map from tag to word index into "
                     "kernel.instr_target_map and sets that same dict as every node's "
                     "index_map, then prints one line per node: its text padded with blanks "
                     "to the longest length (get_longest_len) plus 8, then \"# seq idx tag \" "
                     "and the node's position in the flat list.\n\n") +
                 kListRule +
                 "; the list itself is not changed. kernel: the kernel whose instr_target_map "
                 "receives the tag map.\n\nReturns the program text (lines joined by \"\\n\"). "
                 "An empty flat list raises the host's ValueError for the maximum of an empty "
                 "sequence; errors printing a node propagate.")
                    .c_str())
            .method<kGetEnvelope, get_envelope>(
                "Lays the envelope nodes out back to back in a new envelope cache: plain "
                "samples and I samples from position 0, the Q samples of a complex envelope "
                "half the cache higher. Sets each envelope's envelope_slice (its sample "
                "positions) and a complex envelope's q_half_offset.\n\nir_list: any iterable "
                "of IR nodes; it is not changed. kernel (keyword, may be absent or None): the "
                "cache size is its compile parameter envelope_cache_points (samples), else "
                "the global_config entry of that name. Other keywords are accepted and not "
                "read.\n\nReturns (cache, kept): the cache as a numpy array of float64 "
                "samples, and a new list of the nodes that are not envelopes. Raises "
                "ValueError, before any node or sample is written, when an envelope would run "
                "past the cache's end or, with complex envelopes present, reach its Q half.")
            .method<kGetWaveform, get_waveform>(
                "Takes the probe waveform out: the wave of the last IRWaveform node.\n\n"
                "ir_list: any iterable of IR nodes; it is not changed.\n\nReturns (wave, "
                "kept): that wave, or [] when there is none, and a new list of the other "
                "nodes.")
            .method<kGetFreqlist, get_freqlist>(
                "Takes the frequency list out: the freq_list of the last IRFreqlist node.\n\n"
                "ir_list: any iterable of IR nodes; it is not changed.\n\nReturns (freq_list, "
                "kept): that list, or [] when there is none, and a new list of the other "
                "nodes.")
            .method<kGetDemodulation, get_demodulation>(
                "Takes the demodulation wave out: the wave of the last IRDemodule node.\n\n"
                "ir_list: any iterable of IR nodes; it is not changed.\n\nReturns (wave, "
                "kept): that wave, or [] when there is none, and a new list of the other "
                "nodes.")
            .method<kTranslateIr, translate_ir>(
                (std::string("Translates an IR list: get_envelope(ir_list, kernel=kernel), "
                             "then get_waveform, get_freqlist and get_demodulation, each on "
                             "the nodes the step before kept, then gen_program(kept, "
                             "kernel).\n\n") +
                 kListRule +
                 ". kernel (keyword): the kernel compiled. Other keywords (the compile "
                 "parameters) are accepted and not read.\n\nReturns (envelope cache, "
                 "waveform, frequency list, demodulation wave, program text). Raises "
                 "RuntimeError(\"kernel is None\") when kernel is absent or None, and "
                 "TypeError when a step keeps its nodes in neither a list nor None.")
                    .c_str())
            .make(nb::handle((PyObject*)&PyType_Type), nb::make_tuple());
    // Kept to compare against: gen_program takes the single-str fast path only while
    // self.get_longest_len is this same function object. A subclass that overrides it gets its own
    // widths.
    st.longest_len = normal.attr("get_longest_len");
    bind_name(mod, "NormalTranslator", normal);

    // Its base tuple holds NormalTranslator, so it inherits gen_program and the table getters and
    // adds get_arb and its own translate method. get_arb is static, so self.get_arb receives
    // ir_list and the width as its only arguments.
    nb::object ddr =
        host::ClassBuilder(
            kModuleName, "PlayDDRTranslator",
            "The translator for programs that play arbitrary waveforms from DDR memory: lays "
            "the IRArbWaveform nodes out back to back, takes them out of the list and prints "
            "the remaining nodes with the inherited gen_program. Chosen by naming it under "
            "translate in a kernel's pass parameters; made with no arguments.")
            .static_method<kGetArb, get_arb>(
                "Lays the arbitrary waveforms (IRArbWaveform nodes) out back to back in DDR "
                "memory: each gets the running offset (bytes, from 0) as its offset, which then "
                "grows by its waveform's size (samples) times b_width.\n\nir_list: any iterable of IR nodes; it is not changed. "
                "b_width: bytes per sample (a number).\n\nReturns (names, kept): the "
                "waveforms' names in layout order, and a new list of the other nodes. Errors "
                "reading a waveform's size or multiplying it propagate; the nodes before keep "
                "their offsets.")
            .method<kDdrTranslateIr, ddr_translate_ir>(
                (std::string("Translates a DDR playback IR list: get_arb(ir_list, "
                             "ddr_play_bwidth), then gen_program(kept, kernel). No other "
                             "table is built.\n\n") +
                 kListRule +
                 ". kernel (keyword): the kernel compiled. ddr_play_bwidth (keyword, 2 when "
                 "absent): bytes per sample in DDR memory. Other keywords are accepted and not "
                 "read.\n\nReturns (names, program text). Raises RuntimeError(\"kernel is "
                 "None\") when kernel is absent or None.")
                    .c_str())
            .make(nb::handle((PyObject*)&PyType_Type), nb::make_tuple(normal));
    bind_name(mod, "PlayDDRTranslator", ddr);
}

}  // namespace

// Returns the object load() made. Functions and methods reach it only after g_state is set, since
// load binds them afterwards.
State& state() { return *g_state; }

}  // namespace translate

// The extension's init function for _translate; the whole module body runs in load() at import.
NB_MODULE(_translate, mod) { translate::load(mod); }
