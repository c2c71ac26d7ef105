"""OverlapChecker: after an unconditional jump its target runs, so the window of the jump holds
its own fillers only; the node after them in the list never runs inside it. A jump that can fall
through (the event jump) is checked against what follows it, as any fixed node."""

import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

MSG = "Instructions can not arrange"


def record(nodes, p):
    return [MSG, nodes[p - 1], nodes[p], nodes[p + 1] if p + 1 < len(nodes) else None,
            ck.TimingError, "0x1000"]


def jump():
    return op.IRJumpImmNormal(op.IRPlaceholder())  # wait 5, overhead 1: a window of 4


FOLLOWERS = {
    "the inside jump that closes the branch": lambda t: op.IRJumpInside(),
    "the outer loop's jump": lambda t: jump(),
    "a fixed node": lambda t: t.Fixed(30, 3),
    "an overlap node": lambda t: t.Overlap(9),
}


@pytest.mark.parametrize("follower", FOLLOWERS.values(), ids=FOLLOWERS.keys())
def test_jump_window_ends_after_its_fillers(t, follower):
    N = op.IRNop
    nodes = [t.Fixed(9, 1), jump(), N(), N(), N(), N(), follower(t), N(), N(), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    # one filler more than the jump's window: reported at the node that ends it
    nodes = [t.Fixed(9, 1), jump(), N(), N(), N(), N(), N(), follower(t), N(), N(), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 7)]


def test_nodes_before_the_jump_still_count_its_overhead(t):
    N = op.IRNop
    # F's window 8: 7 nops and the jump's overhead 1 fit; one nop more does not.
    fits = [t.Fixed(10, 2)] + [N()] * 7 + [jump(), N(), N(), N(), N(), op.IRJumpInside()]
    assert ck.OverlapChecker().check_ir(fits)[1] == []
    over = [t.Fixed(10, 2)] + [N()] * 8 + [jump(), N(), N(), N(), N(), op.IRJumpInside()]
    assert ck.OverlapChecker().check_ir(over)[1] == [record(over, 9)]


def test_event_jump_is_checked_against_what_follows_it(t):
    N = op.IRNop
    event = op.IRJumpEvent(1, "e", op.IRPlaceholder())  # wait 5, overhead 1, falls through
    nodes = [event, N(), N(), N(), N(), op.IRJumpInside(), N()]
    # 4 nops and the inside jump's wait 4 against 4
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 5)]
    assert ck.OverlapChecker().check_ir([event, op.IRJumpInside(), N()])[1] == []


def test_jump_in_a_block(t):
    N = op.IRNop
    sub = [t.Fixed(9, 1), jump(), N(), N(), N(), N(), op.IRJumpInside(), N(), N(), N()]
    head = t.block(op.IRWaitTrig(), *sub)
    assert ck.OverlapChecker().check_ir([head])[1] == []
    head.ir_sub.insert(2, N())
    assert ck.OverlapChecker().check_ir([head])[1] == [record(head.ir_sub, 7)]
