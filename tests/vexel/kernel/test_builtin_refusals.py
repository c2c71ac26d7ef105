"""Built-in calls that would compile into another program are refused, located at the kernel's
statement: capture channels outside 0 to 7, negative waits and amplitudes, and built-ins used as
an if test or a register loop."""

import numpy as np
import pytest

import tarvik.vexel._functions as fn
import tarvik.vexel.kernel as K
from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes
from tests.vexel.kernel.kit import located

HEAD = ("def k():\n    env: vx.Envelope = vx.ins_envelope(np.hanning(64))\n"
        "    r: vx.Reg = 0\n    i: vx.Var = 0\n    vx.wait_trig()\n")
CHANNELS = "list input channel numbers from 0 to 7, as in vx.capture([0, 3], ...)"
WAIT = "give the time to wait in seconds, 0 or more, as in vx.wait(1e-7)"
AMP = ("give an amplitude from 0 to 1 (a fraction of full scale), and add np.pi to the phase to "
       "play the opposite sign")
IF_TEST = ("gives no value to branch on; call it on a line of its own, and branch on a register, "
           "as in if r == 1:")
FOR_LOOP = ("gives no register loop; call it on a line of its own, and unroll a loop with a "
            "compile-time variable, as in for i in range(3):")


def refused(stmt):
    """The text of the error a kernel of HEAD and `stmt` (line 6) raises while parsing."""
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + stmt)
    return str(info.value)


def program(stmt):
    """The program text of a kernel of HEAD, `stmt` and a closing wait, as Abi.compile takes it."""
    text = run_passes(K.form_kernel(HEAD + stmt + "    vx.wait(1e-7)\n"))[-1]
    Abi.compile(text)
    return [line.split("#")[0].strip() for line in text.splitlines()]


@pytest.mark.parametrize("call, msg", [
    ("vx.capture([8], 1e-6, 0.0, 0.0)", f"Capture channel 8 is outside 0 to 7: {CHANNELS}"),
    ("vx.capture([-1], 1e-6, 0.0, 0.0)", f"Capture channel -1 is outside 0 to 7: {CHANNELS}"),
    ("vx.capture([0, 9], 1e-6, 0.0, 0.0)", f"Capture channel 9 is outside 0 to 7: {CHANNELS}"),
    ("vx.capture([2 ** 70], 1e-6, 0.0, 0.0)",
     f"Capture channel 1180591620717411303424 is outside 0 to 7: {CHANNELS}"),
    ("vx.capture([1.0], 1e-6, 0.0, 0.0)", f"Capture channel 1.0 is no integer: {CHANNELS}"),
    ("vx.capture(['3'], 1e-6, 0.0, 0.0)", f"Capture channel '3' is no integer: {CHANNELS}"),
    ("vx.wait(-1e-7)", f"Wait width -1e-07 is negative: {WAIT}"),
    ("vx.wait(-1)", f"Wait width -1 is negative: {WAIT}"),
    ("vx.play(0, env, -0.5, 0, 0, 0)", f"Play amplitude -0.5 is negative: {AMP}"),
    ("vx.play(0, env, -1, 0, 0, 0)", f"Play amplitude -1 is negative: {AMP}"),
])
@pytest.mark.parametrize("form", ["{call}", "for i in range(2):\n        {call}",
                                  "while True:\n        {call}"])
def test_builtin_argument_that_would_change_the_program_is_refused_at_the_call(call, msg, form):
    # The built-in's own ValueError becomes the front end's located error, and stays attached.
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + "    " + form.format(call=call) + "\n")
    assert str(info.value) == located(
        "k", 6 + form.count("\n"), call, "Function Parse Error, " + msg)
    assert type(info.value.__context__) is ValueError and str(info.value.__context__) == msg


@pytest.mark.parametrize("channels, msg", [
    ("[8]", "Capture channel 8 is outside 0 to 7"),
    ("[0, 1.5]", "Capture channel 1.5 is no integer"),
])
def test_capture_into_a_register_refuses_its_channels_at_the_call(channels, msg):
    call = f"vx.capture({channels}, 1e-6, 0.0, 0.0)"
    assert refused(f"    r = {call}\n") == located(
        "k", 6, call, f"Function Parse Error, {msg}: {CHANNELS}")


