#include "compiler/assembler/num_radix.hpp"

#include <algorithm>
#include <cstdio>

namespace asmcore {

namespace {

using u128 = unsigned __int128;

// The two radixes the conversions compute in: limbs, their sums, differences and products
// with carries. Every limb stays below the base.
struct Binary {  // base 2^64
    using Limb = uint64_t;
    static Limb add(Limb a, Limb b, Limb& carry) {
        u128 s = static_cast<u128>(a) + b + carry;
        carry = static_cast<Limb>(s >> 64);
        return static_cast<Limb>(s);
    }
    static Limb sub(Limb a, Limb b, Limb& borrow) {
        u128 d = static_cast<u128>(a) - b - borrow;
        borrow = static_cast<Limb>(d >> 64) & 1;
        return static_cast<Limb>(d);
    }
    // a b + c + carry, at most 2^128 - 1.
    static Limb mul_add(Limb a, Limb b, Limb c, Limb& carry) {
        u128 t = static_cast<u128>(a) * b + c + carry;
        carry = static_cast<Limb>(t >> 64);
        return static_cast<Limb>(t);
    }
};

struct Decimal {  // base 10^9
    using Limb = uint32_t;
    static constexpr Limb kBase = 1000000000;
    static Limb add(Limb a, Limb b, Limb& carry) {
        Limb s = a + b + carry;  // below 2 10^9 + 1
        carry = s >= kBase;
        return carry ? s - kBase : s;
    }
    static Limb sub(Limb a, Limb b, Limb& borrow) {
        int64_t d = int64_t{a} - b - borrow;
        borrow = d < 0;
        return static_cast<Limb>(borrow ? d + kBase : d);
    }
    // a b + c + carry, below 10^18.
    static Limb mul_add(Limb a, Limb b, Limb c, Limb& carry) {
        uint64_t t = uint64_t{a} * b + c + carry;
        carry = static_cast<Limb>(t / kBase);
        return static_cast<Limb>(t % kBase);
    }
};

template <class R>
using Limbs = std::vector<typename R::Limb>;

template <class L>
void trim(std::vector<L>& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

// r[0, nr) += x[0, nx), nx <= nr; returns the carry out of r.
template <class R, class L = typename R::Limb>
L add_into(L* r, size_t nr, const L* x, size_t nx) {
    L carry = 0;
    size_t i = 0;
    for (; i < nx; ++i) r[i] = R::add(r[i], x[i], carry);
    for (; carry && i < nr; ++i) r[i] = R::add(r[i], 0, carry);
    return carry;
}

// r[0, nr) -= x[0, nx), nx <= nr, r >= x.
template <class R, class L = typename R::Limb>
void sub_into(L* r, size_t nr, const L* x, size_t nx) {
    L borrow = 0;
    size_t i = 0;
    for (; i < nx; ++i) r[i] = R::sub(r[i], x[i], borrow);
    for (; borrow && i < nr; ++i) r[i] = R::sub(r[i], 0, borrow);
}

template <class R, class L = typename R::Limb>
void mul_schoolbook(const L* a, size_t na, const L* b, size_t nb, L* r) {
    std::fill(r, r + na + nb, L{0});
    for (size_t i = 0; i < na; ++i) {
        L carry = 0;
        for (size_t j = 0; j < nb; ++j) r[i + j] = R::mul_add(a[i], b[j], r[i + j], carry);
        r[i + nb] = carry;
    }
}

// Below this many limbs in the shorter factor the schoolbook product is faster.
constexpr size_t kKaratsubaLimbs = 32;

// r[0, na + nb) = a b, Karatsuba's three half-size products where both are long.
template <class R, class L = typename R::Limb>
void mul_into(const L* a, size_t na, const L* b, size_t nb, L* r) {
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb < kKaratsubaLimbs) return mul_schoolbook<R>(a, na, b, nb, r);
    size_t h = (na + 1) / 2;
    if (nb <= h) {
        // Lopsided: the long factor in slices as long as the short one.
        std::fill(r, r + na + nb, L{0});
        Limbs<R> t(2 * nb);
        for (size_t i = 0; i < na; i += nb) {
            size_t k = std::min(nb, na - i);
            mul_into<R>(a + i, k, b, nb, t.data());
            add_into<R>(r + i, na + nb - i, t.data(), k + nb);
        }
        return;
    }
    // a = a1 B^h + a0, b = b1 B^h + b0: z0 = a0 b0, z2 = a1 b1, z1 = (a0 + a1)(b0 + b1) - z0 - z2.
    size_t na1 = na - h, nb1 = nb - h;
    mul_into<R>(a, h, b, h, r);
    mul_into<R>(a + h, na1, b + h, nb1, r + 2 * h);
    Limbs<R> sa(a, a + h), sb(b, b + h);
    sa.push_back(add_into<R>(sa.data(), h, a + h, na1));
    sb.push_back(add_into<R>(sb.data(), h, b + h, nb1));
    Limbs<R> z1(2 * h + 2);
    mul_into<R>(sa.data(), h + 1, sb.data(), h + 1, z1.data());
    sub_into<R>(z1.data(), z1.size(), r, 2 * h);
    sub_into<R>(z1.data(), z1.size(), r + 2 * h, na1 + nb1);
    // z1 = a0 b1 + a1 b0 < B^(na + nb - h): its limbs past that are zero.
    add_into<R>(r + h, na + nb - h, z1.data(), std::min(z1.size(), na + nb - h));
}

template <class R>
Limbs<R> mul(const Limbs<R>& a, const Limbs<R>& b) {
    if (a.empty() || b.empty()) return {};
    Limbs<R> r(a.size() + b.size());
    mul_into<R>(a.data(), a.size(), b.data(), b.size(), r.data());
    trim(r);
    return r;
}

// hi B^shift + lo, as the halves of both conversions are joined.
template <class R>
Limbs<R> join(const Limbs<R>& hi, const Limbs<R>& power, const Limbs<R>& lo) {
    Limbs<R> r = mul<R>(hi, power);
    r.resize(std::max(r.size(), lo.size()) + 1, 0);
    add_into<R>(r.data(), r.size(), lo.data(), lo.size());
    trim(r);
    return r;
}

// Schoolbook reading of decimal digit values, 19 digits (one 64-bit chunk) per pass over the
// limbs: quadratic, so only for the leaves of the split.
Limbs<Binary> read_schoolbook(const char* digits, size_t n) {
    Limbs<Binary> m;
    m.reserve(n / 19 + 1);
    for (size_t i = 0; i < n;) {
        size_t take = std::min<size_t>(19, n - i);
        uint64_t scale = 1, carry = 0;
        for (size_t j = 0; j < take; ++j, ++i) {
            scale *= 10;
            carry = carry * 10 + static_cast<unsigned char>(digits[i]);
        }
        for (auto& limb : m) limb = Binary::mul_add(limb, scale, 0, carry);
        if (carry) m.push_back(carry);
    }
    return m;
}

// Decimal digits per leaf of the split: as many as the schoolbook reading does faster.
constexpr size_t kDigitsLeaf = 19 * 200;

// Digits by halves: the high part times 10^(kDigitsLeaf 2^j) plus the low part, the powers
// squared up once per conversion.
struct DecimalReader {
    std::vector<Limbs<Binary>> pow10;  // pow10[j] = 10^(kDigitsLeaf << j)

