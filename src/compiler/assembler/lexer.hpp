// Reading assembly text: lines into tokens, number notations, ASCII case mapping.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/assembler/num.hpp"

namespace asmcore {

// Cuts a line at blanks and commas, dropping empty pieces. Tab and every other byte stay in
// their token; blank and comma never occur inside a multi-byte UTF-8 sequence.
void tokenize(std::string_view line, std::vector<std::string_view>& out);

namespace lexdetail {

// Separator bytes: blank and comma.
struct SepTable {
    bool sep[256] = {};
    constexpr SepTable() {
        sep[static_cast<unsigned char>(' ')] = true;
        sep[static_cast<unsigned char>(',')] = true;
    }
};
constexpr SepTable kSep;

inline bool is_sep(char c) { return kSep.sep[static_cast<unsigned char>(c)]; }

// Bytes of `x` that are zero, each as its high bit; the lowest one is exact.
inline uint64_t zero_bytes(uint64_t x) {
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
}

// The first separator at or after p (or end): eight bytes at a time while they last, so a
// token costs one branch rather than one per byte.
inline const char* token_end(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            uint64_t hit =
                zero_bytes(x ^ 0x2020202020202020ull) | zero_bytes(x ^ 0x2C2C2C2C2C2C2C2Cull);
            if (hit) return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
    while (p < end && !is_sep(*p)) ++p;
    return p;
}

}  // namespace lexdetail

// The first `max` tokens only; returns how many were found.
size_t tokenize_n(std::string_view line, size_t max, std::string_view* out);
// The same from byte `pos` on; `pos` moves past the last token read.
inline size_t tokenize_from(std::string_view line, size_t& pos, size_t max, std::string_view* out) {
    const char* base = line.data();
    const char* p = base + pos;
    const char* end = base + line.size();
    size_t n = 0;
    while (n < max) {
        while (p < end && lexdetail::is_sep(*p)) ++p;
        if (p == end) break;
        const char* start = p;
        p = lexdetail::token_end(p, end);
        out[n++] = std::string_view(start, static_cast<size_t>(p - start));
    }
    pos = static_cast<size_t>(p - base);
    return n;
}

bool is_ascii(std::string_view s);
// ASCII-only case mapping; callers map non-ASCII text through the host.
void ascii_lower(std::string_view s, std::string& out);
void ascii_upper(std::string_view s, std::string& out);

namespace lexdetail {

// The host's ASCII white space (str.isspace): HT, LF, VT, FF, CR, FS, GS, RS, US, blank.
inline bool is_space(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= 32 && ((c >= 9 && c <= 13) || c >= 28);
}

}  // namespace lexdetail

namespace lexdetail {

// Hexadecimal digit values by byte (16 for a byte that is none), so that a long run of mixed
// digits and letters costs no mispredicted branches.
struct HexTable {
    uint8_t value[256] = {};
    constexpr HexTable() {
        for (auto& v : value) v = 16;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
inline constexpr HexTable kHex;

}  // namespace lexdetail

// A digit's value in `Base` (2, 8, 10 or 16; a-f and A-F are 10-15), or Base or more for any
// other byte.
template <unsigned Base>
inline unsigned digit_in(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if constexpr (Base == 16) return lexdetail::kHex.value[c];
    return c - unsigned{'0'};
}
inline unsigned digit_value(char c) { return digit_in<16>(c); }

// A number notation as read: its sign, base and digit text, and its magnitude when that fits
// 64 bits.
struct Notation {
    bool neg = false;
    bool fits = true;  // `magnitude` is the value's magnitude (else it has more bits)
    unsigned base = 10;
    uint64_t magnitude = 0;
    std::string_view digits;  // the digits as written, underscores included
};

// Where an underscore may stand among the digits.
enum class Underscores : uint8_t { None, Between, AlsoFirst };

namespace lexdetail {

template <unsigned Base, bool Checked>
inline void accumulate(uint64_t& acc, bool& over, unsigned d) {
    if constexpr (Checked)
        over |= __builtin_mul_overflow(acc, uint64_t{Base}, &acc) |
                __builtin_add_overflow(acc, uint64_t{d}, &acc);
    else
        acc = acc * Base + d;
}

// The digits of `Base` in [p, end) (p < end), single underscores between them as `u` allows;
// `Checked` watches for a magnitude past 64 bits, which a short text cannot reach.
template <unsigned Base, bool Checked>
[[gnu::always_inline]] inline bool scan_digits_in(const char* p, const char* end, Underscores u,
                                                  Notation& n) {
    unsigned d = digit_in<Base>(*p);
    if (d >= Base) return false;
    uint64_t acc = d;
    bool over = false;
    while (++p != end) {
        d = digit_in<Base>(*p);
        if (d >= Base) {
            // An underscore, then a digit.
            if (*p != '_' || u == Underscores::None || ++p == end) return false;
            d = digit_in<Base>(*p);
            if (d >= Base) return false;
        }
        accumulate<Base, Checked>(acc, over, d);
        if (Checked && over) break;
    }
    n.fits = !over;
    n.magnitude = acc;
    // Past 64 bits only the form is checked; the value is read from the text when needed.
    while (p != end && ++p != end) {
        if (digit_in<Base>(*p) < Base) continue;
        if (*p != '_' || u == Underscores::None || ++p == end || digit_in<Base>(*p) >= Base)
            return false;
    }
    return true;
}

}  // namespace lexdetail

// The one digit scanner: digits of `Base` (2, 8, 10 or 16), single underscores between them
// as `u` allows. Sets n.base, n.digits, n.magnitude and n.fits; false when not well formed.
template <unsigned Base>
[[gnu::always_inline]] inline bool scan_digits(std::string_view body, Underscores u, Notation& n) {
    const char* p = body.data();
    const char* end = p + body.size();
    n.base = Base;
    n.digits = body;
    if (p != end && *p == '_' && u == Underscores::AlsoFirst) ++p;
    if (p == end) return false;
    // Texts of at most this many characters hold a magnitude below 2^64.
    constexpr ptrdiff_t kShort = Base == 2 ? 64 : Base == 8 ? 21 : Base == 10 ? 19 : 16;
    if (end - p <= kShort) return lexdetail::scan_digits_in<Base, false>(p, end, u, n);
    return lexdetail::scan_digits_in<Base, true>(p, end, u, n);
}

// A number notation as the value resolver reads it: "0b", "0x", "0o" prefixed (lower-case,
// first two characters) or decimal with optional sign; single underscores between digits
// (and after a prefix); trailing white space, and leading white space before a decimal.
// False when the text is not well formed.
[[gnu::always_inline]] inline bool read_notation(std::string_view text, Notation& n) {
    using lexdetail::is_space;
    size_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    text = text.substr(0, end);
    if (end >= 2 && text[0] == '0') {
        constexpr auto u = Underscores::AlsoFirst;
        if (text[1] == 'x') return scan_digits<16>(text.substr(2), u, n);
        if (text[1] == 'b') return scan_digits<2>(text.substr(2), u, n);
        if (text[1] == 'o') return scan_digits<8>(text.substr(2), u, n);
    }
    size_t i = 0;
    while (i < end && is_space(text[i])) ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) n.neg = text[i++] == '-';
    return scan_digits<10>(text.substr(i), Underscores::Between, n);
}

// The value of a notation past 64 bits.
Num big_notation_value(const Notation& n);

// The exact value of a well-formed notation.
inline Num notation_value(const Notation& n) {
    if (!n.fits) return big_notation_value(n);
    if (!n.neg && n.magnitude <= static_cast<uint64_t>(INT64_MAX))
        return Num(static_cast<int64_t>(n.magnitude));
    if (n.neg && n.magnitude <= uint64_t{1} << 63)
        return Num(static_cast<int64_t>(uint64_t{0} - n.magnitude));
    return make_num(n.neg,
                    {static_cast<uint32_t>(n.magnitude), static_cast<uint32_t>(n.magnitude >> 32)});
}

// A number notation's value; nothing when the text is not well formed.
std::optional<Num> parse_number(std::string_view text);

// A statement number as the label keys write it: decimal digits, no sign, no leading zero.
inline std::optional<Num> parse_statement_number(std::string_view digits) {
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    Notation n;
    if (!scan_digits<10>(digits, Underscores::None, n)) return std::nullopt;
    return notation_value(n);
}

}  // namespace asmcore
