// The driver: Abi's registration hook, add_header, parse and compile. compile reads each line
// once; lines of built-in, unmodified statement classes are assembled in C++ without creating
// Python objects, every other line goes through the real statement object in program order.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compiler/assembler/face.hpp"
#include "compiler/assembler/fields_impl.hpp"

namespace asmface {

using namespace asmcore;
using host::Args;
using host::Name;

namespace {

Name n_abi_map("abi_map"), n_comment_tag("comment_tag"), n_section_tag("section_tag"),
    n_jump_symbol("jump_symbol"), n_header("header_instructions"), n_lower("lower"),
    n_abi_count("abi_count"), n_flag("flag"), n_line_num("line_num"), n_mnemonic("mnemonic"),
    n_startswith("startswith"), n_program("program"), n_raw_line("raw_line");

// Where a field hook's operand comes from on the fast path.
struct Src {
    int8_t param;       // operand index, or -1 for `fixed`
    bool upper;
    std::string_view fixed;
};
// Everything the fast path needs of one built-in statement, fixed at load.
struct Plan {
    std::vector<Src> srcs;   // one per attribute its field hook reads
    size_t nparams = 0;      // named operands of its _init
    size_t ntok = 0;         // tokens the fields need: mnemonic and operands
    bool labels = false;     // names a jump target: packed once the first sweep is over
    bool refuse = false;     // its _init refuses every use
    std::vector<uint8_t> constant;  // the words, when no operand takes part in them
    ClassVals cv;
    int pad = 0;             // zeros after the field hook's values
    struct Field {
        int size;
        int64_t lo, hi;
        unsigned shift;  // bit position inside its word
        bool last;       // closes its word
        uint64_t mask;
    };
    std::vector<Field> layout;  // bytes_fmt repeated abi_count times
};
std::vector<Plan>& plans() {
    static std::vector<Plan> p;
    return p;
}

// Registry keys of the built-in statements by their two zero-padded little-endian words:
// each slot holds its key, so a lookup reads one slot and compares in place.
struct KeySlot {
    uint64_t a, b;
    uint64_t n;  // key length; 0 marks an empty slot (keys are never empty)
    int64_t id;
};
constexpr size_t kKeySlots = 512;
KeySlot key_slots[kKeySlots];

inline size_t key_hash(uint64_t a, uint64_t b, uint64_t n) {
    uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ n) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 55);  // 9 bits: kKeySlots
}

void build_key_slots() {
    for (KeySlot& k : key_slots) k = {0, 0, 0, -1};
    for (int id = 0; id < statement_count(); ++id) {
        std::string_view key = statement(id).key;
        char buf[16] = {};
        std::memcpy(buf, key.data(), key.size());
        uint64_t a, b;
        std::memcpy(&a, buf, 8);
        std::memcpy(&b, buf + 8, 8);
        size_t h = key_hash(a, b, key.size());
        while (key_slots[h].n) h = (h + 1) % kKeySlots;
        key_slots[h] = {a, b, key.size(), id};
    }
}

inline int find_key(uint64_t a, uint64_t b, uint64_t n) {
    for (size_t h = key_hash(a, b, n);; h = (h + 1) % kKeySlots) {
        const KeySlot& k = key_slots[h];
        if (k.a == a && k.b == b && k.n == n) return static_cast<int>(k.id);
        if (!k.n) return -1;
    }
}

// Bytes 'A'..'Z' of an ASCII word lower-cased; the others unchanged.
inline uint64_t ascii_lower_word(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t low7 = x & ~kHigh;
    uint64_t ge_a = low7 + (0x80 - 'A') * kOnes;      // high bit: byte >= 'A'
    uint64_t gt_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: byte > 'Z'
    return x | ((ge_a & ~gt_z & ~x & kHigh) >> 2);
}

nb::object str_arg(const Args& a, Py_ssize_t pos, Name& name, const char* fname, bool required) {
    nb::handle v = pos < a.nargs ? a[pos] : a.kw(name);
    if (pos < a.nargs && a.kw(name).is_valid())
        host::raise(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname,
                    name.c_str());
    if (!v.is_valid()) {
        if (!required) return nb::object();
        host::raise(PyExc_TypeError, "%s() missing required argument '%s'", fname, name.c_str());
    }
    return nb::borrow(v);
}

