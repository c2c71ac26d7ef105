"""SelectJumpTypeRule, WitiRule, WtgAlign, AddJumpRule and JumpRule."""

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.support.kernel import Kernel
from tests.vexel.rules.rulenodes import fix, head, make, pre, shape


def cond():
    return ops.IRJumpConditional(0, 1, 2)


def test_select_jump_type():
    j1, j2, x = cond(), cond(), fix(1, 1)
    j2.intra_enable = True
    out = R.SelectJumpTypeRule().order_ins((j1, x, j2), intra_enable=True)
    assert out == [j1, x, j2] and j1.intra_enable is True
    assert str(j1).startswith("jeqi") and j1.overhead == 4
    R.SelectJumpTypeRule().order_ins([j1, j2])  # keyword absent: False
    assert j1.intra_enable is False and j2.intra_enable is False
    assert str(j1).startswith("beqi") and j1.overhead == 5


def test_select_does_not_enter_sub_lists():
    inner = cond()
    h = head(6, 5, sub=[inner])
    R.SelectJumpTypeRule().order_ins([h], intra_enable=True)
    assert inner.intra_enable is False


def test_witi_drops_zero_waits_only(kernel):
    zero, one = ops.IRWait(0.0, kernel=kernel), ops.IRWait(4e-9, kernel=kernel)
    half = ops.IRWait(1e-9, kernel=kernel)  # rounds to 0 cycles
    other = fix(0, 0)
    float_zero = type("ZeroWait", (ops.IRWait,), {"wait_time": 0.0})(5.0)
    out = R.WitiRule().order_ins([zero, one, other, half, float_zero])
    assert out == [one, other]


def test_witi_needs_the_kernel_of_waits():
    with pytest.raises(AttributeError):
        R.WitiRule().order_ins([ops.IRWait(0.0)])


def test_wtg_align():
    w1, w2, x = ops.IRWaitTrig(), ops.IRWaitTrig(), fix(1, 1)
    assert w1.wait_time == 20
    assert R.WtgAlign().order_ins([w1, x, w2], trig_align_time=0) == [w1, x, w2]
    assert (w1.wait_time, w2.wait_time) == (0, 0)
    R.WtgAlign().order_ins(iter([w1]))
    assert w1.wait_time == 12
    inner = ops.IRWaitTrig()
    R.WtgAlign().order_ins([head(6, 5, sub=[inner])], trig_align_time=3)
    assert inner.wait_time == 20


def test_empty_lists():
    for rule in (R.SelectJumpTypeRule, R.WitiRule, R.WtgAlign, R.JumpRule):
        assert rule().order_ins([]) == []
    out = R.AddJumpRule().order_ins([])
    assert shape(out) == [out[0], "nop", "nop", "nop"]
    jump = out[0]
    assert type(jump) is ops.IRJumpImmNormal
    assert type(jump.target) is ops.IRNop and jump.target not in out
    assert all(x.kernel is None and x.real_wait_time == 0 for x in out)
    assert [str(x) for x in out] == ["jali $0", "nop", "nop", "nop"]


def test_add_jump_appends_a_footer_each_time():
    a = pre(1, 1)
    given = [a]
    once = R.AddJumpRule().order_ins(given)
    twice = R.AddJumpRule().order_ins(once)
    assert given == [a] and once[0] is a and len(once) == 5 and len(twice) == 9
    assert twice[:5] == once


def test_add_jump_accepts_list_subclasses_only():
    a = pre(1, 1)
    sub = type("L", (list,), {})([a])
    out = R.AddJumpRule().order_ins(sub)
    assert type(out) is list and out[0] is a and len(out) == 5
    with pytest.raises(TypeError):
        R.AddJumpRule().order_ins((a,))


def test_jump_rule_copy():
    a = fix(1, 1)
    given = [a]
    out = R.JumpRule().order_ins(given, kernel=None)
    assert out == [a] and out is not given
    for bad in [(a,), type("L", (list,), {})([a])]:
        with pytest.raises(TypeError):
            R.JumpRule().order_ins(bad)


# ---- the closing jump is timed like any successor


def timed(nodes):
    return R.TimingRule().order_ins(nodes)


