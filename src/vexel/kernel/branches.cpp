// Branches: `if` on a built-in call (handed to its if_call hook), compile-time branches on
// variables, and run-time branches on registers laid out as a conditional jump, the else branch,
// an inside jump and two placeholders that mark the jump targets.
#include <algorithm>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

void unpack_pair(nb::handle pair);  // loops.cpp

namespace {

KERNEL_NODE_SIG(kVisitIf, "visit_If")
KERNEL_NODE_SIG(kVisitCompare, "visit_Compare")
KERNEL_NODE_SIG(kEvalCompileTimeCompare, "_eval_compile_time_compare")
KERNEL_NODE_SIG(kGetCompareType, "_get_compare_type")
constexpr Param kNodeIfParam[] = {{"node_if"}};
constexpr Signature kJudgmentJump{"Kernel._judgment_jump", kNodeIfParam, Self::Instance};
constexpr Param kResolveParams[] = {{"node"}, {"ref_node"}};
constexpr Signature kResolveCompareOperand{"Kernel._resolve_compare_operand", kResolveParams,
                                           Self::Instance};
constexpr Param kOperandParams[] = {{"left_node"}, {"right_node"}, {"node"}};
#define KERNEL_OPERANDS_SIG(var, name) \
    constexpr Signature var{"Kernel." name, kOperandParams, Self::Instance};
KERNEL_OPERANDS_SIG(kSetJudgeSymbol, "_set_judge_symbol")
KERNEL_OPERANDS_SIG(kHandleEq, "_handle_eq")
KERNEL_OPERANDS_SIG(kHandleGt, "_handle_gt")
KERNEL_OPERANDS_SIG(kHandleLt, "_handle_lt")
KERNEL_OPERANDS_SIG(kHandleIn, "_handle_in")
KERNEL_OPERANDS_SIG(kHandleNotEq, "_handle_noteq")
KERNEL_OPERANDS_SIG(kHandleGtE, "_handle_gte")
KERNEL_OPERANDS_SIG(kHandleLtE, "_handle_lte")
#undef KERNEL_OPERANDS_SIG

// Marks the test of a run-time `if` for the time its self.visit_Compare(test) runs: the
// comparison then becomes the conditional jump (visit_Compare looks the pair up). Entries are
// compared by identity only; the marking call holds both objects meanwhile.
class IfTestMark {
public:
    IfTestMark(nb::handle self, nb::handle test) : entry_(self.ptr(), test.ptr()) {
        S().if_tests.push_back(entry_);
    }
    ~IfTestMark() {
        auto& marks = S().if_tests;
        for (auto it = marks.rbegin(); it != marks.rend(); ++it)
            if (*it == entry_) {
                marks.erase(std::next(it).base());
                return;
            }
    }
    IfTestMark(const IfTestMark&) = delete;
    IfTestMark& operator=(const IfTestMark&) = delete;