void check_str(nb::handle v, const char* fname, const char* pname) {
    if (!PyUnicode_Check(v.ptr()))
        host::raise(PyExc_TypeError, "%s() argument '%s' must be str, not %s", fname, pname,
                    Py_TYPE(v.ptr())->tp_name);
}

bool startswith(nb::handle s, nb::handle prefix) {
    nb::object r = host::steal(PyObject_CallMethodOneArg(s.ptr(), n_startswith.ptr(), prefix.ptr()));
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0) host::rethrow();
    return t;
}

nb::object call_class(nb::handle cls, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    return host::steal(PyObject_Vectorcall(cls.ptr(), args, static_cast<size_t>(n), kwnames));
}

// Fast-path resolvers: fixed tables, the compile's own label log.
struct FastEnv final : Env {
    PyObject* js;
    CompileLabels* labels;
    int64_t hlen;
    // Packing in the first sweep: a label, or a $N word at or past `upto`, is not final yet;
    // it marks the statement `deferred` (the values it got are void).
    bool eager = false, deferred = false;
    int64_t upto = 0;
    std::optional<Num> reg_lookup(std::string_view name) override { return const_reg(name); }
    std::optional<Num> event_lookup(std::string_view name) override { return const_event(name); }
    std::optional<Num> label_lookup(std::string_view key) override {
        if (eager) {
            deferred = true;
            return Num(0);
        }
        if (labels->pending()) {
            auto v = labels->log().label_value(key);
            if (!v) return std::nullopt;
            return Num(*v);
        }
        return labels_lookup(js, key);
    }
    bool word_is_boundary(const Num& addr) override {
        if (eager && (addr.big || addr.v >= upto)) {
            deferred = true;
            return true;
        }
        return !addr.big && labels->log().is_boundary(addr.v);
    }
    Num header_len() override { return Num(hlen); }
    void lower(std::string_view in, std::string& out) override { lower_text(in, out); }
};

// The next LF or CR at or after p, or end. Lines are short: an inline scan of 16 (or 8)
// bytes at a time beats a library call per line, and finding CR here spares a separate
// pass over the whole text.
inline const char* find_eol(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto hit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr))));
        if (hit) return p + std::countr_zero(hit);
        p += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        auto zero = [](uint64_t y) { return (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull; };
        while (end - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            // The lowest flagged byte is exact, which is all that is used.
            uint64_t hit = zero(x ^ 0x0A0A0A0A0A0A0A0Aull) | zero(x ^ 0x0D0D0D0D0D0D0D0Dull);
            if (hit) return p + (std::countr_zero(hit) >> 3);
            p += 8;
        }
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return end;
}

// The exact form of a 128-bit value.
Num num_of(Wide w) {
    if (w >= INT64_MIN && w <= INT64_MAX) return Num(static_cast<int64_t>(w));
    bool neg = w < 0;
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(w) : static_cast<unsigned __int128>(w);
    std::vector<uint32_t> limbs;
    for (; m; m >>= 32) limbs.push_back(static_cast<uint32_t>(m));
    return make_num(neg, std::move(limbs));
}

