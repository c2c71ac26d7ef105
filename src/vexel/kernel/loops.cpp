// Loops: compile-time for loops (unrolled), register loops handed to the built-in's for_call
// hook, and `while True` laid out as a first pass, a loop head, a repeated pass and a jump back.
#include <vector>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object is_compile_loop_var(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "_is_compile_loop_var");
    nb::object it = get(node, n::iter);
    return nb::bool_(is_a(it, S().NameNode) && in_table(self, n::var_symbol, get(it, n::id)));
}

nb::object is_compile_loop_func(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "_is_compile_loop_func");
    if (!is_a(get(node, n::iter), S().Call)) return nb::bool_(false);
    return nb::bool_(in_table(self, n::var_symbol, get(get(node, n::target), n::id)));
}

// _vx_func_on_for(call_node, for_node, *values) and _vx_func_on_if likewise: copies of the call
// (its callee rewritten) and of the statement; the built-in's hook gets the kernel, the statement
// copy and the values.
template <const char* Fname, Name* Hook>
nb::object vx_func_on(nb::handle self, const Args& a) {
    if (a.nkw()) host::raise(PyExc_TypeError, "%s() takes no keyword arguments", Fname);
    if (a.nargs < 2)
        host::raise(PyExc_TypeError, "%s() missing required positional arguments", Fname);
    nb::object name;
    nb::object call_copy = rewrite_builtin(self, a[0], name);
    nb::object stmt_copy = shallow_copy(a[1]);
    nb::object library = global(n::KernelFunction);
    if (truth(call(library, n::has_func, name))) {
        nb::object hooks = call(library, n::get_func, name);
        nb::object fn = host::steal(PyObject_GetAttr(hooks.ptr(), Hook->ptr()));
        std::vector<PyObject*> argv{self.ptr(), stmt_copy.ptr()};
        for (Py_ssize_t i = 2; i < a.nargs; ++i) argv.push_back(a[i].ptr());
        host::steal(PyObject_Vectorcall(fn.ptr(), argv.data(), argv.size(), nullptr));
    }
    return nb::make_tuple(call_copy, stmt_copy);
}

constexpr char kOnFor[] = "_vx_func_on_for";
constexpr char kOnIf[] = "_vx_func_on_if";

// Unpacks a hook helper's result into exactly two values, as `a, b = ...` does.
void unpack_two(nb::handle pair) {
    nb::object seq = host::steal(PySequence_Tuple(pair.ptr()));
    Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
    if (n > 2) host::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (n < 2)
        host::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
}

nb::object visit_for(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_For");
    State& s = S();
    nb::object target = get(node, n::target);
    bool named = is_a(target, s.NameNode);
    nb::object id = named ? get(target, n::id) : nb::object();
    if (named && in_table(self, n::var_symbol, id)) {
        bool over_var = truth(call(self, n::_is_compile_loop_var, node));
        bool over_call = !over_var && truth(call(self, n::_is_compile_loop_func, node));
        if (!over_var && !over_call) report(self, node, "Unallowed if condition");
        nb::object iter = get(node, n::iter);
        nb::object seq =
            over_call ? visit(self, iter) : item(get(self, n::var_symbol), get(iter, n::id));
        if (!is_a(seq, global(n::Iterable))) {
            // A call has no name: its source text stands for it, with the value it gave.
            nb::object seq_name, seq_value;
            if (over_call) {
                seq_name = call(self, n::_get_line_source, iter);
                seq_value = seq;
            } else {
                seq_name = get(iter, n::id);
                seq_value = item(get(self, n::var_symbol), seq_name);
            }
            report(self, node,
                   concat({cstr("veriable "), seq_name, cstr("="), seq_value,
                           cstr(" Unallowed for loop")}));
        }
        nb::object body = get(node, n::body);
        nb::object it = host::steal(PyObject_GetIter(seq.ptr()));
        while (PyObject* e = PyIter_Next(it.ptr())) {
            nb::object element = nb::steal(e);
            set_item(get(self, n::var_symbol), id, element);
            visit_all(self, body);
        }
        if (PyErr_Occurred()) host::rethrow();
        if (length(get(node, n::orelse)) != 0)
            report(self, node, "Unallowed else condition in Compile-time loops");
        return nb::none();
    }
    if (named && in_table(self, n::register_symbol, id)) {
        // Only a built-in's for_call hook gives a loop on a register its meaning.
        nb::object iter = get(node, n::iter);
        if (!is_a(iter, s.Call) || !is_builtin_call(self, iter, iter))
            report(self, node,
                   concat({cstr("Unallowed for loop on "),
                           cstr(is_register(self, id) ? "register " : "vx.Int "), id,
                           cstr(": declare the loop variable as vx.Var to unroll the loop at "
                                "compile time, or loop over a built-in call, as in for "),
                           id, cstr(" in vx.f(...):")}));
        nb::object res = visit(self, iter);
        unpack_two(call(self, n::_vx_func_on_for, iter, node, res));
        return nb::none();
    }
    if (!named) {
        nb::object src = call(self, n::_get_line_source, target);
        report(self, node, concat({cstr("Unallowed for loop target "), src}));
    }
    report(self, node, concat({cstr("the iter variable "), id, cstr(" is not defined")}));
}

