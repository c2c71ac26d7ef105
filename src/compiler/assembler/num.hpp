// Exact integers for operand values: an int64 fast form, and a sign-magnitude big form for
// literals and results that leave it. Only what the word layouts need: shifts by small counts,
// addition, bit fields of the two's-complement form, decimal text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asmcore {

struct Num {
    int64_t v = 0;     // small form
    bool big = false;  // value does not fit int64: sign and magnitude hold it
    bool neg = false;  // big form only
    // Big form: magnitude, little-endian limbs, no top zero limb. Shared and immutable, so
    // copying a small Num stays two words and a null pointer.
    std::shared_ptr<const std::vector<uint32_t>> limbs;

    Num() = default;
    Num(int64_t x) : v(x) {}  // NOLINT: small values convert freely
    const std::vector<uint32_t>& mag() const { return *limbs; }
};

// Builds a Num from sign and magnitude, choosing the small form when it fits.
Num make_num(bool neg, std::vector<uint32_t> mag);

Num shl(const Num& x, unsigned count);  // x << count, count <= 32
Num shr(const Num& x, unsigned count);  // x >> count, rounding toward minus infinity
Num add(const Num& a, const Num& b);    // a + b
Num bor(const Num& a, const Num& b);    // a | b on the two's-complement forms
uint64_t low64(const Num& x);           // the low 64 bits of the two's-complement form
// (x >> lo) & ((1 << width) - 1) on the two's-complement form; lo + width <= 64, width < 64.
inline int64_t bits(const Num& x, unsigned lo, unsigned width) {
    return static_cast<int64_t>((low64(x) >> lo) & ((uint64_t{1} << width) - 1));
}
inline bool in_range(const Num& x, int64_t lo, int64_t hi) {
    return !x.big && x.v >= lo && x.v <= hi;
}
std::string to_decimal(const Num& x);

// Magnitude from digit values (each < base) in most-significant-first order; base 2, 8, 16
// (linear time) or 10 (split in halves with fast products: subquadratic).
std::vector<uint32_t> magnitude_from_digits(std::string_view digits, unsigned base);

}  // namespace asmcore
