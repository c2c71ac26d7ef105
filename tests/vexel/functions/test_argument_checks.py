"""What the built-ins refuse: arguments the nodes would print into a line the assembler cannot
pack or into another program (at the call), values the kernel's compile parameters decide (the
entry's post_call hook), and register names given where a number is wanted (its pre_call
hook)."""

import ast
import warnings

import numpy as np
import pytest

import tarvik.vexel._functions as fn
import tarvik.vexel.opnodes as op
from tests.support.kernel import Kernel

ENV = fn.ins_envelope(np.hanning(64))
FRAME_HINT = "give the frame's index from 0 to 31, as in vx.frame(100e6, 0.0, 0)"
PLAY_FRAME_HINT = ("give the frame's index (0 to 31, as vx.frame sets it), as in "
                   "vx.play(0, shape, 0.5, 0, 0, 0)")
BIAS_HINT = "give the bias operand as an integer from 0 to 255, as in vx.play(0, shape, 0.5, 0, 0, 0)"
AMP_HINT = ("give an amplitude from 0 to 1 (a fraction of full scale), and add np.pi to the phase "
            "to play the opposite sign")
WAIT_HINT = "give the time to wait in seconds, 0 or more, as in vx.wait(1e-7)"
WIDTH_HINT = "give the width in seconds, 0 or more, as in vx.capture([0], 1e-6, 0.0, 0.0)"
REAL = ("vx.ins_envelope takes real samples; give the I and Q parts to "
        "vx.ins_complex_envelope(samples.real, samples.imag)")
APART = "give the real I and Q parts apart, as in vx.ins_complex_envelope(samples.real, samples.imag)"
FINITE = "give finite samples from -1 to 1"
AMP_NO_EFFECT = ("has no effect: scale the samples instead, as in vx.ins_envelope(0.5 * "
                 "np.hanning(64)), or give the amplitude to vx.play")


