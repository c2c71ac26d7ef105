// Program text: word numbering with the assembler's words per statement, the tag-to-word map
// published to the kernel and to every node, and the padded, numbered lines.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "isa/words.hpp"
#include "vexel/translate/translate.hpp"

namespace translate {

namespace {

// The words that a printed line assembles to.
Py_ssize_t words_of_text(nb::handle text) {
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

// Words per node, expected from the text of the first node of each exact type, printed now,
// before the maps exist (a jump's target does not change its mnemonic). The printed lines
// confirm or correct every expectation.
std::vector<Py_ssize_t> expected_words(const std::vector<nb::object>& nodes) {
    std::vector<Py_ssize_t> words(nodes.size());
    std::unordered_map<const void*, Py_ssize_t> by_type;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const void* type = Py_TYPE(nodes[i].ptr());
        auto found = by_type.find(type);
        if (found == by_type.end()) {
            nb::object text = host::steal(PyObject_Str(nodes[i].ptr()));
            found = by_type.emplace(type, words_of_text(text)).first;
        }
        words[i] = found->second;
    }
    return words;
}

// Fills `map` with tag -> word index: the last carrier of a tag wins, an alias counting as a
// carrier at its position.
void number(nb::handle map, const std::vector<nb::object>& nodes, const Flat& flat,
            const std::vector<Py_ssize_t>& words) {
    Py_ssize_t word = 0;
    size_t next_alias = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (; next_alias < flat.aliases.size() && flat.aliases[next_alias].pos == i; ++next_alias)
            set_item(map, flat.aliases[next_alias].tag, word);
        set_item(map, host::get(nodes[i], n::tag), word);
        word += words[i];
    }
    for (; next_alias < flat.aliases.size(); ++next_alias)
        set_item(map, flat.aliases[next_alias].tag, word);
}

}  // namespace

nb::object get_longest_len(const Bound& v) {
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

namespace {

// Every flat node is of an unchanged opnodes class whose len() and format() print it with str():
// the program can then be made from one str() per node per round.
bool all_plain(const std::vector<nb::object>& nodes) {
    auto& plain = state().plain_nodes;
    const void* last = nullptr;
    for (const nb::object& node : nodes) {
        const void* type = Py_TYPE(node.ptr());
        if (type == last) continue;
        auto found = plain.find(type);
        if (found == plain.end() || !found->second.unchanged()) return false;
        last = type;
    }
    return true;
}

size_t digits(size_t v) {
    size_t d = 1;
    while (v >= 10) v /= 10, ++d;
    return d;
}

constexpr std::string_view kTail = "# seq idx tag ";

// The lines "<text padded to width># seq idx tag <i>" joined by newlines, written straight
// into one string when every text is an exact str of one-byte characters (what format() with
// " <width" gives: the text and spaces up to width). Null when a text is not of that kind.
nb::object pack_lines(const std::vector<nb::object>& texts, Py_ssize_t width) {
    size_t total = texts.size() - 1;
    Py_UCS4 maxchar = 127;
    for (size_t i = 0; i < texts.size(); ++i) {
        PyObject* t = texts[i].ptr();
        if (!PyUnicode_CheckExact(t) || PyUnicode_KIND(t) != PyUnicode_1BYTE_KIND) return {};
        Py_UCS4 m = PyUnicode_MAX_CHAR_VALUE(t);
        if (m > maxchar) maxchar = m;
        total += static_cast<size_t>(std::max(PyUnicode_GET_LENGTH(t), width)) + kTail.size() +
                 digits(i);
    }
    nb::object out = host::steal(PyUnicode_New(static_cast<Py_ssize_t>(total), maxchar));
    auto* w = static_cast<char*>(PyUnicode_DATA(out.ptr()));
    for (size_t i = 0; i < texts.size(); ++i) {
        PyObject* t = texts[i].ptr();
        Py_ssize_t len = PyUnicode_GET_LENGTH(t);
        std::memcpy(w, PyUnicode_1BYTE_DATA(t), static_cast<size_t>(len));
        w += len;
        if (len < width) {
            std::memset(w, ' ', static_cast<size_t>(width - len));
            w += width - len;
        }
        std::memcpy(w, kTail.data(), kTail.size());
        w += kTail.size();
        auto [end, ec] = std::to_chars(w, w + 24, i);
        (void)ec;
        w = end;
        if (i + 1 < texts.size()) *w++ = '\n';
    }
    return out;
}

// The same lines through the host's format() of each text, for texts of any kind.
nb::object format_lines(const std::vector<nb::object>& texts, nb::handle spec) {
    nb::list lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        nb::object text = host::steal(PyObject_Format(texts[i].ptr(), spec.ptr()));
        nb::object tail = host::steal(PyUnicode_FromFormat("# seq idx tag %zu", i));
        lines.append(host::steal(PyUnicode_Concat(text.ptr(), tail.ptr())));
    }
    nb::object nl = host::steal(PyUnicode_FromString("\n"));
    return host::steal(PyUnicode_Join(nl.ptr(), lines.ptr()));
}

}  // namespace

