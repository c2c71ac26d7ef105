// SelectJumpTypeRule, WitiRule, WtgAlign, AddJumpRule and JumpRule: one adjustment each, on the
// top level of the list only.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// The keyword `name` of the call, or `dflt` when it was not given.
nb::object kw_or(const Args& a, Name& name, nb::handle dflt) {
    nb::handle v = a.kw(name);
    return nb::borrow(v ? v : dflt);
}

// ---- SelectJumpTypeRule: intra_enable (False when absent) onto every conditional jump

nb::object select_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    nb::object intra = kw_or(*v.args, n::intra_enable, Py_False);
    nb::list out;
    for_each(input, [&](nb::handle node) {
        if (cats_of(node) & kJumpCond) host::setattr(node, n::intra_enable, intra);
        append(out, node);
    });
    return out;
}

// ---- WitiRule: time waits of zero length leave the list

nb::object witi_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    nb::object zero = steal(PyLong_FromLong(0));
    nb::list out;
    for_each(input, [&](nb::handle node) {
        if (cats_of(node) & kWait) {
            nb::object wait = host::getattr(node, n::wait_time);
            int eq = PyObject_RichCompareBool(wait.ptr(), zero.ptr(), Py_EQ);
            if (eq < 0) host::rethrow();
            if (eq) return;
        }
        append(out, node);
    });
    return out;
}

// ---- WtgAlign: trig_align_time (12 when absent) onto every wait-for-trigger node

nb::object wtg_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    nb::object twelve = steal(PyLong_FromLong(12));
    nb::object align = kw_or(*v.args, n::trig_align_time, twelve);
    nb::list out;
    for_each(input, [&](nb::handle node) {
        append(out, node);
        if (cats_of(node) & kWaitTrig) host::setattr(node, n::wait_time, align);
    });
    return out;
}

// ---- AddJumpRule: the closing jump to word 0 and three no-operations

// How many of the list's trailing filler IRNop to leave out so that the closing jump, issued
// after them, stays inside the window of the fixed node they follow: the window is that node's
// wait_time less its overhead, and the no-operations and the jump's overhead must fit in it.
// Zero unless the list ends in IRNop after a FixIR that is not an IRDelay.
Py_ssize_t nops_to_drop(nb::handle list, nb::handle jump) {
    Py_ssize_t n = PyList_GET_SIZE(list.ptr()), first = n;
    while (first > 0 && first <= PyList_GET_SIZE(list.ptr())) {
        nb::object last = nb::borrow(PyList_GET_ITEM(list.ptr(), first - 1));
        if (!(cats_of(last) & kNop)) break;
        --first;
    }
    if (first == n || first == 0) return 0;
    nb::object fixed = host::list_item(list, first - 1);
    uint32_t fixed_cats = cats_of(fixed);
    if ((fixed_cats & (kFix | kDelay)) != kFix) return 0;
    // After an unconditional jump (a loop's jump back) its target runs, not the closing jump:
    // the jump keeps its fillers.
    if (fixed_cats & kJumpImm) {
        int jump = PyObject_IsInstance(fixed.ptr(), state().built[kIRJumpImmNormal].ptr());
        if (jump < 0) host::rethrow();
        if (jump) return 0;
    }
    nb::object window = steal(PyNumber_Subtract(host::getattr(fixed, n::wait_time).ptr(),
                                                host::getattr(fixed, n::overhead).ptr()));
    // The cycles after the fixed node: every trailing no-operation's wait, then the jump.
    std::vector<nb::object> waits;
    nb::object total = steal(PyLong_FromLong(0));
    for (Py_ssize_t i = first; i < n; ++i) {
        waits.push_back(host::getattr(host::list_item(list, i), n::wait_time));
        total = steal(PyNumber_Add(total.ptr(), waits.back().ptr()));
    }
    nb::object jump_cost = host::getattr(jump, n::overhead);
    Py_ssize_t drop = 0;
    while (drop < n - first) {
        nb::object used = steal(PyNumber_Add(total.ptr(), jump_cost.ptr()));
        int over = PyObject_RichCompareBool(used.ptr(), window.ptr(), Py_GT);
        if (over < 0) host::rethrow();
        if (!over) break;
        ++drop;
        total = steal(PyNumber_Subtract(total.ptr(), waits[waits.size() - drop].ptr()));
    }
    return drop;
}

