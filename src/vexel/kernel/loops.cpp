// Loops: compile-time for loops (unrolled), register loops handed to the built-in's for_call
// hook, and `while True` laid out as a first pass, a loop head, a repeated pass and a jump back.
#include <vector>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

KERNEL_NODE_SIG(kIsCompileLoopVar, "_is_compile_loop_var")
KERNEL_NODE_SIG(kIsCompileLoopFunc, "_is_compile_loop_func")
KERNEL_NODE_SIG(kVisitFor, "visit_For")
KERNEL_NODE_SIG(kVisitWhile, "visit_While")
constexpr Param kOnForParams[] = {{"call_node"}, {"for_node"}};
constexpr Param kOnIfParams[] = {{"call_node"}, {"if_node"}};
// Two named parameters, then a variable tail named args: vx_func_on reads that tail with
// rest_count(2) and rest(2, i) and hands it to the hook after the kernel and the statement copy.
constexpr Signature kVxFuncOnFor{"Kernel._vx_func_on_for", kOnForParams, 2, Self::Instance,
                                 "args", nullptr};
constexpr Signature kVxFuncOnIf{"Kernel._vx_func_on_if", kOnIfParams, 2, Self::Instance, "args",
                                nullptr};

// True when the loop's iterable is a bare name with an entry in var_symbol, as steps in for i in
// steps:; a call, an attribute or a literal list gives False.
nb::object is_compile_loop_var(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object it = get(node, n::iter);
    return nb::bool_(is_a(it, S().NameNode) && in_table(self, n::var_symbol, get(it, n::id)));
}

// Checks that the iterable is a call and that the loop target's name is in var_symbol; the callee
// is not examined, so for i in range(3): qualifies when i is a compile-time variable.
nb::object is_compile_loop_func(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    if (!is_a(get(node, n::iter), S().Call)) return nb::bool_(false);
    return nb::bool_(in_table(self, n::var_symbol, get(get(node, n::target), n::id)));
}

// _vx_func_on_for(call_node, for_node, *values) and _vx_func_on_if likewise: copies of the call
// (its callee rewritten) and of the statement; the built-in's hook gets the kernel, the statement
// copy and the values.
template <Name* Hook>
nb::object vx_func_on(nb::handle self, const Bound& v) {
    nb::object name;
    // rewrite_builtin returns the rewritten copy of the call and fills name with the built-in's
    // name, which picks the library entry below.
    nb::object call_copy = rewrite_builtin(self, v[0], name);
    nb::object stmt_copy = shallow_copy(v[1]);
    nb::object library = global(n::KernelFunction);
    // A name the library lacks runs no hook; both copies are still returned.
    if (truth(call(library, n::has_func, {name}))) {
        nb::object hooks = call(library, n::get_func, {name});
        // Hook is for_call or if_call, fixed by the template argument.
        nb::object fn = host::steal(PyObject_GetAttr(hooks.ptr(), Hook->ptr()));
        // The argument order is the kernel, the statement copy, then each value past the two named
        // parameters; the hook's return value is discarded.
        std::vector<PyObject*> argv{self.ptr(), stmt_copy.ptr()};
        for (Py_ssize_t i = 0; i < v.rest_count(2); ++i) argv.push_back(v.rest(2, i).ptr());
        host::steal(PyObject_Vectorcall(fn.ptr(), argv.data(), argv.size(), nullptr));
    }
    return nb::make_tuple(call_copy, stmt_copy);
}


// Unpacks a hook helper's result into exactly two values, as `a, b = ...` does.
void unpack_two(nb::handle pair) {
    // The two values are dropped: only the check that the result holds exactly two items matters,
    // and a wrong count raises from unpack_pair.
    nb::object first, second;
    host::unpack_pair(pair, first, second);
}

