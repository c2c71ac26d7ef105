"""Frame phase nodes: the Fmai line over a set of frames, and drst."""

import math

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


def mask(*bits, width=32):
    value = 0
    for b in bits:
        value |= 1 << b
    return format(value, f"0{width}b")


@pytest.mark.parametrize("frames, freq, phase, params, line", [
    ([0, 3], 1e8, math.pi / 2, {}, f"Fmai 0b{mask(0, 3)} 53687091 33554432"),
    ([0, 3], 1e8, math.pi / 2, {"da_srate": 8e9}, f"Fmai 0b{mask(0, 3)} 53687091 33554432"),
    ([0, 3], 1e8, math.pi / 2, {"da_srate": 4e9}, f"Fmai 0b{mask(0, 3)} 107374182 33554432"),
    ([], 0, 0, {}, "Fmai 0b" + "0" * 32 + " 0 0"),
    ([33], 0, 0, {}, "Fmai 0b1" + "0" * 33 + " 0 0"),
    ([2, 2], 0, 0, {}, f"Fmai 0b{mask(2)} 0 0"),
    ([31], 4e9, 2 * math.pi, {}, f"Fmai 0b{mask(31)} 2147483648 134217728"),
    ([1], 8e9, -math.pi / 2, {}, f"Fmai 0b{mask(1)} 4294967296 -33554432"),
    ([1], -1e8, 1.0, {}, f"Fmai 0b{mask(1)} -53687091 21361415"),
    ([1], 1e10, 0, {}, f"Fmai 0b{mask(1)} 5368709120 0"),
    ([100], 0, 0, {}, "Fmai 0b1" + "0" * 100 + " 0 0"),
])
def test_frame_add_line(frames, freq, phase, params, line, make_kernel):
    node = op.IRFrameAdd(frames, freq, phase, kernel=make_kernel(**params))
    assert str(node) == line
    assert (node.overhead, node.wait_time) == (2, 7)


def test_conversions_and_identity(make_kernel):
    frames = [0]
    node = op.IRFrameAdd(frames, 100000000, np.float32(0.5), kernel=make_kernel())
    assert node.frames is frames
    assert node.frequency == 1e8 and type(node.frequency) is float
    assert node.phase == 0.5 and type(node.phase) is float
    line = str(node)
    frames.append(1)
    assert str(node) == line.replace(mask(0), mask(0, 1))
    node.frequency = 2e8
    assert str(node).split()[2] == "107374182"


def test_keywords(make_kernel):
    k = make_kernel()
    node = op.IRFrameAdd(frames=[1], frequency=0, phase=0, kernel=k, other=1)
    assert node.kernel is k and node.real_wait_time == 0


@pytest.mark.parametrize("args, name", [
    (("notalist", "x", "y"), "frequency"),
    (("notalist", 0, "y"), "phase"),
    (("notalist", 0, None), "phase"),
    (((0,), 0, 0), "frames"),
    ((None, 0, 0), "frames"),
])
def test_constructor_type_errors(args, name):
    with pytest.raises(TypeError, match=name):
        op.IRFrameAdd(*args)


def test_list_subclass_rejected():
    class L(list):
        pass

    with pytest.raises(TypeError, match="frames"):
        op.IRFrameAdd(L(), 0, 0)


@pytest.mark.parametrize("frames, freq, params, exc", [
    ([-1], 0, {}, ValueError),
    ([1.0], 0, {}, TypeError),
    ([1], 0, {"da_srate": 0}, ZeroDivisionError),
    ([1], float("inf"), {}, OverflowError),
    ([1], float("nan"), {}, ValueError),
])
def test_printing_errors(frames, freq, params, exc, make_kernel):
    node = op.IRFrameAdd(frames, freq, 0, kernel=make_kernel(**params))
    with pytest.raises(exc):
        str(node)


def test_frequency_read_before_the_rate_is_divided(make_kernel):
    node = op.IRFrameAdd([0], 0, 0, kernel=make_kernel(da_srate="fast"))
    del node.frequency
    with pytest.raises(AttributeError, match="'frequency'"):
        str(node)


def test_without_kernel():
    node = op.IRFrameAdd([0], 0, 0)
    assert node.overhead == 2
    with pytest.raises(AttributeError):
        str(node)


def test_frame_reset(make_kernel):
    node = op.IRFrameRst()
    assert (str(node), node.overhead, node.wait_time) == ("drst", 1, 8)
    assert op.IRFrameRst(kernel=make_kernel()).kernel is not None
    with pytest.raises(TypeError):
        op.IRFrameRst(1)


def test_object_model():
    assert op.IRFrameAdd.__bases__ == (op.OverlapIR,)
    assert op.IRFrameRst.__bases__ == (op.OverlapIR,)
    node = op.IRFrameAdd([], 0, 0)
    assert not hasattr(node, "duration")
    for name in ("overhead", "wait_time"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)
