"""A short node followed by one that runs in its wait: a play of 64 samples or an 8 ns wait
leaves 2 cycles after its issue, a receive's load takes 3 and the jump that ends an else branch
4. The load or jump starts as soon as the short node has issued and the next statement starts
after it. Every adjacent pair of six statements, flat, ending a then branch, ending an else
branch and ending a `while True` body, compiles; its jumps land where the kernel means, and the
sequencer model runs the kernel's events."""

import itertools

import pytest

import tarvik.vexel.kernel as K
from tarvik.vexel.passchain import run_passes

from . import semantics as S
from .test_loop_shapes import Assembled, If, Loop, Trig, is_filler, meant_program

HEAD = ["def k():",
        "    e: vx.Envelope = vx.ins_envelope(np.hanning(64))",   # 2 clocks of samples
        "    long: vx.Envelope = vx.ins_envelope(np.hanning(1024))",
        "    r: vx.Reg = 0"]


class Statement:
    """One statement: its source and the program lines it stands for (fillers aside)."""

    def __init__(self, source, lines=()):
        self.text, self.lines = source, list(lines)

    def source(self):
        return [self.text]

    def expand(self, fresh):
        return [("line", line) for line in self.lines]


def play(amps, long=False):
    """A play with an amplitude of its own (the next of `amps`), so that its line names it."""
    amp = next(amps)
    envelope, start, length = ("long", 2, 32) if long else ("e", 0, 2)
    return Statement(f"vx.play(0, {envelope}, {amp}/128, 0, 0, 0)",
                     [f"plyi 0 {start} {length} {256 * amp} 0 0 0"])


STATEMENTS = {
    "64-sample play": lambda amps: play(amps),
    "8 ns wait": lambda amps: Statement("vx.wait(8e-9)"),
    "receive": lambda amps: Statement("r = vx.receive(3)", ["nlw %A0"]),
    "capture": lambda amps: Statement("r = vx.capture([0], 1e-6, 0.0, 0.0)",
                                      ["capi 0b00000001 250 0 0 0b0111", "jmov %A0"]),
    "1024-sample play": lambda amps: play(amps, long=True),
    "1 us wait": lambda amps: Statement("vx.wait(1e-6)"),
}


def settle():
    """A trigger wait, a receive that gives the branches a judge result, and time for it."""
    return [Trig(), Statement("r = vx.receive(2)", ["nlw %A0"]),
            Statement("vx.wait(1e-7)")]


def after(amps):
    """A long play and its wait: a statement with no short node in it."""
    return [play(amps, long=True), Statement("vx.wait(1e-7)")]


POSITIONS = {
    "flat": lambda pair, amps: settle() + pair + after(amps),
    "ending the then branch": lambda pair, amps: settle() + [If(pair, after(amps))] + after(amps),
    "ending the else branch": lambda pair, amps: settle() + [If(after(amps), pair)] + after(amps),
    "ending a while True body": lambda pair, amps: settle() + [Loop(*pair)],
}

CASES = [(position, first, second) for position in POSITIONS
         for first, second in itertools.product(STATEMENTS, repeat=2)]


def kernel_source(shape):
    return "\n".join(HEAD + ["    " + s for n in shape for s in n.source()]) + "\n"


def jumps_land_where_meant(shape, text):
    program = Assembled(text)
    meant, marks = meant_program(shape)
    real = [i for i, line in enumerate(program.lines) if not is_filler(line)]
    assert [program.lines[i].split(" $")[0] for i in real] == [
        value if kind == "line" else "beqi %A0 0xae020001" if kind == "beqi" else "jali"
        for kind, value in meant], text
    for index, (kind, value) in zip(real, meant):
        if kind == "line":
            continue
        # the target: the fillers of the landing point (a branch of waits only is all
        # fillers), then the instruction that follows the label in the kernel
        target = program.target_line(index)
        landed = target
        while is_filler(program.lines[landed]):
            landed += 1
        assert landed == real[marks[value]], (index, text)
        assert target > max([i for i in real if i < landed], default=-1), (index, text)


