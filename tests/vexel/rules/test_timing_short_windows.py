"""TimingRule and OverlapChecker agree on a node that runs in the wait of a short fixed node: when
it takes longer than the fixed node's window (wait less issue), it follows the node with no
filler, and what comes after it waits for it. The check accepts that schedule and still reports
one that a filler makes longer."""

import pytest

import tarvik.vexel._checkers as C
import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix, overlap, shape

NOP = "nop"


# F: a fixed node (wait, issue 2); A runs in its wait (issue 1, wait as a load's 3 or a jump's
# 4 and more); G is the next fixed node (issue 2). G ends its issue `ends` cycles after F
# starts: F's wait, or F's issue and A's whole wait when A outlasts F's window.
@pytest.mark.parametrize("f_wait, a_wait, fillers, ends", [
    (6, 3, 1, 6), (5, 3, 0, 5), (4, 3, 0, 5), (4, 4, 0, 6), (4, 9, 0, 11), (2, 3, 0, 5)])
@pytest.mark.parametrize("where", ["block", "main list"])
def test_a_follower_longer_than_the_window_starts_at_once(kernel, f_wait, a_wait, fillers, ends,
                                                          where):
    F, A = fix(f_wait, 2, kernel=kernel), overlap(a_wait, 1, kernel=kernel)
    G = fix(30, 2, kernel=kernel)
    if where == "block":
        h = ops.IRWaitTrig(kernel=kernel)
        h.ir_sub = [F, A, G]
        top = R.TimingRule().order_ins([h])
        nodes = h.ir_sub
    else:
        top = nodes = R.TimingRule().order_ins([F, A, G])
    at = nodes.index(G)
    assert shape(nodes[:at + 1]) == [F] + [NOP] * fillers + [A] + [NOP] * (a_wait - 3) + [G]
    issue = {F: 2, A: 1, G: 2}
    assert sum(issue.get(x, 1) for x in nodes[:at + 1]) == ends
    assert C.OverlapChecker().check_ir(top)[1] == []


@pytest.mark.parametrize("follower_wait", [3, 4])
def test_a_filler_before_a_long_follower_is_still_reported(kernel, follower_wait):
    F, A = fix(4, 2, kernel=kernel), overlap(follower_wait, 1, kernel=kernel)
    nodes = [F, ops.IRNop(), A, fix(30, 2), ops.IRNop()]
    record = ["Instructions can not arrange", nodes[1], A, nodes[3], C.TimingError, "0x1000"]
    assert C.OverlapChecker().check_ir(nodes)[1] == [record]
    # A fixed node that issues for longer than the window is reported right after F too.
    nodes = [F, fix(30, 3), ops.IRNop()]
    assert C.OverlapChecker().check_ir(nodes)[1] == [
        ["Instructions can not arrange", F, nodes[1], nodes[2], C.TimingError, "0x1000"]]
