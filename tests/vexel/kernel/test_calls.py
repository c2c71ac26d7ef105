"""Built-in calls and compile-time evaluation: classification, rewriting, the pre-call hook,
the tables each evaluation sees, stamping and error wrapping."""

import ast

import pytest

from tests.vexel.kernel.kit import K, build, fn, layout, located, ops


def test_expression_statements(builtins):
    k = build('''
        def k():
            "doc"
            vx.mark('a')
            vx.pair('b', 'c')
            vx.boxed('d')
            7
            somename
            np.int64(3)
    ''')
    items = k.instruction_list
    assert items[0] == "doc" and label_of(items[1]) == "a"
    assert [label_of(n) for n in items[2:4]] == ["b", "c"]
    assert isinstance(items[4], list) and label_of(items[4][0]) == "d"
    assert items[5:8] == [7, None, 3]
    assert (items[1].line, items[1].kernel) == (4, k)
    # nodes of a returned tuple or list are not stamped
    assert (items[2].line, items[2].kernel, items[4][0].kernel) == (0, None, None)


def label_of(node):
    return node.mark


def test_vexel_alias_and_ir_classes_in_namespace():
    k = build("""
        def k():
            vexel.IRNop()
            vx.IRJmov(2)
    """)
    assert [type(n) for n in k.instruction_list] == [ops.IRNop, ops.IRJmov]
    assert [n.line for n in k.instruction_list] == [3, 4]


def test_tables_seen_by_each_kind_of_expression(builtins, monkeypatch):
    seen = {}

    def probe(*values):
        seen["probe"] = values
        return None

    monkeypatch.setattr(K, "probe", probe, raising=False)
    k = build("""
        def k():
            v: vx.Var = 2
            r: vx.Reg = 0
            f: vx.Frame = 'frame'
            e: vx.Envelope = 'env'
            vx.probe(v, r, f, e, self is not None, node.func.id, len(locals_list))
            s: vx.Var = np.add(v, 1)
            t: vx.Var = v * 10
            u: 'list' = [v, 9]
            w: vx.Var = u[1]
    """)
    assert seen["probe"] == (2, 0, "frame", "env", True, "probe", 4)
    assert k.var_symbol == {"v": 2, "s": 3, "t": 20, "u": [2, 9], "w": 9}


def test_later_table_wins_and_tables_hide_builtins(builtins, monkeypatch):
    monkeypatch.setattr(K, "echo", lambda *v: v, raising=False)
    k = build("""
        def k():
            x: vx.Var = 1
            x2: vx.Int = 5
            mark: vx.Var = 'hidden'
            out: vx.Var = vx.echo(x, x2, mark)
    """)
    assert k.var_symbol["out"] == (1, 5, "hidden")


def test_register_shadows_variable_in_builtin_call(monkeypatch):
    monkeypatch.setattr(K, "echo", lambda *v: v, raising=False)
    k = K.form_kernel("def k(a: vx.Var = 'var', b: vx.Reg = 0):\n    pass\n")
    k.register_symbol["a"] = 42
    assert k._kernel_eval(ast.parse("echo(a)", mode="eval").body,
                          [k.var_symbol, k.register_symbol]) == (42,)


@pytest.mark.parametrize("line, msg", [
    ("range(n)", "Function Parse Error, name 'n' is not defined"),
    ("vx.nothere(1)", "Function Parse Error, name 'nothere' is not defined"),
    ("np.add(r, 1)", "Function Parse Error, name 'r' is not defined"),
    ("numpy.add(n, 1)", "Function Parse Error, name 'numpy' is not defined"),
    ("n + r", "Function Parse Error, name 'r' is not defined"),
    ("vx.fails('bad value')", "Function Parse Error, bad value"),
    ("vx.mark(x=1)", "Function vx.mark could not have keywords"),
    ("vexel.nothere(x=1)", "Function vx.nothere could not have keywords"),
    ("obj.f(1)", "Unallowed function call"),
    ("f(1)(2)", "Unallowed function call"),
    ("a.b.f()", "Unallowed function call"),
    ("x[0].f()", "Unallowed function call"),
    ("vx.mark(vx.mark(1))", "Function Parse Error, name 'vx' is not defined"),
])
def test_call_errors(builtins, line, msg):
    text = f"def k():\n    n: vx.Var = 1\n    r: vx.Reg = 0\n    {line}\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    assert str(info.value) == located("k", 4, line, msg)


