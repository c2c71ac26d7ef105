// Abi.jump_symbol: a mutable mapping that behaves as the label dict of the last compile. The
// compile records its writes in compact form; the dict is filled from them on first use.
#include "compiler/assembler/face.hpp"

namespace asmface {

namespace {

// A Python object whose `dict` is an owned reference, made in new_label_table and released in
// lt_clear. While `filled` is false, reads of single keys are answered from state().log through
// compact_get; length, iteration, repr, comparison, any write and any dict method first call fill,
// which replays the log into `dict`, and from then on `dict` alone holds the entries.
struct LabelTable {
    PyObject_HEAD
    PyObject* dict;   // the entries once filled (or written after filling)
    bool filled;      // false: the compact log holds the entries, `dict` is empty
};

// Set by make_label_table_type, which must run before new_label_table or is_label_table are used.
PyTypeObject* table_type = nullptr;

// Keys "$0", "$1", ... kept between compiles.
std::vector<PyObject*>& key_cache() {
    // Each slot n holds an owned "$n" string that is never released, so later fills reuse the same
    // key objects.
    static std::vector<PyObject*> keys;
    return keys;
}

// PyDict_SetItem takes its own references, so the int made here is released again whatever the
// result.
void set_item(PyObject* d, PyObject* key, int64_t value) {
    PyObject* v = PyLong_FromLongLong(value);
    if (!v) host::rethrow();
    int r = PyDict_SetItem(d, key, v);
    Py_DECREF(v);
    if (r != 0) host::rethrow();
}

// `filled` is set before the replay, and the log passed to it is the one the compile is writing
// now.
void fill(LabelTable* t) {
    if (t->filled) return;
    t->filled = true;
    const asmcore::LabelLog& log = state().log;
    // At most 65536 cached keys; a statement past that, say number 70000, gets a key built for
    // this one write and dropped right after.
    constexpr size_t kCacheMax = size_t{1} << 16;  // keys kept for the next fill
    auto& keys = key_cache();
    // The replay writes "$n" and then the label writes recorded with at == n, in the order the
    // compile made them, so a label whose key also reads as "$n" wins or loses exactly as it did
    // when written.
    log.replay(
        [&](size_t n, int64_t addr) {
            // The cache grows only up to n; with 3 statements and an empty cache, "$0", "$1" and
            // "$2" are made one per call.
            while (keys.size() <= n && keys.size() < kCacheMax) {
                PyObject* k = PyUnicode_FromFormat("$%zu", keys.size());
                if (!k) host::rethrow();
                keys.push_back(k);
            }
            if (n < keys.size()) {
                set_item(t->dict, keys[n], addr);
            } else {
                nb::object k = host::steal(PyUnicode_FromFormat("$%zu", n));
                set_item(t->dict, k.ptr(), addr);
            }
        },
        [&](const std::string& key, int64_t addr) {
            nb::object k = text(key);
            set_item(t->dict, k.ptr(), addr);
        });
}

// Slot functions return to the interpreter, so C++ exceptions are turned into the Python error
// indicator here and reported as -1.
int fill_or_fail(PyObject* self) {
    try {
        fill(reinterpret_cast<LabelTable*>(self));
        return 0;
    } catch (...) {
        host::set_error_from_current_exception();
        return -1;
    }
}

// Returns the borrowed, filled dict, or nullptr with an error set.
PyObject* inner(PyObject* self) {
    if (fill_or_fail(self) != 0) return nullptr;
    return reinterpret_cast<LabelTable*>(self)->dict;
}

// Answers a read from the compact log; nullopt when the dict must be consulted.
std::optional<std::optional<int64_t>> compact_get(PyObject* self, PyObject* key) {
    // The outer nullopt means "ask the dict"; an inner nullopt means the log knows the key is
    // absent. Filled tables, non-str keys, strings that cannot be encoded as UTF-8 (their error is
    // cleared) and ambiguous keys all take the dict path, which fills the table.
    auto* t = reinterpret_cast<LabelTable*>(self);
    if (t->filled || !PyUnicode_Check(key)) return std::nullopt;
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    bool ambiguous = false;
    auto v = state().log.lookup(std::string_view(s, static_cast<size_t>(n)), ambiguous);
    if (ambiguous) return std::nullopt;
    return v;
}

// The count needs every entry, so it always fills.
Py_ssize_t lt_len(PyObject* self) {
    PyObject* d = inner(self);
    return d ? PyDict_Size(d) : -1;
}

PyObject* lt_getitem(PyObject* self, PyObject* key) {
    if (auto v = compact_get(self, key)) {
        if (*v) return PyLong_FromLongLong(**v);
        // The missing key itself becomes the KeyError argument.
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    PyObject* d = inner(self);
    return d ? PyObject_GetItem(d, key) : nullptr;
}

// A null `value` is a deletion (del t[k]); both act on the filled dict so later reads see them.
int lt_setitem(PyObject* self, PyObject* key, PyObject* value) {
    PyObject* d = inner(self);
    if (!d) return -1;
    return value ? PyObject_SetItem(d, key, value) : PyObject_DelItem(d, key);
}

int lt_contains(PyObject* self, PyObject* key) {
    // Answers 1 or 0 straight from the log when it can, without filling.
    if (auto v = compact_get(self, key)) return v->has_value() ? 1 : 0;
    PyObject* d = inner(self);
    return d ? PySequence_Contains(d, key) : -1;
}

PyObject* lt_iter(PyObject* self) {
    PyObject* d = inner(self);
    return d ? PyObject_GetIter(d) : nullptr;
}

PyObject* lt_repr(PyObject* self) {
    PyObject* d = inner(self);
    return d ? PyObject_Repr(d) : nullptr;
}

PyObject* lt_richcompare(PyObject* self, PyObject* other, int op) {
    PyObject* d = inner(self);
    if (!d) return nullptr;
    // t == t compares the dict with itself rather than with the table object.
    if (other == self) other = d;
    return PyObject_RichCompare(d, other, op);
}

// Every other attribute (get, keys, items, pop, clear, update, ...) is the dict's own.
PyObject* lt_getattro(PyObject* self, PyObject* name) {
    // The type's own attributes come first; only an AttributeError falls through to the dict, any
    // other error is returned as is.
    PyObject* r = PyObject_GenericGetAttr(self, name);
    if (r || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
    PyErr_Clear();
    PyObject* d = inner(self);
    if (!d) return nullptr;
    PyObject* attr = PyObject_GetAttr(d, name);
    // The message names this type rather than dict.
    if (!attr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'",
                     Py_TYPE(self)->tp_name, name);
    }
    return attr;
}

int lt_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<LabelTable*>(self)->dict);
    // Instances of a type made by PyType_FromSpec hold a reference to that type, released in
    // lt_dealloc.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int lt_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<LabelTable*>(self)->dict);
    return 0;
}

// The type is saved first because tp_free frees self before that reference is dropped; untracking
// first keeps the collector away from a half-cleared object.
void lt_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    lt_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

}  // namespace

