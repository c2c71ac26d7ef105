// Packing a built-in statement straight from its tokens, as its statement object would: the
// field hook runs on 128-bit values and its fields are ORed into words while they are in
// range; a value that leaves 128 bits, or a field out of range, takes the exact road
// (the hook again on exact values, then the packer with its reasons).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler/assembler/face.hpp"
#include "compiler/assembler/fast_plan.hpp"
#include "compiler/assembler/fields_impl.hpp"

namespace asmface {

// What the fast path's resolvers read besides the fixed tables, and what they note.
struct FastNames {
    PyObject* table = nullptr;  // the mapping bound to jump_symbol at the start of the compile
    CompileLabels* labels = nullptr;
    asmcore::LabelLog* log = nullptr;  // the log of `labels`, from its begin() on
    int64_t header_words = 0;
    // Packing in the first sweep: a label, or a $N word at or past `upto`, is not final yet;
    // it marks the statement `deferred` (the values it got are void).
    bool eager = false, deferred = false;
    int64_t upto = 0;
};

class FastPacker {
public:
    FastNames names;

    // Packs statement `id` from `tokens` (mnemonic first) into its abi_count words at `out`.
    // False on an operand or packing error, with the text that follows the statement echo.
    bool pack(int id, const std::string_view* tokens, uint8_t* out, std::string& tail);

private:
    void operand_texts(const Plan& plan, const std::string_view* tokens);
    bool wide_words(const Plan& plan, int count, uint8_t* out);
    [[gnu::cold, gnu::noinline]] bool pack_exact(const Plan& plan, const asmcore::StmtInfo& info,
                                                 int count, uint8_t* out, std::string& tail);

    const Plan* plans_ = plans().data();
    const asmcore::StmtInfo* infos_ = asmcore::statement_infos();
    std::string upper_[kMaxOperands];
    std::string_view texts_[kMaxOperands];
    Num exact_[kMaxWordFields];
    asmcore::Wide wide_[kMaxWordFields];
};

}  // namespace asmface