// A growable byte buffer without zero-filling; its storage is kept for the next compile.
class ByteBuf {
public:
    ByteBuf() = default;
    ByteBuf(const ByteBuf&) = delete;
    ByteBuf& operator=(const ByteBuf&) = delete;
    ~ByteBuf() { std::free(data_); }
    size_t size() const { return size_; }
    uint8_t* data() { return data_; }
    // Room for n more bytes at the end; their content is unspecified until written.
    uint8_t* grow(size_t n) {
        if (cap_ - size_ < n) reserve(std::max(cap_ * 2, size_ + n));
        uint8_t* p = data_ + size_;
        size_ += n;
        return p;
    }
    void truncate(size_t n) { size_ = n; }
    void reserve(size_t cap) {
        if (cap <= cap_) return;
        auto* p = static_cast<uint8_t*>(std::realloc(data_, cap));
        if (!p) throw std::bad_alloc();
        data_ = p;
        cap_ = cap;
    }
    size_t capacity() const { return cap_; }
    void swap(ByteBuf& o) {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

// The image buffer between compiles (empty while a compile holds it); kept up to this size.
ByteBuf& spare_image() {
    static ByteBuf* b = new ByteBuf();
    return *b;
}
constexpr size_t kKeepImage = size_t{64} << 20;

constexpr uint32_t kSlow = 0xFF;
constexpr size_t kMaxTokens = 9;  // mnemonic and up to eight named operands

// A statement packed in the second sweep: a built-in one that names a jump target, or a
// statement object. Everything else is packed as soon as the first sweep reads it.
struct Rec {
    const char* p;     // line text (fast) or nullptr (slow)
    uint32_t len_id;   // line length << 8 | statement id
    uint32_t line;     // line number (fast) or object index (slow)
    size_t at;         // where its words go in the image of the fast statements
};

struct Compiler {
    PyObject* abi_map;
    PyObject* comment_tag;
    PyObject* section_tag;
    PyObject* js;
    std::string_view ctag, stag;
    bool tags_text = false;
    std::vector<uint8_t> fast;  // per statement id: its class is built in and unmodified
    std::vector<Rec> recs;
    std::vector<nb::object> objs;
    ByteBuf img;  // words of built-in statements, holes for the deferred ones
    // The first operand or packing error met while packing early. It is raised after the
    // first sweep unless an earlier statement of the second sweep fails first; nothing after
    // it is packed or recorded.
    std::string pending;
    bool failed_early = false;
    bool direct_log = false;  // the label table is ours and still compact: write the log itself
    CompileLabels* labels = nullptr;
    std::vector<std::string_view> toks;
    std::string buf;
    std::string upper[8];
    Num vals[kMaxFields + 12];
    Wide small[kMaxFields + 12];
    std::string_view tk[kMaxTokens], tx[8];  // tokens of the line, operand texts
    const StmtInfo* infos = statement_infos();
    const Plan* plan_of = plans().data();
    int64_t addr = 0;
    FastEnv env;

    void snapshot() {
        int n = statement_count();
        fast.assign(static_cast<size_t>(n), 0);
        bool is_dict = PyDict_CheckExact(abi_map);
        for (int id = 0; id < n && is_dict; ++id) {
            PyObject* key = PyUnicode_FromString(statement(id).key);
            if (!key) host::rethrow();
            PyObject* c = PyDict_GetItemWithError(abi_map, key);
            Py_DECREF(key);
            if (!c && PyErr_Occurred()) host::rethrow();
            fast[static_cast<size_t>(id)] =
                c == state().classes[static_cast<size_t>(id)] && class_unmodified(id);
        }
    }

    // "in line N: mnemonic a, b" of a line of a built-in statement.
    std::string line_echo(std::string_view line, uint64_t lineno, int id) {
        tokenize(line, toks);
        std::vector<std::string_view> ops(toks.begin() + 1, toks.end());
        return echo(std::to_string(lineno), statement_info(id).mnemonic, ops);
    }

    [[noreturn]] void fail_usage(int id, std::string_view line, uint64_t lineno) {
        const StmtInfo& info = statement_info(id);
        const InitDef& d = init_def(info.init);
        std::vector<std::string> names;
        for (int i = 0; d.params[i]; ++i) names.emplace_back(d.params[i]);
        raise_syntax(usage_message(line_echo(line, lineno, id), info.mnemonic, names));
    }

    void slow_line(std::string_view line, uint64_t lineno) {
        nb::object raw = text(line);
        nb::object num = host::to_int(static_cast<int64_t>(lineno));
        direct_log = false;  // caller code may read the table from here on
        nb::object obj = parse_line(raw.ptr(), num.ptr(), abi_map, comment_tag, section_tag);
        State& st = state();
        int is_comment = PyObject_IsInstance(obj.ptr(), st.classes[kCommentFlag]);
        if (is_comment < 0) host::rethrow();
        if (is_comment) return;
        labels->mark(addr);
        Num count = from_py(host::getattr(obj, n_abi_count));
        if (count.big || __builtin_add_overflow(addr, count.v, &addr))
            host::raise(PyExc_OverflowError, "word address out of range");
        int is_label = PyObject_IsInstance(obj.ptr(), st.classes[kSectionFlag]);
        if (is_label < 0) host::rethrow();
        if (is_label) {
            nb::object key = host::steal(
                PyObject_CallMethodNoArgs(host::getattr(obj, n_flag).ptr(), n_lower.ptr()));
            check_str(key, "lower", "flag");
            nb::object keep;
            labels->label(std::string(utf8(key.ptr(), keep)), addr);
            return;
        }
        labels->record();
        if (failed_early) return;
        if (objs.size() >= UINT32_MAX) host::raise(PyExc_OverflowError, "program too long");
        recs.push_back({nullptr, kSlow, static_cast<uint32_t>(objs.size()), img.size()});
        objs.push_back(std::move(obj));
    }

    void label_line(std::string_view token) {
        labels->mark(addr);
        lower_text(token, buf);
        labels->label(buf, addr);
    }

    static bool starts(std::string_view s, std::string_view prefix) {
        if (prefix.size() == 1) return !s.empty() && s[0] == prefix[0];
        return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
    }

    void line(std::string_view line, uint64_t lineno) {
        std::string_view* t = tk;
        size_t pos = 0;
        if (tokenize_from(line, pos, 1, t) == 0) return;
        std::string_view first = t[0];
        if (!tags_text) return slow_line(line, lineno);
        if (starts(first, ctag)) return;
        if (starts(first, stag)) return label_line(first);
        int id = -1;
        size_t klen = first.size();
        if (klen <= 16) {
            uint64_t key[2] = {0, 0};
            if constexpr (std::endian::native == std::endian::little) {
                // Whole words when the line holds 16 bytes from the mnemonic on, masked
                // to its length; else byte by byte.
                if (static_cast<size_t>(line.data() + line.size() - first.data()) >= 16) {
                    std::memcpy(key, first.data(), 16);
                    uint64_t m0 = klen >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * klen)) - 1;
                    uint64_t m1 = klen >= 16 ? ~uint64_t{0}
                                  : klen <= 8 ? 0
                                              : (uint64_t{1} << (8 * (klen - 8))) - 1;
                    key[0] &= m0;
                    key[1] &= m1;
                } else {
                    std::memcpy(key, first.data(), klen);
                }
            } else {
                std::memcpy(key, first.data(), klen);
            }
            if (!((key[0] | key[1]) & 0x8080808080808080ull))
                id = find_key(ascii_lower_word(key[0]), ascii_lower_word(key[1]), klen);
        }
        if (id < 0 || !fast[static_cast<size_t>(id)] || line.size() >= (size_t{1} << 24) ||
            lineno > UINT32_MAX)
            return slow_line(line, lineno);
        if (id == kCommentFlag) return;
        const Plan& plan = plan_of[id];
        const StmtInfo& info = infos[id];
        if (id == kSectionFlag) {
            if (tokenize_from(line, pos, 1, t + 1) < 1)
                host::raise(PyExc_IndexError, "tuple index out of range");
            return label_line(t[1]);
        }
        if (tokenize_from(line, pos, plan.nparams, t + 1) < plan.nparams)
            fail_usage(id, line, lineno);
        if (plan.refuse) {
            host::raise_obj(PyExc_RuntimeError,
                            text(refusal_message(line_echo(line, lineno, id), info.mnemonic)));
        }
        if (direct_log) {
            labels->log().mark(addr);
        } else {
            labels->mark(addr);
        }
        labels->record();
        int64_t start = addr;
        addr += info.abi_count;
        if (info.abi_count == 0 || failed_early) return;  // `none` packs to nothing
        if (!plan.constant.empty()) {
            uint8_t* w = img.grow(plan.constant.size());
            for (size_t i = 0; i < plan.constant.size(); ++i) w[i] = plan.constant[i];
            return;
        }
        Rec r{line.data(), static_cast<uint32_t>(line.size() << 8 | id),
              static_cast<uint32_t>(lineno), img.size()};
        img.grow(static_cast<size_t>(info.abi_count) * 8);
        uint8_t* w = img.data() + r.at;
        if (plan.labels) {
            // Targets at words already recorded are final: pack now unless one is not.
            env.eager = true;
            env.deferred = false;
            env.upto = start + 1;
            bool ok = assemble(r, w, t, &pending);
            env.eager = false;
            if (env.deferred) {
                recs.push_back(r);
                return;
            }
            if (!ok) {
                failed_early = true;
                img.truncate(r.at);
            }
            return;
        }
        if (!assemble(r, w, t, &pending)) {
            failed_early = true;
            img.truncate(r.at);
        }
    }

