"""From the builder to the memory images: a channel program with an if/else and a loop compiled,
assembled, and its drive, envelope and probe images read back word by word; and the example
program, run with and without the waveforms library."""

import os
import pathlib

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "builder.py"


def word(*fields):
    """A 32-byte drive word from (value, width in bytes) pairs, as eight uint32 values."""
    raw = b"".join(v.to_bytes(w, "little") for v, w in fields).ljust(32, b"\0")
    return np.frombuffer(raw, dtype=np.uint32).tolist()


WAIT = word()
END = word((0xF8, 1))


def build():
    ch = qb.InsChannel([1e9], [np.full(32, 0.5)])  # 32 samples: 64 bytes, slice (0, 64, 64)
    s = ch.f_set[0] * ch.e_set[0]
    ch.ins_variable("n", 0)
    with ch.ins_if("n == 1") as yes:
        yes.play_zero(4e-9)
    with ch.ins_else() as no:
        no.play_wave(s, 0.5)
    with ch.ins_loop(2) as lp:
        lp.play_wave(s)
    ch.end()
    return ch


def test_compiled_list_and_links():
    cmds = build().compile()
    kinds = [type(c).__name__.removeprefix("QIns") for c in cmds]
    assert kinds == (
        ["Frame", "Envelop", "Mov"]
        + ["Wait", "JumpWithReg", "Wait", "Wait", "PlayWave", "Wait", "Wait", "Wait", "Jump",
           "Wait", "Wait", "PlayZero"]
        + ["Mov", "PlayWave", "Mov", "Wait", "JumpWithReg", "Wait", "Wait", "Jump", "Wait", "Wait"]
        + ["Wait", "End"])
    at = {c.tag: i for i, c in enumerate(cmds)}
    assert at[cmds[4].target] == 14  # condition true: the if body
    assert at[cmds[11].target] == 15  # else path: over the if body, to the loop set-up
    assert at[cmds[19].target] == 23  # loop exit: the first closing wait of the loop
    assert at[cmds[22].target] == 16  # back to the loop body


def test_memory_images():
    cmds = build().compile()
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, cmds)
    env, drive, probe = asm.assemble()
    row = drive[1][0]
    # drive index = list index - 1 after the frame (the envelope leaves the drive queue)
    expected = [
        word((0x11, 1), (0, 1), (0x20000000, 4)),  # frame 0, 1 GHz
        word((0x38, 1), (0, 1), (0, 4)),  # n = 0 in register 0
        WAIT,
        word((0x28, 1), (0, 1), (1, 4), (13, 4)),  # jump to 13 when r0 == 1
        WAIT, WAIT,
        word((0x04, 1), (0, 1), (0, 4), (1, 4), (0x4000, 2)),  # else: play, amp 0.5
        WAIT, WAIT, WAIT,
        word((0x18, 1), (0, 1), (0, 4), (14, 4)),  # jump over the if body
        WAIT, WAIT,
        word((0x44, 1), (0, 1), (0, 4), (1, 4)),  # if body: idle of one 4 ns step
        word((0x38, 1), (1, 1), (0, 4)),  # counter r1 = 0
        word((0x04, 1), (0, 1), (0, 4), (1, 4), (0x8000, 2)),  # loop body: play, amp 1
        word((0x48, 1), (1, 1), (1, 4)),  # r1 += 1
        WAIT,
        word((0x28, 1), (1, 1), (2, 4), (22, 4)),  # leave when r1 == 2
        WAIT, WAIT,
        word((0x18, 1), (0, 1), (0, 4), (15, 4)),  # back to the body
        WAIT, WAIT, WAIT,
        END,
    ]
    assert len(asm.drive_cmdq[3]) == len(expected) == 26
    assert row[:8 * 26].reshape(26, 8).tolist() == expected
    assert not row[8 * 26:].any() and not drive[1][1:].any()

    memory = env[1][0]
    assert memory[:16].tolist() == [2, 0, 0, 4096] + [0] * 12
    assert (memory[16:48] == 8191).all() and not memory[48:].any()

    # opening wait; one merged delay (two plays of 4 ns and the 4 ns idle: 12 ns, one 16 ns
    # step); the jump back to the opening wait
    assert probe[1].tolist() == [0, 0, 0, 0, 1, 0, 0, 0x00010003, 0, 0, 0, 0x00030000]
    assert (asm.probe_count(1), asm.trigger_count(1)) == (0, 0)


