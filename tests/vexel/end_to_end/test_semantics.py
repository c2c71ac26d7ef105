"""The program the passes make does what its kernel says: a model of the sequencer runs the
program text, a model of the kernel language runs the source, and for the same register values
both give the same frame set-ups, plays (each naming the envelope by its place in the cache),
captures, register loads and trigger waits in the same order.

TARVIK_SEMANTIC_KERNELS sets how many random kernels run (default 80); bench/semantic_fuzz.py
runs many more over several seeds."""

import os
import random
import re
import textwrap

import pytest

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
        r1 = vx.receive(5)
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
        r1 = vx.receive(5)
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
    "a 64-sample play, then a receive": """\
        vx.wait_trig()
        vx.play(0, e1, 0.5, 0, 0, 0)
        r1 = vx.receive(3)
        vx.play(0, e0, 0.25, 0, 0, 0)
        vx.wait(2e-7)
        if r1 == 1:
            vx.wait_trig()
        """,
    "an 8 ns wait, then a receive, then a branch on it": """\
        vx.wait_trig()
        vx.wait(8e-9)
        r1 = vx.receive(3)
        if r1 == 2:
            vx.play(0, e1, 0.5, 0, 0, 0)
        vx.wait(2e-7)
        """,
    "then and else branches ending in 64-sample plays": """\
        vx.wait_trig()
        r0 = vx.receive(2)
        vx.wait(1e-7)
        if r0 == 1:
            vx.play(0, e1, 0.5, 0, 0, 0)
        else:
            vx.play(0, e1, 0.25, 0, 0, 0)
        """,
    "an else branch ending in an 8 ns wait, the then branch in a receive": """\
        r0 = vx.receive(2)
        vx.wait(1e-7)
        if r0 == 1:
            vx.play(0, e0, 0.5, 0, 0, 0)
            vx.wait(2e-7)
            r1 = vx.receive(1)
        else:
            vx.play(0, e0, 0.25, 0, 0, 0)
            vx.wait(8e-9)
        vx.play(0, e1, 0.75, 0, 0, 0)
        vx.wait(2e-7)
        """,
    "a while True body ending in a 64-sample play": """\
        while True:
            vx.wait_trig()
            r0 = vx.receive(4)
            vx.wait(1e-7)
            if r0 == 0:
                vx.wait(2e-7)
            vx.play(0, e1, 0.5, 0, 0, 0)
        """,
}


@pytest.mark.parametrize("body", SHAPES.values(), ids=SHAPES.keys())
def test_shapes(body):
    check(kernel(body))


# ---- what the model reads: the kernel's events (after the set-up), and the program agrees

TWINS = """\
def k():
    e0: vx.Envelope = vx.ins_envelope(np.linspace(0.1, 0.9, 64))
    e1: vx.Envelope = vx.ins_envelope(np.linspace(0.1, 0.9, 64))
    r0: vx.Reg = 0
    v: vx.Var = 3
    arr: vx.Var = [5, 6]
    i: vx.Var = 0
    vx.wait(4e-7)
"""


def play(envelope, amp, frame=0, freq=0, phase=0):
    return ("play", frame, envelope, amp, 0, freq, phase)


READINGS = {
    "a chain whose second link fails takes the else branch": ("""\
        if v == 3 == 4:
            vx.play(0, e0, 0.5, 0, 0, 0)
        else:
            vx.play(0, e1, 0.25, 0, 0, 0)
        vx.wait(2e-7)
        """, [play("e1", 8192)]),
    "a chain of names and literals, every link holding": ("""\
        if v == 3 == v:
            vx.play(0, e0, 0.5, 0, 0, 0)
        else:
            vx.play(0, e1, 0.25, 0, 0, 0)
        vx.wait(2e-7)
        """, [play("e0", 16384)]),
    "an element test that holds, one that fails": ("""\
        if arr[1] == 6:
            vx.play(0, e0, 0.5, 0, 0, 0)
            vx.wait(2e-7)
        if arr[0] == 6:
            vx.play(0, e0, 0.25, 0, 0, 0)
        else:
            vx.play(0, e1, 0.75, 0, 0, 0)
        vx.wait(2e-7)
        """, [play("e0", 16384), play("e1", 24575)]),
    "twin envelopes are two places": ("""\
        vx.play(0, e1, 0.5, 0, 0, 0)
        vx.wait(2e-7)
        vx.play(0, e0, 0.5, 0, 0, 0)
        vx.wait(2e-7)
        """, [play("e1", 16384), play("e0", 16384)]),
    "vx.range sees the variables": ("""\
        for i in vx.range(1, v):
            vx.play(0, e0, 0.125 * i, 0, 0, 0)
            vx.wait(2e-7)
        """, [play("e0", 4096), play("e0", 8192)]),
    "text annotations": ("""\
        x: 'vx.Var' = 0.5
        y: list[int] = [2]
        z: 'float' = 1e8
        vx.play(0, e0, x, 0, z, 0)
        vx.wait(2e-7)
        for i in y:
            vx.play(0, e1, 0.25 * i, 0, 0, 0)
            vx.wait(2e-7)
        """, [play("e0", 16384, freq=53687091), play("e1", 16384)]),
}


