// Internal API of tarvik.vexel._translate: the module state (the opnodes classes the passes test
// against, numpy and host helpers) and the functions shared by the module's files.
#pragma once

#include <unordered_map>
#include <vector>

#include "host/category.hpp"
#include "host/fastpath.hpp"
#include "host/imports.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace translate {

namespace nb = nanobind;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;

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

// The opnodes names the module binds, in its namespace order: C marks the classes the passes
// test nodes against (the category table, whose bits follow their order here), N the others.
#define TRANSLATE_IMPORTS(C, N)                                                                   \
    C(IRNop) C(FixIR) C(IRDelay) C(PreIR) C(UnfixIR) C(OverlapIR) C(IRWait) C(IRArbWaveform)      \
        N(IRTimingPlaceholder) C(IRWaveform) C(IRDemodule) N(FakeIR) C(IREnvelope)                \
            C(IRComplexEnvelope) C(IRFreqlist) C(IRPlaceholder) C(JumpImmIR) N(IRBase) N(IRFrame) \
                N(IRPlayImm) N(global_config)
#define TRANSLATE_SKIP(name)
enum Imp : int { TRANSLATE_IMPORTS(HOST_IMPORT_INDEX, TRANSLATE_SKIP) kCategoryCount };
inline constexpr const char* kCategoryNames[] = {
    TRANSLATE_IMPORTS(HOST_IMPORT_NAME, TRANSLATE_SKIP)};
inline constexpr const char* kImportNames[] = {
    TRANSLATE_IMPORTS(HOST_IMPORT_NAME, HOST_IMPORT_NAME)};

// Module state, made once at load and kept for the life of the process.
struct State {
    nb::object categories[kCategoryCount];
    nb::object IRBase, global_config;
    nb::object np_zeros, np_float64;
    nb::object builtin_max;
    // isinstance against the category classes, memoised per type.
    host::Categories cats;
    // NormalTranslator.get_longest_len as the class defines it.
    nb::object longest_len;
    // The opnodes node classes whose len() and format() are those of IRBase (both print the
    // node with str()); an envelope's len() is not read. By exact type.
    std::unordered_map<const void*, host::ClassMark> plain_nodes;
};

State& state();

// Category bits of the classes tested.
inline constexpr uint32_t kNop = host::bit(kIRNop), kFix = host::bit(kFixIR),
                          kDelay = host::bit(kIRDelay), kPre = host::bit(kPreIR),
                          kUnfix = host::bit(kUnfixIR), kOverlap = host::bit(kOverlapIR),
                          kWait = host::bit(kIRWait), kArb = host::bit(kIRArbWaveform),
                          kWaveform = host::bit(kIRWaveform), kDemodule = host::bit(kIRDemodule),
                          kEnvelope = host::bit(kIREnvelope),
                          kComplexEnvelope = host::bit(kIRComplexEnvelope),
                          kFreqlist = host::bit(kIRFreqlist),
                          kPlaceholder = host::bit(kIRPlaceholder),
                          kJumpImm = host::bit(kJumpImmIR);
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

// The module functions and the translators' members: each signature beside its body's
// declaration.
inline constexpr Param kIrList[] = {{"ir_list"}};
inline constexpr Param kCountNopsP[] = {{"start_index"}, {"ir_list"}};
inline constexpr Param kCalculateTimeP[] = {{"index"}, {"ir_list"}};
inline constexpr Param kGenProgramP[] = {{"ir_list"}, {"kernel"}};
inline constexpr Param kGetArbP[] = {{"ir_list"}, {"b_width"}};

inline constexpr Signature kCountNops{"count_nops", kCountNopsP};
inline constexpr Signature kCalculateTime{"ir_calculate_time", kCalculateTimeP};
inline constexpr Signature kUnfoldIr{"unfold_ir", kIrList};
inline constexpr Signature kLongestLen{"NormalTranslator.get_longest_len", kIrList};
inline constexpr Signature kGenProgram{"NormalTranslator.gen_program", kGenProgramP,
                                       Self::Instance};
inline constexpr Signature kGetEnvelope{"NormalTranslator.get_envelope", kIrList,
                                        Self::Instance, "kwargs"};
inline constexpr Signature kGetWaveform{"NormalTranslator.get_waveform", kIrList,
                                        Self::Instance};
inline constexpr Signature kGetFreqlist{"NormalTranslator.get_freqlist", kIrList,
                                        Self::Instance};
inline constexpr Signature kGetDemodulation{"NormalTranslator.get_demodulation", kIrList,
                                            Self::Instance};
inline constexpr Signature kTranslateIr{"NormalTranslator.translate_ir", kIrList,
                                        Self::Instance, "kwargs"};
inline constexpr Signature kGetArb{"PlayDDRTranslator.get_arb", kGetArbP};
inline constexpr Signature kDdrTranslateIr{"PlayDDRTranslator.translate_ir", kIrList,
                                           Self::Instance, "kwargs"};

nb::object count_nops(const Bound& v);
nb::object ir_calculate_time(const Bound& v);
nb::object unfold_ir(const Bound& v);
nb::object get_longest_len(const Bound& v);
nb::object gen_program(nb::handle self, const Bound& v);
nb::object get_envelope(nb::handle self, const Bound& v);
nb::object get_waveform(nb::handle self, const Bound& v);
nb::object get_freqlist(nb::handle self, const Bound& v);
nb::object get_demodulation(nb::handle self, const Bound& v);
nb::object translate_ir(nb::handle self, const Bound& v);
nb::object get_arb(const Bound& v);
nb::object ddr_translate_ir(nb::handle self, const Bound& v);

// Shared by both translators: the kernel keyword, refused when absent or None.
nb::object kernel_of(nb::handle kwargs);

}  // namespace translate
