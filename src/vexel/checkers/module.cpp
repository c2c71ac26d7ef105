// tarvik.vexel._checkers: the checks that hold an IR list against the instrument's limits and
// return error records. The module body binds every name opnodes exports, the host module
// copy and the three error classes of the package's _errors module, then the module functions
// and the checker classes, and last the export list.
#include <string>

#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {
// Set by load when the module is imported and never freed; state() dereferences it, so every
// caller relies on load having run first.
State* g_state = nullptr;  // never freed: the module stays loaded for the process
}

// Shared by the checker files: it holds the made checker classes, the imported error classes and
// the cached callables that load fills in.
State& state() { return *g_state; }

namespace {

// Checker classes in definition order: name, base (null: none), members, slot, docstring.
struct ClassEntry {
    const char* name;
    // The State slot that holds the base class. It is read when this entry's class is made, so
    // that slot must already be filled.
    nb::object State::*base;
    // Adds the class's methods to the builder before the class is made.
    void (*members)(host::ClassBuilder&);
    // The State slot that receives the made class, so later entries can name it as their base.
    nb::object State::*slot;
    const char* doc;
};

// Order matters: load makes the classes in this order and reads each base from State, so
// BaseChecker must come first. This order also sets the order in which the names are bound on the
// module; __all__ follows kExports instead.
const ClassEntry kClasses[] = {
    {"BaseChecker", nullptr, base_checker_members, &State::BaseChecker,
     "The base of the checkers: a pass that the pass driver makes with no arguments and whose "
     "check_ir(ir_list) returns the pair (the list to continue with, a new list of error "
     "records). A record is [message, previous node, node, next node, error class, code]."},
    {"OverlapChecker", &State::BaseChecker, overlap_checker_members, &State::OverlapChecker,
     "The overlap timing check: the nodes that run inside a fixed node's wait fit in it."},
    {"SequenceChecker", &State::BaseChecker, sequence_checker_members, &State::SequenceChecker,
     "A checker that checks nothing."},
    {"EnvelopeChecker", &State::BaseChecker, envelope_checker_members, &State::EnvelopeChecker,
     "The envelope check: peak amplitudes up to full scale, at most 131072 points in all."},
    {"PlyChecker", &State::BaseChecker, ply_checker_members, &State::PlyChecker,
     "The play check: amplitudes up to full scale, plays of at least 2 cycles."},
    {"DrstChecker", &State::BaseChecker, drst_checker_members, &State::DrstChecker,
     "The frame-reset position check: a drst only after a wait for trigger or a timed wait."},
    {"CapiChecker", &State::BaseChecker, capi_checker_members, &State::CapiChecker,
     "The capture width check: acquisition widths in whole 16 ns steps."},
    {"FmsiChecker", &State::BaseChecker, fmsi_checker_members, &State::FmsiChecker,
     "The frame frequency check: frequencies up to 10 GHz."},
    {"IRNumberChecker", &State::BaseChecker, ir_number_checker_members, &State::IRNumberChecker,
     "The program size check: at most 20480 IR nodes."},
    {"TwoCapiChecker", &State::BaseChecker, two_capi_checker_members, &State::TwoCapiChecker,
     "The capture sequence check: no capture right after a capture."},
    {"WaveformChecker", &State::BaseChecker, waveform_checker_members, &State::WaveformChecker,
     "The probe waveform check: each wave has two rows, [freq, points]."},
    {"ProtChecker", &State::BaseChecker, prot_checker_members, &State::ProtChecker,
     "The rotation check: rotation factors up to full scale."},
    {"EmptyWtgChecker", &State::BaseChecker, empty_wtg_checker_members, &State::EmptyWtgChecker,
     "The wait-for-trigger block check: with DDR playback in the program, every top-level "
     "wait-for-trigger block plays from DDR. Its attribute enable (False when made) turns True "
     "at the first DDR play node."},
};

// Export list, in its documented order.
const char* const kExports[] = {
    "BaseChecker",  "OverlapChecker", "EnvelopeChecker", "TwoCapiChecker",  "SequenceChecker",
    "PlyChecker",   "DrstChecker",    "CapiChecker",     "FmsiChecker",     "IRNumberChecker",
    "WaveformChecker", "ProtChecker", "EmptyWtgChecker",
};

// A failed set leaves a pending host error, which host::rethrow passes on as a C++ exception.
void bind_name(nb::handle mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

// `from <module> import <name>`: a missing name is the host's ImportError.
nb::object import_from(nb::handle module, const std::string& modname, const char* name) {
    PyObject* value = PyObject_GetAttrString(module.ptr(), name);
    if (value) return nb::steal(value);
    // Only a missing attribute becomes ImportError with the message of a Python from-import; any
    // other lookup error is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
    PyErr_Clear();
    host::raise(PyExc_ImportError, "cannot import name '%s' from '%s'", name, modname.c_str());
}

std::string text_of(nb::handle s) {
    // Fails with a pending error for a non-str. The UTF-8 buffer belongs to the string object, so
    // it is copied into a std::string before s can go away.
    const char* utf8 = PyUnicode_AsUTF8(s.ptr());
    if (!utf8) host::rethrow();
    return utf8;
}

// The package a module belongs to, from its dotted name.
std::string package_of(const std::string& name) {
    // Example: "tarvik.vexel._checkers" gives "tarvik.vexel"; a name with no dot gives an empty
    // package.
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string sibling(const std::string& package, const char* name) {
    // With an empty package the bare name is imported, for example "opnodes". Otherwise the name
    // is dotted onto the package, for example "tarvik.vexel.opnodes".
    return package.empty() ? std::string(name) : package + "." + name;
}

void load(nb::handle mod) {
    // A fresh State is made on each call and never deleted; the rest of load fills its fields.
    g_state = new State();
    State& s = *g_state;
    std::string modname = text_of(mod.attr("__name__"));
    std::string package = package_of(modname);

    // from .opnodes import *
    std::string opnodes_name = sibling(package, "opnodes");
    nb::object opnodes = nb::module_::import_(opnodes_name.c_str());
    // PySequence_List copies __all__, so a tuple works as well as a list, and the loop does not
    // depend on the module's own object.
    nb::object exported = host::steal(PySequence_List(opnodes.attr("__all__").ptr()));
    for (nb::handle name : nb::borrow<nb::list>(exported)) {
        nb::object value = import_from(opnodes, opnodes_name, text_of(name).c_str());
        // Each name listed in __all__ is bound under the same name here; a listed name that
        // opnodes lacks raises ImportError.
        if (PyObject_SetAttr(mod.ptr(), name.ptr(), value.ptr()) != 0) host::rethrow();
    }
    // Fills s.kind_classes and s.kinds from the opnodes classes named in kKindNames. This must run
    // before any checker method is called.
    host::import_table(opnodes, kKindNames, s.kind_classes, &s.kinds);

    // import copy
    nb::object copy = nb::module_::import_("copy");
    bind_name(mod, "copy", copy);
    // The module is bound as copy, as the import statement would bind it, and copy.copy is cached
    // in State for the checkers.
    s.copy_copy = copy.attr("copy");

    // from ._errors import TimingError, PlayError, CaptureError
    std::string errors_name = sibling(package, "_errors");
    nb::object errors = nb::module_::import_(errors_name.c_str());
    // Each class is stored in State for the checkers and then bound on the module. A name that is
    // missing from _errors raises ImportError.
    s.TimingError = import_from(errors, errors_name, "TimingError");
    s.PlayError = import_from(errors, errors_name, "PlayError");
    s.CaptureError = import_from(errors, errors_name, "CaptureError");
    bind_name(mod, "TimingError", s.TimingError);
    bind_name(mod, "PlayError", s.PlayError);
    bind_name(mod, "CaptureError", s.CaptureError);

    nb::object builtins = nb::module_::import_("builtins");
    // round comes from builtins and numpy.ndarray is cached once, so numpy must be importable for
    // this module to load.
    s.round = builtins.attr("round");
    s.np_ndarray = nb::module_::import_("numpy").attr("ndarray");

    // Module functions.
    add_record_functions(mod);
    add_wait_functions(mod);
    add_overlap_functions(mod);
    add_sequence_functions(mod);
    add_amplitude_functions(mod);

    // Checker classes, ordinary classes of the metaclass `type`.
    nb::handle type_meta((PyObject*)&PyType_Type);
    for (const ClassEntry& e : kClasses) {
        // BaseChecker has no base slot and gets an empty bases tuple; every other entry gets a
        // one-tuple of the class already in its base slot.
        nb::object bases = e.base ? host::steal(PyTuple_Pack(1, (s.*e.base).ptr()))
                                  : host::steal(PyTuple_New(0));
        host::ClassBuilder b(modname.c_str(), e.name, e.doc);
        e.members(b);
        // The class is stored in its slot before it is bound, so later entries can use it as their
        // base.
        s.*e.slot = b.make(type_meta, bases);
        bind_name(mod, e.name, s.*e.slot);
    }

    nb::list all;
    // __all__ is a new list built from kExports, so its order differs from kClasses: for example,
    // TwoCapiChecker is fourth here.
    for (const char* name : kExports) all.append(name);
    bind_name(mod, "__all__", all);
}

}  // namespace
}  // namespace checkers

// The nanobind module entry point for _checkers; all setup happens in load.
NB_MODULE(_checkers, mod) { checkers::load(mod); }
