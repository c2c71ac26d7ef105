"""Waits, delays and no-operations: nop, wtg, witi and the silent waits."""

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


@pytest.mark.parametrize("width, cycles", [
    (1e-8, 2),      # 2.5 rounds to even
    (6e-9, 2),      # 1.5
    (1.4e-8, 3),
    (2e-9, 0),      # 0.5
    (1e-6, 250),    # 249.99999999999997
    (-1e-6, -250),
    (0, 0),
    (np.float32(4e-9), 1),
])
def test_width_to_cycles(width, cycles, make_kernel):
    k = make_kernel()
    delay = op.IRDelay(width, kernel=k)
    wait = op.IRWait(width, kernel=k)
    assert delay.wait_time == cycles and type(delay.wait_time) is int
    assert wait.wait_time == cycles
    assert str(delay) == f"witi {cycles}"
    assert delay._pack_cmd(5) == f"witi {cycles}"
    assert delay._pack_cmd(frames=5) == f"witi {cycles}"


def test_delay_and_wait_follow_base_clock(make_kernel):
    k = make_kernel(base_clock=8e-9)
    assert op.IRDelay(1e-6, kernel=k).wait_time == 125
    assert str(op.IRDelay(1e-6, kernel=k)) == "witi 125"
    assert op.IRWait(1e-6, kernel=k).wait_time == 125


def test_delay_width_read_afresh(make_kernel):
    node = op.IRDelay(1e-6, kernel=make_kernel())
    node.width = 2e-6
    assert (node.wait_time, str(node)) == (500, "witi 500")


@pytest.mark.parametrize("params, width, duration", [
    ({}, 3e-8, 240),
    ({"da_srate": 4e9}, 3e-8, 120),
    ({"target_chnl_type": "ad"}, 3e-8, 240),          # no ad_srate: 8e9
    ({"target_chnl_type": "ad", "ad_srate": 4e9, "da_srate": 1e9}, 3e-8, 120),
    ({}, 0, 0),
    ({}, 1e-9, 8),
])
def test_wait_duration(params, width, duration, make_kernel):
    node = op.IRWait(width, kernel=make_kernel(**params))
    assert node.duration == duration and type(node.duration) is int
    assert node.sim_data().shape == (duration,)


@pytest.mark.parametrize("params, points, wait", [
    ({}, 0, 0), ({}, 1, 1), ({}, 32, 1), ({}, 33, 2), ({}, 100, 4),
    ({"da_srate": 4e9}, 33, 3),
    ({"base_clock": 3.2e-8}, 257, 2),
    ({"target_chnl_type": "ad", "ad_srate": 2e9}, 17, 3),
    ({}, -33, -1),
])
def test_wait_points_cycles(params, points, wait, make_kernel):
    node = op.IRWaitPoints(points, kernel=make_kernel(**params))
    assert node.wait_time == wait and type(node.wait_time) is int


@pytest.mark.parametrize("points, duration", [(100, 100), (100.7, 100), (-2.5, -2), (None, None), (np.float64(3.9), 3)])
def test_wait_points_duration(points, duration):
    node = op.IRWaitPoints(points)
    assert node.duration == duration and type(node.duration) is type(duration)


def test_wait_points_duration_refuses_text():
    with pytest.raises(TypeError):
        op.IRWaitPoints("12").duration


def test_wait_trig():
    node = op.IRWaitTrig()
    assert (node.wait_time, node.overhead, node.irhead, node.duration) == (20, 4, 1, 0)
    assert node.sim_ir_type == op.SimulationIR.SimIRType.WAIT == 1
    assert node.ir_sub == [] and str(node) == "wtg"
    node.wait_time = 0
    assert (node.wait_time, node._wait_time, node.duration) == (0, 0, 0)
    marker = object()
    node.wait_time = marker           # stored unchanged, no validation
    assert node.wait_time is marker
    node._wait_time = 7
    assert node.wait_time == 7
    with pytest.raises(AttributeError):  # the property has no deleter; the stored wait stays
        del node.wait_time
    assert node._wait_time == 7
    assert node.sim_data().shape == (0,)
    with pytest.raises(AttributeError):
        node.overhead = 3
    with pytest.raises(TypeError):
        op.IRWaitTrig(1)


def test_wait_trig_blocks_are_separate():
    a, b = op.IRWaitTrig(), op.IRWaitTrig()
    a.fetch_ir(op.IRNop())
    assert len(a.ir_sub) == 1 and b.ir_sub == []


def test_nop():
    node = op.IRNop()
    assert (str(node), node.overhead, node.wait_time, node.kernel) == ("nop", 1, 1, None)
    with pytest.raises(TypeError):
        op.IRNop(1)


