"""TimingRule.order_overlap: overlap runs in heads' sub-lists sorted by descending wait_time."""

import random

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix, head, make, overlap
from tests.support.kernels import LOAD_ENDING_ELSE


def run_overlap(sub):
    h = head(20, 4)
    h.ir_sub = sub
    given = [h]
    assert R.TimingRule().order_overlap(given) is given
    return h.ir_sub


def test_worked_example():
    x, y = fix(1, 1), fix(1, 1)
    a, b, c, d, e, f = (overlap(w) for w in (2, 8, 8, 5, 1, 9))
    sub = [x, a, b, c, d, y, e, f]
    out = run_overlap(sub)
    assert out is sub
    assert out == [x, c, b, d, a, y, e, f]


@pytest.mark.parametrize(
    "waits, order",
    [
        ((4, 4), [1, 0]),  # equal keys are exchanged
        ((4, 4, 4), [2, 0, 1]),
        ((9, 5, 1), [0, 1, 2]),  # already descending: left in place
        ((1, 5, 9), [2, 1, 0]),
    ],
)
def test_order_within_a_run(waits, order):
    nodes = [overlap(w) for w in waits]
    end = fix(1, 1)
    assert run_overlap(nodes + [end]) == [nodes[i] for i in order] + [end]


def test_runs_not_reordered():
    a, b = overlap(1), overlap(9)
    assert run_overlap([fix(1, 1), a, b]) [1:] == [a, b]  # run at the end of the sub-list
    lone = overlap(1)
    x = fix(1, 1)
    assert run_overlap([lone, x]) == [lone, x]
    assert run_overlap([]) == []


def test_two_runs_sorted_each_on_its_own():
    a, b, c, d = overlap(1), overlap(2), overlap(7), overlap(8)
    x, y = fix(1, 1), fix(1, 1)
    assert run_overlap([a, b, x, c, d, y]) == [b, a, x, d, c, y]


def test_main_list_runs_and_nested_heads_untouched():
    a, b, end = overlap(1), overlap(9), fix(1, 1)
    inner_a, inner_b = overlap(1), overlap(9)
    nested = head(20, 4, sub=[inner_a, inner_b, fix(1, 1)])
    h = head(20, 4, sub=[nested])
    given = [a, b, end, h]
    out = R.TimingRule().order_overlap(given)
    assert out is given and given[:2] == [a, b]
    assert nested.ir_sub[:2] == [inner_a, inner_b]


def test_list_without_heads_returned_as_is():
    given = [fix(1, 1), overlap(3), overlap(4), fix(1, 1)]
    copy = list(given)
    assert R.TimingRule().order_overlap(given) is given and given == copy


def test_sub_list_must_be_a_list():
    h = head(20, 4)
    h.ir_sub = (overlap(1), overlap(2), fix(1, 1))
    with pytest.raises(TypeError, match="ir_list"):
        R.TimingRule().order_overlap([h])


def selection_reference(keys):
    """The selection sort as described, on plain keys; returns the permutation."""
    pos = list(range(len(keys)))
    keys = list(keys)
    n = len(keys)
    for j in range(n):
        m = j
        for k in range(j + 1, n):
            if keys[k] >= keys[m]:
                m = k
        keys[j], keys[m] = keys[m], keys[j]
        pos[j], pos[m] = pos[m], pos[j]
    return pos


@pytest.mark.parametrize("n", [17, 40, 300])
@pytest.mark.parametrize("spread", [3, 1000])
def test_long_runs_match_the_selection_order(n, spread):
    rng = random.Random(n * spread)
    waits = [rng.randrange(spread) for _ in range(n)]
    nodes = [overlap(w) for w in waits]
    end = fix(1, 1)
    out = run_overlap(nodes + [end])
    assert out == [nodes[i] for i in selection_reference(waits)] + [end]


