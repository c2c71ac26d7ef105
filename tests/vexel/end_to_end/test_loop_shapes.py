"""Kernels of nested `while True` loops and run-time branches, compiled by the front end and the
default passes and assembled: each compiles, and every jump read out of the words lands on the
instruction the kernel means.

A shape is written once as a small tree. From it the test makes the kernel's source and, by the
language's own layout of loops and branches, the instructions the program must hold in order
(timing fillers aside) with the places where each jump must land."""

import itertools
import re

import pytest

import tarvik.vexel.kernel as K
from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes

HEADER_WORDS = 3


class Play:
    """A play with an amplitude of its own (so its line names it), then a wait unless bare."""

    def __init__(self, amp, wait=True):
        self.amp, self.wait = amp, wait

    def source(self):
        lines = [f"vx.play(0, e, {self.amp!r}, 0, 0, 0)"]
        return lines + (["vx.wait(1e-7)"] if self.wait else [])

    def expand(self, fresh):
        return [("line", f"plyi 0 0 2 {round(self.amp * 32768)} 0 0 0")]


class Load:
    """A register load from a channel: an instruction that runs inside the wait before it."""

    def source(self):
        return ["r = vx.receive(4)"]

    def expand(self, fresh):
        return [("line", "nlw %A0")]


class Capture:
    """A capture into the register, then its register move; a wait after it unless bare."""

    def __init__(self, wait=True):
        self.wait = wait

    def source(self):
        return ["r = vx.capture([0], 1e-6, 0.0, 0.0)"] + (["vx.wait(1.2e-6)"] if self.wait else [])

    def expand(self, fresh):
        return [("line", "capi 0b00000001 250 0 0 0b0111"), ("line", "jmov %A0")]


class Trig:
    def source(self):
        return ["vx.wait_trig()"]

    def expand(self, fresh):
        return [("line", "wtg")]


class Loop:
    """while True: the body once, the loop head, the body again, the jump back to the head."""

    def __init__(self, *body):
        self.body = body

    def source(self):
        return ["while True:"] + ["    " + s for n in self.body for s in n.source()]

    def expand(self, fresh):
        head = fresh()
        return (expand(self.body, fresh) + [("mark", head)] + expand(self.body, fresh)
                + [("jali", head)])


class If:
    """if r == 1: taken, the conditional jump goes to the `then` body; otherwise the `else`
    body runs and a jump leaves over the `then` body."""

    def __init__(self, then, otherwise=None):
        self.then, self.otherwise = then, otherwise

    def source(self):
        lines = ["if r == 1:"] + ["    " + s for n in self.then for s in n.source()]
        if self.otherwise:
            lines += ["else:"] + ["    " + s for n in self.otherwise for s in n.source()]
        return lines

    def expand(self, fresh):
        taken, leave = fresh(), fresh()
        return ([("beqi", taken)] + expand(self.otherwise or [], fresh) + [("jali", leave),
                ("mark", taken)] + expand(self.then, fresh) + [("mark", leave)])


def expand(nodes, fresh):
    return [item for node in nodes for item in node.expand(fresh)]


def kernel_source(shape):
    lines = ["def k():", "    e: vx.Envelope = vx.ins_envelope(np.hanning(64))",
             "    r: vx.Reg = 0"]
    return "\n".join(lines + ["    " + s for n in shape for s in n.source()]) + "\n"


def meant_program(shape):
    """The instructions in order, each a (kind, text or label) pair, and the label -> index of
    the instruction each label stands before."""
    counter = itertools.count()
    items = ([("mark", "start"), ("line", "movi %A0 0")] + expand(shape, lambda: next(counter))
             + [("jali", "start")])
    program, marks = [], {}
    for kind, value in items:
        if kind == "mark":
            marks[value] = len(program)
        else:
            program.append((kind, value))
    return program, marks


class Assembled:
    """The program text assembled by the assembler, with the first word of every line."""

    def __init__(self, text):
        self.lines = [row.split("#")[0].strip() for row in text.splitlines()]
        self.words = Abi.compile(text)
        self.starts, at = [], 0
        for line in self.lines:
            self.starts.append(at)
            at += len(Abi.compile(re.sub(r"\$-?\d+", "$0", line))) // 8 - HEADER_WORDS
        assert len(self.words) == 8 * (HEADER_WORDS + at)

    def target_line(self, line):
        """The line whose first word the jump on `line` names (its target field)."""
        word = int.from_bytes(self.words[8 * (HEADER_WORDS + self.starts[line]):][:8], "little")
        target = ((word >> 32) & 0xFFFF) - HEADER_WORDS
        assert target in self.starts, f"line {line} jumps into the middle of an instruction"
        return self.starts.index(target)


def is_filler(line):
    return line == "nop" or line.startswith("witi ")


