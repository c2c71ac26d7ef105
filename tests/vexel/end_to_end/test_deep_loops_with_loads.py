"""`while True` nested three deep with a register load at each place a body can hold one (before
the loop's play, after the inner loop, ending each body, after the outermost loop), and branches
ending in loads inside the nests: each kernel compiles through the default passes, every jump
lands on the instruction the kernel means, every loop's jump back keeps its four fillers, and the
sequencer runs the kernel's events in the kernel's order (two loads of the register in a row
keep their order)."""

import random

import pytest

from . import semantics as S
from .test_loop_shapes import (
    Assembled, Capture, If, Load, Loop, Play, is_filler, kernel_source, meant_program)

SLOTS = ("outer, first", "outer, last", "middle, first", "middle, last", "inner, first",
         "inner, last", "after the loops")

LOADS = {"receive": lambda: [Load()], "capture then wait": lambda: [Capture()],
         "bare capture": lambda: [Capture(False)],
         "bare capture, receive": lambda: [Capture(False), Load()],
         "receive, bare capture": lambda: [Load(), Capture(False)]}


def nest(slots):
    """Three nested loops, each with a play of its own; slots[i] is what stands at SLOTS[i]."""
    def at(i):
        return slots[i]() if slots[i] else []
    inner = Loop(*at(4), Play(3 / 128), *at(5))
    middle = Loop(*at(2), Play(2 / 128), inner, *at(3))
    outer = Loop(*at(0), Play(1 / 128), middle, *at(1))
    return [outer, *at(6)]


def one_load(slot, load):
    slots = [None] * len(SLOTS)
    slots[slot] = load
    return nest(slots)


def branch_ending_in_loads(rng):
    """A branch on the register whose then body (and else body, when there is one) may end in a
    load."""
    def body(amp):
        return [Play(amp)] + (rng.choice(list(LOADS.values()))() if rng.random() < 0.7 else [])
    return lambda: [If(body(5 / 128), body(6 / 128) if rng.random() < 0.6 else None)]


def mixed(seed):
    rng = random.Random(seed)
    makers = [None, *LOADS.values(), branch_ending_in_loads(rng)]
    return nest([rng.choice(makers) for _ in SLOTS])


CASES = {f"{name} at {SLOTS[slot]}": one_load(slot, load)
         for slot in range(len(SLOTS)) for name, load in LOADS.items()}
CASES.update({f"mixed {seed}": mixed(seed) for seed in range(12)})


def check_jumps(text, shape):
    """The instructions (fillers aside) are the kernel's in its order, and each jump lands on the
    instruction its label stands before, with only the landing point's own fillers between."""
    program = Assembled(text)
    meant, marks = meant_program(shape)
    real = [i for i, line in enumerate(program.lines) if not is_filler(line)]
    assert [program.lines[i].split()[0] for i in real] == \
        [value.split()[0] if kind == "line" else kind for kind, value in meant], text
    for index, (kind, value) in zip(real, meant):
        if kind == "line":
            assert program.lines[index] == value, text
            continue
        landed = program.target_line(index)
        while program.lines[landed] == "nop":
            landed += 1
        assert landed == real[marks[value]], (index, text)
    return program


@pytest.mark.parametrize("shape", CASES.values(), ids=CASES.keys())
def test_deep_loops_with_loads_compile_and_run_as_written(shape):
    source = kernel_source(shape)
    cache, text = S.compile_kernel(source)
    program = check_jumps(text, shape)

    # Every jump back (each loop's and the program's own) is followed by the fillers that cover
    # the jump: four for a loop, three for the last line's jump to word 0.
    for i, line in enumerate(program.lines):
        if line.startswith("jali $") and program.target_line(i) <= i:
            tail = program.lines[i + 1:]
            if all(rest == "nop" for rest in tail):
                assert tail == ["nop"] * 3, text
            else:
                assert tail[:4] == ["nop"] * 4, (i, text)

    difference = S.compare_program(source, cache, text, range(6), limit=80)
    assert difference is None, S.describe(difference)

