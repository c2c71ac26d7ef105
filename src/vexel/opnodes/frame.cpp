#include "vexel/opnodes/nodes.hpp"
namespace opnodes {
nb::object build_IRFrame(Opnodes&) { return nb::object(); }
}