// Chooses by the target: a name in var_symbol unrolls the loop, a name in register_symbol hands it
// to a built-in's hook, and anything else is reported. The var_symbol test comes first, so a name
// in both tables unrolls.
nb::object visit_for(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    State& s = S();
    nb::object target = get(node, n::target);
    bool named = is_a(target, s.NameNode);
    nb::object id = named ? get(target, n::id) : nb::object();
    if (named && in_table(self, n::var_symbol, id)) {
        // The call test runs only when the iterable is not already a compile-time name.
        bool over_var = truth(call(self, n::_is_compile_loop_var, {node}));
        bool over_call = !over_var && truth(call(self, n::_is_compile_loop_func, {node}));
        nb::object iter = get(node, n::iter);
        if (!over_var && !over_call) {
            nb::object src = call(self, n::_get_line_source, {iter});
            report(self, node,
                   joined({cstr("Unallowed for loop over "), src,
                           cstr(": a compile-time loop runs over a compile-time variable or a "
                                "call, as in for i in range(3): or for i in steps: with steps: "
                                "vx.Var = [0.1, 0.2] declared first")}));
        }
        // A call is evaluated by visiting it; a name is read from var_symbol. For for i in steps:
        // with steps holding [0.1, 0.2], seq is that list.
        nb::object seq =
            over_call ? visit(self, iter) : item(get(self, n::var_symbol), get(iter, n::id));
        // Iterable is the typing name the module binds; the test passes for any object with
        // __iter__, so a value such as steps = 3 is reported here.
        if (!is_a(seq, global(n::Iterable))) {
            // A call has no name: its source text stands for it, with the value it gave.
            nb::object seq_name, seq_value;
            if (over_call) {
                seq_name = call(self, n::_get_line_source, {iter});
                seq_value = seq;
            } else {
                seq_name = get(iter, n::id);
                seq_value = item(get(self, n::var_symbol), seq_name);
            }
            report(self, node,
                   joined({cstr("veriable "), seq_name, cstr("="), seq_value,
                           cstr(" Unallowed for loop")}));
        }
        nb::object body = get(node, n::body);
        nb::object it = host::steal(PyObject_GetIter(seq.ptr()));
        // Each element is stored under the loop variable before the body is visited, so the body
        // is compiled once per element: with [0.1, 0.2] it is visited twice, reading 0.1 and then
        // 0.2. Afterwards the variable keeps the last element; an empty sequence visits nothing
        // and leaves it unchanged.
        while (PyObject* e = PyIter_Next(it.ptr())) {
            nb::object element = nb::steal(e);
            set_item(get(self, n::var_symbol), id, element);
            visit_all(self, body);
        }
        // PyIter_Next returns null both at the end and on an error; only a pending error is
        // raised.
        if (PyErr_Occurred()) host::rethrow();
        // The else branch is checked only after the body has been unrolled.
        if (length(get(node, n::orelse)) != 0)
            report(self, node, "Unallowed else condition in Compile-time loops");
        return nb::none();
    }
    if (named && in_table(self, n::register_symbol, id)) {
        // Only a built-in's for_call hook gives a loop on a register its meaning.
        nb::object iter = get(node, n::iter);
        // The register branch needs a call the kernel treats as a built-in; here the loop variable
        // is never assigned and the body is not visited.
        if (!is_a(iter, s.Call) || !is_builtin_call(self, iter, iter))
            report(self, node,
                   joined({cstr("Unallowed for loop on "),
                           cstr(is_register(self, id) ? "register " : "vx.Int "), id,
                           cstr(": declare the loop variable as vx.Var to unroll the loop at "
                                "compile time, or loop over a built-in call, as in for "),
                           id, cstr(" in vx.f(...):")}));
        // The call is visited before its name is checked, so its own errors surface first.
        nb::object res = visit(self, iter);
        // A name no built-in has would run no hook and drop the loop without a word.
        nb::object name = get(get(iter, n::func), n::attr);
        if (!truth(call(global(n::KernelFunction), n::has_func, {name}))) {
            nb::object src = call(self, n::_get_line_source, {iter});
            report(self, node,
                   joined({cstr(is_register(self, id) ? "Unallowed for loop on register "
                                                      : "Unallowed for loop on vx.Int "),
                           id, cstr(" over "), src,
                           cstr(": no built-in vx."), name,
                           cstr(" gives a register loop; declare the loop variable as vx.Var to "
                                "unroll the loop at compile time, as in for i in "),
                           src, cstr(":")}));
        }
        // Dispatches through the kernel, so a subclass's _vx_func_on_for is used; res is the
        // hook's only extra value.
        unpack_two(call(self, n::_vx_func_on_for, {iter, node, res}));
        return nb::none();
    }
    // Reached for a target that is not a plain name, or whose name is in neither symbol table.
    if (!named) {
        nb::object src = call(self, n::_get_line_source, {target});
        report(self, node, joined({cstr("Unallowed for loop target "), src}));
    }
    report(self, node, joined({cstr("the iter variable "), id, cstr(" is not defined")}));
}