nb::object addjump_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    Rules& m = state();
    nb::object head = new_nop();
    nb::list footer;
    append(footer, steal(PyObject_CallOneArg(m.built[kIRJumpImmNormal].ptr(), head.ptr())));
    for (int i = 0; i < 3; ++i) append(footer, new_nop());
    if (!PyList_Check(input.ptr())) {
        // The host's own refusal to join them (a tuple, for instance).
        nb::object joined = steal(PyNumber_Add(input.ptr(), footer.ptr()));
        host::raise(PyExc_TypeError,
                    "AddJumpRule.order_ins() argument 'ir_list' must be list, not %.200s",
                    Py_TYPE(input.ptr())->tp_name);
    }
    Py_ssize_t keep = PyList_GET_SIZE(input.ptr()) -
                      nops_to_drop(input, nb::handle(PyList_GET_ITEM(footer.ptr(), 0)));
    nb::object out = steal(PyList_GetSlice(input.ptr(), 0, keep));
    if (PyList_SetSlice(out.ptr(), keep, keep, footer.ptr()) != 0) host::rethrow();
    return out;
}

// ---- JumpRule: a shallow copy, nothing changed

nb::object jump_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    nb::object out = steal(PyObject_CallOneArg(state().copy_copy.ptr(), input.ptr()));
    require_list_result(out, "JumpRule.order_ins");
    return out;
}

}  // namespace

nb::object build_SelectJumpTypeRule(Rules& m) {
    return rule_class<&Rules::SelectJumpTypeRule, kSelectJumpTypeRuleInit,
                      kSelectJumpTypeRuleOrder, select_order_ins>(
        m, "SelectJumpTypeRule",
        "The jump-type rule: gives every conditional jump the compile parameter intra_enable.",
        "Sets intra_enable of every IRJumpConditional of the list's top level to the keyword "
        "intra_enable (a truth value; False when absent).\n\nir_list: any iterable of IR "
        "nodes. Other keywords are ignored.\n\nReturns a new list of the same nodes.");
}
nb::object build_WitiRule(Rules& m) {
    return rule_class<&Rules::WitiRule, kWitiRuleInit, kWitiRuleOrder, witi_order_ins>(
        m, "WitiRule", "The wait rule: timed waits of zero length leave the list.",
        "Drops every IRWait of the list's top level whose wait_time equals 0.\n\nir_list: any "
        "iterable of IR nodes. Other keywords are ignored.\n\nReturns a new list of the other "
        "nodes.");
}
nb::object build_WtgAlign(Rules& m) {
    return rule_class<&Rules::WtgAlign, kWtgAlignInit, kWtgAlignOrder, wtg_order_ins>(
        m, "WtgAlign",
        "The trigger alignment rule: every wait-for-trigger node waits trig_align_time cycles.",
        "Sets wait_time of every IRWaitTrig of the list's top level to the keyword "
        "trig_align_time (base-clock cycles; 12 when absent).\n\nir_list: any iterable of IR "
        "nodes. Other keywords are ignored.\n\nReturns a new list of the same nodes.");
}
nb::object build_AddJumpRule(Rules& m) {
    return rule_class<&Rules::AddJumpRule, kAddJumpRuleInit, kAddJumpRuleOrder,
                      addjump_order_ins>(
        m, "AddJumpRule",
        "The closing-jump rule: the program ends in a jump to word 0 and three no-operations.",
        "Appends an IRJumpImmNormal to word 0 and three IRNop; trailing IRNop fillers after a "
        "fixed node are left out where the jump would otherwise issue past that node's "
        "window.\n\nir_list: the working list (TypeError unless a list). Other keywords are "
        "ignored.\n\nReturns a new list.");
}
nb::object build_JumpRule(Rules& m) {
    return rule_class<&Rules::JumpRule, kJumpRuleInit, kJumpRuleOrder, jump_order_ins>(
        m, "JumpRule", "A rule that changes nothing: hands on a shallow copy of the list.",
        "Returns copy.copy(ir_list), which must be a list (TypeError otherwise).\n\nir_list: "
        "the working list. Keywords are ignored.");
}

}  // namespace rules
