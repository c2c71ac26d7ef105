// Built-in calls and compile-time evaluation: classifying calls, rewriting vx.<name>(...) into
// <name>(...), the pre-call hook, and evaluating a syntax node against the symbol tables.
#include <unordered_map>

#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object tables(nb::handle self, std::initializer_list<Name*> names) {
    nb::object out = host::steal(PyList_New(0));
    for (Name* t : names) append(out, get(self, *t));
    return out;
}

KERNEL_NODE_SIG(kVisitCall, "visit_Call")
KERNEL_NODE_SIG(kVxFuncPrecall, "_vx_func_precall")
KERNEL_NODE_SIG(kVisitBinOp, "visit_BinOp")
KERNEL_NODE_SIG(kVisitSubscript, "visit_Subscript")
KERNEL_NODE_SIG(kVisitConstant, "visit_Constant")
KERNEL_NODE_SIG(kVisitExpr, "visit_Expr")
constexpr Param kEvalParams[] = {{"node"}, {"locals_list"}};
constexpr Signature kKernelEval{"Kernel._kernel_eval", kEvalParams, Self::Instance};
constexpr Signature kJudgeCompileParams{"Kernel._judge_compile_params", Self::Instance};

bool id_is(nb::handle id, const char* a, const char* b) {
    return PyUnicode_Check(id.ptr()) && (PyUnicode_CompareWithASCIIString(id.ptr(), a) == 0 ||
                                         PyUnicode_CompareWithASCIIString(id.ptr(), b) == 0);
}

[[noreturn]] void wrap_eval_error(nb::handle self, nb::handle node, nb::python_error& err);

Name post_call{"post_call"};

// The kernel that made `node` (its `kernel`, which the front end set), whose source holds the
// call; `fallback` when the node names none.
nb::object maker_of(nb::handle node, nb::handle fallback) {
    static Name raise_error{"_raise_error"};
    PyObject* maker = PyObject_GetAttr(node.ptr(), n::kernel.ptr());
    if (!maker) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
        PyErr_Clear();
        return nb::borrow(fallback);
    }
    nb::object held = nb::steal(maker);
    return host::has_attr(held, raise_error.ptr()) ? held : nb::borrow(fallback);
}

// entry.post_call(kernel, call, node), an error it raises reported as one raised by the call,
// located by the kernel that made the node.
void judge_node(nb::handle kernel, nb::handle entry, nb::handle call_node, nb::handle node) {
    try {
        call(entry, post_call, {kernel, call_node, node});
    } catch (nb::python_error& err) {
        if (!err.matches(PyExc_Exception)) throw;
        wrap_eval_error(maker_of(node, kernel), call_node, err);
    }
}

// ---- The judgements that wait for the passes: what reads a compile parameter, which a caller
// may still change between parsing and run_passes. Two kinds of node are kept here, each with
// what judges it: a built-in's node with its registry entry (whose post_call judges it against
// the kernel's compile parameters) and its call; and the conditional jump of a run-time if test
// that only the jeqi form can test, with the test and what it needs of that form.
// _judge_compile_params judges the kept nodes of instruction_list when the passes start.
struct Pending {
    nb::object ref;    // a weak reference to the node, whose death drops the entry
    nb::object entry;  // the registry entry whose post_call judges it, or empty
    nb::object call;   // the call that made it, where a refusal is located
    nb::object test;   // the comparison of the run-time if the jump tests, or empty
    bool wide = false;      // the test's judge result is beyond 16 bits
    bool unloaded = false;  // no capture or receive of the kernel loads the test's register
};

// The kept nodes, by address (each entry's node is alive), and each weak reference's node.
struct PendingTable {
    std::unordered_map<PyObject*, Pending> nodes;
    std::unordered_map<PyObject*, PyObject*> owners;
};

// For the life of the process (never destroyed: its objects outlive the interpreter's end).
PendingTable& pending() {
    static PendingTable* table = new PendingTable();
    return *table;
}

// Called when a kept node dies: its entry goes with it.
PyObject* kept_node_died(PyObject*, PyObject* ref) {
    PendingTable& t = pending();
    Pending gone;  // released after the table is consistent again
    auto owner = t.owners.find(ref);
    if (owner != t.owners.end()) {
        auto it = t.nodes.find(owner->second);
        if (it != t.nodes.end() && it->second.ref.ptr() == ref) {
            gone = std::move(it->second);
            t.nodes.erase(it);
        }
        t.owners.erase(owner);
    }
    Py_RETURN_NONE;
}

