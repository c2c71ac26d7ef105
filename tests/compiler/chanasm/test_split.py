"""Queue splitting and linking: tag resolution, captures, trigger segments, probe delays and
their merge, jump linking, failures. Every case runs on the module's own Assembler (one walk
with the merge folded in) and on a subclass (the steps called one by one through the object)."""

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca


class Stepwise(ca.Assembler):
    """Same behaviour, but divide_cmd calls each step through the object."""


@pytest.fixture(params=[ca.Assembler, Stepwise], ids=["own", "stepwise"])
def make(request):
    return request.param


def names(queue):
    return [type(c).__name__ for c in queue]


def example_list():
    return [ca.QInsFrame("f", 1e9), ca.QInsEnvelop("e", np.full(100, 0.5)), ca.QInsWaitTrig("t"),
            ca.QInsPlayWave("p", "f", "e", 0.5, 0, 0), ca.QInsCapture("c", 1e-6),
            ca.QInsWait("w"), ca.QInsEnd("end")]


def test_worked_example(make):
    a = make()
    a.set_chnl_cmdq(3, example_list())
    drive, probe = a.drive_cmdq[3], a.probe_cmdq[1]
    assert names(drive) == ["QInsFrame", "QInsWaitTrig", "QInsPlayWave", "QInsPlayZero",
                            "QInsWait", "QInsEnd"]
    assert names(probe) == ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPTrigDelay", "QInsCapture",
                            "_QInsPJump"]
    assert drive[3].tag == "c" and drive[3].width == 62 * 1.6e-8
    assert probe[2].delay == 1.6e-8  # the playback's overhead: 256 bytes at 8e9 samples/s
    assert probe[3].tag != "c" and len(probe[3].tag) == 10
    assert probe[4].target == probe[0].tag and probe[4].ins_idx == 0
    assert a.capture_count[1] == [0, 1] and a.capture_points[1] == [[], [62 * 1.6e-8]]
    assert a.drive_symbol[3] == {"f": 0, "t": 1, "p": 2, "c": 3, "w": 4, "end": 5}
    assert a.probe_symbol[1] == {c.tag: i for i, c in enumerate(probe)}
    assert drive[2].frame_idx == 0 and drive[2].envelop_slice == slice(0, 256, 200)


def test_link_wave_before_the_merge():
    a = ca.Assembler()
    cmds = [c for c in example_list() if type(c) is not ca.QInsEnvelop]
    a.frame_symbol[3] = {"f": cmds[0]}
    env = ca.QInsEnvelop("e", None)
    env.envelop_slice = slice(0, 256, 200)
    a.envelop_symbol[3] = {"e": env}
    drive, probe, dsym, psym = a._link_wave(3, cmds)
    assert names(probe) == ["_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPWaitTrig",
                            "_QInsPTrigDelay", "QInsCapture", "_QInsPTrigDelay", "_QInsPTrigDelay",
                            "_QInsPJump"]
    assert [c.delay for c in probe if type(c) is ca._QInsPTrigDelay] == [0.0, 1.6e-8, 0.0, 0.0]
    assert psym == {c.tag: i for i, c in enumerate(probe)}
    assert probe[-1].ins_idx == 0  # not linked yet
    merged, msym = a._optimize_probe_q(probe)
    assert names(merged) == ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPTrigDelay", "QInsCapture",
                             "_QInsPJump"]
    assert merged[0] is probe[0] and merged[3] is probe[4]
    assert a._optimize_drive_q(drive, dsym) == (drive, dsym)
    assert a._optimize_drive_q(drive, dsym)[0] is drive


def test_empty_list(make):
    a = make()
    a.set_chnl_cmdq(3, [])
    assert a.drive_cmdq[3] == [] and a.drive_symbol[3] == {}
    assert names(a.probe_cmdq[1]) == ["_QInsPWaitTrig", "_QInsPJump"]
    assert a.probe_cmdq[1][1].ins_idx == 0
    assert a.capture_count[1] == [0] and a.capture_points[1] == [[]]
    assert a.trigger_count(1) == 0


