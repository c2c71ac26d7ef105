/*
 * Holds the non-template half of field computation: error tails, the fixed register and event
 * tables, the Num instantiations of the resolvers and field hooks, format-letter checks, and
 * pack_words, which turns a hook's values into little-endian bytes. When a value does not fit its
 * letter, pack_words asks operand_reason. operand_reason uses the per-hook origins table to map
 * the failing field back to the operand text as written. The echo, refusal and usage builders
 * assemble the messages that tail() or a packing reason follow.
 */
#include "compiler/assembler/fields.hpp"

#include <cstring>
#include <span>

#include "compiler/assembler/fields_impl.hpp"
#include "compiler/assembler/lexer.hpp"

namespace asmcore {

// Each tail opens with a space so it reads after the echo. Every kind except Pack adds a newline
// and names the operand; Pack appends the packing reason as it is.
std::string StmtError::tail() const {
    switch (kind) {
        case Reg:
            return " \nreg " + text + " con`t be found";
        case Value:
            return " \nreg " + text + " con`t be format";
        case Cache:
            return " \ncache addr " + text + " con`t be format";
        case Addr:
            return " \nabi addr " + text + " con`t be format";
        case Event:
            return " \nevent " + text + " con`t be found";
        case Pack:
            return " " + text;
    }
    // Reached only for a kind value outside the enum.
    return {};
}

const std::vector<NameValue>& register_table() {
    // Function-local static, built on first call; const_reg matches the %A0..%A7 form itself
    // before it scans this table.
    static const std::vector<NameValue> t = {{"%A0", 0},  {"%A1", 1},  {"%A2", 2},   {"%A3", 3},
                                             {"%A4", 4},  {"%A5", 5},  {"%A6", 6},   {"%A7", 7},
                                             {"%S0", 8},  {"%PCD", 9}, {"%PDL", 10}, {"%PAL", 11},
                                             {"%WS", 12}, {"%WL", 13}, {"%WP", 14},  {"%WA", 15}};
    return t;
}

const std::vector<NameValue>& event_table() {
    // !DRED, !PLED and !EVTG carry the same values as !E0, !E1 and !E2, so event_id's OR gives
    // identical mask bits for either spelling.
    static const std::vector<NameValue> t = {
        {"!E0", 1},      {"!E1", 2},     {"!E2", 4},     {"!E3", 8},     {"!E4", 16},
        {"!E5", 32},     {"!E6", 64},    {"!E7", 128},   {"!E8", 256},   {"!E9", 512},
        {"!E10", 1024},  {"!E11", 2048}, {"!E12", 4096}, {"!E13", 8192}, {"!E14", 16384},
        {"!E15", 32768}, {"!DRED", 1},   {"!PLED", 2},   {"!EVTG", 4}};
    return t;
}

// The exact (Num) instantiations of the templated resolvers.
Num get_reg_id(Env& env, std::string_view tag) { return reg_id<Num>(env, tag); }
Num get_real_value(Env& env, std::string_view tag) { return real_value<Num>(env, tag); }
Num get_cache_addr(Env& env, std::string_view tag) { return cache_addr<Num>(env, tag); }
Num get_abi_addr(Env& env, std::string_view tag) { return abi_addr<Num>(env, tag); }
Num get_event_id(Env& env, std::string_view tag) { return event_id<Num>(env, tag); }

// A hook's attribute names come from the _init kind it reads, so hooks that share an InitKind
// share their attribute list.
const char* const* raw_attrs(RawKind k) { return init_attrs(raw_def(k).reads); }
unsigned raw_needs(RawKind k) { return raw_def(k).needs; }

// The Num-only entry to fields_of. The Wide instantiation is used directly by the fast path.
int compute_fields(RawKind k, const std::string_view* t, const ClassVals& cv, Env& env, Num* out) {
    return fields_of<Num>(k, t, cv, env, out);
}

bool letter_of(char c, Letter& l) {
    switch (c) {
        case 'i':
            // Each letter's size is its byte count, and its lo..hi range is what pack_words
            // accepts: only 'i' admits negatives.
            l = {4, INT32_MIN, INT32_MAX};
            return true;
        case 'I':
            l = {4, 0, UINT32_MAX};
            return true;
        case 'H':
            l = {2, 0, 65535};
            return true;
        case 'B':
            l = {1, 0, 255};
            return true;
        default:
            return false;
    }
}

bool check_layout(std::string_view fmt, int64_t count, size_t n, std::string& reason) {
    // Every letter is checked before the count, so an unknown letter is reported even when the
    // count is also wrong.
    Letter l{1, 0, 0};
    for (char c : fmt) {
        if (!letter_of(c, l)) {
            reason = "format letter '" + std::string(1, c) + "' of '" + std::string(fmt) +
                     "' is not one of i, I, H, B";
            return false;
        }
    }
    // A negative count is treated as zero repetitions.
    uint64_t reps = count > 0 ? static_cast<uint64_t>(count) : 0;
    // For example, fmt "IB" with count 2 needs n = 4. An empty fmt accepts only n = 0, and the
    // SIZE_MAX test keeps reps * size from wrapping.
    if (fmt.empty() ? n != 0 : (reps > SIZE_MAX / fmt.size() || n != reps * fmt.size())) {
        reason = "needs " + std::to_string(reps) + " x " + std::to_string(fmt.size()) +
                 " field values for '" + std::string(fmt) + "', got " + std::to_string(n);
        return false;
    }
    return true;
}

namespace {

// A field that a hook packs without a mask, and the operand it holds.
struct Origin {
    // The kinds name where a field's value comes from: an operand's value, a jump target, a cache
    // address, an operand's upper bits, the length-plus-phase sum, or one of the three class
    // values.
    enum Kind : uint8_t { Value, Target, Cache, High, LengthPhase, OpId, OpCode, LoopReg } kind;
    int8_t field;    // the field, counted among the hook's values
    int8_t operand;  // the text it reads (LengthPhase: length's)
    int8_t other;    // High: the field of the low byte; LengthPhase: phase's text
};

// Per hook, the fields that can leave their letter's range (the order of fields_of's values,
// texts in raw_attrs order). Masked and fixed fields are not listed: they always fit.
std::span<const Origin> origins(RawKind k) {
    using O = Origin;
    // Each entry is {kind, field, operand, other}. For example, Caps lists field 1 (mode) read
    // from text 0, and Movi lists field 0 from text 1.
    switch (k) {
        case RawKind::Caps: {
            static const O o[] = {{O::Value, 1, 0, 0}};
            return o;
        }
        case RawKind::Movi: {
            static const O o[] = {{O::Value, 0, 1, 0}};
            return o;
        }
        case RawKind::Swi: {
            static const O o[] = {{O::Value, 0, 0, 0}, {O::Cache, 1, 1, 0}};
            return o;
        }
        case RawKind::Sw: {
            static const O o[] = {{O::Cache, 1, 1, 0}};
            return o;
        }
        case RawKind::Lw: {
            static const O o[] = {{O::Cache, 0, 1, 0}};
            return o;
        }
        case RawKind::Add:
        case RawKind::Blt: {
            static const O o[] = {{O::OpCode, 2, 0, 0}, {O::OpId, 4, 0, 0}};
            // Add and Blt share one array: Add gets both entries, and Blt only the OpId at field
            // 4.
            return k == RawKind::Add ? std::span<const O>(o) : std::span<const O>(o + 1, 1);
        }
        case RawKind::Addi: {
            static const O o[] = {{O::Value, 0, 2, 0}, {O::OpCode, 2, 0, 0}, {O::OpId, 4, 0, 0}};
            return o;
        }
        case RawKind::Jali:
        case RawKind::JPad: {
            static const O o[] = {{O::Target, 1, 0, 0}};
            return o;
        }
        case RawKind::Blti: {
            static const O o[] = {{O::Value, 0, 1, 0}, {O::Target, 1, 2, 0}, {O::OpId, 3, 0, 0}};
            return o;
        }
        case RawKind::Jeqi: {
            static const O o[] = {{O::Value, 0, 0, 0}, {O::Target, 1, 1, 0}};
            return o;
        }
        case RawKind::Csei: {
            static const O o[] = {{O::Target, 0, 1, 0}, {O::Value, 1, 0, 0}};
            return o;
        }
        case RawKind::Witi: {
            static const O o[] = {{O::Value, 0, 0, 0}};
            return o;
        }
        case RawKind::Lopi: {
            static const O o[] = {{O::Value, 0, 0, 0}, {O::Target, 1, 1, 0}, {O::LoopReg, 2, 0, 0}};
            return o;
        }
        case RawKind::Cap:
        case RawKind::Pth: {
            static const O o[] = {{O::Value, 3, 0, 0}, {O::Value, 2, 0, 0}};
            // Cap reports field 3 and Pth field 2, both filled from text 0 (the channel).
            return k == RawKind::Cap ? std::span<const O>(o, 1) : std::span<const O>(o + 1, 1);
        }
        case RawKind::Capi: {
            static const O o[] = {
                {O::Value, 0, 3, 0}, {O::Value, 1, 2, 0}, {O::Value, 2, 1, 0}, {O::Value, 3, 0, 0}};
            return o;
        }
        case RawKind::Prot: {
            static const O o[] = {{O::Value, 0, 1, 0}, {O::Value, 2, 0, 0}, {O::Value, 4, 2, 0}};
            return o;
        }
        case RawKind::Plyi: {
            // Plyi's High entries: field 2 is addr (text 1) above its low byte in field 1, and
            // field 8 is amp (text 3) above field 7.
            static const O o[] = {{O::Value, 0, 5, 0},       {O::High, 2, 1, 1},
                                  {O::Value, 3, 0, 0},       {O::OpId, 4, 0, 0},
                                  {O::LengthPhase, 5, 2, 6}, {O::Value, 6, 4, 0},
                                  {O::High, 8, 3, 7}};
            return o;
        }
        case RawKind::Fmsi: {
            static const O o[] = {{O::Value, 0, 1, 0}, {O::OpId, 3, 0, 0}, {O::Value, 4, 2, 0}};
            return o;
        }
        case RawKind::PlyiDdr: {
            static const O o[] = {
                {O::Value, 0, 0, 0}, {O::OpId, 3, 0, 0}, {O::Value, 4, 3, 0}, {O::Value, 5, 1, 0}};
            return o;
        }
        default:
            return {};
    }
}

// The text as written, with its value after it when the text is not that value's decimal.
std::string written(std::string_view text, const Num& v, const char* what = "") {
    // For example, text "0x10" with value 16 gives "0x10 (16)" and text "16" gives "16"; a
    // non-empty `what` always adds the parenthesis.
    std::string d = to_decimal(v);
    if (!*what && d == text) return std::string(text);
    return std::string(text) + " (" + what + d + ")";
}

std::string outside(const Num& lo, const Num& hi) {
    return " is outside " + to_decimal(lo) + " to " + to_decimal(hi);
}

// The reason field `i` of hook `src.kind` does not fit the letter range lo..hi, naming its
// operand; empty when the field is not one that an operand fills unmasked.
std::string operand_reason(const FieldSource& src, const Num* vals, size_t n, size_t i,
                           int64_t lo, int64_t hi) {
    const char* const* names = raw_attrs(src.kind);
    for (const Origin& o : origins(src.kind)) {
        // Only the entry for the failing field counts; the loop returns on the first match.
        if (static_cast<size_t>(o.field) != i) continue;
        const Num& v = vals[i];
        std::string name = names[o.operand] ? names[o.operand] : "";
        std::string_view text = src.texts[o.operand];
        std::string r = "does not fit: ";
        switch (o.kind) {
            case Origin::Value:
            case Origin::Cache:
                return r + name + " " + written(text, v) + outside(lo, hi);
            case Origin::Target:
                return r + name + " " + written(text, v, "word ") + outside(lo, hi);
            case Origin::High: {
                // The field is the operand shifted right by 8; the byte below it is its low byte.
                if (static_cast<size_t>(o.other) >= n) return {};
                // Rebuilds the whole operand as field * 256 + low byte and widens the range to
                // match, e.g. an H field's 0..65535 becomes 0..16777215.
                Num whole = add(shl(v, 8), vals[o.other]);
                return r + name + " " + written(text, whole) +
                       outside(lo * 256, hi * 256 + 255);
            }
            case Origin::LengthPhase: {
                // The field is length shifted left by 16, plus phase: a phase beyond 16 bits
                // carries, so only the sum can fail.
                std::string phase = names[o.other];
                return r + name + " * 65536 + " + phase + " = " + to_decimal(v) + " (" + name +
                       " " + std::string(text) + ", " + phase + " " +
                       std::string(src.texts[o.other]) + ")" + outside(lo, hi);
            }
            case Origin::OpId:
                return r + "op_id " + to_decimal(v) + outside(lo, hi);
            case Origin::OpCode:
                return r + "op_code " + to_decimal(v) + outside(lo, hi);
            case Origin::LoopReg: {
                // The field is loop_reg shifted left by 4.
                int64_t first = lo >= 0 ? (lo + 15) / 16 : -((-lo) / 16);
                return r + "loop_reg " + to_decimal(shr(v, 4)) + outside(first, hi >> 4);
            }
        }
    }
    return {};
}

}  // namespace

// Compares by form: a small and a big Num never compare equal here, and big ones compare sign and
// magnitude.
bool same_num(const Num& a, const Num& b) {
    if (a.big != b.big) return false;
    if (!a.big) return a.v == b.v;
    return a.neg == b.neg && a.mag() == b.mag();
}

bool pack_words(const Num* vals, size_t n, std::string_view fmt, int64_t count,
                std::vector<uint8_t>& out, std::string& reason, const FieldSource* source) {
    if (!check_layout(fmt, count, n, reason)) return false;
    size_t nl = fmt.size();
    // Bytes already in `out` are kept. On failure, out is cut back to this point, so no part of
    // the statement stays.
    size_t start = out.size();
    for (size_t i = 0; i < n; ++i) {
        // Letters cycle with i % nl, so value i uses the letter of its position inside the
        // repeated fmt.
        char c = fmt[i % nl];
        Letter l{1, 0, 0};
        letter_of(c, l);
        const Num& v = vals[i];
        if (!in_range(v, l.lo, l.hi)) {
            out.resize(start);
            if (source) {
                // A reason that names the operand is preferred. The generic field-index message is
                // the fallback when there is no source or origin entry.
                std::string named = operand_reason(*source, vals, n, i, l.lo, l.hi);
                if (!named.empty()) {
                    reason = std::move(named);
                    return false;
                }
            }
            reason = "field " + std::to_string(i) + " ('" + std::string(1, c) + "') value " +
                     to_decimal(v) + " is outside " + std::to_string(l.lo) + " to " +
                     std::to_string(l.hi);
            return false;
        }
        // Once in range, v.v holds the value, and two's complement gives the bytes, e.g. -1 under
        // 'i' packs FF FF FF FF, lowest byte first.
        uint64_t u = static_cast<uint64_t>(v.v);
        for (int b = 0; b < l.size; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    return true;
}

std::string echo(std::string_view line_num, std::string_view mnemonic,
                 const std::vector<std::string_view>& operands) {
    std::string s = "in line ";
    s.append(line_num);
    s.append(": ");
    s.append(mnemonic);
    s.push_back(' ');
    for (size_t i = 0; i < operands.size(); ++i) {
        if (i) s.append(", ");
        s.append(operands[i]);
    }
    return s;
}

std::string refusal_message(const std::string& echo_text, std::string_view mnemonic) {
    return echo_text + " \n" + std::string(mnemonic) + " is not supported";
}

// For example, the echo, then a newline, then "movi [target], [value]", listing the bracketed
// names comma-separated.
std::string usage_message(const std::string& echo_text, std::string_view mnemonic,
                          const std::vector<std::string>& names) {
    std::string s = echo_text;
    s.append(" \n");
    s.append(mnemonic);
    s.push_back(' ');
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s.append(", ");
        s.push_back('[');
        s.append(names[i]);
        s.push_back(']');
    }
    return s;
}

}  // namespace asmcore