SHAPES = {
    "loop": [Loop(Play(1 / 128))],
    "loop ending on a bare play": [Loop(Play(1 / 128), Play(2 / 128, wait=False))],
    "loop after a trigger wait": [Trig(), Loop(Play(1 / 128), Trig())],
    "two nested loops": [Trig(), Loop(Play(1 / 128), Loop(Play(2 / 128)))],
    "two nested loops, bare plays": [Loop(Play(1 / 128, wait=False),
                                          Loop(Play(2 / 128, wait=False)))],
    "three nested loops": [Loop(Play(1 / 128), Loop(Play(2 / 128), Loop(Play(3 / 128))))],
    "loop ends the then branch": [Play(1 / 128), If([Loop(Play(2 / 128))])],
    "loop ends the then branch, statements after": [
        Play(1 / 128), If([Play(2 / 128), Loop(Play(3 / 128))]), Play(4 / 128)],
    "loop ends the else branch": [If([Play(1 / 128)], [Loop(Play(2 / 128))])],
    "loop ends the else branch, statements after": [
        If([Play(1 / 128)], [Loop(Play(2 / 128))]), Play(3 / 128)],
    "loops end both branches, statements after": [
        If([Loop(Play(1 / 128))], [Loop(Play(2 / 128))]), Play(3 / 128)],
    "loop after a branch that ends in a loop": [
        If([Loop(Play(1 / 128))]), Play(2 / 128), Loop(Play(3 / 128))],
    "loop straight after a branch that ends in a loop": [
        If([Loop(Play(1 / 128))]), Loop(Play(2 / 128))],
    "if inside a loop": [Loop(Play(1 / 128), If([Play(2 / 128)], [Play(3 / 128)]))],
    "if inside two nested loops": [
        Loop(Play(1 / 128), Loop(If([Play(2 / 128)], [Play(3 / 128)]), Play(4 / 128)))],
    "if inside three nested loops": [
        Loop(Play(1 / 128), Loop(Play(2 / 128), Loop(If([Play(3 / 128)]), Play(4 / 128))))],
    "loop in a branch inside a loop": [
        Loop(Play(1 / 128), If([Loop(Play(2 / 128))], [Play(3 / 128)]), Play(4 / 128))],
    "nested if ends a branch inside a loop": [
        Loop(If([If([Play(1 / 128)], [Play(2 / 128)])], [Play(3 / 128)]), Play(4 / 128))],
    "load ends the else branch": [If([Play(1 / 128)], [Play(2 / 128), Load()]), Play(3 / 128)],
    "load ends the then branch": [If([Play(1 / 128), Load()], [Play(2 / 128)]), Play(3 / 128)],
    "loads end both branches of a branch in a loop": [
        Loop(Play(1 / 128), If([Play(2 / 128), Load()], [Play(3 / 128), Load()]))],
    "capture ends the else branch": [
        Capture(), If([Play(1 / 128)], [Play(2 / 128), Capture(wait=False)]), Play(3 / 128)],
    "load ends a loop in a branch": [If([Loop(Play(1 / 128), Load())]), Play(2 / 128)],
    "loop in a nested branch": [
        If([If([Loop(Play(1 / 128))], [Play(2 / 128)]), Play(3 / 128)]), Play(4 / 128)],
}


def nodes_of(nodes):
    for node in nodes:
        yield node
        for body in (getattr(node, "body", None), getattr(node, "then", None),
                     getattr(node, "otherwise", None)):
            yield from nodes_of(body or [])


def loaded(shape):
    """The shape, with a load of the register first when it tests the register and loads it
    nowhere (a test of a register no load sets is refused: it would never be true)."""
    kinds = {type(node) for node in nodes_of(shape)}
    return [Load()] + shape if If in kinds and not kinds & {Load, Capture} else shape


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_shape_compiles_and_every_jump_lands_where_the_kernel_means(shape):
    shape = loaded(shape)
    text = run_passes(K.form_kernel(kernel_source(shape)))[-1]
    program = Assembled(text)
    meant, marks = meant_program(shape)

    # The instructions, timing fillers aside, are the kernel's, in the kernel's order.
    real = [i for i, line in enumerate(program.lines) if not is_filler(line)]
    assert len(real) == len(meant), text
    for index, (kind, value) in zip(real, meant):
        line = program.lines[index]
        if kind == "line":
            assert line == value
        elif kind == "beqi":
            assert line.startswith("beqi %A0 ")
        else:
            assert line.startswith("jali $")

    # Each jump's target is its landing point: the lines from it up to the instruction meant
    # are no-operations (a landing point's own fillers), and that instruction is the one that
    # follows the jump's label in the kernel.
    for index, (kind, value) in zip(real, meant):
        if kind == "line":
            continue
        target = program.target_line(index)
        landed = target
        while program.lines[landed] == "nop":
            landed += 1
        assert landed == real[marks[value]], (index, text)
        before = [i for i in real if i < landed]
        assert not before or target > before[-1]
