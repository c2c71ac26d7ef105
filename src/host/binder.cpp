/*
 * Binds a vectorcall's arguments to a static Signature table and renders that table's text
 * signature. bind first copies the positional arguments that positional parameters can take, then
 * places each keyword by name. After that it rejects surplus positional arguments and reports
 * missing required ones, raising TypeError texts shaped like a def's. A parameter left without a
 * value ends as a null handle, and the body supplies its default.
 */
#include "host/binder.hpp"

#include <cstring>

namespace host {

// Points into qualname just past the last dot, so "Abi.parse" yields "parse"; a name without a dot
// is returned whole.
const char* Signature::name() const {
    const char* dot = std::strrchr(qualname, '.');
    return dot ? dot + 1 : qualname;
}

// Counts the leading parameters before the first keyword-only one, relying on the def ordering of
// the list: {a, b, keyword_only c} gives 2.
size_t Signature::positional() const {
    size_t n = 0;
    while (n < count && params[n].kind != Kind::KeywordOnly) ++n;
    return n;
}

// A given text wins. Otherwise, for Self::Instance with positional-only a, b="0", keyword-only c
// and **kw, the result is "($self, a, /, b=0, *, c, **kw)".
std::string Signature::text_signature() const {
    if (text) return text;
    std::string out = "(";
    bool first = true;
    auto sep = [&] {
        if (!first) out += ", ";
        first = false;
    };
    if (self == Self::Instance) sep(), out += "$self";
    if (self == Self::Cls) sep(), out += "$cls";
    bool star = false;
    for (size_t i = 0; i < count; ++i) {
        const Param& p = params[i];
        // The first keyword-only parameter is preceded by "*" or "*args", so a *args name is
        // written once, here or after the loop.
        if (p.kind == Kind::KeywordOnly && !star) {
            sep();
            out += var_pos ? std::string("*") + var_pos : std::string("*");
            star = true;
        }
        sep();
        out += p.name;
        if (p.dflt) out += "=", out += p.dflt;
        // "/" follows only the last parameter of the positional-only run.
        bool last_posonly = p.kind == Kind::PositionalOnly &&
                            (i + 1 == count || params[i + 1].kind != Kind::PositionalOnly);
        if (last_posonly) sep(), out += "/";
    }
    if (var_pos && !star) sep(), out += "*", out += var_pos;
    if (var_kw) sep(), out += "**", out += var_kw;
    return out + ")";
}

namespace {

// Whether keyword `key` (a str) is the name `name` (ASCII, as every declared name is), without
// the general cases of the C API's comparison. A key may hold a NUL: it never reads past `name`.
inline bool key_is(PyObject* key, const char* name) {
    // An ASCII name cannot equal a non-ASCII key. The loop stops at the name's NUL, and the last
    // check rejects a name longer than the key.
    if (!PyUnicode_IS_ASCII(key)) return false;
    size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
    const char* text = static_cast<const char*>(PyUnicode_DATA(key));
    for (size_t i = 0; i < n; ++i)
        if (name[i] == '\0' || name[i] != text[i]) return false;
    return name[n] == '\0';
}

// The host's list of names: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string name_list(const Signature& s, const nb::handle* out, size_t from, size_t to,
                      size_t& total) {
    // The count is taken first because it picks the separators: two names give "'a' and 'b'",
    // three give "'a', 'b', and 'c'".
    total = 0;
    for (size_t i = from; i < to; ++i)
        if (!out[i].is_valid() && !s.params[i].dflt) ++total;
    std::string text;
    size_t count = 0;
    for (size_t i = from; i < to; ++i) {
        if (out[i].is_valid() || s.params[i].dflt) continue;
        ++count;
        if (count > 1) text += total > 2 ? (count == total ? ", and " : ", ") : " and ";
        text += "'";
        text += s.params[i].name;
        text += "'";
    }
    return text;
}

// Lists each positional-only name that some keyword matched, once each because of the break.
[[noreturn]] void raise_posonly_as_keyword(const Signature& s, const Args& a) {
    std::string names;
    for (size_t i = 0; i < s.count && s.params[i].kind == Kind::PositionalOnly; ++i)
        for (Py_ssize_t k = 0; k < a.nkw(); ++k)
            if (key_is(a.kwname(k).ptr(), s.params[i].name)) {
                if (!names.empty()) names += ", ";
                names += s.params[i].name;
                break;
            }
    raise(PyExc_TypeError,
          "%s() got some positional-only arguments passed as keyword arguments: '%s'", s.qualname,
          names.c_str());
}

bool names_posonly(const Signature& s, PyObject* key) {
    for (size_t i = 0; i < s.count && s.params[i].kind == Kind::PositionalOnly; ++i)
        if (key_is(key, s.params[i].name)) return true;
    return false;
}

}  // namespace