    // Cuts `s` into lines and reads them. CRs are deleted before the text is cut: at the first
    // CR the rest of the text, from the start of its line, is read from a copy without CRs
    // held in `own` (the lines before it had none, and records keep pointing at them).
    void lines(std::string_view s, uint64_t& lineno, std::string& own) {
        size_t pos = 0;
        const char* end = s.data() + s.size();
        while (true) {
            const char* q = find_eol(s.data() + pos, end);
            if (q != end && *q == '\r') {
                std::string_view rest = s.substr(pos);
                own.clear();
                own.reserve(rest.size());
                for (char ch : rest)
                    if (ch != '\r') own.push_back(ch);
                s = own;
                pos = 0;
                end = s.data() + s.size();
                continue;
            }
            if (q == end) {
                line(s.substr(pos), lineno++);
                return;
            }
            size_t e = static_cast<size_t>(q - s.data());
            line(s.substr(pos, e - pos), lineno++);
            pos = e + 1;
        }
    }

    // Packs one built-in statement at `out` from its tokens `t` (mnemonic first). On an
    // operand or packing error: raises it, or with `err` stores its message and returns false.
    bool assemble(const Rec& r, uint8_t* out, const std::string_view* t, std::string* err) {
        int id = static_cast<int>(r.len_id & 0xFF);
        const Plan& plan = plan_of[id];
        const StmtInfo& info = infos[id];
        auto fail = [&](const std::string& tail) {
            std::string m = line_echo(std::string_view(r.p, r.len_id >> 8), r.line, id) + tail;
            if (!err) raise_syntax(m);
            *err = std::move(m);
            return false;
        };
        std::string_view* texts = tx;
        for (size_t i = 0; i < plan.srcs.size(); ++i) {
            const Src& s = plan.srcs[i];
            if (s.param < 0) {
                texts[i] = s.fixed;
            } else if (s.upper) {
                std::string_view tok = t[1 + static_cast<size_t>(s.param)];
                if (is_ascii(tok))
                    ascii_upper(tok, upper[i]);
                else
                    host_upper(tok, upper[i]);
                texts[i] = upper[i];
            } else {
                texts[i] = t[1 + static_cast<size_t>(s.param)];
            }
        }
        size_t nf = plan.layout.size();
        int n;
        try {
            inexact = false;
            n = fields_of<Wide>(info.raw, texts, plan.cv, env, small);
            if (!inexact) {
                for (int i = 0; i < plan.pad; ++i) small[n++] = 0;
                // Fields in range: OR them into 64-bit words, stored little-endian.
                bool fits = true;
                uint64_t word = 0;
                uint8_t* w = out;
                const Plan::Field* f = plan.layout.data();
                for (size_t i = 0; i < nf; ++i, ++f) {
                    fits &= small[i] >= f->lo && small[i] <= f->hi;
                    word |= (static_cast<uint64_t>(static_cast<unsigned __int128>(small[i])) & f->mask)
                            << f->shift;
                    if (f->last) {
                        if constexpr (std::endian::native == std::endian::little) {
                            std::memcpy(w, &word, 8);
                        } else {
                            for (int b = 0; b < 8; ++b) w[b] = static_cast<uint8_t>(word >> (8 * b));
                        }
                        w += 8;
                        word = 0;
                    }
                }
                if (fits) return true;
                for (int i = 0; i < n; ++i) vals[i] = num_of(small[i]);
            } else {
                n = fields_of<Num>(info.raw, texts, plan.cv, env, vals);
                for (int i = 0; i < plan.pad; ++i) vals[n++] = Num(0);
            }
        } catch (const StmtError& e) {
            return fail(e.tail());
        }
        std::vector<uint8_t> bytes;
        std::string reason;
        if (!pack_words(vals, static_cast<size_t>(n), info.bytes_fmt, info.abi_count, bytes,
                        reason))
            return fail(" " + reason);
        std::memcpy(out, bytes.data(), bytes.size());
        return true;
    }
};

}  // namespace

