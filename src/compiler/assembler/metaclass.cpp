// The class-level operations of Abi: registration of each class it makes (__new__),
// add_header, and parse of one line into its statement object.
#include "compiler/assembler/face.hpp"

namespace asmface {

using namespace asmcore;
using host::Args;
using host::Name;

namespace {

// Names of the attributes and methods read on each class or line.
Name n_abi_map("abi_map"), n_comment_tag("comment_tag"), n_section_tag("section_tag"),
    n_header("header_instructions"), n_lower("lower"), n_line_num("line_num"),
    n_startswith("startswith");

// Calls str.startswith through Python, so a tag may also be a tuple of prefixes; the result's
// truth is returned.
bool startswith(nb::handle s, nb::handle prefix) {
    nb::object r =
        host::steal(PyObject_CallMethodOneArg(s.ptr(), n_startswith.ptr(), prefix.ptr()));
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0) host::rethrow();
    return t;
}

// `args` holds n positionals followed by one value per name in `kwnames`.
nb::object call_class(nb::handle cls, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    return host::steal(PyObject_Vectorcall(cls.ptr(), args, static_cast<size_t>(n), kwnames));
}

// The registry key of a class being made: its namespace's mnemonic, else its name, lower-cased.
nb::object registry_key(nb::handle name, nb::handle ns) {
    // Only the class's own namespace is searched, so a class without its own `mnemonic` is keyed
    // by its name even if a base has one; whatever value is found must have a lower() method.
    nb::object mnemonic_key = host::steal(PyUnicode_FromString("mnemonic"));
    int has = PySequence_Contains(ns.ptr(), mnemonic_key.ptr());
    if (has < 0) host::rethrow();
    nb::object key =
        has ? host::steal(PyObject_GetItem(ns.ptr(), mnemonic_key.ptr())) : nb::borrow(name);
    return host::steal(PyObject_CallMethodNoArgs(key.ptr(), n_lower.ptr()));
}

// The message uses str(line_num), the line's text and its first token as written.
[[noreturn]] void raise_unknown(PyObject* line_num, std::string_view line, std::string_view first) {
    nb::object number = host::steal(PyObject_Str(line_num));
    nb::object keep;
    raise_syntax("in line " + std::string(utf8(number.ptr(), keep)) + ": " + std::string(line) +
                 " \n" + std::string(first) + " con`t be found");
}

// The statement of a registry class: cls(*operands, line_num=line_num), then line_num set.
nb::object make_statement(nb::handle cls, const std::vector<std::string_view>& tokens,
                          PyObject* line_num) {
    // `operands` owns the strings while `argv` borrows them; line_num goes last as the value of
    // the one keyword in line_num_kwnames, outside the positional count. "add r1, r2" calls
    // cls("r1", "r2", line_num=...).
    std::vector<nb::object> operands;
    std::vector<PyObject*> argv;
    for (size_t i = 1; i < tokens.size(); ++i) operands.push_back(text(tokens[i]));
    for (auto& o : operands) argv.push_back(o.ptr());
    argv.push_back(line_num);
    nb::object obj = call_class(cls, argv.data(), static_cast<Py_ssize_t>(operands.size()),
                                state().line_num_kwnames);
    // Set again after construction, so the attribute holds line_num whatever the constructor did
    // with it.
    if (PyObject_SetAttr(obj.ptr(), n_line_num.ptr(), line_num) != 0) host::rethrow();
    return obj;
}

}  // namespace

// Subclasses of str pass too; the message follows the form of the interpreter's own argument
// errors.
void check_str(nb::handle v, const char* fname, const char* pname) {
    if (!PyUnicode_Check(v.ptr()))
        host::raise(PyExc_TypeError, "%s() argument '%s' must be str, not %s", fname, pname,
                    Py_TYPE(v.ptr())->tp_name);
}

