"""Branches: run-time if/else layout on registers, compile-time branches, built-in tests and
the comparison errors."""

import ast

import numpy as np
import pytest

from tests.vexel.kernel.kit import K, fn, layout, located, ops

HEAD = "def k():\n    r: vx.Reg = 0\n    s: vx.Reg = 0\n    v: vx.Var = 3\n    w: 'list' = [5, 6]\n"


# Loads of both registers, last: a run-time test compares the judge result a load gives.
LOADS = "    r = vx.receive(1)\n    s = vx.receive(2)\n"
LOADED = ["IRNlw", "IRNlw"]


def kernel_of(body, **kw):
    return K.form_kernel(HEAD + body, **kw)


def test_run_time_if_without_else(builtins):
    k = kernel_of("    if r == 1:\n        vx.mark('if')\n    vx.mark('after')\n" + LOADS)
    assert layout(k) == ["mov0=0", "mov1=0", "jc0==1", "ji", "ph", "if", "ph", "after"] + LOADED
    jc, ji, ph1, body, ph2 = k.instruction_list[2:7]
    assert ph1.tag == jc.tag and ph2.tag == ji.tag and jc.tag != ji.tag
    assert jc.kernel is k and jc.line == 0 and jc.feedback_chnl == 0
    for n in (ji, ph1, ph2):
        assert (n.kernel, n.line) == (None, 0)
    assert (body.line, body.kernel) == (7, k)


def test_run_time_if_else_and_elif(builtins):
    k = kernel_of("    if r == 1:\n        vx.mark('one')\n    elif s == 2:\n"
                  "        vx.mark('two')\n    else:\n        vx.mark('other')\n" + LOADS)
    assert layout(k)[2:] == ["jc0==1", "jc1==2", "other", "ji", "ph", "two", "ph",
                             "ji", "ph", "one", "ph"] + LOADED
    outer_jc, inner_jc = k.instruction_list[2], k.instruction_list[3]
    phs = [n for n in k.instruction_list if isinstance(n, ops.IRPlaceholder)]
    jis = [n for n in k.instruction_list if isinstance(n, ops.IRJumpInside)]
    assert [p.tag for p in phs] == [inner_jc.tag, jis[0].tag, outer_jc.tag, jis[1].tag]


def test_feedback_channel_from_receive():
    k = kernel_of("    r = vx.receive(4)\n    if r == 7:\n        pass\n")
    jc = k.instruction_list[3]
    assert (jc.idx, jc.result, jc.feedback_chnl) == (0, 7, 4)
    assert str(jc).startswith("beqi %A0 0xae040007 $")


@pytest.mark.parametrize("test, taken", [
    ("v == 3", "if"), ("v == 4", "else"), ("w[1] == 6", "if"), ("w[1] == 7", "else"),
    # A chain is decided by all of its links, as the host decides it.
    ("w[0] == 5 == 6", "else"), ("v == 3 == 4", "else"), ("w[0] == 5 == 5", "if"),
    ("v == 3 == 3", "if"),
])
def test_compile_time_branches(builtins, test, taken):
    k = kernel_of(f"    if {test}:\n        vx.mark('if')\n    else:\n        vx.mark('else')\n"
                  "        undeclared == 1\n" if taken == "if" else
                  f"    if {test}:\n        vx.mark('if')\n        r > 1\n    else:\n"
                  "        vx.mark('else')\n")
    assert layout(k)[2:] == [taken]


def test_compile_time_branch_decided_per_iteration(builtins):
    k = kernel_of("    i: vx.Var = 0\n    for i in range(3):\n        if i == 1:\n"
                  "            vx.mark('one')\n        else:\n            vx.mark(i)\n")
    assert layout(k)[2:] == [0, "one", 2]


