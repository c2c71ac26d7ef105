// Queue compilation: the flattened body behind the frame and envelope formats, closed by a wait
// and an end, with the jump-target placeholders taken out and the jumps aimed at them re-aimed.
#include <vector>

#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"

namespace qbuilder {

namespace {
Name extend_name("extend"), compile_name("compile");

// list.extend(iterable)
void extend(nb::list& list, nb::handle iterable) { call(list, extend_name, {iterable}); }
}  // namespace

nb::list flatten(nb::handle self) {
    nb::list out;
    nb::object body = get(self, n::i_set);
    nb::object queue_cls = global(n::InstructionQ);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object item = nb::steal(raw);
        if (host::isinstance(item, queue_cls)) {
            nb::object part = call(item, n::_compile);
            extend(out, part);
        } else if (PyList_Append(out.ptr(), shallow_copy(item).ptr()) != 0) {
            host::rethrow();
        }
    }
    if (PyErr_Occurred()) host::rethrow();
    return out;
}

namespace {

// The formats of a frame or envelope table, in ascending index order, appended to `queue`.
void append_formats(nb::handle self, Name& table_name, nb::list& queue) {
    nb::object table = get(self, table_name);
    nb::object keys = host::steal(PySequence_List(table.ptr()));
    if (PyList_Sort(keys.ptr()) != 0) host::rethrow();
    for (const nb::object& key : list_items(keys)) {
        nb::object wave = host::steal(PyObject_GetItem(table.ptr(), key.ptr()));
        if (PyList_Append(queue.ptr(), call(wave, n::format).ptr()) != 0) host::rethrow();
    }
}

nb::object last_of(nb::list& queue) {
    Py_ssize_t size = PyList_GET_SIZE(queue.ptr());
    if (size == 0) host::raise(PyExc_IndexError, "list index out of range");
    return nb::borrow(PyList_GET_ITEM(queue.ptr(), size - 1));
}

// Jumps aimed at a placeholder are re-aimed at the command after it, placeholder by placeholder
// in list order (so a jump at the first of two placeholders in a row ends at the command after
// the second). Commands are grouped by their current target value and a placeholder moves one
// group into another, so the whole pass is linear in the list length.
struct Regroup {
    std::vector<size_t> parent;
    std::vector<nb::object> label;  // the target value of each root group
    size_t find(size_t g) {
        while (parent[g] != g) g = parent[g] = parent[parent[g]];
        return g;
    }
};

nb::list remove_placeholders(nb::list& queue) {
    nb::object ph_cls = global(n::QInsPlaceholder);
    // The commands are held as the queue stands now: the tests and attribute reads below run
    // host code, which may find the queue and change it.
    std::vector<nb::object> cmds = list_items(queue);
    Py_ssize_t size = (Py_ssize_t)cmds.size();

    // Placeholders as (old target, new target) in list order.
    std::vector<std::pair<nb::object, nb::object>> moves;
    std::vector<char> is_ph((size_t)size, 0);
    for (Py_ssize_t p = 0; p < size; ++p) {
        const nb::object& cmd = cmds[(size_t)p];
        if (!host::isinstance(cmd, ph_cls)) continue;
        is_ph[(size_t)p] = 1;
        if (p + 1 >= size) host::raise(PyExc_IndexError, "list index out of range");
        nb::object old_tag = get(cmd, n::tag);
        moves.emplace_back(old_tag, get(cmds[(size_t)p + 1], n::tag));
    }
    nb::list result;
    if (moves.empty()) {
        for (const nb::object& cmd : cmds)
            if (PyList_Append(result.ptr(), cmd.ptr()) != 0) host::rethrow();
        return result;
    }

    // Commands with a target, grouped by its value; unhashable values are followed one by one.
    Regroup groups;
    nb::dict group_of;
    struct Aimed {
        nb::object cmd, value;
        long group;  // -1: unhashable value
    };
    std::vector<Aimed> aimed;
    for (const nb::object& cmd : cmds) {
        nb::object value;
        if (!host::optional_attr(cmd, n::target.ptr(), value)) continue;
        Py_hash_t h = PyObject_Hash(value.ptr());
        if (h == -1) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
            PyErr_Clear();
            aimed.push_back({cmd, value, -1});
            continue;
        }
        PyObject* g = PyDict_GetItemWithError(group_of.ptr(), value.ptr());
        long id;
        if (g) {
            id = PyLong_AsLong(g);
        } else {
            if (PyErr_Occurred()) host::rethrow();
            id = (long)groups.parent.size();
            groups.parent.push_back((size_t)id);
            groups.label.push_back(value);
            if (PyDict_SetItem(group_of.ptr(), value.ptr(), host::to_int(id).ptr()) != 0)
                host::rethrow();
        }
        aimed.push_back({cmd, value, id});
    }
    for (auto& [old_tag, new_tag] : moves) {
        PyObject* from = PyDict_GetItemWithError(group_of.ptr(), old_tag.ptr());
        if (!from) {
            if (PyErr_Occurred()) host::rethrow();
            continue;  // nothing aims at it now
        }
        long from_id = PyLong_AsLong(from);  // read before the comparison runs host code
        int same = PyObject_RichCompareBool(old_tag.ptr(), new_tag.ptr(), Py_EQ);
        if (same < 0) host::rethrow();
        if (same) continue;
        size_t src = groups.find((size_t)from_id);
        if (PyDict_DelItem(group_of.ptr(), old_tag.ptr()) != 0) host::rethrow();
        PyObject* to = PyDict_GetItemWithError(group_of.ptr(), new_tag.ptr());
        if (!to && PyErr_Occurred()) host::rethrow();
        if (to) {
            size_t dst = groups.find((size_t)PyLong_AsLong(to));
            groups.parent[src] = dst;
        } else {
            groups.label[src] = new_tag;
            if (PyDict_SetItem(group_of.ptr(), new_tag.ptr(), host::to_int((long)src).ptr()) != 0)
                host::rethrow();
        }
    }
    for (Aimed& a : aimed) {
        nb::object final_value;
        if (a.group >= 0) {
            final_value = groups.label[groups.find((size_t)a.group)];
        } else {
            final_value = a.value;
            for (auto& [old_tag, new_tag] : moves) {
                int eq = PyObject_RichCompareBool(final_value.ptr(), old_tag.ptr(), Py_EQ);
                if (eq < 0) host::rethrow();
                if (eq) final_value = new_tag;
            }
        }
        if (final_value.ptr() != a.value.ptr()) set(a.cmd, n::target, final_value);
    }
    for (Py_ssize_t p = 0; p < size; ++p)
        if (!is_ph[(size_t)p] && PyList_Append(result.ptr(), cmds[(size_t)p].ptr()) != 0)
            host::rethrow();
    return result;
}

