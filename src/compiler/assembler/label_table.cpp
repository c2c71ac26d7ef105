// Abi.jump_symbol: a mutable mapping that behaves as the label dict of the last compile that
// wrote it. The compile records its writes in its own compact log; the table keeps a share of
// that log and fills its dict from it on first use.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "compiler/assembler/face.hpp"

namespace asmface {

using asmcore::LabelLog;

namespace {

struct LabelTable {
    PyObject_HEAD PyObject* dict;   // the entries once filled (or written after filling)
    std::shared_ptr<LabelLog> log;  // the writes of the compile that wrote the table last
    bool filled;                    // false: `log` holds the entries and `dict` is empty
};

PyTypeObject* table_type = nullptr;

LabelTable* as_table(PyObject* o) { return reinterpret_cast<LabelTable*>(o); }

// Keys "$0", "$1", ... kept between fills.
std::vector<PyObject*>& key_cache() {
    static std::vector<PyObject*> keys;
    return keys;
}

void set_item(PyObject* d, PyObject* key, int64_t value) {
    nb::object v = host::to_int(value);
    if (PyDict_SetItem(d, key, v.ptr()) != 0) host::rethrow();
}

// The key "$n", shared from the cache while it is short.
nb::object statement_key(size_t n) {
    constexpr size_t kCacheMax = size_t{1} << 16;
    auto& keys = key_cache();
    while (keys.size() <= n && keys.size() < kCacheMax) {
        PyObject* k = PyUnicode_FromFormat("$%zu", keys.size());
        if (!k) host::rethrow();
        keys.push_back(k);
    }
    if (n < keys.size()) return nb::borrow(keys[n]);
    return host::steal(PyUnicode_FromFormat("$%zu", n));
}

// Replays the log into the dict. On failure the dict is emptied again and the table stays
// compact, so the next read starts over.
void fill(LabelTable* t) {
    if (t->filled) return;
    try {
        t->log->replay(
            [&](size_t n, int64_t addr) { set_item(t->dict, statement_key(n).ptr(), addr); },
            [&](const std::string& key, int64_t addr) {
                set_item(t->dict, text(key).ptr(), addr);
            });
    } catch (...) {
        PyDict_Clear(t->dict);
        throw;
    }
    t->filled = true;
}

// The dict of a table, filled, held: caller code that an operation on it runs (a key's __eq__,
// a value's __del__, another thread) may end a compile that gives the table back its earlier
// dict and lets this one go. Null with an error set when filling fails.
nb::object filled_dict(PyObject* self) {
    try {
        fill(as_table(self));
        return nb::borrow(as_table(self)->dict);
    } catch (...) {
        host::set_error_from_current_exception();
        return nb::object();
    }
}

// Answers a read from the compact log: nothing when the dict must be consulted (filled, a key
// that is not text, or a label key that reads as a statement key), else the value or absence.
std::optional<std::optional<int64_t>> compact_get(PyObject* self, PyObject* key) {
    LabelTable* t = as_table(self);
    if (t->filled || !PyUnicode_Check(key)) return std::nullopt;
    nb::object keep;
    std::string_view s = utf8(key, keep);
    bool ambiguous = false;
    auto v = t->log->lookup(s, ambiguous);
    if (ambiguous) return std::nullopt;
    return v;
}

Py_ssize_t table_len(PyObject* self) {
    nb::object d = filled_dict(self);
    return d.is_valid() ? PyDict_Size(d.ptr()) : -1;
}

PyObject* table_getitem(PyObject* self, PyObject* key) {
    std::optional<std::optional<int64_t>> v;
    try {
        v = compact_get(self, key);
    } catch (...) {
        host::set_error_from_current_exception();
        return nullptr;
    }
    if (v) {
        if (*v) return PyLong_FromLongLong(**v);
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    nb::object d = filled_dict(self);
    return d.is_valid() ? PyObject_GetItem(d.ptr(), key) : nullptr;
}

int table_setitem(PyObject* self, PyObject* key, PyObject* value) {
    nb::object d = filled_dict(self);
    if (!d.is_valid()) return -1;
    return value ? PyObject_SetItem(d.ptr(), key, value) : PyObject_DelItem(d.ptr(), key);
}

int table_contains(PyObject* self, PyObject* key) {
    std::optional<std::optional<int64_t>> v;
    try {
        v = compact_get(self, key);
    } catch (...) {
        host::set_error_from_current_exception();
        return -1;
    }
    if (v) return v->has_value() ? 1 : 0;
    nb::object d = filled_dict(self);
    return d.is_valid() ? PySequence_Contains(d.ptr(), key) : -1;
}

PyObject* table_iter(PyObject* self) {
    nb::object d = filled_dict(self);
    return d.is_valid() ? PyObject_GetIter(d.ptr()) : nullptr;
}

PyObject* table_repr(PyObject* self) {
    nb::object d = filled_dict(self);
    return d.is_valid() ? PyObject_Repr(d.ptr()) : nullptr;
}

PyObject* table_richcompare(PyObject* self, PyObject* other, int op) {
    nb::object d = filled_dict(self);
    if (!d.is_valid()) return nullptr;
    if (other == self) other = d.ptr();
    return PyObject_RichCompare(d.ptr(), other, op);
}

// Every other attribute (get, keys, items, pop, clear, update, ...) is the dict's own.
PyObject* table_getattro(PyObject* self, PyObject* name) {
    PyObject* r = PyObject_GenericGetAttr(self, name);
    if (r || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
    PyErr_Clear();
    nb::object d = filled_dict(self);
    if (!d.is_valid()) return nullptr;
    PyObject* attr = PyObject_GetAttr(d.ptr(), name);
    if (!attr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'",
                     Py_TYPE(self)->tp_name, name);
    }
    return attr;
}

int table_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_table(self)->dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int table_clear(PyObject* self) {
    Py_CLEAR(as_table(self)->dict);
    return 0;
}

void table_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    table_clear(self);
    as_table(self)->log.~shared_ptr();
    tp->tp_free(self);
    Py_DECREF(tp);
}

bool is_label_table(PyObject* o) { return Py_TYPE(o) == table_type; }

bool table_pending(PyObject* table) { return is_label_table(table) && !as_table(table)->filled; }

// What the writes of a compile reach besides its log: the table's dict once filled, or a
// mapping of the caller's, held (a replaced value's __del__ may run caller code). Nothing while
// the table is compact.
nb::object written_mapping(PyObject* table) {
    if (!is_label_table(table)) return nb::borrow(table);
    return as_table(table)->filled ? nb::borrow(as_table(table)->dict) : nb::object();
}

host::Name n_clear("clear"), n_update("update");

}  // namespace

constexpr const char kLabelTableDoc[] =
    "The mapping bound to Abi.jump_symbol: label names and \"$N\" (the N-th statement) to word "
    "addresses, written by each Abi.compile and read by get_abi_addr. A mutable mapping with the "
    "operations of a dict; made by the module only.";

nb::object make_label_table_type() {
    PyType_Slot slots[] = {{Py_mp_length, reinterpret_cast<void*>(table_len)},
                           {Py_mp_subscript, reinterpret_cast<void*>(table_getitem)},
                           {Py_mp_ass_subscript, reinterpret_cast<void*>(table_setitem)},
                           {Py_sq_contains, reinterpret_cast<void*>(table_contains)},
                           {Py_tp_iter, reinterpret_cast<void*>(table_iter)},
                           {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
                           {Py_tp_richcompare, reinterpret_cast<void*>(table_richcompare)},
                           {Py_tp_getattro, reinterpret_cast<void*>(table_getattro)},
                           {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
                           {Py_tp_traverse, reinterpret_cast<void*>(table_traverse)},
                           {Py_tp_clear, reinterpret_cast<void*>(table_clear)},
                           {Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc)},
                           {Py_tp_doc, const_cast<char*>(kLabelTableDoc)},
                           {0, nullptr}};
    PyType_Spec spec = {"tarvik.compiler.assembler.LabelTable", sizeof(LabelTable), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots};
    nb::object tp = host::steal(PyType_FromSpec(&spec));
    table_type = reinterpret_cast<PyTypeObject*>(tp.ptr());
    Py_INCREF(tp.ptr());  // kept for the life of the process
    return tp;
}

nb::object new_label_table() {
    PyObject* dict = PyDict_New();
    if (!dict) host::rethrow();
    auto* t = PyObject_GC_New(LabelTable, table_type);
    if (!t) {
        Py_DECREF(dict);
        host::rethrow();
    }
    t->dict = dict;
    new (&t->log) std::shared_ptr<LabelLog>(std::make_shared<LabelLog>());
    t->filled = false;
    PyObject_GC_Track(t);
    return nb::steal(reinterpret_cast<PyObject*>(t));
}

CompileLabels::CompileLabels(PyObject* table) : table_(table) {
    State& st = state();
    shared_ = std::any_of(st.compiles.begin(), st.compiles.end(),
                          [&](const CompileLabels* c) { return c->table_ == table; });
    nested_ = !st.compiles.empty();
    st.compiles.push_back(this);
}

// The log of the last compile when nothing but the word map and this table holds it: its
// storage is reused (a long program's log is grown once, not at every compile).
std::shared_ptr<LabelLog> CompileLabels::take_log() {
    State& st = state();
    std::shared_ptr<LabelLog>& last = st.word_map;
    long holders = 1;
    if (is_label_table(table_) && as_table(table_)->log == last) ++holders;
    if (nested_ || last.use_count() != holders) return std::make_shared<LabelLog>();
    last->clear();
    return last;
}

void CompileLabels::begin() {
    State& st = state();
    log_ = take_log();
    saved_word_map_ = std::exchange(st.word_map, log_);
    begun_ = true;
    // Caller code may run below (a value's __del__, a mapping's clear) and start another
    // compile: this one is registered and its log in place by then.
    if (is_label_table(table_))
        take_module_table();
    else
        take_caller_mapping();
}

// The module's table: emptied, or, when another compile writes it, given a fresh dict while
// the other's entries are kept aside. It reads this compile's log from now on.
void CompileLabels::take_module_table() {
    LabelTable* t = as_table(table_);
    if (shared_) {
        PyObject* fresh = PyDict_New();
        if (!fresh) host::rethrow();
        saved_ = {t->dict, t->log, t->filled, true};
        t->dict = fresh;
    } else {
        PyDict_Clear(t->dict);
    }
    t->log = log_;
    t->filled = false;
}

// A caller's mapping: copied first when another compile writes it, then cleared through its
// own clear().
void CompileLabels::take_caller_mapping() {
    if (shared_) {
        nb::object copy = host::steal(PyDict_New());
        if (PyDict_Merge(copy.ptr(), table_, 1) != 0) host::rethrow();
        saved_copy_ = std::move(copy);
    }
    host::steal(PyObject_CallMethodNoArgs(table_, n_clear.ptr()));
}

CompileLabels::~CompileLabels() {
    State& st = state();
    auto it = std::find(st.compiles.begin(), st.compiles.end(), this);
    if (it != st.compiles.end()) st.compiles.erase(it);
    if (begun_ && nested_) st.word_map = saved_word_map_;
    if (saved_.held) {
        LabelTable* t = as_table(table_);
        PyObject* mine = t->dict;
        t->dict = saved_.dict;
        t->log = std::move(saved_.log);
        t->filled = saved_.filled;
        Py_DECREF(mine);
    }
}

void CompileLabels::hand_back() {
    if (!saved_copy_.is_valid()) return;
    nb::object copy = std::move(saved_copy_);
    host::steal(PyObject_CallMethodNoArgs(table_, n_clear.ptr()));
    host::steal(PyObject_CallMethodOneArg(table_, n_update.ptr(), copy.ptr()));
}

bool CompileLabels::pending() const { return table_pending(table_); }

void CompileLabels::mark(int64_t addr) {
    log_->mark(addr);
    if (nb::object d = written_mapping(table_)) {
        nb::object key = host::steal(PyUnicode_FromFormat("$%zu", log_->statements()));
        nb::object v = host::to_int(addr);
        if (PyObject_SetItem(d.ptr(), key.ptr(), v.ptr()) != 0) host::rethrow();
    }
}

void CompileLabels::label(const std::string& key, int64_t addr) {
    log_->label(key, addr);
    if (nb::object d = written_mapping(table_)) {
        nb::object k = text(key);
        nb::object v = host::to_int(addr);
        if (PyObject_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) host::rethrow();
    }
}

std::optional<Num> labels_lookup(PyObject* table, std::string_view key) {
    if (table_pending(table)) {
        bool ambiguous = false;
        auto v = as_table(table)->log->lookup(key, ambiguous);
        if (!ambiguous) {
            if (!v) return std::nullopt;
            return Num(*v);
        }
    }
    return item_num(table, key);
}

}  // namespace asmface