def test_compile_time_array_compare_uses_its_truth_value():
    k = K.form_kernel("def k(a: vx.Var):\n    if a == 1:\n        vx.IRNop()\n", (np.array([1]),))
    assert len(k.instruction_list) == 1
    # An array of several elements has no single truth value: a located report, with the
    # host's error kept as its context.
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel("def k(a: vx.Var):\n    if a == 1:\n        vx.IRNop()\n",
                      (np.array([1, 1]),))
    assert str(info.value) == located(
        "k", 2, "a == 1", "The compile-time comparison gives no single truth value (The truth "
        "value of an array with more than one element is ambiguous. Use a.any() or a.all()): "
        "compare single values, as in v[0] == 1")
    assert isinstance(info.value.__context__, ValueError)


# Tests of shapes no form compiles are refused: test_refused_tests.py (with a register named:
# test_register_tests.py).


def test_builtin_test_calls_if_call(builtins, registry):
    def mark():
        pass

    fn.KernelFunction.wrap(mark)
    k = K.Kernel(src=HEAD + "    if vx.mark(r):\n        vx.IRNop()\n"
                 "    else:\n        vx.IRNop()\n")
    k.parse()
    stmt = k.top_node.body[0].body[4]
    log = fn.KernelFunction.get_func("mark").log
    assert [e[0] for e in log] == ["pre_call", "if_call"]
    _, kernel, if_copy, value = log[1]
    assert kernel is k and isinstance(if_copy, ast.If) and if_copy is not stmt
    assert if_copy.body is stmt.body and if_copy.orelse is stmt.orelse
    assert value.mark == 0 and value.line == 6
    assert layout(k) == ["mov0=0", "mov1=0"]
    assert isinstance(stmt.test.func, ast.Attribute)


RUN_TIME_ONLY = ("A comparison of register r is only allowed as the test of an if statement, "
                 "as in if r == 1:")


