"""OverlapChecker, check_overlap_time and check_limit: the window after each fixed node."""

import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

MSG = "Instructions can not arrange"


def record(nodes, p):
    """The record expected for position p of `nodes`."""
    return [MSG, nodes[p - 1], nodes[p], nodes[p + 1] if p + 1 < len(nodes) else None,
            ck.TimingError, "0x1000"]


@pytest.mark.parametrize("f_wait, records", [(6, 1), (7, 0)])
def test_worked_example(t, f_wait, records):
    N = op.IRNop
    nodes = [t.Fixed(f_wait, 2), N(), N(), N(), t.Fixed(9, 2), N()]
    copied, found = ck.OverlapChecker().check_ir(nodes)
    assert copied == nodes and copied is not nodes
    # 3 nops + G's overhead 2 = 5 against 6 - 2 = 4 (or 7 - 2 = 5, which passes).
    assert found == [record(nodes, 4)] * records


@pytest.mark.parametrize("d_wait, hit", [(14, False), (15, True)])
def test_delay_closes_the_window_after_adding(t, d_wait, hit):
    N = op.IRNop
    nodes = [t.Fixed(20, 2), N(), N(), t.Delay(d_wait), N(), N(), N()]
    _, found = ck.OverlapChecker().check_ir(nodes)
    # 2 + d_wait + 2 against 18
    assert found == ([record(nodes, 3)] if hit else [])


@pytest.mark.parametrize("a_wait, hit", [(4, False), (9, False), (10, True), (40, True)])
def test_overlap_node_closes_the_window(t, a_wait, hit):
    N = op.IRNop
    # D would overrun F's window, but A ends it first: 1 nop + A's wait against 10.
    nodes = [t.Fixed(12, 2), N(), t.Overlap(a_wait), t.Delay(100), N(), N(), N()]
    _, found = ck.OverlapChecker().check_ir(nodes)
    assert found == ([record(nodes, 2)] if hit else [])
    if hit:
        assert found[0][1] is nodes[1]


@pytest.mark.parametrize("a_wait", [4, 10, 11, 40])
def test_an_overlap_node_right_after_the_node_may_outlast_its_window(t, a_wait):
    N = op.IRNop
    # A starts as soon as F has issued; longer than F's window of 10, it delays what follows
    # (the smallest stretch there is), and F's window ends at it without a record.
    nodes = [t.Fixed(12, 2), t.Overlap(a_wait), N(), t.Delay(100), N(), N(), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    assert ck.check_limit(0, nodes, []) == []
    # The same in a block's list.
    head = t.block(op.IRWaitTrig(), *nodes)
    assert ck.OverlapChecker().check_ir([head, N()])[1] == []


def test_windows_without_a_closing_node(t):
    N = op.IRNop
    assert ck.OverlapChecker().check_ir([t.Fixed(0, 2)])[1] == []
    assert ck.OverlapChecker().check_ir([N(), t.Fixed(0, 2)])[1] == []
    # Nops only up to the end: no record, whatever the total.
    assert ck.OverlapChecker().check_ir([t.Fixed(0, 2)] + [N()] * 50)[1] == []
    # A delay in the last position ends the window without a comparison.
    assert ck.OverlapChecker().check_ir([t.Fixed(0, 2), N(), t.Delay(99)])[1] == []


def test_delays_open_no_window(t):
    N = op.IRNop
    nodes = [t.Delay(0), N(), t.Fixed(0, 5), N()]
    # Only the fixed node at 2 would open one, and it sees the last entry: nothing.
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    # A fixed node that closes the delay's "window" is no violation either.
    assert ck.check_overlap_time([t.Delay(0), t.Fixed(0, 5), N()], []) == []


def test_other_nodes_count_their_wait_time(t):
    N = op.IRNop
    # A node of no timing category is passed over with its wait time.
    nodes = [t.Fixed(10, 2), t.Other(3), t.Other(3), t.Fixed(0, 2), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []   # 3 + 3 + 2 = 8, not more than 8
    nodes[1] = t.Other(4)
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 3)]  # 9 > 8


def test_a_landing_mark_ends_the_window_at_its_irhead(t):
    N = op.IRNop
    # The node before a jump's landing mark keeps its whole wait (the mark's irhead is 0); the
    # mark's own fillers and what follows them belong to the mark, on every road to it.
    mark = op.IRPlaceholder()
    nodes = [t.Fixed(6, 2), N(), N(), N(), N(), mark, N(), N(), t.Fixed(0, 2), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    # Nodes before the mark that overrun the window are still reported, at the mark.
    nodes.insert(1, N())
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 6)]
    nodes = [t.Fixed(6, 2), N(), t.Overlap(4), mark, t.Fixed(0, 2), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 2)]
    # An unconditional jump before a mark: its four fillers fill its window exactly.
    back = op.IRJumpImmNormal(target=op.IRPlaceholder())
    nodes = [back, N(), N(), N(), N(), mark, N(), N(), t.Fixed(0, 2), N()]
    assert ck.check_limit(0, nodes, []) == []
    nodes.insert(1, N())
    assert ck.check_limit(0, nodes, []) == [record(nodes, 6)]


