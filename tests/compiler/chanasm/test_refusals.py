"""Commands that cannot be packed, refused by assemble() with the packing's own error class and
a message naming the command, its place in its queue, the field and what the field accepts;
and the two memories (drive words, envelope samples) refused with how much does not fit."""

import struct

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca

WIDTH = "0 to 4294967295 idle steps of play_zero_step / OUTSrate seconds"
INTEGERS = "integers 0 to 4294967295"
DELAY = "0 to 65535 steps of 1.6e-08 s (the time of the drive commands it stands for)"


def frame_and_envelope():
    return [ca.QInsFrame("f", 1e8), ca.QInsEnvelop("e", np.full(64, 0.5))]


@pytest.mark.parametrize("cmds, text", [
    ([ca.QInsWait("w"), ca.QInsPlayWave("p", "f", "e", 5, 0, 0)],
     "QInsPlayWave at 2 in the drive queue of channel 3: amp 5 packs to 163840, which its word "
     "cannot hold; accepted: amplitudes from 0 up to, not including, 2"),
    ([ca.QInsPlayZero("z", -1e-6)],
     "QInsPlayZero at 1 in the drive queue of channel 3: width -1e-06 packs to -250, which its "
     f"word cannot hold; accepted: {WIDTH}"),
    ([ca.QInsMov("m", 0, 2.5)],
     f"QInsMov at 1 in the drive queue of channel 3: value is 2.5, not an integer; accepted: "
     f"{INTEGERS}"),
    ([ca.QInsMov("m", 300, 1)],
     "QInsMov at 1 in the drive queue of channel 3: reg 300 packs to 300, which its word cannot "
     "hold; accepted: integers 0 to 255"),
    ([ca.QInsJumpWithReg("j", 1, 2.5, "j")],
     f"QInsJumpWithReg at 1 in the drive queue of channel 3: value is 2.5, not an integer; "
     f"accepted: {INTEGERS}"),
    ([ca.QInsJumpWithJudge("j", 1, 2**16, "j")],
     "QInsJumpWithJudge at 1 in the drive queue of channel 3: mask and value packs to "
     "4294967297, which its word cannot hold; accepted: (mask << 16) | value from 0 to "
     "4294967295"),
    # two idles of 0.6 ms each merge into one probe delay of 1.2 ms
    ([ca.QInsPlayZero("a", 6e-4), ca.QInsPlayZero("b", 6e-4)],
     "_QInsPTrigDelay at 1 in the probe queue of channel 1: delay 0.0012000000000000001 packs "
     f"to 75000, which its word cannot hold; accepted: {DELAY}"),
    ([ca.QInsPlayZero("z", 1.0)],
     "_QInsPTrigDelay at 1 in the probe queue of channel 1: delay 1.0 packs to 62500000, which "
     f"its word cannot hold; accepted: {DELAY}"),
    ([ca.QInsCapture("c", 1.6e-7, 3.2e-7)],
     "QInsCapture at 1 in the probe queue of channel 1: width and probe_delay packs to -10, "
     "which its word cannot hold; accepted: 0 to 65535 capture steps each, probe_delay not "
     "longer than width"),
], ids=["amp", "width", "mov-value", "reg", "jump-value", "judge", "merged-delay", "idle-delay",
        "capture"])
def test_unpackable_command_is_named(cmds, text):
    asm = ca.Assembler()
    asm.set_chnl_cmdq(3, frame_and_envelope() + cmds)
    with pytest.raises(struct.error) as err:
        asm.assemble()
    assert str(err.value) == text
    assert isinstance(err.value.__cause__, struct.error)


def test_a_subclass_packing_as_its_base_is_named_alike():
    sub = type("Idle", (ca.QInsPlayZero,), {})
    asm = ca.Assembler()
    asm.set_chnl_cmdq(4, [ca.QInsWait("w"), sub("z", -1e-6)])
    with pytest.raises(struct.error) as err:
        asm.assemble()
    assert str(err.value) == (
        "Idle at 1 in the drive queue of channel 4: width -1e-06 packs to -250, which its word "
        f"cannot hold; accepted: {WIDTH}")


def test_a_refusal_of_a_packing_of_its_own_keeps_its_text():
    class Odd(ca.TVKCommand):
        def __bytes__(self):
            raise struct.error("odd word")
    asm = ca.Assembler()
    asm.set_chnl_cmdq(3, [ca.QInsWait("w"), Odd("o")])
    with pytest.raises(struct.error) as err:
        asm.assemble()
    assert str(err.value) == "Odd at 1 in the drive queue of channel 3: odd word"


