// PlayDDRRule (DDR play width and the trigger mark), ReTagRule (markers removed, their tags
// handed on) and LoopRule (wait-for-trigger nodes inside sub-lists). The first two recurse into
// block heads' sub-lists through self.order_ins.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// The recursion depth guard of the host, for rules that recurse into sub-lists.
struct Recursion {
    // Enters the interpreter's recursion-depth check and raises when the limit is passed; the
    // destructor runs only after a successful constructor, so each leave matches an enter.
    explicit Recursion(const char* where) {
        if (Py_EnterRecursiveCall(where)) host::rethrow();
    }
    ~Recursion() { Py_LeaveRecursiveCall(); }
};

// ---- PlayDDRRule

nb::object playddr_init(nb::handle self, const Bound& v) {
    // Runs the next __init__ after PlayDDRRule's class in the instance's MRO with the call's
    // arguments, then sets enable to False.
    host::call_next_init(state().PlayDDRRule, self, *v.args);
    host::setattr(self, n::enable, nb::bool_(false));
    return nb::none();
}

// The call's keywords to hand on to self.order_ins (all but `ir_list`), with a slot for
// `extra` (added last when absent) when it is given.
struct Keywords {
    // Names tuple built only when at least one keyword is kept; otherwise it stays invalid and the
    // call gets no keyword names.
    nb::object names;  // tuple, or empty when there are none
    // Raw pointers taken without new references, parallel to names.
    std::vector<PyObject*> values;
    // Index in values of the extra keyword, so a caller can overwrite that one value before each
    // recursion.
    size_t slot = 0;
};

