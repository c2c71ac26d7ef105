// Internal API of tarvik.vexel._translate: the module state (the opnodes classes the passes test
// against, numpy and host helpers) and the functions shared by the module's files.
#pragma once

#include <unordered_map>
#include <vector>

#include "host/calls.hpp"
#include "host/category.hpp"
#include "host/classes.hpp"
#include "host/fastpath.hpp"
#include "host/functions.hpp"
#include "host/numeric.hpp"

namespace translate {

namespace nb = nanobind;
using host::Args;
using host::Name;

inline constexpr const char* kModuleName = "tarvik.vexel._translate";

namespace n {
inline Name tag{"tag"};
inline Name ir_sub{"ir_sub"};
inline Name wait_time{"wait_time"};
inline Name index_map{"index_map"};
inline Name instr_target_map{"instr_target_map"};
inline Name compile_params{"compile_params"};
inline Name update{"update"};
inline Name get{"get"};
inline Name kernel{"kernel"};
inline Name ir_list{"ir_list"};
inline Name start_index{"start_index"};
inline Name index{"index"};
inline Name envelope{"envelope"};
inline Name envelope_i{"envelope_i"};
inline Name envelope_q{"envelope_q"};
inline Name envelope_slice{"envelope_slice"};
inline Name q_half_offset{"q_half_offset"};
inline Name envelope_cache_points{"envelope_cache_points"};
inline Name ddr_play_bwidth{"ddr_play_bwidth"};
inline Name b_width{"b_width"};
inline Name wave{"wave"};
inline Name freq_list{"freq_list"};
inline Name waveform{"waveform"};
inline Name size{"size"};
inline Name offset{"offset"};
inline Name name{"name"};
inline Name get_longest_len{"get_longest_len"};
inline Name gen_program{"gen_program"};
inline Name get_envelope{"get_envelope"};
inline Name get_waveform{"get_waveform"};
inline Name get_freqlist{"get_freqlist"};
inline Name get_demodulation{"get_demodulation"};
inline Name get_arb{"get_arb"};
inline Name dunder_len{"__len__"};
inline Name dunder_format{"__format__"};
}  // namespace n

// The opnodes names the module imports, in import order.
#define TRANSLATE_IMPORTS(X)                                                                      \
    X(IRNop)                                                                                      \
    X(FixIR) X(IRDelay) X(PreIR) X(UnfixIR) X(OverlapIR) X(IRWait) X(IRArbWaveform)               \
        X(IRTimingPlaceholder) X(IRWaveform) X(IRDemodule) X(FakeIR) X(IREnvelope)                \
            X(IRComplexEnvelope) X(IRFreqlist) X(IRPlaceholder) X(JumpImmIR) X(IRBase) X(IRFrame) \
                X(IRPlayImm) X(global_config)

// Module state, made once at load and kept for the life of the process.
struct State {
#define TRANSLATE_MEMBER(name) nb::object name;
    TRANSLATE_IMPORTS(TRANSLATE_MEMBER)
#undef TRANSLATE_MEMBER
    nb::object np_zeros, np_float64;
    nb::object builtin_max;
    // isinstance against the classes the passes test, memoised per type.
    host::Categories cats;
    // NormalTranslator.get_longest_len as the class defines it.
    nb::object longest_len;
    // The opnodes node classes whose len() and format() are those of IRBase (both print the
    // node with str()); an envelope's len() is not read. By exact type.
    std::unordered_map<const void*, host::ClassMark> plain_nodes;
};

State& state();

// Category bits, in the order module.cpp adds the classes to `State::cats`.
enum Cat : uint32_t {
    kNop = 1u << 0,
    kFix = 1u << 1,
    kDelay = 1u << 2,
    kPre = 1u << 3,
    kUnfix = 1u << 4,
    kOverlap = 1u << 5,
    kWait = 1u << 6,
    kArb = 1u << 7,
    kWaveform = 1u << 8,
    kDemodule = 1u << 9,
    kEnvelope = 1u << 10,
    kComplexEnvelope = 1u << 11,
    kFreqlist = 1u << 12,
    kPlaceholder = 1u << 13,
    kJumpImm = 1u << 14,
};
inline uint32_t cats_of(nb::handle node) { return state().cats.of(node); }

// Flattening (unfold.cpp). A placeholder removed from the flat list leaves its tag, and the
// tag a node lost to the move, as an alias: the tag lands on the word of the node at `pos`
// (pos == size: just past the last word).
struct Alias {
    nb::object tag;
    size_t pos;
};
struct Flat {
    nb::list nodes;
    std::vector<Alias> aliases;
};
Flat unfold(nb::handle ir_list);

// Module functions and methods.
nb::object count_nops(const Args& a);
nb::object ir_calculate_time(const Args& a);
nb::object unfold_ir(const Args& a);
nb::object get_longest_len(const Args& a);
nb::object gen_program(nb::handle self, const Args& a);
nb::object get_envelope(nb::handle self, const Args& a);
nb::object get_waveform(nb::handle self, const Args& a);
nb::object get_freqlist(nb::handle self, const Args& a);
nb::object get_demodulation(nb::handle self, const Args& a);
nb::object translate_ir(nb::handle self, const Args& a);
nb::object get_arb(const Args& a);
nb::object ddr_translate_ir(nb::handle self, const Args& a);

// Shared by both translators: the kernel keyword, refused when absent or None.
nb::object kernel_of(const nb::dict& kwargs);

}  // namespace translate
