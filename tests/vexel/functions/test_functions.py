"""The built-in function library stand-in: markers, the KernelFunction registry and its hooks,
and the built-ins with the IR node each returns."""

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
        (fn.play(0, env, 0.5, 0.0, 0.0, 0.0), op.IRPlayImm),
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
