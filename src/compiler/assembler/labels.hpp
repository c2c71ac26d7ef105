// The label table of one compile in compact form: the word address of every statement key
// "$n" and the label writes in program order. The Python mapping is filled from it only when
// someone reads it; the $N targets check word boundaries against it.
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
    void record() {
        addr_.push_back(tail_value_);
        tail_ = false;
        if (addr_.size() > 1 && tail_value_ < addr_[addr_.size() - 2]) sorted_ = false;
    }
    void label(std::string key, int64_t value);
    void set_end(int64_t end);

    // Key lookup without building the mapping; nothing when absent. `ambiguous` is set when a
    // label key that reads as a statement key makes the answer depend on write order.
    std::optional<int64_t> lookup(std::string_view key, bool& ambiguous) const;
    std::optional<int64_t> label_value(std::string_view key) const;
    bool is_boundary(int64_t addr) const;

    // Replays the writes in order: fn(key, value) for "$n" keys gets key as nullptr and n.
    template <class StmtFn, class LabelFn>
    void replay(StmtFn&& stmt, LabelFn&& label) const {
        size_t li = 0;
        for (size_t n = 0; n <= addr_.size(); ++n) {
            if (n < addr_.size())
                stmt(n, addr_[n]);
            else if (tail_)
                stmt(n, tail_value_);
            while (li < labels_.size() && labels_[li].at == n) {
                label(labels_[li].key, labels_[li].value);
                ++li;
            }
        }
    }
    size_t statements() const { return addr_.size(); }
    void drop_labels() {
        labels_.clear();
        labels_.shrink_to_fit();
        final_.clear();
    }

private:
    std::vector<int64_t> addr_;
    bool tail_ = false;
    int64_t tail_value_ = 0;
    std::vector<LabelWrite> labels_;
    std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> final_;
    std::vector<uint64_t> bitmap_;  // statement starts as bits, when the program is small enough
    int64_t end_ = -1;
    bool sorted_ = true;
};

}  // namespace asmcore
