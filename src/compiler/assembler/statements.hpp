// The statement table: every registered statement class of the module, in definition order,
// with what its class body sets, the operands its _init takes and how its _raw builds fields.
// Parsing, packing, usage lines and the classes on the Python side are all driven from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace asmcore {

// clang-format off
// Operand hooks (_init), one per class body that defines one.
enum class InitKind : uint8_t {
    Base, Section, None, Caps, Mov, Movi, Dbg, Swi, Sw, Lw, Add, Addi, Not, Reg, Addr, Blt,
    Blti, Jeq, ValueAddr, Cse, Num, Lop, Lopi, Target, Mask, Src, Cap, Capi, Pth, Prot, Plyi,
    Fmsi, Fms, Ply, PlyiDdr, LodiDdr,
    Count
};

// Field hooks (_raw), one per distinct computation.
enum class RawKind : uint8_t {
    Base, Nop, Stop, Caps, Movi, Mov, Dbg, Swi, Sw, Lw, Add, Addi, Not, Jali, Jal, Blti, Blt,
    Jeq, Jeqi, Csei, Jsw, JrPad, JPad, JjPad, Wtg, Wit, Witi, Wnt, Lop, Lopi, Jmov, Elw, Eclr,
    Nlw, Vxw, Wjr, Frst, Drst, Cap, Capi, Capi16, Pth, Prot, Plyi, Fmsi, PlyiDdr,
    Count
};
// clang-format on

// How an operand stored by _init gets its text.
struct Store {
    const char* attr;   // attribute name
    int8_t param;       // index of the named operand, or -1 for a fixed text
    bool upper;         // stored upper-cased
    const char* fixed;  // the fixed text when param is -1
};

struct InitDef {
    const char* const* params;  // named operands, in order (nullptr-terminated)
    const Store* stores;        // attributes stored, in order (attr nullptr ends)
    enum Fail : uint8_t { Ok, Refuse, FirstOperand } fail;  // Refuse: RuntimeError after binding
};

constexpr int16_t kUnset = -1;

// One registered class. Attribute values are the ones its class body sets (kUnset: inherited).
struct StmtDef {
    const char* cls;       // class name
    const char* key;       // registry key
    int8_t base;           // index of the base class in the table (named in the table), -1 for none
    const char* mnemonic;  // set in the body, or nullptr
    int16_t abi_count;
    const char* bytes_fmt;  // set in the body, or nullptr
    int16_t op_id, op_code, loop_reg, enable_judg;
    bool defines_init;
    InitKind init;  // the _init in effect (own or inherited)
    bool defines_raw;
    RawKind raw;  // the _raw in effect
};

// Resolved view of a class: inherited attributes filled in.
struct StmtInfo {
    std::string_view mnemonic;
    int abi_count;
    std::string_view bytes_fmt;
    int op_id, op_code, loop_reg;
    InitKind init;
    RawKind raw;
};

int statement_count();
const StmtDef& statement(int id);
const StmtInfo& statement_info(int id);
const StmtInfo* statement_infos();  // all of them, indexed by id
const InitDef& init_def(InitKind k);
int init_param_count(InitKind k);
// The attributes an _init sets, in its operand order (nullptr-terminated): what a field hook
// that reads that _init's operands reads, in that order.
const char* const* init_attrs(InitKind k);

// The longest operand list of an _init (checked against the table where it is defined): the
// hooks' operand and attribute slots are this many.
constexpr size_t kMaxOperands = 8;
// The most field values a statement's words hold, abi_count times the letters of bytes_fmt
// (checked against the table where it is defined).
constexpr size_t kMaxWordValues = 15;

// Well-known indices.
enum : int { kBaseAbi = 0, kCommentFlag = 1, kSectionFlag = 2 };

}  // namespace asmcore
