// tarvik.vexel._simulator: a stand-in for the driver's timing simulator. WaveTimingSimulator
// keeps the kernel it was made for and records the calls it receives; SimulatorMeta is the
// simulator's metaclass and adds nothing.
#include "host/classes.hpp"
#include "host/params.hpp"

namespace simulator {

namespace nb = nanobind;
using host::Args;
using host::Name;

constexpr const char* kModule = "tarvik.vexel._simulator";

namespace {

Name kernel_name{"kernel"}, events{"events"};

nb::object sim_init(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "WaveTimingSimulator.__init__", {{"kernel"}});
    host::setattr(self, kernel_name, v[0]);
    nb::list log;
    log.append("init");
    host::setattr(self, events, log);
    return nb::none();
}

template <const char* Event>
nb::object record(nb::handle self, const Args& a) {
    host::exact_positional(a, Event, 0);
    nb::object log = host::getattr(self, events);
    host::steal(PyObject_CallMethod(log.ptr(), "append", "s", Event));
    return nb::none();
}

constexpr char kReset[] = "reset", kAnalyze[] = "analyze";

void load(nb::module_& mod) {
    nb::handle type = (PyObject*)&PyType_Type;
    nb::dict meta_ns;
    nb::object meta =
        host::make_class(type, "SimulatorMeta", nb::make_tuple(type), meta_ns, kModule);

    nb::dict ns;
    ns["__init__"] = host::method<sim_init>("__init__");
    ns["reset"] = host::method<record<kReset>>("reset");
    ns["analyze"] = host::method<record<kAnalyze>>("analyze");
    nb::object sim = host::make_class(type, "WaveTimingSimulator", nb::tuple(), ns, kModule);

    mod.attr("SimulatorMeta") = meta;
    mod.attr("WaveTimingSimulator") = sim;
    nb::list all;
    all.append("WaveTimingSimulator");
    all.append("SimulatorMeta");
    mod.attr("__all__") = all;
}

}  // namespace
}  // namespace simulator

NB_MODULE(_simulator, mod) { simulator::load(mod); }
