"""The built-in function library stand-in: markers, the KernelFunction registry and its hooks,
and the built-ins with the IR node each returns."""

import inspect

import numpy as np
import pytest

import tarvik.vexel._functions as fn
import tarvik.vexel.opnodes as op
from tests.support.kernel import Kernel

MARKERS = ["Frame", "Envelope", "ComplexEnvelope", "Waveform", "Freqlist", "Demodulation",
           "ArbWave", "Var", "Int", "Reg"]


def test_exports_markers_and_builtins_by_their_own_names():
    assert fn.__all__[:10] == MARKERS
    for name in fn.__all__:
        assert getattr(fn, name).__name__ == name
    assert "KernelFunction" not in fn.__all__  # imported by name, not by the star import
    assert {"capture", "receive", "ins_envelope", "ins_complex_envelope",
            "jump_conditional"} <= set(fn.__all__)


@pytest.fixture
def registry():
    saved = dict(fn.KernelFunction.registry)
    yield fn.KernelFunction.registry
    fn.KernelFunction.registry.clear()
    fn.KernelFunction.registry.update(saved)


def test_registry_wrap_has_get(registry):
    def shaped(x):
        return x

    assert fn.KernelFunction.wrap(shaped) is shaped
    assert fn.KernelFunction.has_func("shaped") is True
    assert fn.KernelFunction.has_func("unknown") is False
    entry = fn.KernelFunction.get_func("shaped")
    assert isinstance(entry, fn.KernelFunction) and entry.fn is shaped and entry.log == []
    entry.pre_call("k", "call")
    entry.if_call("k", "if", 1)
    entry.for_call("k", "for", 2)
    assert entry.log == [("pre_call", "k", "call"), ("if_call", "k", "if", 1),
                         ("for_call", "k", "for", 2)]
    with pytest.raises(KeyError):
        fn.KernelFunction.get_func("unknown")


def test_hooks_record_through_the_logs_own_append():
    class Log(list):
        def append(self, entry):
            super().append(("seen",) + entry)

    entry = fn.KernelFunction(len)
    entry.log = Log()
    entry.pre_call("k", "call")
    entry.for_call("k", "for", 2)
    assert entry.log == [("seen", "pre_call", "k", "call"), ("seen", "for_call", "k", "for", 2)]


def test_subclass_wrap_builds_subclass_and_may_override_hooks(registry):
    seen = []

    class Emits(fn.KernelFunction):
        def pre_call(self, kernel, call):
            seen.append(kernel)

    def g():
        pass

    Emits.wrap(g)
    entry = fn.KernelFunction.get_func("g")
    assert type(entry) is Emits
    entry.pre_call(7, None)
    assert seen == [7]


def test_builtins_return_their_nodes():
    k = Kernel(base_clock=4e-9, da_srate=8e9)
    frame = fn.frame(100e6, 0.0, 0)
    env = fn.ins_envelope(np.ones(64))
    cenv = fn.ins_complex_envelope(np.ones(32), np.zeros(32))
    cases = [
        (frame, op.IRFrame), (env, op.IREnvelope), (cenv, op.IRComplexEnvelope),
        (fn.play(0, env, 0.5, 0, 0.0, 0.0), op.IRPlayImm),
        (fn.capture([0], 1e-6, 0.0, 0.0), op.IRCapture), (fn.receive(3), op.IRNlw),
        (fn.wait(4e-7), op.IRWait), (fn.wait_trig(), op.IRWaitTrig),
        (fn.jump_conditional(2, 1, 5), op.IRJumpConditional),
    ]
    for node, cls in cases:
        assert type(node) is cls and node.kernel is None and node.line == 0
    wait = fn.wait(4e-7)
    wait.kernel = k
    assert wait.wait_time == 100
    nlw = fn.receive(3)
    nlw.set_idx(1)
    assert str(nlw) == "nlw %A1"
    jump = fn.jump_conditional(2, 1, 5)
    assert (jump.idx, jump.result, jump.feedback_chnl, jump.jumpaddr) == (2, 1, 5, 0)
    assert fn.wait(1e-6, kernel=k).kernel is k  # keywords reach the node


def test_builtin_argument_errors_are_the_nodes_own():
    with pytest.raises(TypeError, match="IRFrame.__init__"):
        fn.frame(1.0)


CHANNELS = "list input channel numbers from 0 to 7, as in vx.capture([0, 3], ...)"


