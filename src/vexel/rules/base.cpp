// BaseRule (the rule protocol's default), PreConfigRule (set-up nodes first) and BranchRule (the
// nodes after each block head into its sub-list).
#include <unordered_set>

#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// ---- BaseRule

nb::object base_init(nb::handle self, const Args& a) {
    init_chain(state().BaseRule, self, a, "BaseRule.__init__");
    host::setattr(self, n::ir_list, nb::list());
    return nb::none();
}

nb::object base_order_ins(nb::handle, const Args& a) {
    nb::handle list = bind_order_ins(a, "BaseRule.order_ins");
    require_list(list, "BaseRule.order_ins", "ir_list");
    return steal(PyList_GetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr())));
}

// ---- PreConfigRule

nb::object preconfig_init(nb::handle self, const Args& a) {
    init_chain(state().PreConfigRule, self, a, "PreConfigRule.__init__");
    return nb::none();
}

nb::object preconfig_order_ins(nb::handle, const Args& a) {
    nb::handle input = bind_order_ins(a, "PreConfigRule.order_ins");
    nb::list pre, others;
    for_each(input, [&](nb::handle node) { append((cats_of(node) & kPre) ? pre : others, node); });
    if (PyList_SetSlice(pre.ptr(), PyList_GET_SIZE(pre.ptr()), PyList_GET_SIZE(pre.ptr()),
                        others.ptr()) != 0)
        host::rethrow();
    return pre;
}

// ---- BranchRule

nb::object branch_init(nb::handle self, const Args& a) {
    init_chain(state().BranchRule, self, a, "BranchRule.__init__");
    return nb::none();
}

// The message when a node is appended to a block that already holds it: the sub-list is what an
// earlier compile of the same nodes left there (its fillers included), and appending the nodes
// again would compile a different program.
constexpr const char* kCompiledBefore =
    "a block already holds this node: the kernel's nodes were compiled before; call the kernel "
    "again before compiling again";

nb::object branch_order_ins(nb::handle, const Args& a) {
    static Name append_name("append");
    nb::handle input = bind_order_ins(a, "BranchRule.order_ins");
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
                call_method1(sub, append_name, node);
            }
        } else {
            append(ordered, node);
        }
    });
    return ordered;
}

}  // namespace

nb::object build_BaseRule(Rules& m) {
    nb::dict ns;
    ns["__init__"] = host::method<base_init>("__init__");
    ns["order_ins"] = host::method<base_order_ins>("order_ins");
    return m.BaseRule = make_rule_class("BaseRule", nb::handle(), ns);
}

nb::object build_BranchRule(Rules& m) {
    return rule_class<branch_init, branch_order_ins>(m, "BranchRule", &Rules::BranchRule);
}

nb::object build_PreConfigRule(Rules& m) {
    return rule_class<preconfig_init, preconfig_order_ins>(m, "PreConfigRule",
                                                           &Rules::PreConfigRule);
}

}  // namespace rules