def test_plain_and_numeric_calls_take_keywords():
    k = build("""
        def k():
            a: vx.Var = np.arange(stop=3)
            b: 'list' = sorted([3, 1], reverse=True)
    """)
    assert list(k.var_symbol["a"]) == [0, 1, 2] and k.var_symbol["b"] == [3, 1]


def test_error_is_wrapped_with_its_context(builtins):
    with pytest.raises(K.KernelParseError) as info:
        build("""
            def k():
                vx.fails('x')
        """)
    assert isinstance(info.value.__context__, ValueError)
    assert info.value.__cause__ is None


def test_kernel_parse_error_of_a_builtin_gets_a_second_prefix(monkeypatch):
    def inner():
        raise K.KernelParseError("in kernel z, line 9, \"q\":\nown")

    monkeypatch.setattr(K, "inner", inner, raising=False)
    with pytest.raises(K.KernelParseError) as info:
        build("""
            def k():
                vx.inner()
        """)
    assert str(info.value) == located(
        "k", 3, "vx.inner()", 'Function Parse Error, in kernel z, line 9, "q":\nown')


def test_interrupts_are_not_wrapped(monkeypatch):
    def stop():
        raise KeyboardInterrupt

    monkeypatch.setattr(K, "stop", stop, raising=False)
    with pytest.raises(KeyboardInterrupt):
        build("""
            def k():
                vx.stop()
        """)


def test_bad_table_reaches_the_caller_unchanged():
    k = K.Kernel()
    with pytest.raises(TypeError):
        k._kernel_eval(ast.parse("1", mode="eval").body, [5])
    assert k._kernel_eval(ast.parse("a", mode="eval").body, [[("a", 2)]]) == 2


def test_pre_call_hook_sees_the_rewritten_copy(builtins, registry):
    class Hooked(fn.KernelFunction):
        def pre_call(self, kernel, call):
            self.log.append((kernel, call))
            call.args[0] = ast.Constant("changed")

    def mark():
        pass

    Hooked.wrap(mark)
    k = K.Kernel(src="def k():\n    vx.mark('orig')\n")
    k.parse()
    entry = fn.KernelFunction.get_func("mark")
    (kernel, call), = entry.log
    assert kernel is k and isinstance(call.func, ast.Name) and call.func.id == "mark"
    assert layout(k) == ["changed"]


def test_syntax_tree_keeps_its_vx_form(builtins):
    k = build("""
        def k():
            vx.mark(1)
    """)
    call = k.top_node.body[0].body[0].value
    assert isinstance(call.func, ast.Attribute) and call.func.attr == "mark"


def test_fstring_argument_is_evaluated(builtins):
    k = build("""
        def k():
            v: vx.Var = 3
            vx.mark(f"v={v}")
    """)
    assert layout(k) == ["v=3"]


def test_hook_inserted_nodes_without_positions_are_evaluated(builtins, registry):
    class Hooked(fn.KernelFunction):
        def pre_call(self, kernel, call):
            call.args.append(ast.BinOp(ast.Constant(2), ast.Mult(), ast.Name("v", ast.Load())))

    def pair():
        pass

    Hooked.wrap(pair)
    k = build("""
        def k():
            v: vx.Var = 21
            vx.pair('a')
    """)
    assert [n.mark for n in k.instruction_list] == ["a", 42]


@pytest.mark.parametrize("expr, expected", [
    ("vx.echo(v, 'text', b'raw', 1.5, 2j, None, True, ...)",
     (7, "text", b"raw", 1.5, 2j, None, True, Ellipsis)),
    ("vx.echo(len, self is None, node.func.id, locals_list[0]['v'])", (len, False, "echo", 7)),
    ("vx.echo(-v, [v], (v,), {v: 1}, v + 1)", (-7, [7], (7,), {7: 1}, 8)),
    ("vx.echo(*[v, v])", (7, 7)),
    ("vx.echo(sorted(locals()))", (["e", "locals_list", "node", "self", "v"],)),
    ("echo(1, 2)", (1, 2)),
])
def test_evaluation_sees_the_same_names_on_every_road(monkeypatch, expr, expected):
    def echo(*values):
        return values

    monkeypatch.setattr(K, "echo", echo, raising=False)
    k = K.form_kernel(f"def k(v: vx.Var = 7, e: vx.Var = 0):\n    out: 'tuple' = {expr}\n")
    assert k.var_symbol["out"] == expected


