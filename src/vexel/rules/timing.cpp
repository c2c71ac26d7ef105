// TimingRule: fills every timing gap of the list and of its heads' sub-lists with no-operations,
// delay groups (an IRDelay of the gap less 5 cycles, then three IRNop) or a DDR wait.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// The cycles a delay group takes beyond its delay's width: issue 2, three no-operations 3.
constexpr long kWitiOverhead = 5;

using host::get;

nb::object py_int(long v) { return steal(PyLong_FromLong(v)); }

using host::sub;

// a <op> b as a truth value, with the host's comparison.
bool cmp(nb::handle a, long b, int op) {
    if (PyLong_CheckExact(a.ptr())) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(a.ptr(), &overflow);
        if (!overflow && !(x == -1 && PyErr_Occurred())) {
            switch (op) {
                case Py_GT:
                    return x > b;
                case Py_GE:
                    return x >= b;
                default:
                    break;
            }
        }
        if (PyErr_Occurred()) host::rethrow();
    }
    nb::object bb = py_int(b);
    int r = PyObject_RichCompareBool(a.ptr(), bb.ptr(), op);
    if (r < 0) host::rethrow();
    return r;
}

// range(count) as a C count: the host's TypeError for a count that is not an integer; none
// for a count of 0 or less, however far below zero.
Py_ssize_t loop_count(nb::handle count) {
    nb::object idx = steal(PyNumber_Index(count.ptr()));
    int negative = PyObject_RichCompareBool(idx.ptr(), steal(PyLong_FromLong(0)).ptr(), Py_LT);
    if (negative < 0) host::rethrow();
    if (negative) return 0;
    Py_ssize_t c = PyLong_AsSsize_t(idx.ptr());
    if (c == -1 && PyErr_Occurred()) host::rethrow();
    return c;
}

// `count` IRNop, each with line `line`, appended to `out`.
void add_nops(nb::handle out, nb::handle count, nb::handle line) {
    Py_ssize_t c = loop_count(count);
    for (Py_ssize_t i = 0; i < c; ++i) {
        nb::object nop = new_nop();
        host::setattr(nop, n::line, line);
        append(out, nop);
    }
}

// A delay group for a gap of `gap` cycles: IRDelay((gap - 5) * base_clock) and three IRNop,
// base_clock from the compile parameters of `owner`'s kernel (indexed: no default).
void add_delay_group(nb::handle out, nb::handle gap, nb::handle owner, nb::handle line) {
    nb::object cycles = sub(gap, py_int(kWitiOverhead));
    nb::object kernel = get(owner, n::kernel);
    nb::object params = get(kernel, n::compile_params);
    nb::object clock = steal(PyObject_GetItem(params.ptr(), n::base_clock.ptr()));
    nb::object width = steal(PyNumber_Multiply(cycles.ptr(), clock.ptr()));
    nb::object delay = new_delay(width);
    host::setattr(delay, n::line, line);
    append(out, delay);
    nb::object three = py_int(3);
    add_nops(out, three, line);
}

// The expanders take the node to expand: (self, ir).
constexpr host::Param kIrParams[] = {{"ir"}};
constexpr host::Signature kAppendPreir{"TimingRule.append_preir", kIrParams, host::Self::Instance};
constexpr host::Signature kAppendOverlapir{"TimingRule.append_overlapir", kIrParams,
                                           host::Self::Instance};
constexpr host::Signature kAppendFixir{"TimingRule.append_fixir", kIrParams, host::Self::Instance};
constexpr host::Signature kAppendFakeir{"TimingRule.append_fakeir", kIrParams, host::Self::Instance};
constexpr host::Signature kAppendReconstitutionir{"TimingRule.append_reconstitutionir", kIrParams,
                                                  host::Self::Instance};
constexpr host::Signature kAppendUnfixir{"TimingRule.append_unfixir", kIrParams,
                                         host::Self::Instance};
constexpr host::Param kOrderedParams[] = {{"ir_list_ordered"}};
constexpr host::Signature kInsertIr{"TimingRule.insert_ir", kOrderedParams, host::Self::Instance};

// ---- expanders: each returns [node, fillers...]