void build_plans() {
    build_key_slots();
    auto& p = plans();
    p.clear();
    for (int id = 0; id < statement_count(); ++id) {
        const StmtInfo& info = statement_info(id);
        const InitDef& d = init_def(info.init);
        Plan plan;
        for (const char* const* a = raw_attrs(info.raw); *a; ++a) {
            Src src{-1, false, ""};
            for (const Store* s = d.stores; s->attr; ++s) {
                if (std::strcmp(s->attr, *a) != 0) continue;
                src = {s->param, s->upper, s->fixed ? s->fixed : ""};
            }
            plan.srcs.push_back(src);
        }
        plan.nparams = static_cast<size_t>(init_param_count(info.init));
        plan.ntok = plan.nparams + 1;
        plan.labels = (raw_needs(info.raw) & kNeedLabels) != 0;
        plan.refuse = d.fail == InitDef::Refuse;
        plan.cv.op_id = Num(info.op_id);
        plan.cv.op_code = Num(info.op_code);
        plan.cv.loop_reg = Num(info.loop_reg);
        if (raw_needs(info.raw) & kNeedPad)
            plan.pad = (info.abi_count - 1) * static_cast<int>(info.bytes_fmt.size());
        for (int w = 0; w < info.abi_count; ++w) {
            unsigned shift = 0;
            for (char c : info.bytes_fmt) {
                Letter l{1, 0, 255};
                letter_of(c, l);
                Plan::Field f{l.size, l.lo, l.hi, shift, false,
                              (uint64_t{1} << (8 * l.size)) - 1};
                shift += 8 * static_cast<unsigned>(f.size);
                plan.layout.push_back(f);
            }
            if (!plan.layout.empty()) plan.layout.back().last = true;
        }
        if (plan.srcs.empty() && info.abi_count > 0 && d.fail == InitDef::Ok) {
            // Fields that read nothing: pack them once.
            struct NoEnv : Env {
                std::optional<Num> reg_lookup(std::string_view) override { return std::nullopt; }
                std::optional<Num> event_lookup(std::string_view) override { return std::nullopt; }
                std::optional<Num> label_lookup(std::string_view) override { return std::nullopt; }
                bool word_is_boundary(const Num&) override { return false; }
                Num header_len() override { return Num(0); }
                void lower(std::string_view in, std::string& out) override { out.assign(in); }
            } none;
            Num vals[kMaxFields + 12];
            int n = compute_fields(info.raw, nullptr, plan.cv, none, vals);
            for (int i = 0; i < plan.pad; ++i) vals[n++] = Num(0);
            std::string reason;
            if (!pack_words(vals, static_cast<size_t>(n), info.bytes_fmt, info.abi_count,
                            plan.constant, reason))
                plan.constant.clear();
        }
        p.push_back(std::move(plan));
    }
}