def test_names_resolve_in_order_tables_arguments_module_builtins(monkeypatch):
    def echo(*values):
        return values

    monkeypatch.setattr(K, "echo", echo, raising=False)
    monkeypatch.setattr(K, "len", "module len", raising=False)
    k = K.form_kernel("def k(self: vx.Var = 's'):\n    out: 'tuple' = vx.echo(self, len, abs)\n")
    assert k.var_symbol["out"] == ("s", "module len", abs)


EXPRESSIONS = [
    "v + 1", "v - 2 * 3", "v / 2", "v // 2", "v % 4", "v ** 2", "v << 2", "v >> 1", "v | 8",
    "v ^ 1", "v & 3", "-v", "+v", "~v", "not v", "w[1]", "w[-1]", "w[1:]", "w[::2]", "w[0:2:1]",
    "s.upper()", "d['k']", "(v, w)", "[v, 1]", "np.arange(stop=3).tolist()", "np.add(v, 1)",
    "abs(-v)", "len(w)", "int(arr @ arr)", "sorted(locals())", "sorted(vars())", "dir()",
    "'Kernel' in globals()", "eval('v + 1')", "exec('x = v')", "vars(node)['func'].id",
    "self.name", "len(locals_list)", "f()", "v + s", "w[10]", "nope", "d['missing']", "v / 0",
    "s.nothing", "None", "...", "b'raw'", "2j", "(v)(1)",
]


@pytest.mark.parametrize("expr", EXPRESSIONS)
def test_direct_and_compiled_evaluation_agree(monkeypatch, expr):
    """Every expression gives the same value, or the same error text, whether it is evaluated
    directly or compiled (a conditional expression around it always takes the compiled road)."""

    def echo(*values):
        return values

    monkeypatch.setattr(K, "echo", echo, raising=False)
    head = ("def k(v: vx.Var = 7, w: 'list' = [5, 6, 7], s: vx.Var = 'text', "
            "d: 'dict' = {'k': 1}, arr: vx.Var = np.arange(4), f: vx.Var = locals):\n")

    def outcome(text):
        try:
            k = K.form_kernel(head + f"    out: 'tuple' = vx.echo({text})\n")
        except K.KernelParseError as err:
            return "error", str(err).split("\n", 1)[1]
        value = k.var_symbol["out"][0]
        return "value", sorted(value) if isinstance(value, dict) else value

    assert outcome(expr) == outcome(f"({expr}) if True else 0")


@pytest.mark.parametrize("expr, expected", [
    ("[a, seta(self), a]", [1, 0, 1]),
    ("[seta(self), a]", [0, 1]),
    ("a + seta(self) + a", 2),
    ("[seta(self), locals()['a']]", [0, 1]),
    ("[seta(self), eval('a')]", [0, 1]),
    ("[picka(self)()['a'], a]", [1, 1]),        # the frame reader is known only after the call
    ("[a, clear(self), a]", [1, None, 1]),       # the table emptied meanwhile
    ("sorted(vars(seta(self)))", ["var_symbol"]),  # a frame reader given its own object
])
def test_tables_are_read_as_they_were_before_the_expression_ran(monkeypatch, expr, expected):
    """Evaluation reads a snapshot of the tables taken before the expression runs, on both roads:
    a call that changes a table meanwhile does not change what the names read."""

    class Holder:
        def __init__(self):
            self.var_symbol = 0

    def seta(k):
        k.var_symbol["a"] = 7
        return Holder() if "vars(" in expr else 0

    def picka(k):
        k.var_symbol["a"] = 7
        return locals_reader

    locals_reader = locals
    monkeypatch.setattr(K, "seta", seta, raising=False)
    monkeypatch.setattr(K, "picka", picka, raising=False)
    monkeypatch.setattr(K, "clear", lambda k: k.var_symbol.clear(), raising=False)
    for text in (expr, f"({expr}) if True else 0"):
        k = K.form_kernel(f"def k():\n    a: vx.Var = 1\n    out: vx.Var = {text}\n")
        assert k.var_symbol["out"] == expected