def test_long_run_with_keys_that_are_not_ints():
    waits = [1.5, 2.5, 2.5, 0.5] * 5
    nodes = [overlap(w) for w in waits]
    end = fix(1, 1)
    out = run_overlap(nodes + [end])
    assert out == [nodes[i] for i in selection_reference(waits)] + [end]


def test_keys_that_cannot_be_compared():
    a, b = overlap("x"), overlap(3)
    with pytest.raises(TypeError):
        run_overlap([a, b, fix(1, 1)])


def test_real_overlap_nodes():
    j, w, m = ops.IRJumpInside(), ops.IRWaitDDR(), ops.IRJmov(0)
    x = fix(1, 1)
    # The loads (waits 3 and 3) are sorted; the jump (4) keeps its place after them.
    assert run_overlap([w, m, j, x]) == [m, w, j, x]
    assert run_overlap([j, w, m, x]) == [j, m, w, x]


def jump_inside():
    return ops.IRJumpInside()


def loop_jump(wait):
    # A loop instruction: an overlap node that jumps back.
    return make(ops.JumpImmIR, ops.OverlapIR, wait=wait, over=1)


@pytest.mark.parametrize("jump", [jump_inside, lambda: loop_jump(2), lambda: loop_jump(9)])
def test_nothing_crosses_a_jump_in_a_run(jump):
    # The pieces before and after the jump are sorted each on its own; the jump stays.
    a, b, c, d = overlap(1), overlap(3), overlap(2), overlap(7)
    j, x = jump(), fix(1, 1)
    assert run_overlap([a, b, j, c, d, x]) == [b, a, j, d, c, x]
    # A load that ends a branch stays before the branch's closing jump.
    load = overlap(3)
    j, mark = jump(), ops.IRPlaceholder()
    assert run_overlap([fix(1, 1), load, j, mark])[1:] == [load, j, mark]
    # Two jumps: the loads between them stay between them.
    j1, j2, e = jump(), jump(), overlap(5)
    assert run_overlap([j1, c, d, j2, e, x]) == [j1, d, c, j2, e, x]


def test_load_ending_a_branch_runs_on_its_path():
    # The load that ends the else body comes before the else body's closing jump, and each
    # jump lands where its branch means.
    import tarvik.vexel.kernel as K
    from tarvik.compiler.assembler import Abi
    from tarvik.vexel.passchain import run_passes

    k = K.form_kernel(LOAD_ENDING_ELSE)
    text = run_passes(k)[-1]
    lines = [row.split("#")[0].strip() for row in text.splitlines()]
    real = [line for line in lines if line != "nop" and not line.startswith("witi")]
    assert real == ["movi %A0 3", real[1], "plyi 0 0 4 8192 0 0 0", "nlw %A0", real[4], "wtg",
                    "plyi 0 0 4 16384 0 0 0", "jali $0"]
    assert real[1].startswith("beqi %A0 0xae000001 $") and real[4].startswith("jali $")
    # Word address of each line; a jump's target field is bits 32-47 of its word, counted
    # from the start of the image (three header words).
    starts, at = [], 0
    for line in lines:
        starts.append(at)
        at += len(Abi.compile(line.split("$")[0] + ("$0" if "$" in line else ""))) // 8 - 3
    words = Abi.compile(text)

    def lands(index):
        word = int.from_bytes(words[8 * (3 + starts[index]):][:8], "little")
        target = starts.index(((word >> 32) & 0xFFFF) - 3)
        while lines[target] == "nop":
            target += 1
        return lines[target], target

    beqi = lines.index(real[1])
    inside = lines.index(real[4])
    # Taken, the conditional jump lands on the if body's wait of 1.2 us (a delay of its
    # cycles less the delay group's 5).
    assert lands(beqi)[0] == f"witi {round(1.2e-6 / 4e-9) - 5}"
    assert lands(beqi)[1] > inside
    assert lands(inside) == ("plyi 0 0 4 16384 0 0 0", lines.index("plyi 0 0 4 16384 0 0 0"))
    assert lines.index("nlw %A0") < inside