@pytest.mark.parametrize("call, msg", [
    (lambda: fn.frame(1e8, 0.0, 32), f"Frame index 32 is outside 0 to 31: {FRAME_HINT}"),
    (lambda: fn.frame(1e8, 0.0, -1), f"Frame index -1 is outside 0 to 31: {FRAME_HINT}"),
    (lambda: fn.frame(1e8, 0.0, 0.0), f"Frame index 0.0 is no integer: {FRAME_HINT}"),
    (lambda: fn.frame(np.nan, 0.0, 0),
     "Frame frequency nan is no finite number: give the frequency in hertz, as in "
     "vx.frame(100e6, 0.0, 0)"),
    (lambda: fn.frame("1e8", 0.0, 0),
     "Frame frequency '1e8' is no number: give the frequency in hertz, as in "
     "vx.frame(100e6, 0.0, 0)"),
    (lambda: fn.frame(1e8, 10 ** 400, 0),
     f"Frame phase {10 ** 400!r} is no finite number: give the phase in radians, as in "
     "vx.frame(100e6, np.pi / 2, 0)"),
    (lambda: fn.frame(1e8, 1j, 0),
     "Frame phase 1j is no number: give the phase in radians, as in vx.frame(100e6, np.pi / 2, 0)"),
    (lambda: fn.play(0.0, ENV, 0.5, 0, 0, 0), f"Play frame 0.0 is no integer: {PLAY_FRAME_HINT}"),
    (lambda: fn.play(True, ENV, 0.5, 0, 0, 0), f"Play frame True is no integer: {PLAY_FRAME_HINT}"),
    (lambda: fn.play(256, ENV, 0.5, 0, 0, 0),
     f"Play frame 256 is outside 0 to 255: {PLAY_FRAME_HINT}"),
    (lambda: fn.play(fn.frame(1e8, 0.0, 0), ENV, 0.5, 0, 0, 0),
     f"Play frame is the node of vx.frame(...), not its index: {PLAY_FRAME_HINT}"),
    (lambda: fn.play(0, ENV, np.nan, 0, 0, 0), f"Play amplitude nan is no finite number: {AMP_HINT}"),
    (lambda: fn.play(0, ENV, "a", 0, 0, 0), f"Play amplitude 'a' is no number: {AMP_HINT}"),
    (lambda: fn.play(0, ENV, 0.5, 0.0, 0, 0), f"Play bias 0.0 is no integer: {BIAS_HINT}"),
    (lambda: fn.play(0, ENV, 0.5, -1, 0, 0), f"Play bias -1 is outside 0 to 255: {BIAS_HINT}"),
    (lambda: fn.play(0, ENV, 0.5, 0, np.inf, 0),
     "Play frequency inf is no finite number: give the carrier frequency in hertz, as in "
     "vx.play(0, shape, 0.5, 0, 100e6, 0)"),
    (lambda: fn.play(0, ENV, 0.5, 0, 0, np.complex128(1)),
     "Play phase np.complex128(1+0j) is no number: give the carrier phase in radians, as in "
     "vx.play(0, shape, 0.5, 0, 0, np.pi / 2)"),
    (lambda: fn.wait(np.nan), f"Wait width nan is no finite number: {WAIT_HINT}"),
    (lambda: fn.wait("1e-7"), f"Wait width '1e-7' is no number: {WAIT_HINT}"),
    (lambda: fn.capture([0], 1e-6, np.inf, 0.0), f"Capture delay width inf is no finite number: "
                                                 f"{WIDTH_HINT}"),
    (lambda: fn.capture([0], 1e-6, 0.0, 1e-5),
     "Capture play width 1e-05 is longer than 8.192e-06 s: give a play width of at most "
     "8.192e-06 s"),
    (lambda: fn.ins_envelope([0.5] * 64),
     "Envelope samples are a list, not a numpy array: give an array, as in "
     "vx.ins_envelope(np.array(samples))"),
    (lambda: fn.ins_envelope(np.ones((2, 64)) / 2),
     "Envelope samples have the shape (2, 64): give a one-dimensional array of samples"),
    (lambda: fn.ins_envelope(np.hanning(64) * 0.5j), f"Envelope samples are complex: {REAL}"),
    (lambda: fn.ins_envelope(np.hanning(64), np.hanning(64) * 1j),
     f"Envelope samples are complex: {REAL}"),
    (lambda: fn.ins_envelope(np.array([0.1, 0.2, np.nan])), f"Envelope sample 2 is nan: {FINITE}"),
    (lambda: fn.ins_envelope(np.hanning(4), [0.1, -np.inf]), f"Envelope sample 5 is -inf: {FINITE}"),
    (lambda: fn.ins_envelope(np.array(["a", "b"])),
     "Envelope samples are no real numbers (dtype <U1): give an array of numbers"),
    (lambda: fn.ins_envelope(np.hanning(64), None, 0.5), f"Envelope amp 0.5 {AMP_NO_EFFECT}"),
    (lambda: fn.ins_envelope(np.hanning(64), amp=np.ones(2)),
     f"Envelope amp array([1., 1.]) {AMP_NO_EFFECT}"),
    (lambda: fn.ins_complex_envelope(np.ones(8) * 0.5j, np.ones(8)),
     f"Complex envelope I samples are complex: {APART}"),
    (lambda: fn.ins_complex_envelope(np.ones(8), [0.5j] * 8),
     f"Complex envelope Q samples are complex: {APART}"),
    (lambda: fn.ins_complex_envelope(np.ones(8), np.ones(4)),
     "Complex envelope I and Q samples have the shapes (8,) and (4,): give arrays of one shape"),
    (lambda: fn.ins_complex_envelope(np.ones((2, 4)), np.ones((2, 4))),
     "Complex envelope I samples have the shape (2, 4): give a one-dimensional array of samples"),
    (lambda: fn.ins_complex_envelope(0.5, 0.5),
     "Complex envelope I samples have the shape (): give a one-dimensional array of samples"),
    (lambda: fn.ins_complex_envelope([0.5, 0.5], [0.1, np.nan]),
     f"Complex envelope Q sample 1 is nan: {FINITE}"),
])
def test_arguments_no_line_can_hold_are_refused_at_the_call(call, msg):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # complex samples are refused before numpy warns
        with pytest.raises(ValueError) as info:
            call()
    assert str(info.value) == msg


