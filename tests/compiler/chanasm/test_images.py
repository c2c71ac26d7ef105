"""Memory images returned by assemble() and the five capture queries."""

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca


def u32(data):
    return np.frombuffer(data, dtype="<u4").tolist()


def test_images_without_any_list():
    env, drive, probe = ca.Assembler().assemble()
    assert list(env) == list(drive) == list(probe) == [1, 2]
    for p in (1, 2):
        assert env[p].dtype == np.int16 and env[p].shape == (6, 102400) and not env[p].any()
        assert drive[p].dtype == np.uint32 and drive[p].shape == (6, 81920) and not drive[p].any()
        assert probe[p].dtype == np.int32 and probe[p].shape == (0,)


def test_drive_image_rows_and_envelope_copies():
    a = ca.Assembler({1: [3, 4], 2: [5]})
    env_cmd = ca.QInsEnvelop("e", np.full(3, 0.5))
    pw = ca.QInsPlayWave("p", "f", "e", 0.5, 0, 0)
    a.set_chnl_cmdq(4, [ca.QInsFrame("f", 1e9), env_cmd, pw, ca.QInsEnd("end")])
    env, drive, probe = a.assemble()
    row = drive[1][1]
    assert not drive[1][0].any() and not drive[2].any()
    frame_word = u32(bytes.fromhex("110000000020") + bytes(26))
    wave_word = u32(bytes.fromhex("040000000000010000000040") + bytes(20))
    end_word = u32(b"\xf8" + bytes(31))
    assert row[:24].tolist() == frame_word + wave_word + end_word and not row[24:].any()
    assert env[1].shape == (2, 102400) and env[1][1][16:19].tolist() == [8191] * 3
    assert env[1][1][:4].tolist() == [2, 0, 0, 4096]
    env[1][1][16] = 0  # a copy: the assembler's memory is untouched
    assert a.envelop_cache[4][16] == 8191
    assert env[2].shape == (1, 102400)
    # probe image: opening wait, the merged delay of the playback (64 bytes: 4 ns, not 0, so
    # it stays although it rounds to 0 steps), jump
    assert probe[1].tolist() == [0, 0, 0, 0, 0, 0, 0, 0x00010003, 0, 0, 0, 3 << 16]
    assert not probe[1].flags.writeable
    assert probe[2].shape == (0,)


def test_probe_image_words():
    a = ca.Assembler({1: [3]})
    a.set_probe_delay(1, 1.6e-7)
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig("t"), ca.QInsCapture("c", 1.6e-7, 3.2e-8),
                        ca.QInsCapture("d", 1.6e-7)])
    probe = a.assemble()[2][1]
    expected = (bytes(16) + bytes(16)  # opening wait, trigger wait
                + bytes.fromhex("0a00" + "00" * 10 + "03000100")  # the probe delay
                + bytes.fromhex("02000000000000000000000001000200"
                                "080000000a0000000000000003000200"
                                "020000000a0000000000000002000200")
                + bytes.fromhex("0a0000000a000000000000000300" "0200")
                + bytes(8) + bytes.fromhex("0000000000000300"))
    assert probe.tolist() == np.frombuffer(expected, dtype="<i4").tolist()


def test_assemble_packs_afresh_and_changes_nothing(config):
    a = ca.Assembler({1: [3]})
    a.set_chnl_cmdq(3, [ca.QInsFrame("f", 1e9)])
    first = a.assemble()
    ca.vxw_config("OUTSrate", 4e9)
    second = a.assemble()
    assert first[1][1][0][0] == 0x20000000 << 16 & 0xFFFFFFFF | 0x11
    assert second[1][1][0][0] == (0x40000000 << 16 & 0xFFFFFFFF) | 0x11
    assert first[1][1] is not second[1][1]


def test_row_capacity():
    a = ca.Assembler({1: [3]})
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig(f"t{i}") for i in range(10240)])
    row = a.assemble()[1][1][0]
    assert row[-8] == 0xF4 and row[-1] == 0
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig(f"t{i}") for i in range(10241)])
    with pytest.raises(ValueError):
        a.assemble()


def test_packing_errors_end_assemble():
    a = ca.Assembler({1: [3]})
    a.set_chnl_cmdq(3, [ca.QInsMov("m", 1, 1, "-")])
    with pytest.raises(ca.AssemblyError, match="QInsMov.type"):
        a.assemble()
    a.set_chnl_cmdq(3, [ca.QInsCapture("c", 3e-6)])
    with pytest.raises(ca.AssemblyError) as err:
        a.assemble()
    assert str(err.value.__cause__) == "Wide range 2.048e-06 when 3e-06 exceeds the maximum capture"


def test_commands_of_other_classes_pack_through_bytes():
    class Odd(ca.QInsWait):
        def __bytes__(self):
            return b"\x01\x02\x03"
    a = ca.Assembler({1: [3]})
    a.set_chnl_cmdq(3, [Odd("o")])
    with pytest.raises(ValueError):  # 3 bytes are no whole number of 32-bit values
        a.assemble()

    class Half(ca.QInsWait):
        def __bytes__(self):
            return b"\x07" * 16
    a.set_chnl_cmdq(3, [Half("h"), ca.QInsEnd("e")])
    assert a.assemble()[1][1][0][:12].tolist() == [0x07070707] * 4 + [0xF8] + [0] * 7


def test_empty_drive_list_of_a_probe_channel():
    env, drive, probe = ca.Assembler({1: [], 2: [3]}).assemble()
    assert env[1].shape == (0, 102400) and env[1].dtype == np.int16
    assert drive[1].shape == (0, 81920)


def test_queries():
    a = ca.Assembler()
    w1, w2, w3 = 1.6e-7, 3.2e-7, 4.8e-8
    assert a.trigger_count(1) == -1 and a.probe_count(1) == 0
    assert a.probe_points(1) == 0 and a.longest_points(1) == 0 and a.probe_list(1) == []
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig("a"), ca.QInsCapture("c1", w1), ca.QInsWaitTrig("b"),
                        ca.QInsCapture("c2", w2), ca.QInsCapture("c3", w3),
                        ca.QInsCapture("c4", 0)])
    assert a.trigger_count(1) == 2 and a.probe_count(1) == 4
    assert a.probe_list(1) == [10 * 1.6e-8, 20 * 1.6e-8, 3 * 1.6e-8]
    assert a.probe_points(1) == sum([10 * 1.6e-8, 20 * 1.6e-8, 3 * 1.6e-8, 0.0])
    assert a.longest_points(1) == 20 * 1.6e-8
    with pytest.raises(KeyError):
        a.probe_count(3)
    with pytest.raises(TypeError):
        a.probe_list()


def test_later_drive_channel_sets_the_probe_image_and_queries():
    a = ca.Assembler()
    a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7), ca.QInsEnd("e")])
    a.set_chnl_cmdq(4, [ca.QInsWaitTrig("t"), ca.QInsEnd("e")])
    env, drive, probe = a.assemble()
    assert drive[1][0][:16].tolist() == [0x44, 40 << 16, 0, 0, 0, 0, 0, 0, 0xF8] + [0] * 7
    assert drive[1][1][0] == 0xF4
    assert len(probe[1]) == 12 and a.probe_count(1) == 0 and a.trigger_count(1) == 1
