// tarvik.compiler.assembler: the sequencer assembler. Abi is a real metaclass made from C++;
// BaseAbi, CommentFlag, SectionFlag and the statement classes are made by calling it, in
// registry order, with namespaces of C++ methods, so callers can subclass and extend them.
//
// How a statement flows:
// - Table row (statements.cpp): class name, registry key, base, the class attributes its body
//   sets (mnemonic, abi_count, bytes_fmt, op_id, ...), its _init kind and its _raw kind.
// - _init (objects.cpp, stmt_init_hook): binds the named operands of the row's InitDef and
//   stores them as attributes, upper-cased or fixed where the row says so.
// - _raw (objects.cpp, stmt_raw_hook; fields_impl.hpp, fields_of): reads those attributes,
//   resolves registers, values, events and jump targets, and returns the field values.
// - Word layout (fields.cpp, pack_words): bytes_fmt repeated abi_count times, each letter a
//   little-endian field of a 64-bit word; __bytes__ packs the fields of _raw into it.
// - Fast path (compile.cpp): a line whose class is built in and unchanged since load
//   (class_tags.cpp) is packed from its tokens through the statement's plan (fast_plan.hpp:
//   operand sources and word layout taken from the row) on 128-bit values (fast_pack.cpp);
//   any other line takes the road above through its statement object. Labels of a compile
//   live in its own log (label_log.hpp) and reach Abi.jump_symbol through label_table.cpp.
#include <nanobind/nanobind.h>

#include "compiler/assembler/face.hpp"

namespace nb = nanobind;
using namespace asmface;

namespace {

constexpr const char* kModule = "tarvik.compiler.assembler";

nb::object name_table(const std::vector<asmcore::NameValue>& entries) {
    nb::dict d;
    for (const auto& e : entries) d[e.name] = e.value;
    return d;
}

// The statement classes, made by calling Abi in table order, each on its base.
void make_statement_classes(nb::module_& m, nb::handle abi, nb::list& all) {
    State& st = state();
    for (int id = 0; id < asmcore::statement_count(); ++id) {
        const asmcore::StmtDef& d = asmcore::statement(id);
        host::ClassBuilder b(kModule, d.cls, statement_doc(id).c_str());
        add_statement_methods(id, b);
        nb::object bases =
            d.base < 0 ? nb::make_tuple() : nb::make_tuple(nb::handle(st.classes[d.base]));
        nb::object cls = b.make(abi, bases);
        st.classes.push_back(cls.inc_ref().ptr());
        m.attr(d.cls) = cls;
        all.append(d.cls);
    }
}

}  // namespace

State& asmface::state() {
    static State* s = new State();  // lives as long as the classes that use it
    return *s;
}

NB_MODULE(assembler, m) {
    State& st = state();
    // The signature header gives the class its __text_signature__ (inspect finds none on the
    // host's exception classes).
    st.syntax_error = PyErr_NewExceptionWithDoc(
        "tarvik.compiler.assembler.AsmSyntaxError",
        "AsmSyntaxError(message)\n--\n\nA statement of an assembly program cannot be "
        "assembled; the message starts \"in line N: \" with the statement as written (N counts "
        "the header lines that Abi.compile puts first).",
        PyExc_SyntaxError, nullptr);
    if (!st.syntax_error) throw nb::python_error();
    host::split_signature_header(st.syntax_error);
    m.attr("AsmSyntaxError") = nb::handle(st.syntax_error);

    nb::object line_num = host::steal(PyUnicode_InternFromString("line_num"));
    st.line_num_kwnames = host::steal(PyTuple_Pack(1, line_num.ptr())).release().ptr();
    st.reg_template = name_table(asmcore::register_table()).release().ptr();
    st.event_template = name_table(asmcore::event_table()).release().ptr();

    nb::object table_type = make_label_table_type();
    nb::object mm = nb::module_::import_("collections.abc").attr("MutableMapping");
    mm.attr("register")(table_type);
    nb::object label_table = new_label_table();

    nb::object abi = make_abi(label_table);
    st.abi = abi.inc_ref().ptr();
    m.attr("Abi") = abi;

    nb::list all;
    all.append("AsmSyntaxError");
    all.append("Abi");
    make_statement_classes(m, abi, all);
    m.attr("__all__") = all;
    // A first copy.copy of a statement caches its class's slot names (none here) on the class,
    // which would count as a change of the class: the cache is filled before the tags are taken.
    for (PyObject* cls : st.classes)
        if (PyObject_SetAttrString(cls, "__slotnames__", nb::list().ptr()) != 0)
            host::rethrow();
    record_tags();
    build_plans();
}
