// Reading assembly text: lines into tokens, number notations, ASCII case mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/assembler/num.hpp"

namespace asmcore {

// Cuts a line at blanks and commas, dropping empty pieces. Tab and every other byte stay in
// their token; blank and comma never occur inside a multi-byte UTF-8 sequence.
void tokenize(std::string_view line, std::vector<std::string_view>& out);

// The first `max` tokens only; returns how many were found.
size_t tokenize_n(std::string_view line, size_t max, std::string_view* out);
// The same from byte `pos` on; `pos` moves past the last token read.
size_t tokenize_from(std::string_view line, size_t& pos, size_t max, std::string_view* out);

bool is_ascii(std::string_view s);
// ASCII-only case mapping; callers map non-ASCII text through the host.
void ascii_lower(std::string_view s, std::string& out);
void ascii_upper(std::string_view s, std::string& out);

// A number notation as the value resolver reads it: "0b", "0x", "0o" prefixed (lower-case,
// first two characters) or decimal with optional sign; single underscores between digits
// (and after a prefix); trailing white space, and leading white space before a decimal.
// Nothing when the text is not well formed.
std::optional<Num> parse_number(std::string_view text);

// A statement number as the label keys write it: decimal digits, no sign, no leading zero.
std::optional<Num> parse_statement_number(std::string_view digits);

}  // namespace asmcore