def test_segments_and_zero_width_capture(make):
    a = make()
    a.set_chnl_cmdq(3, [ca.QInsCapture("a", 1.6e-7), ca.QInsWaitTrig("t1"), ca.QInsWaitTrig("t2"),
                        ca.QInsCapture("b", 8e-9), ca.QInsCapture("c", 3.2e-8)])
    assert a.capture_count[1] == [1, 0, 2]
    assert a.capture_points[1] == [[10 * 1.6e-8], [], [0.0, 2 * 1.6e-8]]
    assert a.drive_cmdq[3][3].width == 0.0


def test_delays_after_triggers(make):
    a = make()
    a.set_drive_delay(3, 8e-9)
    a.set_probe_delay(1, 1.6e-7)
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig("t1"), ca.QInsWaitTrig("t2"),
                        ca.QInsPlayZero("z", 1.6e-8), ca.QInsJump("j", "z")])
    drive, probe = a.drive_cmdq[3], a.probe_cmdq[1]
    assert names(drive) == ["QInsWaitTrig", "QInsPlayZero", "QInsWaitTrig", "QInsPlayZero",
                            "QInsPlayZero", "QInsJump"]
    assert drive[1].width is a.da_delay[3] and drive[3].width is a.da_delay[3]
    assert drive[5].ins_idx == 4 and a.drive_symbol[3]["z"] == 4
    assert names(probe) == ["_QInsPWaitTrig", "_QInsPWaitTrig", "_QInsPTrigDelay",
                            "_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPJump"]
    assert probe[2].delay is a.ad_delay[1]  # alone in its run
    # the run after the second trigger: the probe delay, the idle's overhead and the jump's 0.0
    assert int(round(float(probe[4].delay) / 1.6e-8)) == 11
    a.set_probe_delay(1, 3.2e-7)
    a.set_drive_delay(3, 1.6e-8)
    images = a.assemble()
    p = images[2][1]
    assert p[8] == 20 and p[16] == 21  # counts of the merged delays, read when packed
    d = images[1][1][0]
    assert d[8 + 1] == 4 << 16  # the idle after the first trigger: 4 steps in bytes 6..9


def test_zero_delays_add_nothing_and_later_settings_do_not_add(make):
    a = make()
    a.set_chnl_cmdq(3, [ca.QInsWaitTrig("t"), ca.QInsWait("w")])
    a.set_drive_delay(3, 1e-7)
    a.set_probe_delay(1, 1e-7)
    assert names(a.drive_cmdq[3]) == ["QInsWaitTrig", "QInsWait"]
    assert len(a.assemble()[2][1]) == 12


def test_runs_of_overheads_merge(make):
    a = make()
    env = ca.QInsEnvelop("e", np.zeros(64))
    cmds = [ca.QInsFrame("f", 0), env] + [ca.QInsPlayWave(f"p{i}", "f", "e", 1, 0, 0)
                                          for i in range(3)]
    cmds += [ca.QInsWait("w"), ca.QInsPlayZero("z", 4e-9), ca.QInsPlayZero("y", 4e-9)]
    a.set_chnl_cmdq(3, cmds)
    probe = a.probe_cmdq[1]
    assert names(probe) == ["_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPJump"]
    assert probe[1].delay == sum([0.0, 8e-9, 8e-9, 8e-9, 0.0, 4e-9, 4e-9])
    assert a.probe_symbol[1] == {probe[0].tag: 0, probe[1].tag: 1, probe[2].tag: 2}


def test_frame_command_gets_its_overhead_as_delay(make):
    a = make()
    a.set_chnl_cmdq(3, [ca.QInsFrame("f", 1e6), ca.QInsCapture("c", 1.6e-7)])
    assert names(a.drive_cmdq[3]) == ["QInsFrame", "QInsPlayZero"]
    assert names(a.probe_cmdq[1]) == ["_QInsPWaitTrig", "QInsCapture", "_QInsPJump"]


