// The one argument binder: a call's vectorcall arguments bound to a declared parameter list,
// with the host's own TypeError texts (as a `def` with the same parameters would raise them), and
// the text signature generated from the same declaration.
//
//   constexpr host::Param kParseParams[] = {{"raw_line"}, {"line_num", "0"}};
//   constexpr host::Signature kParse{"Abi.parse", kParseParams, host::Self::Cls};
//
// A parameter has a name, the text of its default (null: required) and a kind; the list is
// ordered as a `def` orders it: positional-only, positional-or-keyword, keyword-only. The table is
// static: binding allocates nothing unless the signature takes `**kw`.
#pragma once

#include <cstddef>
#include <string>

#include "host/classes.hpp"

namespace host {

enum class Kind : unsigned char { Positional, PositionalOnly, KeywordOnly };

struct Param {
    const char* name;
    const char* dflt = nullptr;  // the default as the signature shows it; null: required
    Kind kind = Kind::Positional;
};

constexpr Param keyword_only(const char* name, const char* dflt = nullptr) {
    return Param{name, dflt, Kind::KeywordOnly};
}
constexpr Param positional_only(const char* name, const char* dflt = nullptr) {
    return Param{name, dflt, Kind::PositionalOnly};
}

// The bound first argument: none, an instance (`$self`) or a class (`$cls`). It counts in the
// "takes N positional arguments" texts as it does for a `def`.
enum class Self : unsigned char { None, Instance, Cls };

struct Signature {
    const char* qualname;  // the name errors show: "f", "Class.method"
    const Param* params = nullptr;
    size_t count = 0;
    Self self = Self::None;
    const char* var_kw = nullptr;   // the name of a **kw parameter; null: none
    const char* var_pos = nullptr;  // the name of a *args parameter; null: none (the body reads
                                    // the positional arguments past the list from its Args)
    const char* text = nullptr;     // a given text signature; null: generated from `params`

    constexpr Signature(const char* q, Self s = Self::None) : qualname(q), self(s) {}
    template <size_t N>
    constexpr Signature(const char* q, const Param (&p)[N], Self s = Self::None,
                        const char* kw = nullptr)
        : qualname(q), params(p), count(N), self(s), var_kw(kw) {}
    constexpr Signature(const char* q, const Param* p, size_t n, Self s, const char* args,
                        const char* kw)
        : qualname(q), params(p), count(n), self(s), var_kw(kw), var_pos(args) {}
    // A body that binds its own arguments (a signature the list cannot state, `*args` for
    // example): only the names and the given text.
    static constexpr Signature given(const char* q, const char* text, Self s = Self::None) {
        Signature sig(q, s);
        sig.text = text;
        return sig;
    }

    // The parameters that take positional arguments (positional-only and positional-or-keyword).
    size_t positional() const;
    // The last component of the qualified name: the attribute name.
    const char* name() const;
    // "(a, b=None, *, c, **kw)", with "$self, " or "$cls, " first when bound; a *args parameter
    // stands where the host puts it, before the keyword-only ones.
    std::string text_signature() const;
};

// The arguments as bound: one handle per parameter (null when absent: the default applies, which
// the body supplies) and the **kw dict when the signature has one.
struct Bound {
    const nb::handle* values;
    nb::handle kw_dict;
    const Args* args;  // the call as made: a *args parameter reads its values from here

    // The positional arguments past the positional parameters (`s.positional()` of them): the
    // values of a *args parameter.
    Py_ssize_t rest_count(size_t positional) const {
        Py_ssize_t n = static_cast<Py_ssize_t>(positional);
        return args->nargs > n ? args->nargs - n : 0;
    }
    nb::handle rest(size_t positional, Py_ssize_t i) const { return args->args[positional + i]; }

    nb::handle operator[](size_t i) const { return values[i]; }
    bool has(size_t i) const { return values[i].is_valid(); }
    nb::handle get(size_t i, nb::handle dflt) const { return has(i) ? values[i] : dflt; }
    // The **kw parameter: a new dict of the keywords no parameter named.
    nb::handle kw() const { return kw_dict; }
};

// Binds `a` as the host binds a call of a `def` with the signature's parameters: keyword
// lookup, doubled, unknown and positional-only-as-keyword arguments, then surplus positional
// arguments, then missing positional, then missing keyword-only ones, each with the host's text.
// `out` has `s.count` entries; `kw` receives a new dict when the signature has **kw (a null `kw`:
// the keywords no parameter names are accepted and not kept, for a body that ignores them).
void bind(const Signature& s, const Args& a, nb::handle* out, nb::object* kw);

}  // namespace host
