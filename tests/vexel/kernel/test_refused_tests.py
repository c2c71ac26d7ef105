"""If tests that no form compiles are refused at the test with what to write instead, never
dropped; compile-time chains are decided by every link; a register is compared only with a judge
result a conditional jump can test."""

import ast

import numpy as np
import pytest

from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes
from tests.vexel.kernel.kit import K, located, ops

HEAD = ("def k():\n    r: vx.Reg = 0\n    v: vx.Var = 3\n    w: vx.Var = [5, 6]\n"
        "    e: vx.Envelope = vx.ins_envelope(np.hanning(8))\n")
LINE = 6
# What the declarations above emit: the register's move and the envelope.
BEFORE = [ops.IRMov, ops.IREnvelope]

LANGUAGE = ("an if test compares a compile-time variable (vx.Var) or a register (vx.Reg), on the "
            "left, with a literal")


def compute_first(value):
    return (f"compute the value into a vx.Var first (c: vx.Var = {value}) and test that: "
            "if c == True:")


def unallowed(test):
    return f"Unallowed if test {test}: {LANGUAGE}; {compute_first(test)}"


def call_test(test):
    return (f"Unallowed if test {test}: a call is a test by itself only when it calls a built-in,"
            f" as in if vx.f(...):; {compute_first(test)}")


def refused(body):
    k = K.Kernel(src=HEAD + body)
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    return k, str(info.value)


@pytest.mark.parametrize("test, msg", [
    # A name declared nowhere.
    ("y == 1", "Unknown variable y in compare: declare it first, as a compile-time variable "
               "(y: vx.Var = 1) or a register (y: vx.Reg = 0)"),
    ("y == v", "Unknown variable y in compare: declare it first, as a compile-time variable "
               "(y: vx.Var = 1) or a register (y: vx.Reg = 0)"),
    # A name declared as something that is neither.
    ("e == 1", f"Unallowed test of e: {LANGUAGE}, as in if v == 1:"),
    # A left side that is a literal, an attribute, a call or an expression.
    ("1 == 1", unallowed("1 == 1")),
    ("3 == v", unallowed("3 == v")),
    ("v.attr == 1", unallowed("v.attr == 1")),
    ("f(v) == 1", unallowed("f(v) == 1")),
    ("np.any(v) == True", unallowed("np.any(v) == True")),
    ("(v + 1) == 4", unallowed("v + 1 == 4")),
    ("v + 1", unallowed("v + 1")),
    ("y + 1", unallowed("y + 1")),
    # A call of anything but a vx. built-in.
    ("np.any(v)", call_test("np.any(v)")),
    ("f(1)", call_test("f(1)")),
    ("f(v)", call_test("f(v)")),
    ("x.f()", call_test("x.f()")),
    # ... that names a register: refused as a test of the register.
    ("f(r)", "Unallowed test of register r: write the register on the left of one == with a "
             "literal on the right, as in if r == 1:"),
    ("np.any(r)", "Unallowed test of register r: write the register on the left of one == with "
                  "a literal on the right, as in if r == 1:"),
])
def test_tests_no_form_compiles_are_located_at_the_test(test, msg):
    k, text = refused(f"    if {test}:\n        vx.wait(1e-6)\n    else:\n        vx.wait(2e-6)\n"
                      "    vx.wait(3e-6)\n")
    assert text == located("k", LINE, test, msg)
    # Neither branch was compiled, and nothing of the statement was emitted.
    assert [type(n) for n in k.instruction_list] == BEFORE


@pytest.mark.parametrize("body, line, segment", [
    # An elif is the if statement of the else branch: located on its own line.
    ("    if v == 4:\n        pass\n    elif y == 1:\n        pass\n", LINE + 2, "y == 1"),
    ("    i: vx.Var = 0\n    for i in range(2):\n        vx.wait(1e-6)\n"
     "        if y == 1:\n            pass\n", LINE + 3, "y == 1"),
    ("    if v == 3:\n        if np.any(v):\n            pass\n", LINE + 1, "np.any(v)"),
    ("    while True:\n        vx.wait(1e-6)\n        if 1 == 1:\n            pass\n",
     LINE + 2, "1 == 1"),
])
def test_refusals_in_nested_statements_name_their_own_line(body, line, segment):
    _, text = refused(body)
    assert text.startswith(located("k", line, segment, ""))