// Called as a static method: the metaclass arrives as the bound object.
nb::object abi_new(nb::handle mcls, const Args& a) {
    if (a.nargs != 3) host::raise(PyExc_TypeError, "Abi.__new__() takes 4 positional arguments");
    nb::handle name = a[0], ns = a[2];
    nb::object args = host::steal(PyTuple_Pack(3, a[0].ptr(), a[1].ptr(), a[2].ptr()));
    nb::object kwargs = a.nkw() ? nb::object(a.kwargs()) : nb::object();
    nb::object cls = host::steal(PyType_Type.tp_new(reinterpret_cast<PyTypeObject*>(mcls.ptr()),
                                                    args.ptr(), kwargs.is_valid() ? kwargs.ptr() : nullptr));
    nb::object mnem_key = host::steal(PyUnicode_FromString("mnemonic"));
    int has = PySequence_Contains(ns.ptr(), mnem_key.ptr());
    if (has < 0) host::rethrow();
    nb::object raw_key = has ? host::steal(PyObject_GetItem(ns.ptr(), mnem_key.ptr())) : nb::borrow(name);
    nb::object key = host::steal(PyObject_CallMethodNoArgs(raw_key.ptr(), n_lower.ptr()));
    nb::object abi_map = host::getattr(mcls, n_abi_map);
    int taken = PySequence_Contains(abi_map.ptr(), key.ptr());
    if (taken < 0) host::rethrow();
    if (taken) {
        nb::object prefix = text("重复定义的abi: ");
        nb::object ks = host::steal(PyObject_Str(key.ptr()));
        host::raise_obj(PyExc_RuntimeError, host::steal(PyUnicode_Concat(prefix.ptr(), ks.ptr())));
    }
    if (PyObject_SetItem(abi_map.ptr(), key.ptr(), cls.ptr()) != 0) host::rethrow();
    return cls;
}

