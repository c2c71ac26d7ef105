// Builders of the instruction-node classes not built yet: each returns an empty object, and the
// module leaves its name out until the class exists. Entries leave this file as their classes
// land in their own files.
#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

#define OPNODES_PENDING(name) \
    nb::object build_##name(Opnodes&) { return nb::object(); }

OPNODES_PENDING(IRProt)
OPNODES_PENDING(IRPth)
OPNODES_PENDING(IRFrameAdd)
OPNODES_PENDING(IRFrameRst)
OPNODES_PENDING(IRAdd)
OPNODES_PENDING(IRMov)
OPNODES_PENDING(IRVxw)
OPNODES_PENDING(IRNlw)
OPNODES_PENDING(IRJmov)
OPNODES_PENDING(IRLoadEvent)
OPNODES_PENDING(IRClearEvent)
OPNODES_PENDING(IRJumpEvent)
OPNODES_PENDING(IRNativeLoop)
OPNODES_PENDING(IRLoop)

}  // namespace opnodes
