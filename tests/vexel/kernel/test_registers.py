"""Registers the words can hold and tests that can be true: a register value movi cannot load,
a ninth register, a register parameter without a value and a run-time if on a register that no
capture or receive loads are refused at the statement; keywords a kernel's **kwargs takes are
ignored."""

import numpy as np
import pytest

from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes
from tests.vexel.kernel.kit import K, build, fn, layout, located, ops

vx = fn


def value_msg(shown, name="r"):
    return (f"Unallowed register value {shown} for {name}: a register holds an integer from "
            f"-2147483648 to 2147483647, as in {name}: vx.Reg = 0")


def refusal(text, args=None, kwargs=None):
    k = K.Kernel(args=args, kwargs=kwargs, src=text)
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    return k, str(info.value)


# ---- register values: what movi loads, a signed 32-bit integer

@pytest.mark.parametrize("value, shown", [
    ("1.5", "1.5"), ("2.0", "2.0"), ("2 ** 40", "1099511627776"), ("2 ** 31", "2147483648"),
    ("-2 ** 31 - 1", "-2147483649"), ("True", "True"), ("'a'", "'a'"), ("None", "None"),
    ("np.int64(2 ** 40)", repr(np.int64(2 ** 40))), ("[1]", "[1]"),
])
def test_register_values_movi_cannot_load_are_refused(value, shown):
    decl = f"r: vx.Reg = {value}"
    k, text = refusal(f"def k():\n    q: vx.Reg = 0\n    {decl}\n    vx.wait(1e-7)\n")
    assert text == located("k", 3, decl, value_msg(shown))
    # Nothing of the refused declaration: no move, no register taken.
    assert layout(k) == ["mov0=0"] and k.register_idx == 1 and "r" not in k.register_symbol


@pytest.mark.parametrize("value, printed", [
    ("2 ** 31 - 1", "movi %A0 2147483647"), ("-2 ** 31", "movi %A0 -2147483648"),
    ("np.int64(5)", "movi %A0 5"), ("0", "movi %A0 0"), ("", "movi %A0 1"),
])
def test_register_values_in_range_compile_and_assemble(value, printed):
    k = K.form_kernel(f"def k():\n    r: vx.Reg{' = ' + value if value else ''}\n"
                      "    vx.wait(1e-7)\n")
    program = run_passes(k)[-1]
    assert program.splitlines()[0].split("#")[0].strip() == printed
    Abi.compile(program)


@pytest.mark.parametrize("sig, args, kwargs, segment, msg", [
    ("r: vx.Reg", None, None, "r: vx.Reg", "Register parameter r has no value: pass one when "
     "calling the kernel, or give it a default, as in r: vx.Reg = 0"),
    ("r: vx.Reg", (None,), None, "r: vx.Reg", "Register parameter r has no value: pass one when "
     "calling the kernel, or give it a default, as in r: vx.Reg = 0"),
    ("r: vx.Reg = 1.5", None, None, "r: vx.Reg", value_msg("1.5")),
    ("r: vx.Reg = 0", (2 ** 40,), None, "r: vx.Reg", value_msg("1099511627776")),
    ("r: vx.Reg = 0", None, {"r": 0.5}, "r: vx.Reg", value_msg("0.5")),
])
def test_register_parameters_movi_cannot_load_are_refused_at_the_parameter(sig, args, kwargs,
                                                                           segment, msg):
    _, text = refusal(f"def k({sig}):\n    vx.wait(1e-7)\n", args, kwargs)
    assert text == located("k", 1, segment, msg)


def test_a_var_parameter_without_a_value_keeps_none():
    k = K.form_kernel("def k(a: vx.Var, r: vx.Reg = 4):\n    pass\n")
    assert k.var_symbol == {"a": None} and layout(k) == ["mov0=4"]


