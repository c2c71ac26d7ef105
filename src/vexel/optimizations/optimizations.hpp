// Internal API of tarvik.vexel._optimizations: module state and the optimiser bodies.
#pragma once

#include <vector>

#include "host/category.hpp"
#include "host/imports.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace optimizations {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;

// Qualified name of the optimisations module, kept as a constant for the code that builds the
// optimiser classes.
inline constexpr const char* kModuleName = "tarvik.vexel._optimizations";

namespace n {
// Attribute and keyword names used by the optimiser bodies; amp_optimize_ir reads ir_sub of block
// heads and reads and writes amp of play nodes.
inline Name ir_list{"ir_list"};
inline Name ir_sub{"ir_sub"};
inline Name amp{"amp"};
inline Name width{"width"};
inline Name wave_delay{"wave_delay"};
inline Name mode{"mode"};
inline Name enable{"enable"};
}  // namespace n

// The opnodes classes the optimisers test against: the import table and the category bits.
#define OPTIMIZATIONS_IMPORTS(X) \
    X(IRPlayImm) X(IRPlaycImm) X(UnfixIR) X(IRWaitTrig) X(IRWait) X(IRDelay) X(LoadDDRIR)
// One index per class in OPTIMIZATIONS_IMPORTS, in macro order; kImportCount closes the list and
// sizes State::imported, so adding a class to the macro grows the enum, the name table and the
// array together.
enum Imp : int { OPTIMIZATIONS_IMPORTS(HOST_IMPORT_INDEX) kImportCount };
// Class names in the same order as Imp, so kImportNames[i] names the class held at
// State::imported[i].
inline constexpr const char* kImportNames[] = {OPTIMIZATIONS_IMPORTS(HOST_IMPORT_NAME)};

// Module state reached through state(): the imported classes, the builtin round used for
// amplitudes that are not exact floats, and the four optimiser classes.
struct State {
    nb::object imported[kImportCount];
    nb::object builtin_round;
    nb::object BaseOptimizer, JumpImmOptimizer, PlyiAmpOptimizer, PlayDDROptimizer;
    // isinstance against the imported classes, memoised per type.
    host::Categories cats;
};

// Returns the module's State; cats_of and rounded_amp both read through it, so it must be filled
// before any optimiser body runs.
State& state();

// Category bits of the imported classes.
inline constexpr uint32_t kPlayImm = host::bit(kIRPlayImm), kPlaycImm = host::bit(kIRPlaycImm),
                          kUnfix = host::bit(kUnfixIR), kWaitTrig = host::bit(kIRWaitTrig),
                          kWait = host::bit(kIRWait), kDelay = host::bit(kIRDelay),
                          kLoadDDR = host::bit(kLoadDDRIR);
// The node's category bits, to be tested against the masks above; for example an IRPlaycImm node
// gives a value with kPlaycImm set.
inline uint32_t cats_of(nb::handle node) { return state().cats.of(node); }

// Signatures and bodies of the optimiser classes' members.
inline constexpr host::Param kIrListParam[] = {{"ir_list"}};
// Constructors take only self; each optimize_ir signature takes ir_list, and only
// PlayDDROptimizer's also accepts arbitrary keywords.
inline constexpr host::Signature kBaseInit{"BaseOptimizer.__init__", host::Self::Instance};
inline constexpr host::Signature kJumpInit{"JumpImmOptimizer.__init__", host::Self::Instance};
inline constexpr host::Signature kAmpInit{"PlyiAmpOptimizer.__init__", host::Self::Instance};
inline constexpr host::Signature kDdrInit{"PlayDDROptimizer.__init__", host::Self::Instance};
inline constexpr host::Signature kBaseOptimize{"BaseOptimizer.optimize_ir", kIrListParam,
                                               host::Self::Instance};
inline constexpr host::Signature kJumpOptimize{"JumpImmOptimizer.optimize_ir", kIrListParam,
                                               host::Self::Instance};
inline constexpr host::Signature kAmpOptimize{"PlyiAmpOptimizer.optimize_ir", kIrListParam,
                                              host::Self::Instance};
inline constexpr host::Signature kDdrOptimize{"PlayDDROptimizer.optimize_ir", kIrListParam,
                                              host::Self::Instance, "kwargs"};

// Bodies bound to the signatures above; v[0] is the bound ir_list.
nb::object base_optimize_ir(nb::handle self, const Bound& v);
nb::object jump_optimize_ir(nb::handle self, const Bound& v);
nb::object amp_optimize_ir(nb::handle self, const Bound& v);
nb::object ddr_init(nb::handle self, const Bound& v);
nb::object ddr_optimize_ir(nb::handle self, const Bound& v);

}  // namespace optimizations