nb::object abi_add_header(nb::handle cls, const Args& a) {
    if (a.nargs > 1) host::raise(PyExc_TypeError, "add_header() takes 1 argument");
    nb::object program = str_arg(a, 0, n_program, "add_header", true);
    check_str(program, "add_header", "program");
    nb::object header = host::getattr(cls, n_header);
    nb::object nl = text("\n");
    nb::object joined = host::steal(PyUnicode_Join(nl.ptr(), header.ptr()));
    nb::object head = host::steal(PyUnicode_Concat(joined.ptr(), nl.ptr()));
    return host::steal(PyUnicode_Concat(head.ptr(), program.ptr()));
}

nb::object parse_line(PyObject* raw_line, PyObject* line_num, PyObject* abi_map,
                      PyObject* comment_tag, PyObject* section_tag) {
    State& st = state();
    nb::object keep;
    std::string_view s = utf8(raw_line, keep);
    std::vector<std::string_view> toks;
    tokenize(s, toks);
    if (toks.empty()) return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    nb::object first = text(toks[0]);
    if (startswith(first, comment_tag))
        return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    if (startswith(first, section_tag)) {
        PyObject* args[] = {first.ptr()};
        return call_class(st.classes[kSectionFlag], args, 1, nullptr);
    }
    std::string low;
    lower_text(toks[0], low);
    nb::object key = text(low);
    int has = PySequence_Contains(abi_map, key.ptr());
    if (has < 0) host::rethrow();
    if (!has) {
        nb::object ln = host::steal(PyObject_Str(line_num));
        nb::object k1, k2;
        raise_syntax("in line " + std::string(utf8(ln.ptr(), k1)) + ": " + std::string(s) +
                     " \n" + std::string(toks[0]) + " con`t be found");
    }
    nb::object cls = host::steal(PyObject_GetItem(abi_map, key.ptr()));
    std::vector<nb::object> ops;
    std::vector<PyObject*> argv;
    for (size_t i = 1; i < toks.size(); ++i) ops.push_back(text(toks[i]));
    for (auto& o : ops) argv.push_back(o.ptr());
    argv.push_back(line_num);
    nb::object obj = call_class(cls, argv.data(), static_cast<Py_ssize_t>(ops.size()),
                                st.line_num_kwnames);
    if (PyObject_SetAttr(obj.ptr(), n_line_num.ptr(), line_num) != 0) host::rethrow();
    return obj;
}

nb::object abi_parse(nb::handle cls, const Args& a) {
    if (a.nargs > 2) host::raise(PyExc_TypeError, "parse() takes at most 2 arguments");
    nb::object raw = str_arg(a, 0, n_raw_line, "parse", true);
    check_str(raw, "parse", "raw_line");
    nb::object line_num = str_arg(a, 1, n_line_num, "parse", false);
    if (!line_num.is_valid()) line_num = host::to_int(0);
    nb::object abi_map = host::getattr(cls, n_abi_map);
    nb::object ctag = host::getattr(cls, n_comment_tag);
    nb::object stag = host::getattr(cls, n_section_tag);
    return parse_line(raw.ptr(), line_num.ptr(), abi_map.ptr(), ctag.ptr(), stag.ptr());
}

