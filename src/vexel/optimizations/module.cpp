// tarvik.vexel._optimizations: the optimiser passes. The module body binds copy and every name
// that opnodes exports, then the four optimiser classes, made as ordinary Python classes whose
// methods are C++.
#include <string>

#include "vexel/optimizations/optimizations.hpp"

namespace optimizations {

namespace {
// Loads the _optimizations module. load creates the single State, imports copy and
// tarvik.vexel.opnodes, and binds copy and every name in opnodes.__all__ into the module. It then
// fills State's imported table and categories and keeps builtins.round. Last it makes four classes
// with type as metaclass, BaseOptimizer with no bases and the other three derived from it, and
// binds each in the module and stores it in State. The C++ constructors look their own class up in
// that State through state(), which returns what load made.
State* g_state = nullptr;  // never freed: the module stays loaded for the process

void bind_name(nb::module_& mod, nb::handle name, nb::handle value) {
    // A failed set raises as a C++ exception, which carries out of load and stops the rest of the
    // set-up.
    if (PyObject_SetAttr(mod.ptr(), name.ptr(), value.ptr()) != 0) host::rethrow();
}

// BaseOptimizer's constructor ignores its arguments and calls no further constructor.
nb::object base_init(nb::handle, const Bound&) { return nb::none(); }
// Runs the constructor after the class's own in type(self).__mro__ (what super().__init__()
// runs), with the call's arguments.
template <nb::object State::*Own>
nb::object chained_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().*Own, self, *v.args);
    return nb::none();
}

constexpr const char* kInitDoc = "Makes the optimiser; it takes no arguments.";

// Added to the optimize_ir docstrings of all classes except PlayDDROptimizer, which states its own
// rule for ir_list.
constexpr const char* kListRule =
    "\n\nir_list: the working list of IR nodes, exactly a list (a subclass, a tuple or None "
    "raises TypeError before any work).";

// A class of the module with its constructor and optimize_ir, bound as the module attribute
// of its name.
template <const host::Signature& Init, auto InitBody, const host::Signature& Optimize,
          auto OptimizeBody>
nb::object optimizer_class(nb::module_& mod, const char* name, const char* doc,
                           const char* optimize_doc, nb::handle bases) {
    nb::object cls = host::ClassBuilder(kModuleName, name, doc)
                         .template method<Init, InitBody>(kInitDoc)
                         .template method<Optimize, OptimizeBody>(optimize_doc)
                         .make(nb::handle((PyObject*)&PyType_Type), bases);
    bind_name(mod, nb::str(name), cls);
    return cls;
}

const std::string kBaseOptimizeDoc = std::string(
    "The base operation of the optimiser protocol: checks its argument and does no work.") +
    kListRule + "\n\nReturns the list given, unchanged.";
const std::string kJumpOptimizeDoc = std::string(
    "Hands on a shallow copy of the list; no node is changed.") + kListRule +
    "\n\nReturns a new list of the same nodes in the same order.";
const std::string kAmpOptimizeDoc = std::string(
    "Rounds the amplitude (amp, full scale times 32767) of every play node (IRPlayImm, "
    "IRPlaycImm) to the nearest integer, ties to even, in place: in the list and in the "
    "sub-lists of its top-level block heads.") + kListRule +
    "\n\nReturns the list given. An amp that cannot be rounded raises the host's error; the "
    "amplitudes rounded before it stay rounded.";

void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;

    nb::object copy = nb::module_::import_("copy");
    nb::object opnodes = nb::module_::import_("tarvik.vexel.opnodes");
    bind_name(mod, nb::str("copy"), copy);
    // from opnodes import *
    nb::object names = opnodes.attr("__all__");
    // As a star import would, only the names in opnodes.__all__ are copied into this module.
    for (nb::handle name : names) bind_name(mod, name, opnodes.attr(name));
    // import_table reads the names in kImportNames from opnodes into st.imported and fills
    // st.cats.
    host::import_table(opnodes, kImportNames, st.imported, &st.cats);
    st.builtin_round = nb::module_::import_("builtins").attr("round");

    // The module's own __all__ lists only the four optimiser classes, so a star import from this
    // module leaves out the names taken from opnodes.
    nb::list all;
    for (const char* n :
         {"BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"})
        all.append(n);
    bind_name(mod, nb::str("__all__"), all);

    // BaseOptimizer is made first with empty bases; the one-element tuple built from it is then
    // the base of the other three, so they must come after it.
    st.BaseOptimizer = optimizer_class<kBaseInit, base_init, kBaseOptimize, base_optimize_ir>(
        mod, "BaseOptimizer",
        "The base of the optimisers: a pass that the pass driver makes with no arguments and "
        "whose optimize_ir(ir_list) returns the list to continue with.",
        kBaseOptimizeDoc.c_str(), nb::make_tuple());
    nb::object base = nb::make_tuple(st.BaseOptimizer);
    st.JumpImmOptimizer =
        optimizer_class<kJumpInit, chained_init<&State::JumpImmOptimizer>, kJumpOptimize,
                        jump_optimize_ir>(
            mod, "JumpImmOptimizer",
            "The jump optimiser: hands on a shallow copy of the list and changes nothing.",
            kJumpOptimizeDoc.c_str(), base);
    st.PlyiAmpOptimizer =
        optimizer_class<kAmpInit, chained_init<&State::PlyiAmpOptimizer>, kAmpOptimize,
                        amp_optimize_ir>(
            mod, "PlyiAmpOptimizer",
            "The amplitude optimiser: rounds the play nodes' amplitudes to integers before the "
            "program is printed (after the checkers, which see them unrounded).",
            kAmpOptimizeDoc.c_str(), base);
    // Its constructor is ddr_init, which passes the call up the chain and then sets enable to
    // False.
    st.PlayDDROptimizer = optimizer_class<kDdrInit, ddr_init, kDdrOptimize, ddr_optimize_ir>(
        mod, "PlayDDROptimizer",
        "The DDR playback optimiser: opens wait-for-trigger blocks into the list, hands each "
        "wait's width to the next DDR play node as its wave_delay (mode bit 2) and drops the "
        "waits and delays. Its attribute enable (False when made) turns True at the first DDR "
        "play node and stays True.",
        "Opens the IRWaitTrig blocks one level into a new list, gives the first LoadDDRIR at or "
        "after each IRWait that wait's width (seconds) as wave_delay and sets bit 2 of its mode, "
        "and drops the IRWait and IRDelay nodes; the list given is not changed.\n\nir_list: "
        "any iterable of IR nodes. Other keywords are accepted and not read.\n\nReturns the "
        "reduced list when enable is true at the end, else ir_list itself, which must then be a "
        "list (TypeError otherwise). Errors reading the nodes propagate.",
        base);
}

}  // namespace

// Returns the State that load allocated; it is set only once load has run.
State& state() { return *g_state; }

}  // namespace optimizations

// The extension's entry point; all set-up is done in load.
NB_MODULE(_optimizations, mod) { optimizations::load(mod); }
