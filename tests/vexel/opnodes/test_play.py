"""Immediate playback nodes: the plyi / plyic lines and their timing."""

import math

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


PLAY = [op.IRPlayImm, op.IRPlaycImm]


@pytest.fixture
def make(make_envelope):
    """make(cls, ...): a playback node over an envelope stand-in placed at `sl`."""

    def build(cls, sl=slice(64, 1088, 1), kernel=None, frame=1, amp=1, bias=0, freq=1e8,
              phase=math.pi / 2):
        return cls(frame, make_envelope(sl), amp, bias, freq, phase, kernel=kernel)

    return build


@pytest.mark.parametrize(
    "cls, params, line, wait",
    [
        (op.IRPlayImm, {}, "plyi 1 2 32 32767 0 53687091 512", 34),
        (op.IRPlaycImm, {}, "plyic 1 2 32 32767 0 53687091 512", 34),
        (op.IRPlayImm, {"da_srate": 4e9}, "plyi 1 4 64 32767 0 107374182 512", 66),
        (op.IRPlaycImm, {"da_srate": 4e9}, "plyic 1 2 32 32767 0 107374182 512", 34),
        # base clock 3.2e-8 at 8e9: 256 samples per cycle
        (op.IRPlayImm, {"base_clock": 3.2e-8}, "plyi 1 0 4 32767 0 53687091 512", 6),
        (op.IRPlaycImm, {"base_clock": 3.2e-8}, "plyic 1 2 32 32767 0 53687091 512", 34),
        (op.IRPlayImm, {"da_srate": 8e9, "base_clock": 4e-9},
         "plyi 1 2 32 32767 0 53687091 512", 34),
    ],
)
def test_worked_lines_and_timing(cls, params, line, wait, make_kernel, make):
    node = make(cls, kernel=make_kernel(**params))
    assert str(node) == line
    assert node.wait_time == wait
    assert node.overhead == 2
    assert node.duration == 1024
    assert format(node, " <40") == line.ljust(40)
    assert len(node) == len(line)


@pytest.mark.parametrize("freq, word", [
    (1e8, 53687091), (-1e8, 4241280205), (4e9, 2147483648), (8e9, 0),
    (0, 0), (1, 1), (12e9, 2147483648),
])
@pytest.mark.parametrize("cls", PLAY)
def test_frequency_word_low_32_bits(cls, freq, word, make_kernel, make):
    node = make(cls, kernel=make_kernel(), freq=freq, phase=0)
    assert str(node).split()[6] == str(word)


@pytest.mark.parametrize("phase, word", [
    (0, 0), (math.pi / 2, 512), (-math.pi / 2, 65024), (3 * math.pi / 2, 65024),
    (math.pi, 64512), (-math.pi, 64512), (2 * math.pi, 0), (0.1, 33),
    (-0.1, 65503), (7 * math.pi, 64512),
])
@pytest.mark.parametrize("cls", PLAY)
def test_phase_word_wrapped_to_16_bits(cls, phase, word, make_kernel, make):
    node = make(cls, kernel=make_kernel(), phase=phase)
    assert str(node).split()[7] == str(word)


@pytest.mark.parametrize("amp, stored, text", [
    (1, 32767, "32767"),
    (1.0, 32767.0, "32767.0"),
    (0.5, 16383.5, "16383.5"),
    (0, 0, "0"),
    (-1, -32767, "-32767"),
    (2, 65534, "65534"),
])
def test_amp_is_host_product_printed_as_held(amp, stored, text, make_kernel, make):
    node = make(op.IRPlayImm, kernel=make_kernel(), amp=amp)
    assert node.amp == stored and type(node.amp) is type(stored)
    assert str(node).split()[4] == text


def test_amp_keeps_numpy_scalar_and_optimiser_rounding_shows(make_kernel, make):
    node = make(op.IRPlayImm, kernel=make_kernel(), amp=np.float32(0.5))
    assert isinstance(node.amp, np.floating)
    node.amp = round(16383.5)
    assert str(node).split()[4] == "16384"


def test_other_operands_printed_in_plain_text(make_kernel, make):
    node = make(op.IRPlaycImm, kernel=make_kernel(), frame="f2", bias=0.25)
    assert str(node) == "plyic f2 2 32 32767 0.25 53687091 512"
    node.bias = -3
    node.frame = None
    assert str(node) == "plyic None 2 32 32767 -3 53687091 512"


@pytest.mark.parametrize("sl, duration, wait, start, length", [
    (slice(0, 2, 1), 2, 2, 0, 0),          # envelope not placed yet
    (slice(0, 1000, 1), 1000, 33, 0, 31),  # remainder dropped
    (slice(40, 72, 1), 32, 3, 1, 1),       # start off the unit
    (slice(0, 0, 1), 0, 2, 0, 0),
    (slice(-64, 0, 1), 64, 4, -2, 2),
])
@pytest.mark.parametrize("cls", PLAY)
def test_slice_arithmetic(cls, sl, duration, wait, start, length, make_kernel, make):
    node = make(cls, sl=sl, kernel=make_kernel())
    assert node.duration == duration
    assert node.wait_time == wait
    ops = str(node).split()
    assert (ops[2], ops[3]) == (str(start), str(length))


def test_playc_span_properties_and_float_slice_truncation(make):
    node = make(op.IRPlaycImm, sl=slice(0.0, 100.5, 1))
    assert node._storage_span == 100 and type(node._storage_span) is int
    assert node._play_length == 100
    assert node.duration == 100 and type(node.duration) is int
    node.envelope.envelope_slice = slice(0, "x")
    with pytest.raises(TypeError):
        node.duration


