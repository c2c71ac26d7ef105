"""Rotation and threshold nodes: prot and pth lines with their scaled values."""

import math

import pytest

from tarvik.vexel import opnodes as op


@pytest.mark.parametrize("fre, text", [
    ([0, 1], "0x3"), ([7], "0x80"), (list(range(8)), "0xff"), ([8, -1], "0x0"),
    ([], "0x0"), ([1, 1], "0x2"), ((2, 3), "0xc"), (range(3), "0x7"),
])
def test_channel_mask(fre, text):
    assert str(op.IRProt(fre, 1)) == f"prot {text} 32768 0"
    assert str(op.IRPth(fre, 1)) == f"pth {text} 32768"


@pytest.mark.parametrize("rotation, re, im", [
    (1, 32768, 0),
    (-1j, 0, -32768),
    (0.5 + 0.5j, 16384, 16384),
    (complex(0.7071067811865476, 0.7071067811865476), 23170, 23170),
    (1 / 65536, 0, 0),            # 0.5 rounds to even
    (3 / 65536, 2, 0),            # 1.5
    (complex(-1 / 65536, 5 / 65536), 0, 2),
    (2.0, 65536, 0),
])
def test_rotation_scaling(rotation, re, im):
    node = op.IRProt([0], rotation)
    assert (node.rotation_real, node.rotation_imag) == (re, im)
    assert type(node.rotation_real) is int and type(node.rotation_imag) is int
    assert str(node) == f"prot 0x1 {re} {im}"


@pytest.mark.parametrize("threshold, value", [
    (0.25, 8192), (0.3, 9830), (1, 32768), (-0.5, -16384), (1 / 65536, 0), (3 / 65536, 2), (10**20, 32768 * 10**20),
])
def test_threshold_scaling(threshold, value):
    node = op.IRPth([2], threshold)
    assert node.threshold == value and type(node.threshold) is int
    assert str(node) == f"pth 0x4 {value}"


def test_timing_and_preset():
    for node in (op.IRProt([0], 1), op.IRPth([0], 0.1)):
        assert (node.overhead, node.wait_time, node.real_wait_time) == (1, 6, 6)
        with pytest.raises(AttributeError):
            node.overhead = 0


def test_channel_list_is_held():
    fre = [0]
    prot, pth = op.IRProt(fre, 1), op.IRPth(freq_list=fre, threshold=0)
    assert prot.fre is fre and pth.fre is fre
    fre.append(5)
    assert str(prot) == "prot 0x21 32768 0" and str(pth) == "pth 0x21 0"


@pytest.mark.parametrize("call, exc", [
    (lambda: op.IRProt([0], "x"), AttributeError),
    (lambda: op.IRProt([0], None), AttributeError),
    (lambda: op.IRProt([0], float("inf")), OverflowError),
    (lambda: op.IRPth([0], float("nan")), ValueError),
    (lambda: op.IRPth([0], "x"), TypeError),
    (lambda: op.IRProt([0]), TypeError),
    (lambda: op.IRPth([0], 1, 2), TypeError),
])
def test_constructor_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_kernel_keyword_and_object_model():
    k = object()
    node = op.IRProt(freq_list=[1], rotation=math.e, kernel=k, other=1)
    assert node.kernel is k
    assert op.IRProt.__bases__ == (op.PreIR,) and op.IRPth.__bases__ == (op.PreIR,)
    assert repr(node) == f"<IRProt: {node.tag}>: prot 0x2 {round(math.e * 32768)} 0"
