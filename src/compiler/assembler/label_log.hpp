// The labels of one compile in compact form: the word address of every statement key "$n"
// and the label writes in program order. The label table is filled from it only when someone
// reads the whole table; the $N targets check word boundaries against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace asmcore {

// String hashing that also takes string_view keys, so lookups build no string.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class LabelLog {
public:
    struct LabelWrite {
        size_t at;  // number of statement keys recorded before it
        std::string key;
        int64_t value;
    };

    void clear();
    // "$count" gets `addr`, count being the number of statements recorded so far.
    void mark(int64_t addr) {
        tail_ = true;
        tail_value_ = addr;
    }
    // The statement that the last mark() numbered is recorded.
    [[gnu::always_inline]] void record() {
        int64_t a = tail_value_;
        if (!addr_.empty() && a < addr_.back()) sorted_ = false;
        addr_.push_back(a);
        tail_ = false;
        if (bitmap_ok_) {
            if (a < 0 || a >= kMaxBits) {
                bitmap_ok_ = false;
                bitmap_.clear();
            } else {
                auto w = static_cast<size_t>(a >> 6);
                if (w >= bitmap_.size()) bitmap_.resize(w + 1 + bitmap_.size() / 2, 0);
                bitmap_[w] |= uint64_t{1} << (a & 63);
            }
        }
    }
    void label(std::string key, int64_t value);
    void set_end(int64_t end) { end_ = end; }

    // Key lookup without building the mapping; nothing when absent. `ambiguous` is set when a
    // label key that reads as a statement key makes the answer depend on write order.
    std::optional<int64_t> lookup(std::string_view key, bool& ambiguous) const;
    std::optional<int64_t> label_value(std::string_view key) const;
    bool is_boundary(int64_t addr) const;

    // Replays the writes in program order: statement(n, address) for the key "$n", and
    // label(key, address) for a label, each label after the statement keys written before it.
    template <class StatementFn, class LabelFn>
    void replay(StatementFn&& statement, LabelFn&& label) const {
        size_t next_label = 0;
        for (size_t n = 0; n <= addr_.size(); ++n) {
            if (n < addr_.size())
                statement(n, addr_[n]);
            else if (tail_)
                statement(n, tail_value_);
            for (; next_label < labels_.size() && labels_[next_label].at == n; ++next_label)
                label(labels_[next_label].key, labels_[next_label].value);
        }
    }
    size_t statements() const { return addr_.size(); }

private:
    std::vector<int64_t> addr_;
    bool tail_ = false;
    int64_t tail_value_ = 0;
    std::vector<LabelWrite> labels_;
    std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> final_;
    // Statement starts as bits, while every address lies in [0, kMaxBits).
    static constexpr int64_t kMaxBits = int64_t{1} << 28;
    std::vector<uint64_t> bitmap_;
    bool bitmap_ok_ = true;
    int64_t end_ = -1;
    bool sorted_ = true;
};

}  // namespace asmcore
