"""The twelve drive commands: words, overheads, type tables and field limits."""

import math
import struct

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca


def word(cmd, **derived):
    for k, v in derived.items():
        setattr(cmd, k, v)
    data = bytes(cmd)
    assert len(data) == 32
    return data


def head(hexbytes):
    data = bytes.fromhex(hexbytes)
    return data + bytes(32 - len(data))


@pytest.mark.parametrize("cmd, derived, expected", [
    (ca.QInsFrame("f", 1e9), {"frame_idx": 1}, "110400000020"),
    (ca.QInsIncPhase("p", math.pi, "f"), {"frame_idx": 3}, "210d00000080"),
    (ca.QInsResetF("r", "Single"), {"frame_idx": 2}, "4108"),
    (ca.QInsResetF("r", "ALL"), {}, "51"),
    (ca.QInsResetF("r", "phase"), {"frame_idx": 63}, "31fc"),
    (ca.QInsMov("m", 2, 5), {}, "380205000000"),
    (ca.QInsMov("m", 2, 5, "+"), {}, "480205000000"),
    (ca.QInsMov("m", 255, 4294967295), {}, "38ffffffffff"),
    (ca.QInsJumpWithJudge("j", 1, 1, "x"), {"ins_idx": 7}, "28100100010007000000"),
    (ca.QInsJumpWithJudge("j", 0x10000, 2, "x"), {}, "28100000030000000000"),
    (ca.QInsJumpWithReg("j", 3, 10, "x"), {"ins_idx": 4}, "28030a00000004000000"),
    (ca.QInsJump("j", "x"), {"ins_idx": 9}, "18000000000009000000"),
    (ca.QInsWait("w"), {}, ""),
    (ca.QInsWaitTrig("w"), {}, "f4"),
    (ca.QInsEnd("e"), {}, "f8"),
])
def test_words(cmd, derived, expected):
    assert word(cmd, **derived) == head(expected)
    assert cmd.overhead == 0.0


def test_value_lists():
    cmd = ca.QInsPlayWave("p", "f", "e", 0.5, 1e9, math.pi)
    cmd.frame_idx, cmd.envelop_slice = 2, slice(128, 384, 256)
    assert cmd._pack_cmd() == [4, 8, 2, 4, 16384, 0, 0, 536870912, 2147483648]
    assert ca.QInsIncPhase("i", 0.0, "f")._pack_cmd() == [0x21, 1] + [0] * 7


def test_type_errors_name_the_table():
    with pytest.raises(ca.AssemblyError) as err:
        bytes(ca.QInsResetF("r", "none"))
    assert err.value.args == (
        "QInsResetF.type can only be one of dict_keys(['all', 'single', 'phase'])",)
    with pytest.raises(ca.AssemblyError) as err:
        bytes(ca.QInsMov("m", 1, 1, "-"))
    assert err.value.args == ("QInsMov.type can only be one of dict_keys(['=', '+'])",)
    with pytest.raises(ca.AssemblyError, match=r"^QInsMov\.type"):
        ca.QInsMov("m", 1, 1, "PLUS")._pack_cmd()
    with pytest.raises(AttributeError):  # no lower-case form
        bytes(ca.QInsResetF("r", 5))

    class MyReset(ca.QInsResetF):
        pass
    with pytest.raises(ca.AssemblyError, match=r"^MyReset\.type can only be one of "):
        bytes(MyReset("r", "x"))


def test_type_tables_are_read_when_packing():
    cmd = ca.QInsMov("m", 1, 1, "-")
    cmd.type2head["-"] = 0x58
    assert bytes(cmd)[0] == 0x58


@pytest.mark.parametrize("width, count", [(1e-6, 250), (2e-9, 0), (6e-9, 2), (0, 0),
                                          (4e-9, 1)])
def test_play_zero(width, count):
    cmd = ca.QInsPlayZero("z", width)
    assert bytes(cmd) == head("440000000000" + count.to_bytes(4, "little").hex())
    assert cmd.overhead == count * (32 / 8e9)