@pytest.mark.parametrize("call, msg", [
    (lambda: fn.capture([0, 8], 1e-6, 0.0, 0.0), f"Capture channel 8 is outside 0 to 7: {CHANNELS}"),
    (lambda: fn.capture(freq_list=[np.int8(-1)], acq_width=1e-6, delay_width=0.0, play_width=0.0),
     f"Capture channel {np.int8(-1)!r} is outside 0 to 7: {CHANNELS}"),
    (lambda: fn.capture([None], 1e-6, 0.0, 0.0), f"Capture channel None is no integer: {CHANNELS}"),
    (lambda: fn.wait(width=-4e-9),
     "Wait width -4e-09 is negative: give the time to wait in seconds, 0 or more, as in "
     "vx.wait(1e-7)"),
    (lambda: fn.play(0, fn.ins_envelope(np.ones(64)), -2e-5, 0, 0, 0),
     "Play amplitude -2e-05 is negative: give an amplitude from 0 to 1 (a fraction of full "
     "scale), and add np.pi to the phase to play the opposite sign"),
])
def test_builtins_refuse_arguments_that_change_the_program(call, msg):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == msg


def test_the_nodes_own_errors_come_first():
    class Channels(list):
        pass

    with pytest.raises(TypeError, match="freq_list"):
        fn.capture(Channels([9]), 1e-6, 0.0, 0.0)
    with pytest.raises(TypeError, match="IRWait.__init__"):
        fn.wait()
    # The node's width refusal comes before the channel check; its two-argument AssemblyError
    # becomes one text, and stays attached as the cause.
    with pytest.raises(ValueError) as info:
        fn.capture([9], 1e-5, 0.0, 0.0)
    assert str(info.value) == ("Capture acquisition width 1e-05 is longer than 8.192e-06 s: split "
                               "the acquisition into captures of at most 8.192e-06 s")
    assert type(info.value.__cause__) is op.AssemblyError
    assert info.value.__cause__.args == ("IRCapture", "Acquisition width up to 4.096e-6s")


def test_a_channels_index_may_empty_the_list_while_it_is_checked(python):
    # The check walks the items as they stood; a crash here fails this test only.
    assert python("""
        import tarvik.vexel._functions as fn
        channels = []

        class Empties:
            def __index__(self):
                channels.clear()
                return 1

        channels.extend([Empties(), 2, 3])
        print(fn.capture(channels, 1e-6, 0.0, 0.0).fre)
    """) == ["[]"]


def test_every_builtin_is_registered_with_its_parameters_and_hooks_that_record_nothing():
    import ast

    call = ast.parse("vx.f(1, r)", mode="eval").body
    kernel = Kernel()
    kernel.register_symbol = {}
    for name in fn.__all__[10:]:
        entry = fn.KernelFunction.get_func(name)
        assert type(entry) is fn.BuiltinFunction and entry.fn is getattr(fn, name)
        assert entry.pre_call(kernel, call) is None and entry.log == []
        # params: the built-in's positional parameters, as its signature lists them
        signature = inspect.signature(getattr(fn, name))
        assert entry.params == tuple(p for p, v in signature.parameters.items()
                                     if v.kind is v.POSITIONAL_OR_KEYWORD)
        assert entry.register_params == (("register_idx",) if name == "jump_conditional" else ())
    assert issubclass(fn.BuiltinFunction, fn.KernelFunction)
    assert "BuiltinFunction" not in fn.__all__
    # An entry made outside the library names no parameter, so its pre-call hook judges nothing.
    assert fn.BuiltinFunction(len).params == () and fn.BuiltinFunction(len).register_params == ()


def test_builtin_hooks_refuse_through_the_kernels_located_error():
    import ast

    seen = []

    class Kernel:
        def _raise_error(self, cls, node, msg):
            seen.append((cls.__name__, node, msg))
            raise cls(msg)

    stmt = ast.parse("if vx.wait_trig():\n    pass\n").body[0]
    entry = fn.KernelFunction.get_func("wait_trig")
    with pytest.raises(Exception) as info:
        entry.if_call(Kernel(), stmt, None)
    assert seen == [("KernelParseError", stmt.test, str(info.value))]
    loop = ast.parse("for r in vx.receive(1):\n    pass\n").body[0]
    with pytest.raises(Exception):
        fn.KernelFunction.get_func("receive").for_call(Kernel(), loop, None)
    assert seen[1][1] is loop and seen[1][2].startswith("Unallowed for loop over vx.receive(...):")

    class Returns:
        def _raise_error(self, cls, node, msg):
            return None

    with pytest.raises(RuntimeError, match="_raise_error returned instead of raising"):
        entry.if_call(Returns(), stmt, None)
