"""The program the passes make does what its kernel says: a model of the sequencer runs the
program text, a model of the kernel language runs the source, and for the same register values
both give the same plays, captures, register loads and trigger waits in the same order.

TARVIK_SEMANTIC_KERNELS sets how many random kernels run (default 80); bench/semantic_fuzz.py
runs many more over several seeds."""

import os
import random
import re
import textwrap

import pytest

from tarvik.vexel._errors import TimingError
from tests.support.kernels import CAPTURE_THEN_RECEIVE, LOAD_ENDING_ELSE

from . import semantics as S

SEEDS = range(6)  # register-value choices per kernel

HEAD = """\
def k():
    e0: vx.Envelope = vx.ins_envelope(np.ones(128) * 0.25)
    e1: vx.Envelope = vx.ins_envelope(np.linspace(0.2, 0.9, 64))
    r0: vx.Reg = 3
    r1: vx.Reg = 0
    i: vx.Var = 0
    vx.wait(4e-7)
"""


def kernel(body):
    return HEAD + textwrap.indent(textwrap.dedent(body), "    ")


def check(source):
    difference = S.compare(source, SEEDS)
    assert difference is None, S.describe(difference)


def test_a_receive_that_ends_the_else_body_runs():
    check(LOAD_ENDING_ELSE)




def test_a_receive_after_a_capture_into_one_register_is_the_last_load():
    check(CAPTURE_THEN_RECEIVE)


SHAPES = {
    "loads of one register around a load of another": """\
        vx.wait_trig()
        r1 = vx.capture([2], 4e-7, 0, 0)
        r0 = vx.receive(1)
        r1 = vx.receive(2)
        vx.wait(6e-7)
        if r1 == 2:
            vx.play(0, e0, 0.25, 0, 0, 0)
            vx.wait(2e-7)
        """,
    "a capture's result and a receive into one register end the else body": """\
        if r1 == 1:
            vx.wait_trig()
        else:
            vx.wait(2e-7)
            r0 = vx.capture([1], 4e-7, 0, 0)
            r0 = vx.receive(3)
        if r0 == 1:
            vx.play(0, e1, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        """,
    "compile-time loop of a capture and a receive into one register": """\
        vx.wait_trig()
        for i in range(2):
            r0 = vx.capture([i], 4e-7, 0, 0)
            r0 = vx.receive(4)
        vx.wait(6e-7)
        if r0 == 0:
            vx.play(0, e0, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        """,
    "capture ends the else body": """\
        r1 = vx.receive(2)
        if r1 == 1:
            vx.play(0, e0, 0.25, 0, 0, 0)
            vx.wait(2e-7)
        else:
            vx.play(0, e1, 0.5, 0, 0, 0)
            vx.wait(2e-7)
            r0 = vx.capture([1], 4e-7, 0, 0)
        vx.wait(6e-7)
        vx.play(0, e0, 0.75, 0, 0, 0)
        vx.wait(2e-7)
        """,
    "receive ends the if body": """\
        r1 = vx.receive(2)
        if r1 == 1:
            vx.play(0, e0, 0.25, 0, 0, 0)
            vx.wait(2e-7)
            r0 = vx.receive(5)
        else:
            vx.play(0, e1, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        vx.wait_trig()
        """,
    "if without else, the body only a receive": """\
        r1 = vx.receive(2)
        vx.wait(2e-7)
        if r1 == 2:
            r0 = vx.receive(5)
        vx.play(0, e0, 0.25, 0, 0, 0)
        vx.wait(2e-7)
        if r0 == 1:
            vx.wait_trig()
        """,
    "two receives end the else body": """\
        r1 = vx.receive(2)
        if r1 == 0:
            vx.wait_trig()
        else:
            vx.wait(2e-7)
            r0 = vx.receive(3)
            r1 = vx.receive(4)
        if r0 == 1:
            vx.play(0, e1, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        """,
    "nested if in the else body, each ending in a load": """\
        r0 = vx.receive(1)
        if r0 == 1:
            vx.wait_trig()
        else:
            if r1 == 0:
                vx.play(0, e0, 0.25, 0, 0, 0)
                vx.wait(2e-7)
                r1 = vx.capture([0], 4e-7, 0, 0)
                vx.wait(6e-7)
            else:
                vx.play(0, e1, 0.5, 0, 0, 0)
                vx.wait(2e-7)
                r1 = vx.receive(6)
            r0 = vx.receive(7)
        vx.play(0, e0, 0.125, 0, 0, 0)
        vx.wait(2e-7)
        """,
    "endless loop over a capture and a branch on it": """\
        while True:
            vx.wait_trig()
            vx.play(0, e0, 0.5, 0, 0, 0)
            vx.wait(1e-7)
            r0 = vx.capture([0], 1e-6, 0.0, 0.0)
            vx.wait(1.2e-6)
            if r0 == 1:
                vx.play(0, e0, 0.5, 0, 0, 0)
                vx.wait(1e-7)
            else:
                vx.wait(2e-7)
                r1 = vx.receive(3)
        """,
    "endless loop ending in a receive, inside a branch": """\
        if r1 == 0:
            while True:
                vx.play(0, e1, 0.25, 0, 0, 0)
                vx.wait(2e-7)
                if r0 == 2:
                    vx.wait_trig()
                r0 = vx.receive(4)
        else:
            vx.wait_trig()
        """,
    "compile-time loop whose passes pick the load": """\
        for i in range(3):
            vx.play(0, e0, 0.25 * (i + 1), 0, 0, 0)
            vx.wait(2e-7)
            if r0 == 1:
                vx.wait_trig()
            else:
                if i == 1:
                    r0 = vx.receive(2)
                else:
                    vx.wait(1e-7)
                    r1 = vx.receive(5)
        vx.play(0, e1, 0.5, 0, 0, 0)
        vx.wait(2e-7)
        """,
    "a branch on the declared value": """\
        if r0 == 3:
            vx.play(0, e1, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        else:
            vx.play(0, e0, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        r0 = vx.receive(1)
        vx.wait(2e-7)
        """,
}


