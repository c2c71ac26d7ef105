"""The whole road: a kernel compiled by the front end, ordered, checked, optimised and
translated by the passes, and its program assembled into words; every jump must land on the
instruction the kernel means."""

import re

import numpy as np
import pytest

from tests.vexel.kernel.kit import K, build, fn

vx = fn


def road(k):
    """Runs the passes and assembles the program; returns (tables, lines, starts, words)."""
    from tarvik.compiler.assembler import Abi
    from tarvik.vexel.passchain import run_passes

    result = run_passes(k)
    text = result[-1]
    rows = text.splitlines()
    for i, row in enumerate(rows):
        assert row.endswith(f"# seq idx tag {i}")
    lines = [row.split("#")[0].strip() for row in rows]
    # word index of every line: each statement assembled alone (targets zeroed) gives its size
    starts, at = [], 0
    for line in lines:
        starts.append(at)
        at += len(Abi.compile(re.sub(r"\$-?\d+", "$0", line))) // 8 - 3
    words = Abi.compile(text)
    assert len(words) == 8 * (3 + at)
    return result[:-1], lines, starts, words


def core(lines):
    """The program without the timing fillers (no-operations and delays)."""
    return [line for line in lines if line != "nop" and not line.startswith("witi")]


def landing(lines, starts, index):
    """Line index where the jump on line `index` lands, skipping the fillers it lands on."""
    target = int(lines[index].rsplit("$", 1)[1])
    assert target in starts, "a jump must land on the first word of an instruction"
    at = starts.index(target)
    while lines[at] == "nop":
        at += 1
    return at


def previous_real(lines, index):
    at = index - 1
    while at >= 0 and (lines[at] == "nop" or lines[at].startswith("witi")):
        at -= 1
    return at


def test_register_declaration_program():
    k = build("""
        def k():
            r: vx.Reg = 5
    """)
    tables, lines, starts, words = road(k)
    assert lines == ["movi %A0 5", "jali $0", "nop", "nop", "nop"]
    assert starts == [0, 1, 2, 3, 4]
    # movi %A0 5 packs its register and value into the low bits of the word after the header
    assert int.from_bytes(words[24:32], "little") & 0xFF == 5


def test_envelope_table_and_play():
    k = build("""
        def k():
            e: vx.Envelope = vx.ins_envelope(np.linspace(0, 1, 64))
            d: vx.Envelope = vx.ins_envelope(np.full(96, 0.5))
            vx.play(0, e, 1.0, 0, 0, 0)
            vx.play(0, d, 1.0, 0, 0, 0)
    """)
    (cache, waves, freqs, demods), lines, starts, words = road(k)
    e, d = k.envelope_symbol["e"], k.envelope_symbol["d"]
    assert cache.shape == (131072,)
    assert np.array_equal(cache[e.envelope_slice], np.linspace(0, 1, 64))
    assert np.array_equal(cache[d.envelope_slice], np.full(96, 0.5))
    assert e.envelope_slice.stop - e.envelope_slice.start == 64
    assert (waves, freqs, demods) == ([], [], [])
    plays = [line for line in core(lines) if line.startswith("plyi")]
    # plyi frame start length amp ...: lengths in base-clock cycles of 32 samples
    assert [p.split()[3] for p in plays] == ["2", "3"]
    assert core(lines)[-1] == "jali $0" and lines[-3:] == ["nop"] * 3


def test_if_else_on_a_captured_register():
    k = build("""
        def k():
            e: vx.Envelope = vx.ins_envelope(np.hanning(256))
            r: vx.Reg = 0
            r = vx.capture([0], 1e-6, 0.0, 0.0)
            vx.wait(1.2e-6)
            if r == 1:
                vx.play(0, e, 0.5, 0, 0, 0)
            else:
                vx.wait(2e-7)
            vx.wait_trig()
    """)
    _, lines, starts, _ = road(k)
    assert core(lines) == ["movi %A0 0", "capi 0b00000001 250 0 0 0b0111", "jmov %A0",
                           "beqi %A0 0xae000001 $" + lines[_index(lines, "beqi")].split("$")[1],
                           "jali $" + lines[_index(lines, "jali")].split("$")[1],
                           "plyi 0 0 8 16384 0 0 0", "wtg", "jali $0"]
    beqi, inside = _index(lines, "beqi"), _index(lines, "jali")
    play, wtg = _index(lines, "plyi"), _index(lines, "wtg")
    # taken when r == 1: the if body; otherwise the else body runs and the inside jump leaves
    assert landing(lines, starts, beqi) == play
    after = landing(lines, starts, inside)
    assert after == wtg and previous_real(lines, after) == play
    assert landing(lines, starts, len(lines) - 4) == 0


def _index(lines, mnemonic):
    return next(i for i, line in enumerate(lines) if line.split()[0] == mnemonic)