def test_blocks_are_walked_after_the_top_level(t):
    N = op.IRNop
    F, G = t.Fixed(5, 2), t.Fixed(0, 3)
    W = t.block(op.IRWaitTrig(), F, N(), G)
    F1, F2 = t.Fixed(W.wait_time + 3, 2), t.Fixed(1, 2)
    top = [F1, W, F2, N()]
    # F1's window ends at the head W (W's wait time + F2's overhead 2 would overrun it by one).
    # In the block, F's window of 3 takes 1 nop + G's overhead 3.
    copied, found = ck.OverlapChecker().check_ir(top)
    sub = W.ir_sub
    assert found == [[MSG, sub[1], G, None, ck.TimingError, "0x1000"]]
    # With a node of no category and the same wait time in the head's place, F2 overruns it.
    top = [F1, t.Other(W.wait_time), F2, N()]
    assert ck.OverlapChecker().check_ir(top)[1] == [record(top, 2)]


HEADS = [op.IRWaitTrig, op.IRTimingPlaceholder, lambda: op.IRJumpConditional(0, 1, 0),
         lambda: op.IRJumpImmediate(0)]


@pytest.mark.parametrize("head", HEADS)
def test_a_block_head_ends_the_window(t, head):
    N = op.IRNop
    # A window of 0 cycles: anything after the head would overrun it, the head ends it first.
    nodes = [t.Fixed(2, 2), head(), N(), N(), N(), t.Fixed(5, 1), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    assert ck.check_limit(0, nodes, []) == []
    # What comes before the head is still counted.
    nodes = [t.Fixed(4, 2), N(), t.Fixed(0, 2), head(), N()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 2)]
    # The same in a block's own list.
    nodes = [t.Fixed(2, 2), head(), N(), t.Fixed(5, 1), N()]
    W = t.block(op.IRWaitTrig(), *nodes)
    assert ck.OverlapChecker().check_ir([W, N()])[1] == []


@pytest.mark.parametrize("heads", [8, 9, 200])
def test_trigger_waits_after_a_wait(t, heads):
    N = op.IRNop
    # A 25-cycle wait before the first of a run of trigger waits, each with its three nops,
    # then the closing jump (overhead 1): 8 x 3 + 1 = 25 fitted the wait, 9 x 3 + 1 did not.
    top = [t.Fixed(25, 0)]
    for _ in range(heads):
        top += [t.block(op.IRWaitTrig(), t.Fixed(10, 2)), N(), N(), N()]
        top[-4].wait_time = 0
    top += [t.Fixed(5, 1), N(), N(), N()]
    assert ck.OverlapChecker().check_ir(top)[1] == []


def test_nested_blocks_are_not_walked(t):
    inner = t.block(op.IRWaitTrig(), t.Fixed(0, 2), t.Fixed(0, 9))
    outer = t.block(op.IRWaitTrig(), inner)
    assert ck.OverlapChecker().check_ir([outer])[1] == []


def test_check_overlap_time_appends_in_place(t):
    nodes = [t.Fixed(4, 2), t.Fixed(0, 3), op.IRNop()]
    error = ["earlier"]
    assert ck.check_overlap_time(ir_list=nodes, error=error) is error
    assert error == ["earlier", record(nodes, 1)]


def test_check_limit(t):
    nodes = [op.IRNop(), t.Fixed(4, 2), t.Fixed(0, 3), op.IRNop()]
    error = []
    assert ck.check_limit(index=1, ir_list=nodes, error=error) is error
    assert error == [record(nodes, 2)]
    # A nop's window is 1 - 1 = 0 cycles: the fixed node's overhead overruns it.
    assert ck.check_limit(0, nodes, []) == [record(nodes, 1)]
    with pytest.raises(IndexError):
        ck.check_limit(7, nodes, [])


@pytest.mark.parametrize("call", [
    lambda: ck.OverlapChecker().check_ir((op.IRNop(),)),
    lambda: ck.check_overlap_time((), []),
    lambda: ck.check_limit(0, (), []),
])
def test_ir_list_must_be_a_list(call):
    with pytest.raises(TypeError, match="ir_list"):
        call()


def test_error_must_be_a_list(t):
    with pytest.raises(TypeError, match="error"):
        ck.check_overlap_time([], ())
    with pytest.raises(TypeError, match="error"):
        ck.check_limit(0, [t.Fixed(0)], None)


def test_block_list_must_be_a_list(t):
    head = op.IRWaitTrig()
    head.ir_sub = (op.IRNop(),)
    with pytest.raises(TypeError, match="ir_list"):
        ck.OverlapChecker().check_ir([head])


def test_timing_errors_propagate(t):
    # A delay without a kernel cannot give its wait time.
    nodes = [t.Fixed(10, 2), op.IRDelay(1e-6), op.IRNop()]
    with pytest.raises(AttributeError):
        ck.OverlapChecker().check_ir(nodes)


def test_real_nodes_with_a_kernel(t):
    k = t.Kernel()
    # IRWait of 40 ns: 10 cycles, overhead 0; delay 5 cycles + 2 after 1 nop: 8 <= 10.
    nodes = [op.IRWait(4e-8, kernel=k), op.IRNop(), op.IRDelay(2e-8, kernel=k), op.IRNop()]
    assert nodes[0].wait_time - nodes[0].overhead == 10
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    nodes[2] = op.IRDelay(3.2e-8, kernel=k)   # 1 + 8 + 2 = 11 > 10
    assert ck.OverlapChecker().check_ir(nodes)[1] == [record(nodes, 2)]
