"""Assembler set-up: tables, delay setters, set_chnl_cmdq, envelope placement and frame
numbering."""

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca

TABLES = ["ch_map", "ad_delay", "da_delay", "capture_count", "capture_points", "drive2probe",
          "raw_cmdq", "probe_cmdq", "drive_cmdq", "envelop_cache", "frame_symbol",
          "envelop_symbol", "drive_symbol", "probe_symbol"]
DRIVES = [3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16]


def test_default_tables():
    a = ca.Assembler()
    assert [k for k in vars(a) if k in TABLES] == TABLES
    assert a.ch_map == {1: [3, 4, 5, 6, 7, 8], 2: [11, 12, 13, 14, 15, 16]}
    for name in ("ad_delay", "capture_count", "capture_points", "probe_cmdq", "probe_symbol"):
        assert list(getattr(a, name)) == [1, 2], name
    for name in ("da_delay", "drive2probe", "raw_cmdq", "drive_cmdq", "envelop_cache",
                 "frame_symbol", "envelop_symbol", "drive_symbol"):
        assert list(getattr(a, name)) == DRIVES, name
    assert a.drive2probe[3] == 1 and a.drive2probe[16] == 2
    for d in DRIVES:
        mem = a.envelop_cache[d]
        assert mem.dtype == np.int16 and mem.shape == (102400,) and not mem.any()
    assert all(type(q) is ca.QNumber and q.value == 0
               for q in list(a.da_delay.values()) + list(a.ad_delay.values()))
    # every entry is its own object
    assert len({id(v) for v in a.da_delay.values()}) == 12
    assert a.envelop_cache[3] is not a.envelop_cache[4]
    assert a.capture_count[1] is not a.capture_count[2]
    assert ca.Assembler().ch_map is not a.ch_map


def test_channel_map_is_kept_by_identity_and_read_once():
    chmap = {7: [1, 2], 9: (2, 5)}
    a = ca.Assembler(chmap)
    assert a.ch_map is chmap
    assert a.drive2probe == {1: 7, 2: 9, 5: 9}  # a channel under two keys goes to the later
    chmap[10] = [20]
    assert 20 not in a.da_delay and a.ch_map[10] == [20]


def test_one_shot_iterables_are_walked_once():
    a = ca.Assembler({1: iter([3, 4])})
    assert list(a.da_delay) == [3, 4] and list(a.drive_cmdq) == [3, 4]
    assert a.drive2probe == {3: 1, 4: 1}
    a.set_chnl_cmdq(4, [ca.QInsWait("w")])
    env, drive, probe = a.assemble()
    assert drive[1].shape == (2, 81920) and env[1].shape == (2, 102400)
    assert drive[1][1][:8].tolist() == [0] * 8 and len(probe[1]) == 8
    a.ch_map[2] = iter([5])  # a key the constructor never walked: len() refuses its value
    with pytest.raises(TypeError):
        a.assemble()


def test_envelope_memory_follows_the_table_at_construction(config):
    ca.vxw_config("envelope_cache", 1000)
    assert ca.Assembler({1: [2]}).envelop_cache[2].shape == (500,)


def test_empty_map_refuses_every_channel():
    a = ca.Assembler({})
    with pytest.raises(ca.AssemblyError) as err:
        a.set_chnl_cmdq(3, [])
    assert err.value.args == ("OUT channel 3 does not exist",)


@pytest.mark.parametrize("ch", [9, 1, "3"])
def test_unknown_drive_channel(ch):
    a = ca.Assembler()
    before = dict(a.raw_cmdq)
    with pytest.raises(ca.AssemblyError) as err:
        a.set_chnl_cmdq(ch, [])
    assert err.value.args == (f"OUT channel {ch} does not exist",)
    assert a.raw_cmdq == before


def test_delay_setters():
    a = ca.Assembler()
    q = a.da_delay[3]
    assert a.set_drive_delay(3, 1e-7) is None
    assert a.da_delay[3] is q and q.value == 1e-7
    a.set_probe_delay(ch_id=2, delay="any")
    assert a.ad_delay[2].value == "any"
    with pytest.raises(KeyError):
        a.set_drive_delay(1, 0)
    with pytest.raises(KeyError):
        a.set_probe_delay(3, 0)
    with pytest.raises(TypeError):
        a.set_drive_delay(3)


def envelope(n, value=0.5):
    return ca.QInsEnvelop(f"e{n}", np.full(n, value))


def test_envelope_layout():
    a = ca.Assembler()
    envs = [envelope(100, 0.5), envelope(32, -0.25), envelope(1, 1.0)]
    a.set_chnl_cmdq(3, [envs[0], ca.QInsWait("w"), envs[1], envs[2]])
    assert [e.envelop_slice for e in envs] == [slice(0, 256, 200), slice(256, 320, 64),
                                               slice(320, 384, 2)]
    mem = a.envelop_cache[3]
    assert mem[:16].tolist() == [2, 0, 0, 4096] + [0] * 12
    assert (mem[16:116] == 8191).all() and not mem[116:144].any()
    assert (mem[144:176] == -4095).all() and mem[176] == 16383 and not mem[177:].any()
    assert a.envelop_symbol[3] == {"e100": envs[0], "e32": envs[1], "e1": envs[2]}
    assert a.envelop_symbol[3]["e100"] is envs[0]


