"""Loops: compile-time unrolling, register loops handed to for_call, and the while True layout."""

import ast

import pytest

from tests.vexel.kernel.kit import K, build, fn, layout, located


def test_compile_time_loop_over_a_call(builtins):
    k = build("""
        def k():
            i: vx.Var = 9
            for i in range(3):
                vx.mark(i * 10)
    """)
    assert layout(k) == [0, 10, 20] and k.var_symbol["i"] == 2


def test_compile_time_loop_over_a_variable_and_a_builtin(builtins, monkeypatch):
    monkeypatch.setattr(K, "span", lambda n: list(range(n)), raising=False)
    k = build("""
        def k():
            v: 'list' = ['a', 'b']
            n: vx.Var = 2
            i: vx.Var = 0
            for i in v:
                vx.mark(i)
            for i in vx.span(n):
                if i == 1:
                    vx.mark('one')
                else:
                    vx.mark('not one')
    """)
    assert layout(k) == ["a", "b", "not one", "one"]


def test_empty_sequence_keeps_the_variable_and_still_refuses_else(builtins):
    k = build("""
        def k():
            i: vx.Var = 'kept'
            for i in range(0):
                vx.mark(i)
    """)
    assert k.var_symbol["i"] == "kept" and k.instruction_list == []
    loop = "for i in range(2):\n        vx.mark(i)\n    else:\n        pass"
    text = "def k():\n    i: vx.Var = 0\n    " + loop + "\n"
    kern = K.Kernel(src=text)
    with pytest.raises(K.KernelParseError) as info:
        kern.parse()
    msg = "Unallowed else condition in Compile-time loops"
    assert str(info.value) == located("k", 3, loop, msg)
    assert layout(kern) == [0, 1]


OVER = ("Unallowed for loop over {}: a compile-time loop runs over a compile-time variable or a "
        "call, as in for i in range(3): or for i in steps: with steps: vx.Var = [0.1, 0.2] "
        "declared first")


@pytest.mark.parametrize("loop, msg", [
    ("for i in [1, 2]:", OVER.format("[1, 2]")),
    ("for i in [0.1, 0.2]:", OVER.format("[0.1, 0.2]")),
    ("for i in (1, 2):", OVER.format("(1, 2)")),
    ("for i in v[0]:", OVER.format("v[0]")),
    ("for i in r:", OVER.format("r")),
    ("for i in five:", "veriable five=5 Unallowed for loop"),
    ("for i in vx.IRNop():", "veriable vx.IRNop()=nop Unallowed for loop"),
    ("for j in range(3):", "the iter variable j is not defined"),
    ("for a, b in range(3):", "Unallowed for loop target a, b"),
    ("for i in range(n):", "Function Parse Error, name 'n' is not defined"),
    ("while 1:", "not allowed while"),
    ("while x:", "not allowed while"),
    ("while False:", "not allowed while"),
    ("for r in vx.mark(1, k=2):", "Function vx.mark could not have keywords"),
    ("for r in a.b.f():", "Unallowed function call"),
])
def test_loop_errors(builtins, loop, msg):
    text = ("def k():\n    i: vx.Var = 0\n    v: 'list' = [[1]]\n    r: vx.Reg = 0\n"
            "    five: vx.Var = 5\n    n: vx.Var = 3\n    " + loop + "\n        pass\n")
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    segment = loop + "\n        pass"
    if "keywords" in msg or "function call" in msg or "Parse Error" in msg:
        call = loop[loop.index(" in ") + 4:-1]
        segment = call
    assert str(info.value) == located("k", 7, segment, msg)


def test_register_loop_calls_for_call(builtins, registry):
    def mark():
        pass

    fn.KernelFunction.wrap(mark)
    k = K.Kernel(src="def k():\n    r: vx.Reg = 0\n"
                     "    for r in vx.mark('seq'):\n        vx.mark('body')\n")
    k.parse()
    entry = fn.KernelFunction.get_func("mark")
    kinds = [e[0] for e in entry.log]
    assert kinds == ["pre_call", "for_call"]
    _, kernel, for_copy, value = entry.log[1]
    stmt = k.top_node.body[0].body[1]
    assert kernel is k and for_copy is not stmt and isinstance(for_copy, ast.For)
    assert for_copy.body is stmt.body and for_copy.iter is stmt.iter
    assert value.mark == "seq" and (value.line, value.kernel) == (3, k)
    assert layout(k) == ["mov0=0"]
    assert isinstance(stmt.iter.func, ast.Attribute)


