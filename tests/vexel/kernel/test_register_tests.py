"""If tests on registers: every shape either compiles to the test it reads as or is refused at
the comparison with what to write instead; none compiles a different program."""

import pytest

import tarvik.vexel.kernel as K
import tarvik.vexel.opnodes as ops

HEAD = ("def k():\n    r: vx.Reg = 0\n    s: vx.Reg = 0\n    i: vx.Int = 2\n    v: vx.Var = 3\n"
        "    w: 'list' = [5, 6]\n")
LINE = 7
AS_EQ = ": test a register with ==, as in if r == 1:"
ON_THE_LEFT = ("write the register on the left of one == with a literal on the right, "
               "as in if r == ")


def located(segment, msg, line=LINE):
    return f'in kernel k, line {line}, "{segment}":\n{msg}'


def refused(test):
    k = K.Kernel(src=HEAD + f"    if {test}:\n        vx.wait(1e-6)\n    vx.wait(2e-6)\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    return k, str(info.value)


@pytest.mark.parametrize("test, msg", [
    ("r != 1", "Unknown comparison operator !=" + AS_EQ),
    ("r >= 1", "Unknown comparison operator >=" + AS_EQ),
    ("r <= 1", "Unknown comparison operator <=" + AS_EQ),
    ("r in 1", "Unknown comparison operator in" + AS_EQ),
    ("r not in 1", "Unknown comparison operator not in" + AS_EQ),
    ("r is 1", "Unknown comparison operator is" + AS_EQ),
    ("r is not 1", "Unknown comparison operator is not" + AS_EQ),
    ("r > 1", "r > 1 are not allowed" + AS_EQ),
    ("r < 1", "r < 1 are not allowed" + AS_EQ),
    ("s>(1)", "s > 1 are not allowed: test a register with ==, as in if s == 1:"),
])
def test_other_operators_are_named_as_written(test, msg):
    # The text is the same on every run: no object's address in it.
    _, text = refused(test)
    assert text == located(test, msg)
    assert refused(test)[1] == text


@pytest.mark.parametrize("test, msg", [
    ("1 == r", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("7 == s", "Unallowed test of register s: " + ON_THE_LEFT.replace(" r ", " s ") + "7:"),
    ("-1 == r", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("1 < r", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("(r == 1) == True", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("True == (r == 1)", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("r.x == 1", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("abs(r) == 1", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    ("1 + r", "Unallowed test of register r: " + ON_THE_LEFT + "1:"),
    # A chain would be compiled as its first link only.
    ("0 == r == 1", "Unallowed chained comparison with register r: " + ON_THE_LEFT + "1:"),
    ("r == 1 == 2", "Unallowed chained comparison with register r: " + ON_THE_LEFT + "1:"),
    ("v == 3 == r", "Unallowed chained comparison with register r: " + ON_THE_LEFT + "1:"),
    ("w[0] == 5 == r", "Unallowed chained comparison with register r: " + ON_THE_LEFT + "1:"),
    # A vx.Int name is no register.
    ("1 == i", "i is a vx.Int value, not a register: declare it as vx.Reg to test it at run "
               "time, or as vx.Var to test it at compile time"),
])
def test_register_tests_the_run_time_form_does_not_compile_are_refused(test, msg):
    k, text = refused(test)
    assert text == located(test, msg)
    # Nothing of the statement was emitted: no branch, no jump without its target.
    assert [type(n) for n in k.instruction_list] == [ops.IRMov, ops.IRMov]


@pytest.mark.parametrize("test, at, msg", [
    ("r == s", "test", "Symbol comparisons are not allowed"),
    ("r", "if", "Unknown judgement type"),
    ("not r == 1", "if", "Unknown judgement type"),
    ("r == 1 and v == 3", "if", "Unknown judgement type"),
    ("r == 1 or s == 1", "if", "Unknown judgement type"),
])
def test_other_register_shapes_stay_located_errors(test, at, msg):
    _, text = refused(test)
    segment = f"if {test}:\n        vx.wait(1e-6)" if at == "if" else test
    assert text == located(segment, msg)


@pytest.mark.parametrize("test", ["r == 1", "(r == 1)", "r == (1)"])
def test_register_on_the_left_of_one_eq_compiles_the_branch(test):
    k = K.form_kernel(HEAD + f"    if {test}:\n        vx.wait(1e-6)\n    vx.wait(2e-6)\n"
                      "    r = vx.receive(3)\n")
    kinds = [type(n) for n in k.instruction_list]
    assert kinds == [ops.IRMov, ops.IRMov, ops.IRJumpConditional, ops.IRJumpInside,
                     ops.IRPlaceholder, ops.IRWait, ops.IRPlaceholder, ops.IRWait, ops.IRNlw]
    jc = k.instruction_list[2]
    assert (jc.idx, jc.result) == (0, 1)


@pytest.mark.parametrize("test, taken", [
    ("v == 3 == 4", None),   # a compile-time chain without a register is decided by every link
    ("v == 3 == 3", 1e-6),
    ("w[0] == 5 == 6", None),
    ("w[0] == 5 == 5", 1e-6),
])
def test_tests_without_a_register_keep_compiling(test, taken):
    k = K.form_kernel(HEAD + f"    if {test}:\n        vx.wait(1e-6)\n    vx.wait(2e-6)\n")
    waits = [n for n in k.instruction_list if isinstance(n, ops.IRWait)]
    assert len(waits) == (2 if taken else 1) and waits[-1].line == LINE + 2


def test_a_register_test_in_a_branch_not_taken_is_not_looked_at():
    k = K.form_kernel(HEAD + "    if v == 4:\n        if 1 == r:\n            pass\n")
    assert [type(n) for n in k.instruction_list] == [ops.IRMov, ops.IRMov]