@pytest.mark.parametrize("body", SHAPES.values(), ids=SHAPES.keys())
def test_shapes(body):
    check(kernel(body))


# ---- the model itself: it must see a program that differs from its kernel

def test_the_model_sees_a_lost_load_and_a_wrong_branch():
    source = kernel("""\
        while True:
            vx.wait_trig()
            r1 = vx.receive(3)
            vx.wait(2e-7)
            if r1 == 1:
                vx.play(0, e0, 0.5, 0, 0, 0)
                vx.wait(2e-7)
            else:
                vx.play(0, e1, 0.25, 0, 0, 0)
                vx.wait(2e-7)
        """)
    cache, text = S.compile_kernel(source)
    assert S.compare_program(source, cache, text, SEEDS) is None
    for wrong in (text.replace("nlw %A1", "nop    "),  # a lost load
                  re.sub(r"(beqi %A1 0xae03)0001", r"\g<1>0002", text),  # another value
                  text.replace("wtg", "nop")):  # a lost trigger wait
        assert wrong != text
        assert S.compare_program(source, cache, wrong, SEEDS) is not None


def test_the_model_sees_two_loads_of_one_register_exchanged():
    cache, text = S.compile_kernel(CAPTURE_THEN_RECEIVE)
    assert S.compare_program(CAPTURE_THEN_RECEIVE, cache, text, SEEDS) is None
    moved = text.replace("jmov %A0", "@").replace("nlw %A0 ", "jmov %A0").replace("@", "nlw %A0 ")
    assert moved != text
    difference = S.compare_program(CAPTURE_THEN_RECEIVE, cache, moved, range(1))
    assert difference is not None and difference[1] == 3  # the two loads, in whatever value


def test_the_model_reads_play_and_capture_operands():
    source = kernel("""\
        vx.play(1, e1, 0.5, 0, 1e8, 1.5707963267948966)
        vx.wait(2e-7)
        r0 = vx.capture([0, 3, 7], 4e-7, 2e-7, 0)
        vx.wait(8e-7)
        """)
    events = S.Kernel(source).run(S.RegisterValues(0), limit=6)
    assert events[2:5] == [("play", 1, "e1", 16384, 0, 53687091, 512),
                           ("capture", 0b10001001, 100, 50, 0, 7), ("jmov", 0, events[4][2])]
    check(source)


# ---- random kernels

KERNELS = int(os.environ.get("TARVIK_SEMANTIC_KERNELS", "80"))


def random_kernels(count, seed=2026):
    rng = random.Random(seed)
    return [S.Generator(rng).kernel() for _ in range(count)]


@pytest.fixture(scope="module")
def rejected():
    """Random kernels the passes reject for timing (counted; the rest must all compile)."""
    found = []
    yield found
    if found:
        print(f"\n{len(found)} of {KERNELS} random kernels rejected for timing")


@pytest.mark.parametrize("source", random_kernels(KERNELS),
                         ids=[f"kernel{n}" for n in range(KERNELS)])
def test_random_kernels(source, rejected):
    try:
        cache, text = S.compile_kernel(source)
    except TimingError:
        rejected.append(source)
        pytest.skip("rejected for timing")
    difference = S.compare_program(source, cache, text, SEEDS)
    assert difference is None, source + S.describe(difference)