    static bool marked(nb::handle self, nb::handle test) {
        for (const auto& e : S().if_tests)
            if (e.first == self.ptr() && e.second == test.ptr()) return true;
        return false;
    }

private:
    std::pair<PyObject*, PyObject*> entry_;
};

[[noreturn]] void refuse_call_test(nb::handle self, nb::handle test);

nb::object visit_if(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object test = get(node, n::test);
    if (is_a(test, S().Call)) {
        if (!is_builtin_call(self, test, test)) refuse_call_test(self, test);
        nb::object res = visit(self, test);
        unpack_pair(call(self, n::_vx_func_on_if, {test, node, res}));
        return nb::none();
    }
    call(self, n::_judgment_jump, {node});
    return nb::none();
}

// The `left` of a test, or a report at the statement for a test that has none (`if x:`).
nb::object left_of(nb::handle self, nb::handle test, nb::handle at) {
    PyObject* left = PyObject_GetAttr(test.ptr(), n::left.ptr());
    if (left) return nb::steal(left);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
    PyErr_Clear();
    report(self, at, "Unknown judgement type");
}

// The text a comparison operator is written as ("!=", "not in"); the class name of an operator
// the language does not have.
nb::str operator_text(nb::handle op) {
    nb::handle cls = (PyObject*)Py_TYPE(op.ptr());
    for (const auto& [c, written] : S().cmpops)
        if (cls.is(c)) return cstr(written);
    return text(get(cls, n::__name__));
}

// The text of an expression node for a message (ast.unparse: the same for every run, and
// for a node made without a position).
nb::object written(nb::handle node) {
    return host::steal(PyObject_CallOneArg(S().ast_unparse.ptr(), node.ptr()));
}

// What to write instead of a run-time comparison with an operator other than ==.
nb::str eq_hint(nb::handle left) {
    nb::object id = is_a(left, S().NameNode) ? get(left, n::id) : nb::object(cstr("r"));
    return joined({cstr(": test a register with ==, as in if "), id, cstr(" == 1:")});
}

// The first name in `tree` that is a register (or a vx.Int value) and not a compile-time
// variable; an invalid object when there is none.
nb::object register_named(nb::handle self, nb::handle tree) {
    State& s = S();
    nb::object walk = host::steal(PyObject_CallOneArg(s.ast_walk.ptr(), tree.ptr()));
    nb::object it = host::steal(PyObject_GetIter(walk.ptr()));
    while (PyObject* x = PyIter_Next(it.ptr())) {
        nb::object sub = nb::steal(x);
        if (!is_a(sub, s.NameNode)) continue;
        nb::object id = get(sub, n::id);
        if (in_table(self, n::register_symbol, id) && !in_table(self, n::var_symbol, id))
            return id;
    }
    if (PyErr_Occurred()) host::rethrow();
    return nb::object();
}

// Refuses an if test that names register `id` in a shape the run-time form does not compile
// (it would otherwise compile no branch, or another test than the one written).
[[noreturn]] void refuse_register_test(nb::handle self, nb::handle test, nb::handle id,
                                       const char* what, nb::handle literal) {
    if (!is_register(self, id)) report(self, test, not_a_register(id));
    report(self, test,
           joined({cstr(what), id,
                   cstr(": write the register on the left of one == with a literal on the "
                        "right, as in if "),
                   id, cstr(" == "), literal, cstr(":")}));
}

// What to write instead of an if test that is a compile-time value of another shape.
nb::str compute_first(nb::handle test) {
    return joined({cstr("compute the value into a vx.Var first (c: vx.Var = "), written(test),
                   cstr(") and test that: if c == True:")});
}

// Refuses a test that calls anything but a built-in (it would compile neither branch).
[[noreturn]] void refuse_call_test(nb::handle self, nb::handle test) {
    nb::object id = register_named(self, test);
    if (id.is_valid())
        refuse_register_test(self, test, id, "Unallowed test of register ", cstr("1"));
    report(self, test,
           joined({cstr("Unallowed if test "), written(test),
                   cstr(": a call is a test by itself only when it calls a built-in, as in if "
                        "vx.f(...):; "),
                   compute_first(test)}));
}

// The symbol tables of the declarations that are neither compile-time variables nor registers.
constexpr Name* kOtherTables[] = {&n::frame_symbol, &n::envelope_symbol, &n::waveform_symbol,
                                  &n::freq_list_symbol, &n::demodulation_symbol};

// Refuses a test of a shape no form compiles (it would compile neither branch): its left side
// an undeclared name, a declaration of another kind, a literal, an attribute, a call, ...
[[noreturn]] void refuse_other_test(nb::handle self, nb::handle test, nb::handle left) {
    if (is_a(test, S().Compare) && is_a(left, S().NameNode)) {
        nb::object id = get(left, n::id);
        if (!in_table(self, n::var_symbol, id)) {
            for (Name* table : kOtherTables)
                if (in_table(self, *table, id))
                    report(self, test,
                           joined({cstr("Unallowed test of "), id,
                                   cstr(": an if test compares a compile-time variable (vx.Var) "
                                        "or a register (vx.Reg), on the left, with a literal, as "
                                        "in if v == 1:")}));
            report(self, test,
                   joined({cstr("Unknown variable "), id,
                           cstr(" in compare: declare it first, as a compile-time variable ("),
                           id, cstr(": vx.Var = 1) or a register ("), id,
                           cstr(": vx.Reg = 0)")}));
        }
    }
    report(self, test,
           joined({cstr("Unallowed if test "), written(test),
                   cstr(": an if test compares a compile-time variable (vx.Var) or a register "
                        "(vx.Reg), on the left, with a literal; "),
                   compute_first(test)}));
}

// The truth value of a compile-time comparison's result, or a report at `test` when it has
// none (an array compared element by element).
bool decided(nb::handle self, nb::handle test, nb::handle result) {
    try {
        return truth(result);
    } catch (nb::python_error& err) {
        if (!err.matches(PyExc_Exception)) throw;
        nb::object caught = nb::borrow(err.value());
        report_caught(self, test, err,
                      joined({cstr("The compile-time comparison gives no single truth value ("),
                              caught, cstr("): compare single values, as in v[0] == 1")}));
    }
}

// Refuses a compile-time comparison whose first operator is not ==; the links after it take
// any operator.
void require_eq_first(nb::handle self, nb::handle test) {
    if (!is_a(item(get(test, n::ops), 0), S().Eq))
        report(self, test, "Compile-time branch only supports == compare");
}

// The value of the link `a op b`, as the host computes it; what the host raises is reported at
// the comparison, kept as the report's context.
nb::object link_value(nb::handle self, nb::handle test, nb::handle op, nb::handle a,
                      nb::handle b) {
    static const std::pair<const char*, int> kRich[] = {{"Eq", Py_EQ}, {"NotEq", Py_NE},
                                                       {"Lt", Py_LT}, {"LtE", Py_LE},
                                                       {"Gt", Py_GT}, {"GtE", Py_GE}};
    nb::object kind = get((PyObject*)Py_TYPE(op.ptr()), n::__name__);
    auto is = [&](const char* name) {
        return PyUnicode_CompareWithASCIIString(kind.ptr(), name) == 0;
    };
    try {
        for (const auto& [name, code] : kRich)
            if (is(name)) return host::steal(PyObject_RichCompare(a.ptr(), b.ptr(), code));
        if (is("Is") || is("IsNot")) return nb::bool_((a.ptr() == b.ptr()) == is("Is"));
        if (is("In") || is("NotIn")) {
            int found = PySequence_Contains(b.ptr(), a.ptr());
            if (found < 0) host::rethrow();
            return nb::bool_((found != 0) == is("In"));
        }
    } catch (nb::python_error& err) {
        if (!err.matches(PyExc_Exception)) throw;
        nb::object caught = nb::borrow(err.value());
        report_caught(self, test, err,
                      joined({cstr("The compile-time comparison cannot be made ("), caught,
                              cstr("): compare values of one kind, as in v == 1")}));
    }
    report(self, test, joined({cstr("Unknown comparison operator "), operator_text(op)}));
}

// The value of the chain values[0] op values[1] op ... as the host gives it: the first link
// without a true value, else the last link (one link: what its operator returns). The link
// between values[i] and values[i + 1] takes ops[first_op + i].
nb::object chain_value(nb::handle self, nb::handle test, nb::handle values, Py_ssize_t first_op) {
    nb::object ops = get(test, n::ops);
    nb::object result;
    for (Py_ssize_t i = 1, count = length(values); i < count; ++i) {
        if (result.is_valid() && !decided(self, test, result)) break;
        nb::object a = item(values, i - 1), b = item(values, i);
        result = link_value(self, test, item(ops, first_op + i - 1), a, b);
    }
    return result;
}

// The element test `v[i] == literal`: the variable's element at a literal index, compared with
// a literal on the right.
void element_branch(nb::handle self, nb::handle node, nb::handle test, nb::handle left,
                    nb::handle body, nb::handle orelse) {
    State& s = S();
    if (!is_a(test, s.Compare)) report(self, node, "Unknown judgement type");
    require_eq_first(self, test);
    nb::object comparators = get(test, n::comparators);
    // The literals of the chain, in order (one for a single comparison).
    nb::object literals = host::steal(PyList_New(0));
    for (Py_ssize_t i = 0, count = std::max<Py_ssize_t>(length(comparators), 1); i < count; ++i) {
        nb::object right = item(comparators, i);
        if (!is_a(right, s.Constant))
            report(self, test,
                   "Unsupported compare operand: compare the element with a literal, as in "
                   "v[0] == 1");
        append(literals, get(right, n::value));
    }
    nb::object literal = item(literals, 0);
    nb::object base = get(left, n::value);
    if (!is_a(base, s.NameNode))
        report(self, test,
               "Unsupported compare operand: index a compile-time variable by its name, as in "
               "v[0] == 1");
    nb::object id = get(base, n::id);
    nb::object vars = get(self, n::var_symbol);
    if (!contains(vars, id))
        report(self, test,
               joined({cstr("Unknown variable "), id,
                       cstr(" in compare: declare it as a compile-time variable first, as in "),
                       id, cstr(": vx.Var = [1, 2]")}));
    nb::object seq = item(vars, id);
    nb::object index = get(left, n::slice);
    if (!is_a(index, s.Constant))
        report(self, test,
               "Unsupported compare index: index the variable with a literal of 0 or more, as "
               "in v[0] == 1");
    nb::object element;
    try {
        element = item(seq, get(index, n::value));
    } catch (nb::python_error& err) {
        if (!err.matches(PyExc_Exception)) throw;
        nb::object caught = nb::borrow(err.value());
        nb::object src = call(self, n::_get_line_source, {left});
        report_caught(self, test, err,
                      joined({src, cstr(" cannot be read at compile time ("), caught,
                              cstr("): use an index that "), id, cstr(" holds")}));
    }
    // The literal is the left operand of the first link; the chain goes on literal to literal,
    // each link with its own operator.
    nb::object same = link_value(self, test, item(get(test, n::ops), 0), literal, element);
    bool taken = decided(self, test, same);
    if (taken && length(literals) > 1)
        taken = decided(self, test, chain_value(self, test, literals, 1));
    visit_all(self, taken ? body : orelse);
}

nb::object judgment_jump(nb::handle self, const Bound& v) {
    State& s = S();
    nb::object node = shallow_copy(v[0]);
    nb::object test = get(node, n::test);
    nb::object body = get(node, n::body), orelse = get(node, n::orelse);
    nb::object left = left_of(self, test, node);
    // Of a chain only the first link would be compiled: a register in one is refused.
    if (is_a(test, s.Compare) && length(get(test, n::ops)) > 1) {
        nb::object id = register_named(self, test);
        if (id.is_valid())
            refuse_register_test(self, test, id, "Unallowed chained comparison with register ",
                                 cstr("1"));
    }
    if (is_a(left, s.Subscript)) {
        element_branch(self, node, test, left, body, orelse);
        return nb::none();
    }
    bool is_name = is_a(left, s.NameNode);
    if (is_a(test, s.Compare) && is_name && in_table(self, n::var_symbol, get(left, n::id))) {
        nb::object same = call(self, n::_eval_compile_time_compare, {test});
        visit_all(self, decided(self, test, same) ? body : orelse);
        return nb::none();
    }
    if (is_name && in_table(self, n::register_symbol, get(left, n::id))) {
        if (!is_a(test, s.Compare)) report(self, node, "Unknown judgement type");
        // self.visit_Compare(test) emits the conditional jump (a subclass's visit_Compare is
        // called here); the layout below gives it its target.
        {
            IfTestMark mark(self, test);
            call(self, n::visit_Compare, {test});
        }
        nb::object list = get(self, n::instruction_list);
        nb::object judge_tag = get(item(list, length(list) - 1), n::tag);
        visit_all(self, orelse);
        nb::object inside = host::steal(PyObject_CallNoArgs(global(n::IRJumpInside).ptr()));
        emit(self, inside);
        nb::object jail_tag = get(inside, n::tag);
        nb::object first = host::steal(PyObject_CallNoArgs(global(n::IRPlaceholder).ptr()));
        emit(self, first);
        set(first, n::tag, judge_tag);
        visit_all(self, body);
        nb::object last = host::steal(PyObject_CallNoArgs(global(n::IRPlaceholder).ptr()));
        emit(self, last);
        set(last, n::tag, jail_tag);
        return nb::none();
    }
    // No form compiles any other test: it is refused instead of being dropped, as a test of
    // the register it names (`1 == r`, `r.x == 1`, `(r == 1) == True`) when it names one.
    nb::object id = register_named(self, test);
    if (id.is_valid()) {
        nb::object literal = cstr("1");
        if (is_a(test, s.Compare) && is_a(left, s.Constant)) {
            nb::object right = item(get(test, n::comparators), 0);
            if (is_a(right, s.NameNode) && eq(get(right, n::id), id))
                literal = written(left);
        }
        refuse_register_test(self, test, id, "Unallowed test of register ", literal);
    }
    refuse_other_test(self, test, left);
}

// The test of a run-time `if` (marked by _judgment_jump): _set_judge_symbol, whose handler
// emits the conditional jump. A comparison in a value position (a declaration's value, a
// default, an expression statement): evaluated against the compile-time variables like any
// other value. A run-time comparison has meaning only as an `if` test, where it becomes a
// conditional jump with its target; anywhere else it is refused.
nb::object visit_compare(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    if (IfTestMark::marked(self, node)) {
        nb::object left = get(node, n::left);
        nb::object right = item(get(node, n::comparators), 0);
        call(self, n::_set_judge_symbol, {left, right, node});
        return nb::none();
    }
    State& s = S();
    nb::object operands = host::steal(PySequence_List(get(node, n::comparators).ptr()));
    nb::object left = get(node, n::left);
    if (PyList_Insert(operands.ptr(), 0, left.ptr()) != 0) host::rethrow();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(operands.ptr()); ++i) {
        nb::object operand = nb::borrow(PyList_GET_ITEM(operands.ptr(), i));
        if (!is_a(operand, s.NameNode)) continue;
        nb::object id = get(operand, n::id);
        if (!in_table(self, n::register_symbol, id) || in_table(self, n::var_symbol, id))
            continue;
        if (!is_register(self, id)) report(self, node, not_a_register(id));
        report(self, node,
               joined({cstr("A comparison of register "), id,
                       cstr(" is only allowed as the test of an if statement, as in if "), id,
                       cstr(" == 1:")}));
    }
    nb::object tables = host::steal(PyList_New(0));
    append(tables, get(self, n::var_symbol));
    return call(self, n::_kernel_eval, {node, tables});
}

