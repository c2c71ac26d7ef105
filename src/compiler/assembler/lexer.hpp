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

// A number notation as the value resolver reads it: "0b", "0x", "0o" prefixed (lower-case,
// first two characters) or decimal with optional sign; single underscores between digits
// (and after a prefix); trailing white space, and leading white space before a decimal.
// Nothing when the text is not well formed.
std::optional<Num> parse_number(std::string_view text);

// The common forms without underscores, white space or overflow: decimal digits of at most
// 18, with or without a minus sign, "0x" and up to 15 hex digits, "0b" and up to 62 binary digits. False when the text
// needs the full reading.
inline bool quick_number(std::string_view t, int64_t& out) {
    size_t n = t.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    if (n == 0) return false;
    uint64_t acc = 0;
    if (n >= 3 && p[0] == '0' && p[1] == 'x') {
        if (n > 17) return false;
        for (size_t i = 2; i < n; ++i) {
            unsigned c = p[i], d;
            if (c - '0' <= 9)
                d = c - '0';
            else if ((c | 0x20) - 'a' <= 5)
                d = (c | 0x20) - 'a' + 10;
            else
                return false;
            acc = acc << 4 | d;
        }
    } else if (n >= 3 && p[0] == '0' && p[1] == 'b') {
        if (n > 64) return false;
        for (size_t i = 2; i < n; ++i) {
            unsigned d = p[i] - '0';
            if (d > 1) return false;
            acc = acc << 1 | d;
        }
    } else {
        bool neg = p[0] == '-';
        size_t i = neg ? 1 : 0;
        if (n - i > 18 || n == i) return false;
        for (; i < n; ++i) {
            unsigned d = p[i] - '0';
            if (d > 9) return false;
            acc = acc * 10 + d;
        }
        if (neg) {
            out = -static_cast<int64_t>(acc);
            return true;
        }
    }
    out = static_cast<int64_t>(acc);
    return true;
}

// A statement number as the label keys write it: decimal digits, no sign, no leading zero.
std::optional<Num> parse_statement_number(std::string_view digits);

}  // namespace asmcore
