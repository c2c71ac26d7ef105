"""PreConfigRule (set-up nodes first) and BranchRule (sub-lists under block heads)."""

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix, head, pre


def test_preconfig_stable_partition():
    play, frame, wait, mov, nop = fix(4, 1), pre(6, 2), fix(3, 0), ops.IRMov(1, 5), ops.IRNop()
    given = [play, frame, wait, mov, nop]
    out = R.PreConfigRule().order_ins(given)
    assert out == [frame, mov, nop, play, wait]
    assert given == [play, frame, wait, mov, nop]


@pytest.mark.parametrize("rule", [R.PreConfigRule, R.BranchRule])
def test_same_order_and_tuples(rule):
    a, b = fix(1, 1), fix(2, 1)
    for given in ([a, b], (a, b), iter([a, b])):
        out = rule().order_ins(given)
        assert type(out) is list and out == [a, b]
    assert rule().order_ins([]) == []
    p, q = pre(1, 1), pre(1, 1)
    assert rule().order_ins([p, q]) == [p, q]


def test_branch_worked_example():
    frame = pre(6, 2)
    a, b, c, d = fix(4, 1), fix(4, 1), fix(4, 1), fix(4, 1)
    h1, h2 = ops.IRWaitTrig(), head(6, 5)
    nop = ops.IRNop()
    out = R.BranchRule().order_ins([frame, a, h1, b, nop, c, h2, d])
    assert out == [frame, a, h1, nop, h2]
    assert h1.ir_sub == [b, c] and h2.ir_sub == [d]


def test_branch_heads_in_a_row_and_last():
    h1, h2, x = head(6, 5), head(6, 5), fix(1, 1)
    assert R.BranchRule().order_ins([h1, h2, x]) == [h1, h2]
    assert h1.ir_sub == [] and h2.ir_sub == [x]
    last = head(6, 5)
    assert R.BranchRule().order_ins([x, last]) == [x, last] and last.ir_sub == []


def test_branch_appends_after_existing_sub_nodes():
    old, x = fix(1, 1), fix(2, 2)
    h = head(6, 5, sub=[old])
    sub = h.ir_sub
    R.BranchRule().order_ins([h, x])
    assert h.ir_sub is sub and sub == [old, x]


def test_branch_refuses_a_node_its_block_already_holds():
    # An earlier compile of the same nodes left them, with their fillers, in the head's block:
    # appending them again would compile them twice.
    x, y = fix(1, 1), fix(2, 2)
    filler = ops.IRNop()
    h = head(6, 5, sub=[x, filler, y])
    with pytest.raises(RuntimeError) as err:
        R.BranchRule().order_ins([h, x, y])
    assert str(err.value) == ("a block already holds this node: the kernel's nodes were "
                              "compiled before; call the kernel again before compiling again")
    # Another head's block may hold it: only the block it would join is looked at.
    other = head(6, 5, sub=[x])
    g = head(6, 5)
    assert R.BranchRule().order_ins([other, g, x, y]) == [other, g]
    assert g.ir_sub == [x, y] and other.ir_sub == [x]


def test_branch_head_without_sub_list():
    h = head(6, 5)
    del h.ir_sub
    with pytest.raises(AttributeError):
        R.BranchRule().order_ins([h, fix(1, 1)])


def test_not_iterable():
    with pytest.raises(TypeError):
        R.BranchRule().order_ins(5)
    with pytest.raises(TypeError):
        R.PreConfigRule().order_ins(None)