def test_slice_read_afresh_and_shared_envelope(make_kernel, make_envelope):
    env = make_envelope(slice(0, 64, 1))
    a = op.IRPlayImm(0, env, 1, 0, 0, 0, kernel=make_kernel())
    b = op.IRPlaycImm(0, env, 1, 0, 0, 0, kernel=make_kernel())
    env.envelope_slice = slice(320, 640, 1)
    assert str(a).split()[2:4] == ["10", "10"]
    assert str(b).split()[2:4] == ["10", "10"]
    assert a.duration == b.duration == 320
    assert a.envelope is env


def test_compile_params_read_afresh(make_kernel, make):
    k = make_kernel()
    node = make(op.IRPlayImm, kernel=k)
    assert node.wait_time == 34
    k.compile_params["da_srate"] = 4e9
    assert node.wait_time == 66
    assert str(node) == "plyi 1 4 64 32767 0 107374182 512"


def test_without_kernel(make):
    a = make(op.IRPlayImm)
    b = make(op.IRPlaycImm)
    assert (a.overhead, a.duration, b.overhead, b.duration, b.wait_time) == (2, 1024, 2, 1024, 34)
    for expr in (lambda: a.wait_time, lambda: str(a), lambda: str(b)):
        with pytest.raises(AttributeError):
            expr()


def test_block_rounding_to_zero_divides_by_zero(make_kernel, make):
    node = make(op.IRPlayImm, kernel=make_kernel(da_srate=1e8))  # 0.4 samples per cycle
    with pytest.raises(ZeroDivisionError):
        node.wait_time
    with pytest.raises(ZeroDivisionError):
        str(node)


def test_block_rounds_half_to_even(make_kernel, make):
    # 2.5 samples per cycle -> block 2, 3.5 -> block 4
    for srate, wait in ((2.5e9, 6), (3.5e9, 4)):
        kernel = make_kernel(da_srate=srate, base_clock=1e-9)
        assert make(op.IRPlayImm, sl=slice(0, 8), kernel=kernel).wait_time == wait


def test_missing_slice_fails_but_overhead_stands(make_kernel, make_envelope):
    node = op.IRPlayImm(0, make_envelope(), 1, 0, 0, 0, kernel=make_kernel())
    del node.envelope.envelope_slice
    assert node.overhead == 2
    for expr in (lambda: node.duration, lambda: node.wait_time, lambda: str(node)):
        with pytest.raises(AttributeError):
            expr()


@pytest.mark.parametrize("cls", PLAY)
def test_constructor_binding_and_attributes(cls, make_kernel, make_envelope):
    env = make_envelope(envelope_type="complex")
    k = make_kernel()
    node = cls(frame=3, envelope=env, amp=1, bias=7, freq=2e8, phase=0.5, kernel=k, other=1)
    assert (node.frame, node.amp, node.bias, node.freq, node.phase) == (3, 32767, 7, 2e8, 0.5)
    assert node.envelope is env and node.envelope_type == "complex"
    assert node.kernel is k
    assert (node.real_wait_time, node.line, node.index_map) == (0, 0, {})
    assert node.sim_ir_type == op.SimulationIR.SimIRType.NORMAL
    env.envelope_type = "ndarray"
    assert node.envelope_type == "complex"  # copied once
    with pytest.raises(TypeError):
        cls(1, env, 1, 0, 0)
    with pytest.raises(TypeError):
        cls(1, env, 1, 0, 0, 0, 0)


def test_envelope_without_type_fails_after_attributes():
    with pytest.raises(AttributeError):
        op.IRPlayImm(1, object(), 1, 0, 0, 0)


def test_real_envelope_node(make_kernel):
    env = op.IREnvelope(np.zeros(96))
    env.envelope_slice = slice(32, 128, 1)
    node = op.IRPlayImm(0, env, 1, 0, 0, 0, kernel=make_kernel())
    assert node.envelope_type == "ndarray"
    assert str(node) == "plyi 0 1 3 32767 0 0 0"


@pytest.mark.parametrize("cls", PLAY)
def test_object_model(cls, make_kernel, make):
    node = make(cls, kernel=make_kernel())
    assert cls.__bases__ == (op.FixIR, op.SimulationIR)
    assert isinstance(node, op.FixIR) and isinstance(node, op.SimulationIR)
    assert not isinstance(node, op.PreIR)
    assert bool(node)
    data = node.sim_data(1, x=2)
    assert data.dtype == np.float64 and data.shape == (1024,) and not data.any()
    for name in ("overhead", "wait_time", "duration"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)
    r = repr(node)
    assert r == f"<{cls.__name__}: {node.tag}>: {node}"


def test_playc_is_not_play(make):
    node = make(op.IRPlaycImm)
    assert not isinstance(node, op.IRPlayImm)
    for name in ("_storage_span", "_play_length"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)


def test_subclass_pack_cmd_override_is_honoured(make_kernel, make_envelope):
    class Loud(op.IRPlayImm):
        def _pack_cmd(self):
            return super()._pack_cmd().upper()

    node = Loud(1, make_envelope(slice(64, 1088)), 1, 0, 1e8, math.pi / 2, kernel=make_kernel())
    assert str(node) == "PLYI 1 2 32 32767 0 53687091 512"