@pytest.mark.parametrize("body, events", READINGS.values(), ids=READINGS.keys())
def test_the_model_reads(body, events):
    source = TWINS + textwrap.indent(textwrap.dedent(body), "    ")
    assert S.Kernel(source).run(S.RegisterValues(0), limit=1 + len(events)) == \
        [("movi", 0, 0)] + events
    check(source)


def test_set_up_runs_first_whenever_the_program_starts():
    """Register moves and frames, wherever the kernel declares them, run first in the order the
    kernel declares them; envelopes take their places in the order they are made."""
    source = """\
def k(a: vx.Reg = 1, b: 'vx.Reg' = 2):
    s: 'Envelope' = vx.ins_envelope(np.ones(128) * 0.5)
    r: vx.Reg = 0
    vx.wait(4e-7)
    vx.wait_trig()
    f: 'vx.Frame' = vx.frame(1e8, 1.0, 31)
    s = vx.ins_envelope(np.ones(64) * 0.5)
    vx.play(31, s, 0.5, 0, 0, 0)
    vx.wait(2e-7)
    r = vx.receive(2)
    vx.frame(2e8, 0.5, 3)
"""
    model = S.Kernel(source)
    assert [(e.label, e.start) for e in model.envelopes] == [("s@0", 0), ("s@128", 128)]
    setup = [("movi", 0, 2), ("movi", 1, 1), ("movi", 2, 0),
             ("frame", 1 << 31, 53687091, 21361415), ("frame", 1 << 3, 107374182, 10680707)]
    events = model.run(S.RegisterValues(0), limit=13)
    loaded = events[7][2]
    assert events == setup + [("trigger",), play("s@128", 16384, frame=31), ("nlw", 2, loaded)] \
        + setup
    check(source)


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


def test_the_model_sees_the_other_twin_and_another_frame():
    source = TWINS + """\
    f: vx.Frame = vx.frame(1e8, 1.0, 5)
    vx.play(5, e1, 0.5, 0, 0, 0)
    vx.wait(2e-7)
"""
    cache, text = S.compile_kernel(source)
    assert S.compare_program(source, cache, text, SEEDS) is None
    assert "plyi 5 2 2 " in text  # e1 lies after e0: clock 2
    twin = cache.copy()
    twin[64:128] = 0
    for wrong_text, wrong_cache in ((text.replace("plyi 5 2 2 ", "plyi 5 0 2 "), cache),
                                    (text.replace(" 53687091 21361415", " 53687091 0"), cache),
                                    (text.replace("fmsi 0b", "fmsi 0b1"), cache),
                                    (text, twin)):  # e1's samples missing from the cache
        assert wrong_text != text or wrong_cache is twin
        assert S.compare_program(source, wrong_cache, wrong_text, SEEDS) is not None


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


def test_the_generator_makes_every_kind_of_statement():
    """Within the suite's first 80 random kernels: chains, element tests, frames, vx.range
    loops, text annotations, twin envelopes and short nodes (before a receive, ending a body)."""
    rng = random.Random(2026)
    seen = set()
    for _ in range(80):
        generator = S.Generator(rng)
        generator.kernel()
        seen |= generator.features
    assert seen == {"chains", "element tests", "frames", "vx.range", "text annotations",
                    "twin envelopes", "short nodes"}


@pytest.mark.parametrize("source", random_kernels(KERNELS),
                         ids=[f"kernel{n}" for n in range(KERNELS)])
def test_random_kernels(source):
    """Every random kernel is valid: it compiles (short nodes included), and its program does
    what it says."""
    cache, text = S.compile_kernel(source)
    difference = S.compare_program(source, cache, text, SEEDS)
    assert difference is None, source + S.describe(difference)
