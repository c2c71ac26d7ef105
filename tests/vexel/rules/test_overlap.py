"""TimingRule.order_overlap: overlap runs in heads' sub-lists sorted by descending wait_time."""

import random

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from rulenodes import fix, head, overlap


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
    assert run_overlap([w, m, j, x]) == [j, w, m, x]  # waits 3, 3, 4
