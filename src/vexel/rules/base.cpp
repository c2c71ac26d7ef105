// BaseRule (the rule protocol's default), PreConfigRule (set-up nodes first) and BranchRule (the
// nodes after each block head into its sub-list).
#include <unordered_set>

#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// ---- BaseRule

nb::object base_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().BaseRule, self, *v.args);
    host::setattr(self, n::ir_list, nb::list());
    return nb::none();
}

nb::object base_order_ins(nb::handle, const Bound& v) {
    nb::handle list = v[0];
    host::require_list(list, "BaseRule.order_ins", "ir_list");
    return steal(PyList_GetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr())));
}

// ---- PreConfigRule

nb::object preconfig_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    nb::list pre, others;
    for_each(input, [&](nb::handle node) { append((cats_of(node) & kPre) ? pre : others, node); });
    if (PyList_SetSlice(pre.ptr(), PyList_GET_SIZE(pre.ptr()), PyList_GET_SIZE(pre.ptr()),
                        others.ptr()) != 0)
        host::rethrow();
    return pre;
}

// ---- BranchRule

// The message when a node is appended to a block that already holds it: the sub-list is what an
// earlier compile of the same nodes left there (its fillers included), and appending the nodes
// again would compile a different program.
constexpr const char* kCompiledBefore =
    "a block already holds this node: the kernel's nodes were compiled before; call the kernel "
    "again before compiling again";

nb::object branch_order_ins(nb::handle, const Bound& v) {
    static Name append_name("append");
    nb::handle input = v[0];
    nb::list ordered;
    nb::object head;  // the latest block head, once one was met
    // What the latest head's sub-list held when this call first appended to it: the copy holds
    // its members, so their addresses stay theirs while the walk runs.
    nb::object held_list;
    std::unordered_set<PyObject*> held;
    for_each(input, [&](nb::handle node) {
        uint32_t c = cats_of(node);
        if (c & kPre) {
            append(ordered, node);
        } else if (c & kUnfix) {
            head = nb::borrow(node);
            held_list = nb::object();
            held.clear();
            append(ordered, node);
        } else if (head.is_valid()) {
            nb::object sub = host::getattr(head, n::ir_sub);
            if (PyList_CheckExact(sub.ptr())) {
                if (!held_list.is_valid()) {
                    held_list = steal(PyList_GetSlice(sub.ptr(), 0, PyList_GET_SIZE(sub.ptr())));
                    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(held_list.ptr()); ++i)
                        held.insert(PyList_GET_ITEM(held_list.ptr(), i));
                }
                if (held.count(node.ptr())) host::raise(PyExc_RuntimeError, "%s", kCompiledBefore);
                append(sub, node);
            } else {
                host::call(sub, append_name, {node});
            }
        } else {
            append(ordered, node);
        }
    });
    return ordered;
}

}  // namespace

nb::object build_BaseRule(Rules& m) {
    host::ClassBuilder b(kModuleName, "BaseRule",
                         "The base of the ordering rules: a pass that the pass driver makes with no "
                         "arguments and whose order_ins(ir_list, **kwargs) returns the list to "
                         "continue with. Its attribute ir_list (a new empty list) is read by no "
                         "rule.");
    b.method<kBaseRuleInit, base_init>("Makes the rule (no arguments): sets ir_list to a new "
                                       "empty list.");
    b.method<kBaseRuleOrder, base_order_ins>(
        "The rule protocol's operation: the list given, reordered or completed.\n\nir_list: the "
        "working list of IR nodes, exactly a list (TypeError otherwise). The keywords (the "
        "kernel's compile parameters and kernel) are ignored.\n\nReturns a shallow copy of "
        "ir_list.");
    return make_rule(m, b, &Rules::BaseRule);
}

nb::object build_BranchRule(Rules& m) {
    return rule_class<&Rules::BranchRule, kBranchRuleInit, kBranchRuleOrder, branch_order_ins>(
        m, "BranchRule",
        "The block-formation rule: the nodes after each block head (an UnfixIR) go into that "
        "head's sub-list.",
        "Moves every node after a block head, up to the next head, to the end of that head's "
        "ir_sub; PreIR nodes and the nodes before the first head stay in the list.\n\nir_list: "
        "any iterable of IR nodes. Other keywords are ignored.\n\nReturns a new list of the "
        "set-up nodes, the heads and the nodes before the first head. Raises RuntimeError when a "
        "block already holds a node it would be given (the nodes were compiled before).");
}

nb::object build_PreConfigRule(Rules& m) {
    return rule_class<&Rules::PreConfigRule, kPreConfigRuleInit, kPreConfigRuleOrder,
                      preconfig_order_ins>(
        m, "PreConfigRule", "The pre-configuration rule: set-up nodes (PreIR) first.",
        "Puts the PreIR nodes first, each group in its own order.\n\nir_list: any iterable of "
        "IR nodes. Other keywords are ignored.\n\nReturns a new list.");
}

}  // namespace rules
