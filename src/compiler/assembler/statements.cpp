#include "compiler/assembler/statements.hpp"

#include <array>

#include "isa/words.hpp"

namespace asmcore {

namespace {

using I = InitKind;
using R = RawKind;
constexpr int16_t U = kUnset;

// Operand names of each _init.
constexpr const char* kNone[] = {nullptr};
constexpr const char* kCaps[] = {"mode", "reg", nullptr};
constexpr const char* kTargetSrc[] = {"target", "src", nullptr};
constexpr const char* kTarget[] = {"target", nullptr};
constexpr const char* kValueOffset[] = {"value", "offset", nullptr};
constexpr const char* kTargetOffset[] = {"target", "offset", nullptr};
constexpr const char* kAdd[] = {"target", "src_a", "src_b", nullptr};
constexpr const char* kAddi[] = {"target", "src", "value", nullptr};
constexpr const char* kReg[] = {"reg", nullptr};
constexpr const char* kAddr[] = {"addr", nullptr};
constexpr const char* kBlt[] = {"reg_a", "reg_b", "reg_c", nullptr};
constexpr const char* kBlti[] = {"reg_a", "imm", "addr", nullptr};
constexpr const char* kJeq[] = {"reg", "addr_reg", nullptr};
constexpr const char* kValueAddr[] = {"value", "addr", nullptr};
constexpr const char* kNum[] = {"num", nullptr};
constexpr const char* kLop[] = {"threshold", "addr", nullptr};
constexpr const char* kMask[] = {"mask", nullptr};
constexpr const char* kSrc[] = {"src", nullptr};
constexpr const char* kCap[] = {"chnl", "mode", nullptr};
constexpr const char* kCapi[] = {"chnl", "delay", "cap_len", "ply_len", "mode", nullptr};
constexpr const char* kPth[] = {"chnl", "threshold", nullptr};
constexpr const char* kProt[] = {"chnl", "rot_i", "rot_q", nullptr};
constexpr const char* kPlyi[] = {"frame", "addr", "length", "amp", "bias", "freq", "phase", nullptr};
constexpr const char* kFmsi[] = {"dds_id", "freq", "phase", nullptr};
constexpr const char* kDds[] = {"dds_id", nullptr};
constexpr const char* kPlyiDdr[] = {"addr", "last_page", "times", "delay", "mode", "fifo",
                                    "has_load", nullptr};
constexpr const char* kLodiDdr[] = {"addr", "last_page", "times", "fifo", nullptr};

// Attributes stored by each _init: name, operand index (or -1 and a fixed text), upper-cased.
constexpr Store kStoreNone[] = {{nullptr, 0, false, nullptr}};
#define ST(name, idx) {name, idx, false, nullptr}
#define STU(name, idx) {name, idx, true, nullptr}
#define FIX(name, text) {name, -1, false, text}
#define END {nullptr, 0, false, nullptr}
constexpr Store kStoreCaps[] = {ST("mode", 0), ST("reg", 1), END};
constexpr Store kStoreMov[] = {STU("target", 0), STU("src", 1), END};
constexpr Store kStoreMovi[] = {STU("target", 0), ST("src", 1), END};
constexpr Store kStoreDbg[] = {STU("target", 0), END};
constexpr Store kStoreSwi[] = {ST("value", 0), ST("offset", 1), END};
constexpr Store kStoreSw[] = {ST("target", 0), ST("offset", 1), END};
constexpr Store kStoreAdd[] = {ST("target", 0), ST("src_a", 1), ST("src_b", 2), END};
constexpr Store kStoreAddi[] = {ST("target", 0), ST("src", 1), ST("value", 2), END};
constexpr Store kStoreNot[] = {ST("target", 0), ST("src", 1), END};
constexpr Store kStoreReg[] = {ST("reg", 0), END};
constexpr Store kStoreAddr[] = {ST("addr", 0), END};
constexpr Store kStoreBlt[] = {ST("a", 0), ST("b", 1), ST("c", 2), END};
constexpr Store kStoreBlti[] = {ST("reg_a", 0), ST("imm", 1), ST("addr", 2), END};
constexpr Store kStoreJeq[] = {ST("reg", 0), ST("addr_reg", 1), END};
constexpr Store kStoreValueAddr[] = {ST("value", 0), ST("addr", 1), END};
constexpr Store kStoreNum[] = {ST("num", 0), END};
constexpr Store kStoreLop[] = {ST("threshold", 0), ST("addr", 1), END};
constexpr Store kStoreLopi[] = {ST("value", 0), ST("addr", 1), END};
constexpr Store kStoreTarget[] = {ST("target", 0), END};
constexpr Store kStoreMask[] = {ST("mask", 0), END};
constexpr Store kStoreSrc[] = {ST("src", 0), END};
constexpr Store kStoreCap[] = {ST("chnl", 0), ST("mode", 1), END};
constexpr Store kStoreCapi[] = {ST("chnl", 0), ST("delay", 1), ST("cap_len", 2), ST("ply_len", 3),
                                ST("mode", 4), END};
constexpr Store kStorePth[] = {ST("chnl", 0), ST("threshold", 1), END};
constexpr Store kStoreProt[] = {ST("chnl", 0), ST("rot_i", 1), ST("rot_q", 2), END};
constexpr Store kStorePlyi[] = {ST("frame", 0), ST("addr", 1), ST("length", 2), ST("amp", 3),
                                ST("bias", 4), ST("freq", 5), ST("phase", 6), END};
constexpr Store kStoreFmsi[] = {ST("freq", 1), ST("phase", 2), ST("dds_id", 0), END};
constexpr Store kStorePlyiDdr[] = {ST("last_page", 1), ST("times", 2), ST("addr", 0),
                                   ST("delay", 3), ST("mode", 4), FIX("is_load", "0"),
                                   ST("fifo", 5), ST("has_load", 6), END};
constexpr Store kStoreLodiDdr[] = {ST("last_page", 1), ST("times", 2), ST("addr", 0),
                                   FIX("delay", "0"), FIX("mode", "0b0"), FIX("is_load", "0b1"),
                                   ST("fifo", 3), FIX("has_load", "0"), END};
#undef ST
#undef STU
#undef FIX
#undef END

constexpr InitDef kInits[] = {
    /* Base */ {kNone, kStoreNone, InitDef::Ok},
    /* Section */ {kNone, kStoreNone, InitDef::FirstOperand},
    /* None */ {kNone, kStoreNone, InitDef::Ok},
    /* Caps */ {kCaps, kStoreCaps, InitDef::Ok},
    /* Mov */ {kTargetSrc, kStoreMov, InitDef::Ok},
    /* Movi */ {kTargetSrc, kStoreMovi, InitDef::Ok},
    /* Dbg */ {kTarget, kStoreDbg, InitDef::Ok},
    /* Swi */ {kValueOffset, kStoreSwi, InitDef::Ok},
    /* Sw */ {kTargetOffset, kStoreSw, InitDef::Ok},
    /* Lw */ {kTargetOffset, kStoreSw, InitDef::Ok},
    /* Add */ {kAdd, kStoreAdd, InitDef::Ok},
    /* Addi */ {kAddi, kStoreAddi, InitDef::Ok},
    /* Not */ {kTargetSrc, kStoreNot, InitDef::Ok},
    /* Reg */ {kReg, kStoreReg, InitDef::Ok},
    /* Addr */ {kAddr, kStoreAddr, InitDef::Ok},
    /* Blt */ {kBlt, kStoreBlt, InitDef::Ok},
    /* Blti */ {kBlti, kStoreBlti, InitDef::Ok},
    /* Jeq */ {kJeq, kStoreJeq, InitDef::Ok},
    /* ValueAddr */ {kValueAddr, kStoreValueAddr, InitDef::Ok},
    /* Cse */ {kReg, kStoreNone, InitDef::Refuse},
    /* Num */ {kNum, kStoreNum, InitDef::Ok},
    /* Lop */ {kLop, kStoreLop, InitDef::Ok},
    /* Lopi */ {kValueAddr, kStoreLopi, InitDef::Ok},
    /* Target */ {kTarget, kStoreTarget, InitDef::Ok},
    /* Mask */ {kMask, kStoreMask, InitDef::Ok},
    /* Src */ {kSrc, kStoreSrc, InitDef::Ok},
    /* Cap */ {kCap, kStoreCap, InitDef::Ok},
    /* Capi */ {kCapi, kStoreCapi, InitDef::Ok},
    /* Pth */ {kPth, kStorePth, InitDef::Ok},
    /* Prot */ {kProt, kStoreProt, InitDef::Ok},
    /* Plyi */ {kPlyi, kStorePlyi, InitDef::Ok},
    /* Fmsi */ {kFmsi, kStoreFmsi, InitDef::Ok},
    /* Fms */ {kDds, kStoreNone, InitDef::Refuse},
    /* Ply */ {kNone, kStoreNone, InitDef::Refuse},
    /* PlyiDdr */ {kPlyiDdr, kStorePlyiDdr, InitDef::Ok},
    /* LodiDdr */ {kLodiDdr, kStoreLodiDdr, InitDef::Ok},
};
static_assert(std::size(kInits) == static_cast<size_t>(InitKind::Count));

// clang-format off
// cls, key, base, mnemonic, abi_count, bytes_fmt, op_id, op_code, loop_reg, enable_judg,
// defines _init, _init in effect, defines _raw, _raw in effect
constexpr StmtDef kTable[] = {
    {"BaseAbi", "none", -1, "none", 0, "iBBBB", U, U, U, U, true, I::Base, true, R::Base},
    {"CommentFlag", "commentflag", 0, nullptr, U, nullptr, U, U, U, U, false, I::Base, false, R::Base},
    {"SectionFlag", "sectionflag", 0, nullptr, U, nullptr, U, U, U, U, true, I::Section, false, R::Base},
    {"NopAbi", "nop", 0, "nop", 1, nullptr, U, U, U, U, false, I::Base, true, R::Nop},
    {"StopAbi", "stop", 3, "stop", U, nullptr, U, U, U, U, false, I::Base, true, R::Stop},
    {"MovAbi", "mov", 3, "mov", U, nullptr, U, U, U, U, true, I::Mov, true, R::Mov},
    {"MoviAbi", "movi", 3, "movi", U, nullptr, U, U, U, U, true, I::Movi, true, R::Movi},
    {"DbgAbi", "dbg", 3, "dbg", U, nullptr, U, U, U, U, true, I::Dbg, true, R::Dbg},
    {"SwiAbi", "swi", 3, "swi", U, nullptr, U, U, U, U, true, I::Swi, true, R::Swi},
    {"SwAbi", "sw", 3, "sw", U, nullptr, U, U, U, U, true, I::Sw, true, R::Sw},
    {"LwAbi", "lw", 3, "lw", U, nullptr, U, U, U, U, true, I::Lw, true, R::Lw},
    {"AddAbi", "add", 3, "add", U, nullptr, 9, 170, U, U, true, I::Add, true, R::Add},
    {"AddiAbi", "addi", 3, "addi", U, nullptr, 8, 170, U, U, true, I::Addi, true, R::Addi},
    {"SubAbi", "sub", 11, "sub", U, nullptr, 9, 85, U, U, false, I::Add, false, R::Add},
    {"SubiAbi", "subi", 12, "subi", U, nullptr, 8, 85, U, U, false, I::Addi, false, R::Addi},
    {"MulAbi", "mul", 11, "mul", U, nullptr, 11, 0, U, U, false, I::Add, false, R::Add},
    {"MuliAbi", "muli", 12, "muli", U, nullptr, 10, 0, U, U, false, I::Addi, false, R::Addi},
    {"SllAbi", "sll", 11, "sll", U, nullptr, 13, 170, U, U, false, I::Add, false, R::Add},
    {"SlliAbi", "slli", 12, "slli", U, nullptr, 12, 170, U, U, false, I::Addi, false, R::Addi},
    {"SrlAbi", "srl", 11, "srl", U, nullptr, 13, 85, U, U, false, I::Add, false, R::Add},
    {"SrliAbi", "srli", 12, "srli", U, nullptr, 12, 85, U, U, false, I::Addi, false, R::Addi},
    {"NotAbi", "not", 3, "not", U, nullptr, U, U, U, U, true, I::Not, true, R::Not},
    {"AndAbi", "and", 11, "and", U, nullptr, 16, 170, U, U, false, I::Add, false, R::Add},
    {"AndiAbi", "andi", 12, "andi", U, nullptr, 15, 170, U, U, false, I::Addi, false, R::Addi},
    {"OrAbi", "or", 11, "or", U, nullptr, 16, 85, U, U, false, I::Add, false, R::Add},
    {"OriAbi", "ori", 12, "ori", U, nullptr, 15, 85, U, U, false, I::Addi, false, R::Addi},
    {"XorAbi", "xor", 11, "xor", U, nullptr, 16, 165, U, U, false, I::Add, false, R::Add},
    {"XoriAbi", "xori", 12, "xori", U, nullptr, 15, 165, U, U, false, I::Addi, false, R::Addi},
    {"EqAbi", "eq", 11, "eq", U, nullptr, 18, 0, U, U, false, I::Add, false, R::Add},
    {"EqiAbi", "eqi", 12, "eqi", U, nullptr, 17, 0, U, U, false, I::Addi, false, R::Addi},
    {"SltuAbi", "sltu", 11, "sltu", U, nullptr, 20, 0, U, U, false, I::Add, false, R::Add},
    {"SltiuAbi", "sltiu", 12, "sltiu", U, nullptr, 19, 0, U, U, false, I::Addi, false, R::Addi},
    {"JalAbi", "jal", 3, "jal", U, nullptr, U, U, U, U, true, I::Reg, true, R::Jal},
    {"JaliAbi", "jali", 3, "jali", U, "IHBB", U, U, U, U, true, I::Addr, true, R::Jali},
    {"JrAbi", "jr", 32, "jr", 3, nullptr, U, U, U, U, false, I::Reg, true, R::JrPad},
    {"JAbi", "j", 33, "j", 3, nullptr, U, U, U, U, false, I::Addr, true, R::JPad},
    {"BltAbi", "blt", 3, "blt", U, nullptr, 36, U, U, U, true, I::Blt, true, R::Blt},
    {"BltiAbi", "blti", 3, "blti", U, "IHBB", 34, U, U, U, true, I::Blti, true, R::Blti},
    {"BeqAbi", "beq", 36, "beq", U, nullptr, 37, U, U, U, false, I::Blt, false, R::Blt},
    {"BeqiAbi", "beqi", 37, "beqi", U, nullptr, 43, U, U, U, false, I::Blti, false, R::Blti},
    {"BnqiAbi", "bnqi", 37, "bnqi", U, nullptr, 35, U, U, U, false, I::Blti, false, R::Blti},
    {"JeqAbi", "jeq", 3, "jeq", U, nullptr, U, U, U, U, true, I::Jeq, true, R::Jeq},
    {"JeqiAbi", "jeqi", 3, "jeqi", U, "IHBB", U, U, U, U, true, I::ValueAddr, true, R::Jeqi},
    {"JjAbi", "jj", 41, "jj", 3, nullptr, U, U, U, U, false, I::Jeq, true, R::JjPad},
    {"JjiAbi", "jji", 33, "jji", 3, nullptr, U, U, U, U, false, I::Addr, true, R::JPad},
    {"CseAbi", "cse", 3, "cse", U, nullptr, U, U, U, U, true, I::Cse, false, R::Nop},
    {"CseiAbi", "csei", 3, "csei", U, "IHBB", U, U, U, U, true, I::ValueAddr, true, R::Csei},
    {"JswAbi", "jsw", 3, "jsw", U, nullptr, U, U, U, U, true, I::Reg, true, R::Jsw},
    {"WtgAbi", "wtg", 3, "wtg", U, nullptr, U, U, U, U, true, I::None, true, R::Wtg},
    {"GtsiAbi", "gtsi", 3, "gtsi", 2, "IBBBB", 69, U, U, U, true, I::Plyi, true, R::Plyi},
    {"WitAbi", "wit", 3, "wit", U, nullptr, U, U, U, U, true, I::None, true, R::Wit},
    {"WitiAbi", "witi", 3, "witi", U, nullptr, U, U, U, U, true, I::Num, true, R::Witi},
    {"WntAbi", "wnt", 3, "wnt", U, nullptr, U, U, U, U, true, I::None, true, R::Wnt},
    {"LopAbi", "lop", 3, "lop", U, nullptr, U, U, 0, U, true, I::Lop, true, R::Lop},
    {"LopiAbi", "lopi", 3, "lopi", U, "IHBB", U, U, 0, U, true, I::Lopi, true, R::Lopi},
    {"LopdAbi", "lopd", 53, "lopd", U, nullptr, U, U, 1, U, false, I::Lop, false, R::Lop},
    {"LopidAbi", "lopid", 54, "lopid", U, nullptr, U, U, 1, U, false, I::Lopi, false, R::Lopi},
    {"LoptAbi", "lopt", 53, "lopt", U, nullptr, U, U, 2, U, false, I::Lop, false, R::Lop},
    {"LopitAbi", "lopit", 54, "lopit", U, nullptr, U, U, 2, U, false, I::Lopi, false, R::Lopi},
    {"LopqAbi", "lopq", 53, "lopq", U, nullptr, U, U, 3, U, false, I::Lop, false, R::Lop},
    {"LopiqAbi", "lopiq", 54, "lopiq", U, nullptr, U, U, 3, U, false, I::Lopi, false, R::Lopi},
    {"JmovAbi", "jmov", 3, "jmov", U, nullptr, U, U, U, U, true, I::Target, true, R::Jmov},
    {"ElwAbi", "elw", 3, "elw", U, nullptr, U, U, U, U, true, I::Target, true, R::Elw},
    {"EclrAbi", "eclr", 3, "eclr", U, nullptr, U, U, U, U, true, I::Mask, true, R::Eclr},
    {"NlwAbi", "nlw", 3, "nlw", U, nullptr, U, U, U, U, true, I::Target, true, R::Nlw},
    {"VxwAbi", "vxw", 3, "vxw", U, nullptr, U, U, U, U, true, I::Src, true, R::Vxw},
    {"WjrAbi", "wjr", 3, "wjr", U, nullptr, U, U, U, U, false, I::Base, true, R::Wjr},
    {"CapSetAbi", "caps", 3, "caps", 1, "iHBB", U, U, U, U, true, I::Caps, true, R::Caps},
    {"CapAbi", "cap", 3, "cap", 1, nullptr, U, U, U, 0, true, I::Cap, true, R::Cap},
    {"CapiAbi", "capi", 3, "capi", U, "HHHBB", U, U, U, 0, true, I::Capi, true, R::Capi},
    {"Capi16Abi", "capi16", 3, "capi16", U, "BBBBBHB", U, U, U, 0, true, I::Capi, true, R::Capi16},
    {"CapjAbi", "capj", 68, "capj", U, nullptr, U, U, U, 1, false, I::Cap, false, R::Cap},
    {"CapijAbi", "capij", 69, "capij", U, nullptr, U, U, U, 1, false, I::Capi, false, R::Capi},
    {"PthAbi", "pth", 3, "pth", 2, "IHBB", U, U, U, U, true, I::Pth, true, R::Pth},
    {"ProtAbi", "prot", 3, "prot", 2, "iHBB", U, U, U, U, true, I::Prot, true, R::Prot},
    {"FmsAbi", "fms", 3, "fms", U, nullptr, 65, U, U, U, true, I::Fms, false, R::Nop},
    {"FmsiAbi", "fmsi", 3, "fmsi", 2, "IHBB", 64, U, U, U, true, I::Fmsi, true, R::Fmsi},
    {"FmaAbi", "fma", 75, "fma", U, nullptr, 67, U, U, U, false, I::Fms, false, R::Nop},
    {"FmaiAbi", "fmai", 76, "fmai", U, nullptr, 66, U, U, U, false, I::Fmsi, false, R::Fmsi},
    {"PlyAbi", "ply", 3, "ply", U, nullptr, U, U, U, U, true, I::Ply, false, R::Nop},
    {"PlyiAbi", "plyi", 3, "plyi", 2, "IBBBB", 69, U, U, U, true, I::Plyi, true, R::Plyi},
    {"PlyicAbi", "plyic", 80, "plyic", U, nullptr, 70, U, U, U, false, I::Plyi, false, R::Plyi},
    {"PlyiDDRAbi", "plyiddr", 3, "plyiddr", 2, "IHBB", 74, U, U, U, true, I::PlyiDdr, true, R::PlyiDdr},
    {"LodiDDRAbi", "lodiddr", 82, "lodiddr", 2, "IHBB", 74, U, U, U, true, I::LodiDdr, false, R::PlyiDdr},
    {"FrstAbi", "frst", 3, "frst", U, nullptr, U, U, U, U, false, I::Base, true, R::Frst},
    {"DrstAbi", "drst", 3, "drst", U, "IBBBB", U, U, U, U, false, I::Base, true, R::Drst},
};
// clang-format on
constexpr int kCount = static_cast<int>(std::size(kTable));
static_assert(kCount == 86);

// The program generator numbers words with isa/words.hpp: every statement must pack to the
// words that table gives its mnemonic.
constexpr int resolved_words(int i) {
    for (int c = i; c >= 0; c = kTable[c].base)
        if (kTable[c].abi_count != kUnset) return kTable[c].abi_count;
    return 0;
}
constexpr const char* resolved_mnemonic(int i) {
    for (int c = i; c >= 0; c = kTable[c].base)
        if (kTable[c].mnemonic) return kTable[c].mnemonic;
    return "";
}
constexpr bool words_agree() {
    for (int i = 0; i < kCount; ++i)
        if (isa::words_of_mnemonic(resolved_mnemonic(i)) != resolved_words(i)) return false;
    return true;
}
static_assert(words_agree(), "isa/words.hpp and the statement table disagree on word counts");

struct Tables {
    std::array<StmtInfo, kCount> info;
    std::array<int, static_cast<size_t>(InitKind::Count)> nparams{};

    Tables() {
        for (int i = 0; i < kCount; ++i) {
            StmtInfo& s = info[i];
            // Walk up the single-base chain for the first class that sets each attribute.
            auto pick_str = [&](auto member) -> const char* {
                for (int c = i; c >= 0; c = kTable[c].base)
                    if (kTable[c].*member) return kTable[c].*member;
                return "";
            };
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
            s.init = kTable[i].init;
            s.raw = kTable[i].raw;
        }
        for (size_t k = 0; k < nparams.size(); ++k) {
            int n = 0;
            while (kInits[k].params[n]) ++n;
            nparams[k] = n;
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

int statement_count() { return kCount; }
const StmtDef& statement(int id) { return kTable[id]; }
const StmtInfo& statement_info(int id) { return tables().info[id]; }
const StmtInfo* statement_infos() { return tables().info.data(); }
const InitDef& init_def(InitKind k) { return kInits[static_cast<int>(k)]; }
int init_param_count(InitKind k) { return tables().nparams[static_cast<int>(k)]; }

}  // namespace asmcore
