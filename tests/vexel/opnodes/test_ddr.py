"""Memory-streamed playback: lodiddr, plyiddr and wnt lines, page arithmetic, timing."""

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


SLOW = {"base_clock": 3.2e-8, "da_srate": 4e9}  # 8 ns per delay unit


@pytest.mark.parametrize("size, b_width, offset, fifo, load_line, play_line, preload_line", [
    (100000, 2, 0, 0, "lodiddr 0, 3392, 1, 0",
     "plyiddr 0, 3392, 7, 0, 0, 0, 0", "plyiddr 32768, 3392, 6, 0, 0, 0, 1"),
    (32768, 2, 0, 0, "lodiddr 0, 32768, 1, 0",
     "plyiddr 0, 32768, 2, 0, 0, 0, 0", "plyiddr 32768, 32768, 1, 0, 0, 0, 1"),
    (16384, 2, 0, 0, "lodiddr 0, 32768, 1, 0",
     "plyiddr 0, 32768, 1, 0, 0, 0, 0", "plyiddr 32768, 32768, 0, 0, 0, 0, 1"),
    (100000, 1, 0, 0, "lodiddr 0, 1696, 1, 0",
     "plyiddr 0, 1696, 4, 0, 0, 0, 0", "plyiddr 32768, 1696, 3, 0, 0, 0, 1"),
    (0, 2, 0, 0, "lodiddr 0, 32768, 1, 0",
     "plyiddr 0, 32768, 0, 0, 0, 0, 0", "plyiddr 32768, 32768, -1, 0, 0, 0, 1"),
    (1, 2, 65536, 1, "lodiddr 65536, 2, 1, 1",
     "plyiddr 65536, 2, 1, 0, 0, 1, 0", "plyiddr 98304, 2, 0, 0, 0, 1, 1"),
])
def test_page_arithmetic_lines(size, b_width, offset, fifo, load_line, play_line, preload_line,
                               make_kernel, make_wave):
    wave = make_wave(size, offset=offset)
    load = op.IRLoadDDRImm(wave)
    play = op.IRPlayDDRImm(wave, kernel=make_kernel(**SLOW))
    for node in (load, play):
        node.b_width = b_width
        node.fifo_id = fifo
    assert str(load) == load_line
    assert str(play) == play_line
    play.pre_load = True
    assert str(play) == preload_line


def test_small_step_page_count(make_kernel, make_wave):
    wave = make_wave(10, step=6)  # 20 bytes: 3 full pages and 2 bytes
    play = op.IRPlayDDRImm(wave, kernel=make_kernel(**SLOW))
    assert str(play) == "plyiddr 0, 2, 4, 0, 0, 0, 0"
    assert str(op.IRLoadDDRImm(wave)) == "lodiddr 0, 2, 1, 0"


@pytest.mark.parametrize("params, delay, text", [
    (SLOW, 1e-6, "125"),
    ({"base_clock": 3.2e-8, "da_srate": 8e9}, 1e-6, "250"),
    ({}, 1e-6, "125"),                      # play-line defaults 4e9 and 3.2e-8
    (SLOW, 3e-7, "37"),                     # floor, not round
    (SLOW, 0, "0"),
    # the instrument's own defaults: the rounded unit would be 0, the unit is 4 / 8
    ({"base_clock": 4e-9, "da_srate": 8e9}, 1e-6, "2000"),
    ({"base_clock": 4e-9, "da_srate": 8e9}, 0, "0"),
    ({"base_clock": 4e-9, "da_srate": 8e9}, 1.2e-8, "24"),
    ({"base_clock": 4e-9}, 1e-6, "1000"),
    ({"base_clock": 2e-9, "da_srate": 5e9}, 1e-6, "2499"),  # unit 0.4, floored
])
def test_delay_operand(params, delay, text, make_kernel, make_wave):
    play = op.IRPlayDDRImm(make_wave(100000), kernel=make_kernel(**params))
    play.wave_delay = delay
    assert str(play).split(", ")[3] == text


def test_mode_and_fifo_operands(make_kernel, make_wave):
    play = op.IRPlayDDRImm(make_wave(100000), kernel=make_kernel(**SLOW))
    play.mode = 3
    play.fifo_id = 1
    assert str(play) == "plyiddr 0, 3392, 7, 0, 3, 1, 0"


def test_offset_read_at_printing(make_kernel, make_wave):
    wave = make_wave(100000)
    play = op.IRPlayDDRImm(wave, kernel=make_kernel(**SLOW))
    load = op.IRLoadDDRImm(wave)
    wave.offset = 400000
    assert str(play).startswith("plyiddr 400000, ")
    assert str(load).startswith("lodiddr 400000, ")


@pytest.mark.parametrize("params, wait", [
    ({"da_srate": 8e9, "base_clock": 4e-9}, 3125),
    ({}, 390),  # 8e9 and 3.2e-8: 256 samples per cycle
    ({"da_srate": 4e9}, 781),
    ({"base_clock": 4e-9}, 3125),
])
def test_play_wait_time(params, wait, make_kernel, make_wave):
    play = op.IRPlayDDRImm(make_wave(100000), kernel=make_kernel(**params))
    assert play.wait_time == wait
    assert play.duration == 100000
    assert play.overhead == 2