nb::object append_preir(nb::handle, const Bound& v) {
    nb::handle ir = v[0];
    nb::list out;
    append(out, ir);
    nb::object count = sub(get(ir, n::wait_time), get(ir, n::overhead));
    if (cmp(count, 0, Py_GT) && !(cats_of(ir) & kEnvelope)) add_nops(out, count, get(ir, n::line));
    return out;
}

nb::object append_overlapir(nb::handle, const Bound& v) {
    nb::handle ir = v[0];
    nb::list out;
    append(out, ir);
    nb::object count = sub(get(ir, n::real_wait_time), get(ir, n::overhead));
    if (cmp(count, 0, Py_GT)) add_nops(out, count, get(ir, n::line));
    return out;
}

// FixIR and FakeIR: a delay group once the gap passes the threshold (`op` against 5).
nb::object expand_timed(nb::handle ir, int op) {
    nb::list out;
    append(out, ir);
    nb::object clk = sub(get(ir, n::real_wait_time), get(ir, n::overhead));
    if (cats_of(ir) & kLoadDDR) {
        append(out, steal(PyObject_CallNoArgs(state().built[kIRWaitDDR].ptr())));
        for (int i = 0; i < 3; ++i) append(out, new_nop());
    } else if (cmp(clk, kWitiOverhead, op)) {
        add_delay_group(out, clk, ir, get(ir, n::line));
    } else {
        add_nops(out, clk, get(ir, n::line));
    }
    return out;
}

nb::object append_fixir(nb::handle, const Bound& v) { return expand_timed(v[0], Py_GT); }

nb::object append_fakeir(nb::handle, const Bound& v) { return expand_timed(v[0], Py_GE); }

nb::object append_reconstitutionir(nb::handle, const Bound&) { return nb::list(); }

// Extends `out` with every node of an expander's result.
void extend(nb::handle out, nb::handle add) {
    for_each(add, [&](nb::handle node) { append(out, node); });
}

// The head, its head-cycle no-operations and its gap; the sub-list is expanded node by node
// and replaces the head's ir_sub. Values that are not IR nodes are dropped; an IR node of none
// of the five categories stays alone.
nb::object append_unfixir(nb::handle self, const Bound& v) {
    nb::handle head = v[0];
    nb::object gap = sub(get(head, n::real_wait_time), get(head, n::overhead));
    nb::object before = sub(get(head, n::overhead), get(head, n::irhead));
    nb::list new_sub;
    nb::object old_sub = get(head, n::ir_sub);
    for_each(old_sub, [&](nb::handle node) {
        uint32_t c = cats_of(node);
        if (!(c & kBase)) return;
        Name* expander = (c & kPre)       ? &n::append_preir
                         : (c & kFix)     ? &n::append_fixir
                         : (c & kOverlap) ? &n::append_overlapir
                         : (c & kRecon)   ? &n::append_reconstitutionir
                         : (c & kFake)    ? &n::append_fakeir
                                          : nullptr;
        if (!expander) {
            append(new_sub, node);
            return;
        }
        extend(new_sub, host::call(self, *expander, {node}));
    });
    host::setattr(head, n::ir_sub, new_sub);

    nb::list out;
    append(out, head);
    nb::object line = get(head, n::line);
    add_nops(out, before, line);
    if (cmp(gap, kWitiOverhead, Py_GT))
        add_delay_group(out, gap, head, line);
    else
        add_nops(out, gap, line);
    return out;
}

// ---- dispatch and the rule operation

nb::object insert_ir(nb::handle self, const Bound& v) {
    nb::list out;
    for_each(v[0], [&](nb::handle node) {
        uint32_t c = cats_of(node);
        Name* expander = (c & kPre)       ? &n::append_preir
                         : (c & kUnfix)   ? &n::append_unfixir
                         : (c & kOverlap) ? &n::append_overlapir
                         : (c & kFix)     ? &n::append_fixir
                         : (c & kRecon)   ? &n::append_reconstitutionir
                         : (c & kFake)    ? &n::append_fakeir
                                          : nullptr;
        if (expander) extend(out, host::call(self, *expander, {node}));
    });
    return out;
}

