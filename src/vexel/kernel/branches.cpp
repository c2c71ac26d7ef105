// Branches: `if` on a built-in call (handed to its if_call hook), compile-time branches on
// variables, and run-time branches on registers laid out as a conditional jump, the else branch,
// an inside jump and two placeholders that mark the jump targets.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

void unpack_pair(nb::handle pair);  // loops.cpp

namespace {

nb::object visit_if(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_If");
    nb::object test = get(node, n::test);
    if (is_a(test, S().Call)) {
        if (is_builtin_call(self, test, test)) {
            nb::object res = visit(self, test);
            unpack_pair(call(self, n::_vx_func_on_if, test, node, res));
        }
        return nb::none();
    }
    call(self, n::_judgment_jump, node);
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

// The truth value of a compile-time comparison's result, or a report at `test` when it has
// none (an array compared element by element).
bool decided(nb::handle self, nb::handle test, nb::handle result) {
    try {
        return truth(result);
    } catch (nb::python_error& err) {
        if (!err.matches(PyExc_Exception)) throw;
        nb::object caught = nb::borrow(err.value());
        report_caught(self, test, err,
                      concat({cstr("The compile-time comparison gives no single truth value ("),
                              caught, cstr("): compare single values, as in v[0] == 1")}));
    }
}

// The element test `v[i] == literal`: the variable's element at a literal index, compared with
// a literal on the right.
void element_branch(nb::handle self, nb::handle node, nb::handle test, nb::handle left,
                    nb::handle body, nb::handle orelse) {
    State& s = S();
    if (!is_a(test, s.Compare)) report(self, node, "Unknown judgement type");
    if (!is_a(item(get(test, n::ops), 0), s.Eq))
        report(self, test, "Compile-time branch only supports == compare");
    nb::object right = item(get(test, n::comparators), 0);
    if (!is_a(right, s.Constant))
        report(self, test,
               "Unsupported compare operand: compare the element with a literal, as in "
               "v[0] == 1");
    nb::object literal = get(right, n::value);
    nb::object base = get(left, n::value);
    if (!is_a(base, s.NameNode))
        report(self, test,
               "Unsupported compare operand: index a compile-time variable by its name, as in "
               "v[0] == 1");
    nb::object id = get(base, n::id);
    nb::object vars = get(self, n::var_symbol);
    if (!contains(vars, id))
        report(self, test,
               concat({cstr("Unknown variable "), id,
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
        nb::object src = call(self, n::_get_line_source, left);
        report_caught(self, test, err,
                      concat({src, cstr(" cannot be read at compile time ("), caught,
                              cstr("): use an index that "), id, cstr(" holds")}));
    }
    nb::object same = host::steal(PyObject_RichCompare(literal.ptr(), element.ptr(), Py_EQ));
    visit_all(self, decided(self, test, same) ? body : orelse);
}

nb::object judgment_jump(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_judgment_jump", {{"node_if"}});
    State& s = S();
    nb::object node = shallow_copy(v[0]);
    nb::object test = get(node, n::test);
    nb::object body = get(node, n::body), orelse = get(node, n::orelse);
    nb::object left = left_of(self, test, node);
    if (is_a(left, s.Subscript)) {
        element_branch(self, node, test, left, body, orelse);
        return nb::none();
    }
    bool is_name = is_a(left, s.NameNode);
    if (is_a(test, s.Compare) && is_name && in_table(self, n::var_symbol, get(left, n::id))) {
        nb::object same = call(self, n::_eval_compile_time_compare, test);
        visit_all(self, decided(self, test, same) ? body : orelse);
        return nb::none();
    }
    if (is_name && in_table(self, n::register_symbol, get(left, n::id))) {
        if (!is_a(test, s.Compare)) report(self, node, "Unknown judgement type");
        // The comparison's handler emits the conditional jump; the layout below gives it its
        // target. (A comparison visited anywhere else is a value: see visit_Compare.)
        call(self, n::_set_judge_symbol, left, item(get(test, n::comparators), 0), test);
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
    }
    return nb::none();
}

// A comparison in a value position (a declaration's value, a default, an expression
// statement): evaluated against the compile-time variables like any other value. A run-time
// comparison has meaning only as an `if` test, where it becomes a conditional jump with its
// target; anywhere else it is refused.
nb::object visit_compare(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_Compare");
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
               concat({cstr("A comparison of register "), id,
                       cstr(" is only allowed as the test of an if statement, as in if "), id,
                       cstr(" == 1:")}));
    }
    nb::object tables = host::steal(PyList_New(0));
    append(tables, get(self, n::var_symbol));
    return call(self, n::_kernel_eval, node, tables);
}

// The operands of a comparison handler.
struct Operands {
    nb::handle left, right, node;
};
Operands operands(const Args& a, const char* fname) {
    auto v = host::bind_slots(a, fname, {{"left_node"}, {"right_node"}, {"node"}});
    return {v[0], v[1], v[2]};
}

nb::object set_judge_symbol(nb::handle self, const Args& a) {
    Operands o = operands(a, "_set_judge_symbol");
    nb::object op = item(get(o.node, n::ops), 0);
    nb::handle cls = (PyObject*)Py_TYPE(op.ptr());
    State& s = S();
    Name* handler = cls.is(s.Eq)   ? &n::_handle_eq
                    : cls.is(s.Gt) ? &n::_handle_gt
                    : cls.is(s.Lt) ? &n::_handle_lt
                                   : nullptr;
    if (!handler) report(self, o.node, concat({cstr("Unknown comparison operator "), op}));
    call(self, *handler, o.left, o.right, o.node);
    return nb::none();
}

nb::object handle_eq(nb::handle self, const Args& a) {
    Operands o = operands(a, "_handle_eq");
    State& s = S();
    if (is_a(o.left, s.NameNode) && is_a(o.right, s.Constant)) {
        nb::object id = get(o.left, n::id);
        if (in_table(self, n::register_symbol, id)) {
            if (!is_register(self, id)) report(self, o.node, not_a_register(id));
            nb::object literal = get(o.right, n::value);
            nb::object regs = get(self, n::register_symbol);
            nb::object feedback = item(regs, concat({cstr("feedbackchnl_"), id}));
            nb::object reg = item(regs, id);
            nb::object jump = host::steal(
                PyObject_CallFunctionObjArgs(global(n::jump_conditional).ptr(), reg.ptr(),
                                             literal.ptr(), feedback.ptr(), nullptr));
            set(jump, n::kernel, self);
            emit(self, jump);
            return nb::none();
        }
        if (in_table(self, n::var_symbol, id)) return nb::none();
    }
    report(self, o.node, "Symbol comparisons are not allowed");
}

template <const char* Fname>
nb::object handle_refused(nb::handle self, const Args& a) {
    Operands o = operands(a, Fname);
    report(self, o.node, concat({o.node, cstr(" are not allowed")}));
}
constexpr char kGt[] = "_handle_gt", kLt[] = "_handle_lt", kIn[] = "_handle_in",
               kNotEq[] = "_handle_noteq", kGtE[] = "_handle_gte", kLtE[] = "_handle_lte";

nb::object eval_compile_time_compare(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "_eval_compile_time_compare");
    if (!is_a(item(get(node, n::ops), 0), S().Eq))
        report(self, node, "Compile-time branch only supports == compare");
    nb::object left = call(self, n::_resolve_compare_operand, get(node, n::left), node);
    nb::object right =
        call(self, n::_resolve_compare_operand, item(get(node, n::comparators), 0), node);
    return host::steal(PyObject_RichCompare(left.ptr(), right.ptr(), Py_EQ));
}

nb::object resolve_compare_operand(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_resolve_compare_operand", {{"node"}, {"ref_node"}});
    State& s = S();
    if (is_a(v[0], s.NameNode)) {
        nb::object id = get(v[0], n::id);
        nb::object vars = get(self, n::var_symbol);
        if (contains(vars, id)) return item(vars, id);
        report(self, v[1], concat({cstr("Unknown variable "), id, cstr(" in compare")}));
    }
    if (is_a(v[0], s.Constant)) return get(v[0], n::value);
    report(self, v[1], "Unsupported compare operand");
}

nb::object get_compare_type(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "_get_compare_type");
    nb::object test = get(node, n::test);
    if (!is_a(test, S().Compare)) report(self, node, "Unallowed variable declaration");
    return get(test, n::ops);
}

}  // namespace