// Abi.__new__(mcs, name, bases, namespace, /, **kwds): type.__new__, then the class is entered
// in abi_map under its registry key.
nb::object abi_new(const host::Bound& v) {
    nb::handle metaclass = v[0], name = v[1], ns = v[3];
    // type.__new__ itself, so a first argument that is no subtype of type gets its checks.
    static host::Name new_name("__new__");
    // type.__new__ is called with the metaclass as its explicit first argument, so type's own
    // checks on it apply.
    nb::object type_new = host::getattr((PyObject*)&PyType_Type, new_name);
    nb::object args = host::steal(PyTuple_Pack(4, v[0].ptr(), v[1].ptr(), v[2].ptr(), v[3].ptr()));
    // Class keywords are passed on only when there are any.
    bool keywords = PyDict_GET_SIZE(v.kw().ptr()) != 0;
    nb::object cls =
        host::steal(PyObject_Call(type_new.ptr(), args.ptr(), keywords ? v.kw().ptr() : nullptr));
    // The key is taken after the class is made; on a duplicate the new class is dropped and the
    // registry keeps the earlier one.
    nb::object key = registry_key(name, ns);
    // abi_map is read from the metaclass each time, so every class it makes shares one registry.
    nb::object abi_map = host::getattr(metaclass, n_abi_map);
    int taken = PySequence_Contains(abi_map.ptr(), key.ptr());
    if (taken < 0) host::rethrow();
    if (taken) {
        nb::object prefix = text("重复定义的abi: ");
        nb::object key_text = host::steal(PyObject_Str(key.ptr()));
        host::raise_obj(PyExc_RuntimeError,
                        host::steal(PyUnicode_Concat(prefix.ptr(), key_text.ptr())));
    }
    if (PyObject_SetItem(abi_map.ptr(), key.ptr(), cls.ptr()) != 0) host::rethrow();
    return cls;
}

// header_instructions joined by newlines, one more newline, then the program: ["caps 1 %PCD",
// "caps 2 %PDL"] and "nop" give "caps 1 %PCD\ncaps 2 %PDL\nnop"; an empty header still leaves one
// newline before the program.
nb::object abi_add_header(nb::handle cls, const host::Bound& v) {
    nb::handle program = v[0];
    check_str(program, "add_header", "program");
    nb::object header = host::getattr(cls, n_header);
    nb::object newline = text("\n");
    nb::object joined = host::steal(PyUnicode_Join(newline.ptr(), header.ptr()));
    nb::object head = host::steal(PyUnicode_Concat(joined.ptr(), newline.ptr()));
    return host::steal(PyUnicode_Concat(head.ptr(), program.ptr()));
}

nb::object parse_line(PyObject* raw_line, PyObject* line_num, PyObject* abi_map,
                      PyObject* comment_tag, PyObject* section_tag) {
    State& st = state();
    nb::object keep;
    // `keep` owns the UTF-8 text that `line` and every token view point into, so it must outlive
    // them.
    std::string_view line = utf8(raw_line, keep);
    std::vector<std::string_view> tokens;
    tokenize(line, tokens);
    // A line with no tokens, only blanks and commas, is a comment.
    if (tokens.empty()) return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    nb::object first = text(tokens[0]);
    // Tags are tested on the first token, not the raw line, so blanks before "#" still make a
    // comment; the comment tag is tested before the section tag.
    if (startswith(first, comment_tag))
        return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    if (startswith(first, section_tag)) {
        PyObject* args[] = {first.ptr()};
        return call_class(st.classes[kSectionFlag], args, 1, nullptr);
    }
    std::string lowered;
    // The lookup is lower-cased, as abi_new lower-cases the keys it enters.
    lower_text(tokens[0], lowered);
    nb::object key = text(lowered);
    int has = PySequence_Contains(abi_map, key.ptr());
    if (has < 0) host::rethrow();
    if (!has) raise_unknown(line_num, line, tokens[0]);
    nb::object cls = host::steal(PyObject_GetItem(abi_map, key.ptr()));
    return make_statement(cls, tokens, line_num);
}

