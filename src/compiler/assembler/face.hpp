// Shared state and helpers of the module's Python face (module.cpp and its companions).
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/assembler/fields.hpp"
#include "compiler/assembler/labels.hpp"
#include "compiler/assembler/lexer.hpp"
#include "compiler/assembler/num.hpp"
#include "host/classes.hpp"
#include "host/numeric.hpp"

namespace asmface {

using asmcore::Num;

// Objects made at load and kept for the life of the process.
struct State {
    PyObject* syntax_error = nullptr;  // AsmSyntaxError
    PyObject* abi = nullptr;           // the metaclass
    std::vector<PyObject*> classes;    // the registered classes, table order
    std::vector<unsigned> tags;        // their type version tags at load (0: never fast)
    PyObject* reg_template = nullptr;  // dict copied into each statement
    PyObject* event_template = nullptr;
    PyObject* label_table = nullptr;   // the LabelTable object first bound to Abi.jump_symbol
    std::vector<PyObject*> init_descrs;  // the _init descriptor of each InitKind
    asmcore::LabelLog log;             // statement addresses and labels of the last compile
};
State& state();

// Text of a str as UTF-8 (lone surrogates kept through surrogatepass); `keep` owns any copy.
std::string_view utf8(PyObject* s, nb::object& keep);
// A str from UTF-8 bytes that may hold surrogatepass sequences.
nb::object text(std::string_view s);

nb::object to_py(const Num& n);
Num from_py(nb::handle v);  // __index__ semantics; TypeError passes

[[noreturn]] void raise_syntax(const std::string& msg);

// "in line {line_num}: {mnemonic} {operands}" of a statement object.
std::string object_echo(nb::handle self);

// Host case mapping for non-ASCII text.
void host_lower(std::string_view in, std::string& out);
void host_upper(std::string_view in, std::string& out);
inline void lower_text(std::string_view in, std::string& out) {
    if (asmcore::is_ascii(in))
        asmcore::ascii_lower(in, out);
    else
        host_lower(in, out);
}

// Version tags of the registered classes, taken once they all exist.
void record_tags();
// Per-statement operand plans of the fast path, built once at load.
void build_plans();
// Version-tag check: the class is unmodified since load.
bool class_unmodified(int id);

// Label table mapping.
nb::object make_label_table_type();
nb::object new_label_table();
bool is_label_table(PyObject* o);
// Start of a compile: empties the mapping in place.
void labels_begin(PyObject* js);
// Writes of the first sweep; `js` is the mapping read at the start of the compile.
void labels_mark(PyObject* js, int64_t addr);
void labels_record(PyObject* js);
void labels_label(PyObject* js, const std::string& key, int64_t addr);
// Whether reads can use the compact log (js is our mapping and not yet filled).
bool labels_pending(PyObject* js);
// Label lookup for a resolver: compact log when pending, else the mapping itself.
std::optional<Num> labels_lookup(PyObject* js, std::string_view key);

// Statement methods (BaseAbi and the families).
void add_statement_methods(int id, nb::dict& ns);
// The Abi class-level operations.
nb::object abi_new(nb::handle self, const host::Args& a);
nb::object abi_add_header(nb::handle cls, const host::Args& a);
nb::object abi_compile(nb::handle cls, const host::Args& a);
nb::object abi_parse(nb::handle cls, const host::Args& a);
// parse of one line with the tables read by the caller.
nb::object parse_line(PyObject* raw_line, PyObject* line_num, PyObject* abi_map,
                      PyObject* comment_tag, PyObject* section_tag);

}  // namespace asmface