void branch_methods(Methods& m) {
    m["_get_compare_type"] = host::method<get_compare_type>("_get_compare_type");
    m["_resolve_compare_operand"] =
        host::method<resolve_compare_operand>("_resolve_compare_operand");
    m["_eval_compile_time_compare"] =
        host::method<eval_compile_time_compare>("_eval_compile_time_compare");
    m["_set_judge_symbol"] = host::method<set_judge_symbol>("_set_judge_symbol");
    m["_handle_eq"] = host::method<handle_eq>("_handle_eq");
    m["_handle_gt"] = host::method<handle_refused<kGt>>("_handle_gt");
    m["_handle_lt"] = host::method<handle_refused<kLt>>("_handle_lt");
    m["_handle_in"] = host::method<handle_refused<kIn>>("_handle_in");
    m["_handle_noteq"] = host::method<handle_refused<kNotEq>>("_handle_noteq");
    m["_handle_gte"] = host::method<handle_refused<kGtE>>("_handle_gte");
    m["_handle_lte"] = host::method<handle_refused<kLtE>>("_handle_lte");
    m["visit_Compare"] = host::method<visit_compare>("visit_Compare");
    m["visit_If"] = host::method<visit_if>("visit_If");
    m["_judgment_jump"] = host::method<judgment_jump>("_judgment_jump");
}

}  // namespace kernel