nb::object abi_parse(nb::handle cls, const host::Bound& v) {
    nb::handle raw = v[0];
    check_str(raw, "parse", "raw_line");
    // A missing line_num becomes the int 0.
    nb::object line_num = v.has(1) ? nb::borrow(v[1]) : host::to_int(0);
    // The registry and both tags are read from `cls`, so a class may override any of them.
    nb::object abi_map = host::getattr(cls, n_abi_map);
    nb::object comment_tag = host::getattr(cls, n_comment_tag);
    nb::object section_tag = host::getattr(cls, n_section_tag);
    return parse_line(raw.ptr(), line_num.ptr(), abi_map.ptr(), comment_tag.ptr(),
                      section_tag.ptr());
}

constexpr host::Param kNewParams[] = {host::positional_only("mcs"), host::positional_only("name"),
                                      host::positional_only("bases"),
                                      host::positional_only("namespace")};
// __new__ gets mcs as an explicit argument and no bound self; extra keywords gather into "kwds"
// for type.__new__.
constexpr host::Signature kNew{"Abi.__new__", kNewParams, host::Self::None, "kwds"};
constexpr host::Param kProgram[] = {{"program"}};
constexpr host::Param kParseParams[] = {{"raw_line"}, {"line_num", "0"}};
constexpr host::Signature kAddHeader{"Abi.add_header", kProgram, host::Self::Cls};
constexpr host::Signature kCompile{"Abi.compile", kProgram, host::Self::Cls};
constexpr host::Signature kParse{"Abi.parse", kParseParams, host::Self::Cls};

// Builds Abi as a subclass of type; its class attributes, the registry, the tags, jump_symbol (the
// label table passed in) and the header, are shared by every class it makes unless one overrides
// them.
nb::object make_abi(nb::handle label_table) {
    host::ClassBuilder b(
        "tarvik.compiler.assembler", "Abi",
        // The signature header in the docstring gives the class its __text_signature__:
        // inspect does not look through a built-in __new__.
        "Abi(name, bases, namespace, /, **kwds)\n--\n\nThe metaclass of the sequencer's statement "
        "classes and the assembler itself. Each class it makes is entered in `abi_map` under its "
        "`mnemonic` (else its name), lower-cased; a key made twice raises RuntimeError. "
        "Abi.compile(program) turns assembly text into the instrument's image.");
    b.attr("abi_map", nb::dict())
        .attr("comment_tag", text("#"))
        .attr("section_tag", text("."))
        .attr("jump_symbol", label_table);
    nb::list header;
    header.append("caps 1 %PCD");
    header.append("caps 2 %PDL");
    header.append("caps 4 %PAL");
    b.attr("header_instructions", header)
        .static_method<kNew, abi_new>(
            "Makes the class as type.__new__ does and enters it in mcs.abi_map under its "
            "registry key (the namespace's `mnemonic`, else `name`, lower-cased). Returns the "
            "class; raises RuntimeError \"重复定义的abi: <key>\" for a key already taken.")
        .class_method<kAddHeader, abi_add_header>(
            "The program text with the class's header_instructions (one per line) before it. "
            "program: assembly text (str). Returns str; raises TypeError for a program that is "
            "not str.")
        .class_method<kCompile, abi_compile>(
            "Assembles `program` (assembly text, str; the header_instructions are put before "
            "it, so error line numbers count them) into the image: bytes, 8 bytes a word, "
            "little-endian. Labels and $N word targets are written to jump_symbol. Raises "
            "AsmSyntaxError \"in line N: ...\" for a statement it cannot assemble, TypeError "
            "for a program that is not str, and RuntimeError \"in line N: <mnemonic> "
            "<operands> \\n<mnemonic> is not supported\" for a cse, fms, fma or ply statement "
            "(mnemonics the assembler knows but does not assemble) once its operands are given (cse needs "
            "reg, fms and fma dds_id; without them it is an AsmSyntaxError).")
        .class_method<kParse, abi_parse>(
            "The statement object of one line of assembly text. raw_line: the line (str), "
            "line_num: the line number kept in the statement (0 by default). Comment and empty "
            "lines give a CommentFlag, section lines a SectionFlag. Raises AsmSyntaxError for "
            "an unknown mnemonic.");
    // The metaclass is type and the bases are (type,).
    return b.make((PyObject*)&PyType_Type, nb::make_tuple(nb::handle((PyObject*)&PyType_Type)));
}

}  // namespace asmface
