// tarvik.vexel._simulator: a stand-in for the driver's timing simulator. WaveTimingSimulator
// keeps the kernel it was made for and records the calls it receives; SimulatorMeta is the
// simulator's metaclass and adds nothing.
#include "host/register.hpp"

namespace simulator {

namespace nb = nanobind;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;

constexpr const char* kModule = "tarvik.vexel._simulator";

namespace {

Name kernel_name{"kernel"}, events{"events"};

constexpr Param kInitParams[] = {{"kernel"}};
constexpr Signature kInit{"WaveTimingSimulator.__init__", kInitParams, Self::Instance};
constexpr Signature kReset{"WaveTimingSimulator.reset", Self::Instance};
constexpr Signature kAnalyze{"WaveTimingSimulator.analyze", Self::Instance};

// Replaces any earlier `events` list, so calling __init__ again restarts the log at ["init"].
// Returns None.
nb::object sim_init(nb::handle self, const Bound& v) {
    host::setattr(self, kernel_name, v[0]);
    nb::list log;
    log.append("init");
    host::setattr(self, events, log);
    return nb::none();
}

// Appends the event's name (the method's own name) to self.events, through its append.
template <const Signature& S>
nb::object record(nb::handle self, const Bound&) {
    // `events` is looked up on each call and extended through its own append method. So any object
    // with an append method works in its place. An instance without `events` raises from the
    // attribute lookup.
    nb::object log = host::getattr(self, events);
    // Each instantiation of the template logs the name of its own Signature, so reset and analyze
    // each record their own entry.
    host::steal(PyObject_CallMethod(log.ptr(), "append", "s", S.name()));
    return nb::none();
}

void load(nb::module_& mod) {
    // Both classes are built with the builtin type as their metaclass. SimulatorMeta also gets
    // type as its only base.
    nb::handle type = (PyObject*)&PyType_Type;
    host::ClassBuilder meta(kModule, "SimulatorMeta",
                            "SimulatorMeta(name, bases, namespace, /, **kwds)\n--\n\nThe simulator's metaclass: a "
                            "plain type subclass that adds nothing.");
    nb::object meta_cls = meta.make(type, nb::make_tuple(type));

    host::ClassBuilder sim(
        kModule, "WaveTimingSimulator",
        "WaveTimingSimulator(kernel)\n\nStand-in for the driver's timing simulator: keeps the "
        "kernel it was made for and records, in `events`, each call it receives (\"init\", "
        "\"reset\", \"analyze\").");
    sim.method<kInit, sim_init>(
           "Keeps `kernel` (the kernel being compiled) and starts `events` as [\"init\"].")
        .method<kReset, record<kReset>>(
            "Records \"reset\" in `events`; returns None. The kernel calls it before a "
            "compile's timing run.")
        .method<kAnalyze, record<kAnalyze>>(
            "Records \"analyze\" in `events`; returns None. The kernel calls it once the "
            "program is complete.");
    nb::object sim_cls = sim.make(type, nb::tuple());

    mod.attr("SimulatorMeta") = meta_cls;
    mod.attr("WaveTimingSimulator") = sim_cls;
    // __all__ names the two classes, so a star import brings in only these.
    nb::list all;
    all.append("WaveTimingSimulator");
    all.append("SimulatorMeta");
    mod.attr("__all__") = all;
}

}  // namespace
}  // namespace simulator

NB_MODULE(_simulator, mod) { simulator::load(mod); }