@pytest.mark.parametrize("cmds, step, error, text, cause", [
    ([ca.QInsWaitTrig("t"), ca.QInsCapture("c", 3e-6)], "assemble", ca.AssemblyError,
     "QInsCapture at 2 in the probe queue of channel 1: width 3e-06 exceeds max_capture_width; "
     "accepted: widths of 0 to 2.048e-06 s (max_capture_width of global_config)",
     "Wide range 2.048e-06 when 3e-06 exceeds the maximum capture"),
    ([ca.QInsEnvelop("e", np.zeros(4)), ca.QInsWait("w"), ca.QInsCapture("c", -1e-7)], "set",
     ValueError,
     "QInsCapture at 1 in the list for channel 3 (envelopes not counted): width -1e-07 comes to "
     "-6 capture steps; accepted: widths of 0 to 2.048e-06 s, in capture steps of 1.6e-08 s",
     "__len__() should return >= 0"),
], ids=["wider-than-max_capture_width", "negative-width"])
def test_capture_limits_of_the_configuration_are_named(cmds, step, error, text, cause):
    asm = ca.Assembler()
    if step == "assemble":
        asm.set_chnl_cmdq(3, cmds)
    with pytest.raises(error) as err:
        asm.set_chnl_cmdq(3, cmds) if step == "set" else asm.assemble()
    assert str(err.value) == text
    assert type(err.value.__cause__) is error and str(err.value.__cause__) == cause


def test_other_errors_pass_unchanged():
    asm = ca.Assembler()
    asm.set_chnl_cmdq(3, [ca.QInsMov("m", 0, 1, "-")])
    with pytest.raises(ca.AssemblyError, match=r"^QInsMov.type can only be one of "):
        asm.assemble()


@pytest.mark.parametrize("count, over", [(10241, 8), (10300, 480)])
def test_full_drive_memory_says_by_how_much(count, over):
    asm = ca.Assembler()
    asm.set_chnl_cmdq(5, [ca.QInsWait("w")] * (count - 1) + [ca.QInsEnd("e")])
    first = "QInsEnd" if count == 10241 else "QInsWait"
    with pytest.raises(ValueError) as err:
        asm.assemble()
    assert str(err.value) == (
        f"the drive memory of channel 5 is full: its drive queue packs to {count * 8} values, "
        f"{over} more than the 81920 (10240 command words) it holds; the first command left "
        f"over is {first} at 10240")


def test_exactly_full_drive_memory_packs():
    asm = ca.Assembler()
    asm.set_chnl_cmdq(5, [ca.QInsWait("w")] * 10239 + [ca.QInsEnd("e")])
    drive = asm.assemble()[1][1]
    assert drive[2][-8] == 0xF8


def test_full_envelope_memory_says_by_how_much():
    asm = ca.Assembler()
    cmds = [ca.QInsWait("w"), ca.QInsEnvelop("a", np.full(100000, 0.1)), ca.QInsFrame("f", 0),
            ca.QInsEnvelop("b", np.full(3000, 0.1))]
    with pytest.raises(ValueError) as err:
        asm.set_chnl_cmdq(3, cmds)
    # a takes 100000 samples (200000 bytes, already on a 64-byte boundary): 2384 are left
    assert str(err.value) == (
        "QInsEnvelop at 3 in the list for channel 3 does not fit the envelope memory of "
        "channel 3: its 3000 samples need 616 more than the 2384 left of the 102384 samples "
        "after the envelope head")
    assert cmds[1].envelop_slice == slice(0, 200000, 200000)
    assert cmds[3].envelop_slice == slice(0, None, 1)


SAMPLES = ("accepted: samples above -2.00018 and below 2.00012 (times envelope_quant 16383, cut "
           "toward zero)")


@pytest.mark.parametrize("sample, scaled", [
    (2.5, "40957.5"), (-2.0002, "-32769.2766"), (np.nan, "nan"), (np.inf, "inf"),
])
def test_a_sample_beyond_the_scale_names_its_envelope(sample, scaled):
    bad = ca.QInsEnvelop("b", np.array([0.5, sample]))
    own = f"envelope sample at position 1 scales to {scaled}, which does not fit int16; {SAMPLES}"
    with pytest.raises(ValueError) as err:
        bytes(bad)
    assert str(err.value) == own
    with pytest.raises(ValueError) as err:
        ca.Assembler().set_chnl_cmdq(3, [ca.QInsEnvelop("a", np.ones(4)), ca.QInsWait("w"), bad])
    assert str(err.value) == f"QInsEnvelop at 2 in the list for channel 3: {own}"
    assert str(err.value.__cause__) == own


@pytest.mark.parametrize("sample, fits", [(2.00012, 32767), (-2.00018, -32768), (2.0, 32766)])
def test_samples_at_the_edges_of_the_scale_pack(sample, fits):
    assert np.frombuffer(bytes(ca.QInsEnvelop("e", np.array([sample]))), np.int16)[0] == fits
