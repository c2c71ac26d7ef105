// Internal API shared by the files of tarvik.vexel.kernel, the kernel-language front end.
//
// The kernel classes are real Python classes made at module load (Kernel derives from
// ast.NodeVisitor and has the metaclass VexelKernel); their methods are C++ bodies bound as
// method descriptors. All kernel state lives in the instance __dict__ and is read afresh by name,
// because scope kernels share their parent's tables and callers and hooks may replace them.
// Calls between the kernel's own operations go through attribute lookup on the kernel, so a
// subclass that redefines one is honoured.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/errors.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace kernel {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;
// The host operations of the kit: obj.name, obj.name = v, obj.name(*args), obj[k], bool(obj), ...
using host::call;
using host::contains;
using host::get;
using host::item;
using host::length;
using host::set;
using host::set_item;
using host::truth;

inline constexpr const char* kModule = "tarvik.vexel.kernel";

// Interned names: kernel attributes, methods, syntax-tree fields and module globals.
namespace n {
// clang-format off
#define KERNEL_NAMES(X) \
    X(name) X(parent) X(func_args) X(func_kwargs) X(top_src) X(top_node) X(var_symbol) \
    X(frame_symbol) X(frame_idx) X(envelope_symbol) X(waveform_symbol) X(freq_list_symbol) \
    X(demodulation_symbol) X(register_symbol) X(register_idx) X(instruction_list) \
    X(instr_target_map) X(jail_tag) X(compile_params) X(pass_params) X(default_compile_params) \
    X(clear) X(parse) X(visit) X(_remove_tabs) X(_kernel_eval) X(_get_line_source) \
    X(_raise_error) X(_is_repeat_symbol) X(_vx_func_precall) X(_vx_func_on_if) \
    X(_vx_func_on_for) X(_get_annotation_type) X(_get_value_type) X(_set_variable_symbol) \
    X(_resolve_compare_operand) X(_eval_compile_time_compare) X(_set_judge_symbol) X(_handle_eq) \
    X(_handle_gt) X(_handle_lt) X(visit_Compare) X(_judgment_jump) X(_is_compile_loop_var) \
    X(_is_compile_loop_func) X(node_line) X(create_scope) X(from_kernel) X(Simulator) \
    X(simulator) X(_Simulator) X(_simulator) X(cache_clear) X(reset) X(analyze) X(has_func) \
    X(get_func) X(pre_call) X(if_call) X(for_call) X(set_idx) X(tag) X(line) X(kernel) X(body) \
    X(args) X(posonlyargs) X(kwonlyargs) X(defaults) X(kw_defaults) X(annotation) X(arg) \
    X(target) X(targets) X(value) X(simple) X(op) X(func) X(keywords) X(attr) X(id) X(iter) \
    X(orelse) X(test) X(left) X(ops) X(comparators) X(slice) X(lineno) X(col_offset) \
    X(end_lineno) X(end_col_offset) X(ctx) X(append) X(split) X(IRBase) X(IRMov) X(IRJmov) \
    X(IRJumpInside) X(IRPlaceholder) X(IRJumpImmNormal) X(KernelFunction) X(jump_conditional) \
    X(capture) X(receive) X(ins_envelope) X(ins_complex_envelope) X(Frame) X(Envelope) \
    X(ComplexEnvelope) X(Waveform) X(Freqlist) X(Demodulation) X(ArbWave) X(Var) X(Int) X(Reg) \
    X(Iterable) X(copy) X(ScopeKernel) X(Kernel) X(WaveTimingSimulator) X(KernelParseError) X(__name__) \
    X(__init__) X(__builtins__) X(operand) X(elts) X(lower) X(upper) X(step) \
    X(right) X(kwarg) X(items) X(context_expr) X(intra_enable) X(get) X(idx)
// clang-format on
#define KERNEL_DECLARE_NAME(x) inline Name x{#x};
KERNEL_NAMES(KERNEL_DECLARE_NAME)
#undef KERNEL_DECLARE_NAME
}  // namespace n

// Module state: the host objects the front end calls. Strong references, kept for the life of
// the process. Names that kernel code may rebind are looked up in `globals` at each use instead.
struct State {
    nb::object module;
    nb::dict globals;  // the module namespace: the global names of compile-time evaluation