namespace {

// Runs `body`, then `after` whether or not `body` failed. An error of `after` is raised with
// the error of `body`, if any, as its context.
template <class Body, class After>
nb::object run_then(Body&& body, After&& after) {
    nb::object result;
    try {
        result = body();
    } catch (...) {
        host::set_error_from_current_exception();
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        try {
            after();
        } catch (...) {
            host::set_error_from_current_exception();
            PyErr_NormalizeException(&type, &value, &tb);
            if (tb) PyException_SetTraceback(value, tb);
            PyObject *type2, *value2, *tb2;
            PyErr_Fetch(&type2, &value2, &tb2);
            PyErr_NormalizeException(&type2, &value2, &tb2);
            if (value2 != value)
                PyException_SetContext(value2, value);  // steals `value`
            else
                Py_DECREF(value);
            Py_XDECREF(type);
            Py_XDECREF(tb);
            PyErr_Restore(type2, value2, tb2);
            throw nb::python_error();
        }
        PyErr_Restore(type, value, tb);
        throw nb::python_error();
    }
    after();
    return result;
}

nb::object compile_program(Compiler& c, nb::handle program, nb::handle header) {
    Py_ssize_t hlen = PyObject_Length(header.ptr());
    if (hlen < 0) host::rethrow();
    c.env.hlen = hlen;

    nb::object nl = text("\n");
    nb::object head = host::steal(PyUnicode_Join(nl.ptr(), header.ptr()));
    nb::object keep_h, keep_p;
    std::string own_h, own_p;  // the texts without CR, from the first CR on
    std::string_view htext = utf8(head.ptr(), keep_h);
    std::string_view ptext = utf8(program.ptr(), keep_p);

    c.labels->begin();
    c.direct_log = c.labels->pending();
    uint64_t lineno = 0;
    struct EndGuard {
        Compiler& c;
        bool done = false;
        ~EndGuard() {
            if (!done) c.labels->log().set_end(c.addr);
        }
    } guard{c};
    c.img.swap(spare_image());
    struct ImageGuard {
        Compiler& c;
        ~ImageGuard() {
            if (c.img.capacity() <= kKeepImage && spare_image().capacity() < c.img.capacity()) {
                c.img.truncate(0);
                c.img.swap(spare_image());
            }
        }
    } image_guard{c};
    c.img.reserve(ptext.size() / 4 + 64);
    c.lines(htext, lineno, own_h);
    c.lines(ptext, lineno, own_p);
    c.labels->log().set_end(c.addr);
    guard.done = true;

    // Second sweep: deferred built-in statements into their holes, statement objects in order.
    std::vector<std::pair<size_t, nb::object>> pieces;
    std::string_view t[kMaxTokens];
    for (const Rec& r : c.recs) {
        if (r.p) {
            int id = static_cast<int>(r.len_id & 0xFF);
            tokenize_n(std::string_view(r.p, r.len_id >> 8), plans()[static_cast<size_t>(id)].ntok, t);
            c.assemble(r, c.img.data() + r.at, t, nullptr);
            continue;
        }
        pieces.emplace_back(r.at, host::steal(PyObject_Bytes(c.objs[r.line].ptr())));
    }
    if (c.failed_early) raise_syntax(c.pending);
    size_t total = c.img.size();
    for (auto& pc : pieces) total += static_cast<size_t>(PyBytes_GET_SIZE(pc.second.ptr()));
    nb::object image = host::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
    char* dst = PyBytes_AS_STRING(image.ptr());
    size_t from = 0;
    for (auto& pc : pieces) {
        std::memcpy(dst, c.img.data() + from, pc.first - from);
        dst += pc.first - from;
        from = pc.first;
        size_t len = static_cast<size_t>(PyBytes_GET_SIZE(pc.second.ptr()));
        std::memcpy(dst, PyBytes_AS_STRING(pc.second.ptr()), len);
        dst += len;
    }
    std::memcpy(dst, c.img.data() + from, c.img.size() - from);
    return image;
}

}  // namespace

nb::object abi_compile(nb::handle cls, const Args& a) {
    if (a.nargs > 1) host::raise(PyExc_TypeError, "compile() takes 1 argument");
    nb::object program = str_arg(a, 0, n_program, "compile", true);
    check_str(program, "compile", "program");
    nb::object abi_map = host::getattr(cls, n_abi_map);
    nb::object header = host::getattr(cls, n_header);
    nb::object ctag = host::getattr(cls, n_comment_tag);
    nb::object stag = host::getattr(cls, n_section_tag);
    nb::object js = host::getattr(cls, n_jump_symbol);

    Compiler c;
    c.abi_map = abi_map.ptr();
    c.comment_tag = ctag.ptr();
    c.section_tag = stag.ptr();
    c.js = js.ptr();
    nb::object keep_c, keep_s;
    if (PyUnicode_Check(ctag.ptr()) && PyUnicode_Check(stag.ptr())) {
        c.ctag = utf8(ctag.ptr(), keep_c);
        c.stag = utf8(stag.ptr(), keep_s);
        c.tags_text = true;
    }
    c.snapshot();
    // A compile started from caller code that this one runs sets the exact-value flag
    // of its own statements: this compile's flag is put back when it returns.
    struct InexactGuard {
        bool saved = inexact;
        ~InexactGuard() { inexact = saved; }
    } inexact_guard;
    CompileLabels labels(js.ptr());
    c.labels = &labels;
    c.env.js = js.ptr();
    c.env.labels = &labels;
    return run_then([&] { return compile_program(c, program, header); },
                    [&] { labels.hand_back(); });
}

}  // namespace asmface
