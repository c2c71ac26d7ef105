"""Capture node: the capi line, its timing, argument rules and width limits."""

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


RATES = {"base_clock": 4e-9, "ad_srate": 4e9}


@pytest.mark.parametrize("widths, params, line, wait, duration", [
    ((1e-6, 2e-7, 5e-7), RATES, "capi 0b10001001 250 50 125 0b0111", 301, 4800),
    ((1e-6, 2e-7, 5e-7), {}, "capi 0b10001001 250 50 125 0b0111", 301, 4800),
    ((1e-6, 0, 2e-6), RATES, "capi 0b10001001 250 0 500 0b0111", 501, 8000),
    ((1e-6, 2e-7, 5e-7), {"ad_srate": 8e9}, "capi 0b10001001 250 50 125 0b0111", 301, 9600),
    ((1e-6, 2e-7, 5e-7), {"base_clock": 8e-9}, "capi 0b10001001 125 25 62 0b0111", 151, 4800),
    ((1e-8, 6e-9, 0), RATES, "capi 0b10001001 2 2 0 0b0111", 5, 64),  # halves to even
    ((-1e-8, 0, 0), RATES, "capi 0b10001001 -2 0 0 0b0111", 1, 0),
])
def test_line_and_timing(widths, params, line, wait, duration, make_kernel):
    node = op.IRCapture([0, 3, 7], *widths, kernel=make_kernel(**params))
    assert str(node) == line
    assert node.wait_time == wait and type(node.wait_time) is int
    assert node.duration == duration and type(node.duration) is int
    assert node.overhead == 1


@pytest.mark.parametrize("fre, mask", [
    ([0, 3, 7], "10001001"),
    ([8, -1], "00000000"),
    ([], "00000000"),
    ([2, 2], "00000100"),
    ([0, 1, 2, 3, 4, 5, 6, 7], "11111111"),
    ([8.5, -0.5, 100], "00000000"),
    ([np.int64(1)], "00000010"),
])
def test_channel_mask(fre, mask, make_kernel):
    node = op.IRCapture(fre, 0, 0, 0, kernel=make_kernel())
    assert str(node) == f"capi 0b{mask} 0 0 0 0b0111"


@pytest.mark.parametrize("flags, para, digits", [
    ({}, 7, "0111"),
    (dict(raw_data_store=False, iq_data_store=False, judge_data_store=False), 0, "0000"),
    (dict(raw_data_store=False, iq_data_store=False, judge_data_store=False,
          double_fre_mode=True), 8, "1000"),
    (dict(iq_data_store=False), 5, "0101"),
    (dict(raw_data_store=2, iq_data_store=False, judge_data_store=False), 2, "0010"),
    (dict(double_fre_mode=2), 23, "10111"),
])
def test_flags(flags, para, digits, make_kernel):
    node = op.IRCapture([0], 0, 0, 0, kernel=make_kernel(), **flags)
    assert node.para == para
    assert str(node).endswith(" 0b" + digits)


@pytest.mark.parametrize("flags, message", [
    # flags combine as (double << 3) | (judge << 2) | (iq << 1) | raw, left to right
    (dict(double_fre_mode="a", judge_data_store=None), "<<: 'str' and 'int'"),
    (dict(judge_data_store=None, iq_data_store="a"), "<<: 'NoneType' and 'int'"),
    (dict(iq_data_store=None, raw_data_store=1.5), "<<: 'NoneType' and 'int'"),
    (dict(raw_data_store=1.5), "|: 'int' and 'float'"),
])
def test_first_bad_flag_is_reported(flags, message):
    with pytest.raises(TypeError, match=message):
        op.IRCapture([0], 0, 0, 0, **flags)


def test_window_reads_acquisition_width_first(make_kernel):
    node = op.IRCapture([0], 0, 0, 0, kernel=make_kernel())
    del node.acq_width, node.delay_width
    for read in (lambda: node.wait_time, lambda: node.duration):
        with pytest.raises(AttributeError, match="'acq_width'"):
            read()


def test_flags_by_position():
    node = op.IRCapture([0], 0, 0, 0, False, True, False, True)
    assert node.para == 10


