/*
 * Splits a line into all its tokens or only its first few, checks text for ASCII and maps its
 * case, and reads numbers. The inline parts live in the header: the byte tables, the digit scanner
 * and read_notation. The one value worked out here is that of a notation whose magnitude passes 64
 * bits.
 */
#include "compiler/assembler/lexer.hpp"

namespace asmcore {

// `out` is cleared first; its views point into `line`, which must outlive them.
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

Num big_notation_value(const Notation& n) {
    // The digit values without the underscores already checked.
    std::string values(n.digits.size(), '\0');
    size_t count = 0;
    // An underscore's value (16) is written but `count` does not advance, so the next digit
    // overwrites it: "1_0" in base 10 gives values {1, 0}.
    for (char c : n.digits) {
        values[count] = static_cast<char>(digit_value(c));
        count += c != '_';
    }
    values.resize(count);
    return make_num(n.neg, magnitude_from_digits(values, n.base));
}

std::optional<Num> parse_number(std::string_view text) {
    Notation n;
    if (!read_notation(text, n)) return std::nullopt;
    return notation_value(n);
}

}  // namespace asmcore