    nb::object ast_parse, ast_get_source_segment, ast_fix_missing_locations;
    nb::object Module, FunctionDef, Attribute, NameNode, Constant, Subscript, Call, Compare, Assign,
        BinOp, Load, Expression, Eq, Gt, Lt;
    nb::object inspect_getsource, builtin_compile, update_wrapper, isclose;
    nb::object make_wrapper;  // (cls, func) -> the decorator's wrapper function
    nb::object UnaryOp, Tuple, List, Slice, keyword;
    nb::object stmt, Pass, AsyncFunctionDef, ClassDef, With, Import, ImportFrom, Global,
        Nonlocal;  // statement kinds the walk checks
    nb::object Arg;  // ast.arg, a parameter
    std::vector<nb::object> binops;    // ast operator classes, in the order direct.cpp applies
    std::vector<nb::object> unaryops;  // USub, UAdd, Invert, Not
    std::vector<nb::object> frame_builtins;  // locals, vars, dir, globals, eval, exec
    nb::object ast_reduce;                   // ast.AST.__reduce__ as the class holds it
    nb::object ast_walk, ast_unparse;
    nb::object AST;  // ast.AST
    // The tree of the last kernel made from text, kept for its first parse (entry.cpp): a weak
    // reference to the kernel, its top_src and a copy of its tree that nothing else has seen.
    nb::object first_kernel, first_src, first_tree;
    // The register loads of tarvik.vexel.opnodes (nlw, jmov), which a run-time if's register
    // needs; and, for each kernel function being compiled, the run-time if tests met so far
    // (declarations.cpp checks them when the function's body is compiled).
    nb::object load_nodes;  // (IRNlw, IRJmov)
    struct RegisterTests {
        nb::object registers;  // the kernel's register_symbol (its scopes share it)
        std::vector<std::pair<nb::object, nb::object>> tests;  // (conditional jump, comparison)
    };
    std::vector<RegisterTests*> register_tests;
    // Each comparison operator class with the text it is written as ("!=", "not in", ...).
    std::vector<std::pair<nb::object, const char*>> cmpops;
    nb::object object_reduce_ex;
    // (kernel, test) of each run-time `if` whose test is being visited (branches.cpp): identity
    // markers only, never dereferenced; the marking call holds both objects.
    std::vector<std::pair<PyObject*, PyObject*>> if_tests;
};

State& S();

// ---------------------------------------------------------------------------------------------
// Helpers (helpers.cpp)

// The module-level name `name`, read now; the host's NameError when it is not bound.
nb::object global(Name& name);

// self.visit(node): the dispatch of the walk.
inline nb::object visit(nb::handle self, nb::handle node) { return call(self, n::visit, {node}); }
// self.visit(stmt) for one statement of a body. A statement kind the kernel has no visitor for
// (other than `pass`) and a nested definition are reported at the statement, never walked.
void visit_stmt(nb::handle self, nb::handle stmt);
// visit_stmt for every statement of a body list, in order.
void visit_all(nb::handle self, nb::handle body);

inline bool is_a(nb::handle obj, nb::handle cls) { return host::isinstance(obj, cls); }
// bool(a == b) as an expression computes it: __eq__ runs even for one object (host::equal
// answers True for identical objects without asking).
bool eq(nb::handle a, nb::handle b);
nb::str text(nb::handle obj);                              // str(obj)
nb::str joined(std::initializer_list<nb::handle> pieces);  // "".join(str(p) for p in pieces)
nb::str cstr(const char* s);
// key in self.<table>, the table read afresh.
inline bool in_table(nb::handle self, Name& table, nb::handle key) {
    return contains(get(self, table), key);
}
nb::object tuple_of(PyObject* const* items, Py_ssize_t n);  // a new tuple of the items
// copy.copy(node), `copy` read from the module namespace: the kit's shortcut, vouched for the
// syntax-node classes whose copy is a new node of the class holding the same attributes.
nb::object shallow_copy(nb::handle node);
void append(nb::handle list, nb::handle value);  // list.append(value)
// self.instruction_list.append(value)
void emit(nb::handle self, nb::handle value);

// Raises a located KernelParseError through self._raise_error (never returns).
[[noreturn]] void report(nb::handle self, nb::handle node, nb::handle msg);
[[noreturn]] void report(nb::handle self, nb::handle node, const char* msg);
// The same for an error caught from the host, which stays attached as the report's context.
[[noreturn]] void report_caught(nb::handle self, nb::handle node, nb::python_error& err,
                                nb::handle msg);