def test_jumps_are_linked_on_both_sides(make):
    a = make()
    a.set_drive_delay(3, 4e-9)
    cmds = [ca.QInsFrame("f", 0), ca.QInsWaitTrig("t"), ca.QInsCapture("c", 1.6e-7),
            ca.QInsJumpWithReg("r", 1, 2, "c"), ca.QInsJumpWithJudge("j", 1, 1, "f"),
            ca.QInsJump("x", "t")]
    a.set_chnl_cmdq(3, cmds)
    drive = a.drive_cmdq[3]
    assert [c.ins_idx for c in drive[4:]] == [3, 0, 1]
    assert [c.ins_idx for c in cmds[3:]] == [0, 0, 0]


def test_duplicate_tags_map_to_the_later(make):
    a = make()
    a.set_chnl_cmdq(3, [ca.QInsWait("w"), ca.QInsJump("j", "w"), ca.QInsWait("w")])
    assert a.drive_symbol[3] == {"w": 2, "j": 1} and a.drive_cmdq[3][1].ins_idx == 2


def test_missing_frame_and_envelope_tags(make):
    a = make()
    with pytest.raises(ca.AssemblyError) as err:
        a.set_chnl_cmdq(3, [ca.QInsResetF("r", "all")])
    assert err.value.args == (
        "The frame tag required by instruction QInsResetF(tag='r', type='all', frame='') does not "
        "exist in the instruction queue of channel 3",)
    with pytest.raises(ca.AssemblyError) as err:
        a.set_chnl_cmdq(4, [ca.QInsFrame("f", 0), ca.QInsPlayWave("p", "f", "e", 1, 0, 0)])
    assert err.value.args == (
        "The envelop tag required by instruction QInsPlayWave(tag='p', frame='f', envelop='e', "
        "amp=1, attach_freq=0, attach_phase=0) does not exist in the instruction queue of "
        "channel 4",)
    with pytest.raises(ca.AssemblyError, match="^The frame tag"):
        a.set_chnl_cmdq(4, [ca.QInsPlayWave("p", "f", "e", 1, 0, 0)])


def test_tag_of_the_other_kind(make):
    a = make()
    env = ca.QInsEnvelop("e", np.zeros(4))
    with pytest.raises(AttributeError):
        a.set_chnl_cmdq(3, [env, ca.QInsIncPhase("i", 0.0, "e")])
    with pytest.raises(AttributeError):
        a.set_chnl_cmdq(3, [ca.QInsFrame("f", 0), ca.QInsPlayWave("p", "f", "f", 1, 0, 0)])


def test_failure_keeps_previous_queues_and_partial_statistics(make):
    a = make()
    a.set_chnl_cmdq(3, [ca.QInsWait("w")])
    drive, probe = a.drive_cmdq[3], a.probe_cmdq[1]
    with pytest.raises(KeyError) as err:
        a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7), ca.QInsWaitTrig("t"),
                            ca.QInsJump("j", "elsewhere")])
    assert err.value.args == ("elsewhere",)
    assert a.drive_cmdq[3] is drive and a.probe_cmdq[1] is probe
    assert a.capture_count[1] == [1, 0]
    with pytest.raises(ca.AssemblyError):
        a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7), ca.QInsResetF("r", "all")])
    assert a.capture_count[1] == [1] and a.drive_cmdq[3] is drive


def test_jump_to_none_and_to_an_envelope(make):
    a = make()
    with pytest.raises(KeyError):
        a.set_chnl_cmdq(3, [ca.QInsJump("j", None)])
    with pytest.raises(KeyError):
        a.set_chnl_cmdq(3, [ca.QInsEnvelop("e", np.zeros(2)), ca.QInsJump("j", "e")])


