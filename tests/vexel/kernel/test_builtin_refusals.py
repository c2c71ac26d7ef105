"""Built-in calls that would compile into another program, or into a line the assembler cannot
pack, are refused, located at the kernel's statement: capture channels outside 0 to 7, negative
waits and amplitudes, arguments outside what the instruction words hold, register names where a
number is wanted, and built-ins used as an if test or a register loop."""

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
FRAME_INDEX = "give the frame's index from 0 to 31, as in vx.frame(100e6, 0.0, 0)"
PLAY_FRAME = ("give the frame's index (0 to 31, as vx.frame sets it), as in "
              "vx.play(0, shape, 0.5, 0, 0, 0)")
BIAS = "give the bias operand as an integer from 0 to 255, as in vx.play(0, shape, 0.5, 0, 0, 0)"
REGISTER = ("inside a built-in call a register's name stands for its number ({n}), not for the "
            "value it holds at run time; give {param} a number or a compile-time variable "
            "(vx.Var)")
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
    # Arguments the instruction words cannot hold (they failed in run_passes or Abi.compile);
    # those whose range reads a compile parameter are judged by run_passes
    # (test_compile_param_limits.py).
    ("vx.frame(1e8, 0.0, 32)", f"Frame index 32 is outside 0 to 31: {FRAME_INDEX}"),
    ("vx.frame(1e8, 0.0, -1)", f"Frame index -1 is outside 0 to 31: {FRAME_INDEX}"),
    ("vx.frame(1e8, 0.0, 0.0)", f"Frame index 0.0 is no integer: {FRAME_INDEX}"),
    ("vx.frame(np.nan, 0.0, 0)", "Frame frequency nan is no finite number: give the frequency in "
                                 "hertz, as in vx.frame(100e6, 0.0, 0)"),
    ("vx.play(0.0, env, 0.5, 0, 0, 0)", f"Play frame 0.0 is no integer: {PLAY_FRAME}"),
    ("vx.play(256, env, 0.5, 0, 0, 0)", f"Play frame 256 is outside 0 to 255: {PLAY_FRAME}"),
    ("vx.play(0, env, 0.5, 256, 0, 0)", f"Play bias 256 is outside 0 to 255: {BIAS}"),
    ("vx.play(0, env, np.nan, 0, 0, 0)", f"Play amplitude nan is no finite number: {AMP}"),
    ("vx.wait(np.inf)", f"Wait width inf is no finite number: {WAIT}"),
    ("vx.capture([0], 1e-5, 0.0, 0.0)",
     "Capture acquisition width 1e-05 is longer than 8.192e-06 s: split the acquisition into "
     "captures of at most 8.192e-06 s"),
    # Envelope samples the cache cannot take, and an amplitude the envelope would ignore.
    ("vx.ins_envelope(np.array([0.5, np.nan] * 32))", "Envelope sample 1 is nan: give finite "
                                                      "samples from -1 to 1"),
    ("vx.ins_envelope(np.hanning(64) * 0.5j)",
     "Envelope samples are complex: vx.ins_envelope takes real samples; give the I and Q parts "
     "to vx.ins_complex_envelope(samples.real, samples.imag)"),
    ("vx.ins_envelope([0.5] * 64)", "Envelope samples are a list, not a numpy array: give an "
                                    "array, as in vx.ins_envelope(np.array(samples))"),
    ("vx.ins_envelope(np.ones((2, 64)) / 2)", "Envelope samples have the shape (2, 64): give a "
                                              "one-dimensional array of samples"),
    ("vx.ins_envelope(np.hanning(64), None, 0.5)",
     "Envelope amp 0.5 has no effect: scale the samples instead, as in vx.ins_envelope(0.5 * "
     "np.hanning(64)), or give the amplitude to vx.play"),
    ("vx.ins_complex_envelope(np.ones(64) * 0.5j, np.ones(64) / 2)",
     "Complex envelope I samples are complex: give the real I and Q parts apart, as in "
     "vx.ins_complex_envelope(samples.real, samples.imag)"),
    ("vx.ins_complex_envelope(np.ones(64) / 2, np.ones(32) / 2)",
     "Complex envelope I and Q samples have the shapes (64,) and (32,): give arrays of one shape"),
    ("vx.ins_complex_envelope(np.ones(64) / 2, np.full(64, np.inf))",
     "Complex envelope Q sample 0 is inf: give finite samples from -1 to 1"),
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


