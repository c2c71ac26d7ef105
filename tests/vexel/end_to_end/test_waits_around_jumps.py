"""Kernels through the default passes: a wait written before the first trigger wait or branch
stays in the program, and a loop's jump back is followed by its four no-operations wherever the
loop ends (an else branch, an enclosing loop, dead statements after it)."""

import re

import pytest

import tarvik.vexel.kernel as K
from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes
from tests.support.kernels import LOAD_ENDING_ELSE

from . import semantics as S
from .test_loop_shapes import SHAPES, kernel_source, loaded


def program(source):
    text = run_passes(K.form_kernel(source))[-1]
    return [row.split("#")[0].rstrip() for row in text.splitlines()]


def nops(n):
    return ["nop"] * n


WAIT_BEFORE_BRANCH = LOAD_ENDING_ELSE


def test_wait_before_the_branch_is_in_the_program():
    # The 400 ns (100 cycles) between the register load and the branch: witi 95, three nops.
    assert program(WAIT_BEFORE_BRANCH) == (
        ["movi %A0 3", "witi 95"] + nops(3)
        + ["beqi %A0 0xae000001 $25"] + nops(4)
        + ["plyi 0 0 4 8192 0 0 0"] + nops(4) + ["witi 42"] + nops(3)
        + ["nlw %A0", "jali $35"] + nops(5)
        + ["witi 295"] + nops(3) + ["wtg"] + nops(3)
        + ["plyi 0 0 4 16384 0 0 0"] + nops(4) + ["witi 45"] + nops(3)
        + ["jali $0"] + nops(3))


LOOP_ENDS_ELSE = '''def k():
    e: vx.Envelope = vx.ins_envelope(np.ones(128) * 0.25)
    r: vx.Reg = 3
    vx.wait_trig()
    r = vx.receive(2)
    if r == 1:
        vx.play(0, e, 0.5, 0, 0, 0)
        vx.wait(2e-7)
    else:
        while True:
            vx.play(0, e, 0.25, 0, 0, 0)
            vx.wait(1e-7)
'''


def test_loop_ending_the_else_branch_jumps_back_with_four_fillers():
    # The branch's closing jump after the loop's jump never runs; the loop's jump keeps its
    # four no-operations.
    assert program(LOOP_ENDS_ELSE) == (
        ["movi %A0 3", "wtg"] + nops(3) + ["nlw %A0"] + nops(2)
        + ["beqi %A0 0xae020001 $42"] + nops(4)
        + ["plyi 0 0 4 8192 0 0 0"] + nops(4) + ["witi 20"] + nops(3)
        + ["plyi 0 0 4 8192 0 0 0"] + nops(4) + ["witi 19"] + nops(3)
        + ["jali $23"] + nops(4)
        + ["jali $52"] + nops(3)
        + ["plyi 0 0 4 16384 0 0 0"] + nops(4) + ["witi 45"] + nops(5)
        + ["jali $0"] + nops(3))


NESTED_LOOPS = '''def k():
    e: vx.Envelope = vx.ins_envelope(np.ones(64) * 0.25)
    vx.wait_trig()
    while True:
        vx.play(0, e, 0.5, 0, 0, 0)
        vx.wait(1e-7)
        while True:
            vx.play(0, e, 0.25, 0, 0, 0)
            vx.wait(2e-7)
'''


def test_inner_loop_jumps_back_with_four_fillers_before_the_outer_jump():
    inner = ["plyi 0 0 2 8192 0 0 0", "nop", "nop", "witi 45"] + nops(3)
    inner_again = ["plyi 0 0 2 8192 0 0 0", "nop", "nop", "witi 44"] + nops(3)
    outer = ["plyi 0 0 2 16384 0 0 0", "nop", "nop", "witi 18"] + nops(3)
    assert program(NESTED_LOOPS) == (
        ["wtg"] + nops(3)
        + outer + inner + inner_again + ["jali $20"] + nops(4)
        + outer + inner + inner_again + ["jali $49"] + nops(4)
        + ["jali $33"] + nops(4)
        + ["jali $0"] + nops(3))


