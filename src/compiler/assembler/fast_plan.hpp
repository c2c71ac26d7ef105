// What the compile's fast path knows of each built-in statement, fixed at load: where its
// field hook's operands come from, its word layout, and the words of statements that take
// no operand.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/assembler/face.hpp"
#include "compiler/assembler/fields.hpp"

namespace asmface {

constexpr size_t kMaxTokens = kMaxOperands + 1;  // the mnemonic and its operands
// Field values of one statement with the zeros of its multi-word form.
constexpr size_t kMaxWordFields = asmcore::kMaxWordValues;

// Where a field hook's operand comes from.
struct OperandSource {
    int8_t param;            // operand index, or -1 for `fixed`
    bool upper;              // stored upper-cased
    std::string_view fixed;  // the fixed text
};

// One field of the word layout: its format letter's size and range, and its place.
struct WordField {
    int size;
    int64_t lo, hi;
    unsigned shift;  // bit position inside its word
    bool last;       // closes its word
    uint64_t mask;
};

struct Plan {
    std::vector<OperandSource> sources;  // one per attribute its field hook reads
    size_t params = 0;                   // named operands of its _init
    size_t tokens = 0;                   // tokens the fields need: mnemonic and operands
    bool names_target = false;           // names a jump target: may wait for the second sweep
    bool refuses = false;                // its _init refuses every use
    std::vector<uint8_t> constant;       // the words, when no operand takes part in them
    asmcore::ClassVals class_values;
    int pad = 0;                    // zeros after the field hook's values
    std::vector<WordField> layout;  // bytes_fmt repeated abi_count times
};

// The plans, indexed by statement id (built by build_plans at load).
const std::vector<Plan>& plans();

}  // namespace asmface
