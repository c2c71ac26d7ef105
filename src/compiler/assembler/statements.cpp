/*
 * Defines, at compile time, the table of the assembler's statement classes: one row per class with
 * its base and the attributes it sets, plus one operand list per _init kind. Base names are
 * resolved to row indices, and static_asserts check the result against isa/words.hpp word counts,
 * the field hooks' value counts and the attributes each _init stores. At run time, Tables fills
 * each class's inherited values by walking the base chain. It also turns every operand list into
 * nullptr-terminated parameter, attribute and store lists. The accessors at the end hand these out
 * by statement id or InitKind.
 */
#include "compiler/assembler/statements.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "compiler/assembler/fields.hpp"
#include "isa/words.hpp"

namespace asmcore {

namespace {

using I = InitKind;
using R = RawKind;
// U marks a value a row leaves unset, so it is taken from the nearest base that sets it.
constexpr int16_t U = kUnset;

// The operands of each _init, written once, in the order its field hook reads them: the
// attribute each is stored under, the operand name it is bound from (none for a fixed text),
// and whether it is stored upper-cased. The named operands are the bound ones in this order;
// the attributes are stored in this order too unless the _init gives its own store order.
struct Operand {
    // The attribute set on the statement. It is also the name that reads_stored matches a field
    // hook's reads against.
    const char* attr;
    const char* param;  // nullptr: the attribute holds `fixed`
    // When set, str.upper() is applied to the bound operand before it is stored.
    bool upper;
    // The text stored for an entry with no param. Such an entry is no named operand of _init.
    const char* fixed;
};
constexpr Operand op(const char* name) { return {name, name, false, nullptr}; }
constexpr Operand upper(const char* name) { return {name, name, true, nullptr}; }
// The stored attribute differs from the operand name, as in Blt, where operand reg_a is stored as
// attribute a.
constexpr Operand renamed(const char* attr, const char* param) {
    return {attr, param, false, nullptr};
}
constexpr Operand fixed(const char* attr, const char* text) { return {attr, nullptr, false, text}; }

// Describes one _init: its operand list, how it fails and the order in which its stores happen.
struct InitSpec {
    const Operand* operands;
    // count includes fixed entries, so it is the number operands_fit compares with kMaxOperands.
    uint8_t count;
    InitDef::Fail fail;
    const uint8_t* store_order;  // indices into `operands`, or nullptr for their own order
};
// N is deduced from the array, so count always matches the list.
template <size_t N>
constexpr InitSpec spec(const Operand (&ops)[N], InitDef::Fail fail = InitDef::Ok,
                        const uint8_t* order = nullptr) {
    return {ops, static_cast<uint8_t>(N), fail, order};
}
// An _init with no operand list, which stores nothing beyond what its fail mode does.
constexpr InitSpec no_operands(InitDef::Fail fail = InitDef::Ok) {
    return {nullptr, 0, fail, nullptr};
}

// clang-format off
constexpr Operand kCaps[] = {op("mode"), op("reg")};
// Both operands are stored upper-cased.
constexpr Operand kMov[] = {upper("target"), upper("src")};
constexpr Operand kMovi[] = {upper("target"), op("src")};
constexpr Operand kDbg[] = {upper("target")};
constexpr Operand kTargetSrc[] = {op("target"), op("src")};
constexpr Operand kTarget[] = {op("target")};
constexpr Operand kValueOffset[] = {op("value"), op("offset")};
constexpr Operand kTargetOffset[] = {op("target"), op("offset")};
constexpr Operand kAdd[] = {op("target"), op("src_a"), op("src_b")};
constexpr Operand kAddi[] = {op("target"), op("src"), op("value")};
constexpr Operand kReg[] = {op("reg")};
constexpr Operand kAddr[] = {op("addr")};
// Blt's operands are passed as reg_a, reg_b and reg_c and stored as a, b and c.
constexpr Operand kBlt[] = {renamed("a", "reg_a"), renamed("b", "reg_b"), renamed("c", "reg_c")};
constexpr Operand kBlti[] = {op("reg_a"), op("imm"), op("addr")};
constexpr Operand kJeq[] = {op("reg"), op("addr_reg")};
constexpr Operand kValueAddr[] = {op("value"), op("addr")};
constexpr Operand kNum[] = {op("num")};
constexpr Operand kLop[] = {op("threshold"), op("addr")};
constexpr Operand kMask[] = {op("mask")};
constexpr Operand kSrc[] = {op("src")};
constexpr Operand kCap[] = {op("chnl"), op("mode")};
constexpr Operand kCapi[] = {op("chnl"), op("delay"), op("cap_len"), op("ply_len"), op("mode")};
constexpr Operand kPth[] = {op("chnl"), op("threshold")};
constexpr Operand kProt[] = {op("chnl"), op("rot_i"), op("rot_q")};
constexpr Operand kPlyi[] = {op("frame"), op("addr"), op("length"), op("amp"), op("bias"),
                             op("freq"), op("phase")};
constexpr Operand kDds[] = {op("dds_id")};
constexpr Operand kFmsi[] = {op("dds_id"), op("freq"), op("phase")};
// fmsi stores freq, then phase, then dds_id.
constexpr uint8_t kFmsiStores[] = {1, 2, 0};
// Seven named operands plus is_load, which is always "0".
constexpr Operand kPlyiDdr[] = {op("addr"), op("last_page"), op("times"), op("delay"), op("mode"),
                                op("fifo"), op("has_load"), fixed("is_load", "0")};
// Only addr, last_page, times and fifo are named. delay, mode, has_load and is_load are fixed
// texts, at the same positions as in kPlyiDdr, so both lists share kDdrStores.
constexpr Operand kLodiDdr[] = {op("addr"), op("last_page"), op("times"), fixed("delay", "0"),
                                fixed("mode", "0b0"), op("fifo"), fixed("has_load", "0"),
                                fixed("is_load", "0b1")};
// last_page, times, addr, delay, mode, is_load, fifo, has_load
constexpr uint8_t kDdrStores[] = {1, 2, 0, 3, 4, 7, 5, 6};
// clang-format on

constexpr InitSpec kInits[] = {
    /* Base */ no_operands(),
    /* Section */ no_operands(InitDef::FirstOperand),
    /* None */ no_operands(),
    /* Caps */ spec(kCaps),
    /* Mov */ spec(kMov),
    /* Movi */ spec(kMovi),
    /* Dbg */ spec(kDbg),
    /* Swi */ spec(kValueOffset),
    /* Sw */ spec(kTargetOffset),
    /* Lw */ spec(kTargetOffset),
    /* Add */ spec(kAdd),
    /* Addi */ spec(kAddi),
    /* Not */ spec(kTargetSrc),
    /* Reg */ spec(kReg),
    /* Addr */ spec(kAddr),
    /* Blt */ spec(kBlt),
    /* Blti */ spec(kBlti),
    /* Jeq */ spec(kJeq),
    /* ValueAddr */ spec(kValueAddr),
    /* Cse */ spec(kReg, InitDef::Refuse),
    /* Num */ spec(kNum),
    /* Lop */ spec(kLop),
    /* Lopi */ spec(kValueAddr),
    /* Target */ spec(kTarget),
    /* Mask */ spec(kMask),
    /* Src */ spec(kSrc),
    /* Cap */ spec(kCap),
    /* Capi */ spec(kCapi),
    /* Pth */ spec(kPth),
    /* Prot */ spec(kProt),
    /* Plyi */ spec(kPlyi),
    /* Fmsi */ spec(kFmsi, InitDef::Ok, kFmsiStores),
    /* Fms */ spec(kDds, InitDef::Refuse),
    /* Ply */ no_operands(InitDef::Refuse),
    /* PlyiDdr */ spec(kPlyiDdr, InitDef::Ok, kDdrStores),
    /* LodiDdr */ spec(kLodiDdr, InitDef::Ok, kDdrStores),
};
// Checks only the count. Each entry must still sit at the position of the InitKind its comment
// names, since the table is indexed by the kind.
static_assert(std::size(kInits) == static_cast<size_t>(InitKind::Count));

// The operand slots of the hooks are sized by the longest list.
constexpr bool operands_fit() {
    // Fixed texts count as well. Here kPlyiDdr and kLodiDdr, with eight entries each, are the
    // longest lists.
    size_t most = 0;
    for (const InitSpec& s : kInits) most = std::max<size_t>(most, s.count);
    return most == kMaxOperands;
}
static_assert(operands_fit(), "kMaxOperands must be the longest operand list of an _init");

// One registered class as written: the base class by name.
struct StmtRow {
    const char* cls;
    const char* key;
    const char* base;  // the base class's name, nullptr for none
    const char* mnemonic;
    // kUnset (U) here and in the int fields below means the value comes from the base chain.
    int16_t abi_count;
    const char* bytes_fmt;
    int16_t op_id, op_code, loop_reg, enable_judg;
    // When false, the class keeps its base's _init; init still names the kind in effect, which the
    // compile-time checks use.
    bool defines_init;
    InitKind init;
    // When false, the class keeps its base's _raw; raw still names the kind in effect.
    bool defines_raw;
    RawKind raw;
};

// clang-format off
// cls, key, base class, mnemonic, abi_count, bytes_fmt, op_id, op_code, loop_reg, enable_judg,
// defines _init, _init in effect, defines _raw, _raw in effect
constexpr StmtRow kRows[] = {
    {"BaseAbi", "none", nullptr, "none", 0, "iBBBB", U, U, U, U, true, I::Base, true, R::Base},
    {"CommentFlag", "commentflag", "BaseAbi", nullptr, U, nullptr, U, U, U, U, false, I::Base, false, R::Base},
    {"SectionFlag", "sectionflag", "BaseAbi", nullptr, U, nullptr, U, U, U, U, true, I::Section, false, R::Base},
    {"NopAbi", "nop", "BaseAbi", "nop", 1, nullptr, U, U, U, U, false, I::Base, true, R::Nop},
    {"StopAbi", "stop", "NopAbi", "stop", U, nullptr, U, U, U, U, false, I::Base, true, R::Stop},
    {"MovAbi", "mov", "NopAbi", "mov", U, nullptr, U, U, U, U, true, I::Mov, true, R::Mov},
    {"MoviAbi", "movi", "NopAbi", "movi", U, nullptr, U, U, U, U, true, I::Movi, true, R::Movi},
    {"DbgAbi", "dbg", "NopAbi", "dbg", U, nullptr, U, U, U, U, true, I::Dbg, true, R::Dbg},
    {"SwiAbi", "swi", "NopAbi", "swi", U, nullptr, U, U, U, U, true, I::Swi, true, R::Swi},
    {"SwAbi", "sw", "NopAbi", "sw", U, nullptr, U, U, U, U, true, I::Sw, true, R::Sw},
    {"LwAbi", "lw", "NopAbi", "lw", U, nullptr, U, U, U, U, true, I::Lw, true, R::Lw},
    {"AddAbi", "add", "NopAbi", "add", U, nullptr, 9, 170, U, U, true, I::Add, true, R::Add},
    {"AddiAbi", "addi", "NopAbi", "addi", U, nullptr, 8, 170, U, U, true, I::Addi, true, R::Addi},
    {"SubAbi", "sub", "AddAbi", "sub", U, nullptr, 9, 85, U, U, false, I::Add, false, R::Add},
    {"SubiAbi", "subi", "AddiAbi", "subi", U, nullptr, 8, 85, U, U, false, I::Addi, false, R::Addi},
    {"MulAbi", "mul", "AddAbi", "mul", U, nullptr, 11, 0, U, U, false, I::Add, false, R::Add},
    {"MuliAbi", "muli", "AddiAbi", "muli", U, nullptr, 10, 0, U, U, false, I::Addi, false, R::Addi},
    {"SllAbi", "sll", "AddAbi", "sll", U, nullptr, 13, 170, U, U, false, I::Add, false, R::Add},
    {"SlliAbi", "slli", "AddiAbi", "slli", U, nullptr, 12, 170, U, U, false, I::Addi, false, R::Addi},
    {"SrlAbi", "srl", "AddAbi", "srl", U, nullptr, 13, 85, U, U, false, I::Add, false, R::Add},
    {"SrliAbi", "srli", "AddiAbi", "srli", U, nullptr, 12, 85, U, U, false, I::Addi, false, R::Addi},
    {"NotAbi", "not", "NopAbi", "not", U, nullptr, U, U, U, U, true, I::Not, true, R::Not},
    {"AndAbi", "and", "AddAbi", "and", U, nullptr, 16, 170, U, U, false, I::Add, false, R::Add},
    {"AndiAbi", "andi", "AddiAbi", "andi", U, nullptr, 15, 170, U, U, false, I::Addi, false, R::Addi},
    {"OrAbi", "or", "AddAbi", "or", U, nullptr, 16, 85, U, U, false, I::Add, false, R::Add},
    {"OriAbi", "ori", "AddiAbi", "ori", U, nullptr, 15, 85, U, U, false, I::Addi, false, R::Addi},
    {"XorAbi", "xor", "AddAbi", "xor", U, nullptr, 16, 165, U, U, false, I::Add, false, R::Add},
    {"XoriAbi", "xori", "AddiAbi", "xori", U, nullptr, 15, 165, U, U, false, I::Addi, false, R::Addi},
    {"EqAbi", "eq", "AddAbi", "eq", U, nullptr, 18, 0, U, U, false, I::Add, false, R::Add},
    {"EqiAbi", "eqi", "AddiAbi", "eqi", U, nullptr, 17, 0, U, U, false, I::Addi, false, R::Addi},
    {"SltuAbi", "sltu", "AddAbi", "sltu", U, nullptr, 20, 0, U, U, false, I::Add, false, R::Add},
    {"SltiuAbi", "sltiu", "AddiAbi", "sltiu", U, nullptr, 19, 0, U, U, false, I::Addi, false, R::Addi},
    {"JalAbi", "jal", "NopAbi", "jal", U, nullptr, U, U, U, U, true, I::Reg, true, R::Jal},
    {"JaliAbi", "jali", "NopAbi", "jali", U, "IHBB", U, U, U, U, true, I::Addr, true, R::Jali},
    {"JrAbi", "jr", "JalAbi", "jr", 3, nullptr, U, U, U, U, false, I::Reg, true, R::JrPad},
    {"JAbi", "j", "JaliAbi", "j", 3, nullptr, U, U, U, U, false, I::Addr, true, R::JPad},
    {"BltAbi", "blt", "NopAbi", "blt", U, nullptr, 36, U, U, U, true, I::Blt, true, R::Blt},
    {"BltiAbi", "blti", "NopAbi", "blti", U, "IHBB", 34, U, U, U, true, I::Blti, true, R::Blti},
    {"BeqAbi", "beq", "BltAbi", "beq", U, nullptr, 37, U, U, U, false, I::Blt, false, R::Blt},
    {"BeqiAbi", "beqi", "BltiAbi", "beqi", U, nullptr, 43, U, U, U, false, I::Blti, false, R::Blti},
    {"BnqiAbi", "bnqi", "BltiAbi", "bnqi", U, nullptr, 35, U, U, U, false, I::Blti, false, R::Blti},
    {"JeqAbi", "jeq", "NopAbi", "jeq", U, nullptr, U, U, U, U, true, I::Jeq, true, R::Jeq},
    {"JeqiAbi", "jeqi", "NopAbi", "jeqi", U, "IHBB", U, U, U, U, true, I::ValueAddr, true, R::Jeqi},
    {"JjAbi", "jj", "JeqAbi", "jj", 3, nullptr, U, U, U, U, false, I::Jeq, true, R::JjPad},
    {"JjiAbi", "jji", "JaliAbi", "jji", 3, nullptr, U, U, U, U, false, I::Addr, true, R::JPad},
    {"CseAbi", "cse", "NopAbi", "cse", U, nullptr, U, U, U, U, true, I::Cse, false, R::Nop},
    {"CseiAbi", "csei", "NopAbi", "csei", U, "IHBB", U, U, U, U, true, I::ValueAddr, true, R::Csei},
    {"JswAbi", "jsw", "NopAbi", "jsw", U, nullptr, U, U, U, U, true, I::Reg, true, R::Jsw},
    {"WtgAbi", "wtg", "NopAbi", "wtg", U, nullptr, U, U, U, U, true, I::None, true, R::Wtg},
    {"GtsiAbi", "gtsi", "NopAbi", "gtsi", 2, "IBBBB", 69, U, U, U, true, I::Plyi, true, R::Plyi},
    {"WitAbi", "wit", "NopAbi", "wit", U, nullptr, U, U, U, U, true, I::None, true, R::Wit},
    {"WitiAbi", "witi", "NopAbi", "witi", U, nullptr, U, U, U, U, true, I::Num, true, R::Witi},
    {"WntAbi", "wnt", "NopAbi", "wnt", U, nullptr, U, U, U, U, true, I::None, true, R::Wnt},
    {"LopAbi", "lop", "NopAbi", "lop", U, nullptr, U, U, 0, U, true, I::Lop, true, R::Lop},
    {"LopiAbi", "lopi", "NopAbi", "lopi", U, "IHBB", U, U, 0, U, true, I::Lopi, true, R::Lopi},
    {"LopdAbi", "lopd", "LopAbi", "lopd", U, nullptr, U, U, 1, U, false, I::Lop, false, R::Lop},
    {"LopidAbi", "lopid", "LopiAbi", "lopid", U, nullptr, U, U, 1, U, false, I::Lopi, false, R::Lopi},
    {"LoptAbi", "lopt", "LopAbi", "lopt", U, nullptr, U, U, 2, U, false, I::Lop, false, R::Lop},
    {"LopitAbi", "lopit", "LopiAbi", "lopit", U, nullptr, U, U, 2, U, false, I::Lopi, false, R::Lopi},
    {"LopqAbi", "lopq", "LopAbi", "lopq", U, nullptr, U, U, 3, U, false, I::Lop, false, R::Lop},
    {"LopiqAbi", "lopiq", "LopiAbi", "lopiq", U, nullptr, U, U, 3, U, false, I::Lopi, false, R::Lopi},
    {"JmovAbi", "jmov", "NopAbi", "jmov", U, nullptr, U, U, U, U, true, I::Target, true, R::Jmov},
    {"ElwAbi", "elw", "NopAbi", "elw", U, nullptr, U, U, U, U, true, I::Target, true, R::Elw},
    {"EclrAbi", "eclr", "NopAbi", "eclr", U, nullptr, U, U, U, U, true, I::Mask, true, R::Eclr},
    {"NlwAbi", "nlw", "NopAbi", "nlw", U, nullptr, U, U, U, U, true, I::Target, true, R::Nlw},
    {"VxwAbi", "vxw", "NopAbi", "vxw", U, nullptr, U, U, U, U, true, I::Src, true, R::Vxw},
    {"WjrAbi", "wjr", "NopAbi", "wjr", U, nullptr, U, U, U, U, false, I::Base, true, R::Wjr},
    {"CapSetAbi", "caps", "NopAbi", "caps", 1, "iHBB", U, U, U, U, true, I::Caps, true, R::Caps},
    {"CapAbi", "cap", "NopAbi", "cap", 1, nullptr, U, U, U, 0, true, I::Cap, true, R::Cap},
    {"CapiAbi", "capi", "NopAbi", "capi", U, "HHHBB", U, U, U, 0, true, I::Capi, true, R::Capi},
    {"Capi16Abi", "capi16", "NopAbi", "capi16", U, "BBBBBHB", U, U, U, 0, true, I::Capi, true, R::Capi16},
    {"CapjAbi", "capj", "CapAbi", "capj", U, nullptr, U, U, U, 1, false, I::Cap, false, R::Cap},
    {"CapijAbi", "capij", "CapiAbi", "capij", U, nullptr, U, U, U, 1, false, I::Capi, false, R::Capi},
    {"PthAbi", "pth", "NopAbi", "pth", 2, "IHBB", U, U, U, U, true, I::Pth, true, R::Pth},
    {"ProtAbi", "prot", "NopAbi", "prot", 2, "iHBB", U, U, U, U, true, I::Prot, true, R::Prot},
    {"FmsAbi", "fms", "NopAbi", "fms", U, nullptr, 65, U, U, U, true, I::Fms, false, R::Nop},
    {"FmsiAbi", "fmsi", "NopAbi", "fmsi", 2, "IHBB", 64, U, U, U, true, I::Fmsi, true, R::Fmsi},
    {"FmaAbi", "fma", "FmsAbi", "fma", U, nullptr, 67, U, U, U, false, I::Fms, false, R::Nop},
    {"FmaiAbi", "fmai", "FmsiAbi", "fmai", U, nullptr, 66, U, U, U, false, I::Fmsi, false, R::Fmsi},
    {"PlyAbi", "ply", "NopAbi", "ply", U, nullptr, U, U, U, U, true, I::Ply, false, R::Nop},
    {"PlyiAbi", "plyi", "NopAbi", "plyi", 2, "IBBBB", 69, U, U, U, true, I::Plyi, true, R::Plyi},
    {"PlyicAbi", "plyic", "PlyiAbi", "plyic", U, nullptr, 70, U, U, U, false, I::Plyi, false, R::Plyi},
    {"PlyiDDRAbi", "plyiddr", "NopAbi", "plyiddr", 2, "IHBB", 74, U, U, U, true, I::PlyiDdr, true, R::PlyiDdr},
    {"LodiDDRAbi", "lodiddr", "PlyiDDRAbi", "lodiddr", 2, "IHBB", 74, U, U, U, true, I::LodiDdr, false, R::PlyiDdr},
    {"FrstAbi", "frst", "NopAbi", "frst", U, nullptr, U, U, U, U, false, I::Base, true, R::Frst},
    {"DrstAbi", "drst", "NopAbi", "drst", U, "IBBBB", U, U, U, U, false, I::Base, true, R::Drst},
};
// clang-format on
constexpr int kCount = static_cast<int>(std::size(kRows));

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The rows with each base class as its index: a base is a row above the one naming it.
constexpr std::array<StmtDef, kCount> resolve_bases() {
    // For each row, base becomes the index of the last row above it with that class name. It stays
    // -1 for no base or for a name not found above, which bases_found rejects. SubAbi names
    // "AddAbi" and gets AddAbi's index.
    std::array<StmtDef, kCount> t{};
    for (int i = 0; i < kCount; ++i) {
        const StmtRow& r = kRows[i];
        int8_t base = -1;
        // Searching only above row i keeps every base index below its row, so walks up a chain
        // always end at -1.
        for (int j = 0; r.base && j < i; ++j)
            if (same_text(kRows[j].cls, r.base)) base = static_cast<int8_t>(j);
        // Fields are copied in StmtDef's order, with the base name replaced by its index.
        t[i] = {r.cls,          r.key,   base,          r.mnemonic, r.abi_count,
                r.bytes_fmt,    r.op_id, r.op_code,     r.loop_reg, r.enable_judg,
                r.defines_init, r.init,  r.defines_raw, r.raw};
    }
    return t;
}
constexpr std::array<StmtDef, kCount> kTable = resolve_bases();

constexpr bool bases_found() {
    // A row that names a base must have found it, and one that names none must hold -1.
    for (int i = 0; i < kCount; ++i)
        if ((kRows[i].base != nullptr) != (kTable[i].base >= 0)) return false;
    // Also pins the three special ids: kBaseAbi has no base, and kCommentFlag and kSectionFlag
    // index the rows of those classes.
    return kTable[kBaseAbi].base < 0 && same_text(kRows[kCommentFlag].cls, "CommentFlag") &&
           same_text(kRows[kSectionFlag].cls, "SectionFlag");
}
static_assert(bases_found(), "every base class must be named by a row above the one naming it");

// The program generator numbers words with isa/words.hpp: every statement must pack to the
// words that table gives its mnemonic.
constexpr int resolved_words(int i) {
    // Returns the first abi_count set up the base chain. StopAbi sets none and takes NopAbi's 1,
    // JrAbi sets its own 3, and CommentFlag reaches BaseAbi's 0.
    for (int c = i; c >= 0; c = kTable[c].base)
        if (kTable[c].abi_count != kUnset) return kTable[c].abi_count;
    return 0;
}
constexpr const char* resolved_mnemonic(int i) {
    // Returns the first mnemonic up the chain, or "" if none. CommentFlag sets none and reaches
    // BaseAbi's "none".
    for (int c = i; c >= 0; c = kTable[c].base)
        if (kTable[c].mnemonic) return kTable[c].mnemonic;
    return "";
}
constexpr bool words_agree() {
    // Every row, the flag classes included, is checked under its resolved mnemonic.
    for (int i = 0; i < kCount; ++i)
        if (isa::words_of_mnemonic(resolved_mnemonic(i)) != resolved_words(i)) return false;
    return true;
}
static_assert(words_agree(), "isa/words.hpp and the statement table disagree on word counts");

constexpr int resolved_letters(int i) {
    // JrAbi sets no format and inherits BaseAbi's "iBBBB" through JalAbi and NopAbi, giving 5.
    // JAbi takes JaliAbi's "IHBB", giving 4.
    for (int c = i; c >= 0; c = kTable[c].base)
        if (const char* f = kTable[c].bytes_fmt)
            return static_cast<int>(std::char_traits<char>::length(f));
    return 0;
}
// Every statement's field hook computes the values of its word layout, less the zeros that a
// multi-word form appends; and it reads attributes that its _init stores.
constexpr bool layouts_agree() {
    for (int i = 0; i < kCount; ++i) {
        // A hook without padding must produce count x letters values. One with padding produces a
        // single word's worth, since pad covers the other count - 1 words. For 3 words of "IHBB",
        // that is 4 computed values plus 8 zeros.
        const RawDef& d = raw_def(kTable[i].raw);
        int count = resolved_words(i), letters = resolved_letters(i);
        int pad = (d.needs & kNeedPad) ? (count - 1) * letters : 0;
        if (d.values + pad != count * letters) return false;
    }
    return true;
}
static_assert(layouts_agree(), "a field hook and the word layout of its statement disagree");

constexpr bool word_values_fit() {
    int most = 0;
    // In this table, JrAbi and JjAbi reach the most: 3 words x 5 letters = 15.
    for (int i = 0; i < kCount; ++i) most = std::max(most, resolved_words(i) * resolved_letters(i));
    return most == static_cast<int>(kMaxWordValues);
}
static_assert(word_values_fit(), "kMaxWordValues must be the most field values of a statement");

constexpr bool stores_attr(const InitSpec& init, const char* attr) {
    // Fixed texts count as stored attributes as well.
    for (size_t i = 0; i < init.count; ++i)
        if (same_text(init.operands[i].attr, attr)) return true;
    return false;
}
constexpr bool reads_stored() {
    for (int i = 0; i < kCount; ++i) {
        // A hook's reads are given as an InitKind whose operand list names the attributes it
        // reads, and all of them must be in the list of the _init in effect. SubAbi, for example,
        // is checked with the Add lists for both.
        const InitSpec& reads = kInits[static_cast<size_t>(raw_def(kTable[i].raw).reads)];
        const InitSpec& init = kInits[static_cast<size_t>(kTable[i].init)];
        for (size_t a = 0; a < reads.count; ++a)
            if (!stores_attr(init, reads.operands[a].attr)) return false;
    }
    return true;
}
static_assert(reads_stored(),
              "a field hook reads an attribute that its statement's _init does not set");

// What the tables give at run time: each class with its inherited attributes filled in, and
// each _init's operand names, stored attributes and read attributes as terminated lists.
struct Tables {
    // Holds one entry per class, with inherited values already resolved, so run-time lookups need
    // no chain walk.
    std::array<StmtInfo, kCount> info;
    struct InitLists {
        // params are the names to bind. attrs lists every attribute, fixed ones included, and is
        // what init_attrs returns.
        std::vector<const char*> params, attrs;  // nullptr-terminated
        std::vector<Store> stores;               // ends with attr nullptr
        // def points into the params and stores vectors of this same object.
        InitDef def;
        // The number of bound operand names, without the terminator.
        int nparams;
    };
    std::array<InitLists, static_cast<size_t>(InitKind::Count)> inits;

