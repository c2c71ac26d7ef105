#include "compiler/assembler/fields.hpp"

#include <cstring>

#include "compiler/assembler/fields_impl.hpp"
#include "compiler/assembler/lexer.hpp"

namespace asmcore {

std::string StmtError::tail() const {
    switch (kind) {
        case Reg:
            return " \nreg " + text + " con`t be found";
        case Value:
            return " \nreg " + text + " con`t be format";
        case Cache:
            return " \ncache addr " + text + " con`t be format";
        case Addr:
            return " \nabi addr " + text + " con`t be format";
        case Event:
            return " \nevent " + text + " con`t be found";
        case Pack:
            return " " + text;
    }
    return {};
}

const std::vector<NameValue>& register_table() {
    static const std::vector<NameValue> t = {{"%A0", 0},  {"%A1", 1},  {"%A2", 2},   {"%A3", 3},
                                             {"%A4", 4},  {"%A5", 5},  {"%A6", 6},   {"%A7", 7},
                                             {"%S0", 8},  {"%PCD", 9}, {"%PDL", 10}, {"%PAL", 11},
                                             {"%WS", 12}, {"%WL", 13}, {"%WP", 14},  {"%WA", 15}};
    return t;
}

const std::vector<NameValue>& event_table() {
    static const std::vector<NameValue> t = {
        {"!E0", 1},      {"!E1", 2},     {"!E2", 4},     {"!E3", 8},     {"!E4", 16},
        {"!E5", 32},     {"!E6", 64},    {"!E7", 128},   {"!E8", 256},   {"!E9", 512},
        {"!E10", 1024},  {"!E11", 2048}, {"!E12", 4096}, {"!E13", 8192}, {"!E14", 16384},
        {"!E15", 32768}, {"!DRED", 1},   {"!PLED", 2},   {"!EVTG", 4}};
    return t;
}

Num get_reg_id(Env& env, std::string_view tag) { return reg_id<Num>(env, tag); }
Num get_real_value(Env& env, std::string_view tag) { return real_value<Num>(env, tag); }
Num get_cache_addr(Env& env, std::string_view tag) { return cache_addr<Num>(env, tag); }
Num get_abi_addr(Env& env, std::string_view tag) { return abi_addr<Num>(env, tag); }
Num get_event_id(Env& env, std::string_view tag) { return event_id<Num>(env, tag); }

const char* const* raw_attrs(RawKind k) { return init_attrs(raw_def(k).reads); }
unsigned raw_needs(RawKind k) { return raw_def(k).needs; }

int compute_fields(RawKind k, const std::string_view* t, const ClassVals& cv, Env& env, Num* out) {
    return fields_of<Num>(k, t, cv, env, out);
}

bool letter_of(char c, Letter& l) {
    switch (c) {
        case 'i':
            l = {4, INT32_MIN, INT32_MAX};
            return true;
        case 'I':
            l = {4, 0, UINT32_MAX};
            return true;
        case 'H':
            l = {2, 0, 65535};
            return true;
        case 'B':
            l = {1, 0, 255};
            return true;
        default:
            return false;
    }
}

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

std::string refusal_message(const std::string& echo_text, std::string_view mnemonic) {
    return echo_text + " \n" + std::string(mnemonic) + " is not supported";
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