def test_play_zero_follows_the_table_and_late_bound_width(config):
    q = ca.QNumber()
    cmd = ca.QInsPlayZero("z", q)
    q.value = 8e-9
    assert bytes(cmd)[6:10] == (2).to_bytes(4, "little")
    ca.vxw_config("play_zero_step", 64)
    assert bytes(cmd)[6:10] == (1).to_bytes(4, "little") and cmd.overhead == 8e-9


@pytest.mark.parametrize("width, error", [(-4e-9, struct.error), (math.nan, ValueError),
                                          (math.inf, OverflowError), (1e30, struct.error), (1e300, OverflowError),
                                          ("w", ValueError)])
def test_play_zero_refusals(width, error):
    with pytest.raises(error):
        bytes(ca.QInsPlayZero("z", width))


def play_wave(amp=0.5, freq=0.0, phase=0.0, start=128, stop=384, idx=2):
    cmd = ca.QInsPlayWave("p", "f", "e", amp, freq, phase)
    cmd.frame_idx = idx
    cmd.envelop_slice = slice(start, stop, stop - start)
    return cmd


def test_play_wave():
    cmd = play_wave()
    assert bytes(cmd) == head("040802000000040000000040")
    assert cmd.overhead == 1.6e-8
    assert bytes(play_wave(amp=1))[10:12] == b"\x00\x80"
    assert bytes(play_wave(amp=-1 / 65536))[10:12] == b"\x00\x00"
    assert bytes(play_wave(amp=1.99999))[10:12] == (65535).to_bytes(2, "little")
    assert bytes(play_wave(freq=1e9, phase=math.pi))[16:24] == bytes.fromhex("0000002000000080")


def test_play_wave_follows_the_step(config):
    ca.vxw_config("envelope_step", 32)
    assert bytes(play_wave())[2:10] == (4).to_bytes(4, "little") + (8).to_bytes(4, "little")
    ca.vxw_config("OUTSrate", 4e9)
    assert play_wave().overhead == 3.2e-8


@pytest.mark.parametrize("amp, error", [(-0.5, struct.error), (2, struct.error),
                                        (math.nan, ValueError), (math.inf, OverflowError)])
def test_play_wave_amplitude_limits(amp, error):
    with pytest.raises(error):
        bytes(play_wave(amp=amp))


@pytest.mark.parametrize("amp", [np.float16(2), np.float32(3e34)])
def test_play_wave_numpy_amplitude_multiplies_in_double_precision(amp):
    # In their own precision these products overflow to infinity (an OverflowError on
    # conversion); as doubles they are amplitudes of 2 or above, refused as such.
    with pytest.raises(struct.error, match="65535"):
        bytes(play_wave(amp=amp))


def test_play_wave_without_placed_envelope():
    cmd = ca.QInsPlayWave("p", "f", "e", 0.5, 0, 0)
    with pytest.raises(TypeError):
        bytes(cmd)
    with pytest.raises(TypeError):
        cmd.overhead


@pytest.mark.parametrize("cmd, attrs", [
    (ca.QInsFrame("f", 0), {"frame_idx": 64}),
    (ca.QInsMov("m", 256, 0), {}),
    (ca.QInsMov("m", 1, 1.0), {}),
    (ca.QInsMov("m", 1, 2**32), {}),
    (ca.QInsJumpWithReg("j", -1, 0, "x"), {}),
    (ca.QInsJumpWithJudge("j", 0, 0x10000, "x"), {}),
    (ca.QInsJump("j", "x"), {"ins_idx": 2**32}),
    (ca.QInsFrame("f", 0), {"frame_idx": 1.0}),
])
def test_field_limits(cmd, attrs):
    for k, v in attrs.items():
        setattr(cmd, k, v)
    with pytest.raises(struct.error):
        bytes(cmd)


def test_judge_jump_needs_integers():
    with pytest.raises(TypeError):
        bytes(ca.QInsJumpWithJudge("j", 1.0, 1.5, "x"))