// The IR nodes of `list` (exactly a list), as a new list; null when all of them are.
nb::object ir_nodes_only(nb::handle list) {
    nb::object out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        bool keep = cats_of(node) & kBase;
        if (!keep && !out.is_valid()) out = steal(PyList_GetSlice(list.ptr(), 0, i));
        if (keep && out.is_valid()) append(out, node);
    }
    return out;
}

// An IRJumpImmNormal: an unconditional jump (the event jump, also a fixed jump to a target,
// falls through when its event is absent).
bool is_unconditional_jump(nb::handle node, uint32_t c) {
    if (!(c & kFix) || !(c & kJumpImm) || (c & kUnfix)) return false;
    int r = PyObject_IsInstance(node.ptr(), state().built[kIRJumpImmNormal].ptr());
    if (r < 0) host::rethrow();
    return r != 0;
}

// order_process times a node against the node after it in the list, which is not always the
// one that runs after it. The main list's last node before a block head is followed by the
// head, as a block's last node is followed by the next head: both keep their whole wait. An
// unconditional jump is followed by its target's landing mark, which takes nothing of its wait:
// it keeps its whole wait too, as a loop's jump before a mark or at the end of a list does,
// whatever stands after it (the inside jump that closes the branch it ends, the jump of an
// enclosing loop: nodes that never run after it).
void keep_whole_waits(nb::handle list, bool main_list) {
    for (Py_ssize_t i = 0; i + 1 < PyList_GET_SIZE(list.ptr()); ++i) {
        nb::object node = host::list_item(list, i);
        uint32_t c = cats_of(node);
        if (c & (kPre | kUnfix)) continue;
        nb::object next = host::list_item(list, i + 1);
        uint32_t next_cats = cats_of(next);
        bool whole = (next_cats & kUnfix) ? main_list
                                          : !(next_cats & kPre) && is_unconditional_jump(node, c);
        if (whole) host::setattr(node, n::real_wait_time, get(node, n::wait_time));
    }
}

nb::object timing_order_ins(nb::handle self, const Bound& v) {
    nb::handle input = v[0];
    host::require_list(input, "TimingRule.order_ins", "ir_list");
    // Values that are not IR nodes (a docstring, None, a list) have no timing: dropped from the
    // list and from its heads' sub-lists before anything is computed.
    nb::object temp = ir_nodes_only(input);
    if (!temp.is_valid())
        temp = steal(PyList_GetSlice(input.ptr(), 0, PyList_GET_SIZE(input.ptr())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(temp.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(temp.ptr(), i));
        if (!(cats_of(node) & kUnfix)) continue;
        nb::object sub_list = get(node, n::ir_sub);
        if (!PyList_CheckExact(sub_list.ptr())) continue;
        nb::object kept = ir_nodes_only(sub_list);
        if (kept.is_valid()) host::setattr(node, n::ir_sub, kept);
    }

    nb::object ordered = host::call(self, n::order_overlap, {temp});
    host::require_list(ordered, "order_process", "ir_list");
    order_process(ordered);
    keep_whole_waits(ordered, true);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ordered.ptr()); ++i) {
        nb::object head = nb::borrow(PyList_GET_ITEM(ordered.ptr(), i));
        if (!(cats_of(head) & kUnfix)) continue;
        nb::object sub_list = get(head, n::ir_sub);
        host::require_list(sub_list, "order_process", "ir_list");
        order_process(sub_list);
        keep_whole_waits(sub_list, false);
        if (PyList_GET_SIZE(sub_list.ptr()) == 0) continue;
        nb::object first = host::list_item(sub_list, 0);
        nb::object wait = get(head, n::wait_time);
        nb::object deduction = get(first, (cats_of(first) & kOverlap) ? n::wait_time : n::overhead);
        host::setattr(head, n::real_wait_time, sub(wait, deduction));
    }
    return host::call(self, n::insert_ir, {ordered});
}

}  // namespace

nb::object order_overlap_method();  // overlap.cpp