// DISALLOW_INSTANTIATION leaves new_label_table as the only way to make instances, and
// PyObject_HashNotImplemented makes them unhashable like a dict.
nb::object make_label_table_type() {
    PyType_Slot slots[] = {
        {Py_mp_length, reinterpret_cast<void*>(lt_len)},
        {Py_mp_subscript, reinterpret_cast<void*>(lt_getitem)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(lt_setitem)},
        {Py_sq_contains, reinterpret_cast<void*>(lt_contains)},
        {Py_tp_iter, reinterpret_cast<void*>(lt_iter)},
        {Py_tp_repr, reinterpret_cast<void*>(lt_repr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(lt_richcompare)},
        {Py_tp_getattro, reinterpret_cast<void*>(lt_getattro)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_traverse, reinterpret_cast<void*>(lt_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(lt_clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(lt_dealloc)},
        {0, nullptr}};
    PyType_Spec spec = {"tarvik.compiler.assembler.LabelTable", sizeof(LabelTable), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                        slots};
    nb::object tp = host::steal(PyType_FromSpec(&spec));
    table_type = reinterpret_cast<PyTypeObject*>(tp.ptr());
    // The extra reference keeps table_type valid even when the returned object is dropped.
    Py_INCREF(tp.ptr());  // kept for the life of the process
    return tp;
}

nb::object new_label_table() {
    auto* t = PyObject_GC_New(LabelTable, table_type);
    if (!t) host::rethrow();
    // `dict` and `filled` are set before any Py_DECREF, since lt_dealloc clears `dict`; tracking
    // starts only after they hold values, so lt_traverse never reads an unset field.
    t->dict = PyDict_New();
    t->filled = false;
    if (!t->dict) {
        Py_DECREF(t);
        host::rethrow();
    }
    PyObject_GC_Track(t);
    return nb::steal(reinterpret_cast<PyObject*>(t));
}

// An exact type match.
bool is_label_table(PyObject* o) { return Py_TYPE(o) == table_type; }

namespace {
host::Name n_clear("clear");
}

// A table in state().label_table answers from the shared log, so before the log is cleared for a
// compile writing elsewhere it is filled with the last compile's entries. The target table is
// emptied and left unfilled, so the new log feeds it; any other mapping gets its own clear()
// method.
void labels_begin(PyObject* js) {
    // Our table keeps the entries of the compile that filled it when this one writes elsewhere.
    PyObject* own = state().label_table;
    if (own && own != js) fill(reinterpret_cast<LabelTable*>(own));
    state().log.clear();
    if (is_label_table(js)) {
        auto* t = reinterpret_cast<LabelTable*>(js);
        PyDict_Clear(t->dict);
        t->filled = false;
        return;
    }
    host::steal(PyObject_CallMethodNoArgs(js, n_clear.ptr()));
}

// True while the entries live only in the log, so writes need not reach Python.
bool labels_pending(PyObject* js) {
    return is_label_table(js) && !reinterpret_cast<LabelTable*>(js)->filled;
}

// Nothing while pending; a filled table's dict, or any other mapping itself, gets each write as it
// happens.
static PyObject* written_target(PyObject* js) {
    if (labels_pending(js)) return nullptr;
    return is_label_table(js) ? reinterpret_cast<LabelTable*>(js)->dict : js;
}

// The key number is statements() at mark time, as in LabelLog::mark: after 5 records, the mark
// writes "$5".
void labels_mark(PyObject* js, int64_t addr) {
    state().log.mark(addr);
    if (PyObject* d = written_target(js)) {
        PyObject* k = PyUnicode_FromFormat("$%zu", state().log.statements());
        if (!k) host::rethrow();
        // `key` holds the new string so it is released after the write.
        nb::object key = nb::steal(k);
        nb::object v = host::to_int(addr);
        if (PyObject_SetItem(d, k, v.ptr()) != 0) host::rethrow();
    }
}

void labels_record(PyObject*) { state().log.record(); }

// As labels_mark: the log first, then the live mapping if there is one.
void labels_label(PyObject* js, const std::string& key, int64_t addr) {
    state().log.label(key, addr);
    if (PyObject* d = written_target(js)) {
        nb::object k = text(key);
        nb::object v = host::to_int(addr);
        if (PyObject_SetItem(d, k.ptr(), v.ptr()) != 0) host::rethrow();
    }
}

// A pending table that gives an unambiguous answer skips Python; otherwise the key is looked up in
// `js` itself, a KeyError means absent, any other error propagates, and the value is converted by
// from_py.
std::optional<Num> labels_lookup(PyObject* js, std::string_view key) {
    if (labels_pending(js)) {
        bool ambiguous = false;
        auto v = state().log.lookup(key, ambiguous);
        if (!ambiguous) {
            if (!v) return std::nullopt;
            return Num(*v);
        }
    }
    nb::object k = text(key);
    PyObject* v = PyObject_GetItem(js, k.ptr());
    if (!v) {
        if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            return std::nullopt;
        }
        host::rethrow();
    }
    return from_py(nb::steal(v));
}

}  // namespace asmface
