// Cutting program text into lines: the next LF or CR, read 16 (or 8) bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compiler/assembler/lexer.hpp"

namespace asmcore {

// The next LF or CR at or after p, or end. Lines are short: an inline scan of a block at a
// time beats a library call per line, and finding CR here spares a separate pass over the
// whole text.
inline const char* find_line_end(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto hit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr))));
        if (hit) return p + std::countr_zero(hit);
        p += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            // The lowest flagged byte is exact, which is all that is used.
            uint64_t hit = lexdetail::zero_bytes(x ^ 0x0A0A0A0A0A0A0A0Aull) |
                           lexdetail::zero_bytes(x ^ 0x0D0D0D0D0D0D0D0Dull);
            if (hit) return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return end;
}

}  // namespace asmcore