nb::object build_TimingRule(Rules& m) {
    host::ClassBuilder b(
        kModuleName, "TimingRule",
        "The timing rule: fills every timing gap of the list and of its block heads' sub-lists "
        "with no-operations (IRNop), delay groups (an IRDelay and three IRNop) or a DDR wait. "
        "Timing values are base-clock cycles.");
    b.method<kTimingRuleInit, rule_init<&Rules::TimingRule>>(kInitDoc);
    b.method<kTimingRuleOrder, timing_order_ins>(
        "Drops the values that are no IR nodes (from the list and its heads' sub-lists), orders "
        "the overlap runs (self.order_overlap), writes every node's real_wait_time (order_process "
        "on the list and on each head's ir_sub) and expands the nodes (self.insert_ir).\n\n"
        "ir_list: the working list, exactly a list (TypeError otherwise). The keywords are "
        "ignored; a delay's width uses base_clock (seconds per cycle) of the node's kernel's "
        "compile_params.\n\nReturns the new list of nodes and fillers.");
    b.method<kInsertIr, insert_ir>(
        "Expands every node by its category through self.append_preir, append_unfixir, "
        "append_overlapir, append_fixir, append_reconstitutionir or append_fakeir; other values "
        "are dropped.\n\nir_list_ordered: the list, its real wait times written.\n\nReturns "
        "a new list of the expansions, in order.");
    // The expanders and order_overlap are wrapped by set_kernel, as in a class body.
    struct {
        const char* name;
        nb::object fn;
    } wrapped[] = {
        {"append_fakeir",
         host::method<kAppendFakeir, append_fakeir>(
             "A placeholder (FakeIR) and its fillers: real_wait_time less overhead cycles of "
             "IRNop, a delay group once that gap is 5 or more, or an IRWaitDDR and three IRNop "
             "for a DDR play node.\n\nir: the node.\n\nReturns [ir, fillers...].")},
        {"append_preir",
         host::method<kAppendPreir, append_preir>(
             "A set-up node (PreIR) and wait_time less overhead IRNop (none for an "
             "IREnvelope).\n\nir: the node.\n\nReturns [ir, fillers...].")},
        {"append_unfixir",
         host::method<kAppendUnfixir, append_unfixir>(
             "A block head (UnfixIR): its ir_sub replaced by its members' expansions (values "
             "that are no IR nodes dropped), then overhead less irhead IRNop for the head, then "
             "its gap (real_wait_time less overhead) as IRNop, or as a delay group when it is "
             "more than 5 cycles.\n\nir: the head.\n\nReturns [ir, fillers...].")},
        {"append_fixir",
         host::method<kAppendFixir, append_fixir>(
             "A fixed node (FixIR) and its fillers: real_wait_time less overhead cycles of "
             "IRNop, a delay group when that gap is more than 5, or an IRWaitDDR and three IRNop "
             "for a DDR play node.\n\nir: the node.\n\nReturns [ir, fillers...].")},
        {"append_overlapir",
         host::method<kAppendOverlapir, append_overlapir>(
             "An overlapping node (OverlapIR) and real_wait_time less overhead IRNop.\n\nir: "
             "the node.\n\nReturns [ir, fillers...].")},
        {"append_reconstitutionir",
         host::method<kAppendReconstitutionir, append_reconstitutionir>(
             "A reconstitution node (ReconstitutionIR) leaves the program.\n\nir: the "
             "node.\n\nReturns an empty list.")},
        {"order_overlap", order_overlap_method()},
    };
    std::vector<nb::object> wrappers;
    for (auto& w : wrapped) {
        nb::object wrapper = set_kernel(w.fn);
        b.attr(w.name, wrapper);
        wrappers.push_back(wrapper);
    }
    make_rule(m, b, &Rules::TimingRule);
    // The wrapped methods are named as if written in the class body.
    static Name qualname("__qualname__"), module("__module__");
    nb::object modname = steal(PyUnicode_FromString(kModuleName));
    for (size_t i = 0; i < wrappers.size(); ++i) {
        nb::object q = steal(PyUnicode_FromFormat("TimingRule.%s", wrapped[i].name));
        host::setattr(wrappers[i], qualname, q);
        host::setattr(wrappers[i], module, modname);
    }
    return m.TimingRule;
}

}  // namespace rules