// Copies the call's keywords except ir_list, since the sub-list is passed positionally instead.
Keywords forward(const Args& a, Name* extra = nullptr) {
    Keywords k;
    std::vector<PyObject*> names;
    bool found = false;
    for (Py_ssize_t i = 0; i < a.nkw(); ++i) {
        PyObject* name = a.kwname(i).ptr();
        // PyUnicode_Compare returns -1 both for "less" and on error, so the error indicator tells
        // the two apart.
        int is_list = PyUnicode_Compare(name, n::ir_list.ptr());
        if (is_list == -1 && PyErr_Occurred()) host::rethrow();
        if (is_list == 0) continue;
        if (extra && PyUnicode_Compare(name, extra->ptr()) == 0) {
            found = true;
            k.slot = names.size();
        }
        if (PyErr_Occurred()) host::rethrow();
        names.push_back(name);
        k.values.push_back(a.kwvalue(i).ptr());
    }
    // When the caller did not pass the extra keyword, it is appended last with a placeholder False
    // that the caller overwrites.
    if (extra && !found) {
        k.slot = names.size();
        names.push_back(extra->ptr());
        k.values.push_back(Py_False);
    }
    if (names.empty()) return k;
    // The tuple holds its own references to the names.
    k.names = steal(PyTuple_New((Py_ssize_t)names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        PyTuple_SET_ITEM(k.names.ptr(), (Py_ssize_t)i, Py_NewRef(names[i]));
    return k;
}

// self.order_ins(node.ir_sub, **kw) into node.ir_sub.
void recurse(nb::handle self, nb::handle node, const Keywords& kw) {
    nb::object sub = host::getattr(node, n::ir_sub);
    // Passes null keyword names when no keywords were kept.
    nb::object done = host::call_kw(self, n::order_ins, {sub}, kw.values.data(),
                                    kw.names.is_valid() ? kw.names.ptr() : nullptr);
    // The result replaces ir_sub, so a rule that returns a new list rebinds the head's sub-list.
    host::setattr(node, n::ir_sub, done);
}

nb::object playddr_order_ins(nb::handle self, const Bound& v) {
    const Args& a = *v.args;
    nb::handle input = v[0];
    // One guard per call, so depth grows with nesting of sub-lists through self.order_ins.
    Recursion guard(" in PlayDDRRule.order_ins");
    nb::handle bw = a.kw(n::ddr_play_bwidth);
    // Default play width 2 when ddr_play_bwidth is not given.
    nb::object width = bw ? nb::borrow(bw) : steal(PyLong_FromLong(2));
    bool wait_trig = false;
    if (nb::handle wt = a.kw(n::wait_trig)) {
        int t = PyObject_IsTrue(wt.ptr());
        if (t < 0) host::rethrow();
        wait_trig = t;
    }
    Keywords sub_kw;
    bool have_sub_kw = false;
    nb::object one = steal(PyLong_FromLong(1));
    nb::list out;
    for_each(input, [&](nb::handle node) {
        append(out, node);
        uint32_t c = cats_of(node);
        if (c & kUnfix) {
            // Built once per call, at the first head, and reused for every later head.
            if (!have_sub_kw) {
                sub_kw = forward(a, &n::wait_trig);
                have_sub_kw = true;
            }
            // Each head sets wait_trig for its own sub-list: an IRWaitTrig head yields True, so
            // the first LoadDDRIR of that sub-list gets the trigger bit, while any other head
            // yields False.
            sub_kw.values[sub_kw.slot] = (c & kWaitTrig) ? Py_True : Py_False;
            recurse(self, node, sub_kw);
        } else if (c & kLoadDDR) {
            // enable lives on self, so a recursive call over a sub-list, or an earlier call on the
            // same rule, also leaves it True.
            host::setattr(self, n::enable, Py_True);
            host::setattr(node, n::b_width, width);
            // Only the first LoadDDRIR after wait_trig is turned on in this list gets mode |= 1;
            // the flag then clears for this call.
            if (wait_trig) {
                nb::object mode = host::getattr(node, n::mode);
                host::setattr(node, n::mode, steal(PyNumber_Or(mode.ptr(), one.ptr())));
                wait_trig = false;
            }
        }
    });
    // Read back from self rather than tracked locally, so a True set by the recursive calls counts
    // here.
    nb::object enable = host::getattr(self, n::enable);
    int on = PyObject_IsTrue(enable.ptr());
    if (on < 0) host::rethrow();
    if (on) return out;
    // When no DDR play was seen, the input itself is returned, and it must then be an exact list.
    require_list_result(input, "PlayDDRRule.order_ins");
    return nb::borrow(input);
}

// ---- ReTagRule

// The first node after a marker that is not a marker receives the marker's tag.
void hand_on_tag(nb::handle marker, nb::handle receiver) {
    // Only tag is copied; the receiver's other attributes stay as they were.
    host::setattr(receiver, n::tag, host::getattr(marker, n::tag));
}

nb::object retag_order_ins(nb::handle self, const Bound& v) {
    const Args& a = *v.args;
    nb::handle input = v[0];
    Recursion guard(" in ReTagRule.order_ins");
    Keywords kw = forward(a);
    nb::list out;
    PyObject* in = input.ptr();
    // Lists, tuples and their subclasses take the snapshot path, which finds each receiver in one
    // backward pass.
    if (PyList_Check(in) || PyTuple_Check(in)) {
        // A snapshot of the nodes; the receiver of each marker is found from the back, once.
        nb::object nodes = steal(PySequence_Tuple(in));
        Py_ssize_t n = PyTuple_GET_SIZE(nodes.ptr());
        std::vector<uint32_t> cats((size_t)n);
        for (Py_ssize_t i = 0; i < n; ++i)
            cats[(size_t)i] = cats_of(PyTuple_GET_ITEM(nodes.ptr(), i));
        // receiver[i] is the first index at or after i that is not a marker, or -1; for categories
        // [plain, marker, marker, plain] it is [0, 3, 3, 3, -1], so both markers hand their tag to
        // node 3.
        std::vector<Py_ssize_t> receiver((size_t)n + 1, -1);
        for (Py_ssize_t i = n - 1; i >= 0; --i)
            receiver[(size_t)i] = (cats[(size_t)i] & kFake) ? receiver[(size_t)i + 1] : i;
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::handle node = PyTuple_GET_ITEM(nodes.ptr(), i);
            uint32_t c = cats[(size_t)i];
            // A head's sub-list is processed before the head is kept or dropped.
            if (c & kUnfix) recurse(self, node, kw);
            if (!(c & kFake)) {
                append(out, node);
                continue;
            }
            // -1 when only markers follow, so the marker's tag is dropped.
            Py_ssize_t r = receiver[(size_t)i + 1];
            if (r >= 0) hand_on_tag(node, PyTuple_GET_ITEM(nodes.ptr(), r));
        }
        return out;
    }
    // Any other iterable: the nodes after a marker are found by slicing it.
    Py_ssize_t idx = 0;
    for_each(input, [&](nb::handle node) {
        uint32_t c = cats_of(node);
        if (c & kUnfix) recurse(self, node, kw);
        if (c & kFake) {
            // The input must accept slice indexing; each marker re-walks the rest of the input, so
            // the cost grows with markers times length.
            nb::object start = steal(PyLong_FromSsize_t(idx + 1));
            nb::object sl = steal(PySlice_New(start.ptr(), nullptr, nullptr));
            nb::object rest = steal(PyObject_GetItem(input.ptr(), sl.ptr()));
            bool handed = false;
            for_each(rest, [&](nb::handle later) {
                // After the first non-marker receives the tag, the remaining nodes are still
                // iterated but ignored.
                if (handed || (cats_of(later) & kFake)) return;
                hand_on_tag(node, later);
                handed = true;
            });
        } else {
            append(out, node);
        }
        ++idx;
    });
    return out;
}

// ---- LoopRule

// The members of the heads' sub-lists, in order; their wait-for-trigger nodes get the
// alignment time (12 when absent). Top-level nodes are not changed and not returned.
nb::object loop_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    // Keyword only; the alignment time 12 is used when trig_align_time is absent.
    nb::handle t = v.args->kw(n::trig_align_time);
    nb::object align = t ? nb::borrow(t) : steal(PyLong_FromLong(12));
    nb::list out;
    for_each(input, [&](nb::handle node) {
        // Top-level nodes that are not block heads are skipped entirely.
        if (!(cats_of(node) & kUnfix)) return;
        nb::object sub = host::getattr(node, n::ir_sub);
        for_each(sub, [&](nb::handle member) {
            // Every matching member gets the same align object.
            if (cats_of(member) & kWaitTrig) host::setattr(member, n::wait_time, align);
            append(out, member);
        });
    });
    return out;
}

}  // namespace

