// The class-level operations of Abi: registration of each class it makes (__new__),
// add_header, and parse of one line into its statement object.
#include "compiler/assembler/face.hpp"

namespace asmface {

using namespace asmcore;
using host::Args;
using host::Name;

namespace {

Name n_abi_map("abi_map"), n_comment_tag("comment_tag"), n_section_tag("section_tag"),
    n_header("header_instructions"), n_lower("lower"), n_line_num("line_num"),
    n_startswith("startswith"), n_program("program"), n_raw_line("raw_line");

bool startswith(nb::handle s, nb::handle prefix) {
    nb::object r =
        host::steal(PyObject_CallMethodOneArg(s.ptr(), n_startswith.ptr(), prefix.ptr()));
    int t = PyObject_IsTrue(r.ptr());
    if (t < 0) host::rethrow();
    return t;
}

nb::object call_class(nb::handle cls, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) {
    return host::steal(PyObject_Vectorcall(cls.ptr(), args, static_cast<size_t>(n), kwnames));
}

// The registry key of a class being made: its namespace's mnemonic, else its name, lower-cased.
nb::object registry_key(nb::handle name, nb::handle ns) {
    nb::object mnemonic_key = host::steal(PyUnicode_FromString("mnemonic"));
    int has = PySequence_Contains(ns.ptr(), mnemonic_key.ptr());
    if (has < 0) host::rethrow();
    nb::object key =
        has ? host::steal(PyObject_GetItem(ns.ptr(), mnemonic_key.ptr())) : nb::borrow(name);
    return host::steal(PyObject_CallMethodNoArgs(key.ptr(), n_lower.ptr()));
}

[[noreturn]] void raise_unknown(PyObject* line_num, std::string_view line, std::string_view first) {
    nb::object number = host::steal(PyObject_Str(line_num));
    nb::object keep;
    raise_syntax("in line " + std::string(utf8(number.ptr(), keep)) + ": " + std::string(line) +
                 " \n" + std::string(first) + " con`t be found");
}

// The statement of a registry class: cls(*operands, line_num=line_num), then line_num set.
nb::object make_statement(nb::handle cls, const std::vector<std::string_view>& tokens,
                          PyObject* line_num) {
    std::vector<nb::object> operands;
    std::vector<PyObject*> argv;
    for (size_t i = 1; i < tokens.size(); ++i) operands.push_back(text(tokens[i]));
    for (auto& o : operands) argv.push_back(o.ptr());
    argv.push_back(line_num);
    nb::object obj = call_class(cls, argv.data(), static_cast<Py_ssize_t>(operands.size()),
                                state().line_num_kwnames);
    if (PyObject_SetAttr(obj.ptr(), n_line_num.ptr(), line_num) != 0) host::rethrow();
    return obj;
}

}  // namespace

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

// Called as a static method: the metaclass arrives as the bound object.
nb::object abi_new(nb::handle metaclass, const Args& a) {
    if (a.nargs != 3) host::raise(PyExc_TypeError, "Abi.__new__() takes 4 positional arguments");
    nb::handle name = a[0], ns = a[2];
    nb::object args = host::steal(PyTuple_Pack(3, a[0].ptr(), a[1].ptr(), a[2].ptr()));
    nb::object kwargs = a.nkw() ? nb::object(a.kwargs()) : nb::object();
    nb::object cls =
        host::steal(PyType_Type.tp_new(reinterpret_cast<PyTypeObject*>(metaclass.ptr()), args.ptr(),
                                       kwargs.is_valid() ? kwargs.ptr() : nullptr));
    nb::object key = registry_key(name, ns);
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

nb::object abi_add_header(nb::handle cls, const Args& a) {
    if (a.nargs > 1) host::raise(PyExc_TypeError, "add_header() takes 1 argument");
    nb::object program = str_arg(a, 0, n_program, "add_header", true);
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
    std::string_view line = utf8(raw_line, keep);
    std::vector<std::string_view> tokens;
    tokenize(line, tokens);
    if (tokens.empty()) return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    nb::object first = text(tokens[0]);
    if (startswith(first, comment_tag))
        return call_class(st.classes[kCommentFlag], nullptr, 0, nullptr);
    if (startswith(first, section_tag)) {
        PyObject* args[] = {first.ptr()};
        return call_class(st.classes[kSectionFlag], args, 1, nullptr);
    }
    std::string lowered;
    lower_text(tokens[0], lowered);
    nb::object key = text(lowered);
    int has = PySequence_Contains(abi_map, key.ptr());
    if (has < 0) host::rethrow();
    if (!has) raise_unknown(line_num, line, tokens[0]);
    nb::object cls = host::steal(PyObject_GetItem(abi_map, key.ptr()));
    return make_statement(cls, tokens, line_num);
}

nb::object abi_parse(nb::handle cls, const Args& a) {
    if (a.nargs > 2) host::raise(PyExc_TypeError, "parse() takes at most 2 arguments");
    nb::object raw = str_arg(a, 0, n_raw_line, "parse", true);
    check_str(raw, "parse", "raw_line");
    nb::object line_num = str_arg(a, 1, n_line_num, "parse", false);
    if (!line_num.is_valid()) line_num = host::to_int(0);
    nb::object abi_map = host::getattr(cls, n_abi_map);
    nb::object comment_tag = host::getattr(cls, n_comment_tag);
    nb::object section_tag = host::getattr(cls, n_section_tag);
    return parse_line(raw.ptr(), line_num.ptr(), abi_map.ptr(), comment_tag.ptr(),
                      section_tag.ptr());
}

}  // namespace asmface