@pytest.mark.parametrize("position, first, second", CASES,
                         ids=[f"{p}: {a}, {b}" for p, a, b in CASES])
def test_pair_compiles_lands_and_runs_the_kernel(position, first, second):
    amps = itertools.count(1)
    shape = POSITIONS[position]([STATEMENTS[first](amps), STATEMENTS[second](amps)], amps)
    source = kernel_source(shape)
    cache, text = S.compile_kernel(source)
    jumps_land_where_meant(shape, text)
    difference = S.compare_program(source, cache, text, range(3))
    assert difference is None, source + S.describe(difference)


ISSUE_KERNEL = """\
def k():
    carrier: vx.Frame = vx.frame(100e6, 0.0, 0)
    shape: vx.Envelope = vx.ins_envelope(np.hanning(64))
    r: vx.Reg = 0
    vx.wait_trig()
    r = vx.receive(2)
    vx.wait(1e-7)
    if r == 1:
        vx.play(0, shape, 0.5, 0, 0, 0)
    else:
        vx.play(0, shape, 0.3, 0, 0, 0)
"""


def lines(text):
    return [row.split("#")[0].strip() for row in text.splitlines()]


def test_an_else_branch_ending_in_a_short_play():
    program = lines(run_passes(K.form_kernel(ISSUE_KERNEL))[-1])
    # The else play issues (2 cycles) and the jump over the then branch starts at once: its 4
    # cycles are 2 more than the play's 64 samples. The then play keeps its whole wait of 4.
    assert program[17:] == [
        "beqi %A0 0xae020001 $29", "nop", "nop", "nop", "nop",
        "plyi 0 0 2 9830 0 0 0", "jali $33", "nop", "nop", "nop",
        "plyi 0 0 2 16384 0 0 0", "nop", "nop", "nop", "nop",
        "jali $0", "nop", "nop", "nop"]


# A play, a statement, a play: the lines between the plays, and the cycles from the first
# play's issue to the end of the second's (each play issues in 2 cycles, nop and nlw take 1,
# witi n takes n + 2). A 64-sample play's wait is 4 cycles, a 1024-sample play's 34.
ISSUE = {"nop": 1, "nlw": 1, "plyi": 2}
SCHEDULES = {
    "1024-sample play, receive: the load runs in the play's wait": (
        "vx.play(0, long, 0.5, 0, 0, 0)", "r = vx.receive(3)",
        ["witi 24", "nop", "nop", "nop", "nlw %A0"], 34),
    "64-sample play, receive: the load outlasts the play by 1 cycle": (
        "vx.play(0, e, 0.5, 0, 0, 0)", "r = vx.receive(3)", ["nlw %A0"], 5),
    "64-sample play, 64-sample play": (
        "vx.play(0, e, 0.5, 0, 0, 0)", "vx.play(0, e, 0.25, 0, 0, 0)", [], 4),
}


def cycles(program):
    return sum(int(line.split()[1]) + 2 if line.startswith("witi ") else ISSUE[line.split()[0]]
               for line in program)


@pytest.mark.parametrize("first, second, between, spent", SCHEDULES.values(),
                         ids=SCHEDULES.keys())
def test_the_next_play_waits_for_a_load_that_outlasts_a_short_play(first, second, between,
                                                                   spent):
    source = "\n".join(HEAD + ["    vx.wait_trig()", "    " + first, "    " + second,
                               "    vx.play(0, e, 0.125, 0, 0, 0)", "    vx.wait(1e-7)"])
    program = lines(run_passes(K.form_kernel(source + "\n"))[-1])
    plays = [i for i, line in enumerate(program) if line.startswith("plyi")]
    if len(plays) == 3:  # the second statement is a play itself
        plays = plays[:2]
    start, end = plays
    assert program[start + 1:end] == between
    assert cycles(program[start:end + 1]) == spent
