// Instruction words per statement line, as the sequencer assembler lays them out. The program
// generator numbers words with this table, so a "$N" target it prints names the word where the
// intended statement starts; the assembler's statement table is checked against it at compile
// time. Plain C++, no Python.
#pragma once

#include <string_view>

namespace isa {

struct StatementWords {
    std::string_view mnemonic;  // lower case
    int words;
};

// Every statement that does not pack to exactly one word.
inline constexpr StatementWords kStatementWords[] = {
    {"none", 0}, {"fmsi", 2}, {"fmai", 2}, {"plyi", 2},    {"plyic", 2},
    {"gtsi", 2}, {"prot", 2}, {"pth", 2},  {"plyiddr", 2}, {"lodiddr", 2},
    {"jr", 3},   {"j", 3},    {"jj", 3},   {"jji", 3},
};

// A line whose first token begins with one of these holds no statement.
inline constexpr char kCommentTag = '#';
inline constexpr char kSectionTag = '.';

// Words of the statement named by `mnemonic` (lower case): 1 unless the table says otherwise.
constexpr int words_of_mnemonic(std::string_view mnemonic) {
    for (const StatementWords& s : kStatementWords)
        if (s.mnemonic == mnemonic) return s.words;
    return 1;
}

constexpr bool is_separator(char c) { return c == ' ' || c == ','; }

// Words that one line of assembly text assembles to. Tokens are cut at blanks and commas; a line
// without tokens, a comment line and a label line take none. Mnemonics compare without case
// (every mnemonic of the table is ASCII, so ASCII case folding finds all of them).
constexpr int words_of_line(std::string_view line) {
    size_t i = 0, n = line.size();
    while (i < n && is_separator(line[i])) ++i;
    if (i == n) return 0;
    if (line[i] == kCommentTag || line[i] == kSectionTag) return 0;
    size_t start = i;
    while (i < n && !is_separator(line[i])) ++i;
    size_t len = i - start;
    char low[8] = {};
    if (len > sizeof low) return 1;  // longer than every mnemonic of the table
    for (size_t k = 0; k < len; ++k) {
        char c = line[start + k];
        low[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return words_of_mnemonic(std::string_view(low, len));
}

static_assert(words_of_line("plyi 0,1") == 2 && words_of_line("JR %A0") == 3 &&
              words_of_line("  ") == 0 && words_of_line(" # x") == 0 && words_of_line("nop") == 1 &&
              words_of_line("plyiddrx") == 1);

}  // namespace isa
