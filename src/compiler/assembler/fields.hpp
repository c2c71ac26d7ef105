// Operand resolution and field computation: the five resolvers, each statement's field list,
// and the packing of field lists into little-endian words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/assembler/num.hpp"
#include "compiler/assembler/statements.hpp"

namespace asmcore {

// A statement's own failure; the message is the statement echo followed by tail().
struct StmtError {
    enum Kind { Reg, Value, Cache, Addr, Event, Pack } kind;
    std::string text;  // the operand named, or the packing reason
    std::string tail() const;
};

// Where the resolvers look names up.
struct Env {
    virtual ~Env() = default;
    virtual std::optional<Num> reg_lookup(std::string_view name) = 0;
    virtual std::optional<Num> event_lookup(std::string_view name) = 0;
    // A label key, already lower-cased.
    virtual std::optional<Num> label_lookup(std::string_view key) = 0;
    // Whether a word address starts a statement or lies just past the last word.
    virtual bool word_is_boundary(const Num& addr) = 0;
    virtual Num header_len() = 0;
    // Lower-cases a jump target (non-ASCII text through the host's mapping).
    virtual void lower(std::string_view in, std::string& out) = 0;
};

// The fixed register and event tables.
struct NameValue {
    const char* name;
    int value;
};
const std::vector<NameValue>& register_table();
const std::vector<NameValue>& event_table();

Num get_reg_id(Env& env, std::string_view tag);
Num get_real_value(Env& env, std::string_view tag);
Num get_cache_addr(Env& env, std::string_view tag);
Num get_abi_addr(Env& env, std::string_view tag);
Num get_event_id(Env& env, std::string_view tag);

// The attributes that a field hook reads, in a fixed order per kind (nullptr-terminated).
const char* const* raw_attrs(RawKind k);

// Class attributes read at packing time.
enum : unsigned { kNeedOpId = 1, kNeedOpCode = 2, kNeedLoopReg = 4, kNeedPad = 8, kNeedLabels = 16 };
unsigned raw_needs(RawKind k);
struct ClassVals {
    Num op_id, op_code, loop_reg;
    int64_t pad = 0;  // zeros appended by the multi-word forms
};

constexpr int kMaxFields = 10;
// Field values of one statement, without the zeros of the multi-word forms (cv.pad says how
// many follow); `texts` follow raw_attrs(k). Throws StmtError.
int compute_fields(RawKind k, const std::string_view* texts, const ClassVals& cv, Env& env,
                   Num* out);

// A format letter: bytes it packs to and the values it takes.
struct Letter {
    int size;
    int64_t lo, hi;
};
// False for a letter other than i, I, H, B; `l` is then left as it was.
bool letter_of(char c, Letter& l);

// The layout check alone: every letter known and n values for `fmt` x `count`.
bool check_layout(std::string_view fmt, int64_t count, size_t n, std::string& reason);
// Packs values with `fmt` repeated `count` times; false with a reason when a value does not
// fit, a letter is unknown or the number of values differs from the layout.
bool pack_words(const Num* vals, size_t n, std::string_view fmt, int64_t count,
                std::vector<uint8_t>& out, std::string& reason);

std::string echo(std::string_view line_num, std::string_view mnemonic,
                 const std::vector<std::string_view>& operands);
// "{echo} \n{mnemonic} is not supported": a statement whose operand hook refuses every use.
std::string refusal_message(const std::string& echo_text, std::string_view mnemonic);
// "{echo} \n{mnemonic} [a], [b]"
std::string usage_message(const std::string& echo_text, std::string_view mnemonic,
                          const std::vector<std::string>& names);

}  // namespace asmcore
