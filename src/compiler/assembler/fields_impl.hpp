// The resolvers and field hooks as templates over the value type: exact Num, or the 128-bit
// Wide of the compile's fast path, which marks `inexact` when a value would leave 128 bits;
// the caller then runs the hook again with Num. Resolver errors depend on the operand texts
// alone, so both give the same fields and the same errors in the same order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compiler/assembler/fields.hpp"
#include "compiler/assembler/lexer.hpp"

namespace asmcore {

// Set by the Wide path when a value left 128 bits (the fields it returned are then void).
// A compile puts back the flag it found when it returns, so a compile started from caller
// code in the middle of another one leaves the other's flag as it was.
inline bool inexact = false;

// Declared only: each value type the hooks run on supplies a specialization with the same static
// operations.
template <class V>
struct Arith;

template <>
struct Arith<Num> {
    // The exact type passes values through and gets every operation from the Num library, so it
    // never sets inexact.
    static const Num& from(const Num& n) { return n; }
    static Num of(const Notation& n) { return notation_value(n); }
    static Num shl(const Num& x, unsigned k) { return asmcore::shl(x, k); }
    static Num shr(const Num& x, unsigned k) { return asmcore::shr(x, k); }
    static Num add(const Num& a, const Num& b) { return asmcore::add(a, b); }
    static int64_t bits(const Num& x, unsigned lo, unsigned w) { return asmcore::bits(x, lo, w); }
    static Num bor(const Num& a, const Num& b) { return asmcore::bor(a, b); }
};

// The compile's fast value type: 128 bits hold every literal of up to 64 bits (so every
// 64-bit threshold) with its sign, and the shifts and sums of the field hooks on them,
// without the exact form.
using Wide = __int128;

template <>
struct Arith<Wide> {
    // A small Num converts directly. A big one is read as 32-bit limbs, lowest first, and more
    // than 3 limbs sets inexact and returns 0, whose value is then void.
    static Wide from(const Num& n) {
        if (!n.big) return n.v;
        const auto& m = n.mag();
        if (m.size() > 3) {
            inexact = true;
            return 0;
        }
        Wide w = 0;
        for (size_t i = m.size(); i-- > 0;) w = w * (Wide{1} << 32) + m[i];
        return n.neg ? -w : w;
    }
    // A notation's value; past 64 bits through the exact form, and a long text is left to
    // the exact rerun at once rather than converted twice.
    static Wide of(const Notation& n) {
        // The common case takes the magnitude as read; only a notation whose magnitude did not fit
        // goes to the cold path.
        if (!n.fits) [[unlikely]]
            return of_long(n);
        Wide m = static_cast<Wide>(n.magnitude);
        return n.neg ? -m : m;
    }
    [[gnu::noinline, gnu::cold]] static Wide of_long(const Notation& n) {
        // Up to 128 digits go through the exact value, and from() may still flag it; longer texts
        // set inexact without converting.
        if (n.digits.size() <= 128) return from(notation_value(n));
        inexact = true;
        return 0;
    }
    static Wide shl(Wide x, unsigned k) {
        Wide r;
        // The shift is done as a multiplication by 2^k so that overflow is detected, which a plain
        // shift would not report; the hooks shift by 4, 8 or 16.
        if (__builtin_mul_overflow(x, Wide{1} << k, &r)) inexact = true;
        return r;
    }
    // An arithmetic shift, rounding toward minus infinity for negatives as the exact shr is
    // expected to, and it cannot overflow.
    static Wide shr(Wide x, unsigned k) { return x >> k; }
    static Wide add(Wide a, Wide b) {
        Wide r;
        if (__builtin_add_overflow(a, b, &r)) inexact = true;
        return r;
    }
    // Reads the low 64 bits as two's complement, then w bits from bit lo; w must stay below 64
    // (the hooks use at most 32). For example, bits(-1, 0, 4) is 15.
    static int64_t bits(Wide x, unsigned lo, unsigned w) {
        auto low = static_cast<uint64_t>(static_cast<unsigned __int128>(x));
        return static_cast<int64_t>((low >> lo) & ((uint64_t{1} << w) - 1));
    }
    static Wide bor(Wide a, Wide b) { return a | b; }
};

inline std::optional<Num> const_reg(std::string_view name) {
    // "%A0".."%A7" first: the names the kernel compiler writes.
    if (name.size() == 3 && name[0] == '%' && name[1] == 'A' && name[2] >= '0' && name[2] <= '7')
        return Num(name[2] - '0');
    for (const auto& e : register_table())
        if (name == e.name) return Num(e.value);
    return std::nullopt;
}

inline std::optional<Num> const_event(std::string_view name) {
    for (const auto& e : event_table())
        if (name == e.name) return Num(e.value);
    return std::nullopt;
}

template <class V, class E>
V reg_id(E& env, std::string_view tag) {
    // Only the Env decides: the tables above matter only if the Env consults them. A miss throws
    // Reg naming the tag as written.
    if (auto v = env.reg_lookup(tag)) return Arith<V>::from(*v);
    throw StmtError{StmtError::Reg, std::string(tag)};
}

template <class V, class E>
V event_id(E& env, std::string_view tag) {
    std::string stripped;
    // Spaces are removed anywhere only when present, avoiding a copy. For example, "!E0 | !E3"
    // becomes "!E0|!E3", which ORs 1 and 8 into 9.
    if (tag.find(' ') != std::string_view::npos) {
        for (char c : tag)
            if (c != ' ') stripped.push_back(c);
        tag = stripped;
    }
    V mask(0);
    size_t start = 0;
    while (true) {
        size_t bar = tag.find('|', start);
        std::string_view piece =
            tag.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        // An empty piece, as from a trailing or doubled '|', or one without '!', fails with that
        // piece as the error text.
        if (piece.empty() || piece[0] != '!') throw StmtError{StmtError::Event, std::string(piece)};
        auto v = env.event_lookup(piece);
        if (!v) throw StmtError{StmtError::Event, std::string(piece)};
        mask = Arith<V>::bor(mask, Arith<V>::from(*v));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return mask;
}

template <class V, class E>
V real_value(E& env, std::string_view tag) {
    // A leading '!' makes a value an event mask, so event names can be used wherever a plain value
    // is read.
    if (!tag.empty() && tag[0] == '!') return event_id<V>(env, tag);
    Notation n;
    if (!read_notation(tag, n)) throw StmtError{StmtError::Value, std::string(tag)};
    return Arith<V>::of(n);
}

template <class V, class E>
V cache_addr(E&, std::string_view tag) {
    // A missing '&' names the whole tag in the error, and a bad number names only the text after
    // the '&'.
    if (tag.empty() || tag[0] != '&') throw StmtError{StmtError::Cache, std::string(tag)};
    std::string_view rest = tag.substr(1);
    Notation n;
    if (!read_notation(rest, n)) throw StmtError{StmtError::Cache, std::string(rest)};
    return Arith<V>::of(n);
}

template <class V, class E>
V abi_addr(E& env, std::string_view tag) {
    if (tag.empty() || (tag[0] != '$' && tag[0] != '.'))
        throw StmtError{StmtError::Addr, std::string(tag)};
    if (tag[0] == '$') {
        // $N names word N of the program body; it must start a statement or end the program.
        // Lower-casing, which the key gets, changes no ASCII digit and makes none.
        auto n = parse_statement_number(tag.substr(1));
        if (n) {
            // N counts words of the body, so the header length is added to give the word address
            // that the boundary check and the field expect.
            Num addr = asmcore::add(*n, env.header_len());
            if (env.word_is_boundary(addr)) return Arith<V>::from(addr);
        }
        // A text that is not a statement number and a number that lands inside a statement both
        // give the same Addr error.
        throw StmtError{StmtError::Addr, std::string(tag)};
    }
    std::string key;
    // Labels are keyed lower-case, so the target is lower-cased through the Env before lookup; the
    // error keeps the original spelling.
    env.lower(tag, key);
    if (auto v = env.label_lookup(key)) return Arith<V>::from(*v);
    throw StmtError{StmtError::Addr, std::string(tag)};
}

template <class V, class E>
int fields_of(RawKind k, const std::string_view* t, const ClassVals& cv, E& env, V* out) {
    using A = Arith<V>;
    const RawDef& def = raw_def(k);
    // Hooks whose RawDef opcode is kUnset take the first word's top byte from the class's op_id,
    // and the rest use the fixed byte.
    const V op = def.opcode == kUnset ? A::from(cv.op_id) : V(def.opcode);  // first word's top byte
    const int64_t second = def.second;  // second word's top byte
    int n = 0;
    // out must have room for def.values entries; the multi-word zeros (cv.pad) are not written
    // here.
    auto put = [&](const V& v) { out[n++] = v; };
    auto zero = [&](int count) {
        for (int i = 0; i < count; ++i) out[n++] = V(0);
    };
    switch (k) {
        case RawKind::Base:
            break;
        case RawKind::Nop:
        case RawKind::Stop:
        case RawKind::Wtg:
        case RawKind::Wnt:
        case RawKind::Wjr:
        case RawKind::Frst:
            // Statements with no operand: four zero fields, then the top byte.
            zero(4), put(op);
            break;
        case RawKind::Caps: {
            V mode = real_value<V>(env, t[0]);
            V reg = reg_id<V>(env, t[1]);
            put(0), put(mode), put(reg), put(op);
            break;
        }
        case RawKind::Movi: {
            V target = reg_id<V>(env, t[0]);
            V value = real_value<V>(env, t[1]);
            put(value), put(target), put(0), put(0), put(op);
            break;
        }
        case RawKind::Mov: {
            V target = reg_id<V>(env, t[0]);
            V src = A::shl(reg_id<V>(env, t[1]), 4);
            put(0), put(target), put(0), put(src), put(op);
            break;
        }
        case RawKind::Dbg:
            zero(3), put(A::shl(reg_id<V>(env, t[0]), 4)), put(op);
            break;
        case RawKind::Swi: {
            // t[1] is resolved before t[0], so when both are bad the cache error is the one
            // thrown; both value types keep this order.
            V addr = cache_addr<V>(env, t[1]);
            V value = real_value<V>(env, t[0]);
            put(value), put(addr), put(0), put(0), put(op);
            break;
        }
        case RawKind::Sw: {
            V target = A::shl(reg_id<V>(env, t[0]), 4);
            V addr = cache_addr<V>(env, t[1]);
            put(0), put(addr), put(0), put(target), put(op);
            break;
        }
        case RawKind::Lw: {
            V target = reg_id<V>(env, t[0]);
            V addr = cache_addr<V>(env, t[1]);
            put(addr), put(target), put(0), put(0), put(op);
            break;
        }
        case RawKind::Add: {
            V a = A::shl(reg_id<V>(env, t[1]), 4);
            V b = reg_id<V>(env, t[2]);
            // The source field packs two registers: a * 16 + b, e.g. registers 2 and 3 give 35.
            V src = A::add(a, b);
            V target = reg_id<V>(env, t[0]);
            put(0), put(target), put(A::from(cv.op_code)), put(src), put(op);
            break;
        }
        case RawKind::Addi: {
            V src = A::shl(reg_id<V>(env, t[1]), 4);
            V target = reg_id<V>(env, t[0]);
            V value = real_value<V>(env, t[2]);
            put(value), put(target), put(A::from(cv.op_code)), put(src), put(op);
            break;
        }
        case RawKind::Not: {
            V target = reg_id<V>(env, t[0]);
            V src = reg_id<V>(env, t[1]);
            put(0), put(target), put(V(def.op_code)), put(src), put(op);
            break;
        }
        case RawKind::Jali:
        case RawKind::JPad:
            put(0), put(abi_addr<V>(env, t[0])), put(0), put(op);
            break;
        case RawKind::Jal:
        case RawKind::JrPad:
            put(0), put(reg_id<V>(env, t[0])), zero(2), put(op);
            break;
        case RawKind::Blti: {
            V reg = reg_id<V>(env, t[0]);
            V imm = real_value<V>(env, t[1]);
            V addr = abi_addr<V>(env, t[2]);
            put(imm), put(addr), put(A::shl(reg, 4)), put(op);
            break;
        }
        case RawKind::Blt: {
            V a = reg_id<V>(env, t[0]);
            V b = reg_id<V>(env, t[1]);
            V c = reg_id<V>(env, t[2]);
            put(0), put(c), put(0), put(A::add(A::shl(a, 4), b)), put(op);
            break;
        }
        case RawKind::Jeq:
        case RawKind::JjPad: {
            V reg = reg_id<V>(env, t[0]);
            V addr_reg = reg_id<V>(env, t[1]);
            put(0), put(addr_reg), put(0), put(A::shl(reg, 4)), put(op);
            break;
        }
        case RawKind::Jeqi: {
            V value = real_value<V>(env, t[0]);
            V addr = abi_addr<V>(env, t[1]);
            put(value), put(addr), put(0), put(op);
            break;
        }
        case RawKind::Csei: {
            V value = real_value<V>(env, t[0]);
            V addr = abi_addr<V>(env, t[1]);
            put(addr), put(value), put(0), put(op);
            break;
        }
        case RawKind::Jsw: {
            V reg = A::shl(reg_id<V>(env, t[0]), 4);
            // The same shifted register goes into fields 1 and 3.
            put(0), put(reg), put(0), put(reg), put(op);
            break;
        }
        case RawKind::Wit:
            put(1), zero(3), put(op);
            break;  // a wait of one
        case RawKind::Witi:
            put(real_value<V>(env, t[0])), zero(3), put(op);
            break;
        case RawKind::Lop: {
            V threshold = reg_id<V>(env, t[0]);
            V addr = reg_id<V>(env, t[1]);
            put(0), put(addr), put(0), put(threshold), put(op);
            break;
        }
        case RawKind::Lopi: {
            // The loop register comes from the class, not from an operand; it is resolved before
            // the target and the value.
            V loop = A::shl(A::from(cv.loop_reg), 4);
            V addr = abi_addr<V>(env, t[1]);
            V value = real_value<V>(env, t[0]);
            put(value), put(addr), put(loop), put(op);
            break;
        }
        case RawKind::Jmov:
        case RawKind::Elw:
        case RawKind::Nlw:
            put(0), put(reg_id<V>(env, t[0])), zero(2), put(op);
            break;
        case RawKind::Eclr:
            put(event_id<V>(env, t[0])), zero(3), put(op);
            break;
        case RawKind::Vxw:
            zero(3), put(A::shl(reg_id<V>(env, t[0]), 4)), put(op);
            break;
        case RawKind::Drst:
            // A fixed all-ones first field; nothing is read.
            put(V(int64_t{0xFFFFFFFF})), zero(3), put(op);
            break;
        case RawKind::Cap: {
            V chnl = real_value<V>(env, t[0]);
            V mode = real_value<V>(env, t[1]);
            // The top field is the fixed opcode plus the mode's low 4 bits, e.g. mode 21 adds 5.
            zero(3), put(chnl), put(def.opcode + A::bits(mode, 0, 4));
            break;
        }
        case RawKind::Capi: {
            V chnl = real_value<V>(env, t[0]);
            V delay = real_value<V>(env, t[1]);
            V cap_len = real_value<V>(env, t[2]);
            V ply_len = real_value<V>(env, t[3]);
            V mode = real_value<V>(env, t[4]);
            put(ply_len), put(cap_len), put(delay), put(chnl);
            put(def.opcode + A::bits(mode, 0, 4));
            break;
        }
        case RawKind::Capi16: {
            V chnl = real_value<V>(env, t[0]);
            // Each length keeps only its low 10 bits, then they are spread over bytes: for
            // example, ply_len 1023 gives 255 in the first field and 3 in the low bits of the
            // second.
            int64_t delay = A::bits(real_value<V>(env, t[1]), 0, 10);
            int64_t cap_len = A::bits(real_value<V>(env, t[2]), 0, 10);
            int64_t ply_len = A::bits(real_value<V>(env, t[3]), 0, 10);
            V mode = real_value<V>(env, t[4]);
            put(ply_len & 255);
            put(((ply_len >> 8) & 3) + ((cap_len & 63) << 2));
            put(((cap_len >> 6) & 15) + ((delay & 15) << 4));
            put((delay >> 4) & 63);
            put(0);
            put(A::bits(chnl, 0, 16));
            put(def.opcode + A::bits(mode, 0, 4));
            break;
        }
        case RawKind::Pth: {
            V chnl = real_value<V>(env, t[0]);
            V threshold = real_value<V>(env, t[1]);
            // The threshold is split into its high 32 bits in the first word and its low 32 bits
            // in the second, each fitting a 32-bit field.
            put(A::bits(threshold, 32, 32)), put(0), put(chnl), put(op);
            put(A::bits(threshold, 0, 32)), put(0), put(0), put(second);
            break;
        }
        case RawKind::Prot: {
            V chnl = real_value<V>(env, t[0]);
            V rot_i = real_value<V>(env, t[1]);
            V rot_q = real_value<V>(env, t[2]);
            put(rot_i), put(0), put(chnl), put(op);
            put(rot_q), put(0), put(0), put(second);
            break;
        }
        case RawKind::Plyi: {
            V frame = real_value<V>(env, t[0]);
            V addr = real_value<V>(env, t[1]);
            V length = real_value<V>(env, t[2]);
            V amp = real_value<V>(env, t[3]);
            V bias = real_value<V>(env, t[4]);
            V freq = real_value<V>(env, t[5]);
            V phase = real_value<V>(env, t[6]);
            // addr is split into its low byte and the rest above it. length is shifted by 16 and
            // phase added, so only their sum is range-checked.
            put(freq), put(A::bits(addr, 0, 8)), put(A::shr(addr, 8)), put(frame), put(op);
            put(A::add(A::shl(length, 16), phase)), put(bias), put(A::bits(amp, 0, 8));
            put(A::shr(amp, 8)), put(second);
            break;
        }
        case RawKind::Fmsi: {
            V freq = real_value<V>(env, t[1]);
            V phase = real_value<V>(env, t[2]);
            V dds = real_value<V>(env, t[0]);
            // The dds value is split into its upper and lower 16 bits, one in each word.
            put(freq), put(A::bits(dds, 16, 16)), put(0), put(op);
            put(phase), put(A::bits(dds, 0, 16)), put(0), put(second);
            break;
        }
        case RawKind::PlyiDdr: {
            V addr = real_value<V>(env, t[0]);
            V last_page = real_value<V>(env, t[1]);
            V times = real_value<V>(env, t[2]);
            V delay = real_value<V>(env, t[3]);
            V has_load = real_value<V>(env, t[6]);
            V is_load = real_value<V>(env, t[7]);
            V mode = real_value<V>(env, t[4]);
            V fifo = real_value<V>(env, t[5]);
            // Four operands are folded into one flags field: has_load at bit 15, is_load at bit
            // 14, mode's two bits at bits 2-3, and fifo at bits 0-1.
            int64_t flags = (A::bits(has_load, 0, 1) << 15) + (A::bits(is_load, 0, 1) << 14) +
                            (A::bits(mode, 0, 2) << 2) + A::bits(fifo, 0, 2);
            put(addr), put(flags), put(A::bits(times, 8, 8)), put(op);
            put(delay), put(last_page), put(A::bits(times, 0, 8)), put(second);
            break;
        }
        case RawKind::Count:
            break;
    }
    // The count returned excludes pad zeros; callers append cv.pad zeros after these values.
    return n;
}

}  // namespace asmcore