def test_link_jump_takes_exactly_a_list():
    a = ca.Assembler()
    with pytest.raises(TypeError, match="drive_queue"):
        a._link_jump((), [], {}, {})
    jump = ca.QInsJump("j", "x")
    dq, pq = a._link_jump([jump], [], {"x": 7}, {})
    assert jump.ins_idx == 7 and dq == [jump]


def test_overridden_steps_are_called():
    calls = []

    class Traced(ca.Assembler):
        def _optimize_probe_q(self, queue):
            calls.append(len(queue))
            return super()._optimize_probe_q(queue)

    a = Traced()
    a.set_chnl_cmdq(3, [ca.QInsWait("w"), ca.QInsEnd("e")])
    assert calls == [4] and len(a.probe_cmdq[1]) == 2


def test_instance_attribute_shadowing_a_step():
    a = ca.Assembler()
    a._optimize_drive_q = lambda queue, symbol: (queue + [ca.QInsEnd("extra")], symbol)
    a.set_chnl_cmdq(3, [ca.QInsWait("w")])
    assert names(a.drive_cmdq[3]) == ["QInsWait", "QInsEnd"]


def test_a_command_subclass_with_its_own_overhead(make):
    class Slow(ca.QInsWait):
        @property
        def overhead(self):
            return 3.2e-8

    a = make()
    a.set_chnl_cmdq(3, [Slow("s"), ca.QInsWait("w")])
    probe = a.probe_cmdq[1]
    assert names(probe) == ["_QInsPWaitTrig", "_QInsPTrigDelay", "_QInsPJump"]
    assert probe[1].delay == 3.2e-8


def test_merged_probe_delay_reads_the_probe_delay_when_packed(make):
    a = make()
    a.set_probe_delay(1, 1.6e-7)
    env = ca.QInsEnvelop("e", np.zeros(128))  # 256 bytes: 1.6e-8 s of playback
    a.set_chnl_cmdq(3, [ca.QInsFrame("f", 0), env, ca.QInsWaitTrig("t"),
                        ca.QInsPlayWave("p", "f", "e", 1, 0, 0)])
    merged = a.probe_cmdq[1][2]
    assert type(merged) is ca._QInsPTrigDelay
    late = merged.delay
    assert isinstance(late, ca.QNumber) and float(late) == 1.6e-7 + 1.6e-8
    assert repr(late) == f"{type(late).__name__}({1.6e-7 + 1.6e-8})"
    a.set_probe_delay(1, 4.8e-7)
    assert float(late) == 4.8e-7 + 1.6e-8 and int(late) == 0 and bool(late)
    assert a.assemble()[2][1][8] == 31  # round((4.8e-7 + 1.6e-8) / 1.6e-8)


def test_a_hook_may_call_back_into_the_assembler(make):
    a = make()

    class Hooked(ca.QInsWait):
        @property
        def overhead(self):
            a.set_chnl_cmdq(4, [ca.QInsCapture("inner", 1.6e-7)])
            return 0.0

    a.set_chnl_cmdq(3, [ca.QInsCapture("outer", 1.6e-7), Hooked("h"), ca.QInsEnd("e")])
    assert names(a.drive_cmdq[3]) == ["QInsPlayZero", "Hooked", "QInsEnd"]
    assert names(a.drive_cmdq[4]) == ["QInsPlayZero"]
    assert names(a.probe_cmdq[1]) == ["_QInsPWaitTrig", "QInsCapture", "_QInsPJump"]
    a.assemble()


def test_fresh_tags_come_from_the_assembler():
    class Counted(ca.Assembler):
        n = 0

        @property
        def generate_tag(self):
            Counted.n += 1
            return f"tag{Counted.n}"

    a = Counted()
    a.set_chnl_cmdq(3, [ca.QInsCapture("c", 1.6e-7)])
    assert [c.tag for c in a.probe_cmdq[1]] == ["tag1", "tag2", "tag3"]
