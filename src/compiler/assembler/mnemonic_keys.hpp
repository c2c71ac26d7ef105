// The registry keys of the built-in statements, found from a line's first token without
// building a string: a key of up to 16 ASCII bytes is read as two little-endian words,
// lower-cased a word at a time, and looked up in an open-addressing table whose slots hold
// the keys themselves, so a lookup reads one slot and compares in place.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace asmface {

struct KeySlot {
    uint64_t low, high;  // the key's bytes, zero-padded
    uint64_t length;     // 0 marks an empty slot (keys are never empty)
    int64_t id;          // the statement's index in the table
};
constexpr size_t kKeySlots = 512;
inline KeySlot key_slots[kKeySlots];

// Fills the slots from the statement table (once, at load).
void build_key_slots();

inline size_t key_hash(uint64_t low, uint64_t high, uint64_t length) {
    uint64_t h = (low ^ (high * 0x9E3779B97F4A7C15ull) ^ length) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 55);  // 9 bits: kKeySlots
}

inline int find_key(uint64_t low, uint64_t high, uint64_t length) {
    for (size_t h = key_hash(low, high, length);; h = (h + 1) % kKeySlots) {
        const KeySlot& k = key_slots[h];
        if (k.low == low && k.high == high && k.length == length) return static_cast<int>(k.id);
        if (!k.length) return -1;
    }
}

// Bytes 'A'..'Z' of an ASCII word lower-cased; the others unchanged.
inline uint64_t ascii_lower_word(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t low7 = x & ~kHigh;
    uint64_t ge_a = low7 + (0x80 - 'A') * kOnes;      // high bit: byte >= 'A'
    uint64_t gt_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
    return x | ((ge_a & ~gt_z & ~x & kHigh) >> 2);
}

// The first token's bytes as two zero-padded words: whole words when the line holds 16 bytes
// from the token on, masked to its length; else byte by byte. `token` lies inside `line`.
inline void key_words(std::string_view token, std::string_view line, uint64_t words[2]) {
    size_t length = token.size();
    words[0] = words[1] = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (static_cast<size_t>(line.data() + line.size() - token.data()) >= 16) {
            std::memcpy(words, token.data(), 16);
            uint64_t m0 = length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
            uint64_t m1 = length >= 16  ? ~uint64_t{0}
                          : length <= 8 ? 0
                                        : (uint64_t{1} << (8 * (length - 8))) - 1;
            words[0] &= m0;
            words[1] &= m1;
            return;
        }
    }
    std::memcpy(words, token.data(), length);
}

// The built-in statement whose key is `token` in any ASCII case, or -1.
inline int builtin_statement(std::string_view token, std::string_view line) {
    if (token.size() > 16) return -1;
    uint64_t words[2];
    key_words(token, line, words);
    if ((words[0] | words[1]) & 0x8080808080808080ull) return -1;  // not ASCII
    return find_key(ascii_lower_word(words[0]), ascii_lower_word(words[1]), token.size());
}

}  // namespace asmface