nb::object compile_base(nb::handle self) { return flatten(self); }

nb::object compile(nb::handle self) {
    nb::list queue;
    append_formats(self, n::f_set, queue);
    append_formats(self, n::e_set, queue);
    nb::object body = call(self, n::_compile);
    extend(queue, body);
    nb::object last = last_of(queue);
    if (!isinstance_of(last, n::QInsWait) && !isinstance_of(last, n::QInsEnd))
        if (PyList_Append(queue.ptr(), call(self, n::wait).ptr()) != 0) host::rethrow();
    if (!isinstance_of(last_of(queue), n::QInsEnd))
        if (PyList_Append(queue.ptr(), call(self, n::end).ptr()) != 0) host::rethrow();
    return remove_placeholders(queue);
}

nb::object lookup(nb::handle self) {
    nb::object json = host::steal(PyImport_ImportModule("json"));
    nb::object compiled = call(self, compile_name);
    nb::list texts;
    nb::object it = host::steal(PyObject_GetIter(compiled.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        if (PyList_Append(texts.ptr(), str_of(cmd).ptr()) != 0) host::rethrow();
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object text = json.attr("dumps")(texts, nb::arg("indent") = 4);
    nb::object builtins = host::steal(PyImport_ImportModule("builtins"));
    builtins.attr("print")(text);
    return nb::none();
}

}  // namespace

namespace {
constexpr Signature kCompileBase{"InstructionQ._compile", Self::Instance};
constexpr Signature kCompile{"InstructionQ.compile", Self::Instance};
constexpr Signature kLookup{"InstructionQ.lookup", Self::Instance};
}  // namespace

void add_compile(host::ClassBuilder& b) {
    b.method<kCompileBase, compile_base>(
         "The body flattened: a new list of shallow copies of its commands, each block's "
         "_compile() in its place.")
        .method<kCompile, compile>(
            "The channel command list: the frames' and envelopes' commands, then _compile(), "
            "closed by a wait() and an end() when the body lacks them (appended to the body); "
            "placeholders are taken out and the jumps aimed at them re-aimed. Returns a new "
            "list.")
        .method<kLookup, lookup>(
            "Prints compile()'s commands, as a JSON list of their text forms indented by 4, "
            "to standard output. Returns None.");
}

}  // namespace qbuilder