nb::object visit_while(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object test = get(node, n::test);
    // The test must be the constant True itself: the identity check refuses while 1: and any other
    // expression.
    if (!is_a(test, S().Constant) || get(test, n::value).ptr() != Py_True)
        report(self, node, "not allowed while");
    // Each call makes a fresh scope kernel; both receive the same statements, and their outputs
    // are placed at different points of the layout.
    nb::object loop_scope = call(self, n::create_scope);
    nb::object pre_loop_scope = call(self, n::create_scope);
    nb::object head = host::steal(PyObject_CallNoArgs(global(n::IRPlaceholder).ptr()));
    nb::object jump_cls = global(n::IRJumpImmNormal);
    // head is passed by position and the kernel by the keyword kernel: nargs is 1 and kw names the
    // second entry of argv.
    nb::object kw = nb::make_tuple("kernel");
    PyObject* argv[2] = {head.ptr(), self.ptr()};
    nb::object footer = host::steal(PyObject_Vectorcall(jump_cls.ptr(), argv, 1, kw.ptr()));
    nb::object body = get(node, n::body);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    // Each statement is visited into the first-pass scope and then into the repeated-pass scope,
    // so the two passes alternate statement by statement rather than running the whole body twice
    // in a row.
    while (PyObject* st = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(st);
        visit_stmt(pre_loop_scope, stmt);
        visit_stmt(loop_scope, stmt);
    }
    if (PyErr_Occurred()) host::rethrow();
    // A new list, so appending the head leaves the first-pass scope's own instruction_list
    // unchanged.
    nb::object layout =
        host::steal(PySequence_List(get(pre_loop_scope, n::instruction_list).ptr()));
    append(layout, head);
    nb::object repeated = get(loop_scope, n::instruction_list);
    // In-place concatenation extends layout and returns it, so joined is that same list. For a
    // body of a and b the kernel gains a1, b1, head, a2, b2 and a jump back to head.
    nb::object joined = host::steal(PySequence_InPlaceConcat(layout.ptr(), repeated.ptr()));
    append(joined, footer);
    nb::object list = get(self, n::instruction_list);
    // Extends rather than replaces the kernel's instruction_list, so instructions emitted before
    // the loop stay ahead of it.
    nb::object ext = host::steal(PyObject_GetAttrString(list.ptr(), "extend"));
    host::steal(PyObject_CallOneArg(ext.ptr(), joined.ptr()));
    return nb::none();
}

}  // namespace

// Registers one builder per operation name; make_kernel applies them in its own class-body order,
// so the order of insertion here does not set the method order.
void loop_methods(Methods& m) {
    m["_vx_func_on_for"] = [](host::ClassBuilder& b) {
        b.method<kVxFuncOnFor, vx_func_on<&n::for_call>>(
            "Hands a register loop over a built-in call to the built-in's for_call hook. "
            "call_node: the call vx.f(...), for_node: the for statement, args: values passed on "
            "to the hook (the call's value). Copies both nodes (the call reading f(...)) and "
            "calls for_call(kernel, the statement copy, *args) when the library has f. Returns "
            "(call copy, statement copy); raises KernelParseError for keyword arguments in the "
            "call.");
    };
    m["_vx_func_on_if"] = [](host::ClassBuilder& b) {
        b.method<kVxFuncOnIf, vx_func_on<&n::if_call>>(
            "Hands an if statement whose test is a built-in call to the built-in's if_call "
            "hook. call_node: the call vx.f(...), if_node: the if statement, args: values passed "
            "on to the hook (the call's value). Copies both nodes (the call reading f(...)) and "
            "calls if_call(kernel, the statement copy, *args) when the library has f. Returns "
            "(call copy, statement copy); raises KernelParseError for keyword arguments in the "
            "call.");
    };
    m["_is_compile_loop_var"] = [](host::ClassBuilder& b) {
        b.method<kIsCompileLoopVar, is_compile_loop_var>(
            "Whether a for loop iterates over a compile-time variable (its iterable a name in "
            "var_symbol). node: an ast.For. Returns True or False.");
    };
    m["_is_compile_loop_func"] = [](host::ClassBuilder& b) {
        b.method<kIsCompileLoopFunc, is_compile_loop_func>(
            "Whether a for loop iterates over a call with a compile-time loop variable. node: an "
            "ast.For. Returns True or False.");
    };
    m["visit_For"] = [](host::ClassBuilder& b) {
        b.method<kVisitFor, visit_for>(
            "A for loop: with a compile-time loop variable (i: vx.Var) the body is compiled "
            "once per element of the iterable (unrolled); with a register it is handed to the "
            "iterated built-in's for_call hook. node: an ast.For. Returns None; raises "
            "KernelParseError for any other loop (a literal list included: declare it as a "
            "vx.Var first), and for an else branch on an unrolled loop.");
    };
    m["visit_While"] = [](host::ClassBuilder& b) {
        b.method<kVisitWhile, visit_while>(
            "`while True:` the body compiled twice, by two scope kernels: a first pass, then a "
            "placeholder as the loop head, the repeated pass and a jump back to the head. node: "
            "an ast.While. Returns None; raises KernelParseError for any other test.");
    };
}

// Exported for branches.cpp.
void unpack_pair(nb::handle pair) { unpack_two(pair); }

}  // namespace kernel
