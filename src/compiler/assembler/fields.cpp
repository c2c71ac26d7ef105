#include "compiler/assembler/fields.hpp"

#include <cstring>

#include "compiler/assembler/lexer.hpp"

namespace asmcore {

std::string StmtError::tail() const {
    switch (kind) {
        case Reg: return " \nreg " + text + " con`t be found";
        case Value: return " \nreg " + text + " con`t be format";
        case Cache: return " \ncache addr " + text + " con`t be format";
        case Addr: return " \nabi addr " + text + " con`t be format";
        case Event: return " \nevent " + text + " con`t be found";
        case Pack: return " " + text;
    }
    return {};
}

const std::vector<NameValue>& register_table() {
    static const std::vector<NameValue> t = {
        {"%A0", 0}, {"%A1", 1}, {"%A2", 2},   {"%A3", 3},   {"%A4", 4},   {"%A5", 5},
        {"%A6", 6}, {"%A7", 7}, {"%S0", 8},   {"%PCD", 9},  {"%PDL", 10}, {"%PAL", 11},
        {"%WS", 12}, {"%WL", 13}, {"%WP", 14}, {"%WA", 15}};
    return t;
}

const std::vector<NameValue>& event_table() {
    static const std::vector<NameValue> t = {
        {"!E0", 1},       {"!E1", 2},      {"!E2", 4},      {"!E3", 8},     {"!E4", 16},
        {"!E5", 32},      {"!E6", 64},     {"!E7", 128},    {"!E8", 256},   {"!E9", 512},
        {"!E10", 1024},   {"!E11", 2048},  {"!E12", 4096},  {"!E13", 8192}, {"!E14", 16384},
        {"!E15", 32768},  {"!DRED", 1},    {"!PLED", 2},    {"!EVTG", 4}};
    return t;
}

std::optional<Num> const_reg(std::string_view name) {
    // "%A0".."%A7" first: the names the kernel compiler writes.
    if (name.size() == 3 && name[0] == '%' && name[1] == 'A' && name[2] >= '0' && name[2] <= '7')
        return Num(name[2] - '0');
    for (const auto& e : register_table())
        if (name == e.name) return Num(e.value);
    return std::nullopt;
}

std::optional<Num> const_event(std::string_view name) {
    for (const auto& e : event_table())
        if (name == e.name) return Num(e.value);
    return std::nullopt;
}

Num get_reg_id(Env& env, std::string_view tag) {
    if (auto v = env.reg_lookup(tag)) return *v;
    throw StmtError{StmtError::Reg, std::string(tag)};
}

Num get_event_id(Env& env, std::string_view tag) {
    std::string stripped;
    if (tag.find(' ') != std::string_view::npos) {
        for (char c : tag)
            if (c != ' ') stripped.push_back(c);
        tag = stripped;
    }
    Num mask(0);
    int64_t acc = 0;
    bool small = true;
    size_t start = 0;
    while (true) {
        size_t bar = tag.find('|', start);
        std::string_view piece =
            tag.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (piece.empty() || piece[0] != '!') throw StmtError{StmtError::Event, std::string(piece)};
        auto v = env.event_lookup(piece);
        if (!v) throw StmtError{StmtError::Event, std::string(piece)};
        if (small && !v->big) {
            acc |= v->v;
        } else {
            // A caller's table may hold anything integral: OR through the 64-bit forms only
            // when both fit; otherwise fall back to the exact value of a single piece.
            small = false;
            mask = *v;
        }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return small ? Num(acc) : mask;
}

namespace {

std::optional<Num> number_of(std::string_view text) { return parse_number(text); }

}  // namespace

Num get_real_value(Env& env, std::string_view tag) {
    if (!tag.empty() && tag[0] == '!') return get_event_id(env, tag);
    if (auto v = number_of(tag)) return *v;
    throw StmtError{StmtError::Value, std::string(tag)};
}

Num get_cache_addr(Env&, std::string_view tag) {
    if (tag.empty() || tag[0] != '&') throw StmtError{StmtError::Cache, std::string(tag)};
    std::string_view rest = tag.substr(1);
    if (auto v = number_of(rest)) return *v;
    throw StmtError{StmtError::Cache, std::string(rest)};
}

Num get_abi_addr(Env& env, std::string_view tag) {
    if (tag.empty() || (tag[0] != '$' && tag[0] != '.'))
        throw StmtError{StmtError::Addr, std::string(tag)};
    std::string key;
    env.lower(tag, key);
    if (tag[0] == '$') {
        // $N names word N of the program body; it must start a statement or end the program.
        auto n = parse_statement_number(std::string_view(key).substr(1));
        if (n) {
            Num addr = add(*n, env.header_len());
            if (env.word_is_boundary(addr)) return addr;
        }
        throw StmtError{StmtError::Addr, std::string(tag)};
    }
    if (auto v = env.label_lookup(key)) return *v;
    throw StmtError{StmtError::Addr, std::string(tag)};
}

namespace {

constexpr const char* kAttrsNone[] = {nullptr};
constexpr const char* kAttrsCaps[] = {"mode", "reg", nullptr};
constexpr const char* kAttrsTargetSrc[] = {"target", "src", nullptr};
constexpr const char* kAttrsTarget[] = {"target", nullptr};
constexpr const char* kAttrsValueOffset[] = {"value", "offset", nullptr};
constexpr const char* kAttrsTargetOffset[] = {"target", "offset", nullptr};
constexpr const char* kAttrsAdd[] = {"target", "src_a", "src_b", nullptr};
constexpr const char* kAttrsAddi[] = {"target", "src", "value", nullptr};
constexpr const char* kAttrsAddr[] = {"addr", nullptr};
constexpr const char* kAttrsReg[] = {"reg", nullptr};
constexpr const char* kAttrsBlti[] = {"reg_a", "imm", "addr", nullptr};
constexpr const char* kAttrsBlt[] = {"a", "b", "c", nullptr};
constexpr const char* kAttrsJeq[] = {"reg", "addr_reg", nullptr};
constexpr const char* kAttrsValueAddr[] = {"value", "addr", nullptr};
constexpr const char* kAttrsNum[] = {"num", nullptr};
constexpr const char* kAttrsLop[] = {"threshold", "addr", nullptr};
constexpr const char* kAttrsMask[] = {"mask", nullptr};
constexpr const char* kAttrsSrc[] = {"src", nullptr};
constexpr const char* kAttrsCap[] = {"chnl", "mode", nullptr};
constexpr const char* kAttrsCapi[] = {"chnl", "delay", "cap_len", "ply_len", "mode", nullptr};
constexpr const char* kAttrsPth[] = {"chnl", "threshold", nullptr};
constexpr const char* kAttrsProt[] = {"chnl", "rot_i", "rot_q", nullptr};
constexpr const char* kAttrsPlyi[] = {"frame", "addr", "length", "amp", "bias", "freq", "phase",
                                      nullptr};
constexpr const char* kAttrsFmsi[] = {"dds_id", "freq", "phase", nullptr};
constexpr const char* kAttrsPlyiDdr[] = {"addr", "last_page", "times", "delay", "mode",
                                         "fifo", "has_load", "is_load", nullptr};

struct RawDef {
    const char* const* attrs;
    unsigned needs;
};

constexpr RawDef kRaws[] = {
    /* Base */ {kAttrsNone, 0},
    /* Nop */ {kAttrsNone, 0},
    /* Stop */ {kAttrsNone, 0},
    /* Caps */ {kAttrsCaps, 0},
    /* Movi */ {kAttrsTargetSrc, 0},
    /* Mov */ {kAttrsTargetSrc, 0},
    /* Dbg */ {kAttrsTarget, 0},
    /* Swi */ {kAttrsValueOffset, 0},
    /* Sw */ {kAttrsTargetOffset, 0},
    /* Lw */ {kAttrsTargetOffset, 0},
    /* Add */ {kAttrsAdd, kNeedOpId | kNeedOpCode},
    /* Addi */ {kAttrsAddi, kNeedOpId | kNeedOpCode},
    /* Not */ {kAttrsTargetSrc, 0},
    /* Jali */ {kAttrsAddr, 0},
    /* Jal */ {kAttrsReg, 0},
    /* Blti */ {kAttrsBlti, kNeedOpId},
    /* Blt */ {kAttrsBlt, kNeedOpId},
    /* Jeq */ {kAttrsJeq, 0},
    /* Jeqi */ {kAttrsValueAddr, 0},
    /* Csei */ {kAttrsValueAddr, 0},
    /* Jsw */ {kAttrsReg, 0},
    /* JrPad */ {kAttrsReg, kNeedPad},
    /* JPad */ {kAttrsAddr, kNeedPad},
    /* JjPad */ {kAttrsJeq, kNeedPad},
    /* Wtg */ {kAttrsNone, 0},
    /* Wit */ {kAttrsNone, 0},
    /* Witi */ {kAttrsNum, 0},
    /* Wnt */ {kAttrsNone, 0},
    /* Lop */ {kAttrsLop, 0},
    /* Lopi */ {kAttrsValueAddr, kNeedLoopReg},
    /* Jmov */ {kAttrsTarget, 0},
    /* Elw */ {kAttrsTarget, 0},
    /* Eclr */ {kAttrsMask, 0},
    /* Nlw */ {kAttrsTarget, 0},
    /* Vxw */ {kAttrsSrc, 0},
    /* Wjr */ {kAttrsNone, 0},
    /* Frst */ {kAttrsNone, 0},
    /* Drst */ {kAttrsNone, 0},
    /* Cap */ {kAttrsCap, 0},
    /* Capi */ {kAttrsCapi, 0},
    /* Capi16 */ {kAttrsCapi, 0},
    /* Pth */ {kAttrsPth, 0},
    /* Prot */ {kAttrsProt, 0},
    /* Plyi */ {kAttrsPlyi, kNeedOpId},
    /* Fmsi */ {kAttrsFmsi, kNeedOpId},
    /* PlyiDdr */ {kAttrsPlyiDdr, kNeedOpId},
};
static_assert(std::size(kRaws) == static_cast<size_t>(RawKind::Count));

inline Num set(Num* out, int& n, Num v) {
    out[n++] = v;
    return v;
}

}  // namespace

const char* const* raw_attrs(RawKind k) { return kRaws[static_cast<int>(k)].attrs; }
int raw_attr_count(RawKind k) {
    int n = 0;
    while (raw_attrs(k)[n]) ++n;
    return n;
}
unsigned raw_needs(RawKind k) { return kRaws[static_cast<int>(k)].needs; }

int compute_fields(RawKind k, const std::string_view* t, const ClassVals& cv, Env& env,
                   Num* out) {
    int n = 0;
    auto put = [&](Num v) { set(out, n, std::move(v)); };
    auto zero = [&](int count) {
        for (int i = 0; i < count; ++i) put(Num(0));
    };
    switch (k) {
        case RawKind::Base: break;
        case RawKind::Nop: zero(5); break;
        case RawKind::Stop: zero(4), put(255); break;
        case RawKind::Caps: {
            Num mode = get_real_value(env, t[0]);
            Num reg = get_reg_id(env, t[1]);
            put(0), put(mode), put(reg), put(128);
            break;
        }
        case RawKind::Movi: {
            Num target = get_reg_id(env, t[0]);
            Num value = get_real_value(env, t[1]);
            put(value), put(target), put(0), put(0), put(1);
            break;
        }
        case RawKind::Mov: {
            Num target = get_reg_id(env, t[0]);
            Num src = shl(get_reg_id(env, t[1]), 4);
            put(0), put(target), put(0), put(src), put(2);
            break;
        }
        case RawKind::Dbg: zero(3), put(shl(get_reg_id(env, t[0]), 4)), put(3); break;
        case RawKind::Swi: {
            Num addr = get_cache_addr(env, t[1]);
            Num value = get_real_value(env, t[0]);
            put(value), put(addr), put(0), put(0), put(4);
            break;
        }
        case RawKind::Sw: {
            Num target = shl(get_reg_id(env, t[0]), 4);
            Num addr = get_cache_addr(env, t[1]);
            put(0), put(addr), put(0), put(target), put(5);
            break;
        }
        case RawKind::Lw: {
            Num target = get_reg_id(env, t[0]);
            Num addr = get_cache_addr(env, t[1]);
            put(addr), put(target), put(0), put(0), put(6);
            break;
        }
        case RawKind::Add: {
            Num a = shl(get_reg_id(env, t[1]), 4);
            Num b = get_reg_id(env, t[2]);
            Num src = add(a, b);
            Num target = get_reg_id(env, t[0]);
            put(0), put(target), put(cv.op_code), put(src), put(cv.op_id);
            break;
        }
        case RawKind::Addi: {
            Num src = shl(get_reg_id(env, t[1]), 4);
            Num target = get_reg_id(env, t[0]);
            Num value = get_real_value(env, t[2]);
            put(value), put(target), put(cv.op_code), put(src), put(cv.op_id);
            break;
        }
        case RawKind::Not: {
            Num target = get_reg_id(env, t[0]);
            Num src = get_reg_id(env, t[1]);
            put(0), put(target), put(0xAA), put(src), put(14);
            break;
        }
        case RawKind::Jali:
        case RawKind::JPad: put(0), put(get_abi_addr(env, t[0])), put(0), put(32); break;
        case RawKind::Jal:
        case RawKind::JrPad: put(0), put(get_reg_id(env, t[0])), zero(2), put(33); break;
        case RawKind::Blti: {
            Num reg = get_reg_id(env, t[0]);
            Num imm = get_real_value(env, t[1]);
            Num addr = get_abi_addr(env, t[2]);
            put(imm), put(addr), put(shl(reg, 4)), put(cv.op_id);
            break;
        }
        case RawKind::Blt: {
            Num a = get_reg_id(env, t[0]);
            Num b = get_reg_id(env, t[1]);
            Num c = get_reg_id(env, t[2]);
            put(0), put(c), put(0), put(add(shl(a, 4), b)), put(cv.op_id);
            break;
        }
        case RawKind::Jeq:
        case RawKind::JjPad: {
            Num reg = get_reg_id(env, t[0]);
            Num addr_reg = get_reg_id(env, t[1]);
            put(0), put(addr_reg), put(0), put(shl(reg, 4)), put(38);
            break;
        }
        case RawKind::Jeqi: {
            Num value = get_real_value(env, t[0]);
            Num addr = get_abi_addr(env, t[1]);
            put(value), put(addr), put(0), put(39);
            break;
        }
        case RawKind::Csei: {
            Num value = get_real_value(env, t[0]);
            Num addr = get_abi_addr(env, t[1]);
            put(addr), put(value), put(0), put(40);
            break;
        }
        case RawKind::Jsw: {
            Num reg = shl(get_reg_id(env, t[0]), 4);
            put(0), put(reg), put(0), put(reg), put(42);
            break;
        }
        case RawKind::Wtg: zero(4), put(48); break;
        case RawKind::Wit: put(1), zero(3), put(49); break;
        case RawKind::Witi: put(get_real_value(env, t[0])), zero(3), put(49); break;
        case RawKind::Wnt: zero(4), put(50); break;
        case RawKind::Lop: {
            Num threshold = get_reg_id(env, t[0]);
            Num addr = get_reg_id(env, t[1]);
            put(0), put(addr), put(0), put(threshold), put(52);
            break;
        }
        case RawKind::Lopi: {
            Num loop = shl(cv.loop_reg, 4);
            Num addr = get_abi_addr(env, t[1]);
            Num value = get_real_value(env, t[0]);
            put(value), put(addr), put(loop), put(51);
            break;
        }
        case RawKind::Jmov: put(0), put(get_reg_id(env, t[0])), zero(2), put(53); break;
        case RawKind::Elw: put(0), put(get_reg_id(env, t[0])), zero(2), put(59); break;
        case RawKind::Nlw: put(0), put(get_reg_id(env, t[0])), zero(2), put(54); break;
        case RawKind::Eclr: put(get_event_id(env, t[0])), zero(3), put(58); break;
        case RawKind::Vxw: zero(3), put(shl(get_reg_id(env, t[0]), 4)), put(55); break;
        case RawKind::Wjr: zero(4), put(57); break;
        case RawKind::Frst: zero(4), put(72); break;
        case RawKind::Drst: put(int64_t{0xFFFFFFFF}), zero(3), put(73); break;
        case RawKind::Cap: {
            Num chnl = get_real_value(env, t[0]);
            Num mode = get_real_value(env, t[1]);
            zero(3), put(chnl), put(144 + bits(mode, 0, 4));
            break;
        }
        case RawKind::Capi: {
            Num chnl = get_real_value(env, t[0]);
            Num delay = get_real_value(env, t[1]);
            Num cap_len = get_real_value(env, t[2]);
            Num ply_len = get_real_value(env, t[3]);
            Num mode = get_real_value(env, t[4]);
            put(ply_len), put(cap_len), put(delay), put(chnl), put(176 + bits(mode, 0, 4));
            break;
        }
        case RawKind::Capi16: {
            Num chnl = get_real_value(env, t[0]);
            int64_t delay = bits(get_real_value(env, t[1]), 0, 10);
            int64_t cap_len = bits(get_real_value(env, t[2]), 0, 10);
            int64_t ply_len = bits(get_real_value(env, t[3]), 0, 10);
            Num mode = get_real_value(env, t[4]);
            put(ply_len & 255);
            put(((ply_len >> 8) & 3) + ((cap_len & 63) << 2));
            put(((cap_len >> 6) & 15) + ((delay & 15) << 4));
            put((delay >> 4) & 63);
            put(0);
            put(bits(chnl, 0, 16));
            put(176 + bits(mode, 0, 4));
            break;
        }
        case RawKind::Pth: {
            Num chnl = get_real_value(env, t[0]);
            Num threshold = get_real_value(env, t[1]);
            put(bits(threshold, 32, 32)), put(0), put(chnl), put(131);
            put(bits(threshold, 0, 32)), put(0), put(0), put(192);
            break;
        }
        case RawKind::Prot: {
            Num chnl = get_real_value(env, t[0]);
            Num rot_i = get_real_value(env, t[1]);
            Num rot_q = get_real_value(env, t[2]);
            put(rot_i), put(0), put(chnl), put(132);
            put(rot_q), put(0), put(0), put(192);
            break;
        }
        case RawKind::Plyi: {
            Num frame = get_real_value(env, t[0]);
            Num addr = get_real_value(env, t[1]);
            Num length = get_real_value(env, t[2]);
            Num amp = get_real_value(env, t[3]);
            Num bias = get_real_value(env, t[4]);
            Num freq = get_real_value(env, t[5]);
            Num phase = get_real_value(env, t[6]);
            put(freq), put(bits(addr, 0, 8)), put(shr(addr, 8)), put(frame), put(cv.op_id);
            put(add(shl(length, 16), phase)), put(bias), put(bits(amp, 0, 8)), put(shr(amp, 8));
            put(192);
            break;
        }
        case RawKind::Fmsi: {
            Num freq = get_real_value(env, t[1]);
            Num phase = get_real_value(env, t[2]);
            Num dds = get_real_value(env, t[0]);
            put(freq), put(bits(dds, 16, 16)), put(0), put(cv.op_id);
            put(phase), put(bits(dds, 0, 16)), put(0), put(192);
            break;
        }
        case RawKind::PlyiDdr: {
            Num addr = get_real_value(env, t[0]);
            Num last_page = get_real_value(env, t[1]);
            Num times = get_real_value(env, t[2]);
            Num delay = get_real_value(env, t[3]);
            Num has_load = get_real_value(env, t[6]);
            Num is_load = get_real_value(env, t[7]);
            Num mode = get_real_value(env, t[4]);
            Num fifo = get_real_value(env, t[5]);
            int64_t flags = (bits(has_load, 0, 1) << 15) + (bits(is_load, 0, 1) << 14) +
                            (bits(mode, 0, 2) << 2) + bits(fifo, 0, 2);
            put(addr), put(flags), put(bits(times, 8, 8)), put(cv.op_id);
            put(delay), put(last_page), put(bits(times, 0, 8)), put(240);
            break;
        }
        case RawKind::Count: break;
    }
    return n;
}

namespace {

struct Letter {
    int size;
    int64_t lo, hi;
};

bool letter_of(char c, Letter& l) {
    switch (c) {
        case 'i': l = {4, INT32_MIN, INT32_MAX}; return true;
        case 'I': l = {4, 0, UINT32_MAX}; return true;
        case 'H': l = {2, 0, 65535}; return true;
        case 'B': l = {1, 0, 255}; return true;
        default: return false;
    }
}

}  // namespace

bool check_layout(std::string_view fmt, int64_t count, size_t n, std::string& reason) {
    Letter l{1, 0, 0};
    for (char c : fmt) {
        if (!letter_of(c, l)) {
            reason = "format letter '" + std::string(1, c) + "' of '" + std::string(fmt) +
                     "' is not one of i, I, H, B";
            return false;
        }
    }
    uint64_t reps = count > 0 ? static_cast<uint64_t>(count) : 0;
    if (fmt.empty() ? n != 0 : (reps > SIZE_MAX / fmt.size() || n != reps * fmt.size())) {
        reason = "needs " + std::to_string(reps) + " x " + std::to_string(fmt.size()) +
                 " field values for '" + std::string(fmt) + "', got " + std::to_string(n);
        return false;
    }
    return true;
}

bool pack_words(const Num* vals, size_t n, std::string_view fmt, int64_t count,
                std::vector<uint8_t>& out, std::string& reason) {
    if (!check_layout(fmt, count, n, reason)) return false;
    size_t nl = fmt.size();
    size_t start = out.size();
    for (size_t i = 0; i < n; ++i) {
        char c = fmt[i % nl];
        Letter l{1, 0, 0};
        letter_of(c, l);
        const Num& v = vals[i];
        if (!in_range(v, l.lo, l.hi)) {
            out.resize(start);
            reason = "field " + std::to_string(i) + " ('" + std::string(1, c) + "') value " +
                     to_decimal(v) + " is outside " + std::to_string(l.lo) + " to " +
                     std::to_string(l.hi);
            return false;
        }
        uint64_t u = static_cast<uint64_t>(v.v);
        for (int b = 0; b < l.size; ++b) out.push_back(static_cast<uint8_t>(u >> (8 * b)));
    }
    return true;
}

std::string echo(std::string_view line_num, std::string_view mnemonic,
                 const std::vector<std::string_view>& operands) {
    std::string s = "in line ";
    s.append(line_num);
    s.append(": ");
    s.append(mnemonic);
    s.push_back(' ');
    for (size_t i = 0; i < operands.size(); ++i) {
        if (i) s.append(", ");
        s.append(operands[i]);
    }
    return s;
}

std::string usage_message(const std::string& echo_text, std::string_view mnemonic,
                          const std::vector<std::string>& names) {
    std::string s = echo_text;
    s.append(" \n");
    s.append(mnemonic);
    s.push_back(' ');
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s.append(", ");
        s.push_back('[');
        s.append(names[i]);
        s.push_back(']');
    }
    return s;
}

}  // namespace asmcore