    Tables() {
        for (int i = 0; i < kCount; ++i) {
            StmtInfo& s = info[i];
            // Walk up the single-base chain for the first class that sets each attribute.
            auto pick_str = [&](auto member) -> const char* {
                for (int c = i; c >= 0; c = kTable[c].base)
                    if (kTable[c].*member) return kTable[c].*member;
                return "";
            };
            // pick_str and pick_int walk the base chain through a pointer to member. A chain that
            // never sets the value gives "" or 0, so MovAbi's op_id is 0.
            auto pick_int = [&](auto member) -> int {
                for (int c = i; c >= 0; c = kTable[c].base)
                    if (kTable[c].*member != kUnset) return kTable[c].*member;
                return 0;
            };
            s.mnemonic = pick_str(&StmtDef::mnemonic);
            s.bytes_fmt = pick_str(&StmtDef::bytes_fmt);
            s.abi_count = pick_int(&StmtDef::abi_count);
            s.op_id = pick_int(&StmtDef::op_id);
            s.op_code = pick_int(&StmtDef::op_code);
            s.loop_reg = pick_int(&StmtDef::loop_reg);
            // init and raw come from the row itself, since each row already names the kind in
            // effect.
            s.init = kTable[i].init;
            s.raw = kTable[i].raw;
        }
        for (size_t k = 0; k < inits.size(); ++k) derive(kInits[k], inits[k]);
    }

