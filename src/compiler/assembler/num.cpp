#include "compiler/assembler/num.hpp"

#include <algorithm>

namespace asmcore {

namespace {

using Mag = std::vector<uint32_t>;

void trim(Mag& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

Mag mag_of_u64(uint64_t u) {
    Mag m{static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)};
    trim(m);
    return m;
}

// Sign and magnitude of a small value.
void split_small(int64_t v, bool& neg, Mag& m) {
    neg = v < 0;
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
        __int128 w = static_cast<__int128>(x.v) * (static_cast<__int128>(1) << count);
        if (w >= INT64_MIN && w <= INT64_MAX) return Num(static_cast<int64_t>(w));
    }
    bool neg;
    Mag m;
    view(x, neg, m);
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
    return x.neg ? uint64_t{0} - u : u;
}

std::string to_decimal(const Num& x) {
    if (!x.big) return std::to_string(x.v);
    Mag m = x.mag();
    std::string out;
    while (!m.empty()) {
        uint64_t rem = 0;
        for (size_t i = m.size(); i-- > 0;) {
            uint64_t cur = (rem << 32) | m[i];
            m[i] = static_cast<uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        trim(m);
        for (int k = 0; k < 9; ++k) {
            out.push_back(static_cast<char>('0' + rem % 10));
            rem /= 10;
            if (m.empty() && rem == 0) break;
        }
    }
    if (x.neg) out.push_back('-');
    std::reverse(out.begin(), out.end());
    return out;
}

namespace {

// Bases 2, 8 and 16: each digit is `bits` bits of the result, so the limbs fill from the last
// digit on in one pass.
Mag from_digits_pow2(std::string_view digits, unsigned bits) {
    Mag m(digits.size() * bits / 32 + 1, 0);
    size_t limb = 0;
    uint64_t acc = 0;
    unsigned have = 0;
    for (size_t i = digits.size(); i-- > 0;) {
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

// Decimal conversion works on 64-bit limbs (little-endian, products in 128 bits).
using Limbs = std::vector<uint64_t>;
using u128 = unsigned __int128;

void trim(Limbs& m) {
    while (!m.empty() && m.back() == 0) m.pop_back();
}

// Schoolbook conversion of decimal digit values, 19 digits (one 64-bit chunk) per pass over
// the limbs: quadratic, so only for short texts and the leaves of the split below.
Limbs from_decimal_schoolbook(const char* digits, size_t n) {
    Limbs m;
    m.reserve(n / 19 + 1);
    for (size_t i = 0; i < n;) {
        size_t take = std::min<size_t>(19, n - i);
        uint64_t mul = 1, carry = 0;
        for (size_t j = 0; j < take; ++j, ++i) {
            mul *= 10;
            carry = carry * 10 + static_cast<unsigned char>(digits[i]);
        }
        for (auto& limb : m) {
            u128 w = static_cast<u128>(limb) * mul + carry;
            limb = static_cast<uint64_t>(w);
            carry = static_cast<uint64_t>(w >> 64);
        }
        if (carry) m.push_back(carry);
    }
    return m;
}

// r[0, nr) += x[0, nx), nx <= nr; returns the carry out of r.
uint64_t add_into(uint64_t* r, size_t nr, const uint64_t* x, size_t nx) {
    uint64_t carry = 0;
    size_t i = 0;
    for (; i < nx; ++i) {
        u128 s = static_cast<u128>(r[i]) + x[i] + carry;
        r[i] = static_cast<uint64_t>(s);
        carry = static_cast<uint64_t>(s >> 64);
    }
    for (; carry && i < nr; ++i) carry = ++r[i] == 0;
    return carry;
}

// r[0, nr) -= x[0, nx), nx <= nr, r >= x.
void sub_into(uint64_t* r, size_t nr, const uint64_t* x, size_t nx) {
    uint64_t borrow = 0;
    size_t i = 0;
    for (; i < nx; ++i) {
        u128 d = static_cast<u128>(r[i]) - x[i] - borrow;
        r[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    for (; borrow && i < nr; ++i) borrow = r[i]-- == 0;
}

void mul_schoolbook(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    std::fill(r, r + na + nb, uint64_t{0});
    for (size_t i = 0; i < na; ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            u128 t = static_cast<u128>(a[i]) * b[j] + r[i + j] + carry;  // at most 2^128 - 1
            r[i + j] = static_cast<uint64_t>(t);
            carry = static_cast<uint64_t>(t >> 64);
        }
        r[i + nb] = carry;
    }
}

// Below this many limbs in the shorter factor the schoolbook product is faster.
constexpr size_t kKaratsubaLimbs = 32;

// r[0, na + nb) = a * b, Karatsuba's three half-size products where both are long.
void mul_into(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb < kKaratsubaLimbs) return mul_schoolbook(a, na, b, nb, r);
    size_t h = (na + 1) / 2;
    if (nb <= h) {
        // Lopsided: the long factor in slices as long as the short one.
        std::fill(r, r + na + nb, uint64_t{0});
        Limbs t(2 * nb);
        for (size_t i = 0; i < na; i += nb) {
            size_t k = std::min(nb, na - i);
            mul_into(a + i, k, b, nb, t.data());
            add_into(r + i, na + nb - i, t.data(), k + nb);
        }
        return;
    }
    // a = a1 B^h + a0, b = b1 B^h + b0: z0 = a0 b0, z2 = a1 b1, z1 = (a0 + a1)(b0 + b1) - z0 - z2.
    size_t na1 = na - h, nb1 = nb - h;
    mul_into(a, h, b, h, r);
    mul_into(a + h, na1, b + h, nb1, r + 2 * h);
    Limbs sa(a, a + h), sb(b, b + h);
    sa.push_back(add_into(sa.data(), h, a + h, na1));
    sb.push_back(add_into(sb.data(), h, b + h, nb1));
    Limbs z1(2 * h + 2);
    mul_into(sa.data(), h + 1, sb.data(), h + 1, z1.data());
    sub_into(z1.data(), z1.size(), r, 2 * h);
    sub_into(z1.data(), z1.size(), r + 2 * h, na1 + nb1);
    // z1 = a0 b1 + a1 b0 < B^(na + nb - h): its limbs past that are zero.
    add_into(r + h, na + nb - h, z1.data(), std::min(z1.size(), na + nb - h));
}

Limbs mul_limbs(const Limbs& a, const Limbs& b) {
    if (a.empty() || b.empty()) return {};
    Limbs r(a.size() + b.size());
    mul_into(a.data(), a.size(), b.data(), b.size(), r.data());
    trim(r);
    return r;
}

// Decimal digits per leaf of the split: as many as the schoolbook conversion reads faster.
constexpr size_t kDecimalLeaf = 19 * 200;

// Decimal digit values by halves: the high part times 10^(kDecimalLeaf 2^j) plus the low part,
// the powers squared up once per conversion. Fast products make this subquadratic.
struct DecimalReader {
    std::vector<Limbs> pow10;  // pow10[j] = 10^(kDecimalLeaf << j)

    const Limbs& power(size_t j) {
        if (pow10.empty()) {
            std::string one(kDecimalLeaf + 1, '\0');
            one[0] = 1;
            pow10.push_back(from_decimal_schoolbook(one.data(), one.size()));
        }
        while (pow10.size() <= j) pow10.push_back(mul_limbs(pow10.back(), pow10.back()));
        return pow10[j];
    }

    Limbs read(const char* digits, size_t n) {
        if (n <= kDecimalLeaf) return from_decimal_schoolbook(digits, n);
        size_t j = 0;
        while ((kDecimalLeaf << (j + 1)) < n) ++j;
        size_t low = kDecimalLeaf << j;
        Limbs r = mul_limbs(read(digits, n - low), power(j));
        Limbs lo = read(digits + (n - low), low);
        r.resize(std::max(r.size(), lo.size()) + 1, 0);
        add_into(r.data(), r.size(), lo.data(), lo.size());
        trim(r);
        return r;
    }
};

Mag from_decimal(std::string_view digits) {
    Limbs m = DecimalReader{}.read(digits.data(), digits.size());
    Mag r;
    r.reserve(2 * m.size());
    for (uint64_t limb : m) {
        r.push_back(static_cast<uint32_t>(limb));
        r.push_back(static_cast<uint32_t>(limb >> 32));
    }
    trim(r);
    return r;
}

}  // namespace

std::vector<uint32_t> magnitude_from_digits(std::string_view digits, unsigned base) {
    if (base == 2 || base == 8 || base == 16)
        return from_digits_pow2(digits, base == 2 ? 1 : base == 8 ? 3 : 4);
    return from_decimal(digits);
}

}  // namespace asmcore
