// The driver of Abi.compile. It reads each line once: lines of built-in, unmodified statement
// classes are packed in C++ without creating Python objects (fast_pack.hpp), every other line
// goes through its real statement object, and the statement objects are packed in program
// order in the second sweep, together with the built-in statements whose jump targets were
// not final when the first sweep read them.
#include <cstring>

#include "compiler/assembler/byte_buffer.hpp"
#include "compiler/assembler/face.hpp"
#include "compiler/assembler/fast_pack.hpp"
#include "compiler/assembler/line_scan.hpp"
#include "compiler/assembler/mnemonic_keys.hpp"

namespace asmface {

using namespace asmcore;
using host::Args;
using host::Name;

namespace {

Name n_abi_map("abi_map"), n_comment_tag("comment_tag"), n_section_tag("section_tag"),
    n_jump_symbol("jump_symbol"), n_header("header_instructions"), n_lower("lower"),
    n_abi_count("abi_count"), n_flag("flag");

// The image buffer between compiles (empty while a compile holds it); kept up to this size.
ByteBuffer& spare_image() {
    static ByteBuffer* b = new ByteBuffer();
    return *b;
}
constexpr size_t kKeepImage = size_t{64} << 20;

// A compile's hold on the spare image buffer: taken with room for `reserve` bytes, handed back
// at the end when it grew larger than the spare and not past kKeepImage.
class ImageLease {
public:
    ImageLease(ByteBuffer& image, size_t reserve) : image_(image) {
        image_.swap(spare_image());
        image_.reserve(reserve);
    }
    ~ImageLease() {
        if (image_.capacity() <= kKeepImage && spare_image().capacity() < image_.capacity()) {
            image_.truncate(0);
            image_.swap(spare_image());
        }
    }
    ImageLease(const ImageLease&) = delete;
    ImageLease& operator=(const ImageLease&) = delete;

private:
    ByteBuffer& image_;
};

// What a compile reads of its class, once, at its start.
struct ClassInputs {
    nb::object abi_map, header, comment_tag, section_tag, table;
};

constexpr uint32_t kObjectId = 0xFF;

// A statement packed in the second sweep: a built-in one whose jump target was not final
// when the first sweep read it, or a statement object. Everything else is packed as soon as
// the first sweep reads it.
struct Deferred {
    const char* text;    // line text (built-in) or nullptr (statement object)
    uint32_t length_id;  // line length << 8 | statement id
    uint32_t line;       // line number (built-in) or index of the statement object
    size_t at;           // where its words go in the image of the built-in statements
};

bool starts_with(std::string_view s, std::string_view prefix) {
    if (prefix.size() == 1) return !s.empty() && s[0] == prefix[0];
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

struct Compiler {
    // What the class gives the compile, read once at its start.
    PyObject* abi_map;
    PyObject* comment_tag;
    PyObject* section_tag;
    std::string_view comment_text, section_text;  // the tags as text, when both are str
    bool tags_are_text = false;
    std::vector<uint8_t> fast;  // per statement id: its class is built in and unmodified
    CompileLabels* labels = nullptr;
    asmcore::LabelLog* log = nullptr;  // the log of `labels`, from its begin() on
    bool direct_log = false;  // the label table is ours and still compact: write the log itself

    std::vector<Deferred> deferred;
    std::vector<nb::object> objects;
    ByteBuffer image;  // words of built-in statements, holes for the deferred ones
    // The first operand or packing error met while packing early. It is raised after the
    // first sweep unless an earlier statement of the second sweep fails first; nothing after
    // it is packed or recorded.
    std::string pending;
    bool failed_early = false;
    int64_t addr = 0;

    FastPacker packer;
    const Plan* plans_by_id = plans().data();
    const StmtInfo* infos = statement_infos();
    std::string_view tokens[kMaxTokens];
    std::vector<std::string_view> all_tokens;
    std::string lowered;
    std::string tail;  // what follows the echo in the message of a failed packing

    nb::object keep_comment, keep_section;  // UTF-8 copies of the tags, when needed

    void take_class(const ClassInputs& in);
    void note_fast_classes();
    void start_labels(CompileLabels& compile_labels);
    void first_sweep(std::string_view head, std::string_view program);
    std::string line_echo(std::string_view line, uint64_t number, int id);
    [[noreturn]] void fail_usage(int id, std::string_view line, uint64_t number);
    [[noreturn]] void refuse(int id, std::string_view line, uint64_t number);
    void object_line(std::string_view line, uint64_t number);
    void label_line(std::string_view token);
    void line(std::string_view line, uint64_t number);
    int fast_statement(std::string_view first, std::string_view line, uint64_t number) const;
    void builtin_line(int id, std::string_view line, size_t pos, uint64_t number);
    void pack_in_first_sweep(int id, std::string_view line, uint64_t number, int64_t start);
    void lines(std::string_view text, uint64_t& number, std::string& own);
    bool assemble(const Deferred& d, uint8_t* out, const std::string_view* t, std::string* err);
    [[gnu::cold, gnu::noinline]] bool fail_packing(const Deferred& d, std::string* err);
    nb::object second_sweep();
    nb::object join_image(const std::vector<std::pair<size_t, nb::object>>& pieces);
};

void Compiler::take_class(const ClassInputs& in) {
    abi_map = in.abi_map.ptr();
    comment_tag = in.comment_tag.ptr();
    section_tag = in.section_tag.ptr();
    if (PyUnicode_Check(comment_tag) && PyUnicode_Check(section_tag)) {
        comment_text = utf8(comment_tag, keep_comment);
        section_text = utf8(section_tag, keep_section);
        tags_are_text = true;
    }
    packer.names.table = in.table.ptr();
    note_fast_classes();
}

// Which registry entries are still the built-in classes, unmodified since load.
void Compiler::note_fast_classes() {
    int n = statement_count();
    fast.assign(static_cast<size_t>(n), 0);
    if (!PyDict_CheckExact(abi_map)) return;
    for (int id = 0; id < n; ++id) {
        nb::object key = host::steal(PyUnicode_FromString(statement(id).key));
        PyObject* cls = PyDict_GetItemWithError(abi_map, key.ptr());
        if (!cls && PyErr_Occurred()) host::rethrow();
        fast[static_cast<size_t>(id)] =
            cls == state().classes[static_cast<size_t>(id)] && class_unmodified(id);
    }
}

// "in line N: mnemonic a, b" of a line of a built-in statement.
std::string Compiler::line_echo(std::string_view line, uint64_t number, int id) {
    tokenize(line, all_tokens);
    std::vector<std::string_view> operands(all_tokens.begin() + 1, all_tokens.end());
    return echo(std::to_string(number), statement_info(id).mnemonic, operands);
}

void Compiler::fail_usage(int id, std::string_view line, uint64_t number) {
    const StmtInfo& info = statement_info(id);
    const InitDef& d = init_def(info.init);
    std::vector<std::string> names;
    for (int i = 0; d.params[i]; ++i) names.emplace_back(d.params[i]);
    raise_syntax(usage_message(line_echo(line, number, id), info.mnemonic, names));
}

void Compiler::refuse(int id, std::string_view line, uint64_t number) {
    host::raise_obj(PyExc_RuntimeError,
                    text(refusal_message(line_echo(line, number, id), infos[id].mnemonic)));
}

// A line read through its statement object: comments are dropped, labels written, and the
// other statements recorded and kept for the second sweep.
void Compiler::object_line(std::string_view line, uint64_t number) {
    nb::object raw = text(line);
    nb::object line_num = host::to_int(static_cast<int64_t>(number));
    direct_log = false;  // caller code may read the table from here on
    nb::object obj = parse_line(raw.ptr(), line_num.ptr(), abi_map, comment_tag, section_tag);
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
        nb::object key =
            host::steal(PyObject_CallMethodNoArgs(host::getattr(obj, n_flag).ptr(), n_lower.ptr()));
        check_str(key, "lower", "flag");
        nb::object keep;
        labels->label(std::string(utf8(key.ptr(), keep)), addr);
        return;
    }
    labels->record();
    if (failed_early) return;
    if (objects.size() >= UINT32_MAX) host::raise(PyExc_OverflowError, "program too long");
    deferred.push_back({nullptr, kObjectId, static_cast<uint32_t>(objects.size()), image.size()});
    objects.push_back(std::move(obj));
}

void Compiler::label_line(std::string_view token) {
    labels->mark(addr);
    lower_text(token, lowered);
    labels->label(lowered, addr);
}

void Compiler::line(std::string_view line, uint64_t number) {
    size_t pos = 0;
    if (tokenize_from(line, pos, 1, tokens) == 0) return;
    std::string_view first = tokens[0];
    if (!tags_are_text) return object_line(line, number);
    if (starts_with(first, comment_text)) return;
    if (starts_with(first, section_text)) return label_line(first);
    int id = fast_statement(first, line, number);
    if (id < 0) return object_line(line, number);
    builtin_line(id, line, pos, number);
}

// The built-in statement a line can be packed as here, or -1 for its statement object.
int Compiler::fast_statement(std::string_view first, std::string_view line, uint64_t number) const {
    int id = builtin_statement(first, line);
    if (id < 0 || !fast[static_cast<size_t>(id)]) return -1;
    // Deferred records hold the line length in 24 bits and the line number in 32.
    if (line.size() >= (size_t{1} << 24) || number > UINT32_MAX) return -1;
    return id;
}

// A line of a built-in statement, `pos` just past its mnemonic.
void Compiler::builtin_line(int id, std::string_view line, size_t pos, uint64_t number) {
    if (id == kCommentFlag) return;
    if (id == kSectionFlag) {
        if (tokenize_from(line, pos, 1, tokens + 1) < 1)
            host::raise(PyExc_IndexError, "tuple index out of range");
        return label_line(tokens[1]);
    }
    const Plan& plan = plans_by_id[id];
    const StmtInfo& info = infos[id];
    if (tokenize_from(line, pos, plan.params, tokens + 1) < plan.params)
        fail_usage(id, line, number);
    if (plan.refuses) refuse(id, line, number);
    if (direct_log)
        log->mark(addr);
    else
        labels->mark(addr);
    log->record();
    int64_t start = addr;
    addr += info.abi_count;
    if (info.abi_count == 0 || failed_early) return;  // `none` packs to nothing
    if (!plan.constant.empty()) {
        std::memcpy(image.grow(plan.constant.size()), plan.constant.data(), plan.constant.size());
        return;
    }
    pack_in_first_sweep(id, line, number, start);
}

// Packs a statement as the first sweep reads it; one whose jump target is not final yet
// (a label, or a $N word at or past its own) waits for the second sweep in its hole.
void Compiler::pack_in_first_sweep(int id, std::string_view line, uint64_t number, int64_t start) {
    const Plan& plan = plans_by_id[id];
    Deferred d{line.data(), static_cast<uint32_t>(line.size() << 8 | static_cast<size_t>(id)),
               static_cast<uint32_t>(number), image.size()};
    image.grow(static_cast<size_t>(infos[id].abi_count) * 8);
    FastNames& names = packer.names;
    names.eager = plan.names_target;
    names.deferred = false;
    names.upto = start + 1;
    bool ok = assemble(d, image.data() + d.at, tokens, &pending);
    names.eager = false;
    if (names.deferred) {
        deferred.push_back(d);
        return;
    }
    if (!ok) {
        failed_early = true;
        image.truncate(d.at);
    }
}

// Cuts `text` into lines and reads them. CRs are deleted before the text is cut: at the first
// CR the rest of the text, from the start of its line, is read from a copy without CRs held
// in `own` (the lines before it had none, and deferred records keep pointing at them).
void Compiler::lines(std::string_view text, uint64_t& number, std::string& own) {
    size_t pos = 0;
    const char* end = text.data() + text.size();
    while (true) {
        const char* q = find_line_end(text.data() + pos, end);
        if (q != end && *q == '\r') {
            std::string_view rest = text.substr(pos);
            own.clear();
            own.reserve(rest.size());
            for (char ch : rest)
                if (ch != '\r') own.push_back(ch);
            text = own;
            pos = 0;
            end = text.data() + text.size();
            continue;
        }
        if (q == end) {
            line(text.substr(pos), number++);
            return;
        }
        size_t e = static_cast<size_t>(q - text.data());
        line(text.substr(pos, e - pos), number++);
        pos = e + 1;
    }
}

// Packs one built-in statement at `out` from its tokens `t` (mnemonic first). On an operand
// or packing error: raises it, or with `err` stores its message and returns false.
inline bool Compiler::assemble(const Deferred& d, uint8_t* out, const std::string_view* t,
                               std::string* err) {
    if (packer.pack(static_cast<int>(d.length_id & 0xFF), t, out, tail)) return true;
    return fail_packing(d, err);
}

bool Compiler::fail_packing(const Deferred& d, std::string* err) {
    int id = static_cast<int>(d.length_id & 0xFF);
    std::string message = line_echo(std::string_view(d.text, d.length_id >> 8), d.line, id) + tail;
    if (!err) raise_syntax(message);
    *err = std::move(message);
    return false;
}

// Deferred built-in statements into their holes, statement objects in order.
nb::object Compiler::second_sweep() {
    std::vector<std::pair<size_t, nb::object>> pieces;
    std::string_view t[kMaxTokens];
    for (const Deferred& d : deferred) {
        if (!d.text) {
            pieces.emplace_back(d.at, host::steal(PyObject_Bytes(objects[d.line].ptr())));
            continue;
        }
        int id = static_cast<int>(d.length_id & 0xFF);
        tokenize_n(std::string_view(d.text, d.length_id >> 8), plans_by_id[id].tokens, t);
        assemble(d, image.data() + d.at, t, nullptr);
    }
    if (failed_early) raise_syntax(pending);
    return join_image(pieces);
}

// The image: the words of the built-in statements with the bytes of each statement object
// put in at its place.
nb::object Compiler::join_image(const std::vector<std::pair<size_t, nb::object>>& pieces) {
    size_t total = image.size();
    for (auto& piece : pieces) total += static_cast<size_t>(PyBytes_GET_SIZE(piece.second.ptr()));
    nb::object result =
        host::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
    char* dst = PyBytes_AS_STRING(result.ptr());
    size_t from = 0;
    for (auto& piece : pieces) {
        std::memcpy(dst, image.data() + from, piece.first - from);
        dst += piece.first - from;
        from = piece.first;
        size_t length = static_cast<size_t>(PyBytes_GET_SIZE(piece.second.ptr()));
        std::memcpy(dst, PyBytes_AS_STRING(piece.second.ptr()), length);
        dst += length;
    }
    std::memcpy(dst, image.data() + from, image.size() - from);
    return result;
}

// Takes the label table for this compile; its log is written directly while the table is
// the module's and nobody has read it.
void Compiler::start_labels(CompileLabels& compile_labels) {
    labels = packer.names.labels = &compile_labels;
    labels->begin();
    log = packer.names.log = &labels->log();
    direct_log = labels->pending();
}

// Reads the header lines, then the program's, numbered on from them. Whether it ends or
// fails, the word map ends where the words written so far end.
void Compiler::first_sweep(std::string_view head, std::string_view program) {
    struct EndGuard {
        Compiler& c;
        ~EndGuard() { c.log->set_end(c.addr); }
    } end_guard{*this};
    std::string own_head, own_program;  // the texts without CR, from the first CR on
    uint64_t number = 0;
    lines(head, number, own_head);
    lines(program, number, own_program);
}

nb::object compile_program(Compiler& c, CompileLabels& labels, nb::handle program,
                           nb::handle header) {
    Py_ssize_t header_words = PyObject_Length(header.ptr());
    if (header_words < 0) host::rethrow();
    c.packer.names.header_words = header_words;
    nb::object newline = text("\n");
    nb::object head = host::steal(PyUnicode_Join(newline.ptr(), header.ptr()));
    nb::object keep_head, keep_program;
    std::string_view head_text = utf8(head.ptr(), keep_head);
    std::string_view program_text = utf8(program.ptr(), keep_program);
    c.start_labels(labels);
    ImageLease lease(c.image, program_text.size() / 4 + 64);
    c.first_sweep(head_text, program_text);
    return c.second_sweep();
}

// The error of a C++ exception in flight, taken out of the interpreter and normalized.
struct Fetched {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
Fetched fetch_current_exception() {
    host::set_error_from_current_exception();
    Fetched e;
    PyErr_Fetch(&e.type, &e.value, &e.traceback);
    PyErr_NormalizeException(&e.type, &e.value, &e.traceback);
    if (e.traceback) PyException_SetTraceback(e.value, e.traceback);
    return e;
}

// Raises the exception in flight with `earlier` as its context.
[[noreturn]] void raise_after(Fetched earlier) {
    Fetched now = fetch_current_exception();
    if (now.value != earlier.value)
        PyException_SetContext(now.value, earlier.value);  // steals the value
    else
        Py_DECREF(earlier.value);
    Py_XDECREF(earlier.type);
    Py_XDECREF(earlier.traceback);
    PyErr_Restore(now.type, now.value, now.traceback);
    throw nb::python_error();
}

// Runs `body`, then `after` whether or not `body` failed. An error of `after` is raised with
// the error of `body`, if any, as its context.
template <class Body, class After>
nb::object run_then(Body&& body, After&& after) {
    nb::object result;
    try {
        result = body();
    } catch (...) {
        Fetched failure = fetch_current_exception();
        try {
            after();
        } catch (...) {
            raise_after(failure);
        }
        PyErr_Restore(failure.type, failure.value, failure.traceback);
        throw nb::python_error();
    }
    after();
    return result;
}

}  // namespace

nb::object abi_compile(nb::handle cls, const host::Bound& v) {
    nb::object program = nb::borrow(v[0]);
    check_str(program, "compile", "program");
    ClassInputs in{host::getattr(cls, n_abi_map), host::getattr(cls, n_header),
                   host::getattr(cls, n_comment_tag), host::getattr(cls, n_section_tag),
                   host::getattr(cls, n_jump_symbol)};
    Compiler c;
    c.take_class(in);
    // A compile started from caller code that this one runs sets the exact-value flag for
    // its own statements: this compile's flag is put back when it returns.
    struct InexactGuard {
        bool saved = inexact;
        ~InexactGuard() { inexact = saved; }
    } inexact_guard;
    CompileLabels labels(in.table.ptr());
    return run_then([&] { return compile_program(c, labels, program, in.header); },
                    [&] { labels.hand_back(); });
}

}  // namespace asmface