PyMethodDef kKeptNodeDied = {"kept_node_died", kept_node_died, METH_O, nullptr};

// The entry of `node` for _judge_compile_params, made when it has none; null when the node
// cannot be weakly referenced.
Pending* keep_for_passes(nb::handle node) {
    static PyObject* on_death = PyCFunction_New(&kKeptNodeDied, nullptr);
    if (!on_death) host::rethrow();
    PendingTable& t = pending();
    auto found = t.nodes.find(node.ptr());
    if (found != t.nodes.end()) return &found->second;
    PyObject* raw = PyWeakref_NewRef(node.ptr(), on_death);
    if (!raw) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
        PyErr_Clear();
        return nullptr;
    }
    Pending kept;
    kept.ref = nb::steal(raw);
    t.owners[raw] = node.ptr();
    return &t.nodes.emplace(node.ptr(), std::move(kept)).first->second;
}

// Refuses the kept test of a jump that takes the beqi form (intra_enable off in `kernel`, the
// kernel compiled), located at the if's test through `maker`, the kernel that parsed it.
void judge_test(nb::handle kernel, nb::handle maker, const Pending& kept) {
    if (intra_enabled(kernel)) return;
    nb::object id = get(get(kept.test, n::left), n::id);
    if (kept.wide) {
        nb::object literal = item(get(kept.test, n::comparators), 0);
        nb::object shown =
            host::steal(PyObject_CallOneArg(S().ast_unparse.ptr(), literal.ptr()));
        report(maker, kept.test,
               joined({cstr("Unsupported judge result "), shown, cstr(" for register "), id,
                       cstr(": the conditional jump takes the beqi form, which tests a 16-bit "
                            "judge result, from 0 to 65535; compare the register with a literal "
                            "in that range, or turn the compile parameter intra_enable on (the "
                            "jeqi form tests 0 to 4294967295)")}));
    }
    if (kept.unloaded)
        report(maker, kept.test,
               joined({cstr("Unallowed test of register "), id,
                       cstr(": the test compares the judge result that a capture or a receive "
                            "loads into the register, and no capture or receive of the kernel "
                            "loads "),
                       id, cstr("; load it first, as in "), id, cstr(" = vx.receive(3) or "), id,
                       cstr(" = vx.capture([0], ...)")}));
}

// The registered built-in's post_call(kernel, call, value) hook, when its entry has one: the
// library judges the node it returned against the kernel's compile parameters, when the
// passes run. A node that cannot be kept is judged now.
void builtin_post_call(nb::handle self, nb::handle name, nb::handle call_node, nb::handle obj) {
    nb::object library = global(n::KernelFunction);
    if (!truth(call(library, n::has_func, {name}))) return;
    nb::object entry = call(library, n::get_func, {name});
    if (!host::has_attr(entry, post_call.ptr())) return;
    Pending* kept = keep_for_passes(obj);
    if (!kept) return judge_node(self, entry, call_node, obj);
    // The same node made again: the last call judges it.
    Pending old = *kept;  // released after the entry is consistent again
    kept->entry = nb::borrow(entry);
    kept->call = nb::borrow(call_node);
}

// Judges the kept nodes of instruction_list, in its order, against this kernel.
nb::object judge_compile_params(nb::handle self, const Bound&) {
    PendingTable& t = pending();
    if (t.nodes.empty()) return nb::none();
    nb::object nodes = host::steal(PySequence_List(get(self, n::instruction_list).ptr()));
    for (const nb::object& node : host::list_items(nodes)) {
        auto it = t.nodes.find(node.ptr());
        if (it == t.nodes.end()) continue;
        Pending kept = it->second;  // held while the hook runs, whatever it does to the table
        if (kept.entry.is_valid()) judge_node(self, kept.entry, kept.call, node);
        if (kept.test.is_valid()) judge_test(self, maker_of(node, self), kept);
    }
    return nb::none();
}

}  // namespace

void keep_form_test(nb::handle self, nb::handle jump, nb::handle test, bool wide,
                    bool unloaded) {
    Pending* kept = keep_for_passes(jump);
    if (!kept) {
        // A jump that cannot be kept is judged now, by the compile parameter as it stands.
        Pending now;
        now.test = nb::borrow(test);
        now.wide = wide;
        now.unloaded = unloaded;
        return judge_test(self, self, now);
    }
    Pending old = *kept;  // released after the entry is consistent again
    kept->test = nb::borrow(test);
    kept->wide = wide;
    kept->unloaded = unloaded;
}