// A name of register_symbol is a register when it has a feedback-channel entry; the others
// are vx.Int values.
bool is_register(nb::handle self, nb::handle id);
// The report for a vx.Int name used where a register is needed.
nb::str not_a_register(nb::handle id);

// True when `node` is a call of a built-in through `vx.` or `vexel.`. A callee that is an
// attribute of something other than a plain name is reported at `at`.
bool is_builtin_call(nb::handle self, nb::handle call_node, nb::handle at);
// The base name of an attribute callee (`vx` of vx.f), reporting non-name bases at `at`.
nb::object callee_base(nb::handle self, nb::handle func, nb::handle at);

// A copy of `call_node` whose callee vx.<name> reads <name> (an ast.Name with the attribute's
// position). Reports keyword arguments at the copy. Returns the copy; `name` receives the name.
nb::object rewrite_builtin(nb::handle self, nb::handle call_node, nb::object& name);

// True when the kernel's compile parameter intra_enable is on (conditional jumps then take the
// jeqi form); a missing key is off.
bool intra_enabled(nb::handle self);
// Records a run-time if test and its conditional jump for the check that ends the compiling of
// the kernel function (branches.cpp, declarations.cpp).
void record_register_test(nb::handle self, nb::handle jump, nb::handle test);
// Keeps the conditional jump of a run-time if test that only the jeqi form can test (`wide`: a
// judge result beyond 16 bits; `unloaded`: a register no capture or receive loads) for
// _judge_compile_params, which refuses it at `test` unless intra_enable is on when the passes
// start; a jump that takes no weak reference is judged now (calls.cpp).
void keep_form_test(nb::handle self, nb::handle jump, nb::handle test, bool wide, bool unloaded);

// ---------------------------------------------------------------------------------------------
// Direct evaluation (direct.cpp)

// An expression read off its syntax tree, with the tables it will be evaluated against.
struct DirectPlan {
    nb::object tables, builtins;
    std::shared_ptr<void> root;
    // Compile and eval read the tables into one mapping before the expression runs. When a name
    // is read after code that could change the tables has run, the direct road takes that
    // snapshot too; otherwise reading the tables live gives the same values.
    bool snapshot = false;
};
// The plan of `node`, or null when its shape is left to compile and eval.
std::unique_ptr<DirectPlan> plan_direct(nb::handle node, nb::handle locals_list);
// Its value, as compile and eval would give it.
nb::object eval_direct(const DirectPlan& p, nb::handle self, nb::handle node,
                       nb::handle locals_list);
int binop_index(nb::handle op);
int unary_index(nb::handle op);

// ---------------------------------------------------------------------------------------------
// Members of Kernel: each file adds, by name, the registration of its operations on the class
// builder; module.cpp runs them in class-body order.
using Member = void (*)(host::ClassBuilder&);
using Methods = std::map<std::string, Member>;

// The parameter list of the visitor methods and of the other one-node operations.
inline constexpr Param kNodeParam[] = {{"node"}};
// A Kernel method taking one syntax node: `Kernel.<name>(node)`.
#define KERNEL_NODE_SIG(var, name) \
    constexpr Signature var{"Kernel." name, kNodeParam, Self::Instance};
void entry_methods(Methods& m);        // construction, parse, wrap, form_kernel, scopes
void declaration_methods(Methods& m);  // declarations and symbol tables
void assignment_methods(Methods& m);   // assignments from built-in calls
void call_methods(Methods& m);         // built-in calls and compile-time evaluation
void loop_methods(Methods& m);         // for and while
void branch_methods(Methods& m);       // if and comparisons
void diagnostic_methods(Methods& m);   // located errors

// Classes of the simulating and scope kernels and the metaclass (simulate.cpp).
nb::object make_vexel_kernel();
nb::object make_simulate_mixin();
nb::object make_simulation_kernel(nb::handle mixin, nb::handle kernel_cls, nb::handle meta);
nb::object make_scope_kernel(nb::handle kernel_cls, nb::handle meta);

// calc_base_clock, a module function (clock.cpp).
void add_calc_base_clock(nb::handle module);

}  // namespace kernel