def test_attributes_and_conversions(make_kernel):
    fre = [1]
    k = make_kernel()

    class Idx:
        def __index__(self):
            return 0

    node = op.IRCapture(fre, 0, 0, np.float32(5e-7), kernel=k, ignored="x")
    assert node.fre is fre and node.kernel is k
    assert (node.acq_width, node.delay_width, node.play_width) == (0.0, 0.0, float(np.float32(5e-7)))
    assert all(type(w) is float for w in (node.acq_width, node.delay_width, node.play_width))
    assert op.IRCapture([], Idx(), 0, 0).acq_width == 0.0
    assert (node.real_wait_time, node.line, node.index_map) == (0, 0, {})
    assert node.sim_ir_type == op.SimulationIR.SimIRType.NORMAL
    fre.append(4)
    node.acq_width = 0.0
    node.play_width = 0.0
    assert str(node) == "capi 0b00010010 0 0 0 0b0111"


@pytest.mark.parametrize("args, name", [
    (("notalist", "1e-6", 0, 0), "acq_width"),
    (([], 0, None, 0), "delay_width"),
    (([], 0, 0, [1]), "play_width"),
    (((0,), 0, 0, 0), "freq_list"),
    ((None, 0, 0, 0), "freq_list"),
    (((0,), 9e-6, 0, 9e-6), "freq_list"),  # the list check comes before the width limits
])
def test_type_errors_name_the_argument(args, name):
    with pytest.raises(TypeError, match=name):
        op.IRCapture(*args)


def test_list_subclass_rejected():
    class L(list):
        pass

    with pytest.raises(TypeError, match="freq_list"):
        op.IRCapture(L([0]), 0, 0, 0)


@pytest.mark.parametrize("widths, message", [
    ((8.193e-6, 0, 0), "Acquisition width up to 4.096e-6s"),
    ((0, 0, 8.193e-6), "Play width up to 4.096e-6s"),
    ((1e-3, 0, 1e-3), "Acquisition width up to 4.096e-6s"),
])
def test_width_limits(widths, message):
    with pytest.raises(op.AssemblyError) as info:
        op.IRCapture([0], *widths)
    assert info.value.args == ("IRCapture", message)


def test_width_limits_inclusive_and_delay_free():
    node = op.IRCapture([0], 8.192e-6, 1.0, 8.192e-6)
    assert node.acq_width == 8.192e-6 and node.delay_width == 1.0


def test_width_limit_names_subclass():
    class MyCapture(op.IRCapture):
        pass

    with pytest.raises(op.AssemblyError) as info:
        MyCapture([0], 1.0, 0, 0)
    assert info.value.args == ("MyCapture", "Acquisition width up to 4.096e-6s")


def test_argument_counts():
    with pytest.raises(TypeError):
        op.IRCapture([0], 0, 0)
    with pytest.raises(TypeError):
        op.IRCapture([0], 0, 0, 0, True, True, True, True, True)
    node = op.IRCapture(freq_list=[0], acq_width=0, delay_width=0, play_width=0)
    assert node.para == 7


@pytest.mark.parametrize("fre, exc", [([1.0], TypeError), ([7.5], TypeError), (["a"], TypeError)])
def test_bad_channel_fails_at_printing(fre, exc, make_kernel):
    node = op.IRCapture(fre, 0, 0, 0, kernel=make_kernel())
    with pytest.raises(exc):
        str(node)


def test_without_kernel():
    node = op.IRCapture([0], 1e-6, 0, 0)
    assert node.overhead == 1
    for expr in (lambda: node.duration, lambda: node.wait_time, lambda: str(node)):
        with pytest.raises(AttributeError):
            expr()


def test_object_model(make_kernel):
    node = op.IRCapture([0], 1e-6, 0, 0, kernel=make_kernel())
    assert op.IRCapture.__bases__ == (op.FixIR, op.SimulationIR)
    assert isinstance(node, op.FixIR) and isinstance(node, op.SimulationIR)
    data = node.sim_data()
    assert data.dtype == np.float64 and data.shape == (4000,)
    for name in ("overhead", "wait_time", "duration"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)