// The operands of a comparison handler.
struct Operands {
    nb::handle left, right, node;
};
Operands operands(const Bound& v) { return {v[0], v[1], v[2]}; }

nb::object set_judge_symbol(nb::handle self, const Bound& v) {
    Operands o = operands(v);
    nb::object op = item(get(o.node, n::ops), 0);
    nb::handle cls = (PyObject*)Py_TYPE(op.ptr());
    State& s = S();
    Name* handler = cls.is(s.Eq)   ? &n::_handle_eq
                    : cls.is(s.Gt) ? &n::_handle_gt
                    : cls.is(s.Lt) ? &n::_handle_lt
                                   : nullptr;
    if (!handler)
        report(self, o.node,
               joined({cstr("Unknown comparison operator "), operator_text(op), eq_hint(o.left)}));
    call(self, *handler, {o.left, o.right, o.node});
    return nb::none();
}

// The largest judge result a conditional jump can test: jeqi (intra_enable on) holds 32 bits;
// beqi 16 (a wider one is judged when the passes start, by _judge_compile_params).
constexpr unsigned long long kMaxJudgeResult = 0xFFFFFFFFull;

// Refuses a literal that no conditional jump can test: one that is no integer (the printed
// program would fail with the host's formatting error) or one out of 0 to kMaxJudgeResult.
void check_judge_result(nb::handle self, nb::handle at, nb::handle id, nb::handle right,
                        nb::handle literal) {
    if (PyIndex_Check(literal.ptr())) {
        nb::object number = host::steal(PyNumber_Index(literal.ptr()));
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) host::rethrow();
        if (overflow == 0 && value >= 0 && (unsigned long long)value <= kMaxJudgeResult) return;
    }
    report(self, at,
           joined({cstr("Unsupported judge result "), written(right), cstr(" for register "), id,
                   cstr(": compare the register with an integer literal from 0 to 4294967295 "
                        "(0 to 65535 unless intra_enable is on), as in if "),
                   id, cstr(" == 1:")}));
}

