"""CapiChecker, FmsiChecker, IRNumberChecker and WaveformChecker."""

from fractions import Fraction

import numpy as np
import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

N = op.IRNop
CAPI = "capi acq_time is not divisible"
FMSI = "Additional frequencies exceed 10GHz"
NUMBER = "The number of instructions exceeds 20K"
WAVE = "dimensions of Probe waveform is should be [freq, points]"


def rec(msg, prev, node, nxt, cls=ck.PlayError):
    return [msg, prev, node, nxt, cls, "0x1000"]


def block(*members):
    head = op.IRWaitTrig()
    head.ir_sub = list(members)
    return head


@pytest.mark.parametrize("width, hit", [
    (1.6e-8, False),
    (2e-8, True),          # 20 % 16 = 4
    (1.65e-8, False),      # 16.5 rounds to 16
    (1.75e-8, True),       # 17.5 rounds to 18
    (3.15e-8, True),       # 31.499999999999996 rounds to 31
    (8e-9, True),
    (0.0, False),
    (8.192e-6, False),
    (-1.6e-8, False),
])
def test_capture_width(width, hit):
    node = op.IRCapture([0], width, 0, 0)
    nodes = [node, N()]
    result, found = ck.CapiChecker().check_ir(nodes)
    assert result is nodes
    assert found == ([rec(CAPI, None, node, nodes[1], ck.CaptureError)] if hit else [])


def test_capture_width_of_other_numbers():
    node = op.IRCapture([0], 1.6e-8, 0, 0)
    node.acq_width = np.float64(2e-8)
    assert len(ck.CapiChecker().check_ir([node])[1]) == 1
    node.acq_width = 32e-9
    assert ck.CapiChecker().check_ir([node])[1] == []
    node.acq_width = Fraction(1, 50_000_000)     # 20 ns
    assert len(ck.CapiChecker().check_ir([node])[1]) == 1
    node.acq_width = Fraction(1, 62_500_000)     # 16 ns
    assert ck.CapiChecker().check_ir([node])[1] == []


@pytest.mark.parametrize("width, error", [(float("nan"), ValueError),
                                          (float("inf"), OverflowError)])
def test_capture_width_that_cannot_be_rounded(width, error):
    node = op.IRCapture([0], 1.6e-8, 0, 0)
    node.acq_width = width
    with pytest.raises(error):
        ck.CapiChecker().check_ir([node])


def test_captures_in_order_and_in_blocks():
    a, b, c = (op.IRCapture([0], 2e-8, 0, 0) for _ in range(3))
    nodes = [a, b, c]
    assert ck.CapiChecker().check_ir(nodes) == (nodes, [rec(CAPI, None, a, b, ck.CaptureError),
                                                        rec(CAPI, a, b, c, ck.CaptureError),
                                                        rec(CAPI, b, c, None, ck.CaptureError)])
    inner = op.IRCapture([0], 2e-8, 0, 0)
    second = N()
    head = block(inner, second)
    after = op.IRCapture([0], 2e-8, 0, 0)
    _, found = ck.CapiChecker().check_ir([N(), head, after])
    assert found == [rec(CAPI, None, inner, second, ck.CaptureError),
                     rec(CAPI, head, after, None, ck.CaptureError)]


@pytest.mark.parametrize("freq, hit", [
    (1e10, False),
    (1.0000000001e10, True),
    (10 ** 10, False),
    (10 ** 10 + 1, True),
    (float("nan"), False),
    (-5e10, False),
])
def test_frame_frequency(freq, hit):
    node = op.IRFrame(freq, 0, 0)
    result, found = ck.FmsiChecker().check_ir([node])
    assert found == ([rec(FMSI, None, node, None)] if hit else [])


def test_frame_frequency_in_a_block():
    node = op.IRFrame(2e10, 0, 0)
    head = block(N(), node)
    nested = block(op.IRFrame(3e10, 0, 0))
    assert ck.FmsiChecker().check_ir([head, block(nested)])[1] == [
        rec(FMSI, head.ir_sub[0], node, None)]


def test_frame_frequency_without_truth_value():
    node = op.IRFrame(1e8, 0, 0)
    node.freq = np.array([1e11, 1e11])
    with pytest.raises(ValueError):
        ck.FmsiChecker().check_ir([node])


@pytest.mark.parametrize("top, sub, hit", [
    (20480, 0, False),
    (20481, 0, True),
    (20479, 2, True),     # the head counts, and so do its two members
    (20478, 2, False),
])
def test_instruction_count(top, sub, hit):
    nodes = [N() for _ in range(top)]
    if sub:
        nodes[-1] = block(*[N() for _ in range(sub)])
    nodes.insert(1, "not a node")
    result, found = ck.IRNumberChecker().check_ir(nodes)
    assert result is nodes
    assert found == ([rec(NUMBER, None, nodes[0], nodes[1])] if hit else [])


def test_instruction_count_skips_non_nodes_and_nested_blocks():
    nested = block(*[N() for _ in range(10)])
    nodes = [N() for _ in range(20478)] + [block(nested, 5, "x")]
    # 20478 + head + nested head = 20480
    assert ck.IRNumberChecker().check_ir(nodes)[1] == []


@pytest.mark.parametrize("wave, hit", [
    (np.zeros((2, 1000)), False),
    (np.zeros(2), False),
    (np.zeros(1000), True),
    ([[1, 2], [3, 4], [5, 6]], True),
])
def test_probe_waveform(wave, hit):
    node = op.IRWaveform(wave)
    nodes = [N(), node]
    assert ck.WaveformChecker().check_ir(nodes) == (nodes,
                                                   [rec(WAVE, nodes[0], node, None)] if hit else [])


def test_probe_waveform_in_a_block_is_not_tested():
    assert ck.WaveformChecker().check_ir([block(op.IRWaveform(np.zeros(7)))])[1] == []


def test_probe_waveform_without_length():
    with pytest.raises(TypeError):
        ck.WaveformChecker().check_ir([op.IRWaveform(np.float64(1.0))])


@pytest.mark.parametrize("cls", [ck.CapiChecker, ck.FmsiChecker, ck.IRNumberChecker,
                                 ck.WaveformChecker])
def test_empty_list(cls):
    empty = []
    result, found = cls().check_ir(empty)
    assert result is empty and found == []


def test_records_need_a_list():
    with pytest.raises(TypeError, match="ir_list"):
        ck.WaveformChecker().check_ir((op.IRWaveform(np.zeros(3)),))
    nodes = (N(),)
    result, found = ck.WaveformChecker().check_ir(nodes)
    assert result is nodes and found == []