def window_overruns(nodes):
    """Fixed nodes (not delays) whose window the following nodes overrun, counted the way the
    overlap check counts: no-operations and other nodes by wait_time, until the first delay,
    fixed or overlap node."""
    bad = []
    for i, x in enumerate(nodes):
        if not isinstance(x, ops.FixIR) or isinstance(x, ops.IRDelay):
            continue
        window = x.wait_time - x.overhead
        used = 0
        for y in nodes[i + 1:]:
            if isinstance(y, ops.IRDelay):
                if used + y.wait_time + y.overhead > window:
                    bad.append(x)
                break
            if isinstance(y, ops.FixIR):
                if used + y.overhead > window:
                    bad.append(x)
                break
            if isinstance(y, ops.OverlapIR):
                if used + y.wait_time > window:
                    bad.append(x)
                break
            used += y.wait_time
    return bad


def test_loop_back_jump_at_the_end_keeps_its_fillers(kernel):
    # a free-running loop: the body, then the jump back; the jump is the last node. Its target
    # runs after it, never the closing jump: all four fillers stay, as after any loop's jump.
    body = make(ops.PreIR, wait=6, over=2, kernel=kernel)
    back = ops.IRJumpImmNormal(body, kernel=kernel)
    filled = timed([body, back])
    assert shape(filled) == [body, "nop", "nop", "nop", "nop", back, "nop", "nop", "nop", "nop"]
    out = R.AddJumpRule().order_ins(filled)
    assert out[:10] == filled
    assert type(out[10]) is ops.IRJumpImmNormal and shape(out[11:]) == ["nop"] * 3


def test_event_jump_at_the_end_leaves_a_filler_out(kernel):
    # The event jump runs on into the closing jump when its event is absent: timed like any
    # fixed node that ends the list.
    event = ops.IRJumpEvent(1, "e", ops.IRPlaceholder(), kernel=kernel)
    filled = timed([pre(1, 1), event])
    assert shape(filled) == [filled[0], event, "nop", "nop", "nop", "nop"]
    out = R.AddJumpRule().order_ins(filled)
    assert out[:5] == filled[:5] and filled[5] not in out
    assert type(out[5]) is ops.IRJumpImmNormal and shape(out[6:]) == ["nop"] * 3
    assert window_overruns(out) == []


@pytest.mark.parametrize(
    "wait, over, left_out",
    [(5, 1, 1), (4, 1, 1), (7, 2, 1), (3, 2, 1), (2, 2, 0), (1, 3, 0)],
)
def test_fixed_node_ending_the_list(kernel, wait, over, left_out):
    last = fix(wait, over, kernel=kernel)
    filled = timed([pre(1, 1), last])
    nops = max(wait - over, 0)
    assert len(filled) == 2 + nops
    out = R.AddJumpRule().order_ins(filled)
    assert len(out) == len(filled) - left_out + 4
    assert out[: len(filled) - left_out] == filled[: len(filled) - left_out]
    if wait - over >= 1:
        assert window_overruns(out) == []
    else:
        # nothing to leave out: the node's own window is too small for any successor
        assert window_overruns(out) == [last]


def test_lists_the_checker_accepts_are_unchanged(kernel):
    cases = [
        [fix(30, 2, kernel=kernel)],  # ends in a delay group
        [make(ops.FixIR, ops.LoadDDRIR, wait=9, over=1, kernel=kernel)],  # DDR wait after it
        [fix(9, 1, kernel=kernel), pre(6, 2)],  # ends in a set-up node's fillers
        [ops.IRWaitTrig(kernel=kernel)],  # ends in a head's fillers
        [fix(8, 1, kernel=kernel), make(ops.OverlapIR, wait=3, over=1)],
    ]
    for nodes in cases:
        filled = timed(nodes)
        out = R.AddJumpRule().order_ins(filled)
        assert out[:-4] == filled


def test_only_filler_nops_after_a_fixed_node_are_left_out():
    a = fix(3, 1)
    nops = [ops.IRNop() for _ in range(4)]
    # four no-operations after a node whose window holds 2 cycles: one stays beside the jump
    out = R.AddJumpRule().order_ins([a] + nops)
    assert out[:2] == [a, nops[0]] and len(out) == 2 + 4
    # a window of 0 cycles: all four go, and no more
    b = fix(1, 1)
    out = R.AddJumpRule().order_ins([pre(1, 1), b] + nops)
    assert out[1] is b and len(out) == 2 + 4
    delay = ops.IRDelay(0.0, kernel=Kernel(base_clock=4e-9))
    kept = [delay] + nops
    assert R.AddJumpRule().order_ins(kept)[:5] == kept