def test_a_refused_test_in_a_branch_not_taken_is_not_looked_at():
    k = K.form_kernel(HEAD + "    if v == 4:\n        if y == 1:\n            pass\n"
                      "        if np.any(v):\n            pass\n")
    assert [type(n) for n in k.instruction_list] == BEFORE


def test_built_in_tests_and_the_suggested_rewrite_compile():
    # A vx. built-in test is still handed to the built-in; the value computed first is tested.
    k = K.form_kernel(HEAD + "    c: vx.Var = np.any(w)\n    if c == True:\n"
                      "        vx.wait(1e-6)\n    d: vx.Var = 1 == v\n    if d == True:\n"
                      "        vx.wait(2e-6)\n")
    assert [n.width for n in k.instruction_list if isinstance(n, ops.IRWait)] == [1e-6]


# ---- compile-time chains: every link, as the host decides a chain

@pytest.mark.parametrize("test, taken", [
    ("v == 3 == 4", False),
    ("v == 3 == 3", True),
    ("v == 4 == 4", False),     # the first link decides when it is false
    ("v == 3 == v == 3", True),
    ("v == 3 == v == 4", False),
    ("w[0] == 5 == 6", False),
    ("w[0] == 5 == 5", True),
    ("w[1] == 6 == 6 == 6", True),
    ("w[1] == 6 == 6 == 7", False),
    ("w[1] == 5 == 5", False),
    # After the first ==, each link takes its own operator, as the host takes it.
    ("v == 3 != 4", True),
    ("v == 3 != 3", False),
    ("v == 4 < 5", False),
    ("v == 3 < 4 <= 4", True),
    ("v == v is not w", True),
    ("v == 3 in w", False),
    ("v == 3 not in w", True),
    ("w[0] == 5 != 6", True),
    ("w[0] == 6 > 5", False),
    ("w[1] == 6 >= 7", False),
])
def test_compile_time_chains_are_decided_by_every_link(test, taken):
    python = eval(test, {}, {"v": 3, "w": [5, 6]})
    assert python is taken
    k = K.form_kernel(HEAD + f"    if {test}:\n        vx.wait(1e-6)\n    else:\n"
                      "        vx.wait(2e-6)\n")
    waits = [n.width for n in k.instruction_list if isinstance(n, ops.IRWait)]
    assert waits == ([1e-6] if taken else [2e-6])


