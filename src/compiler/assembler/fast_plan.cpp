/*
 * Builds, once at load, a Plan for each built-in statement from its statement info. A plan records
 * which _init store feeds each attribute the field hook reads, the per-field word layout, the
 * class values and pad count, and, for statements whose hook reads no operand, their words packed
 * in advance. build_plans must run before plans() is read, and it rebuilds the table from scratch.
 * plan_of throws logic_error when a statement needs more operand or field slots than the fast
 * path's fixed arrays hold.
 */
#include "compiler/assembler/fast_plan.hpp"

#include <cstring>
#include <stdexcept>

#include "compiler/assembler/face.hpp"
#include "compiler/assembler/mnemonic_keys.hpp"

namespace asmface {

using namespace asmcore;

namespace {

// A function-local static, so the table exists on first use whatever the static initialisation
// order; plans() gives out a const view of it, and build_plans is the only writer.
std::vector<Plan>& plan_table() {
    static std::vector<Plan> p;
    return p;
}

// For each attribute the field hook reads, the store of the _init that writes it.
std::vector<OperandSource> operand_sources(const StmtInfo& info) {
    const InitDef& d = init_def(info.init);
    std::vector<OperandSource> sources;
    for (const char* const* attr = raw_attrs(info.raw); *attr; ++attr) {
        // The default is an attribute that no store writes: param -1 with empty fixed text.
        OperandSource source{-1, false, ""};
        // There is no break, so when several stores name the same attribute the last one wins.
        for (const Store* s = d.stores; s->attr; ++s)
            if (std::strcmp(s->attr, *attr) == 0)
                source = {s->param, s->upper, s->fixed ? s->fixed : ""};
        sources.push_back(source);
    }
    return sources;
}

std::vector<WordField> word_layout(const StmtInfo& info) {
    std::vector<WordField> layout;
    for (int w = 0; w < info.abi_count; ++w) {
        unsigned shift = 0;
        for (char c : info.bytes_fmt) {
            // Starts as a byte: a letter that letter_of does not know leaves it at size 1, range
            // 0..255.
            Letter l{1, 0, 255};
            letter_of(c, l);
            // The mask covers the letter's bytes, e.g. size 2 gives 0xFFFF, and shift adds 8 bits
            // per byte, so for fmt "HB" the fields sit at shifts 0 and 16.
            layout.push_back({l.size, l.lo, l.hi, shift, false, (uint64_t{1} << (8 * l.size)) - 1});
            shift += 8 * static_cast<unsigned>(l.size);
        }
        // Marks the final field of each repeated word. With an empty bytes_fmt the layout stays
        // empty and nothing is marked.
        if (!layout.empty()) layout.back().last = true;
    }
    return layout;
}

// Resolvers for fields that read no operand: nothing resolves.
struct NoNames final : Env {
    // Every lookup fails, which suits only hooks that resolve no operand.
    std::optional<Num> reg_lookup(std::string_view) override { return std::nullopt; }
    std::optional<Num> event_lookup(std::string_view) override { return std::nullopt; }
    std::optional<Num> label_lookup(std::string_view) override { return std::nullopt; }
    bool word_is_boundary(const Num&) override { return false; }
    Num header_len() override { return Num(0); }
    void lower(std::string_view in, std::string& out) override { out.assign(in); }
};

// The words of a statement whose fields read nothing, packed once; empty when they do not pack.
std::vector<uint8_t> constant_words(const StmtInfo& info, const Plan& plan) {
    std::vector<uint8_t> words;
    NoNames none;
    Num values[kMaxWordFields];
    // Texts are nullptr, because this runs only for plans without sources, whose hook reads no
    // text.
    int n = compute_fields(info.raw, nullptr, plan.class_values, none, values);
    // Appends the multi-word forms' zeros so that the count matches abi_count repetitions of
    // bytes_fmt.
    for (int i = 0; i < plan.pad; ++i) values[n++] = Num(0);
    std::string reason;
    // The reason is dropped: empty words tell the caller to pack the statement normally.
    if (!pack_words(values, static_cast<size_t>(n), info.bytes_fmt, info.abi_count, words, reason))
        words.clear();
    return words;
}

Plan plan_of(const StmtInfo& info) {
    const InitDef& d = init_def(info.init);
    Plan plan;
    plan.sources = operand_sources(info);
    plan.params = static_cast<size_t>(init_param_count(info.init));
    plan.tokens = plan.params + 1;
    plan.names_target = (raw_needs(info.raw) & kNeedLabels) != 0;
    plan.refuses = d.fail == InitDef::Refuse;
    plan.class_values.op_id = Num(info.op_id);
    plan.class_values.op_code = Num(info.op_code);
    plan.class_values.loop_reg = Num(info.loop_reg);
    if (raw_needs(info.raw) & kNeedPad)
        plan.pad = (info.abi_count - 1) * static_cast<int>(info.bytes_fmt.size());
    plan.layout = word_layout(info);
    if (plan.sources.size() > kMaxOperands || plan.params > kMaxOperands ||
        plan.layout.size() > kMaxWordFields ||
        static_cast<size_t>(raw_def(info.raw).values + plan.pad) > kMaxWordFields)
        throw std::logic_error("statement table exceeds the fast path's operand or field slots");
    // Words are packed in advance only for hooks with no operand source, a non-empty word count
    // and an _init that does not fail.
    if (plan.sources.empty() && info.abi_count > 0 && d.fail == InitDef::Ok)
        plan.constant = constant_words(info, plan);
    return plan;
}

}  // namespace

const std::vector<Plan>& plans() { return plan_table(); }

void build_plans() {
    // Key slots are built before the plans, as the first step of a load.
    build_key_slots();
    auto& table = plan_table();
    table.clear();
    for (int id = 0; id < statement_count(); ++id) table.push_back(plan_of(statement_info(id)));
}

}  // namespace asmface
