"""The optimiser classes: protocol, copy, amplitude rounding and the DDR playback optimiser."""

import copy

import numpy as np
import pytest

import tarvik.vexel._optimizations as opt
import tarvik.vexel.opnodes as ops
from tests.support.kernel import Kernel


@pytest.fixture
def kernel():
    return Kernel()


@pytest.fixture
def play(kernel):
    def make(amp, cls=ops.IRPlayImm):
        env = ops.IREnvelope(np.zeros(64), kernel=kernel)
        return cls(0, env, amp, 0, 1e8, 0, kernel=kernel)

    return make


def test_module_namespace_and_classes():
    assert opt.__all__ == ["BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer",
                           "PlayDDROptimizer"]
    assert opt.copy is copy
    for name in ops.__all__:
        assert getattr(opt, name) is getattr(ops, name)
    assert opt.BaseOptimizer.__bases__ == (object,)
    for cls in (opt.JumpImmOptimizer, opt.PlyiAmpOptimizer, opt.PlayDDROptimizer):
        assert cls.__bases__ == (opt.BaseOptimizer,)
        assert list(k for k in vars(cls) if not k.startswith("__") or k == "__init__") == [
            "__init__", "optimize_ir"]


def test_subclass_with_own_init_chains_to_the_base():
    class Mine(opt.PlayDDROptimizer):
        def __init__(self):
            super().__init__()
            self.extra = 1

    m = Mine()
    assert (m.enable, m.extra) == (False, 1)
    with pytest.raises(TypeError):
        opt.JumpImmOptimizer(1)


class SubList(list):
    pass


@pytest.mark.parametrize("cls", [opt.BaseOptimizer, opt.JumpImmOptimizer, opt.PlyiAmpOptimizer])
@pytest.mark.parametrize("bad", [SubList(), (), None])
def test_list_argument_is_checked(cls, bad):
    with pytest.raises(TypeError, match="ir_list.*list.*" + type(bad).__name__):
        cls().optimize_ir(bad)


def test_base_hands_the_list_back_and_jump_copies():
    nodes = [ops.IRNop()]
    assert opt.BaseOptimizer().optimize_ir(nodes) is nodes
    out = opt.JumpImmOptimizer().optimize_ir(ir_list=nodes)
    assert out == nodes and out is not nodes and type(out) is list
    assert opt.JumpImmOptimizer().optimize_ir([]) == []


@pytest.mark.parametrize(
    "stored, rounded",
    [(0.5 * 32767, 16384), (1.0 * 32767, 32767), (2.5, 2), (3.5, 4), (-0.5, 0), (7, 7)],
)
def test_amplitudes_round_half_to_even(play, stored, rounded):
    p, pc = play(0), play(0, cls=ops.IRPlaycImm)
    p.amp = pc.amp = stored
    nodes = [p, ops.IRNop(), pc]
    assert opt.PlyiAmpOptimizer().optimize_ir(nodes) is nodes
    assert p.amp == rounded and type(p.amp) is int
    assert pc.amp == rounded and type(pc.amp) is int


def test_amplitudes_in_sub_lists_one_level_deep(play):
    top, inner = ops.IRWaitTrig(), ops.IRWaitTrig()
    shallow, deep = play(0.5), play(0.5)
    inner.ir_sub = [deep]
    top.ir_sub = [ops.IRNop(), shallow, inner]
    opt.PlyiAmpOptimizer().optimize_ir([top])
    assert shallow.amp == 16384
    assert deep.amp == 0.5 * 32767
    opt.PlyiAmpOptimizer().optimize_ir([top])  # a second run changes nothing
    assert shallow.amp == 16384


def test_amplitude_error_keeps_earlier_roundings(play):
    a, b = play(0.5), play(0.5)
    b.amp = "loud"
    with pytest.raises(TypeError):
        opt.PlyiAmpOptimizer().optimize_ir([a, b])
    assert a.amp == 16384


# ---- PlayDDROptimizer


def ddr(kernel, mode=0):
    wave = ops.IRArbWaveform("w", np.zeros(8))
    node = ops.IRPlayDDRImm(wave, kernel=kernel)
    node.mode = mode
    return node


def trig(*sub):
    t = ops.IRWaitTrig()
    t.ir_sub = list(sub)
    return t


def test_ddr_example(kernel):
    w, p, n = ops.IRWait(2e-7), ddr(kernel, mode=1), ops.IRNop()
    d = ops.IRDelay(4e-8, kernel=kernel)
    o = opt.PlayDDROptimizer()
    nodes = [trig(w, p, n), d]
    out = o.optimize_ir(nodes)
    assert out == [p, n] and len(nodes) == 2
    assert (p.wave_delay, p.mode, o.enable) == (2e-7, 3, True)


def test_ddr_waits_cross_blocks_and_the_nearest_wins(kernel):
    w1, w2, w3 = ops.IRWait(1e-7), ops.IRWait(3e-7), ops.IRWait(5e-7)
    p1, p2 = ddr(kernel), ddr(kernel, mode=2)
    nop = ops.IRNop()
    out = opt.PlayDDROptimizer().optimize_ir([trig(p1, w1), trig(w2, p2), nop, w3])
    assert out == [p1, p2, nop]
    assert (p1.wave_delay, p1.mode) == (0, 0)
    assert (p2.wave_delay, p2.mode) == (3e-7, 2)  # bit already set
    w4, w5, p3 = ops.IRWait(1e-7), ops.IRWait(3e-7), ddr(kernel)
    opt.PlayDDROptimizer().optimize_ir([w4, w5, p3])
    assert (p3.wave_delay, p3.mode) == (3e-7, 2)


def test_ddr_plays_in_other_blocks_are_not_seen(kernel):
    head = ops.IRJumpConditional(register_idx=1, judge_result=1, feedback_chnl=0)
    inner = ddr(kernel)
    head.ir_sub = [ops.IRWait(1e-7), inner]
    w = ops.IRWait(1e-7)
    nodes = [w, head, ops.IRDelay(4e-8, kernel=kernel)]
    o = opt.PlayDDROptimizer()
    assert o.optimize_ir(nodes) is nodes and o.enable is False
    assert inner.wave_delay == 0


def test_ddr_without_plays_returns_the_same_list(kernel):
    o = opt.PlayDDROptimizer()
    empty = []
    assert o.optimize_ir(empty) is empty and o.enable is False
    with pytest.raises(TypeError):
        o.optimize_ir((ops.IRNop(),))  # a tuple back where a list is due
    assert o.optimize_ir((ddr(kernel),)) is not None  # any iterable when plays are met


def test_ddr_enable_stays_set(kernel):
    o = opt.PlayDDROptimizer()
    o.optimize_ir([ddr(kernel)], anything=1)
    nodes = [ops.IRNop(), ops.IRDelay(4e-8, kernel=kernel)]
    out = o.optimize_ir(nodes)
    assert out is not nodes and out == nodes[:1]


def test_ddr_without_waits_drops_delays_and_changes_no_play(kernel):
    p1, p2, n = ddr(kernel, mode=1), ddr(kernel), ops.IRNop()
    d = ops.IRDelay(4e-8, kernel=kernel)
    assert opt.PlayDDROptimizer().optimize_ir([trig(p1, d), n, p2]) == [p1, n, p2]
    assert (p1.wave_delay, p1.mode, p2.wave_delay, p2.mode) == (0, 1, 0, 0)