@pytest.mark.parametrize("call, param", [
    ("vx.play(0, env, r, 0, 0, 0)", "amp"),
    ("vx.play(r, env, 0.5, 0, 0, 0)", "frame"),
    ("vx.wait(r)", "width"),
    ("vx.wait(r * 1e-9)", "width"),
    ("vx.frame(1e8, 0.0, r)", "idx"),
    ("vx.capture([0, r], 1e-6, 0.0, 0.0)", "freq_list"),
    ("vx.receive(r)", "feedback_rd_chnl"),
])
@pytest.mark.parametrize("form", ["{call}", "for i in range(2):\n        {call}",
                                  "while True:\n        {call}"])
def test_a_register_where_a_number_is_wanted_is_refused_at_the_call(call, param, form):
    # r would be compiled as its register number 0 (a play at amplitude 0, a wait of nothing).
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + "    " + form.format(call=call) + "\n")
    assert str(info.value) == located(
        "k", 6 + form.count("\n"), call,
        f"Unallowed register r as {param} of vx.{call[3:call.index('(')]}(...): "
        + REGISTER.format(n=0, param=param))


def test_register_refusal_names_the_registers_number_and_spares_other_names():
    text = ("def k(level: vx.Reg = 1, n: vx.Int = 3, v: vx.Var = 0.25):\n"
            "    seen: vx.Reg = 0\n    env: vx.Envelope = vx.ins_envelope(np.hanning(64))\n"
            "    vx.wait_trig()\n    vx.play(n - 3, env, v, 0, 0, 0)\n"
            "    vx.wait((lambda seen: seen * 1e-9)(40))\n")
    assert "plyi 0 0 2 8192 0 0 0" in [line.split("#")[0].strip() for line in
                                        run_passes(K.form_kernel(text))[-1].splitlines()]
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text + "    vx.play(0, env, seen, 0, 0, 0)\n")
    # Parameters bind from the last: v, n, then level takes register 0; seen is register 1.
    assert str(info.value) == located(
        "k", 7, "vx.play(0, env, seen, 0, 0, 0)",
        "Unallowed register seen as amp of vx.play(...): " + REGISTER.format(n=1, param="amp"))


def test_frame_node_given_for_a_plays_frame_is_refused_at_the_call():
    call = "vx.play(carrier, env, 0.5, 0, 0, 0)"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + "    carrier: vx.Frame = vx.frame(1e8, 0.0, 0)\n    " + call + "\n")
    assert str(info.value) == located(
        "k", 7, call,
        f"Function Parse Error, Play frame is the node of vx.frame(...), not its index: {PLAY_FRAME}")


def test_capture_width_refusal_reads_as_one_text_and_keeps_the_nodes_error():
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(HEAD + "    r = vx.capture([0], 1e-6, 0.0, 9e-6)\n")
    assert str(info.value).endswith(
        "\nFunction Parse Error, Capture play width 9e-06 is longer than 8.192e-06 s: give a play "
        "width of at most 8.192e-06 s")
    assert info.value.__context__.__cause__.args == ("IRCapture", "Play width up to 4.096e-6s")


