#include "vexel/opnodes/nodes.hpp"
namespace opnodes {
nb::object build_IREnvelope(Opnodes&) { return nb::object(); }
nb::object build_IRComplexEnvelope(Opnodes&) { return nb::object(); }
}
