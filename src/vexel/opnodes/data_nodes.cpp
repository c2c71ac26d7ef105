#include "vexel/opnodes/nodes.hpp"
namespace opnodes {
nb::object build_IRArbWaveform(Opnodes&) { return nb::object(); }
nb::object build_IRDemodule(Opnodes&) { return nb::object(); }
nb::object build_IRWaveform(Opnodes&) { return nb::object(); }
nb::object build_IRFreqlist(Opnodes&) { return nb::object(); }
}
