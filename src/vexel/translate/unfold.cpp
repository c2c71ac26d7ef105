// Flattening an ordered IR list: block heads followed by their fillers and their sub-lists, and
// the jump-target placeholders taken out with their tags handed on. Also the filler-time
// measures count_nops and ir_calculate_time.
#include "vexel/translate/translate.hpp"

namespace translate {

namespace {

// The filler time after `start`: 1, plus one per IRNop among the next 100 nodes, up to the first
// IRDelay, which adds its wait_time and 5.
nb::object nops_after(Py_ssize_t start, nb::handle ir_list) {
    nb::object count = host::to_int(1);
    nb::object one = host::to_int(1);
    for (Py_ssize_t i = 0; i < 100; ++i) {
        Py_ssize_t next;
        if (__builtin_add_overflow(start, i + 1, &next) || next >= host::length(ir_list)) return count;
        nb::object node = host::item(ir_list, next);
        uint32_t cats = cats_of(node);
        if (cats & kNop) count = host::add(count, one);
        if (cats & kDelay) {
            nb::object wait = host::get(node, n::wait_time);
            return host::add(host::add(wait, host::to_int(5)), count);
        }
    }
    return count;
}

// A parameter declared int: an int as it is, another number through int(), else TypeError.
Py_ssize_t int_param(nb::handle value, const char* param) {
    PyObject* v = value.ptr();
    nb::object as_int;
    if (PyLong_Check(v)) {
        as_int = nb::borrow(v);
    } else {
        PyNumberMethods* nm = Py_TYPE(v)->tp_as_number;
        if (!nm || (!nm->nb_int && !nm->nb_index && !nm->nb_float))
            host::raise(PyExc_TypeError, "%s must be int, not %.200s", param, Py_TYPE(v)->tp_name);
        if (!nm->nb_int && !nm->nb_index) as_int = host::steal(PyNumber_Float(v));
        as_int = host::steal(PyNumber_Long(as_int.is_valid() ? as_int.ptr() : v));
    }
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
    if (r == -1 && PyErr_Occurred()) host::rethrow();
    if (overflow > 0) return PY_SSIZE_T_MAX;
    if (overflow < 0) host::raise(PyExc_IndexError, "list index out of range");
    return static_cast<Py_ssize_t>(r);
}

}  // namespace

nb::object count_nops(const Bound& v) {
    Py_ssize_t start = PyNumber_AsSsize_t(v[0].ptr(), PyExc_IndexError);
    if (start == -1 && PyErr_Occurred()) host::rethrow();
    return nops_after(start, v[1]);
}

nb::object ir_calculate_time(const Bound& v) {
    host::require_list(v[1], kCalculateTime.qualname, "ir_list");
    Py_ssize_t index = int_param(v[0], "index");
    nb::handle list = v[1];
    if (index >= PyList_GET_SIZE(list.ptr()) - 1)
        host::raise(PyExc_IndexError, "Index out of bounds");
    nb::object current = host::item(list, index);
    uint32_t cats = cats_of(current);
    if (!(cats & kFix) && (cats & kPre) && !(cats & kNop)) return nops_after(index, list);
    if (cats & (kFix | kUnfix)) {
        nb::object next = host::item(list, index + 1);
        if (cats_of(next) & kDelay) return host::get(next, n::wait_time);
        return nops_after(index, list);
    }
    if (cats & kOverlap) return nops_after(index, list);
    return host::to_int(0);
}

namespace {

// A node of the flat list with its category bits.
struct Taken {
    nb::object node;
    uint32_t cats;
};

// Pass 1: each block head, then the main-list nodes up to the next head or jump (its fillers),
// then its sub-list without waits. Every main-list node is taken once; other waits are dropped.
std::vector<Taken> flatten(nb::handle list) {
    std::vector<Taken> out;
    out.reserve(static_cast<size_t>(PyList_GET_SIZE(list.ptr())));
    Py_ssize_t i = 0;
    while (i < PyList_GET_SIZE(list.ptr())) {
        nb::object node = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        uint32_t cats = cats_of(node);
        if (!(cats & kUnfix)) {
            if (!(cats & kWait)) out.push_back({node, cats});
            ++i;
            continue;
        }
        out.push_back({node, cats});
        Py_ssize_t j = i + 1;
        for (; j < PyList_GET_SIZE(list.ptr()); ++j) {
            nb::object filler = nb::borrow(PyList_GET_ITEM(list.ptr(), j));
            uint32_t filler_cats = cats_of(filler);
            if (filler_cats & (kUnfix | kJumpImm)) break;
            out.push_back({filler, filler_cats});
        }
        nb::object sub = host::get(node, n::ir_sub);
        nb::object it = host::steal(PyObject_GetIter(sub.ptr()));
        while (PyObject* s = PyIter_Next(it.ptr())) {
            nb::object sub_node = nb::steal(s);
            uint32_t sub_cats = cats_of(sub_node);
            if (!(sub_cats & kWait)) out.push_back({sub_node, sub_cats});
        }
        if (PyErr_Occurred()) host::rethrow();
        i = j;
    }
    return out;
}

// How many nodes carry a tag, counted over the tags read from every node in order (tags are
// compared as the dict compares them). While every tag read is an exact str, the tags are kept
// in a list and only the tags of the nodes that follow a placeholder are counted, which is all
// that pass 2 asks; any other question, or a tag of another type, makes the dict of every tag,
// from the same tags in the same order.
class TagCounts {
public:
    explicit TagCounts(const std::vector<Taken>& nodes) {
        tags_.reserve(nodes.size());
        for (const Taken& taken : nodes) {
            nb::object tag = host::get(taken.node, n::tag);
            if (!full_.is_valid() && PyUnicode_CheckExact(tag.ptr())) {
                tags_.push_back(std::move(tag));
                continue;
            }
            make_full();
            add(tag);
        }
        if (full_.is_valid()) return;
        // The tags asked about: those of the nodes right after a placeholder.
        for (size_t i = 1; i < nodes.size(); ++i) {
            if (!(nodes[i - 1].cats & kPlaceholder) || (nodes[i].cats & kPlaceholder)) continue;
            nb::object slot = host::steal(PyLong_FromSize_t(counts_.size()));
            PyObject* held = PyDict_SetDefault(wanted_.ptr(), tags_[i].ptr(), slot.ptr());
            if (!held) host::rethrow();
            if (held == slot.ptr()) counts_.push_back(0);
        }
        if (counts_.empty()) return;
        for (const nb::object& tag : tags_)
            if (PyObject* slot = PyDict_GetItemWithError(wanted_.ptr(), tag.ptr()))
                ++counts_[PyLong_AsSize_t(slot)];
            else if (PyErr_Occurred())
                host::rethrow();
    }