// ReTagRule is made with BaseRule as its base through rule_class.
nb::object build_ReTagRule(Rules& m) {
    return rule_class<&Rules::ReTagRule, kReTagRuleInit, kReTagRuleOrder, retag_order_ins>(
        m, "ReTagRule",
        "The re-tag rule: placeholder markers (FakeIR) leave the list and hand their tag on.",
        "Drops every FakeIR node, giving its tag to the first later node of the list that is "
        "no FakeIR, and runs self.order_ins on each block head's ir_sub with the same keywords "
        "(ir_sub replaced by the result).\n\nir_list: any iterable of IR nodes; the keywords "
        "are handed on.\n\nReturns a new list of the other nodes.");
}

// PlayDDRRule is built by hand because its constructor sets enable as well as running the base
// constructor.
nb::object build_PlayDDRRule(Rules& m) {
    host::ClassBuilder b(
        kModuleName, "PlayDDRRule",
        "The DDR play rule: DDR play nodes get the play width ddr_play_bwidth, and the first one "
        "after a wait-for-trigger head the trigger mark. Its attribute enable (False when made) "
        "turns True at the first DDR play node.");
    b.method<kPlayDDRRuleInit, playddr_init>(
        "Makes the rule (no arguments): runs BaseRule's constructor and sets enable to False.");
    b.method<kPlayDDRRuleOrder, playddr_order_ins>(
        "Sets b_width of every LoadDDRIR of the list to the keyword ddr_play_bwidth (2 when "
        "absent) and, when the keyword wait_trig is true, sets the bit of value 1 in the first one's mode; "
        "each block head's ir_sub is replaced by self.order_ins(ir_sub, **keywords), with "
        "wait_trig true for an IRWaitTrig head and false for any other.\n\nir_list: any "
        "iterable of IR nodes.\n\nReturns a new list of the same nodes when enable is true at "
        "the end, else ir_list itself, which must then be a list (TypeError otherwise).");
    // Stores the class in the PlayDDRRule slot with BaseRule as its base.
    return make_rule(m, b, &Rules::PlayDDRRule);
}

// LoopRule takes the common rule_class path, with the default rule constructor and loop_order_ins.
nb::object build_LoopRule(Rules& m) {
    return rule_class<&Rules::LoopRule, kLoopRuleInit, kLoopRuleOrder, loop_order_ins>(
        m, "LoopRule", "The loop rule: the members of the block heads' sub-lists, in order.",
        "Collects the members of every block head's ir_sub and sets wait_time of each "
        "IRWaitTrig among them to the keyword trig_align_time (base-clock cycles; 12 when "
        "absent).\n\nir_list: any iterable of IR nodes. Other keywords are ignored.\n\n"
        "Returns a new list of the sub-lists' members; the top-level nodes are neither changed "
        "nor returned.");
}

}  // namespace rules