    static void derive(const InitSpec& spec, InitLists& out) {
        // param_index maps an operand to its parameter position, or -1 for a fixed text. For
        // kLodiDdr the params are addr, last_page, times and fifo, and the indices are 0, 1, 2,
        // -1, -1, 3, -1, -1.
        std::vector<int8_t> param_index;
        for (size_t i = 0; i < spec.count; ++i) {
            const Operand& o = spec.operands[i];
            out.attrs.push_back(o.attr);
            param_index.push_back(o.param ? static_cast<int8_t>(out.params.size()) : int8_t{-1});
            if (o.param) out.params.push_back(o.param);
        }
        out.nparams = static_cast<int>(out.params.size());
        // A refusing _init stores nothing: it fails once its operands are bound.
        for (size_t n = 0; spec.fail != InitDef::Refuse && n < spec.count; ++n) {
            // With kLodiDdr and kDdrStores, the stores run last_page, times, addr, delay (fixed),
            // mode (fixed), is_load (fixed), fifo, has_load (fixed).
            size_t i = spec.store_order ? spec.store_order[n] : n;
            const Operand& o = spec.operands[i];
            out.stores.push_back({o.attr, param_index[i], o.upper, o.fixed});
        }
        // The terminators go on after all real entries. The data() pointers are taken only after
        // the last push and the vectors are not changed again, so def stays valid while the Tables
        // object lives.
        out.params.push_back(nullptr);
        out.attrs.push_back(nullptr);
        out.stores.push_back({nullptr, 0, false, nullptr});
        out.def = {out.params.data(), out.stores.data(), spec.fail};
    }
};

const Tables& tables() {
    // Built once, on first use, under C++'s thread-safe static initialization, and kept for the
    // program's life.
    static const Tables t;
    return t;
}

}  // namespace

// Ids run from 0 to statement_count() - 1, in kRows order. The accessors below do not check the
// range.
int statement_count() { return kCount; }
const StmtDef& statement(int id) { return kTable[id]; }
const StmtInfo& statement_info(int id) { return tables().info[id]; }
const StmtInfo* statement_infos() { return tables().info.data(); }
const InitDef& init_def(InitKind k) { return tables().inits[static_cast<size_t>(k)].def; }
int init_param_count(InitKind k) { return tables().inits[static_cast<size_t>(k)].nparams; }
const char* const* init_attrs(InitKind k) {
    return tables().inits[static_cast<size_t>(k)].attrs.data();
}

}  // namespace asmcore