def test_refusals_made_from_a_nodes_error_keep_it_attached():
    with pytest.raises(ValueError) as info:
        fn.ins_complex_envelope(np.ones(8), np.ones(4))
    assert type(info.value.__cause__) is op.AssemblyError
    assert info.value.__cause__.args == ("IRComplexEnvelope",
                                         "I and Q envelope arrays must have the same shape")
    with pytest.raises(ValueError) as info:
        fn.ins_envelope(np.ones(8), None, np.ones(2))
    assert "ambiguous" in str(info.value.__context__)


def fmsi(node):
    node.kernel = Kernel(da_srate=8e9)
    return str(node).split()[1:]


@pytest.mark.parametrize("phase, stored, word", [
    # Phases the fmsi word holds (0 up to 32 turns) are kept as written.
    (0.0, 0.0, "0"),
    (np.pi / 2, np.pi / 2, "33554432"),
    (100.0, 100.0, "2136141486"),
    (-1e-12, -1e-12, "0"),              # a word of 0 still
    (np.float32(1.0), np.float32(1.0), "21361414"),  # in its own precision, as before
    # Others are taken modulo a turn: the same phase, a word the line holds.
    (-np.pi / 2, 3 * np.pi / 2, "100663296"),
    (-np.pi, np.pi, "67108864"),
    (300.0, 300.0 % (2 * np.pi), "100191243"),
    (-7, -7 % (2 * np.pi), "118905552"),
])
def test_a_frame_phase_the_word_cannot_hold_is_taken_modulo_a_turn(phase, stored, word):
    node = fn.frame(1e8, phase, 3)
    assert node.phase == stored and type(node.phase) is type(stored)
    assert fmsi(node) == ["0b00000000000000000000000000001000", "53687091", word]


def post_call(builtin, node, text, **compile_params):
    kernel = Kernel(**compile_params)
    return fn.KernelFunction.get_func(builtin).post_call(
        kernel, ast.parse(text, mode="eval").body, node)