def test_direct_road_is_taken_for_plain_shapes(monkeypatch):
    import sys

    def where():
        return sys._getframe(1).f_code.co_filename

    monkeypatch.setattr(K, "where", where, raising=False)
    k = K.form_kernel("def k():\n    a: vx.Var = vx.where()\n    b: vx.Var = [where()][0]\n"
                      "    c: vx.Var = where() if True else 0\n")
    assert k.var_symbol["a"] != "<kernel>" and k.var_symbol["b"] != "<kernel>"
    assert k.var_symbol["c"] == "<kernel>"


def test_hooks_may_rebind_the_kernel_state_mid_walk(builtins, registry):
    class Meddles(fn.KernelFunction):
        def pre_call(self, kernel, call):
            kernel.instruction_list = ["replaced"]
            kernel.var_symbol = {"late": 1}
            kernel.top_node = None

    def mark():
        pass

    Meddles.wrap(mark)
    k = build("""
        def k():
            v: vx.Var = 0
            vx.mark(late)
            vx.mark(2)
    """)
    assert [getattr(n, "mark", n) for n in k.instruction_list] == ["replaced", 2]


def test_a_builtin_parsing_its_own_kernel_again(monkeypatch):
    seen = []

    def again(kernel):
        if not seen:
            seen.append(None)
            seen[0] = len(kernel.parse())
        return 5

    monkeypatch.setattr(K, "again", again, raising=False)
    k = K.form_kernel("def k():\n    r: vx.Reg = vx.again(self)\n")
    # the inner parse made the list and counter the outer declaration then goes on with
    assert seen == [1] and [(n.idx, n.reg_value) for n in k.instruction_list] == [(0, 5), (1, 5)]


def test_exit_requests_pass_through(monkeypatch):
    def leave():
        raise SystemExit(3)

    monkeypatch.setattr(K, "leave", leave, raising=False)
    with pytest.raises(SystemExit):
        K.form_kernel("def k():\n    vx.leave()\n")
    with pytest.raises(SystemExit):
        K.form_kernel("def k():\n    x: vx.Var = leave() if True else 0\n")


def test_malformed_node_from_a_hook_is_reported_by_compile(builtins, registry):
    class Breaks(fn.KernelFunction):
        def pre_call(self, kernel, call):
            bad = ast.Call(ast.Name("mark", ast.Load()), [ast.Constant(1)], [])
            del bad.func  # required on every host version (3.12 accepts a missing list field)
            call.args[0] = bad

    def mark():
        pass

    Breaks.wrap(mark)
    with pytest.raises(K.KernelParseError) as info:
        build("""
            def k():
                vx.mark(0)
        """)
    text = str(info.value)
    assert text.startswith(located("k", 3, "vx.mark(0)", "Function Parse Error, "))
    assert 'required field "func" missing' in text


class _Copied7(ast.Constant):
    def __copy__(self):
        return ast.Constant(7)


class _Reduced8(ast.Constant):
    def __reduce__(self):
        return (ast.Constant, (8,))


class _ReducedEx9(ast.Constant):
    def __reduce_ex__(self, protocol):
        return (ast.Constant, (9,))


class _State10(ast.Constant):
    def __setstate__(self, state):
        self.__dict__.update(state, value=10)


class _Plain(ast.Constant):
    pass


@pytest.mark.parametrize("cls, value", [
    (_Copied7, 7), (_Reduced8, 8), (_ReducedEx9, 9), (_State10, 10), (_Plain, 1)])
def test_evaluated_node_is_copied_as_copy_copy_copies_it(cls, value):
    # A node class with its own copy hooks is copied through copy.copy; a plain one directly.
    node = cls(1, lineno=1, col_offset=0, end_lineno=1, end_col_offset=1)
    assert K.Kernel()._kernel_eval(node, []) == value
    assert node.value == 1