@pytest.mark.parametrize("stmt, expected", [
    ("vx.frame(7.9e9, 0.0, 31)", "fmsi 0b10000000000000000000000000000000 4241280205 0"),
    ("vx.frame(1e8, np.pi / 2, 0)", "fmsi 0b00000000000000000000000000000001 53687091 33554432"),
    # A phase the word cannot hold is taken modulo a turn: -pi/2 sets 3 pi/2.
    ("vx.frame(1e8, -np.pi / 2, 0)",
     "fmsi 0b00000000000000000000000000000001 53687091 100663296"),
    ("vx.frame(1e8, 300.0, 0)", "fmsi 0b00000000000000000000000000000001 53687091 100191243"),
    ("vx.frame(1e8, 100.0, True)", "fmsi 0b00000000000000000000000000000010 53687091 2136141486"),
    ("vx.frame(-1e-3, 0.0, np.int64(4))", "fmsi 0b00000000000000000000000000010000 0 0"),
    ("vx.play(255, env, 0.5, 255, -1e8, -np.pi)", "plyi 255 0 2 16384 255 4241280205 64512"),
    ("vx.play(np.int64(40), env, 0.5, np.uint8(7), 0, 0)", "plyi 40 0 2 16384 7 0 0"),
    ("vx.wait(2147483652 * 4e-9)", "witi 2147483647"),
    ("vx.capture([0], 1e-6, 65535 * 4e-9, 0.0)", "capi 0b00000001 250 65535 0 0b0111"),
    ("vx.capture([0], 1e-6, -1e-12, 8.192e-6)", "capi 0b00000001 250 0 2048 0b0111"),
    ("vx.ins_envelope(np.hanning(64), None, 1.0)", None),
    ("vx.ins_envelope(np.array([]))", None),
    ("vx.ins_complex_envelope([0.5] * 64, [0.25] * 64)", None),
    ("r = vx.receive(255)\n    if r == 1:\n        vx.wait(1e-7)", "beqi %A0 0xaeff0001 $17"),
    ("r = vx.receive(True)\n    if r == 1:\n        vx.wait(1e-7)", "beqi %A0 0xae010001 $17"),
])
def test_arguments_the_words_hold_compile(stmt, expected):
    lines = program("    " + stmt + "\n")
    if expected is not None:
        assert expected in lines
    else:
        assert [line for line in lines if line] == [line for line in program("    pass\n") if line]


def parsed_with(text, **compile_params):
    k = K.Kernel(src=text)
    k.compile_params.update(compile_params)
    k.parse()
    return k


@pytest.mark.parametrize("stmt, params, expected", [
    ("vx.frame(9e9, 0.0, 0)", {"da_srate": 16e9}, "fmsi 0b00000000000000000000000000000001 "
                                                  "2415919104 0"),
    ("vx.wait(2147483652 * 8e-9)", {"base_clock": 8e-9}, "witi 2147483647"),
    ("r = vx.receive(256)\n    if r == 1:\n        vx.wait(1e-7)", {"intra_enable": True},
     "jeqi 0x00000001 $16"),
    ("r = vx.receive(2.5)\n    if r == 1:\n        vx.wait(1e-7)", {"intra_enable": True},
     "jeqi 0x00000001 $16"),
])
def test_limits_follow_the_compile_parameters_the_kernel_is_parsed_with(stmt, params, expected):
    k = parsed_with(HEAD + "    " + stmt + "\n    vx.wait(1e-7)\n", **params)
    text = run_passes(k)[-1]
    Abi.compile(text)
    assert expected in [line.split("#")[0].strip() for line in text.splitlines()]


def test_amplitude_over_one_stays_the_checkers_error():
    with pytest.raises(Exception) as info:
        run_passes(K.form_kernel(HEAD + "    vx.play(0, env, 2, 0, 0, 0)\n    vx.wait(1e-7)\n"))
    assert type(info.value).__name__ == "PlayError"
    assert str(info.value) == located(
        "k", 6, "vx.play(0, env, 2, 0, 0, 0)",
        "[error 0x1000]-PlayError Play-Wave has a playback amplitude of more than 1")