def test_while_true_jumps_back_to_the_repeated_pass():
    k = build("""
        def k():
            f: vx.Frame = vx.frame(100e6, 0.0, 0)
            while True:
                vx.wait_trig()
                vx.wait(1e-6)
    """)
    _, lines, starts, _ = road(k)
    program = core(lines)
    assert program[:3] == ["fmsi 0b00000000000000000000000000000001 53687091 0", "wtg", "wtg"]
    assert program[3].startswith("jali $") and program[4:] == ["jali $0"]
    back = [i for i, line in enumerate(lines) if line.startswith("jali")][0]
    second_wtg = [i for i, line in enumerate(lines) if line == "wtg"][1]
    assert landing(lines, starts, back) == second_wtg
    assert starts[1] == 2  # fmsi takes two words


def test_compile_time_loop_and_branch_unrolled():
    k = build("""
        def k(n: 'int' = 3):
            e: vx.Envelope = vx.ins_envelope(np.ones(64))
            i: vx.Var = 0
            for i in vx.range(n):
                if i == 1:
                    vx.play(0, e, 0.25, 0, 0, 0)
                else:
                    vx.play(0, e, 0.5, 0, 0, 0)
                vx.wait(1e-7)
    """)
    _, lines, _, _ = road(k)
    amps = [line.split()[4] for line in core(lines) if line.startswith("plyi")]
    assert amps == ["16384", "8192", "16384"]


def test_checker_error_is_located_at_the_statement():
    from tarvik.vexel import _errors  # noqa: the error classes the checkers name
    from tarvik.vexel.passchain import run_passes

    k = build("""
        def k():
            e: vx.Envelope = vx.ins_envelope(np.ones(32))
            r: vx.Reg = 0
            vx.play(0, e, 1.0, 0, 0, 0)
    """)
    with pytest.raises(_errors.PlayError) as info:
        run_passes(k)
    assert str(info.value).startswith(
        'in kernel k, line 5, "vx.play(0, e, 1.0, 0, 0, 0)":\n[error 0x1000]-PlayError ')


def test_decorated_kernel_with_arguments():
    from tarvik.compiler.assembler import Abi
    from tarvik.vexel.passchain import run_passes

    @K.kernel
    def pulses(count: 'int', amp: vx.Var = 1.0):
        e: vx.Envelope = vx.ins_envelope(np.ones(64))
        i: vx.Var = 0
        for i in vx.range(count):
            vx.play(0, e, amp, 0, 0, 0)
            vx.wait(1e-7)

    k = pulses(2, amp=0.5)
    text = run_passes(k)[-1]
    assert sum(line.startswith("plyi") for line in text.splitlines()) == 2
    assert len(Abi.compile(text)) > 3 * 8
    again = run_passes(pulses(3))[-1]
    assert sum(line.startswith("plyi") for line in again.splitlines()) == 3


def test_free_running_kernel_with_capture_branch_and_loop():
    """Frames, an envelope, plays, a capture into a register, an if on it, a while True loop."""

    @K.kernel
    def probe(amp: vx.Var = 0.5):
        f0: vx.Frame = vx.frame(100e6, 0.0, 0)
        e0: vx.Envelope = vx.ins_envelope(np.hanning(256))
        r: vx.Reg = 0
        while True:
            vx.wait_trig()
            vx.play(0, e0, amp, 0, 0, 0)
            vx.wait(1e-7)
            r = vx.capture([0], 1e-6, 0.0, 0.0)
            vx.wait(1.2e-6)
            if r == 1:
                vx.play(0, e0, amp, 0, 0, 0)
                vx.wait(1e-7)
            else:
                vx.wait(2e-7)

    k = probe()
    _, lines, starts, _ = road(k)
    program = core(lines)
    assert program[:2] == ["fmsi 0b00000000000000000000000000000001 53687091 0", "movi %A0 0"]
    one_pass = ["wtg", "plyi 0 0 8 16384 0 0 0", "capi 0b00000001 250 0 0 0b0111", "jmov %A0",
                "beqi", "jali", "plyi 0 0 8 16384 0 0 0"]
    shape = [p if p.split()[0] not in ("beqi", "jali") else p.split()[0] for p in program]
    assert shape == program[:2] + one_pass + one_pass + ["jali", "jali"]
    assert program[-1] == "jali $0" and lines[-3:] == ["nop"] * 3
    wtgs = [i for i, line in enumerate(lines) if line == "wtg"]
    beqis = [i for i, line in enumerate(lines) if line.startswith("beqi")]
    jalis = [i for i, line in enumerate(lines) if line.startswith("jali")]
    plays = [i for i, line in enumerate(lines) if line.startswith("plyi")]
    # each pass: the branch lands on the if body's play; the else body's inside jump lands past
    # it, on the next pass's trigger wait (the first pass) or on the jump back (the second)
    assert [landing(lines, starts, b) for b in beqis] == [plays[1], plays[3]]
    assert landing(lines, starts, jalis[0]) == wtgs[1]
    assert landing(lines, starts, jalis[1]) == jalis[2]
    # the jump back lands on the repeated pass, the closing jump on word 0
    assert landing(lines, starts, jalis[2]) == wtgs[1]
    assert landing(lines, starts, jalis[3]) == 0