@pytest.mark.parametrize("builtin, node, text, params, msg", [
    ("frame", fn.frame(9e9, 0.0, 0), "vx.frame(9e9, 0.0, 0)", {},
     "Frame frequency 9000000000.0 is outside what the fmsi word holds: give a frequency from 0 "
     "up to, not including, the DA sample rate da_srate (8000000000 Hz in this kernel)"),
    ("frame", fn.frame(-1e8, 0.0, 0), "vx.frame(-1e8, 0.0, 0)", {"da_srate": 4e9},
     "Frame frequency -100000000.0 is outside what the fmsi word holds: give a frequency from 0 "
     "up to, not including, the DA sample rate da_srate (4000000000 Hz in this kernel)"),
    ("frame", fn.frame(9e9, 0.0, 0), "vx.frame(9e9, 0.0, 0)", {"da_srate": 16e9}, None),
    ("frame", fn.frame(8e9 * (1 - 2 ** -32), 0.0, 0), "vx.frame(f, 0.0, 0)", {}, None),
    ("frame", fn.frame(-1e-3, 0.0, 0), "vx.frame(-1e-3, 0.0, 0)", {}, None),  # word 0
    ("wait", fn.wait(2147483652 * 4e-9), "vx.wait(w)", {}, None),
    ("wait", fn.wait(2147483653 * 4e-9), "vx.wait(w)", {},
     "Wait width 8.589934612 is longer than one wait holds: at most 2147483652 cycles of the "
     "base clock (8.589934608 s at 4e-09 s a cycle); split it into several vx.wait calls"),
    ("wait", fn.wait(100), "vx.wait(100)", {"base_clock": 1e-7}, None),
    ("wait", fn.wait(300), "vx.wait(300)", {"base_clock": 1e-7},
     "Wait width 300 is longer than one wait holds: at most 2147483652 cycles of the base clock "
     "(214.7483652 s at 1e-07 s a cycle); split it into several vx.wait calls"),
    ("capture", fn.capture([0], 1e-6, 65535 * 4e-9, 0.0), "vx.capture([0], 1e-6, d, 0.0)", {},
     None),
    ("capture", fn.capture([0], 1e-6, 1e-3, 0.0), "vx.capture([0], 1e-6, 1e-3, 0.0)", {},
     "Capture delay width 0.001 is longer than the capi line holds: at most 65535 cycles of the "
     "base clock (0.00026214 s at 4e-09 s a cycle)"),
    ("capture", fn.capture([0], 8e-6, 0.0, 0.0), "vx.capture([0], 8e-6, 0.0, 0.0)",
     {"base_clock": 1e-10},
     "Capture acquisition width 8e-06 is longer than the capi line holds: at most 65535 cycles "
     "of the base clock (6.5535e-06 s at 1e-10 s a cycle)"),
    ("capture", fn.capture([0], 1e-6, 0.0, -4e-9), "vx.capture([0], 1e-6, 0.0, -4e-9)", {},
     "Capture play width -4e-09 is negative: give a width of 0 or more seconds"),
    ("capture", fn.capture([0], 1e-6, -1e-12, 0.0), "vx.capture([0], 1e-6, -1e-12, 0.0)", {},
     None),  # rounds to 0 cycles
    ("receive", fn.receive(255), "vx.receive(255)", {}, None),
    ("receive", fn.receive(256), "vx.receive(256)", {},
     "Receive channel 256 is outside 0 to 255: give the feedback channel as an integer from 0 "
     "to 255 (the channel byte of the beqi test), as in r = vx.receive(3)"),
    ("receive", fn.receive(2.0), "vx.receive(2.0)", {"intra_enable": False},
     "Receive channel 2.0 is no integer: give the feedback channel as an integer from 0 to 255 "
     "(the channel byte of the beqi test), as in r = vx.receive(3)"),
    ("receive", fn.receive(True), "vx.receive(True)", {}, None),
    ("receive", fn.receive(256), "vx.receive(256)", {"intra_enable": True}, None),
    ("receive", fn.receive(2.5), "vx.receive(2.5)", {"intra_enable": 1}, None),
    ("receive", fn.receive(256), "vx.receive(c)", {}, None),  # the front end refuses it
    ("play", fn.play(0, ENV, 0.5, 0, 0, 0), "vx.play(0, e, 0.5, 0, 0, 0)", {}, None),
])
def test_post_call_judges_the_node_with_the_kernels_compile_parameters(builtin, node, text,
                                                                       params, msg):
    if msg is None:
        assert post_call(builtin, node, text, **params) is None
    else:
        with pytest.raises(ValueError) as info:
            post_call(builtin, node, text, **params)
        assert str(info.value) == msg


def test_post_call_judges_only_the_node_of_its_own_builtin():
    # A wait entry given a frame node, or the node of another class, judges nothing; an entry
    # judges by the built-in it holds.
    far = fn.frame(9e9, 0.0, 0)
    assert post_call("wait", far, "vx.wait(1)") is None
    assert post_call("frame", fn.wait(100), "vx.frame(1)") is None
    assert fn.BuiltinFunction(len).post_call(Kernel(), None, far) is None
    with pytest.raises(ValueError, match="^Frame frequency 9000000000.0 is outside"):
        fn.BuiltinFunction(fn.frame).post_call(Kernel(), None, far)


class Parsing:
    """What the pre-call hook reads of a kernel: its registers; its refusals are located."""

    def __init__(self, **registers):
        self.register_symbol = dict(registers)
        self.raised = []

    def _raise_error(self, cls, node, msg):
        self.raised.append((cls.__name__, node, msg))
        raise cls(msg)