def test_silent_waits_print_nothing_and_are_false(make_kernel):
    k = make_kernel()
    for node in (op.IRWait(1e-6, kernel=k), op.IRWaitPoints(10)):
        assert str(node) == "" and len(node) == 0 and not node
        assert node.overhead == 0
        assert node._pack_cmd(3) == ""
    assert op.IRDelay(1e-6, kernel=k)


def test_what_needs_a_kernel():
    wait, points, delay = op.IRWait(1e-6), op.IRWaitPoints(10), op.IRDelay(1e-6)
    assert (wait.overhead, str(wait), points.overhead, points.duration, str(points), delay.overhead) == (
        0, "", 0, 10, "", 2)
    for expr in (lambda: wait.duration, lambda: wait.wait_time, lambda: points.wait_time,
                 lambda: delay.wait_time, lambda: str(delay)):
        with pytest.raises(AttributeError):
            expr()


@pytest.mark.parametrize("make, attr", [
    (lambda k: op.IRDelay(1e-6, kernel=k), "wait_time"),
    (lambda k: op.IRWait(1e-6, kernel=k), "wait_time"),
])
def test_zero_clock(make, attr, make_kernel):
    with pytest.raises(ZeroDivisionError):
        getattr(make(make_kernel(base_clock=0)), attr)


def test_points_zero_block(make_kernel):
    with pytest.raises(ZeroDivisionError):
        op.IRWaitPoints(5, kernel=make_kernel(da_srate=1e8)).wait_time


@pytest.mark.parametrize("width, cycles", [
    ("1e-8", 2), (" 6e-9\n", 2), ("-1e-6", -250), (b"1.4e-8", 3), ("1_0e-9", 2),
])
@pytest.mark.parametrize("cls", [op.IRDelay, op.IRWait])
def test_width_given_as_text(cls, width, cycles, make_kernel):
    # The width goes through float(), which reads text as well as numbers.
    node = cls(width, kernel=make_kernel())
    assert node.width is width
    assert node.wait_time == cycles and type(node.wait_time) is int
    if cls is op.IRDelay:
        assert str(node) == f"witi {cycles}"
        assert node._pack_cmd(frames=7) == f"witi {cycles}"


class Width:
    """A width that is a number only through __float__ (counted)."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __float__(self):
        self.calls += 1
        return self.value


def test_width_float_hook_called_once_per_read(make_kernel):
    w = Width(1e-8)
    node = op.IRDelay(w, kernel=make_kernel())
    assert (node.wait_time, w.calls) == (2, 1)
    assert (str(node), w.calls) == ("witi 2", 2)


@pytest.mark.parametrize("width, exc, text", [
    (float("nan"), ValueError, "cannot convert float NaN to integer"),
    (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    ("x", ValueError, "could not convert string to float: 'x'"),
    ("", ValueError, "could not convert string to float: ''"),
    (None, TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    ([1], TypeError, "float() argument must be a string or a real number, not 'list'"),
])
def test_width_that_is_no_number(width, exc, text, make_kernel):
    node = op.IRDelay(width, kernel=make_kernel())
    assert node.width is width
    with pytest.raises(exc) as info:
        node.wait_time
    assert str(info.value) == text


@pytest.mark.parametrize("make, read, exc", [
    (lambda: op.IRDelay("x"), lambda n: n.wait_time, ValueError),
    (lambda: op.IRDelay(None), str, TypeError),
    (lambda: op.IRWait([1]), lambda n: n.wait_time, TypeError),
])
def test_width_made_a_float_before_the_kernel_is_read(make, read, exc):
    # float(width) comes first, so a bad width is reported even without a kernel
    with pytest.raises(exc, match="float"):
        read(make())


def test_constructors(make_kernel):
    w = 1e-6
    assert op.IRWait(width=w).width is w
    assert op.IRDelay(width=w).width is w
    assert op.IRWaitPoints(points=5).points == 5
    k = make_kernel()
    assert op.IRWait(w, kernel=k, other=1).kernel is k
    for cls in (op.IRWait, op.IRDelay, op.IRWaitPoints):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            cls(1, 2)


def test_object_model():
    assert op.IRNop.__bases__ == (op.PreIR,)
    assert op.IRWaitTrig.__bases__ == (op.UnfixIR, op.SimulationIR)
    assert op.IRWait.__bases__ == (op.FixIR, op.SimulationIR)
    assert op.IRWaitPoints.__bases__ == (op.FixIR, op.SimulationIR)
    assert op.IRDelay.__bases__ == (op.FixIR,)
    assert not isinstance(op.IRWaitPoints(1), op.IRWait)
    node = op.IRWait(1e-6)
    assert node.sim_ir_type == op.SimulationIR.SimIRType.NORMAL
    assert (node.real_wait_time, node.line, node.index_map) == (0, 0, {})
    for name in ("overhead", "wait_time", "duration"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)
    nop = op.IRNop()
    assert repr(nop) == f"<IRNop: {nop.tag}>: nop"
