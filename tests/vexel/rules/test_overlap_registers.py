"""TimingRule.order_overlap keeps the kernel's order of loads into one register: a register load
(nlw, jmov) of a register already loaded earlier in its piece of a run starts a new piece."""

import random

import numpy as np
import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix, head, overlap
from tests.support.kernels import CAPTURE_THEN_RECEIVE


def run_overlap(sub):
    h = head(20, 4)
    h.ir_sub = sub
    given = [h]
    assert R.TimingRule().order_overlap(given) is given
    return h.ir_sub


def nlw(register):
    node = ops.IRNlw(3)
    node.set_idx(register)
    return node


def jmov(register):
    return ops.IRJmov(register)


def names(nodes, given):
    """Each node as its letter in `given` (a dict letter -> node)."""
    back = {id(node): letter for letter, node in given.items()}
    return "".join(back.get(id(node), "?") for node in nodes)


# Each case: the run's nodes by letter, the run (ended by a fixed node x), the order after.
# Loads are written <kind><register>; w is a wait for DDR (wait 3), b an overlap node of wait 9.
CASES = {
    "capture's move, then a receive into one register": ("m0 n0", "AB", "AB"),
    "two receives into one register": ("n0 n0", "AB", "AB"),
    "loads of two registers are still exchanged": ("n0 n1", "AB", "BA"),
    "a capture's move and a receive of two registers": ("m0 n1", "AB", "BA"),
    "the earlier piece is sorted on its own": ("w m0 n0", "ABC", "BAC"),
    "the later piece is sorted on its own": ("m0 n0 b", "ABC", "ACB"),
    "two pieces of two registers each": ("n0 n1 n0 n1", "ABCD", "BADC"),
    "a third register does not cut": ("n0 n1 n2 n1", "ABCD", "CABD"),
    "three loads into one register": ("n0 m0 n0", "ABC", "ABC"),
    "a load between a jump and a load of its register": ("n0 j n0 n1", "ABCD", "ABDC"),
}


def build(spec):
    made = {}
    for letter, item in zip("ABCDEFGH", spec.split()):
        if item == "w":
            made[letter] = ops.IRWaitDDR()
        elif item == "b":
            made[letter] = overlap(9)
        elif item == "j":
            made[letter] = ops.IRJumpInside()
        else:
            made[letter] = (nlw if item[0] == "n" else jmov)(int(item[1:]))
    return made


@pytest.mark.parametrize("spec, before, after", CASES.values(), ids=CASES.keys())
def test_loads_into_one_register_keep_their_order(spec, before, after):
    made = build(spec)
    x = fix(1, 1)
    out = run_overlap([made[c] for c in before] + [x])
    assert out[-1] is x
    assert names(out[:-1], made) == after


@pytest.mark.parametrize("first, second", [(0, np.int64(0)), (np.int64(2), 2), (1, 1.0)])
def test_a_register_is_the_same_by_equality(first, second):
    a, b, x = nlw(first), jmov(second), fix(1, 1)
    assert run_overlap([a, b, x]) == [a, b, x]


def test_registers_that_differ_by_equality_are_still_exchanged():
    a, b, x = nlw(np.int64(1)), jmov(2), fix(1, 1)
    assert run_overlap([a, b, x]) == [b, a, x]


def test_a_register_that_cannot_be_compared():
    class Odd:
        def __eq__(self, other):
            raise ValueError("no comparison")

    a, b = nlw(Odd()), nlw(Odd())
    sub = [a, b, fix(1, 1)]
    with pytest.raises(ValueError, match="no comparison"):
        run_overlap(sub)
    assert sub[:2] == [a, b]  # the pieces are found before anything moves


def selection(keys):
    """Selection as the rule does it (the last of the largest keys first): the permutation."""
    pos, keys = list(range(len(keys))), list(keys)
    for j in range(len(keys)):
        m = j
        for k in range(j + 1, len(keys)):
            if keys[k] >= keys[m]:
                m = k
        keys[j], keys[m] = keys[m], keys[j]
        pos[j], pos[m] = pos[m], pos[j]
    return pos


def reference(kinds):
    """The expected order of a run given as (wait, register or None) pairs: cut before a load
    of a register already loaded in the piece, each piece sorted on its own."""
    pieces, piece, seen = [], [], set()
    for i, (_, register) in enumerate(kinds):
        if register is not None and register in seen:
            pieces.append(piece)
            piece, seen = [], set()
        if register is not None:
            seen.add(register)
        piece.append(i)
    pieces.append(piece)
    order = []
    for piece in pieces:
        order += [piece[p] for p in selection([kinds[i][0] for i in piece])]
    return order


@pytest.mark.parametrize("n", [12, 40, 300])
@pytest.mark.parametrize("registers", [1, 3, 8])
def test_long_runs_with_loads(n, registers):
    rng = random.Random(n * registers)
    nodes, kinds = [], []
    for _ in range(n):
        roll = rng.random()
        if roll < 0.5:
            r = rng.randrange(registers)
            nodes.append((nlw if rng.random() < 0.5 else jmov)(r))
            kinds.append((3, r))
        else:
            w = rng.randrange(6)
            nodes.append(overlap(w))
            kinds.append((w, None))
    x = fix(1, 1)
    out = run_overlap(nodes + [x])
    assert out == [nodes[i] for i in reference(kinds)] + [x]
    # Each register's loads come in the order they were given.
    for r in range(registers):
        mine = [node for node in nodes if getattr(node, "idx", None) == r]
        assert [node for node in out if node in mine] == mine


def test_a_capture_then_a_receive_into_one_register():
    # The register ends up with the received value: the move of the capture's result comes
    # first, the load from the feedback channel after it.
    import tarvik.vexel.kernel as K
    from tarvik.vexel.passchain import run_passes

    k = K.form_kernel(CAPTURE_THEN_RECEIVE)
    lines = [row.split("#")[0].strip() for row in run_passes(k)[-1].splitlines()]
    assert lines == [
        "movi %A0 0", "witi 95", "nop", "nop", "nop",
        "wtg", "nop", "nop", "nop",
        "capi 0b00000010 100 0 0 0b0111", "witi 92", "nop", "nop", "nop",
        "jmov %A0", "nlw %A0", "nop", "nop", "witi 145", "nop", "nop", "nop",
        "beqi %A0 0xae030001 $31", "nop", "nop", "nop", "nop",
        "jali $41", "nop", "nop", "nop",
        "plyi 0 0 4 16384 0 0 0", "nop", "nop", "nop", "nop",
        "witi 45", "nop", "nop", "nop", "nop", "nop",
        "jali $0", "nop", "nop", "nop",
    ]