def test_empty_envelope_takes_no_space():
    a = ca.Assembler()
    empty, one = ca.QInsEnvelop("z", np.array([])), envelope(1)
    a.set_chnl_cmdq(3, [envelope(2), empty, one])
    assert empty.envelop_slice == slice(64, 64, 0) and one.envelop_slice == slice(64, 128, 2)


def test_setting_again_rewrites_the_memory_in_place():
    a = ca.Assembler()
    mem = a.envelop_cache[3]
    a.set_chnl_cmdq(3, [envelope(50, 1.0)])
    a.set_chnl_cmdq(3, [envelope(2, 0.5)])
    assert a.envelop_cache[3] is mem
    assert mem[16:18].tolist() == [8191, 8191] and not mem[18:].any()
    assert list(a.envelop_symbol[3]) == ["e2"]


def test_envelope_too_large_for_memory():
    a = ca.Assembler()
    first, big = envelope(100), envelope(102384 - 127)
    with pytest.raises(ValueError):
        a.set_chnl_cmdq(3, [first, big])
    assert first.envelop_slice == slice(0, 256, 200)
    assert big.envelop_slice == slice(0, None, 1)
    assert (a.envelop_cache[3][16:116] == 8191).all() and not a.envelop_cache[3][116:].any()
    fits = envelope(102384)
    a.set_chnl_cmdq(3, [fits])
    assert fits.envelop_slice == slice(0, 204800, 204768)


def test_copies_and_ownership():
    a = ca.Assembler()
    env = envelope(4)
    cmds = [ca.QInsFrame("f", 1e9), env, ca.QInsPlayWave("p", "f", "e4", 1, 0, 0),
            ca.QInsJump("j", "p"), ca.QInsWait("w")]
    a.set_chnl_cmdq(3, cmds)
    assert a.raw_cmdq[3] is cmds
    assert not any(c is d for c in cmds for d in a.drive_cmdq[3])
    assert cmds[2].envelop_slice == slice(0, None, 1) and cmds[3].ins_idx == 0
    assert a.drive_cmdq[3][1].envelop_slice == slice(0, 64, 8)
    assert env.envelop_slice == slice(0, 64, 8)


def test_frames_are_numbered_in_list_order():
    a = ca.Assembler()
    frames = [ca.QInsFrame(t, 1e6) for t in ("c", "a", "c")]
    a.set_chnl_cmdq(3, [frames[0], envelope(2), frames[1], ca.QInsWait("w"), frames[2]])
    copies = [c for c in a.drive_cmdq[3] if type(c) is ca.QInsFrame]
    assert [c.frame_idx for c in copies] == [0, 1, 2]
    assert a.frame_symbol[3] == {"c": copies[2], "a": copies[1]}
    assert [f.frame_idx for f in frames] == [0, 0, 0]


def test_extract_frame_numbers_subclasses_and_keeps_the_list():
    class MyFrame(ca.QInsFrame):
        pass
    cmds = [ca.QInsWait("w"), MyFrame("a", 1.0), ca.QInsFrame("b", 2.0)]
    table = ca.Assembler.extract_frame(cmds)
    assert table == {"a": cmds[1], "b": cmds[2]} and (cmds[1].frame_idx, cmds[2].frame_idx) == (0, 1)
    assert len(cmds) == 3


@pytest.mark.parametrize("bad", [(), None, type("L", (list,), {})()])
def test_extractions_take_exactly_a_list(bad):
    a = ca.Assembler()
    with pytest.raises(TypeError, match="cmdq.*list"):
        a.extract_envelop(3, bad)
    with pytest.raises(TypeError, match="cmdq.*list"):
        ca.Assembler.extract_frame(bad)


def test_not_a_list_fails_after_the_reset():
    a = ca.Assembler()
    a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7)])
    assert a.capture_count[1] == [1]
    cmds = (ca.QInsWait("w"),)
    with pytest.raises(TypeError):
        a.set_chnl_cmdq(3, cmds)
    assert a.capture_count[1] == [] and a.raw_cmdq[3] is cmds
    assert len(a.drive_cmdq[3]) == 1


def test_divide_cmd_must_give_four_results():
    class Short(ca.Assembler):
        def divide_cmd(self, ch_id, cmdq):
            return [], [], {}
    with pytest.raises(ValueError):
        Short().set_chnl_cmdq(3, [])


def test_clear_drive_cache_resets_the_probe_channel():
    a = ca.Assembler()
    a.set_chnl_cmdq(4, [ca.QInsCapture("c", 1.6e-7)])
    counts = a.capture_count[1]
    assert a._clear_drive_cache(3) is None
    assert a.capture_count[1] == [] and a.capture_points[1] == [] and counts == [1]
    assert len(a.probe_cmdq[1]) == 3


def test_shared_probe_channel_follows_the_last_drive_channel():
    a = ca.Assembler()
    a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7), ca.QInsWait("w")])
    a.set_chnl_cmdq(4, [ca.QInsWaitTrig("t"), ca.QInsWait("w")])
    assert a.capture_count[1] == [0, 0]
    assert [type(c).__name__ for c in a.probe_cmdq[1]] == [
        "_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPJump"]
    assert [type(c).__name__ for c in a.drive_cmdq[3]] == ["QInsPlayZero", "QInsWait"]
