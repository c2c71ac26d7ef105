"""Arguments the channel assembler could never pack under any configuration, refused by the
builder command that takes them (with the error the packing would raise, naming the command,
its place, the field and its range), and the arguments at the edges of those ranges, still
accepted and packed. Limits that read the configuration are the assembler's to judge
(test_late_config.py): the builder takes those arguments."""

import struct

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb

AMPS = "amplitudes from 0 up to, not including, 2 (0 to 65535 once multiplied by 32768)"


@pytest.fixture
def ch():
    ch = qb.InsChannel([1e9], [np.full(32, 0.5)])
    ch.wait()
    return ch


@pytest.mark.parametrize("amp, shown, packed", [
    (5, "5", "163840"), (2, "2", "65536"), (-0.5, "-0.5", "-16384"),
    (np.float32(2.0), "np.float32(2.0)", "65536"), (-1 / 32768, "-3.0517578125e-05", "-1"),
])
def test_amplitude_out_of_range(ch, amp, shown, packed):
    s = ch.f_set[0] * ch.e_set[0]
    with pytest.raises(struct.error) as err:
        ch.play_wave(s, amp)
    assert str(err.value) == (
        f"play_wave: the QInsPlayWave at 1 in the InsChannel's queue: amp {shown} packs to "
        f"{packed} (amp * 32768); accepted: {AMPS}")
    assert ch.length == 1


@pytest.mark.parametrize("command", [
    lambda ch: ch.play_zero(-1e-6),  # negative
    lambda ch: ch.play_zero(1.0),  # a probe delay of 62500000 steps
    lambda ch: ch.play_zero(np.float32(-1.0)),
    lambda ch: ch.capture(3e-6),  # wider than max_capture_width
    lambda ch: ch.capture(-1e-7),  # a negative number of capture steps
    lambda ch: ch.capture(1.6e-7, 3.2e-7),  # a delay longer than the width
    lambda ch: ch.ins_envelope(np.full(102385, 0.5), 3),  # longer than the envelope memory
], ids=["idle-negative", "idle-long", "idle-float32", "capture-wide", "capture-negative",
        "capture-delay", "envelope-long"])
def test_limits_that_read_the_configuration_are_left_to_the_assembler(ch, command):
    command(ch)  # judged by set_chnl_cmdq or assemble(), with the configuration then in force
    assert ch.length == 2 or list(ch.e_set) == [0, 3]


def test_place_is_the_blocks_own(ch):
    block = ch.ins_if("FREQ_1 == 1")
    block.wait()
    block.wait()
    with pytest.raises(struct.error, match=r"^play_wave: the QInsPlayWave at 2 in the InsIF's "
                                           r"queue: amp 2 "):
        block.play_wave(ch.f_set[0] * ch.e_set[0], 2)


def test_edges_are_accepted_and_pack(ch):
    s = ch.f_set[0] * ch.e_set[0]
    ch.play_wave(s, 65535 / 32768)
    ch.play_wave(s, -1 / 65536)  # truncates to 0
    ch.wait_for_trigger()  # the idle's probe delay stands alone between two triggers
    ch.play_zero(1.048564e-3)  # 262141 idle steps: 65535.25 probe steps
    ch.wait_for_trigger()
    ch.play_zero(-2e-9)  # half a step: rounds to 0
    ch.play_zero(qb.Assembler().da_delay[3])  # a late-bound width is the packing's to judge
    ch.ins_envelope(np.full(102384, 0.25))
    with ch.ins_loop(np.uint32(2**32 - 1)) as lp:
        lp.ins_add("x", 2**32 - 1)
    cmds = ch.compile()
    del cmds[2]  # the full-memory envelope goes to a channel of its own below
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, cmds)
    drive = asm.assemble()[1][1][0].view(np.uint8)
    words = drive[:32 * 8].reshape(8, 32)
    assert words[2][10:12].tolist() == [0xFF, 0xFF] and words[3][10:12].tolist() == [0, 0]
    assert int.from_bytes(bytes(words[5][6:10]), "little") == 262141
    assert words[6][0] == 0xF4 and int.from_bytes(bytes(words[7][6:10]), "little") == 0
    full = qb.InsChannel([], [np.full(102384, 0.25)])
    asm.set_chnl_cmdq(4, full.compile())
    assert asm.assemble()[0][1][1][16:].tolist() == [4095] * 102384


def test_capture_edges_pack(ch):
    ch.capture(2.048e-6)  # 128 steps
    ch.capture(1.6e-7, 1.6e-7)  # the delay as long as the width
    ch.capture(-8e-9)  # half a step: no length at all
    ch.capture(1.6e-7, -1)  # a delay at or below zero has no effect
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    assert asm.probe_list(1) == [128 * 1.6e-8, 10 * 1.6e-8, 10 * 1.6e-8]
    assert asm.assemble()[2][1].size == 4 * (2 + 1 + 3 + 1 + 1)


@pytest.mark.parametrize("formula, value", [("x == -1", "-1"), ("x==4294967296", "4294967296")])
def test_condition_value_out_of_range(ch, formula, value):
    ch.ins_variable("x", 0)
    with pytest.raises(struct.error) as err:
        ch.ins_if(formula)
    assert str(err.value) == (
        f"InsIF.formula: the QInsJumpWithReg of the condition {formula!r} would compare with "
        f"{value}; accepted: integers 0 to 4294967295")
    assert ch.length == 2 and ch.if_stack == []
    assert ch.ins_if("x == 4294967295").key_ins.value == 4294967295
