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

nb::object judgment_jump(nb::handle self, const Args& a) {
    auto v = host::bind_slots(a, "_judgment_jump", {{"node_if"}});
    State& s = S();
    nb::object node = shallow_copy(v[0]);
    nb::object test = get(node, n::test);
    nb::object body = get(node, n::body), orelse = get(node, n::orelse);
    nb::object left = left_of(self, test, node);
    if (is_a(left, s.Subscript)) {
        // Compile-time element test: only == is taken (the written operator decides).
        if (is_a(test, s.Compare) && !is_a(item(get(test, n::ops), 0), s.Eq))
            report(self, test, "Compile-time branch only supports == compare");
        nb::object literal = get(item(get(test, n::comparators), 0), n::value);
        nb::object seq = item(get(self, n::var_symbol), get(get(left, n::value), n::id));
        nb::object element = item(seq, get(get(left, n::slice), n::value));
        visit_all(self, equal(literal, element) ? body : orelse);
        return nb::none();
    }
    bool is_name = is_a(left, s.NameNode);
    if (is_a(test, s.Compare) && is_name && in_table(self, n::var_symbol, get(left, n::id))) {
        nb::object same = call(self, n::_eval_compile_time_compare, test);
        visit_all(self, truth(same) ? body : orelse);
        return nb::none();
    }
    if (is_name && in_table(self, n::register_symbol, get(left, n::id))) {
        if (!is_a(test, s.Compare)) report(self, node, "Unknown judgement type");
        call(self, n::visit_Compare, test);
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

nb::object visit_compare(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_Compare");
    nb::object left = get(node, n::left);
    nb::object right = item(get(node, n::comparators), 0);
    call(self, n::_set_judge_symbol, left, right, node);
    return nb::none();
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
