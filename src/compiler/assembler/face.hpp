// The module's Python face: its state, host value conversions, the label table and the
// Abi operations, shared by module.cpp and its companions.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/assembler/fields.hpp"
#include "compiler/assembler/label_log.hpp"
#include "compiler/assembler/lexer.hpp"
#include "compiler/assembler/num.hpp"
#include "host/classes.hpp"
#include "host/register.hpp"
#include "host/numeric.hpp"

namespace asmface {

using asmcore::Num;

// Named operands of an _init and attributes a _raw reads, at most: the statement table's
// longest operand list (checked where the table is defined).
using asmcore::kMaxOperands;

class CompileLabels;

// The module's state. Every Python object it holds is its own reference, kept for the life
// of the process; caller code can rebind attributes but never free what is held here.
struct State {
    PyObject* syntax_error = nullptr;  // AsmSyntaxError
    PyObject* abi = nullptr;           // the metaclass
    std::vector<PyObject*> classes;    // the registered classes, table order
    std::vector<unsigned> tags;        // their type version tags at load (0: never fast)
    PyObject* reg_template = nullptr;  // dict copied into each statement
    PyObject* event_template = nullptr;
    PyObject* line_num_kwnames = nullptr;  // ("line_num",): the keyword of statement calls
    std::vector<PyObject*> init_descrs;    // the _init descriptor of each InitKind
    // The word map that statement objects check $N targets against: the running compile's,
    // or the last compile's once none runs.
    std::shared_ptr<asmcore::LabelLog> word_map = std::make_shared<asmcore::LabelLog>();
    // Compiles under way, oldest first: a compile started from caller code that another one
    // runs comes after it (each one's own state lives in its CompileLabels).
    std::vector<CompileLabels*> compiles;
};
State& state();

// Text of a str as UTF-8 (lone surrogates kept through surrogatepass); `keep` owns any copy.
std::string_view utf8(PyObject* s, nb::object& keep);
// A str from UTF-8 bytes that may hold surrogatepass sequences.
nb::object text(std::string_view s);

nb::object to_py(const Num& n);
Num from_py(nb::handle v);  // __index__ semantics; TypeError passes
// mapping[key] as a number: nothing when the key is missing (KeyError), every other error raised.
std::optional<Num> item_num(PyObject* mapping, std::string_view key);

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

// The labels of one compile: its own log, and the writes caller code can see in the mapping
// bound to jump_symbol. A compile started while another one writes the same mapping keeps
// the other's entries aside and hands them back when it ends, so each compile reads its own.
class CompileLabels {
public:
    explicit CompileLabels(PyObject* table);  // `table` must outlive this object
    ~CompileLabels();
    CompileLabels(const CompileLabels&) = delete;
    CompileLabels& operator=(const CompileLabels&) = delete;

    // Takes the mapping and the word map for this compile and empties the mapping.
    void begin();
    // Puts back the entries of a caller's mapping that an outer compile writes (may raise).
    void hand_back();

    // Whether reads can use the log alone: the mapping is the module's and not yet filled.
    bool pending() const;
    asmcore::LabelLog& log() { return *log_; }  // from begin() on
    // Writes of the first sweep: "$n" of the next statement, a label.
    void mark(int64_t addr);
    void record() { log_->record(); }
    void label(const std::string& key, int64_t addr);

private:
    std::shared_ptr<asmcore::LabelLog> take_log();
    void take_module_table();
    void take_caller_mapping();

    PyObject* table_;
    std::shared_ptr<asmcore::LabelLog> log_;
    std::shared_ptr<asmcore::LabelLog> saved_word_map_;
    bool nested_ = false, shared_ = false, begun_ = false;
    struct Saved {
        PyObject* dict = nullptr;
        std::shared_ptr<asmcore::LabelLog> log;
        bool filled = false;
        bool held = false;
    } saved_;                // the module's table as an outer compile left it
    nb::object saved_copy_;  // a caller's mapping as an outer compile left it
};

// Label lookup for a resolver: the compact log while the module's table is compact, else
// the mapping itself (a missing key is nothing; every other error is raised).
std::optional<Num> labels_lookup(PyObject* table, std::string_view key);

// TypeError unless `v` is a str.
void check_str(nb::handle v, const char* fname, const char* pname);

// The docstring of a statement class.
std::string statement_doc(int id);
// Statement methods (BaseAbi and the families).
void add_statement_methods(int id, host::ClassBuilder& b);
// The Abi class-level operations, made through the kit (host/register.hpp).
nb::object make_abi(nb::handle label_table);
nb::object abi_compile(nb::handle cls, const host::Bound& v);

// parse of one line with the tables read by the caller.
nb::object parse_line(PyObject* raw_line, PyObject* line_num, PyObject* abi_map,
                      PyObject* comment_tag, PyObject* section_tag);

}  // namespace asmface
