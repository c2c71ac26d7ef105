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
            uint64_t hit = zero_bytes(x ^ 0x2020202020202020ull) |
                           zero_bytes(x ^ 0x2C2C2C2C2C2C2C2Cull);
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

constexpr uint8_t kNotDigit = 0xFF;

// Digit values of the number notations: 0-9, then a-f and A-F as 10-15; kNotDigit for every
// other byte, the underscore included.
struct DigitTable {
    uint8_t value[256] = {};
    constexpr DigitTable() {
        for (auto& v : value) v = kNotDigit;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
constexpr DigitTable kDigits;

// The host's ASCII white space (str.isspace): HT, LF, VT, FF, CR, FS, GS, RS, US, blank.
inline bool is_space(unsigned char c) { return (c >= 9 && c <= 13) || (c >= 28 && c <= 32); }

}  // namespace lexdetail

inline unsigned digit_value(char c) { return lexdetail::kDigits.value[static_cast<unsigned char>(c)]; }

// A number notation as read: its sign, base and digit text, and its magnitude when that fits
// 64 bits.
struct Notation {
    bool neg = false;
    bool fits = true;        // `magnitude` is the value's magnitude (else it has more bits)
    unsigned base = 10;
    uint64_t magnitude = 0;
    std::string_view digits;  // the digits as written, underscores included
};

// Where an underscore may stand among the digits.
enum class Underscores : uint8_t { None, Between, AlsoFirst };

// The one digit scanner: digits of n.base, single underscores between them as `u` allows.
// Sets n.digits, n.magnitude and n.fits; false when the text is not well formed.
inline bool scan_digits(std::string_view body, Underscores u, Notation& n) {
    const char* p = body.data();
    const char* end = p + body.size();
    n.digits = body;
    if (p != end && *p == '_' && u == Underscores::AlsoFirst) ++p;
    if (p == end) return false;
    uint64_t acc = 0;
    bool over = false;
    const uint64_t base = n.base;
    while (true) {
        unsigned d = digit_value(*p);
        if (d >= base) return false;
        over |= __builtin_mul_overflow(acc, base, &acc) | __builtin_add_overflow(acc, d, &acc);
        if (++p == end) break;
        if (*p == '_') {
            if (u == Underscores::None || ++p == end) return false;
        }
    }
    n.magnitude = acc;
    n.fits = !over;
    return true;
}

// A number notation as the value resolver reads it: "0b", "0x", "0o" prefixed (lower-case,
// first two characters) or decimal with optional sign; single underscores between digits
// (and after a prefix); trailing white space, and leading white space before a decimal.
// False when the text is not well formed.
inline bool read_notation(std::string_view text, Notation& n) {
    size_t end = text.size();
    while (end > 0 && lexdetail::is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    text = text.substr(0, end);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'x' || text[1] == 'o')) {
        n.base = text[1] == 'b' ? 2 : text[1] == 'x' ? 16 : 8;
        return scan_digits(text.substr(2), Underscores::AlsoFirst, n);
    }
    size_t i = 0;
    while (i < text.size() && lexdetail::is_space(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.neg = text[i++] == '-';
    return scan_digits(text.substr(i), Underscores::Between, n);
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
    return make_num(n.neg, {static_cast<uint32_t>(n.magnitude),
                            static_cast<uint32_t>(n.magnitude >> 32)});
}

// A number notation's value; nothing when the text is not well formed.
std::optional<Num> parse_number(std::string_view text);

// A statement number as the label keys write it: decimal digits, no sign, no leading zero.
std::optional<Num> parse_statement_number(std::string_view digits);

}  // namespace asmcore
