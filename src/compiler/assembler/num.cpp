/*
 * Integer arithmetic on Num: each operation first tries the int64 form with an overflow check. A
 * result that leaves that form is computed on 32-bit little-endian magnitudes and passed to
 * make_num, which goes back to the small form whenever the value fits. Bitwise OR works on
 * two's-complement copies. Digit reading packs bases 2, 8 and 16 directly and hands decimal to
 * num_radix.
 */
#include "compiler/assembler/num.hpp"

#include <algorithm>

#include "compiler/assembler/num_radix.hpp"

namespace asmcore {

namespace {

using Mag = std::vector<uint32_t>;

void trim(Mag& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

Mag mag_of_u64(uint64_t u) {
    // Low limb first; trim drops a zero high limb, so 5 gives {5} and 0 gives {}.
    Mag m{static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)};
    trim(m);
    return m;
}

// Sign and magnitude of a small value.
void split_small(int64_t v, bool& neg, Mag& m) {
    neg = v < 0;
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude 2^63 without signed overflow.
    uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    m = mag_of_u64(u);
}

int cmp_mag(const Mag& a, const Mag& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

Mag add_mag(const Mag& a, const Mag& b) {
    Mag r(std::max(a.size(), b.size()) + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        uint64_t s = carry;
        if (i < a.size()) s += a[i];
        if (i < b.size()) s += b[i];
        r[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    trim(r);
    return r;
}

// a - b with a >= b.
Mag sub_mag(const Mag& a, const Mag& b) {
    Mag r(a.size(), 0);
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int64_t d = static_cast<int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
        borrow = d < 0;
        if (d < 0) d += int64_t{1} << 32;
        r[i] = static_cast<uint32_t>(d);
    }
    trim(r);
    return r;
}

void view(const Num& x, bool& neg, Mag& m) {
    if (x.big) {
        neg = x.neg;
        m = x.mag();
    } else {
        split_small(x.v, neg, m);
    }
}

}  // namespace

Num make_num(bool neg, std::vector<uint32_t> mag) {
    trim(mag);
    if (mag.size() <= 2) {
        uint64_t u = mag.empty() ? 0 : mag[0];
        if (mag.size() == 2) u |= uint64_t{mag[1]} << 32;
        // A negative magnitude up to 2^63 still fits because INT64_MIN is -2^63: neg with u = 2^63
        // returns INT64_MIN, while a positive 2^63 goes to the big form.
        if (!neg && u <= static_cast<uint64_t>(INT64_MAX)) return Num(static_cast<int64_t>(u));
        if (neg && u <= uint64_t{1} << 63) return Num(static_cast<int64_t>(uint64_t{0} - u));
    }
    Num r;
    r.big = true;
    r.neg = neg;
    r.limbs = std::make_shared<const std::vector<uint32_t>>(std::move(mag));
    return r;
}

Num shl(const Num& x, unsigned count) {
    if (!x.big) {
        // The 128-bit product catches results past int64; for example 2^40 << 30 is out of range
        // and falls through to the limb path.
        __int128 w = static_cast<__int128>(x.v) * (static_cast<__int128>(1) << count);
        if (w >= INT64_MIN && w <= INT64_MAX) return Num(static_cast<int64_t>(w));
    }
    bool neg;
    Mag m;
    view(x, neg, m);
    // Spare top limbs catch bits shifted out of the highest limb; make_num trims those that stay
    // zero.
    Mag r(m.size() + 2, 0);
    for (size_t i = 0; i < m.size(); ++i) {
        uint64_t w = uint64_t{m[i]} << count;  // count <= 32 keeps w within 64 bits
        r[i] |= static_cast<uint32_t>(w);
        r[i + 1] |= static_cast<uint32_t>(w >> 32);
    }
    return make_num(neg, std::move(r));
}

Num shr(const Num& x, unsigned count) {
    if (!x.big) return Num(x.v >> count);  // arithmetic shift: floor for negatives
    Mag r(x.mag().size(), 0);
    bool lost = false;
    for (size_t i = 0; i < x.mag().size(); ++i) {
        uint64_t w = uint64_t{x.mag()[i]};
        if (i + 1 < x.mag().size()) w |= uint64_t{x.mag()[i + 1]} << 32;
        r[i] = static_cast<uint32_t>(w >> count);
    }
    // For a negative value, a nonzero bit shifted out of the low limb makes the magnitude one
    // larger, so the result is the floor: -5 >> 1 gives magnitude 2, then 3, so the result is -3.
    if (count && (x.mag()[0] & ((uint64_t{1} << count) - 1))) lost = true;
    if (x.neg && lost) r = add_mag(r, Mag{1});
    return make_num(x.neg, std::move(r));
}

Num add(const Num& a, const Num& b) {
    if (!a.big && !b.big) {
        int64_t s;
        if (!__builtin_add_overflow(a.v, b.v, &s)) return Num(s);
    }
    bool na, nb;
    Mag ma, mb;
    view(a, na, ma);
    view(b, nb, mb);
    // Equal signs add magnitudes; opposite signs subtract the smaller from the larger and keep the
    // larger one's sign, so 7 + -9 gives -(9 - 7).
    if (na == nb) return make_num(na, add_mag(ma, mb));
    int c = cmp_mag(ma, mb);
    if (c == 0) return Num(0);
    return c > 0 ? make_num(na, sub_mag(ma, mb)) : make_num(nb, sub_mag(mb, ma));
}

namespace {

// Two's-complement negation in place, within the limbs there are.
void negate(Mag& m) {
    uint64_t carry = 1;
    for (auto& limb : m) {
        // Invert and add one; the carry stops at the last limb, so the result is taken modulo
        // 2^(32 n).
        uint64_t w = uint64_t{static_cast<uint32_t>(~limb)} + carry;
        limb = static_cast<uint32_t>(w);
        carry = w >> 32;
    }
}

// The two's-complement form in `n` limbs (n large enough to hold the sign).
Mag twos(const Num& x, size_t n) {
    bool neg;
    Mag m;
    view(x, neg, m);
    m.resize(n, 0);
    if (neg) negate(m);
    return m;
}

size_t limbs_of(const Num& x) { return x.big ? x.mag().size() : 2; }

}  // namespace

Num bor(const Num& a, const Num& b) {
    if (!a.big && !b.big) return Num(a.v | b.v);
    // One limb beyond the wider operand leaves a sign bit that no magnitude bit reaches; a small
    // operand counts as two limbs.
    size_t n = std::max(limbs_of(a), limbs_of(b)) + 1;
    Mag ra = twos(a, n), rb = twos(b, n);
    for (size_t i = 0; i < n; ++i) ra[i] |= rb[i];
    bool neg = ra[n - 1] >> 31;
    if (neg) negate(ra);  // back to sign and magnitude
    return make_num(neg, std::move(ra));
}

uint64_t low64(const Num& x) {
    if (!x.big) return static_cast<uint64_t>(x.v);
    uint64_t u = x.mag()[0];
    if (x.mag().size() > 1) u |= uint64_t{x.mag()[1]} << 32;
    // Negating a big value's low word modulo 2^64 gives the low word of its two's-complement form.
    return x.neg ? uint64_t{0} - u : u;
}

std::string to_decimal(const Num& x) {
    if (!x.big) return std::to_string(x.v);
    std::string text = magnitude_to_decimal(x.mag());
    if (x.neg) text.insert(text.begin(), '-');
    return text;
}

namespace {

// Bases 2, 8 and 16: each digit is `bits` bits of the result, so the limbs fill from the last
// digit on in one pass.
Mag from_digits_pow2(std::string_view digits, unsigned bits) {
    // Each limb takes 32 bits of digits, and the extra limb holds a partial top; 9 hex digits are
    // 36 bits, giving 36 / 32 + 1 = 2 limbs.
    Mag m(digits.size() * bits / 32 + 1, 0);
    size_t limb = 0;
    uint64_t acc = 0;
    unsigned have = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        // Digits are read from the least significant end, each one shifted above the bits already
        // gathered; have stays below 32 before each add, so acc never exceeds 64 bits.
        acc |= uint64_t{static_cast<unsigned char>(digits[i])} << have;
        have += bits;
        if (have >= 32) {
            m[limb++] = static_cast<uint32_t>(acc);
            acc >>= 32;
            have -= 32;
        }
    }
    if (have) m[limb] = static_cast<uint32_t>(acc);
    trim(m);
    return m;
}

}  // namespace

std::vector<uint32_t> magnitude_from_digits(std::string_view digits, unsigned base) {
    if (base == 2 || base == 8 || base == 16)
        return from_digits_pow2(digits, base == 2 ? 1 : base == 8 ? 3 : 4);
    // Any base other than 2, 8 or 16 is read as decimal digit values.
    return magnitude_from_decimal(digits);
}

}  // namespace asmcore