# The register is loaded first: the branch tests the judge result a load gives.
DECLARE = ["def k():", "    e: vx.Envelope = vx.ins_envelope(np.ones(64) * 0.25)",
           "    r: vx.Reg = 0", "    r = vx.receive(4)"]
BEFORE = {
    "play and wait": ["vx.play(0, e, 0.5, 0, 0, 0)", "vx.wait(4e-7)"],
    "play and a short wait": ["vx.play(0, e, 0.5, 0, 0, 0)", "vx.wait(2e-8)"],
    "bare play": ["vx.play(0, e, 0.5, 0, 0, 0)"],
    "register load": ["vx.play(0, e, 0.5, 0, 0, 0)", "vx.wait(1e-7)", "r = vx.receive(4)"],
    "capture and wait": ["r = vx.capture([0], 1e-6, 0.0, 0.0)", "vx.wait(1.2e-6)"],
    "bare capture": ["r = vx.capture([0], 1e-6, 0.0, 0.0)"],
}
HEADS = {
    "trigger wait": ["vx.wait_trig()", "vx.play(0, e, 0.25, 0, 0, 0)", "vx.wait(1e-7)"],
    "branch": ["if r == 1:", "    vx.wait(1e-7)", "else:", "    vx.wait(2e-7)"],
}
HEAD_WORDS = ("wtg", "beqi")


def from_first_word_to_head(lines, first):
    """The lines from the first that starts with `first` to the next head's, jump targets left
    out (the two programs place them at other words)."""
    start = next(i for i, line in enumerate(lines) if line.startswith(first))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(HEAD_WORDS))
    return [re.sub(r"\$\d+", "$", line) for line in lines[start:end + 1]]


@pytest.mark.parametrize("head", HEADS.values(), ids=HEADS.keys())
@pytest.mark.parametrize("before", BEFORE.values(), ids=BEFORE.keys())
def test_statements_before_the_first_head_are_timed_as_in_a_block(before, head):
    # The same statements before the same head, first at the start of the program, then in the
    # block of a trigger wait: the words from their first to the head's are the same.
    first = before[0].split("(")[0].split(" = ")[-1]
    word = {"vx.play": "plyi", "vx.capture": "capi"}[first]
    alone = program("\n".join(DECLARE + ["    " + s for s in before + head]) + "\n")
    in_block = program("\n".join(DECLARE + ["    " + s for s in ["vx.wait_trig()"] + before
                                            + head]) + "\n")
    in_block = in_block[in_block.index("wtg") + 1:]
    assert from_first_word_to_head(alone, word) == from_first_word_to_head(in_block, word)


@pytest.mark.parametrize("source", [WAIT_BEFORE_BRANCH, LOOP_ENDS_ELSE, NESTED_LOOPS],
                         ids=["wait before the branch", "loop ends the else branch",
                              "nested loops"])
def test_programs_above_do_what_their_kernels_say(source):
    # Every jump of the texts above lands where the kernel means: both models give the same
    # events for every register value.
    assert S.compare(source, range(6)) is None


def words(lines):
    """The first word of every line (a line without a word takes none)."""
    starts, at = [], 0
    for line in lines:
        starts.append(at)
        at += len(Abi.parse(line))
    return starts


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_every_loop_jump_has_four_fillers(shape):
    # A loop's jump goes back; the program's closing jump (to word 0, three fillers) is last.
    lines = program(kernel_source(loaded(shape)))
    starts = words(lines)
    backward = [i for i, line in enumerate(lines)
                if line.startswith("jali $") and int(line[6:]) <= starts[i]]
    assert backward[-1] == len(lines) - 4 and lines[-3:] == nops(3)
    for i in backward[:-1]:
        assert lines[i + 1:i + 5] == nops(4), (i, lines)
