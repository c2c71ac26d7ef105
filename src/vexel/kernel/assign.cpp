// Assignments: `name = vx.f(...)` for the four built-ins that give a declared name a value
// (capture, receive, ins_envelope, ins_complex_envelope); every other assignment is refused.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

KERNEL_NODE_SIG(kVisitAssign, "visit_Assign")
KERNEL_NODE_SIG(kVisitAugAssign, "visit_AugAssign")

bool is_builtin(nb::handle call_name, Name& builtin) {
    return eq(call_name, get(global(builtin), n::__name__));
}

// The target of a capture or a receive must be a name that register_symbol holds.
void needs_register(nb::handle self, nb::handle node, nb::handle id, const char* builtin) {
    if (in_table(self, n::register_symbol, id)) return;
    report(self, node,
           joined({cstr("Unallowed "), cstr(builtin), cstr(" into "), id,
                   cstr(": its target must be a register, declared as in "), id,
                   cstr(": vx.Reg = 0")}));
}

// Checks run in order: exactly one target, then a plain name already declared as a variable,
// envelope or register, then the built-in that the value calls. report does not return, so each
// later step may rely on the ones before it.
nb::object visit_assign(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object targets = get(node, n::targets);
    if (length(targets) != 1) report(self, node, "assign must have only one target");
    nb::object target = item(targets, 0);
    bool declared = false;
    nb::object id;
    // Only a plain name can be declared; attribute and subscript targets leave declared false and
    // are refused below.
    if (is_a(target, S().NameNode)) {
        id = get(target, n::id);
        for (Name* t : {&n::var_symbol, &n::envelope_symbol, &n::register_symbol})
            if (contains(get(self, *t), id)) {
                declared = true;
                break;
            }
    }
    if (!declared) report(self, node, "Defining a variable requires a variable type");
    // _get_value_type gives the called function's name; is_builtin compares it with each
    // built-in's __name__, so the call `vx.capture(...)` selects the first branch.
    nb::object call_name = call(self, n::_get_value_type, {node});
    nb::object value = get(node, n::value);
    // The value is visited before the branch is chosen, so every branch works on the instruction
    // object that the built-in's visitor returns.
    nb::object result = visit(self, value);
    if (is_builtin(call_name, n::capture)) {
        needs_register(self, node, id, "capture");
        // The capture's own instruction goes first, then a move of the target's register; both
        // carry the kernel through emit order.
        emit(self, result);
        nb::object reg = item(get(self, n::register_symbol), id);
        nb::object mov = host::steal(PyObject_CallOneArg(global(n::IRJmov).ptr(), reg.ptr()));
        set(mov, n::kernel, self);
        emit(self, mov);
    } else if (is_builtin(call_name, n::receive)) {
        needs_register(self, node, id, "receive");
        nb::object call_args = get(value, n::args);
        // A call with no arguments yields an invalid object here instead of failing in item, so it
        // reaches the report below.
        nb::object first = length(call_args) != 0 ? item(call_args, 0) : nb::object();
        if (!first.is_valid() || !is_a(first, S().Constant))
            report(self, node,
                   "Unallowed receive channel: write the feedback channel as a number, as in "
                   "r = vx.receive(3)");
        nb::object regs = get(self, n::register_symbol);
        // The receive instruction is told which register it fills before it is emitted.
        call(result, n::set_idx, {item(regs, id)});
        nb::object channel = get(item(get(value, n::args), 0), n::value);
        // The channel literal is stored in the register table under "feedbackchnl_<id>";
        // _handle_eq reads that key for the conditional jump on this register.
        set_item(get(self, n::register_symbol), joined({cstr("feedbackchnl_"), id}), channel);
        emit(self, result);
    } else if (is_builtin(call_name, n::ins_envelope)) {
        // Envelopes are recorded by the type's __name__ through _set_variable_symbol; nothing is
        // emitted here.
        nb::object type_name = get(global(n::Envelope), n::__name__);
        call(self, n::_set_variable_symbol, {type_name, result, node, id});
    } else if (is_builtin(call_name, n::ins_complex_envelope)) {
        nb::object type_name = get(global(n::ComplexEnvelope), n::__name__);
        call(self, n::_set_variable_symbol, {type_name, result, node, id});
    } else {
        report(self, node, "Unallowed exp declaration");
    }
    return nb::none();
}

// x op= v is visited as x = x op v, at the augmented statement's position.
nb::object visit_aug_assign(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    State& s = S();
    nb::object target = get(node, n::target);
    nb::dict binop_kw;
    binop_kw["left"] = target;
    binop_kw["op"] = get(node, n::op);
    binop_kw["right"] = get(node, n::value);
    // The node classes are called with keyword fields only, so the positional tuple is empty.
    nb::object empty = host::steal(PyTuple_New(0));
    nb::object binop = host::steal(PyObject_Call(s.BinOp.ptr(), empty.ptr(), binop_kw.ptr()));
    nb::list targets;
    targets.append(target);
    nb::dict assign_kw;
    assign_kw["targets"] = targets;
    assign_kw["value"] = binop;
    nb::object assign = host::steal(PyObject_Call(s.Assign.ptr(), empty.ptr(), assign_kw.ptr()));
    // Both the new BinOp and the Assign take the statement's span, so a report raised while
    // visiting them points at the augmented line.
    for (Name* pos : {&n::lineno, &n::col_offset, &n::end_lineno, &n::end_col_offset}) {
        nb::object v = get(node, *pos);
        set(binop, *pos, v);
        set(assign, *pos, v);
    }
    // Dispatching through visit sends the rewritten statement to visit_Assign, so `x op= v` passes
    // only where the matching plain assignment would.
    visit(self, assign);
    return nb::none();
}

}  // namespace

// Each entry is keyed by the Python method name and, when invoked, binds the C++ visitor with its
// signature and docstring on the class being built.
void assignment_methods(Methods& m) {
    m["visit_Assign"] = [](host::ClassBuilder& b) {
        b.method<kVisitAssign, visit_assign>(
            "An assignment to a declared name from a built-in call: r = vx.capture(...) and "
            "r = vx.receive(channel) into a register, e = vx.ins_envelope(...) and "
            "vx.ins_complex_envelope(...) into an envelope. node: an ast.Assign. Returns None; "
            "raises KernelParseError for any other assignment.");
    };
    m["visit_AugAssign"] = [](host::ClassBuilder& b) {
        b.method<kVisitAugAssign, visit_aug_assign>(
            "x op= v, visited as the assignment x = x op v at the statement's position. node: "
            "an ast.AugAssign. Returns None.");
    };
}

}  // namespace kernel