@pytest.mark.parametrize("test, msg", [
    # The first operator is == only, whatever the values.
    ("v != 3", "Compile-time branch only supports == compare"),
    ("v < 4 == 4", "Compile-time branch only supports == compare"),
    ("w[0] != 5", "Compile-time branch only supports == compare"),
    ("w[0] > 6 == 5", "Compile-time branch only supports == compare"),
    # A link the host cannot compute is located, what the host raised kept as its context.
    ("v == 3 < 'a'", "The compile-time comparison cannot be made ('<' not supported between "
                     "instances of 'int' and 'str'): compare values of one kind, as in v == 1"),
    # Every operand is looked at, also after a false link.
    ("v == 4 == q", "Unknown variable q in compare"),
    ("v == 3 == q", "Unknown variable q in compare"),
    ("v == 4 == [3]", "Unsupported compare operand"),
    ("w == w == [5, 6]", "Unsupported compare operand"),
    ("w[0] == 6 == v", "Unsupported compare operand: compare the element with a literal, as in "
                       "v[0] == 1"),
    ("w[0] == 5 < 'a'", "The compile-time comparison cannot be made ('<' not supported between "
                        "instances of 'int' and 'str'): compare values of one kind, as in v == 1"),
])
def test_every_link_of_a_compile_time_chain_is_checked(test, msg):
    k = K.Kernel(src=HEAD + f"    if {test}:\n        pass\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    assert str(info.value) == located("k", LINE, test, msg)
    if "cannot be made" in msg:
        assert isinstance(info.value.__context__, TypeError)


def test_eval_compile_time_compare_gives_the_chain_value():
    k = K.form_kernel("def k(a: vx.Var, b: vx.Var):\n    pass\n", (np.array([1]), 2))
    tests = [(src, ast.parse(src, mode="eval").body) for src in ["b == 2 == 3", "b == 2 == 2",
                                                                 "a == 1"]]
    assert [k._eval_compile_time_compare(node) for _, node in tests[:2]] == [False, True]
    assert k._eval_compile_time_compare(tests[2][1]) == np.array([True])
    # A link with no single truth value, as the host would raise it, is located.
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel("def k(a: vx.Var):\n    if a == 1 == 1:\n        pass\n",
                      (np.array([1, 1]),))
    assert str(info.value).startswith(located("k", 2, "a == 1 == 1", "The compile-time "
                                              "comparison gives no single truth value"))
    assert isinstance(info.value.__context__, ValueError)


# ---- judge results of run-time tests

JUDGE = ("compare the register with an integer literal from 0 to 4294967295 (0 to 65535 unless "
         "intra_enable is on), as in if r == 1:")
BEQI = ("the conditional jump takes the beqi form, which tests a 16-bit judge result, from 0 to "
        "65535; compare the register with a literal in that range, or turn the compile "
        "parameter intra_enable on (the jeqi form tests 0 to 4294967295)")


@pytest.mark.parametrize("literal", ["1.5", "1.0", "'a'", "None", "b'a'", "1j", "...",
                                     "4294967296", "18446744073709551616"])
def test_judge_results_no_jump_can_test_are_refused(literal):
    k, text = refused(f"    if r == {literal}:\n        vx.wait(1e-6)\n")
    test = f"r == {literal}"
    assert text == located("k", LINE, test, f"Unsupported judge result {literal} for register "
                           f"r: {JUDGE}")
    # No conditional jump without its target.
    assert [type(n) for n in k.instruction_list] == BEFORE


# What intra_enable holds when the passes start: absent, or a value the jump-type rule reads
# as off (beqi) or on (jeqi) by its truth.
OFF = [{}, {"intra_enable": False}, {"intra_enable": 0}, {"intra_enable": None}]
ON = [{"intra_enable": True}, {"intra_enable": 1}]


@pytest.mark.parametrize("literal", ["65536", "70000", "0x10000", "4294967295"])
@pytest.mark.parametrize("at_parse", [None, True])
@pytest.mark.parametrize("off, on", list(zip(OFF, ON + ON)))
def test_judge_results_beyond_16_bits_need_the_jeqi_form(literal, at_parse, off, on):
    # The beqi form packs the result into the low 16 bits of its 0xAE<channel><result> word,
    # jeqi (intra_enable on) into 32: the test is judged when the passes start, by intra_enable
    # as it stands then, whatever it was at the parse.
    k = K.Kernel(src=RUN.format(literal))
    if at_parse is not None:
        k.compile_params["intra_enable"] = at_parse
    k.parse()
    k.compile_params.pop("intra_enable")
    k.compile_params.update(off)
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    shown = str(int(literal, 0))
    assert str(info.value) == located("k", 6, f"r == {literal}", f"Unsupported judge result "
                                      f"{shown} for register r: {BEQI}")
    # The same parse compiles once the parameter is on.
    k.compile_params.update(on)
    program = run_passes(k)[-1]
    assert [line.split(" $")[0] for line in program.splitlines() if line.startswith("jeqi")] \
        == [f"jeqi 0x{int(literal, 0):08X}"]
    Abi.compile(program)


RUN = ("def k():\n    r: vx.Reg = 0\n    vx.wait_trig()\n    r = vx.capture([0], 1e-6, 0.0, 0.0)\n"
       "    vx.wait(1.2e-6)\n    if r == {}:\n        vx.wait(1e-6)\n    vx.wait(2e-6)\n")


@pytest.mark.parametrize("literal, intra, printed", [
    ("1", False, "beqi %A0 0xae000001"),
    ("True", False, "beqi %A0 0xae000001"),
    ("False", True, "jeqi 0x00000000"),
    ("65535", False, "beqi %A0 0xae00ffff"),
    ("65535", True, "jeqi 0x0000FFFF"),
    ("65536", True, "jeqi 0x00010000"),
    ("4294967295", True, "jeqi 0xFFFFFFFF"),
])
def test_judge_results_in_range_compile_and_assemble(literal, intra, printed):
    k = K.form_kernel(RUN.format(literal))
    k.compile_params["intra_enable"] = intra
    program = run_passes(k)[-1]
    assert [line.split(" $")[0] for line in program.splitlines()
            if line.startswith(("beqi", "jeqi"))] == [printed]
    Abi.compile(program)