def test_a_ninth_register_is_refused():
    names = [f"r{i}" for i in range(9)]
    decls = "".join(f"    {n}: vx.Reg = {i}\n" for i, n in enumerate(names))
    k, text = refusal("def k():\n" + decls + "    vx.wait(1e-7)\n")
    assert text == located("k", 10, "r8: vx.Reg = 8", "Unallowed register r8: a kernel has "
                           "eight registers, %A0 to %A7, and r8 would be %A8; keep values known "
                           "while compiling in vx.Var names")
    assert layout(k) == [f"mov{i}={i}" for i in range(8)]
    # Eight assemble; the ninth as a parameter is refused at the parameter.
    eight = K.form_kernel("def k():\n" + "".join(decls.splitlines(True)[:8])
                          + "    vx.wait(1e-7)\n")
    program = run_passes(eight)[-1]
    assert "movi %A7 7" in program
    Abi.compile(program)
    _, text = refusal("def k(p: vx.Reg = 1):\n" + "".join(decls.splitlines(True)[:8]))
    assert text == located("k", 9, "r7: vx.Reg = 7", "Unallowed register r7: a kernel has "
                           "eight registers, %A0 to %A7, and r7 would be %A8; keep values known "
                           "while compiling in vx.Var names")


# ---- run-time if tests: the judge result a capture or receive loads

def unloaded(name):
    return (f"Unallowed test of register {name}: the test compares the judge result that a "
            f"capture or a receive loads into the register, and no capture or receive of the "
            f"kernel loads {name}; load it first, as in {name} = vx.receive(3) or "
            f"{name} = vx.capture([0], ...)")


HEAD = "def k():\n    r: vx.Reg = 1\n    s: vx.Reg = 0\n    v: vx.Var = 2\n    vx.wait_trig()\n"


@pytest.mark.parametrize("body, line, test, name", [
    # the kernel: a register only a declaration set
    ("    if r == 1:\n        vx.wait(1e-7)\n", 6, "r == 1", "r"),
    # another register loaded, not this one
    ("    s = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n", 7, "r == 1", "r"),
    # the load in a compile-time branch not taken
    ("    if v == 3:\n        r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n", 8,
     "r == 1", "r"),
    # the first test of an unloaded register, in a loop and a nested branch
    ("    r = vx.receive(2)\n    while True:\n        if r == 1:\n            if s == 0:\n"
     "                vx.wait(1e-7)\n", 9, "s == 0", "s"),
    # an elif on an unloaded register
    ("    r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n    elif s == 2:\n"
     "        vx.wait(2e-7)\n", 9, "s == 2", "s"),
])
def test_a_test_of_a_register_no_load_sets_is_refused(body, line, test, name):
    # Refused when the passes start with intra_enable off: the beqi form reads the register.
    k = K.form_kernel(HEAD + body)
    before = [vars(node).copy() for node in k.instruction_list]
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value) == located("k", line, test, unloaded(name))
    # Judged before any pass touched a node, by the kernel's own judgement step; the report of
    # the checkers' records has nothing to add.
    assert [vars(node) for node in k.instruction_list] == before
    with pytest.raises(K.KernelParseError) as again:
        k._judge_compile_params()
    assert str(again.value) == str(info.value)
    assert k.with_error([]) is None
    # The same parse compiles with the jeqi form, which names no register.
    k.compile_params["intra_enable"] = True
    program = run_passes(k)[-1]
    assert "beqi" not in program and "jeqi 0x" in program
    Abi.compile(program)


@pytest.mark.parametrize("body", [
    "    r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n",
    "    r = vx.capture([0], 1e-6, 0.0, 0.0)\n    vx.wait(1.2e-6)\n    if r == 1:\n"
    "        vx.wait(1e-7)\n",
    # loaded later in the loop: the test of the next pass reads it
    "    while True:\n        if r == 1:\n            vx.wait(1e-7)\n        r = vx.receive(2)\n"
    "        vx.wait(1e-7)\n",
    # loaded in a branch, or in a compile-time loop
    "    if v == 2:\n        r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n",
    "    i: vx.Var = 0\n    for i in range(2):\n        r = vx.receive(2)\n        vx.wait(1e-7)\n"
    "    if r == 1:\n        vx.wait(1e-7)\n",
])
def test_a_test_of_a_loaded_register_compiles(body):
    k = K.form_kernel(HEAD + body)
    Abi.compile(run_passes(k)[-1])