nb::object gen_program(nb::handle self, const Bound& v) {
    host::require_list(v[0], kGenProgram.qualname, "ir_list");
    nb::object copy = host::steal(PyList_GetSlice(v[0].ptr(), 0, PyList_GET_SIZE(v[0].ptr())));
    Flat flat = unfold(copy);
    nb::list& nodes = flat.nodes;
    std::vector<nb::object> held;  // the flat nodes, held while the list goes out to callers
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(nodes.ptr()); ++i)
        held.push_back(nb::borrow(PyList_GET_ITEM(nodes.ptr(), i)));
    std::vector<Py_ssize_t> words = expected_words(held);

    nb::dict map;
    number(map, held, flat, words);
    nb::object target_map = host::get(v[1], n::instr_target_map);
    host::call(target_map, n::update, {map});
    for (const nb::object& node : held) host::set(node, n::index_map, map);
    if (held.empty()) return host::steal(PyUnicode_FromString(""));

    // A line took other words than expected: number again with the printed counts (the same map
    // object, which every node and the kernel's map already hold), to be printed again once.
    auto number_again = [&](int round) {
        if (round == 1)
            host::raise(PyExc_RuntimeError,
                        "the words of a node's line change with the jump targets it prints");
        PyDict_Clear(map.ptr());
        number(map, held, flat, words);
        host::call(target_map, n::update, {map});
    };
    nb::object nl = host::steal(PyUnicode_FromString("\n"));
    for (int round = 0;; ++round) {
        // With the class's own get_longest_len and plain nodes, len(node) and format(node, spec)
        // are the length and the padding of str(node): each node is printed once.
        nb::object longest_len = host::get(self, n::get_longest_len);
        if (longest_len.ptr() == state().longest_len.ptr() && all_plain(held)) {
            std::vector<nb::object> texts;
            texts.reserve(held.size());
            Py_ssize_t longest = 0;
            bool renumber = false;
            for (size_t k = 0; k < held.size(); ++k) {
                nb::object text = host::steal(PyObject_Str(held[k].ptr()));
                longest = std::max(longest, PyUnicode_GET_LENGTH(text.ptr()));
                Py_ssize_t printed = words_of_text(text);
                renumber = renumber || printed != words[k];
                words[k] = printed;
                texts.push_back(std::move(text));
            }
            if (!renumber) {
                nb::object packed = pack_lines(texts, longest + 8);
                if (packed.is_valid()) return packed;
                nb::object spec = host::steal(PyUnicode_FromFormat(" <%zd", longest + 8));
                return format_lines(texts, spec);
            }
            number_again(round);
            continue;
        }
        nb::object longest = host::steal(PyObject_CallOneArg(longest_len.ptr(), nodes.ptr()));
        nb::object width = host::steal(PyNumber_Add(longest.ptr(), host::to_int(8).ptr()));
        nb::object spec = host::steal(PyUnicode_FromFormat(" <%S", width.ptr()));
        nb::list lines;
        bool renumber = false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(nodes.ptr()); ++i) {
            nb::object node = nb::borrow(PyList_GET_ITEM(nodes.ptr(), i));
            nb::object text = host::steal(PyObject_Format(node.ptr(), spec.ptr()));
            size_t k = static_cast<size_t>(i);
            if (k < held.size() && node.ptr() == held[k].ptr()) {
                Py_ssize_t printed = words_of_text(text);
                renumber = renumber || printed != words[k];
                words[k] = printed;
            }
            nb::object tail = host::steal(PyUnicode_FromFormat("# seq idx tag %zd", i));
            lines.append(host::steal(PyUnicode_Concat(text.ptr(), tail.ptr())));
        }
        if (!renumber) return host::steal(PyUnicode_Join(nl.ptr(), lines.ptr()));
        number_again(round);
    }
}

}  // namespace translate
