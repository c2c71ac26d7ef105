/*
 * Statement addresses go into addr_, the latest value per label into final_, and, while every
 * address lies in [0, kMaxBits), a bitmap of statement starts. lookup reads "$n" as a statement
 * index unless a label of that spelling exists. is_boundary checks end_, then the bitmap, then a
 * binary or linear search.
 */
#include "compiler/assembler/label_log.hpp"

#include <algorithm>

#include "compiler/assembler/lexer.hpp"

namespace asmcore {

// Vector and map clears keep their storage for reuse. The flags return to the empty-log state,
// with the log sorted and the bitmap usable.
void LabelLog::clear() {
    addr_.clear();
    tail_ = false;
    tail_value_ = 0;
    labels_.clear();
    final_.clear();
    end_ = -1;
    sorted_ = true;
    bitmap_.clear();
    bitmap_ok_ = true;
}

// final_ holds only the last write per key for lookups, while labels_ keeps every write with its
// position so that replay reproduces overwrites.
void LabelLog::label(std::string key, int64_t value) {
    final_[key] = value;
    labels_.push_back({addr_.size(), std::move(key), value});
}

std::optional<int64_t> LabelLog::label_value(std::string_view key) const {
    auto it = final_.find(key);
    if (it == final_.end()) return std::nullopt;
    return it->second;
}

std::optional<int64_t> LabelLog::lookup(std::string_view key, bool& ambiguous) const {
    ambiguous = false;
    auto label = label_value(key);
    std::optional<Num> n;
    if (key.size() > 1 && key[0] == '$') n = parse_statement_number(key.substr(1));
    if (n && !n->big && n->v >= 0) {
        if (label) {
            ambiguous = true;
            return std::nullopt;
        }
        auto i = static_cast<uint64_t>(n->v);
        if (i < addr_.size()) return addr_[i];
        // With two statements recorded and a pending mark, "$2" gives tail_value_ and "$3" gives
        // nothing.
        if (i == addr_.size() && tail_) return tail_value_;
        return std::nullopt;
    }
    return label;
}

bool LabelLog::is_boundary(int64_t addr) const {
    if (addr == end_) return true;
    if (bitmap_ok_) {
        // Words past the bitmap's size were never set, so those addresses are not statement
        // starts.
        if (addr < 0 || static_cast<uint64_t>(addr >> 6) >= bitmap_.size()) return false;
        return (bitmap_[static_cast<size_t>(addr >> 6)] >> (addr & 63)) & 1;
    }
    if (sorted_) return std::binary_search(addr_.begin(), addr_.end(), addr);
    return std::find(addr_.begin(), addr_.end(), addr) != addr_.end();
}

}  // namespace asmcore