@pytest.mark.parametrize("set_before_parse", [False, True])
def test_the_jeqi_form_reads_no_register(set_before_parse):
    # With intra_enable on, the jump takes the jeqi form, which names no register: nothing
    # needs loading, whether the parameter was set before the parse or after it.
    k = K.Kernel(src=HEAD + "    if r == 1:\n        vx.wait(1e-7)\n")
    if set_before_parse:
        k.compile_params["intra_enable"] = True
    k.parse()
    k.compile_params["intra_enable"] = True
    program = run_passes(k)[-1]
    assert any(line.startswith("jeqi 0x00000001 ") for line in program.splitlines())
    Abi.compile(program)


def test_a_kernel_called_again_is_judged_by_its_new_parse():
    k = K.form_kernel("def k(load: vx.Var = 0):\n    r: vx.Reg = 0\n    if load == 1:\n"
                      "        r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n")
    with pytest.raises(K.KernelParseError, match="no capture or receive of the kernel loads r"):
        run_passes(k)
    k(1)
    Abi.compile(run_passes(k)[-1])
    k(0)
    with pytest.raises(K.KernelParseError, match="no capture or receive of the kernel loads r"):
        run_passes(k)


def test_kept_tests_keep_no_kernel_and_no_jump_alive():
    import gc
    import weakref

    k = K.form_kernel(HEAD + "    if r == 1:\n        vx.wait(1e-7)\n")
    jump = [node for node in k.instruction_list if isinstance(node, ops.IRJumpConditional)]
    alive = weakref.ref(k), weakref.ref(jump[0])
    del k, jump
    gc.collect()
    assert [ref() for ref in alive] == [None, None]


def test_a_jump_without_weak_references_is_judged_at_the_parse(monkeypatch):
    # A caller's jump_conditional whose node cannot be kept for the passes: its test is judged
    # when the kernel is parsed, by intra_enable as it then stands.
    import types

    def jump(register, result, channel):
        return types.SimpleNamespace(idx=register, result=result, channel=channel, tag=None)

    monkeypatch.setattr(K, "jump_conditional", jump)
    text = HEAD + "    if r == 1:\n        vx.wait(1e-7)\n"
    k = K.Kernel(src=text)
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    assert str(info.value) == located("k", 6, "r == 1", unloaded("r"))
    k = K.Kernel(src=text)
    k.compile_params["intra_enable"] = True
    k.parse()
    assert [type(node) for node in k.instruction_list].count(types.SimpleNamespace) == 1


# ---- **kwargs: the keywords it takes are ignored

def test_kwargs_take_unknown_keywords_and_the_kernel_ignores_them():
    k = K.form_kernel("def k(a: vx.Var = 1, **kw):\n    vx.wait(1e-7)\n", None, {"zz": 2})
    assert k.var_symbol == {"a": 1} and len(k.instruction_list) == 1
    k = K.form_kernel("def k(a: vx.Var = 1, **kw):\n    pass\n", None, {"zz": 2, "a": 5})
    assert k.var_symbol == {"a": 5}
    assert k(7, kw=3, zz=4) == [] and k.var_symbol == {"a": 7}


def keyword_kernel(amp: vx.Var = 0.5, **rest):
    vx.wait(1e-7)


def test_kwargs_through_the_decorator():
    k = K.kernel(keyword_kernel)(ampp=0.2)
    assert k.var_symbol == {"amp": 0.5}
    # without **kwargs the same call stays a located error (test_declarations.py)
    with pytest.raises(K.KernelParseError, match="got an unexpected keyword argument 'ampp'$"):
        build("def k(amp: vx.Var = 0.5):\n    pass\n", None, {"ampp": 0.2})


def test_a_jump_conditional_without_a_register_number_is_not_judged(monkeypatch):
    # The module's jump_conditional replaced by one whose node names no register: the front end
    # lays it out and leaves it to the caller.
    import tarvik.vexel.opnodes as ops

    monkeypatch.setattr(K, "jump_conditional", lambda reg, result, channel: ops.IRNop())
    k = K.form_kernel(HEAD + "    if r == 1:\n        vx.wait(1e-7)\n")
    assert [type(n) for n in k.instruction_list][2:4] == [ops.IRWaitTrig, ops.IRNop]