@pytest.mark.parametrize("number", [np.float32, np.float16, float])
def test_numpy_frequencies_and_phases_pack_as_doubles(number):
    ch = qb.InsChannel([1e9], [np.full(32, 0.5)])
    s = ch.f_set[0] * ch.e_set[0]
    ch.play_wave(s, 1, number(1e2), number(1.0))
    ch.inc_phase(ch.f_set[0], number(1.0))
    ch.f_set[0].freq = number(1e2)
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    row = asm.assemble()[1][1][0]
    # 100 Hz at 8e9 samples/s: round(100 / 8e9 * 2**32) = 54; 1 rad: 683565276
    assert row[:8 * 3].reshape(3, 8).tolist() == [
        word((0x11, 1), (0, 1), (54, 4)),
        word((0x04, 1), (0, 1), (0, 4), (1, 4), (0x8000, 2), (0, 2), (0, 2), (54, 4),
             (683565276, 4)),
        word((0x21, 1), (1, 1), (683565276, 4)),
    ]


def test_compiled_list_of_a_capture_program():
    ch = qb.InsChannel([1e9], [np.full(32, 0.5)])
    ch.wait_for_trigger()
    ch.play_wave(ch.f_set[0] * ch.e_set[0])
    ch.capture(1.6e-7)
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    env, drive, probe = asm.assemble()
    assert [type(c).__name__ for c in asm.drive_cmdq[3]] == [
        "QInsFrame", "QInsWaitTrig", "QInsPlayWave", "QInsPlayZero", "QInsWait", "QInsEnd"]
    assert drive[1][0][24:32].tolist() == word((0x44, 1), (0, 1), (0, 4), (40, 4))  # 160 ns
    assert asm.probe_list(1) == [1.6e-7] and asm.trigger_count(1) == 1
    # opening wait, trigger wait, the play's 4 ns delay (not 0, so kept; a quarter step rounds
    # to a count of 0), the capture word (10 steps), the jump back
    assert probe[1].reshape(-1, 4).tolist() == [
        [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0x00010003],
        [0x0000000A, 0x0000000A, 0, 0x00020003], [0, 0, 0, 0x00030000]]


def run_example(python, prefix=""):
    return python(prefix + "import runpy\n"
                  f"runpy.run_path({str(EXAMPLE)!r}, run_name='__main__')\n")


COMMON = [
    "compiled commands: 35",
    "  Capture x1, End x1, Envelop x3, Frame x2, Jump x2, JumpWithReg x2, Mov x4, PlayWave x4, "
    "PlayZero x1, Wait x14, WaitTrig x1",
    "drive image: (6, 81920), 32 command words, first word [17, 8192, 0, 0, 0, 0, 0, 0]",
    "probe image: 6 probe words",
    "captures: 1 in 1 trigger(s), widths [1.6e-07]",
]


def test_example_without_the_library(python, no_waveforms):
    out = run_example(python, no_waveforms)
    assert out[0] == "waveforms library: no"
    # 64 flat samples (128 bytes), the numpy gaussian of 161 samples (322 -> 384 bytes), the
    # hanning window of 128 samples (256 bytes)
    assert out[3] == "envelopes (data-area bytes): 0-128, 128-512, 512-768"
    assert [out[1], out[2], out[5], out[6], out[7]] == COMMON


def test_example_with_the_library(python):
    pytest.importorskip("waveforms")
    out = run_example(python)
    assert out[0] == "waveforms library: yes"
    assert out[3].startswith("envelopes (data-area bytes): 0-128, 128-")
    assert [out[1], out[2], out[5], out[6], out[7]] == COMMON
