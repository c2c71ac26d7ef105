// Channel command words, in plain C++: the 32-byte drive word, the 16-byte probe word, and the
// 32-bit frequency and phase fractions. Values are checked against their field widths here;
// the Python face turns a refusal into the host's packing error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chancore {

inline constexpr int kDriveValues = 17;  // nine command values and eight zero bytes
inline constexpr int kProbeValues = 8;
inline constexpr size_t kDriveBytes = 32;
inline constexpr size_t kProbeBytes = 16;

// Byte widths of the drive word's fields, in order ("<BBIIHHHII8B").
inline constexpr int kDriveWidths[kDriveValues] = {1, 1, 4, 4, 2, 2, 2, 4, 4,
                                                   1, 1, 1, 1, 1, 1, 1, 1};

// Largest value of an unsigned field of `width` bytes.
constexpr uint64_t field_max(int width) {
    return width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
}
constexpr bool fits(int64_t v, int width) { return v >= 0 && (uint64_t)v <= field_max(width); }

// Writes the values of a drive word (all already checked to fit). Returns the first value that
// does not fit its field, or -1 when the word was written.
int pack_drive(const int64_t v[kDriveValues], unsigned char out[kDriveBytes]);
// Probe word: values 7 down to 0, each as an unsigned 16-bit little-endian number.
int pack_probe(const int64_t v[kProbeValues], unsigned char out[kProbeBytes]);

// Rounding of a double to the nearest integer, ties to even; the result stays a double.
double round_half_even(double x);

// Outcome of turning a double into an int64 as the host's round() or int() would.
enum class IntStatus { ok, nan, inf, big };
IntStatus to_i64(double integral, int64_t& out);

// Frequency word: round(freq / rate * 2**32) wrapped modulo 2**32. Status nan/inf as the
// host's round() refuses them.
IntStatus frequency_word(double freq, double rate, int64_t& out);
// Phase word: round(fmod(fmod(phase / pi / 2, 1) + 1, 1) * 2**32) modulo 2**32. An infinite
// phase is a domain error of fmod (returned as inf).
IntStatus phase_word(double phase, int64_t& out);
// The same from the phase already in turns (phase / pi / 2).
IntStatus phase_word_turns(double turns, int64_t& out);

}  // namespace chancore
