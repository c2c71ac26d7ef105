"""PlayDDRRule, ReTagRule and LoopRule: rules that also work inside sub-lists."""

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fake, fix, head, make


def ddr(mode=0):
    node = make(ops.FixIR, ops.LoadDDRIR, wait=9, over=1)
    node.mode = mode
    return node


def wtg(*sub):
    w = ops.IRWaitTrig()
    w.ir_sub = list(sub)
    return w


def test_play_ddr_marks_the_first_ddr_play_of_each_trigger_block():
    a, b, c = ddr(2), ddr(1), ddr(0)
    d, e = ddr(0), ddr(0)
    top, first = ddr(0), fix(1, 1)
    w1, w2 = wtg(first, a, b, c), wtg(d, e)
    given = [top, w1, w2]
    rule = R.PlayDDRRule()
    assert rule.enable is False
    out = rule.order_ins(given, ddr_play_bwidth=4)
    assert out == given and out is not given and rule.enable is True
    assert [x.b_width for x in (top, a, b, c, d, e)] == [4] * 6
    assert [x.mode for x in (top, a, b, c, d, e)] == [0, 3, 1, 0, 1, 0]
    assert w1.ir_sub == [first, a, b, c] and w2.ir_sub == [d, e]


def test_play_ddr_other_heads_and_defaults():
    a = ddr(0)
    h = head(6, 5, sub=[a])
    R.PlayDDRRule().order_ins([h])
    assert a.mode == 0 and a.b_width == 2
    b = ddr(0)
    R.PlayDDRRule().order_ins([b], wait_trig=True)
    assert b.mode == 1


def test_play_ddr_without_ddr_nodes_returns_the_given_list():
    given = [fix(1, 1), wtg(fix(1, 1))]
    assert R.PlayDDRRule().order_ins(given) is given
    with pytest.raises(TypeError):
        R.PlayDDRRule().order_ins((fix(1, 1),))
    out = R.PlayDDRRule().order_ins((ddr(),))
    assert type(out) is list


def test_play_ddr_recursion_goes_through_order_ins():
    calls = []

    class Mine(R.PlayDDRRule):
        def order_ins(self, ir_list, **kw):
            calls.append(dict(kw))
            return super().order_ins(ir_list, **kw)

    w = wtg(ddr())
    h = head(6, 5, sub=[ddr()])
    Mine().order_ins(ir_list=[w, h], ddr_play_bwidth=1, kernel="k")
    assert calls == [
        {"ddr_play_bwidth": 1, "kernel": "k"},
        {"ddr_play_bwidth": 1, "kernel": "k", "wait_trig": True},
        {"ddr_play_bwidth": 1, "kernel": "k", "wait_trig": False},
    ]


def test_play_ddr_mode_must_take_or():
    a = ddr()
    a.mode = "x"
    with pytest.raises(TypeError):
        R.PlayDDRRule().order_ins([wtg(a)])


def test_retag_adjacent_markers():
    a, b = fix(1, 1), fix(1, 1)
    m1, m2 = ops.IRPlaceholder(), ops.IRPlaceholder()
    tag_a = a.tag
    assert R.ReTagRule().order_ins([a, m1, m2, b]) == [a, b]
    assert b.tag == m2.tag and a.tag == tag_a


def test_retag_marker_last_and_in_sub_lists():
    a = fix(1, 1)
    tag = a.tag
    last = ops.IRPlaceholder()
    assert R.ReTagRule().order_ins((a, last)) == [a]
    assert a.tag == tag
    x, y = fix(1, 1), fix(1, 1)
    m = ops.IRPlaceholder()
    inner_end = ops.IRPlaceholder()
    h = head(6, 5, sub=[m, x, inner_end])
    out = R.ReTagRule().order_ins([h, y])
    assert out == [h, y]
    assert h.ir_sub == [x] and x.tag == m.tag and y.tag != inner_end.tag


def test_retag_timing_placeholder():
    m = ops.IRPlaceholder()
    x, nxt = fix(1, 1), fix(1, 1)
    tp = ops.IRTimingPlaceholder()
    tp.ir_sub = [m, x]
    out = R.ReTagRule().order_ins([tp, nxt])
    assert out == [nxt] and nxt.tag == tp.tag
    assert tp.ir_sub == [x] and x.tag == m.tag


def test_retag_needs_slicing_at_a_marker():
    a = fix(1, 1)
    assert R.ReTagRule().order_ins(iter([a])) == [a]
    with pytest.raises(TypeError):
        R.ReTagRule().order_ins(iter([a, ops.IRPlaceholder(), fix(1, 1)]))


def test_retag_long_marker_runs():
    markers = [fake(3, 1) for _ in range(2000)]
    b = fix(1, 1)
    assert R.ReTagRule().order_ins(markers + [b]) == [b]
    assert b.tag == markers[-1].tag


def test_loop_rule():
    top = ops.IRWaitTrig()
    inner1, inner2 = ops.IRWaitTrig(), ops.IRWaitTrig()
    x = fix(1, 1)
    h1, h2 = head(6, 5, sub=[inner1, x]), head(6, 5, sub=[inner2])
    out = R.LoopRule().order_ins([top, h1, fix(2, 2), h2], trig_align_time=0)
    assert out == [inner1, x, inner2]
    assert (inner1.wait_time, inner2.wait_time) == (0, 0)
    # the top-level node is also a head (its empty sub-list gives nothing) and keeps its wait
    assert top.wait_time == 20
    R.LoopRule().order_ins([h1])
    assert inner1.wait_time == 12


def test_deep_self_nesting_is_an_error_not_a_crash():
    h = head(6, 5)
    h.ir_sub = [h]
    with pytest.raises(RecursionError):
        R.ReTagRule().order_ins([h])
    with pytest.raises(RecursionError):
        R.PlayDDRRule().order_ins([h])
