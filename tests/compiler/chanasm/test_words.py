"""Drive and probe command words, list2bytes, frequency and phase words, probe commands."""

import math

import numpy as np

import pytest
import struct

import tarvik.compiler.chanasm as ca


def test_roots_pack_to_zero_words():
    assert bytes(ca.TVKCommand("t")) == bytes(32)
    assert bytes(ca._ProbeCommand("t")) == bytes(16)
    assert bytes(ca._QInsPWaitTrig("t")) == bytes(16)
    assert ca.TVKCommand("t")._pack_cmd() == [0] * 9
    assert ca._ProbeCommand("t")._pack_cmd() == [0] * 8
    assert ca._ProbeCommand("t")._check_attr() is None


@pytest.mark.parametrize("freq, word", [(0, 0), (1e9, 536870912), (100e6, 53687091),
                                        (4e9, 2147483648), (-1e9, 2**32 - 536870912),
                                        (8e9, 0), (9e9, 536870912), (1, 1)])
def test_frequency_word(freq, word):
    assert ca.TVKCommand.frequency_normalization32(freq) == word


# numpy scalars of lower precision are words of their double value
@pytest.mark.parametrize("freq, word", [(np.float32(1e8), 53687091), (np.float16(100), 54),
                                        (np.float32(1e9), 536870912), (np.int64(10**8), 53687091),
                                        (np.longdouble(1e8), 53687091)])
def test_frequency_word_of_numpy_scalars(freq, word):
    assert ca.TVKCommand.frequency_normalization32(freq) == word


@pytest.mark.parametrize("phase, word", [(np.float32(1.0), 683565276), (np.float16(1.0), 683565276),
                                         (np.float32(-0.5), 4294967296 - 341782638),
                                         (np.int8(1), 683565276)])
def test_phase_word_of_numpy_scalars(phase, word):
    assert ca.TVKCommand.phase_normalization32(phase) == word


def test_frequency_word_follows_the_table(config):
    ca.vxw_config("OUTSrate", 4e9)
    assert ca.TVKCommand.frequency_normalization32(1e9) == 1073741824


@pytest.mark.parametrize("bad, error", [(math.nan, ValueError), (math.inf, OverflowError),
                                        ("1e9", TypeError)])
def test_frequency_word_refusals(bad, error):
    with pytest.raises(error):
        ca.TVKCommand.frequency_normalization32(bad)


@pytest.mark.parametrize("phase, word", [
    (0, 0), (math.pi, 2147483648), (math.pi / 2, 1073741824), (-math.pi / 2, 3221225472),
    (2 * math.pi, 0), (-2 * math.pi, 0), (3 * math.pi, 2147483648), (1.0, 683565276),
    (-1e-12, 0),
])
def test_phase_word(phase, word):
    assert ca.TVKCommand.phase_normalization32(phase) == word


@pytest.mark.parametrize("bad, error", [(math.inf, ValueError), (math.nan, ValueError)])
def test_phase_word_refusals(bad, error):
    with pytest.raises(error):
        ca.TVKCommand.phase_normalization32(bad)


def test_drive_list2bytes_appends_and_packs():
    values = [0x11, 4, 536870912, 0, 0, 0, 0, 0, 0]
    assert ca.TVKCommand.list2bytes(values) == bytes.fromhex("110400000020") + bytes(26)
    assert values == [0x11, 4, 536870912] + [0] * 14


def test_drive_word_field_offsets():
    values = [1, 2, 0x03030303, 0x04040404, 0x0505, 0x0606, 0x0707, 0x08080808, 0x09090909]
    expected = bytes.fromhex("0102" "03030303" "04040404" "0505" "0606" "0707" "08080808"
                             "09090909") + bytes(8)
    assert ca.TVKCommand.list2bytes(values) == expected
    assert expected == struct.pack("<BBIIHHHII8B", *values)  # the list now holds all 17


@pytest.mark.parametrize("values", [
    [256] + [0] * 8, [-1] + [0] * 8, [0, 0, 2**32] + [0] * 6, [0] * 4 + [65536] + [0] * 4,
    [1.0] + [0] * 8, ["a"] + [0] * 8, [0] * 8, [0] * 10,
])
def test_drive_packing_refusals(values):
    with pytest.raises(struct.error):
        ca.TVKCommand.list2bytes(values)


@pytest.mark.parametrize("arg", [(1, 2), None, type("L", (list,), {})([0] * 9)])
def test_list2bytes_takes_exactly_a_list(arg):
    for cls in (ca.TVKCommand, ca._ProbeCommand, ca.QInsCapture):
        with pytest.raises(TypeError, match=r"cmd.*list.*" + type(arg).__name__):
            cls.list2bytes(arg)


def test_index_objects_and_bools_pack_as_integers():
    import numpy as np
    assert ca.TVKCommand.list2bytes([np.int64(5), True] + [0] * 7)[:2] == b"\x05\x01"


def test_probe_list2bytes_reverses_without_changing_the_list():
    values = [1, 2, 3, 4, 5, 6, 7, 8]
    out = ca._ProbeCommand.list2bytes(values)
    assert out == bytes.fromhex("0800070006000500040003000200" "0100")
    assert values == [1, 2, 3, 4, 5, 6, 7, 8]
    with pytest.raises(struct.error):
        ca._ProbeCommand.list2bytes([0] * 7)
    with pytest.raises(struct.error):
        ca._ProbeCommand.list2bytes([65536] + [0] * 7)


@pytest.mark.parametrize("delay, count", [(1.6e-7, 10), (8e-9, 0), (2.4e-8, 2), (4e-8, 2),
                                          (0, 0), (1.0484e-3, 65525)])
def test_trig_delay_count(delay, count):
    data = bytes(ca._QInsPTrigDelay("d", delay))
    assert data == count.to_bytes(2, "little") + bytes(10) + bytes.fromhex("03000100")


def test_trig_delay_word_and_late_bound_value():
    assert bytes(ca._QInsPTrigDelay("d", 1.6e-7)).hex() == "0a00" + "00" * 10 + "03000100"
    q = ca.QNumber()
    cmd = ca._QInsPTrigDelay("d", q)
    q.value = 3.2e-8
    assert bytes(cmd)[:2] == b"\x02\x00"
    cmd.ch_flag["all"] = 1
    assert bytes(cmd)[12:14] == b"\x01\x00"


@pytest.mark.parametrize("delay", [1.0486e-3, -1.6e-8])
def test_trig_delay_out_of_range(delay):
    with pytest.raises(struct.error):
        bytes(ca._QInsPTrigDelay("d", delay))


def test_probe_jump_word():
    cmd = ca._QInsPJump(target="x", tag="j")
    cmd.ins_idx = 5
    assert bytes(cmd) == bytes(8) + bytes.fromhex("0500") + bytes(4) + bytes.fromhex("0300")
    assert cmd._pack_cmd() == [3, 0, 0, 5, 0, 0, 0, 0]
    assert cmd.overhead == 1.6e-8
