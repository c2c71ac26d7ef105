// TimingRule.order_overlap: in the sub-list of every head of the main list, each run of two or
// more consecutive OverlapIR nodes is put in descending order of wait_time by selection: at
// each place the last of the largest remaining keys is chosen (`>=`) and exchanged into it.
// A node of the run that changes the flow (a jump) stays in its place and nothing crosses it,
// and two loads of one register are never exchanged: the run is cut into pieces at both, and
// the pieces are sorted each on its own.
#include <unordered_set>

#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// Runs up to this length are sorted exactly as written: keys read at every comparison. Longer
// runs read each key once and, when all are plain integers, make the same choices in
// O(n log n) with a tournament tree.
constexpr Py_ssize_t kShortRun = 16;

void swap_items(nb::handle list, Py_ssize_t a, Py_ssize_t b) {
    nb::object x = host::list_item(list, b), y = host::list_item(list, a);
    if (PyList_SetItem(list.ptr(), a, x.release().ptr()) != 0) host::rethrow();
    if (PyList_SetItem(list.ptr(), b, y.release().ptr()) != 0) host::rethrow();
}

nb::object key_at(nb::handle list, Py_ssize_t i) {
    return host::getattr(host::list_item(list, i), n::wait_time);
}

void sort_exact(nb::handle list, const Run& r) {
    Py_ssize_t n = r.end - r.begin;
    for (Py_ssize_t j = 0; j < n; ++j) {
        Py_ssize_t max_idx = j;
        for (Py_ssize_t k = j + 1; k < n; ++k) {
            nb::object kk = key_at(list, r.begin + k);
            nb::object km = key_at(list, r.begin + max_idx);
            int ge = PyObject_RichCompareBool(kk.ptr(), km.ptr(), Py_GE);
            if (ge < 0) host::rethrow();
            if (ge) max_idx = k;
        }
        swap_items(list, r.begin + j, r.begin + max_idx);
    }
}

// Selection on integer keys: the tree's root is the last position holding the largest key
// among the positions not yet placed.
class Tournament {
public:
    explicit Tournament(std::vector<long long>& keys) : keys_(keys), n_(keys.size()) {
        size_ = 1;
        while (size_ < n_) size_ <<= 1;
        tree_.assign(2 * size_, -1);
        for (size_t i = 0; i < n_; ++i) tree_[size_ + i] = (long long)i;
        for (size_t i = size_ - 1; i >= 1; --i) tree_[i] = pick(tree_[2 * i], tree_[2 * i + 1]);
    }
    long long best() const { return tree_[1]; }
    void update(size_t pos, bool placed) {
        size_t i = size_ + pos;
        tree_[i] = placed ? -1 : (long long)pos;
        for (i >>= 1; i >= 1; i >>= 1) tree_[i] = pick(tree_[2 * i], tree_[2 * i + 1]);
    }

private:
    long long pick(long long left, long long right) const {
        if (right < 0) return left;
        if (left < 0) return right;
        return keys_[(size_t)right] >= keys_[(size_t)left] ? right : left;
    }
    std::vector<long long>& keys_;
    size_t n_, size_;
    std::vector<long long> tree_;
};

bool int_keys(nb::handle list, const Run& r, std::vector<long long>& keys) {
    for (Py_ssize_t i = r.begin; i < r.end; ++i) {
        nb::object k = key_at(list, i);
        if (!PyLong_CheckExact(k.ptr())) return false;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(k.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) host::rethrow();
        if (overflow) return false;
        keys.push_back(v);
    }
    return true;
}

void sort_run(nb::handle list, const Run& r) {
    if (r.end - r.begin <= kShortRun) return sort_exact(list, r);
    std::vector<long long> keys;
    if (!int_keys(list, r, keys)) return sort_exact(list, r);
    Tournament t(keys);
    size_t n = keys.size();
    for (size_t j = 0; j < n; ++j) {
        size_t m = (size_t)t.best();
        std::swap(keys[j], keys[m]);
        swap_items(list, r.begin + (Py_ssize_t)j, r.begin + (Py_ssize_t)m);
        t.update(m, false);
        t.update(j, true);
    }
}

