// Operand resolution and field computation: the five resolvers, each statement's field list,
// and the packing of field lists into little-endian words.
#pragma once

#include <cstdint>
#include <iterator>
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
enum : unsigned {
    kNeedOpId = 1,
    kNeedOpCode = 2,
    kNeedLoopReg = 4,
    kNeedPad = 8,
    kNeedLabels = 16
};
unsigned raw_needs(RawKind k);
struct ClassVals {
    Num op_id, op_code, loop_reg;
    int64_t pad = 0;  // zeros appended by the multi-word forms
};

// One field hook: the _init whose attributes it reads (in that _init's operand order), the
// class attributes it needs, how many field values it computes (the zeros of the multi-word
// forms not counted), and the fixed bytes of its words.
struct RawDef {
    InitKind reads;
    unsigned needs;
    int8_t values;
    int16_t opcode;   // top byte of the first word; kUnset: the class's op_id
    int16_t second;   // top byte of the second word of the two-word forms
    int16_t op_code;  // the op-code byte when the hook fixes it (`not`)
};

// clang-format off
inline constexpr RawDef kRawDefs[] = {
    /* Base */ {InitKind::None, 0, 0, kUnset, kUnset, kUnset},
    /* Nop */ {InitKind::None, 0, 5, 0, kUnset, kUnset},
    /* Stop */ {InitKind::None, 0, 5, 255, kUnset, kUnset},
    /* Caps */ {InitKind::Caps, 0, 4, 128, kUnset, kUnset},
    /* Movi */ {InitKind::Movi, 0, 5, 1, kUnset, kUnset},
    /* Mov */ {InitKind::Mov, 0, 5, 2, kUnset, kUnset},
    /* Dbg */ {InitKind::Dbg, 0, 5, 3, kUnset, kUnset},
    /* Swi */ {InitKind::Swi, 0, 5, 4, kUnset, kUnset},
    /* Sw */ {InitKind::Sw, 0, 5, 5, kUnset, kUnset},
    /* Lw */ {InitKind::Lw, 0, 5, 6, kUnset, kUnset},
    /* Add */ {InitKind::Add, kNeedOpId | kNeedOpCode, 5, kUnset, kUnset, kUnset},
    /* Addi */ {InitKind::Addi, kNeedOpId | kNeedOpCode, 5, kUnset, kUnset, kUnset},
    /* Not */ {InitKind::Not, 0, 5, 14, kUnset, 0xAA},
    /* Jali */ {InitKind::Addr, kNeedLabels, 4, 32, kUnset, kUnset},
    /* Jal */ {InitKind::Reg, 0, 5, 33, kUnset, kUnset},
    /* Blti */ {InitKind::Blti, kNeedOpId | kNeedLabels, 4, kUnset, kUnset, kUnset},
    /* Blt */ {InitKind::Blt, kNeedOpId, 5, kUnset, kUnset, kUnset},
    /* Jeq */ {InitKind::Jeq, 0, 5, 38, kUnset, kUnset},
    /* Jeqi */ {InitKind::ValueAddr, kNeedLabels, 4, 39, kUnset, kUnset},
    /* Csei */ {InitKind::ValueAddr, kNeedLabels, 4, 40, kUnset, kUnset},
    /* Jsw */ {InitKind::Reg, 0, 5, 42, kUnset, kUnset},
    /* JrPad */ {InitKind::Reg, kNeedPad, 5, 33, kUnset, kUnset},
    /* JPad */ {InitKind::Addr, kNeedPad | kNeedLabels, 4, 32, kUnset, kUnset},
    /* JjPad */ {InitKind::Jeq, kNeedPad, 5, 38, kUnset, kUnset},
    /* Wtg */ {InitKind::None, 0, 5, 48, kUnset, kUnset},
    /* Wit */ {InitKind::None, 0, 5, 49, kUnset, kUnset},
    /* Witi */ {InitKind::Num, 0, 5, 49, kUnset, kUnset},
    /* Wnt */ {InitKind::None, 0, 5, 50, kUnset, kUnset},
    /* Lop */ {InitKind::Lop, 0, 5, 52, kUnset, kUnset},
    /* Lopi */ {InitKind::Lopi, kNeedLoopReg | kNeedLabels, 4, 51, kUnset, kUnset},
    /* Jmov */ {InitKind::Target, 0, 5, 53, kUnset, kUnset},
    /* Elw */ {InitKind::Target, 0, 5, 59, kUnset, kUnset},
    /* Eclr */ {InitKind::Mask, 0, 5, 58, kUnset, kUnset},
    /* Nlw */ {InitKind::Target, 0, 5, 54, kUnset, kUnset},
    /* Vxw */ {InitKind::Src, 0, 5, 55, kUnset, kUnset},
    /* Wjr */ {InitKind::None, 0, 5, 57, kUnset, kUnset},
    /* Frst */ {InitKind::None, 0, 5, 72, kUnset, kUnset},
    /* Drst */ {InitKind::None, 0, 5, 73, kUnset, kUnset},
    /* Cap */ {InitKind::Cap, 0, 5, 144, kUnset, kUnset},         // plus the mode's low 4 bits
    /* Capi */ {InitKind::Capi, 0, 5, 176, kUnset, kUnset},       // plus the mode's low 4 bits
    /* Capi16 */ {InitKind::Capi, 0, 7, 176, kUnset, kUnset},     // plus the mode's low 4 bits
    /* Pth */ {InitKind::Pth, 0, 8, 131, 192, kUnset},
    /* Prot */ {InitKind::Prot, 0, 8, 132, 192, kUnset},
    /* Plyi */ {InitKind::Plyi, kNeedOpId, 10, kUnset, 192, kUnset},
    /* Fmsi */ {InitKind::Fmsi, kNeedOpId, 8, kUnset, 192, kUnset},
    /* PlyiDdr */ {InitKind::PlyiDdr, kNeedOpId, 8, kUnset, 240, kUnset},
};
// clang-format on
static_assert(std::size(kRawDefs) == static_cast<size_t>(RawKind::Count));

constexpr const RawDef& raw_def(RawKind k) { return kRawDefs[static_cast<size_t>(k)]; }

// The most field values a hook computes: the size of the hooks' value slots.
constexpr int max_field_values() {
    int most = 0;
    for (const RawDef& d : kRawDefs) most = d.values > most ? d.values : most;
    return most;
}
constexpr int kMaxFields = max_field_values();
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
// Where packed values came from: the field hook that computed them and the texts it read
// (raw_attrs order). A packing error then names the operand as written, not the field.
struct FieldSource {
    RawKind kind;
    const std::string_view* texts;
};
// Packs values with `fmt` repeated `count` times; false with a reason when a value does not
// fit, a letter is unknown or the number of values differs from the layout.
bool pack_words(const Num* vals, size_t n, std::string_view fmt, int64_t count,
                std::vector<uint8_t>& out, std::string& reason,
                const FieldSource* source = nullptr);
// Whether two exact values are equal.
bool same_num(const Num& a, const Num& b);

std::string echo(std::string_view line_num, std::string_view mnemonic,
                 const std::vector<std::string_view>& operands);
// "{echo} \n{mnemonic} is not supported": a statement whose operand hook refuses every use.
std::string refusal_message(const std::string& echo_text, std::string_view mnemonic);
// "{echo} \n{mnemonic} [a], [b]"
std::string usage_message(const std::string& echo_text, std::string_view mnemonic,
                          const std::vector<std::string>& names);

}  // namespace asmcore