@pytest.mark.parametrize("params, exc", [
    ({"da_srate": 1e8, "base_clock": 4e-9}, ZeroDivisionError),
])
def test_play_wait_time_zero_block(params, exc, make_kernel, make_wave):
    with pytest.raises(exc):
        op.IRPlayDDRImm(make_wave(10), kernel=make_kernel(**params)).wait_time


@pytest.mark.parametrize("params", [{"da_srate": 4e8}, {"base_clock": 1e-10}])
def test_play_line_zero_units(params, make_kernel, make_wave):
    play = op.IRPlayDDRImm(make_wave(10), kernel=make_kernel(**params))
    with pytest.raises(ZeroDivisionError):
        str(play)


def test_zero_step_divides_by_zero(make_kernel, make_wave):
    wave = make_wave(10, step=0)
    with pytest.raises(ZeroDivisionError):
        str(op.IRLoadDDRImm(wave))
    with pytest.raises(ZeroDivisionError):
        str(op.IRPlayDDRImm(wave, kernel=make_kernel()))


@pytest.mark.parametrize("delay", [float("nan"), float("inf"), float("-inf")])
def test_delay_that_is_no_count(delay, make_kernel, make_wave):
    # inf floor-divided is nan in the host, so both fail in the integer conversion
    play = op.IRPlayDDRImm(make_wave(10), kernel=make_kernel(**SLOW))
    play.wave_delay = delay
    with pytest.raises(ValueError):
        str(play)


def test_play_attributes_and_sim_data(make_kernel, make_wave):
    wave = make_wave(300)
    k = make_kernel()
    play = op.IRPlayDDRImm(wave, kernel=k, unused=1)
    assert play.kernel is k and play.wave is wave
    assert (play.wave_delay, play.b_width, play.mode, play.fifo_id, play.pre_load) == (0, 2, 0, 0, False)
    assert play.wait_trig is False
    assert play.sim_data() is wave.waveform
    assert play.sim_data(1, 2, x=3) is wave.waveform
    assert play.sim_ir_type == op.SimulationIR.SimIRType.NORMAL
    assert type(play.duration) is int


def test_load_and_wait_need_no_kernel(make_wave):
    load = op.IRLoadDDRImm(make_wave(100))
    assert (load.overhead, load.wait_time, load.b_width, load.fifo_id) == (2, 6, 2, 0)
    assert load.kernel is None
    wnt = op.IRWaitDDR()
    assert (str(wnt), wnt.overhead, wnt.wait_time, len(wnt)) == ("wnt", 1, 3, 3)


def test_play_without_kernel(make_wave):
    play = op.IRPlayDDRImm(make_wave(100))
    assert play.overhead == 2 and play.duration == 100
    with pytest.raises(AttributeError):
        play.wait_time
    with pytest.raises(AttributeError):
        str(play)


def test_wave_without_attributes(make_kernel):
    load = op.IRLoadDDRImm(object())
    with pytest.raises(AttributeError):
        str(load)
    play = op.IRPlayDDRImm(object(), kernel=make_kernel())
    with pytest.raises(AttributeError):
        play.duration


@pytest.mark.parametrize("make, missing", [
    # the load line works out the byte count before it reads the page size
    (lambda kernel: op.IRLoadDDRImm(object()), "waveform"),
    # the play line reads the page size first
    (lambda kernel: op.IRPlayDDRImm(object(), kernel=kernel), "step"),
])
def test_first_missing_wave_attribute_is_reported(make, missing, make_kernel):
    with pytest.raises(AttributeError, match=f"'{missing}'"):
        str(make(make_kernel()))


def test_constructor_arguments(make_wave):
    wave = make_wave(1)
    assert op.IRLoadDDRImm(wave=wave).wave is wave
    assert op.IRPlayDDRImm(wave=wave).wave is wave
    for cls in (op.IRLoadDDRImm, op.IRPlayDDRImm):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            cls(wave, 1)
    with pytest.raises(TypeError):
        op.IRWaitDDR(1)


def test_real_arbitrary_waveform(make_kernel):
    arb = op.IRArbWaveform("w1", np.zeros(100000, dtype=np.int16))
    play = op.IRPlayDDRImm(arb, kernel=make_kernel(**SLOW))
    assert str(play) == "plyiddr 0, 3392, 7, 0, 0, 0, 0"


def test_object_model(make_wave):
    play = op.IRPlayDDRImm(make_wave(1))
    assert op.IRPlayDDRImm.__bases__ == (op.FixIR, op.LoadDDRIR, op.SimulationIR)
    assert all(isinstance(play, c) for c in (op.FixIR, op.LoadDDRIR, op.SimulationIR))
    for cls in (op.IRLoadDDRImm, op.IRWaitDDR):
        assert cls.__bases__ == (op.OverlapIR,)
    assert not isinstance(op.IRLoadDDRImm(make_wave(1)), op.LoadDDRIR)
    for name in ("overhead", "wait_time", "duration"):
        with pytest.raises(AttributeError):
            setattr(play, name, 1)