    const Limbs<Binary>& power(size_t j) {
        if (pow10.empty()) {
            std::string one(kDigitsLeaf + 1, '\0');
            one[0] = 1;
            pow10.push_back(read_schoolbook(one.data(), one.size()));
        }
        while (pow10.size() <= j) pow10.push_back(mul<Binary>(pow10.back(), pow10.back()));
        return pow10[j];
    }

    Limbs<Binary> read(const char* digits, size_t n) {
        if (n <= kDigitsLeaf) return read_schoolbook(digits, n);
        size_t j = 0;
        while ((kDigitsLeaf << (j + 1)) < n) ++j;
        size_t low = kDigitsLeaf << j;
        return join<Binary>(read(digits, n - low), power(j), read(digits + (n - low), low));
    }
};

// Schoolbook writing: the base-10^9 digits of 32-bit limbs by repeated division; quadratic,
// so only for the leaves of the split.
Limbs<Decimal> write_schoolbook(const uint32_t* limbs, size_t n) {
    std::vector<uint32_t> m(limbs, limbs + n);
    trim(m);
    Limbs<Decimal> out;
    while (!m.empty()) {
        uint64_t rem = 0;
        for (size_t i = m.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | m[i];
            m[i] = static_cast<uint32_t>(cur / Decimal::kBase);
            rem = cur % Decimal::kBase;
        }
        trim(m);
        out.push_back(static_cast<uint32_t>(rem));
    }
    return out;
}

// 32-bit limbs per leaf of the split.
constexpr size_t kLimbsLeaf = 64;

// Limbs by halves: the high part times 2^(32 kLimbsLeaf 2^j) plus the low part, in base 10^9.
struct DecimalWriter {
    std::vector<Limbs<Decimal>> pow2;  // pow2[j] = 2^(32 (kLimbsLeaf << j)) in base 10^9

    const Limbs<Decimal>& power(size_t j) {
        if (pow2.empty()) {
            std::vector<uint32_t> one(kLimbsLeaf + 1, 0);
            one.back() = 1;
            pow2.push_back(write_schoolbook(one.data(), one.size()));
        }
        while (pow2.size() <= j) pow2.push_back(mul<Decimal>(pow2.back(), pow2.back()));
        return pow2[j];
    }

    Limbs<Decimal> write(const uint32_t* limbs, size_t n) {
        if (n <= kLimbsLeaf) return write_schoolbook(limbs, n);
        size_t j = 0;
        while ((kLimbsLeaf << (j + 1)) < n) ++j;
        size_t low = kLimbsLeaf << j;
        return join<Decimal>(write(limbs + low, n - low), power(j), write(limbs, low));
    }
};

}  // namespace

std::vector<uint32_t> magnitude_from_decimal(std::string_view digit_values) {
    Limbs<Binary> m = DecimalReader{}.read(digit_values.data(), digit_values.size());
    std::vector<uint32_t> r;
    r.reserve(2 * m.size());
    for (uint64_t limb : m) {
        r.push_back(static_cast<uint32_t>(limb));
        r.push_back(static_cast<uint32_t>(limb >> 32));
    }
    trim(r);
    return r;
}

std::string magnitude_to_decimal(const std::vector<uint32_t>& mag) {
    Limbs<Decimal> d = DecimalWriter{}.write(mag.data(), mag.size());
    if (d.empty()) return "0";
    std::string out = std::to_string(d.back());
    out.reserve(out.size() + 9 * (d.size() - 1));
    char group[16];
    for (size_t i = d.size() - 1; i-- > 0;) {
        std::snprintf(group, sizeof group, "%09u", static_cast<unsigned>(d[i]));
        out.append(group, 9);
    }
    return out;
}

}  // namespace asmcore
