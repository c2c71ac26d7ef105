"""count_nops, ir_calculate_time and check_wait_time."""

import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

N = op.IRNop


def test_count_nops(t):
    X, Y = t.Other(), t.Other()
    assert ck.count_nops(0, [X, N(), N(), Y, N()]) == 3
    assert ck.count_nops(4, [X, N(), N(), Y, N()]) == 1
    assert ck.count_nops(start_index=0, IR_list=[X] + [N()] * 150) == 101
    assert ck.count_nops(0, [X] + [N()] * 100) == 101
    assert ck.count_nops(0, [X] + [N()] * 99) == 100
    # Any indexable sequence.
    assert ck.count_nops(0, (X, N(), Y)) == 2


def test_ir_calculate_time_refuses_the_last_position(t):
    for nodes, index in [([N(), N()], 1), ([t.Fixed(0)], 0), ([t.Fixed(0), N()], 5)]:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            ck.ir_calculate_time(index, nodes)


def test_ir_calculate_time(t):
    F = t.Fixed(0)
    assert ck.ir_calculate_time(0, [F, t.Delay(7), N()]) == 12
    assert ck.ir_calculate_time(0, [F, N(), N(), t.Other()]) == 3
    assert ck.ir_calculate_time(0, [F, t.Other()]) == 1
    assert ck.ir_calculate_time(index=0, IR_list=[N(), N(), N()]) == 0
    assert ck.ir_calculate_time(0, [op.IRPlaceholder(), N(), N()]) == 0
    assert ck.ir_calculate_time(0, [t.Other(), N(), N()]) == 0
    assert ck.ir_calculate_time(0, [op.IRTimingPlaceholder(), N(), t.Other()]) == 2
    assert ck.ir_calculate_time(0, [op.IRWaitTrig(), N(), N(), N()]) == 4
    assert ck.ir_calculate_time(0, [t.Overlap(0), N(), t.Other()]) == 2
    # Only a fixed node takes a following delay into account.
    assert ck.ir_calculate_time(0, [op.IRFrameRst(), t.Delay(7), N()]) == 1
    assert ck.ir_calculate_time(0, [op.IRFreqlist([1]), N(), N()]) == 3
    # A number is truncated to an index.
    assert ck.ir_calculate_time(1.7, [N(), F, t.Delay(1), N()]) == 6


def test_ir_calculate_time_refusals():
    with pytest.raises(TypeError, match="index"):
        ck.ir_calculate_time("0", [N(), N()])
    with pytest.raises(TypeError, match="IR_list"):
        ck.ir_calculate_time(0, (N(), N()))


def test_check_wait_time(t):
    X = t.Fixed(0, 2)
    assert ck.check_wait_time([X, N()], []) == []      # 2 >= 2
    error = ["earlier"]
    Y = t.Other()
    nodes = [X, Y, N()]
    # X sees 1 (Y is neither delay nor nop); Y is no category node: 0 >= its overhead 0.
    assert ck.check_wait_time(ir_list=nodes, error=error) is error
    assert error == ["earlier",
                     ["instructions can not arrange", None, X, Y, ck.TimingError, "0x1000"]]


def test_check_wait_time_block_heads_use_irhead(t):
    head = op.IRWaitTrig()          # irhead 1
    assert ck.check_wait_time([head, N()], []) == []
    head.irhead = 4
    # t = 1 + the nops after the head.
    assert len(ck.check_wait_time([head, N(), N()], [])) == 1
    assert ck.check_wait_time([head, N(), N(), N()], []) == []


def test_check_wait_time_fails_at_a_last_node_that_is_no_nop(t):
    X = t.Fixed(0, 2)
    error = []
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        ck.check_wait_time([X, t.Other(), N(), X], error)
    # The record made before the failure stays with the caller.
    assert len(error) == 1 and error[0][2] is X


def test_check_wait_time_refusals():
    with pytest.raises(TypeError, match="ir_list"):
        ck.check_wait_time((), [])
    with pytest.raises(TypeError, match="error"):
        ck.check_wait_time([], ())
