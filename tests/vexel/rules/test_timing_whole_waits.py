"""TimingRule: a node whose list neighbour is not what runs after it keeps its whole wait. The
main list's last node before a block head is followed by that head, as a block's last node is
followed by the next head; an unconditional jump is followed by its target's landing mark,
whatever stands after it in the list."""

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix, head, overlap, pre, shape

NOP = "nop"


def delay(cycles):
    return ("delay", cycles)


def jump(kernel):
    return ops.IRJumpImmNormal(ops.IRPlaceholder(), kernel=kernel)  # wait 5, overhead 1


def from_node(nodes, node, count):
    """`count` entries of shape(nodes) from `node` on."""
    at = next(i for i, x in enumerate(nodes) if x is node)
    return shape(nodes[at:at + count])


# ---- the node before a head


@pytest.mark.parametrize("make_head", [
    lambda k: ops.IRWaitTrig(kernel=k),
    lambda k: head(20, 5, irhead=1, sub=[fix(9, 2, kernel=k)], kernel=k),
], ids=["trigger wait", "branch"])
def test_wait_before_the_first_head_is_filled(kernel, make_head):
    wait = ops.IRWait(4e-7, kernel=kernel)  # 100 cycles, no issue cost
    h = make_head(kernel)
    out = R.TimingRule().order_ins([pre(3, 1, kernel=kernel), wait, h])
    assert wait.real_wait_time == 100
    assert shape(out)[:7] == [out[0], NOP, NOP, wait, delay(95), NOP, NOP]
    assert shape(out)[7:9] == [NOP, h]


@pytest.mark.parametrize("make_node, expansion", [
    (lambda k: ops.IRWait(4e-7, kernel=k), [delay(95), NOP, NOP, NOP]),
    (lambda k: fix(5, 2, kernel=k), [NOP, NOP, NOP]),
    (lambda k: fix(2, 2, kernel=k), []),
    (lambda k: overlap(4, 1, kernel=k), [NOP, NOP, NOP]),
], ids=["wait", "fixed node", "fixed node without gap", "overlap node"])
def test_node_before_a_head_is_filled_as_at_the_end_of_a_block(kernel, make_node, expansion):
    # The same node ends the main list before a head, or the block before that head.
    top, last = make_node(kernel), make_node(kernel)
    out = R.TimingRule().order_ins([top, ops.IRWaitTrig(kernel=kernel)])
    assert shape(out)[:len(expansion) + 1] == [top] + expansion
    block = ops.IRWaitTrig(kernel=kernel)
    block.ir_sub = [last]
    R.TimingRule().order_ins([block, ops.IRWaitTrig(kernel=kernel)])
    assert shape(block.ir_sub) == [last] + expansion


def test_set_up_node_before_a_head_is_unchanged(kernel):
    p = pre(4, 1, kernel=kernel, real_wait_time=-7)
    h = ops.IRWaitTrig(kernel=kernel)
    out = R.TimingRule().order_ins([p, h])
    assert shape(out) == [p, NOP, NOP, NOP, h, NOP, NOP, NOP]
    assert p.real_wait_time == -7


def test_node_before_a_head_inside_a_block_keeps_its_value(kernel):
    # Blocks hold no heads; one put there by hand is not timed, nor is the node before it.
    a = fix(30, 2, kernel=kernel, real_wait_time=4)
    inner = head(20, 4, irhead=1, kernel=kernel)
    outer = head(20, 4, irhead=1, sub=[a, inner], kernel=kernel)
    R.TimingRule().order_ins([outer])
    assert a.real_wait_time == 4
    assert shape(outer.ir_sub) == [a, NOP, NOP, inner]


# ---- the unconditional jump


FOLLOWERS = {
    "the inside jump closing the branch": lambda k: ops.IRJumpInside(),
    "the outer loop's jump": lambda k: jump(k),
    "a fixed node": lambda k: fix(9, 3, kernel=k),
    "an overlap node": lambda k: overlap(3, 1, kernel=k),
    "a landing mark": lambda k: ops.IRPlaceholder(),
    "a block head": lambda k: ops.IRWaitTrig(kernel=k),
}


@pytest.mark.parametrize("follower", FOLLOWERS.values(), ids=FOLLOWERS.keys())
def test_loop_jump_gets_its_four_fillers_at_the_top_level(kernel, follower):
    j, after = jump(kernel), follower(kernel)
    out = R.TimingRule().order_ins([fix(9, 2, kernel=kernel), j, after])
    assert j.real_wait_time == 5
    assert from_node(out, j, 6) == [j, NOP, NOP, NOP, NOP, after]


@pytest.mark.parametrize("follower", [f for name, f in FOLLOWERS.items() if name != "a block head"],
                         ids=[name for name in FOLLOWERS if name != "a block head"])
def test_loop_jump_gets_its_four_fillers_in_a_block(kernel, follower):
    j, after = jump(kernel), follower(kernel)
    h = head(20, 4, irhead=1, sub=[fix(9, 2, kernel=kernel), j, after], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert j.real_wait_time == 5
    assert from_node(h.ir_sub, j, 6) == [j, NOP, NOP, NOP, NOP, after]


def test_node_before_the_jump_is_timed_by_the_jump(kernel):
    a, j = fix(9, 2, kernel=kernel), jump(kernel)
    h = head(20, 4, irhead=1, sub=[a, j, ops.IRJumpInside()], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert a.real_wait_time == 9 - 1  # the jump's overhead
    assert shape(h.ir_sub)[:6] == [a, delay(1), NOP, NOP, NOP, j]  # gap 6


def test_event_jump_falls_through_and_keeps_its_follower(kernel):
    # The event jump runs on into the node after it when its event is absent.
    event = ops.IRJumpEvent(1, "e", ops.IRPlaceholder(), kernel=kernel)
    inside = ops.IRJumpInside()
    h = head(20, 4, irhead=1, sub=[event, inside, fix(9, 3, kernel=kernel)], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert event.real_wait_time == 5 - 4  # the inside jump's wait
    assert shape(h.ir_sub)[:2] == [event, inside]


def test_jump_followed_by_a_set_up_node_keeps_its_value(kernel):
    # A filler left in a block by an earlier run: not timed, as before.
    j = jump(kernel)
    h = head(20, 4, irhead=1, sub=[j, ops.IRNop()], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert j.real_wait_time == 0
    assert shape(h.ir_sub) == [j, NOP]