@pytest.mark.parametrize("stmt, segment, msg", [
    ("if vx.wait_trig():\n        vx.wait(1e-7)", "vx.wait_trig()",
     f"Unallowed if test: vx.wait_trig(...) {IF_TEST}"),
    ("if vx.capture([0], 1e-6, 0.0, 0.0):\n        vx.wait(1e-7)\n    else:\n        pass",
     "vx.capture([0], 1e-6, 0.0, 0.0)", f"Unallowed if test: vx.capture(...) {IF_TEST}"),
    ("for r in vx.wait(1e-7):\n        vx.wait(1e-7)", None,
     f"Unallowed for loop over vx.wait(...): it {FOR_LOOP}"),
    ("for r in vx.receive(1):\n        pass", None,
     f"Unallowed for loop over vx.receive(...): it {FOR_LOOP}"),
])
@pytest.mark.parametrize("inside_while", [False, True])
def test_builtin_as_if_test_or_register_loop_is_refused(stmt, segment, msg, inside_while):
    source = "    " + stmt
    if inside_while:
        source = "    while True:\n" + "\n".join("    " + line for line in source.split("\n"))
    # A loop is located at the whole statement (as the other refused loops are), an if test at
    # the test itself.
    if segment is None:
        segment = source[source.index("for "):]
    assert refused(source + "\n") == located("k", 7 if inside_while else 6, segment, msg)


def test_a_user_entry_under_a_builtins_name_keeps_its_own_hooks(registry):
    # Registering under a built-in's name replaces the built-in's entry: its hooks run instead.
    def wait_trig():
        pass

    fn.KernelFunction.wrap(wait_trig)
    k = K.form_kernel(HEAD + "    if vx.wait_trig():\n        pass\n")
    log = fn.KernelFunction.get_func("wait_trig").log
    assert [e[0] for e in log] == ["pre_call", "pre_call", "if_call"]  # HEAD calls it once
    assert [type(n).__name__ for n in k.instruction_list][-1] == "IRWaitTrig"


@pytest.mark.parametrize("stmt, expected", [
    # Channels 0 to 7 in any order, numpy integers and truth values as numbers.
    ("r = vx.capture([7, 0, 3], 1e-6, 0.0, 0.0)\n", "capi 0b10001001 250 0 0 0b0111"),
    ("r = vx.capture([np.int64(5), True], 1e-6, 0.0, 0.0)\n", "capi 0b00100010 250 0 0 0b0111"),
    ("vx.capture([], 1e-6, 0.0, 0.0)\n", "capi 0b00000000 250 0 0 0b0111"),
    # A zero wait and a zero amplitude, and an amplitude so slightly negative that it is
    # played as 0, compile as before.
    ("vx.wait(0)\n    vx.wait(-0.0)\n", None),
    ("vx.play(0, env, 0, 0, 0, 0)\n", "plyi 0 0 2 0 0 0 0"),
    ("vx.play(0, env, -1e-5, 0, 0, 0)\n", "plyi 0 0 2 0 0 0 0"),
    ("vx.play(0, env, -0.5 / 32767, 0, 0, 0)\n", "plyi 0 0 2 0 0 0 0"),
    ("vx.play(0, env, 1, 0, 0, 0)\n", "plyi 0 0 2 32767 0 0 0"),
])
def test_arguments_within_range_compile_as_before(stmt, expected):
    lines = program("    " + stmt)
    if expected is not None:
        assert expected in lines
    else:
        assert program("    pass\n") == lines


def test_amplitude_over_one_stays_the_checkers_error():
    with pytest.raises(Exception) as info:
        run_passes(K.form_kernel(HEAD + "    vx.play(0, env, 2, 0, 0, 0)\n    vx.wait(1e-7)\n"))
    assert type(info.value).__name__ == "PlayError"
    assert str(info.value) == located(
        "k", 6, "vx.play(0, env, 2, 0, 0, 0)",
        "[error 0x1000]-PlayError Play-Wave has a playback amplitude of more than 1")