nb::object handle_eq(nb::handle self, const Bound& v) {
    Operands o = operands(v);
    State& s = S();
    if (is_a(o.left, s.NameNode) && is_a(o.right, s.Constant)) {
        nb::object id = get(o.left, n::id);
        if (in_table(self, n::register_symbol, id)) {
            if (!is_register(self, id)) report(self, o.node, not_a_register(id));
            nb::object literal = get(o.right, n::value);
            check_judge_result(self, o.node, id, o.right, literal);
            nb::object regs = get(self, n::register_symbol);
            nb::object feedback = item(regs, joined({cstr("feedbackchnl_"), id}));
            nb::object reg = item(regs, id);
            nb::object jump = host::steal(
                PyObject_CallFunctionObjArgs(global(n::jump_conditional).ptr(), reg.ptr(),
                                             literal.ptr(), feedback.ptr(), nullptr));
            set(jump, n::kernel, self);
            emit(self, jump);
            if (IfTestMark::marked(self, o.node)) record_register_test(self, jump, o.node);
            return nb::none();
        }
        if (in_table(self, n::var_symbol, id)) return nb::none();
    }
    report(self, o.node, "Symbol comparisons are not allowed");
}

nb::object handle_refused(nb::handle self, const Bound& v) {
    Operands o = operands(v);
    report(self, o.node, joined({written(o.node), cstr(" are not allowed"), eq_hint(o.left)}));
}

