// Program text: word numbering with the assembler's words per statement, the tag-to-word map
// published to the kernel and to every node, and the padded, numbered lines.
#include "isa/words.hpp"
#include "vexel/translate/translate.hpp"

namespace translate {

namespace {

// The words that str(node) assembles to.
Py_ssize_t words_of(nb::handle node) {
    nb::object text = host::steal(PyObject_Str(node.ptr()));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!utf8) {
        // Text the codec cannot write (lone surrogates): its first token is not a mnemonic.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) host::rethrow();
        PyErr_Clear();
        return 1;
    }
    return isa::words_of_line(std::string_view(utf8, static_cast<size_t>(size)));
}

void set_item(nb::handle dict, nb::handle key, Py_ssize_t value) {
    nb::object v = host::steal(PyLong_FromSsize_t(value));
    if (PyDict_SetItem(dict.ptr(), key.ptr(), v.ptr()) != 0) host::rethrow();
}

}  // namespace

nb::object get_longest_len(const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    auto v = host::bind_slots(a, "get_longest_len", slots, 0);
    nb::object it = host::steal(PyObject_GetIter(v[0].ptr()));
    Py_ssize_t longest = -1;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        Py_ssize_t len;
        if (cats_of(node) & kEnvelope) {
            // An envelope's len() is its sample count; the column takes its text.
            nb::object text = host::steal(PyObject_Str(node.ptr()));
            len = PyObject_Length(text.ptr());
        } else {
            len = PyObject_Length(node.ptr());
        }
        if (len < 0) host::rethrow();
        if (len > longest) longest = len;
    }
    if (PyErr_Occurred()) host::rethrow();
    if (longest < 0) {
        nb::object empty = host::steal(PyTuple_New(0));
        state().builtin_max(empty);  // the host's error for the maximum of nothing
    }
    return host::steal(PyLong_FromSsize_t(longest));
}

nb::object gen_program(nb::handle self, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}, {"kernel"}};
    auto v = host::bind_slots(a, "NormalTranslator.gen_program", slots);
    host::require_list(v[0], "ir_list");
    nb::object copy = host::steal(PyList_GetSlice(v[0].ptr(), 0, PyList_GET_SIZE(v[0].ptr())));
    Flat flat = unfold(copy);
    nb::list& nodes = flat.nodes;
    Py_ssize_t count = PyList_GET_SIZE(nodes.ptr());
    // The flat list is ours alone until it goes out to get_longest_len.
    auto at = [&](Py_ssize_t i) { return nb::borrow(PyList_GET_ITEM(nodes.ptr(), i)); };

    // Words per node, from each node's text as it prints before the maps are set (a jump's
    // target does not change its mnemonic).
    std::vector<Py_ssize_t> words(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i)
        words[static_cast<size_t>(i)] = words_of(at(i));

    // Tag -> word index; the last carrier of a tag wins, an alias counting at its position.
    nb::dict map;
    Py_ssize_t word = 0;
    size_t next_alias = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        for (; next_alias < flat.aliases.size() &&
               flat.aliases[next_alias].pos == static_cast<size_t>(i);
             ++next_alias)
            set_item(map, flat.aliases[next_alias].tag, word);
        nb::object tag = host::getattr(at(i), n::tag);
        set_item(map, tag, word);
        word += words[static_cast<size_t>(i)];
    }
    for (; next_alias < flat.aliases.size(); ++next_alias)
        set_item(map, flat.aliases[next_alias].tag, word);

    nb::object target_map = host::getattr(v[1], n::instr_target_map);
    host::call_method(target_map, n::update, {map});
    for (Py_ssize_t i = 0; i < count; ++i)
        host::setattr(at(i), n::index_map, map);
    if (count == 0) return host::steal(PyUnicode_FromString(""));

    nb::object longest = host::call_method(self, n::get_longest_len, {nodes});
    nb::object width = host::steal(PyNumber_Add(longest.ptr(), host::to_int(8).ptr()));
    nb::object spec = host::steal(PyUnicode_FromFormat(" <%S", width.ptr()));
    // The list went out to get_longest_len: read its length afresh and hold each node.
    nb::list lines;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(nodes.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(nodes.ptr(), i));
        nb::object text = host::steal(PyObject_Format(node.ptr(), spec.ptr()));
        nb::object tail = host::steal(PyUnicode_FromFormat("# seq idx tag %zd", i));
        lines.append(host::steal(PyUnicode_Concat(text.ptr(), tail.ptr())));
    }
    nb::object nl = host::steal(PyUnicode_FromString("\n"));
    return host::steal(PyUnicode_Join(nl.ptr(), lines.ptr()));
}

}  // namespace translate