REGISTERS = {"r": 2, "feedbackchnl_r": 2, "n": 5}  # r a register, n a vx.Int value


@pytest.mark.parametrize("builtin, text, msg", [
    ("play", "vx.play(0, e, r, 0, 0, 0)", "Unallowed register r as amp of vx.play(...)"),
    ("play", "vx.play(r, e, 0.5, 0, 0, 0)", "Unallowed register r as frame of vx.play(...)"),
    ("wait", "vx.wait(r * 1e-9)", "Unallowed register r as width of vx.wait(...)"),
    ("capture", "vx.capture([0, r], 1e-6, 0.0, 0.0)",
     "Unallowed register r as freq_list of vx.capture(...)"),
    ("frame", "vx.frame(1e8, 0.0, [k for k in [r]][0])", "Unallowed register r as idx of "
                                                         "vx.frame(...)"),
    ("jump_conditional", "vx.jump_conditional(r, 1, r)",
     "Unallowed register r as feedback_chnl of vx.jump_conditional(...)"),
    ("wait", "vx.wait(*[r])", "Unallowed register r in an argument of vx.wait(...)"),
    ("wait", "vx.wait(1e-7, r)", "Unallowed register r in an argument of vx.wait(...)"),
])
def test_pre_call_refuses_a_registers_name_where_a_number_is_wanted(builtin, text, msg):
    kernel = Parsing(**REGISTERS)
    call = ast.parse(text, mode="eval").body
    with pytest.raises(Exception) as info:
        fn.KernelFunction.get_func(builtin).pre_call(kernel, call)
    cause = ("inside a built-in call a register's name stands for its number (2), not for the "
             "value it holds at run time; give ")
    assert kernel.raised == [("KernelParseError", call, str(info.value))]
    assert str(info.value).startswith(msg + ": " + cause)
    assert str(info.value).endswith("a number or a compile-time variable (vx.Var)")


@pytest.mark.parametrize("builtin, text", [
    ("play", "vx.play(n, e, 0.5, 0, 0, 0)"),      # a vx.Int name is its value
    ("wait", "vx.wait(q)"),                        # a name no table holds
    ("jump_conditional", "vx.jump_conditional(r, 1, 3)"),  # register_idx takes a register
    ("wait", "vx.wait([r * 1e-9 for r in range(2)][1])"),  # names the expression binds itself
    ("wait", "vx.wait((lambda r: r * 1e-9)(3))"),
    ("wait_trig", "vx.wait_trig()"),
])
def test_pre_call_lets_numbers_and_register_parameters_pass(builtin, text):
    kernel = Parsing(**REGISTERS)
    call = ast.parse(text, mode="eval").body
    assert fn.KernelFunction.get_func(builtin).pre_call(kernel, call) is None
    assert kernel.raised == []


def test_pre_call_reads_no_registers_for_a_call_without_arguments():
    class NoTables:
        pass

    call = ast.parse("vx.wait_trig()", mode="eval").body
    assert fn.KernelFunction.get_func("wait_trig").pre_call(NoTables(), call) is None


def test_a_register_table_may_empty_the_call_while_it_is_read(python):
    # The hook walks the arguments as they stood; a crash here fails this test only.
    assert python("""
        import ast
        import tarvik.vexel._functions as fn

        call = ast.parse("vx.play(0, e, a + b, 0, 0, 0)", mode="eval").body

        class Registers(dict):
            def __contains__(self, key):
                call.args.clear()
                return dict.__contains__(self, key)

        class Parsing:
            register_symbol = Registers(b=1, feedbackchnl_b=1)

            def _raise_error(self, cls, node, msg):
                raise cls(msg)

        try:
            fn.KernelFunction.get_func("play").pre_call(Parsing(), call)
        except Exception as error:
            print(str(error).split(":")[0], len(call.args))
    """) == ["Unallowed register b as amp of vx.play(...) 0"]