void bind(const Signature& s, const Args& a, nb::handle* out, nb::object* kw) {
    size_t npos = s.positional();
    size_t nargs = static_cast<size_t>(a.nargs);
    // The **kw condition is needed because such a signature must still receive its dict even when
    // no keywords are passed.
    if (nargs == s.count && npos == s.count && !a.kwnames && !s.var_kw) {
        // Every parameter given by position, as most calls are: nothing to look up.
        for (size_t i = 0; i < nargs; ++i) out[i] = a.args[i];
        return;
    }
    // Positional arguments beyond npos are not stored; the surplus check further down reports
    // them.
    for (size_t i = 0; i < s.count; ++i) out[i] = i < nargs && i < npos ? a.args[i] : nb::handle();
    if (s.var_kw && kw) *kw = steal(PyDict_New());

    Py_ssize_t nkw = a.nkw();
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = a.kwname(k).ptr();
        size_t i = 0;
        // Positional-only parameters are skipped, so a keyword naming one falls through to the
        // no-match branch.
        while (i < s.count && (s.params[i].kind == Kind::PositionalOnly ||
                               !key_is(key, s.params[i].name)))
            ++i;
        if (i == s.count) {
            // The bound first parameter is a parameter of the def too, given by position (one
            // that can be named: no parameter is positional-only).
            const char* first = s.self == Self::Instance ? "self"
                                : s.self == Self::Cls    ? "cls"
                                                         : nullptr;
            // "self" or "cls" by keyword doubles the bound first argument only when the def could
            // name it, that is, when it has no positional-only parameters.
            if (first && (s.count == 0 || s.params[0].kind != Kind::PositionalOnly) &&
                key_is(key, first))
                raise(PyExc_TypeError, "%s() got multiple values for argument '%s'", s.qualname,
                      first);
            // Unmatched keywords, including positional-only names, go into the dict; with a null
            // kw they are accepted and dropped.
            if (s.var_kw) {
                if (kw && PyDict_SetItem(kw->ptr(), key, a.kwvalue(k).ptr()) != 0) rethrow();
                continue;
            }
            // All keywords are scanned first, so the positional-only message takes precedence over
            // "unexpected".
            for (Py_ssize_t j = 0; j < nkw; ++j)
                if (names_posonly(s, a.kwname(j).ptr())) raise_posonly_as_keyword(s, a);
            raise(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", s.qualname,
                  key);
        }
        if (out[i].is_valid())
            raise(PyExc_TypeError, "%s() got multiple values for argument '%s'", s.qualname,
                  s.params[i].name);
        out[i] = a.kwvalue(k);
    }

    // The bound first argument counts on both sides of the message. For def f(self, a, b=0) called
    // with three arguments, most=3, given=4 and defaults=1, giving "takes from 2 to 3 positional
    // arguments but 4 were given".
    size_t self_count = s.self == Self::None ? 0 : 1;
    if (nargs > npos && !s.var_pos) {
        size_t defaults = 0, kwonly_given = 0;
        for (size_t i = 0; i < npos; ++i)
            if (s.params[i].dflt) ++defaults;
        for (size_t i = npos; i < s.count; ++i)
            if (out[i].is_valid()) ++kwonly_given;
        size_t most = npos + self_count, given = nargs + self_count;
        std::string takes = defaults ? "from " + std::to_string(most - defaults) + " to " +
                                           std::to_string(most)
                                     : std::to_string(most);
        bool plural = defaults || most != 1;
        std::string kwonly;
        if (kwonly_given)
            kwonly = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(kwonly_given) + " keyword-only argument" +
                     (kwonly_given != 1 ? "s" : "") + ")";
        raise(PyExc_TypeError, "%s() takes %s positional argument%s but %zu%s %s given",
              s.qualname, takes.c_str(), plural ? "s" : "", given, kwonly.c_str(),
              given == 1 && !kwonly_given ? "was" : "were");
    }

    // Name lists are built only on failure; missing positional parameters are reported before
    // missing keyword-only ones.
    bool complete = true;
    for (size_t i = 0; i < s.count; ++i) complete = complete && (out[i].is_valid() || s.params[i].dflt);
    if (complete) return;
    size_t total = 0;
    std::string missing = name_list(s, out, 0, npos, total);
    if (total)
        raise(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", s.qualname,
              total, total == 1 ? "" : "s", missing.c_str());
    missing = name_list(s, out, npos, s.count, total);
    if (total)
        raise(PyExc_TypeError, "%s() missing %zu required keyword-only argument%s: %s",
              s.qualname, total, total == 1 ? "" : "s", missing.c_str());
}

}  // namespace host