nb::object eval_compile_time_compare(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    require_eq_first(self, node);
    // Every operand is resolved first, so a mistake in any link is reported whatever the
    // values; the links are then compared as the host compares a chain.
    nb::object values = host::steal(PyList_New(0));
    append(values, call(self, n::_resolve_compare_operand, {get(node, n::left), node}));
    nb::object comparators = get(node, n::comparators);
    for (Py_ssize_t i = 0, count = std::max<Py_ssize_t>(length(comparators), 1); i < count; ++i)
        append(values, call(self, n::_resolve_compare_operand, {item(comparators, i), node}));
    return chain_value(self, node, values, 0);
}

nb::object resolve_compare_operand(nb::handle self, const Bound& v) {
    State& s = S();
    if (is_a(v[0], s.NameNode)) {
        nb::object id = get(v[0], n::id);
        nb::object vars = get(self, n::var_symbol);
        if (contains(vars, id)) return item(vars, id);
        report(self, v[1], joined({cstr("Unknown variable "), id, cstr(" in compare")}));
    }
    if (is_a(v[0], s.Constant)) return get(v[0], n::value);
    report(self, v[1], "Unsupported compare operand");
}

nb::object get_compare_type(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object test = get(node, n::test);
    if (!is_a(test, S().Compare)) report(self, node, "Unallowed variable declaration");
    return get(test, n::ops);
}

}  // namespace

