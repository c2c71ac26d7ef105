// Internal API of tarvik.vexel._optimizations: module state and the optimiser bodies.
#pragma once

#include <vector>

#include "host/calls.hpp"
#include "host/category.hpp"
#include "host/classes.hpp"
#include "host/functions.hpp"
#include "host/numeric.hpp"

namespace optimizations {

namespace nb = nanobind;
using host::Args;
using host::Name;

inline constexpr const char* kModuleName = "tarvik.vexel._optimizations";

namespace n {
inline Name ir_list{"ir_list"};
inline Name ir_sub{"ir_sub"};
inline Name amp{"amp"};
inline Name width{"width"};
inline Name wave_delay{"wave_delay"};
inline Name mode{"mode"};
inline Name enable{"enable"};
}  // namespace n

// The opnodes classes the optimisers test against.
#define OPTIMIZATIONS_IMPORTS(X) \
    X(IRPlayImm) X(IRPlaycImm) X(UnfixIR) X(IRWaitTrig) X(IRWait) X(IRDelay) X(LoadDDRIR)

struct State {
#define OPT_MEMBER(name) nb::object name;
    OPTIMIZATIONS_IMPORTS(OPT_MEMBER)
#undef OPT_MEMBER
    nb::object builtin_round;
    nb::object BaseOptimizer, JumpImmOptimizer, PlyiAmpOptimizer, PlayDDROptimizer;
    // isinstance against the imported classes, memoised per type.
    host::Categories cats;
};

State& state();

// Category bits, in the order of OPTIMIZATIONS_IMPORTS.
enum Cat : uint32_t {
    kPlayImm = 1u << 0,
    kPlaycImm = 1u << 1,
    kUnfix = 1u << 2,
    kWaitTrig = 1u << 3,
    kWait = 1u << 4,
    kDelay = 1u << 5,
    kLoadDDR = 1u << 6,
};
inline uint32_t cats_of(nb::handle node) { return state().cats.of(node); }

nb::object base_optimize_ir(nb::handle self, const Args& a);
nb::object jump_optimize_ir(nb::handle self, const Args& a);
nb::object amp_optimize_ir(nb::handle self, const Args& a);
nb::object ddr_init(nb::handle self, const Args& a);
nb::object ddr_optimize_ir(nb::handle self, const Args& a);

}  // namespace optimizations
