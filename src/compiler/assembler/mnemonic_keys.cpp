/*
 * Fills the key table from the statement registry: each key of up to 16 bytes is stored as two
 * zero-padded words in the slot that linear probing from its hash finds.
 */
#include "compiler/assembler/mnemonic_keys.hpp"

#include "compiler/assembler/statements.hpp"

namespace asmface {

void build_key_slots() {
    for (KeySlot& k : key_slots) k = {0, 0, 0, -1};
    for (int id = 0; id < asmcore::statement_count(); ++id) {
        std::string_view key = asmcore::statement(id).key;
        if (key.size() > 16) continue;  // read through its statement object instead
        // Zero padding matches the masked words key_words builds at lookup.
        char bytes[16] = {};
        std::memcpy(bytes, key.data(), key.size());
        uint64_t low, high;
        std::memcpy(&low, bytes, 8);
        std::memcpy(&high, bytes + 8, 8);
        size_t h = key_hash(low, high, key.size());
        while (key_slots[h].length) h = (h + 1) % kKeySlots;
        key_slots[h] = {low, high, key.size(), id};
    }
}

}  // namespace asmface
