/*
 * Packs channel command values into little-endian byte words, and turns doubles into int64 or into
 * the 32-bit frequency and phase fractions. The pack functions check every field before writing
 * any byte, so a refused word leaves the output untouched. The conversions report NaN, infinity or
 * an out-of-range value through IntStatus instead of producing a number.
 */
#include "compiler/chanasm/words.hpp"

#include <cmath>

namespace chancore {

// Writes the least significant byte first and drops the bits above 8*width, so callers check
// fits() beforehand.
static void put_le(unsigned char* out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out[i] = (unsigned char)(v >> (8 * i));
}

int pack_drive(const int64_t v[kDriveValues], unsigned char out[kDriveBytes]) {
    for (int k = 0; k < kDriveValues; ++k)
        if (!fits(v[k], kDriveWidths[k])) return k;
    size_t at = 0;
    for (int k = 0; k < kDriveValues; ++k) {
        put_le(out + at, (uint64_t)v[k], kDriveWidths[k]);
        at += (size_t)kDriveWidths[k];
    }
    return -1;
}

int pack_probe(const int64_t v[kProbeValues], unsigned char out[kProbeBytes]) {
    // The check runs from the last value down, so the index returned is the highest one that
    // fails.
    for (int k = kProbeValues - 1; k >= 0; --k)
        if (!fits(v[k], 2)) return k;
    for (int k = 0; k < kProbeValues; ++k)
        put_le(out + 2 * (kProbeValues - 1 - k), (uint64_t)v[k], 2);
    return -1;
}

double round_half_even(double x) {
    double r = std::round(x);
    // std::round sends halves away from zero, so exact halves take the even neighbour instead: 2.5
    // gives 2*round(1.25)=2, and -3.5 gives 2*round(-1.75)=-4.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

IntStatus to_i64(double integral, int64_t& out) {
    if (std::isnan(integral)) return IntStatus::nan;
    if (std::isinf(integral)) return IntStatus::inf;
    // 2**63 is exact as a double; everything below it converts without loss of range.
    if (!(integral >= -9223372036854775808.0 && integral < 9223372036854775808.0))
        return IntStatus::big;
    out = (int64_t)integral;
    return IntStatus::ok;
}

static constexpr double kTwo32 = 4294967296.0;

// n modulo 2**32 for an integral double (fmod is exact).
static int64_t wrap32(double n) {
    double m = std::fmod(n, kTwo32);
    if (m < 0) m += kTwo32;
    return (int64_t)m;
}

IntStatus frequency_word(double freq, double rate, int64_t& out) {
    double n = round_half_even(freq / rate * kTwo32);
    if (std::isnan(n)) return IntStatus::nan;
    if (std::isinf(n)) return IntStatus::inf;
    out = wrap32(n);
    return IntStatus::ok;
}

IntStatus phase_word(double phase, int64_t& out) { return phase_word_turns(phase / M_PI / 2, out); }

IntStatus phase_word_turns(double t, int64_t& out) {
    if (std::isinf(t)) return IntStatus::inf;
    // Folds a finite turn count into [0, 1): -0.25 gives 0.75, and 0.75*2**32 = 3221225472. A NaN
    // passes through to the nan status.
    double b = std::fmod(std::fmod(t, 1.0) + 1.0, 1.0);
    double n = round_half_even(b * kTwo32);
    if (std::isnan(n)) return IntStatus::nan;
    out = wrap32(n);
    return IntStatus::ok;
}

}  // namespace chancore