@pytest.mark.parametrize("stmt, segment", [
    ("r == 2", "r == 2"),                   # an expression statement
    ("x: vx.Var = r == 1", "r == 1"),       # a declaration's value
    ("(r == 1,)", "r == 1"),                # reached by the walk inside a display
    ("x: vx.Var = 1 == r", "1 == r"),       # the register on the right
    ("x: vx.Var = v == 3 == r", "v == 3 == r"),
])
def test_run_time_comparison_outside_an_if_test_is_refused(stmt, segment):
    # No conditional jump is emitted without the layout that gives it its target.
    k = K.Kernel(src=HEAD + f"    {stmt}\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    assert str(info.value) == located("k", 6, segment, RUN_TIME_ONLY)
    assert layout(k) == ["mov0=0", "mov1=0"]


@pytest.mark.parametrize("test, msg", [
    ("w[-1] == 6", "Unsupported compare index: index the variable with a literal of 0 or more, "
                   "as in v[0] == 1"),
    ("w[v] == 6", "Unsupported compare index: index the variable with a literal of 0 or more, "
                  "as in v[0] == 1"),
    ("w[0] == v", "Unsupported compare operand: compare the element with a literal, as in "
                  "v[0] == 1"),
    ("w[0] == -5", "Unsupported compare operand: compare the element with a literal, as in "
                   "v[0] == 1"),
    ("w[0][0] == 5", "Unsupported compare operand: index a compile-time variable by its name, "
                     "as in v[0] == 1"),
    ("u[0] == 5", "Unknown variable u in compare: declare it as a compile-time variable first, "
                  "as in u: vx.Var = [1, 2]"),
    ("r[0] == 5", "Unknown variable r in compare: declare it as a compile-time variable first, "
                  "as in r: vx.Var = [1, 2]"),
    ("w[2] == 5", "w[2] cannot be read at compile time (list index out of range): use an index "
                  "that w holds"),
    ("v[0] == 5", "v[0] cannot be read at compile time ('int' object is not subscriptable): use "
                  "an index that v holds"),
    ("w['a'] == 5", "w['a'] cannot be read at compile time (list indices must be integers or "
                    "slices, not str): use an index that w holds"),
])
def test_element_test_errors_are_located_at_the_test(test, msg):
    with pytest.raises(K.KernelParseError) as info:
        kernel_of(f"    if {test}:\n        pass\n")
    assert str(info.value) == located("k", 6, test, msg)


def test_element_test_that_is_no_comparison_is_an_unknown_judgement():
    with pytest.raises(K.KernelParseError) as info:
        kernel_of("    if w[0] + 1:\n        pass\n")
    assert str(info.value) == located("k", 6, "if w[0] + 1:\n        pass",
                                      "Unknown judgement type")


def test_element_of_arrays_compared_without_one_truth_value_is_located():
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel("def k(a: vx.Var):\n    if a[0] == 1:\n        pass\n",
                      ([np.array([1, 2])],))
    assert str(info.value).startswith(located("k", 2, "a[0] == 1", "The compile-time comparison "
                                              "gives no single truth value (The truth value"))


def test_int_name_in_a_comparison_is_refused_as_a_register():
    msg = ("n is a vx.Int value, not a register: declare it as vx.Reg to test it at run time, "
           "or as vx.Var to test it at compile time")
    for stmt in ["if n == 1:\n        pass", "x: vx.Var = n == 1"]:
        with pytest.raises(K.KernelParseError) as info:
            kernel_of(f"    n: vx.Int = 2\n    {stmt}\n")
        assert str(info.value) == located("k", 7, "n == 1", msg)


@pytest.mark.parametrize("stmt, value", [
    ("f: vx.Var = v == 3", True),
    ("f: vx.Var = v == 4", False),
    ("f: vx.Var = w == [5, 6]", True),
    ("f: vx.Var = w[1] == 6", True),
    ("f: vx.Var = 3 == v", True),
])
def test_compile_time_comparison_in_a_value_position_is_its_value(stmt, value):
    k = kernel_of(f"    {stmt}\n")
    assert k.var_symbol["f"] is value


def test_compile_time_comparison_statement_and_default_are_values():
    k = K.form_kernel("def k(v: vx.Var = 3, f: vx.Var = 2 == 2):\n    v == 3\n    v == 4\n")
    assert k.instruction_list == [True, False] and k.var_symbol["f"] is True


LINE = 6


@pytest.mark.parametrize("test, at, msg", [
    ("r + 1", "if", "Unknown judgement type"),
    ("r", "if", "Unknown judgement type"),
    ("not r", "if", "Unknown judgement type"),
    ("r and s", "if", "Unknown judgement type"),
    ("r == x", "test", "Symbol comparisons are not allowed"),
    ("r == s", "test", "Symbol comparisons are not allowed"),
    ("v != 3", "test", "Compile-time branch only supports == compare"),
    ("w[0] != 5", "test", "Compile-time branch only supports == compare"),
    ("w[0] > 5", "test", "Compile-time branch only supports == compare"),
    ("v == q", "test", "Unknown variable q in compare"),
    ("v == r", "test", "Unknown variable r in compare"),
    ("v == [3]", "test", "Unsupported compare operand"),
    ("vx.mark(r, a=1)", "test", "Function vx.mark could not have keywords"),
    ("a.b.f()", "test", "Unallowed function call"),
])
def test_branch_errors(builtins, test, at, msg):
    text = HEAD + f"    if {test}:\n        pass\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    segment = f"if {test}:\n        pass" if at == "if" else test
    assert str(info.value) == located("k", LINE, segment, msg)


AS_EQ = ": test a register with ==, as in if r == 1:"


@pytest.mark.parametrize("test, op", [
    ("r != 1", "!="), ("r >= 1", ">="), ("r <= 1", "<="), ("r in 1", "in"), ("r is 1", "is")])
def test_unknown_operators(test, op):
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + f"    if {test}:\n        pass\n")
    assert str(info.value) == located("k", LINE, test, f"Unknown comparison operator {op}{AS_EQ}")


@pytest.mark.parametrize("test", ["r > 1", "r < 1"])
def test_refused_operators_show_the_comparison(test):
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + f"    if {test}:\n        pass\n")
    assert str(info.value) == located("k", LINE, test, f"{test} are not allowed{AS_EQ}")