namespace {

nb::object visit_call(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    State& s = S();
    nb::object func = get(node, n::func), obj, builtin;
    if (is_a(func, s.Attribute)) {
        nb::object id = callee_base(self, func, node);
        if (id_is(id, "vx", "vexel")) {
            node = call(self, n::_vx_func_precall, {node});
            obj = call(self, n::_kernel_eval,
                       {node, tables(self, {&n::var_symbol, &n::envelope_symbol,
                                            &n::frame_symbol, &n::register_symbol})});
            builtin = get(func, n::attr);
        } else if (id_is(id, "np", "numpy")) {
            obj = call(self, n::_kernel_eval, {node, tables(self, {&n::var_symbol})});
        } else {
            report(self, node, "Unallowed function call");
        }
    } else if (is_a(func, s.NameNode)) {
        obj = call(self, n::_kernel_eval, {node, tables(self, {})});
    } else {
        report(self, node, "Unallowed function call");
    }
    if (is_a(obj, global(n::IRBase))) {
        set(obj, n::line, get(node, n::lineno));
        set(obj, n::kernel, self);
        if (builtin.is_valid()) builtin_post_call(self, builtin, node, obj);
    }
    return obj;
}

nb::object vx_func_precall(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object name;
    nb::object copy = rewrite_builtin(self, node, name);
    nb::object library = global(n::KernelFunction);
    if (truth(call(library, n::has_func, {name})))
        call(call(library, n::get_func, {name}), n::pre_call, {self, copy});
    return copy;
}

// Raises KernelParseError located at `node` for the error in flight, which stays attached as
// its context.
[[noreturn]] void wrap_eval_error(nb::handle self, nb::handle node, nb::python_error& err) {
    nb::object caught = nb::borrow(err.value());
    report_caught(self, node, err, joined({cstr("Function Parse Error, "), caught}));
}

// compile(Expression(copy of node)) and eval with the module namespace and `local`. Positions
// are filled in only when compile finds some missing (nodes a hook inserted).
nb::object eval_compiled(nb::handle node, nb::handle local) {
    State& s = S();
    nb::object body = shallow_copy(node);
    nb::object expr = host::steal(PyObject_CallOneArg(s.Expression.ptr(), body.ptr()));
    PyObject* code =
        PyObject_CallFunction(s.builtin_compile.ptr(), "Oss", expr.ptr(), "<kernel>", "eval");
    if (!code) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
        PyErr_Clear();
        host::steal(PyObject_CallOneArg(s.ast_fix_missing_locations.ptr(), expr.ptr()));
        code =
            PyObject_CallFunction(s.builtin_compile.ptr(), "Oss", expr.ptr(), "<kernel>", "eval");
    }
    nb::object compiled = host::steal(code);
    return host::steal(PyEval_EvalCode(compiled.ptr(), s.globals.ptr(), local.ptr()));
}

nb::object kernel_eval(nb::handle self, const Bound& v) {
    nb::handle node = v[0], locals_list = v[1];
    if (auto plan = plan_direct(node, locals_list)) {
        try {
            return eval_direct(*plan, self, node, locals_list);
        } catch (nb::python_error& err) {
            if (!err.matches(PyExc_Exception)) throw;
            wrap_eval_error(self, node, err);
        }
    }
    nb::dict local;
    local["self"] = self;
    local["node"] = node;
    local["locals_list"] = locals_list;
    nb::object it = host::steal(PyObject_GetIter(locals_list.ptr()));
    while (PyObject* t = PyIter_Next(it.ptr())) {
        nb::object table = nb::steal(t);
        if (PyDict_Check(table.ptr())) {
            if (PyDict_Update(local.ptr(), table.ptr()) != 0) host::rethrow();
        } else {
            // One argument: the table itself (a tuple given through "O" would be spread).
            static Name update{"update"};
            host::steal(PyObject_CallMethodOneArg(local.ptr(), update.ptr(), table.ptr()));
        }
    }
    if (PyErr_Occurred()) host::rethrow();
    try {
        return eval_compiled(node, local);
    } catch (nb::python_error& err) {
        // The ordinary error family only: interrupts and exit requests pass through.
        if (!err.matches(PyExc_Exception)) throw;
        wrap_eval_error(self, node, err);
    }
}

