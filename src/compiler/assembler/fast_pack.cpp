#include "compiler/assembler/fast_pack.hpp"

#include <bit>
#include <cstring>


namespace asmface {

using namespace asmcore;

namespace {

// The exact form of a 128-bit value.
Num exact_of(Wide w) {
    if (w >= INT64_MIN && w <= INT64_MAX) return Num(static_cast<int64_t>(w));
    bool neg = w < 0;
    unsigned __int128 m =
        neg ? -static_cast<unsigned __int128>(w) : static_cast<unsigned __int128>(w);
    std::vector<uint32_t> limbs;
    for (; m; m >>= 32) limbs.push_back(static_cast<uint32_t>(m));
    return make_num(neg, std::move(limbs));
}

void store_word(uint8_t* out, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 8);
    } else {
        for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(word >> (8 * b));
    }
}

// Resolvers of the fast path: the fixed tables, the compile's own labels. Local to this file,
// so the field hooks made for it are too, and the compiler folds them into pack().
struct FastEnv final : Env {
    FastNames& names;
    explicit FastEnv(FastNames& n) : names(n) {}

    std::optional<Num> reg_lookup(std::string_view name) override { return const_reg(name); }
    std::optional<Num> event_lookup(std::string_view name) override { return const_event(name); }
    std::optional<Num> label_lookup(std::string_view key) override {
        if (names.eager) {
            names.deferred = true;
            return Num(0);
        }
        if (names.labels->pending()) {
            auto v = names.log->label_value(key);
            if (!v) return std::nullopt;
            return Num(*v);
        }
        return labels_lookup(names.table, key);
    }
    bool word_is_boundary(const Num& addr) override {
        if (names.eager && (addr.big || addr.v >= names.upto)) {
            names.deferred = true;
            return true;
        }
        return !addr.big && names.log->is_boundary(addr.v);
    }
    Num header_len() override { return Num(names.header_words); }
    void lower(std::string_view in, std::string& out) override { lower_text(in, out); }
};

}  // namespace

// The texts the field hook reads, in its order: operands (upper-cased where the _init
// stores them so) and fixed texts.
inline void FastPacker::operand_texts(const Plan& plan, const std::string_view* tokens) {
    for (size_t i = 0; i < plan.sources.size(); ++i) {
        const OperandSource& s = plan.sources[i];
        if (s.param < 0) {
            texts_[i] = s.fixed;
            continue;
        }
        std::string_view token = tokens[1 + static_cast<size_t>(s.param)];
        if (!s.upper) {
            texts_[i] = token;
            continue;
        }
        if (is_ascii(token))
            ascii_upper(token, upper_[i]);
        else
            host_upper(token, upper_[i]);
        texts_[i] = upper_[i];
    }
}

// ORs the 128-bit fields into little-endian 64-bit words; false when one is out of range
// (the words written are then void).
inline bool FastPacker::wide_words(const Plan& plan, int count, uint8_t* out) {
    for (int i = 0; i < plan.pad; ++i) wide_[count++] = 0;
    bool fits = true;
    uint64_t word = 0;
    const WordField* f = plan.layout.data();
    for (size_t i = 0; i < plan.layout.size(); ++i, ++f) {
        fits &= wide_[i] >= f->lo && wide_[i] <= f->hi;
        word |= (static_cast<uint64_t>(static_cast<unsigned __int128>(wide_[i])) & f->mask)
                << f->shift;
        if (f->last) {
            store_word(out, word);
            out += 8;
            word = 0;
        }
    }
    return fits;
}

bool FastPacker::pack(int id, const std::string_view* tokens, uint8_t* out, std::string& tail) {
    const Plan& plan = plans_[id];
    const StmtInfo& info = infos_[id];
    operand_texts(plan, tokens);
    int count;
    FastEnv env(names);
    try {
        inexact = false;
        count = fields_of<Wide>(info.raw, texts_, plan.class_values, env, wide_);
    } catch (const StmtError& e) {
        tail = e.tail();
        return false;
    }
    if (!inexact && wide_words(plan, count, out)) return true;
    return pack_exact(plan, info, count, out, tail);
}

// The exact road: the fields as exact values (from the 128-bit ones when none left 128 bits,
// else from the hook run again), then the packer, which gives the reason a field does not fit.
bool FastPacker::pack_exact(const Plan& plan, const StmtInfo& info, int count, uint8_t* out,
                            std::string& tail) {
    FastEnv env(names);
    try {
        if (!inexact) {
            count += plan.pad;  // wide_words wrote the zeros
            for (int i = 0; i < count; ++i) exact_[i] = exact_of(wide_[i]);
        } else {
            count = fields_of<Num>(info.raw, texts_, plan.class_values, env, exact_);
            for (int i = 0; i < plan.pad; ++i) exact_[count++] = Num(0);
        }
    } catch (const StmtError& e) {
        tail = e.tail();
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    FieldSource source{info.raw, texts_};
    if (!pack_words(exact_, static_cast<size_t>(count), info.bytes_fmt, info.abi_count, bytes,
                    reason, &source)) {
        tail = " " + reason;
        return false;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return true;
}

}  // namespace asmface