// The registers written so far in one piece of a run: plain ints by value, any other index by
// the host's `==` against every index of the piece.
class Writes {
public:
    // True when `reg` equals a register already written in the piece; records it otherwise.
    bool seen_or_add(nb::handle reg) {
        long long v = 0;
        bool plain = PyLong_CheckExact(reg.ptr());
        if (plain) {
            int overflow = 0;
            v = PyLong_AsLongLongAndOverflow(reg.ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) host::rethrow();
            plain = !overflow;
        }
        if (plain && ints_.count(v)) return true;
        // An int is compared with the other kinds only; any other index with every one.
        for (const nb::object& earlier : plain ? others_ : all_) {
            int eq = PyObject_RichCompareBool(reg.ptr(), earlier.ptr(), Py_EQ);
            if (eq < 0) host::rethrow();
            if (eq) return true;
        }
        if (plain) ints_.insert(v);
        else others_.push_back(nb::borrow(reg));
        all_.push_back(nb::borrow(reg));
        return false;
    }
    void clear() {
        ints_.clear();
        others_.clear();
        all_.clear();
    }

private:
    std::unordered_set<long long> ints_;
    std::vector<nb::object> others_, all_;
};

Name idx{"idx"};

// Sorts the pieces of run `r`, each on its own. A jump stays in its place and ends the piece
// before it; a register load (nlw, jmov) of a register already loaded in the current piece starts
// a new piece, so the loads of one register keep the kernel's order. The pieces are found before
// any key is read.
void sort_pieces(nb::handle list, const Run& r) {
    std::vector<Run> pieces;
    Writes writes;
    Py_ssize_t begin = r.begin;
    for (Py_ssize_t i = r.begin; i < r.end; ++i) {
        nb::object node = host::list_item(list, i);
        uint32_t cats = cats_of(node);
        if (cats & (kJumpInside | kJumpImm)) {
            pieces.push_back(Run{begin, i});
            begin = i + 1;
            writes.clear();
        } else if (cats & (kNlw | kJmov)) {
            nb::object reg = host::getattr(node, idx);
            if (writes.seen_or_add(reg)) {
                pieces.push_back(Run{begin, i});
                begin = i;
                writes.clear();
                writes.seen_or_add(reg);
            }
        }
    }
    pieces.push_back(Run{begin, r.end});
    for (const Run& p : pieces)
        if (p.end - p.begin >= 2) sort_run(list, p);
}

constexpr host::Param kOrderedParams[] = {{"ir_list_ordered"}};
constexpr host::Signature kOrderOverlap{"TimingRule.order_overlap", kOrderedParams,
                                        host::Self::Instance};

nb::object order_overlap(nb::handle, const Bound& v) {
    for_each(v[0], [&](nb::handle node) {
        if (!(cats_of(node) & kUnfix)) return;
        nb::object sub = host::getattr(node, n::ir_sub);
        host::require_list(sub, "acq_olp_index", "ir_list");
        for (const Run& r : overlap_runs(sub)) sort_pieces(sub, r);
    });
    require_list_result(v[0], "TimingRule.order_overlap");
    return nb::borrow(v[0]);
}

}  // namespace

nb::object order_overlap_method() {
    return host::method<kOrderOverlap, order_overlap>(
        "In the sub-list of every block head of the list, puts each run of two or more "
        "consecutive OverlapIR nodes in descending order of wait_time (of equal keys, the last "
        "first); a jump in a run stays in its place, a register load (nlw, jmov) of a register "
        "already loaded earlier in the piece starts a new piece, and the pieces are ordered each "
        "on its own.\n\nir_list_ordered: the list, exactly a list at the end (TypeError "
        "otherwise).\n\nReturns the same list.");
}

}  // namespace rules