def test_unregistered_handlers_and_compare_type():
    k = kernel_of("    pass\n")
    cmp = ast.parse("r >= 1", mode="eval").body  # located on line 1 of the kernel's text
    for name in ["_handle_in", "_handle_noteq", "_handle_gte", "_handle_lte", "_handle_gt"]:
        with pytest.raises(K.KernelParseError) as info:
            getattr(k, name)(cmp.left, cmp.comparators[0], cmp)
        assert str(info.value).endswith("\nr >= 1 are not allowed" + AS_EQ)
    stmt = ast.parse("if r == 1: pass").body[0]
    assert type(k._get_compare_type(stmt)[0]) is ast.Eq
    bad = ast.parse("if r: pass").body[0]
    with pytest.raises(K.KernelParseError, match="\nUnallowed variable declaration$"):
        k._get_compare_type(bad)


def test_if_node_is_left_as_it_was(builtins):
    k = K.Kernel(src=HEAD + "    if r == 1:\n        vx.mark(1)\n    else:\n        vx.mark(2)\n"
                 + LOADS)
    k.parse()
    stmt = k.top_node.body[0].body[4]
    assert len(stmt.body) == 1 and len(stmt.orelse) == 1


def test_compile_time_comparison_statement_leaves_the_program_as_it_was():
    # Its value (a truth value, no IR node) is dropped by the passes like the None it was.
    from tarvik.vexel.passchain import run_passes

    with_statement = K.form_kernel("def k():\n    v: vx.Var = 3\n    v == 3\n    vx.wait(1e-7)\n")
    without = K.form_kernel("def k():\n    v: vx.Var = 3\n    vx.wait(1e-7)\n")
    assert with_statement.instruction_list[0] is True
    assert run_passes(with_statement)[-1] == run_passes(without)[-1]


def spy_kernel(on_compare):
    """A Kernel subclass whose visit_Compare hands each comparison to `on_compare` first."""
    class Spy(K.Kernel):
        def visit_Compare(self, node):
            return on_compare(self, node, super().visit_Compare)
    return Spy


def test_run_time_if_test_is_visited_through_a_subclass_visit_compare(builtins):
    seen = []

    def record(k, node, base):
        seen.append(ast.unparse(node))
        return base(node)

    k = spy_kernel(record).form_kernel(HEAD + "    if r == 1:\n        vx.mark('if')\n"
                                       "    else:\n        vx.mark('else')\n" + LOADS)
    assert seen == ["r == 1"]
    assert layout(k)[2:] == ["jc0==1", "else", "ji", "ph", "if", "ph"] + LOADED
    jc, ph = k.instruction_list[2], k.instruction_list[5]
    assert ph.tag == jc.tag


def test_subclass_visit_compare_gives_the_node_the_layout_jumps_to(builtins):
    # What the override appends last stands where the conditional jump stood: the first
    # placeholder carries its tag.
    def own_jump(k, node, base):
        k.instruction_list.append(K.mark("own"))

    k = spy_kernel(own_jump).form_kernel(HEAD + "    if r == 1:\n        vx.mark('if')\n")
    assert layout(k)[2:] == ["own", "ji", "ph", "if", "ph"]
    assert k.instruction_list[4].tag == k.instruction_list[2].tag


def test_only_the_if_test_being_laid_out_becomes_a_jump(builtins):
    # Another comparison of the register visited meanwhile is a value, and refused as one; the
    # test is a value again once its if statement is done.
    def visit_another(k, node, base):
        other = ast.copy_location(
            ast.Compare(left=node.left, ops=[ast.Eq()], comparators=[ast.Constant(2)]), node)
        return base(other)

    with pytest.raises(K.KernelParseError) as info:
        spy_kernel(visit_another).form_kernel(HEAD + "    if r == 1:\n        vx.mark('if')\n")
    assert str(info.value) == located("k", 6, "r == 1", RUN_TIME_ONLY)

    k = kernel_of("    if r == 1:\n        vx.mark('if')\n" + LOADS)
    test = k.top_node.body[0].body[4].test
    with pytest.raises(K.KernelParseError) as info:
        k.visit_Compare(test)
    assert str(info.value) == located("k", 6, "r == 1", RUN_TIME_ONLY)
    assert layout(k)[2:] == ["jc0==1", "ji", "ph", "if", "ph"] + LOADED