@pytest.mark.parametrize("decl, kind", [("r: vx.Reg = 0", "register"), ("r: vx.Int = 4", "vx.Int")])
@pytest.mark.parametrize("call", ["vx.mark(1)", "vx.range(3)"])
def test_register_loop_over_a_call_no_builtin_names_is_refused(builtins, decl, kind, call):
    # No registered built-in would run a hook: the loop would vanish without a word.
    k = K.Kernel(src=f"def k():\n    {decl}\n    for r in {call}:\n        vx.mark('x')\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    name = call[3:call.index("(")]
    assert str(info.value) == located(
        "k", 3, f"for r in {call}:\n        vx.mark('x')",
        f"Unallowed for loop on {kind} r over {call}: no built-in vx.{name} gives a register "
        f"loop; declare the loop variable as vx.Var to unroll the loop at compile time, as in "
        f"for i in {call}:")
    assert "x" not in layout(k)


@pytest.mark.parametrize("decl, kind", [("r: vx.Reg = 0", "register"), ("r: vx.Int = 4", "vx.Int")])
@pytest.mark.parametrize("iterable", ["range(3)", "np.arange(3)", "[1]", "v", "v.f()"])
def test_register_loop_over_anything_but_a_builtin_is_refused(builtins, decl, kind, iterable):
    k = K.Kernel(src=f"def k():\n    v: vx.Var = [1]\n    {decl}\n    for r in {iterable}:\n"
                     "        vx.mark('x')\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    assert str(info.value) == located(
        "k", 4, f"for r in {iterable}:\n        vx.mark('x')",
        f"Unallowed for loop on {kind} r: declare the loop variable as vx.Var to unroll the "
        "loop at compile time, or loop over a built-in call, as in for r in vx.f(...):")
    assert "x" not in layout(k)


def test_compile_time_form_wins_for_a_name_in_both_tables(builtins):
    k = K.Kernel(src="def k():\n    i: vx.Var = 0\n    for i in range(2):\n        vx.mark(i)\n")
    k.var_symbol["i"] = 0
    k.register_symbol["i"] = 5  # a name in both tables (the front end never makes one)
    k.visit(k.top_node.body[0].body[1])
    # unrolled twice; inside the built-in call the register entry hides the variable
    assert layout(k) == [5, 5] and k.var_symbol["i"] == 1


def test_while_true_layout(builtins):
    k = build("""
        def k():
            vx.mark('before')
            while True:
                vx.mark('A')
                vx.mark('B')
            else:
                vx.mark('never')
            vx.mark('after')
    """)
    assert layout(k) == ["before", "A", "B", "ph", "A", "B", "jmp", "after"]
    items = k.instruction_list
    first_a, head, second_a, jump = items[1], items[3], items[4], items[6]
    assert first_a is not second_a and jump.target is head
    assert type(first_a.kernel) is K.ScopeKernel and type(second_a.kernel) is K.ScopeKernel
    assert first_a.kernel is not second_a.kernel and first_a.kernel.parent is k
    assert jump.kernel is k and (head.kernel, head.line) == (None, 0)


def test_empty_while_and_nested_while(builtins):
    k = build("""
        def k():
            while True:
                pass
    """)
    assert layout(k) == ["ph", "jmp"] and k.instruction_list[1].target is k.instruction_list[0]
    k = build("""
        def k():
            while True:
                vx.mark('o')
                while True:
                    vx.mark('i')
    """)
    inner = ["i", "ph", "i", "jmp"]
    assert layout(k) == ["o", *inner, "ph", "o", *inner, "jmp"]


def test_declaration_in_while_body_is_reported_on_the_second_pass():
    text = "def k():\n    while True:\n        x: vx.Var = 1\n"
    k = K.Kernel(src=text)
    with pytest.raises(K.KernelParseError, match='\nVariable "x" has been defined$'):
        k.parse()
    assert k.var_symbol == {"x": 1} and k.instruction_list == []


def test_scope_declarations_share_tables_but_not_counters(builtins):
    k = build("""
        def k():
            a: vx.Reg = 0
            while True:
                vx.mark('x')
    """)
    scope = k.create_scope()
    assert scope.register_idx == 1 and scope.register_symbol is k.register_symbol
    scope.visit(ast.parse("r: vx.Reg = 7").body[0])
    assert scope.register_idx == 2 and k.register_idx == 1 and "r" in k.register_symbol
    scope.visit(ast.parse("w: vx.Waveform = 1").body[0])
    assert "w" not in k.waveform_symbol and scope.waveform_symbol == {"w": 1}


def unpacked(result):
    # What `a, b = result` raises in Python, or None.
    try:
        a, b = result
    except Exception as e:  # noqa: BLE001 (any error is the expected outcome)
        return type(e), str(e)
    return None


@pytest.mark.parametrize("make", [lambda: 5, lambda: None, lambda: (1,), lambda: [1, 2, 3],
                                  lambda: iter((1, 2, 3)), lambda: __import__("itertools").count()],
                         ids=["int", "None", "one", "three", "iterator", "endless"])
@pytest.mark.parametrize("hook, src", [
    ("_vx_func_on_for", "    r: vx.Reg = 0\n    for r in vx.mark(1):\n        vx.mark('x')\n"),
    ("_vx_func_on_if", "    r: vx.Reg = 0\n    if vx.mark(1):\n        vx.mark('x')\n"),
], ids=["for", "if"])
def test_hook_results_unpack_as_a_pair_does(builtins, registry, hook, src, make):
    # The front end takes a hook's result as `_, _ = result`: the same errors, and an endless
    # iterator stops at the third item. A register loop needs a built-in of that name.
    def mark():
        pass

    fn.KernelFunction.wrap(mark)

    class Hooked(K.Kernel):
        pass

    setattr(Hooked, hook, lambda self, *args: make())
    k = Hooked(src="def k():\n" + src)
    expected = unpacked(make())
    if expected is None:
        k.parse()
        return
    with pytest.raises(expected[0]) as info:
        k.parse()
    assert str(info.value) == expected[1]
