#include "compiler/assembler/lexer.hpp"

namespace asmcore {

void tokenize(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        while (p < end && lexdetail::is_sep(*p)) ++p;
        const char* start = p;
        while (p < end && !lexdetail::is_sep(*p)) ++p;
        if (p > start) out.emplace_back(start, static_cast<size_t>(p - start));
    }
}

size_t tokenize_n(std::string_view line, size_t max, std::string_view* out) {
    size_t pos = 0;
    return tokenize_from(line, pos, max, out);
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c & 0x80) return false;
    return true;
}

void ascii_lower(std::string_view s, std::string& out) {
    out.assign(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

void ascii_upper(std::string_view s, std::string& out) {
    out.assign(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

namespace {

// The host's ASCII white space (str.isspace): HT, LF, VT, FF, CR, FS, GS, RS, US, blank.
bool is_space(unsigned char c) { return (c >= 9 && c <= 13) || (c >= 28 && c <= 32); }

int digit_value(unsigned char c, unsigned base) {
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < static_cast<int>(base) ? d : -1;
}

// One pass over digits with single underscores between them (one also allowed before the
// first digit when `lead_underscore`): the value, exact, or nothing when malformed.
std::optional<Num> read_number(std::string_view body, unsigned base, bool lead_underscore,
                               bool neg) {
    uint64_t acc = 0;
    bool overflow = false, any = false, prev_underscore = false;
    for (size_t i = 0; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '_') {
            if (prev_underscore || (!any && !(lead_underscore && i == 0))) return std::nullopt;
            prev_underscore = true;
            continue;
        }
        int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        any = true;
        prev_underscore = false;
        if (!overflow && (__builtin_mul_overflow(acc, uint64_t{base}, &acc) ||
                          __builtin_add_overflow(acc, static_cast<uint64_t>(d), &acc)))
            overflow = true;
    }
    if (!any || prev_underscore) return std::nullopt;
    if (!overflow) {
        if (!neg && acc <= static_cast<uint64_t>(INT64_MAX)) return Num(static_cast<int64_t>(acc));
        if (neg && acc <= uint64_t{1} << 63) return Num(static_cast<int64_t>(uint64_t{0} - acc));
    }
    // Past 64 bits: the digit values, without the underscores checked above.
    std::string digits;
    for (char c : body)
        if (c != '_')
            digits.push_back(static_cast<char>(digit_value(static_cast<unsigned char>(c), base)));
    return make_num(neg, magnitude_from_digits(digits, base));
}

}  // namespace

std::optional<Num> parse_number(std::string_view text) {
    int64_t quick;
    if (quick_number(text, quick)) return Num(quick);
    size_t end = text.size();
    while (end > 0 && is_space(static_cast<unsigned char>(text[end - 1]))) --end;
    text = text.substr(0, end);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'x' || text[1] == 'o')) {
        unsigned base = text[1] == 'b' ? 2 : text[1] == 'x' ? 16 : 8;
        return read_number(text.substr(2), base, true, false);
    }
    size_t i = 0;
    while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    return read_number(text.substr(i), 10, false, neg);
}

std::optional<Num> parse_statement_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    int64_t quick;
    if (s[0] != '-' && quick_number(s, quick)) return Num(quick);
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    return read_number(s, 10, false, false);
}

}  // namespace asmcore