nb::object visit_binop(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    return call(self, n::_kernel_eval, {node, tables(self, {&n::var_symbol})});
}

nb::object visit_subscript(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    return call(self, n::_kernel_eval, {node, tables(self, {&n::var_symbol})});
}

nb::object visit_constant(nb::handle, const Bound& v) {
    return get(v[0], n::value);
}

nb::object visit_expr(nb::handle self, const Bound& v) {
    nb::object node = nb::borrow(v[0]);
    nb::object obj = visit(self, get(node, n::value));
    nb::object list = get(self, n::instruction_list);
    if (PyTuple_Check(obj.ptr())) {
        nb::object ext = host::steal(PyObject_GetAttrString(list.ptr(), "extend"));
        host::steal(PyObject_CallOneArg(ext.ptr(), obj.ptr()));
    } else {
        append(list, obj);
    }
    return nb::none();
}

}  // namespace

void call_methods(Methods& m) {
    m["_kernel_eval"] = [](host::ClassBuilder& b) {
        b.method<kKernelEval, kernel_eval>(
            "Evaluates an expression at compile time: the module namespace as globals, and as "
            "locals self, node, locals_list and the entries of each table of locals_list in "
            "order. node: an expression syntax node, locals_list: a list of tables (dicts or "
            "iterables of name/value pairs). Returns the value; raises KernelParseError "
            "\"Function Parse Error, <error>\" at node when the evaluation raises.");
    };
    m["_judge_compile_params"] = [](host::ClassBuilder& b) {
        b.method<kJudgeCompileParams, judge_compile_params>(
            "Judges the nodes of instruction_list that the front end kept for it against "
            "compile_params as they stand now: the limits that read a compile parameter, which "
            "a caller may change after parsing. run_passes calls it before the rules. In the "
            "list's order, a built-in call's node goes to its registry entry's "
            "post_call(kernel, call, node) (a frame's frequency and da_srate, a wait's or a "
            "capture's widths and base_clock, a receive channel and intra_enable), and the "
            "conditional jump of a run-time if is refused at the if's test unless "
            "compile_params[\"intra_enable\"] is true (False when absent), when its test needs "
            "the jeqi form: a judge result beyond 65535, or a register that no capture or "
            "receive of the kernel loads. Returns None; raises KernelParseError at the call "
            "(\"Function Parse Error, <the entry's error>\") or at the test for the first node "
            "refused.");
    };
    m["_vx_func_precall"] = [](host::ClassBuilder& b) {
        b.method<kVxFuncPrecall, vx_func_precall>(
            "A copy of a built-in call vx.f(...) that reads f(...), after the built-in's "
            "pre_call hook (when the library has one) was called with the kernel and the copy. "
            "node: an ast.Call. Returns the copy; raises KernelParseError for keyword "
            "arguments.");
    };
    m["visit_Subscript"] = [](host::ClassBuilder& b) {
        b.method<kVisitSubscript, visit_subscript>(
            "A subscript's value, evaluated at compile time against the compile-time "
            "variables. node: an ast.Subscript. Returns the value.");
    };
    m["visit_Call"] = [](host::ClassBuilder& b) {
        b.method<kVisitCall, visit_call>(
            "A call's value: a built-in vx.f(...) (or vexel.f) evaluated against the symbol "
            "tables after its pre_call hook, np.f(...) (or numpy.f) against the compile-time "
            "variables, a plain f(...) against the module namespace. An IR node it returns "
            "gets the call's line and this kernel; a built-in's node is kept for its entry's "
            "post_call, which _judge_compile_params runs when the passes start. node: an "
            "ast.Call. Returns the value; raises KernelParseError for any other callee.");
    };
    m["visit_BinOp"] = [](host::ClassBuilder& b) {
        b.method<kVisitBinOp, visit_binop>(
            "An arithmetic expression's value, evaluated at compile time against the "
            "compile-time variables. node: an ast.BinOp. Returns the value.");
    };
    m["visit_Constant"] = [](host::ClassBuilder& b) {
        b.method<kVisitConstant, visit_constant>(
            "A literal's value. node: an ast.Constant. Returns node.value.");
    };
    m["visit_Expr"] = [](host::ClassBuilder& b) {
        b.method<kVisitExpr, visit_expr>(
            "An expression statement: its value (visited) is appended to instruction_list, the "
            "items of a tuple one by one. node: an ast.Expr. Returns None.");
    };
}

}  // namespace kernel