    // More than one node carries `tag`.
    bool paired(nb::handle tag) {
        if (!full_.is_valid() && PyUnicode_CheckExact(tag.ptr())) {
            PyObject* slot = PyDict_GetItemWithError(wanted_.ptr(), tag.ptr());
            if (slot) return counts_[PyLong_AsSize_t(slot)] > 1;
            if (PyErr_Occurred()) host::rethrow();
        }
        make_full();
        PyObject* count = PyDict_GetItemWithError(full_.ptr(), tag.ptr());
        if (!count && PyErr_Occurred()) host::rethrow();
        return count && PyLong_AsLong(count) > 1;
    }

private:
    void make_full() {
        if (full_.is_valid()) return;
        full_ = host::steal(PyDict_New());
        for (const nb::object& tag : tags_) add(tag);
        tags_.clear();
    }

    void add(nb::handle tag) {
        nb::object one = host::to_int(1);
        PyObject* have = PyDict_GetItemWithError(full_.ptr(), tag.ptr());
        if (!have && PyErr_Occurred()) host::rethrow();
        nb::object next = have ? host::steal(PyNumber_Add(have, one.ptr())) : one;
        if (PyDict_SetItem(full_.ptr(), tag.ptr(), next.ptr()) != 0) host::rethrow();
    }

    std::vector<nb::object> tags_;
    nb::dict wanted_;  // tag -> its place in counts_
    std::vector<size_t> counts_;
    nb::object full_;  // tag -> count, once made
};

}  // namespace

// Pass 2: a run of placeholders is taken out and its tags land on the node after it. That node
// takes the tag of the placeholder just before it, unless its own tag pairs it with another
// node (a jump that finds its target through its own tag keeps it). Every tag moved or lost
// stays reachable as an alias at that node; a run at the end lands just past the last word.
Flat unfold(nb::handle ir_list) {
    std::vector<Taken> nodes = flatten(ir_list);
    Flat flat;
    bool any = false;
    for (const Taken& taken : nodes) any = any || (taken.cats & kPlaceholder);
    if (!any) {
        for (Taken& taken : nodes) flat.nodes.append(taken.node);
        return flat;
    }
    TagCounts counts(nodes);
    std::vector<nb::object> pending;  // tags of the placeholders of the current run
    std::vector<nb::object> kept;
    kept.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        nb::object& node = nodes[i].node;
        if (nodes[i].cats & kPlaceholder) {
            pending.push_back(host::get(node, n::tag));
            continue;
        }
        if (!pending.empty()) {
            size_t pos = kept.size();
            nb::object own = host::get(node, n::tag);
            if (!counts.paired(own)) {
                host::set(node, n::tag, pending.back());
                flat.aliases.push_back({own, pos});
                pending.pop_back();
            }
            for (nb::object& tag : pending) flat.aliases.push_back({tag, pos});
            pending.clear();
        }
        kept.push_back(node);
    }
    for (nb::object& tag : pending) flat.aliases.push_back({tag, kept.size()});
    for (nb::object& node : kept) flat.nodes.append(node);
    return flat;
}

nb::object unfold_ir(const Bound& v) {
    host::require_list(v[0], kUnfoldIr.qualname, "ir_list");
    return unfold(v[0]).nodes;
}

}  // namespace translate