nb::object visit_while(nb::handle self, const Args& a) {
    nb::object node = one_node(a, "visit_While");
    nb::object test = get(node, n::test);
    if (!is_a(test, S().Constant) || get(test, n::value).ptr() != Py_True)
        report(self, node, "not allowed while");
    nb::object loop_scope = call(self, n::create_scope);
    nb::object pre_loop_scope = call(self, n::create_scope);
    nb::object head = host::steal(PyObject_CallNoArgs(global(n::IRPlaceholder).ptr()));
    nb::object jump_cls = global(n::IRJumpImmNormal);
    nb::object kw = nb::make_tuple("kernel");
    PyObject* argv[2] = {head.ptr(), self.ptr()};
    nb::object footer = host::steal(PyObject_Vectorcall(jump_cls.ptr(), argv, 1, kw.ptr()));
    nb::object body = get(node, n::body);
    nb::object it = host::steal(PyObject_GetIter(body.ptr()));
    while (PyObject* st = PyIter_Next(it.ptr())) {
        nb::object stmt = nb::steal(st);
        visit_stmt(pre_loop_scope, stmt);
        visit_stmt(loop_scope, stmt);
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object layout =
        host::steal(PySequence_List(get(pre_loop_scope, n::instruction_list).ptr()));
    append(layout, head);
    nb::object repeated = get(loop_scope, n::instruction_list);
    nb::object joined = host::steal(PySequence_InPlaceConcat(layout.ptr(), repeated.ptr()));
    append(joined, footer);
    nb::object list = get(self, n::instruction_list);
    nb::object ext = host::steal(PyObject_GetAttrString(list.ptr(), "extend"));
    host::steal(PyObject_CallOneArg(ext.ptr(), joined.ptr()));
    return nb::none();
}

}  // namespace

void loop_methods(Methods& m) {
    m["_vx_func_on_for"] = host::method<vx_func_on<kOnFor, &n::for_call>>("_vx_func_on_for");
    m["_vx_func_on_if"] = host::method<vx_func_on<kOnIf, &n::if_call>>("_vx_func_on_if");
    m["_is_compile_loop_var"] = host::method<is_compile_loop_var>("_is_compile_loop_var");
    m["_is_compile_loop_func"] = host::method<is_compile_loop_func>("_is_compile_loop_func");
    m["visit_For"] = host::method<visit_for>("visit_For");
    m["visit_While"] = host::method<visit_while>("visit_While");
}

// Exported for branches.cpp.
void unpack_pair(nb::handle pair) { unpack_two(pair); }

}  // namespace kernel