bool intra_enabled(nb::handle self) {
    nb::object params = get(self, n::compile_params);
    PyObject* value = PyObject_GetItem(params.ptr(), n::intra_enable.ptr());
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) host::rethrow();
        PyErr_Clear();
        return false;
    }
    return truth(nb::steal(value));
}

void record_register_test(nb::handle self, nb::handle jump, nb::handle test) {
    nb::object registers = get(self, n::register_symbol);
    auto& open = S().register_tests;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if ((*it)->registers.ptr() == registers.ptr()) {
            (*it)->tests.emplace_back(nb::borrow(jump), nb::borrow(test));
            return;
        }
}

constexpr const char* kRefusedDoc =
    "Refuses a run-time comparison with this operator: raises KernelParseError '<comparison, "
    "unparsed> are not allowed: test a register with ==, as in if r == 1:' at node. "
    "left_node, right_node: the operands, node: the ast.Compare. "
    "_set_judge_symbol calls _handle_gt for > and _handle_lt for <; the others are called by "
    "nothing in the front end.";

void branch_methods(Methods& m) {
    m["_get_compare_type"] = [](host::ClassBuilder& b) {
        b.method<kGetCompareType, get_compare_type>(
            "The operators of an if statement's comparison test (node.test.ops). node: an "
            "ast.If. Returns the list; raises KernelParseError when the test is not a "
            "comparison.");
    };
    m["_resolve_compare_operand"] = [](host::ClassBuilder& b) {
        b.method<kResolveCompareOperand, resolve_compare_operand>(
            "An operand of a compile-time comparison: a compile-time variable's value or a "
            "literal. node: the operand's syntax node, ref_node: the comparison (where errors "
            "are located). Returns the value; raises KernelParseError for an unknown name or "
            "any other operand.");
    };
    m["_eval_compile_time_compare"] = [](host::ClassBuilder& b) {
        b.method<kEvalCompileTimeCompare, eval_compile_time_compare>(
            "Evaluates a compile-time `==` test: left == right, operands resolved by "
            "_resolve_compare_operand; a chain (a == b != c) as the host evaluates it, each "
            "link with its own operator, every operand resolved first. node: the "
            "ast.Compare. Returns what == returns (of a chain, its first link without a true "
            "value, else its last); raises KernelParseError when the first operator is not "
            "==, for a link the host cannot compute and for a link without a single truth "
            "value.");
    };
    m["_set_judge_symbol"] = [](host::ClassBuilder& b) {
        b.method<kSetJudgeSymbol, set_judge_symbol>(
            "Hands a run-time comparison to the handler of its first operator: _handle_eq for "
            "==, _handle_gt for >, _handle_lt for <. left_node, right_node: the operands, node: "
            "the ast.Compare. Returns None; raises KernelParseError for any other operator, "
            "naming it as written (\"!=\").");
    };
    m["_handle_eq"] = [](host::ClassBuilder& b) {
        b.method<kHandleEq, handle_eq>(
            "register == literal: appends jump_conditional(register, literal, feedback "
            "channel), its kernel set to this kernel; variable == literal emits nothing. "
            "left_node, right_node: the operands, node: the ast.Compare. Returns None; raises "
            "KernelParseError for any other operands and for a literal that no form of the "
            "jump tests: no integer, or outside 0 to 4294967295. A result beyond 65535, which "
            "only the jeqi form tests (compile parameter intra_enable on), is judged when the "
            "passes start (_judge_compile_params).");
    };
    m["_handle_gt"] = [](host::ClassBuilder& b) {
        b.method<kHandleGt, handle_refused>(kRefusedDoc);
    };
    m["_handle_lt"] = [](host::ClassBuilder& b) {
        b.method<kHandleLt, handle_refused>(kRefusedDoc);
    };
    m["_handle_in"] = [](host::ClassBuilder& b) {
        b.method<kHandleIn, handle_refused>(kRefusedDoc);
    };
    m["_handle_noteq"] = [](host::ClassBuilder& b) {
        b.method<kHandleNotEq, handle_refused>(kRefusedDoc);
    };
    m["_handle_gte"] = [](host::ClassBuilder& b) {
        b.method<kHandleGtE, handle_refused>(kRefusedDoc);
    };
    m["_handle_lte"] = [](host::ClassBuilder& b) {
        b.method<kHandleLtE, handle_refused>(kRefusedDoc);
    };
    m["visit_Compare"] = [](host::ClassBuilder& b) {
        b.method<kVisitCompare, visit_compare>(
            "A comparison. As the test of a run-time if (called from _judgment_jump): "
            "_set_judge_symbol(node.left, node.comparators[0], node), which appends the "
            "conditional jump; returns None. Anywhere else it is a value, evaluated against the "
            "compile-time variables; a comparison of a register there raises KernelParseError. "
            "node: an ast.Compare.");
    };
    m["visit_If"] = [](host::ClassBuilder& b) {
        b.method<kVisitIf, visit_if>(
            "An if statement: a built-in test vx.f(...) is handed to the built-in's if_call "
            "hook; a call of anything else raises KernelParseError; any other test goes to "
            "_judgment_jump. node: an ast.If. Returns None.");
    };
    m["_judgment_jump"] = [](host::ClassBuilder& b) {
        b.method<kJudgmentJump, judgment_jump>(
            "Compiles an if statement by its test: on a compile-time variable (or an element "
            "of one) only the chosen branch is compiled; on a register, self.visit_Compare(test) "
            "appends the conditional jump, then the else branch, an inside jump, a placeholder "
            "with the jump's tag, the if branch and a placeholder with the inside jump's tag. "
            "A compile-time chain is decided by all of its links, each with its own operator "
            "after the first ==. node_if: an ast.If (not "
            "modified). Returns None; raises KernelParseError for a test it cannot compile "
            "(an undeclared name, a left side that is no variable or register name), a "
            "chained comparison that names a register, and any other test that names one "
            "(1 == r: the register goes on the left).");
    };
}

}  // namespace kernel
