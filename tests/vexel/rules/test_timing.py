"""TimingRule: gaps filled with no-operations, delay groups and DDR waits."""

import numpy as np
import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.support.kernel import Kernel
from tests.vexel.rules.rulenodes import fake, fix, head, make, node_class, overlap, pre, shape


def delay(cycles):
    return ("delay", cycles)


NOP = "nop"


def test_worked_example_fixed_nodes(kernel):
    a = fix(30, 2, kernel=kernel, line=7)
    b = fix(4, 1, kernel=kernel, line=9)
    given = [a, b]
    out = R.TimingRule().order_ins(given)
    assert shape(out) == [a, delay(22), NOP, NOP, NOP, b, NOP, NOP, NOP]
    assert given == [a, b]
    assert (a.real_wait_time, b.real_wait_time) == (29, 4)
    # fillers carry the line and kernel of the node they follow; the delay waits its cycles
    assert [x.line for x in out] == [7, 7, 7, 7, 7, 9, 9, 9, 9]
    assert all(x.kernel is kernel for x in out)
    assert out[1].wait_time == 22 and str(out[1]) == "witi 22"


def test_worked_example_head_with_overlap_run(kernel):
    r = pre(6, 2, kernel=kernel)
    o1 = overlap(2, kernel=kernel)
    o2 = overlap(8, kernel=kernel)
    p = fix(22, 2, kernel=kernel)
    h = head(20, 4, irhead=1, sub=[o1, o2, p], kernel=kernel, line=3)
    out = R.TimingRule().order_ins([r, h])
    assert shape(out) == [r, NOP, NOP, NOP, NOP, h, NOP, NOP, NOP, delay(3), NOP, NOP, NOP]
    assert shape(h.ir_sub) == [o2, NOP, NOP, NOP, NOP, NOP, o1, p, delay(15), NOP, NOP, NOP]
    assert (o2.real_wait_time, o1.real_wait_time, p.real_wait_time) == (6, 0, 22)
    assert h.real_wait_time == 12
    assert [x.line for x in out[5:]] == [3] * 8


def test_empty_list_and_input_unchanged():
    given = []
    out = R.TimingRule().order_ins(given)
    assert out == [] and out is not given


def test_nodes_of_no_category_and_reconstitution_nodes_are_dropped():
    plain = make(ops.IRBase, wait=3, over=1)
    recon = make(ops.ReconstitutionIR, wait=3, over=1)
    a = fix(2, 1)
    assert shape(R.TimingRule().order_ins([a, plain, recon])) == [a]


@pytest.mark.parametrize(
    "expander, cls, gap, expected",
    [
        ("append_fixir", ops.FixIR, 5, [NOP] * 5),
        ("append_fixir", ops.FixIR, 6, [delay(1), NOP, NOP, NOP]),
        ("append_fixir", ops.FixIR, 0, []),
        ("append_fixir", ops.FixIR, -3, []),
        ("append_fixir", ops.FixIR, -2**63 - 3, []),
        ("append_fixir", ops.FixIR, -2**70, []),
        ("append_fakeir", ops.FakeIR, -2**64, []),
        ("append_fakeir", ops.FakeIR, 4, [NOP] * 4),
        ("append_fakeir", ops.FakeIR, 5, [delay(0), NOP, NOP, NOP]),
        ("append_fakeir", ops.FakeIR, 9, [delay(4), NOP, NOP, NOP]),
        ("append_overlapir", ops.OverlapIR, 3, [NOP] * 3),
        ("append_overlapir", ops.OverlapIR, 9, [NOP] * 9),
        ("append_overlapir", ops.OverlapIR, 0, []),
        ("append_overlapir", ops.OverlapIR, -2**64, []),
    ],
)
def test_expander_gaps(kernel, expander, cls, gap, expected):
    node = make(cls, wait=99, over=2, kernel=kernel, line=4, real_wait_time=gap + 2)
    out = getattr(R.TimingRule(), expander)(node)
    assert shape(out) == [node] + expected
    assert all(x.kernel is kernel and x.line == 4 for x in out)


def test_delay_of_zero_cycles_has_width_zero(kernel):
    node = fake(3, 1, kernel=kernel, real_wait_time=6)
    out = R.TimingRule().append_fakeir(node)
    assert out[1].width == 0.0 and out[1].wait_time == 0


def test_preir_count_uses_wait_time(kernel):
    node = make(ops.PreIR, wait=5, over=2, kernel=kernel, line=2, real_wait_time=40)
    assert shape(R.TimingRule().append_preir(node)) == [node, NOP, NOP, NOP]
    node = make(ops.PreIR, wait=2, over=2, real_wait_time=40)
    assert shape(R.TimingRule().append_preir(node)) == [node]


def test_envelopes_get_no_fillers():
    cls = type("Env", (ops.IREnvelope,), {"wait_time": 6, "overhead": 1})
    env = cls(np.zeros(4))
    cenv = type("CEnv", (ops.IRComplexEnvelope,), {"wait_time": 6, "overhead": 1})(
        np.zeros(2), np.zeros(2)
    )
    t = R.TimingRule()
    assert t.append_preir(env) == [env]
    assert t.append_preir(cenv) == [cenv]


@pytest.mark.parametrize("gap", [-4, 0, 3, 20])
@pytest.mark.parametrize("expander", ["append_fixir", "append_fakeir"])
def test_ddr_play_always_gets_one_ddr_wait_and_three_nops(kernel, expander, gap):
    node = make(ops.FixIR, ops.LoadDDRIR, wait=8, over=1, kernel=kernel, line=6)
    node.real_wait_time = gap + 1
    out = getattr(R.TimingRule(), expander)(node)
    assert shape(out) == [node, "wnt", NOP, NOP, NOP]
    assert out[1].kernel is None  # the DDR wait is not stamped
    assert [x.line for x in out[1:]] == [0, 0, 0, 0]
    assert [x.kernel for x in out[2:]] == [kernel] * 3


def test_real_ddr_play_node_in_the_main_list(kernel):
    play = ops.IRPlayDDRImm(None, kernel=kernel)
    play.__class__ = type("Play", (ops.IRPlayDDRImm,), {"wait_time": 9})
    out = R.TimingRule().order_ins([play])
    assert shape(out) == [play, "wnt", NOP, NOP, NOP]


@pytest.mark.parametrize(
    "gap, expected",
    [
        (5, [NOP] * 3 + [NOP] * 5),
        (6, [NOP] * 3 + [delay(1), NOP, NOP, NOP]),
        (0, [NOP] * 3),
        (-2, [NOP] * 3),
        (-2**63 - 5, [NOP] * 3),
    ],
)
def test_head_gaps(kernel, gap, expected):
    h = head(20, 4, irhead=1, kernel=kernel, line=5, real_wait_time=gap + 4)
    out = R.TimingRule().append_unfixir(h)
    assert shape(out) == [h] + expected
    assert all(x.line == 5 and x.kernel is kernel for x in out)
    assert h.ir_sub == []


def test_head_cycles_below_any_machine_integer(kernel):
    # The head-cycle count (overhead - irhead) far below zero gives no no-operation either.
    h = head(20, 4, irhead=2**64, kernel=kernel, line=5, real_wait_time=4)
    assert shape(R.TimingRule().append_unfixir(h)) == [h]


def test_head_with_empty_sub_list(kernel):
    alone = head(20, 4, irhead=1, kernel=kernel)
    out = R.TimingRule().order_ins([alone])
    # alone in the list: its own wait_time, gap 16
    assert shape(out) == [alone, NOP, NOP, NOP, delay(11), NOP, NOP, NOP]
    first = fix(2, 1)
    h = head(20, 4, irhead=1, kernel=kernel)
    out = R.TimingRule().order_ins([first, h])
    # first keeps its whole wait before the head (gap 1); h only its head-cycle nops
    assert shape(out) == [first, NOP, h, NOP, NOP, NOP]
    assert h.real_wait_time == 0


def test_head_first_sub_node_fake_subtracts_its_overhead(kernel):
    ph = fake(3, 2, irhead=0)
    h = head(20, 4, irhead=1, sub=[ph, fix(4, 1)], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert h.real_wait_time == 18


def test_fixed_node_before_a_head_keeps_its_whole_wait(kernel):
    # A head runs after the node before it, as after a block's last node: that node keeps its
    # whole wait (an earlier value is replaced), gap 28.
    a = fix(30, 2, kernel=kernel)
    b = fix(30, 2, kernel=kernel, real_wait_time=10)
    h1, h2 = head(20, 4, kernel=kernel), head(20, 4, kernel=kernel)
    out = R.TimingRule().order_ins([a, h1, b, h2])
    assert shape(out)[:5] == [a, delay(23), NOP, NOP, NOP]
    # h1 (empty sub-list) is still timed by its successor b: 20 - 2, gap 14
    assert shape(out)[5:13] == [h1, NOP, NOP, NOP, delay(9), NOP, NOP, NOP]
    assert shape(out)[13:] == [b, delay(23), NOP, NOP, NOP, h2, NOP, NOP, NOP]
    assert (a.real_wait_time, b.real_wait_time) == (30, 30)


def test_timing_placeholder_in_a_sub_list_is_expanded_as_a_marker(kernel):
    tp = make(ops.UnfixIR, ops.FakeIR, wait=3, over=1, kernel=kernel, real_wait_time=8)
    h = head(20, 4, irhead=1, sub=[tp], kernel=kernel)
    R.TimingRule().order_ins([h])
    assert shape(h.ir_sub) == [tp, NOP, NOP]  # real wait 3 (alone), gap 2


def test_real_placeholder_and_timing_placeholder_at_top_level(kernel):
    ph = ops.IRPlaceholder(kernel=kernel)
    tp = ops.IRTimingPlaceholder(kernel=kernel)
    a = fix(9, 1, kernel=kernel)
    out = R.TimingRule().order_ins([a, ph, tp])
    # a: 9 - irhead 0, gap 8; ph (followed by a head): its whole wait 3, gap 2; tp: head with
    # empty sub-list, gap -1 and no head-cycle nops (overhead 1 - irhead 1)
    assert shape(out) == [a, delay(3), NOP, NOP, NOP, ph, NOP, NOP, tp]


class Doc:
    pass


def test_values_that_are_not_nodes_are_dropped(kernel):
    # a kernel made of a docstring only, and one with None and a list among its nodes
    assert R.TimingRule().order_ins(["docstring"]) == []
    a, b = fix(6, 1, kernel=kernel), fix(3, 1, kernel=kernel)
    sub_a, sub_b = fix(7, 1, kernel=kernel), fix(3, 1, kernel=kernel)
    h = head(20, 4, irhead=1, sub=[sub_a, None, "text", sub_b, [1]], kernel=kernel)
    out = R.TimingRule().order_ins(["doc", a, None, b, [a], Doc(), h])
    assert shape(out)[:10] == [a, NOP, NOP, NOP, NOP, b, NOP, NOP, h, NOP]
    assert a.real_wait_time == 5  # its successor is b, not None
    assert b.real_wait_time == 3  # the head after it, not the list [a]: its whole wait
    assert shape(h.ir_sub) == [sub_a] + [NOP] * 5 + [sub_b, NOP, NOP]


def test_unmatched_sub_node_stays_alone_and_nothing_repeats(kernel):
    a = fix(6, 1, kernel=kernel, real_wait_time=6)
    nested = head(20, 4, irhead=1)
    plain = make(ops.IRBase, wait=2, over=1)
    h = head(20, 4, irhead=1, sub=[a, nested, plain], kernel=kernel)
    out = R.TimingRule().append_unfixir(h)
    assert shape(h.ir_sub) == [a, NOP, NOP, NOP, NOP, NOP, nested, plain]
    ids = [id(x) for x in h.ir_sub]
    assert len(ids) == len(set(ids))
    assert out[0] is h


def test_second_run_over_filled_sub_lists_and_top_level_nops(kernel):
    # fillers already in the list (a nop at the top level, filled sub-lists) do not crash the
    # overlap ordering, whose wrapper has no node to take a kernel from
    other = Kernel(base_clock=4e-9)
    nop = ops.IRNop(kernel=other)
    p = fix(12, 2, kernel=kernel)
    h = head(20, 4, irhead=1, sub=[p], kernel=kernel)
    first = R.TimingRule().order_ins([nop, h])
    filled = list(h.ir_sub)
    assert shape(filled) == [p, delay(5), NOP, NOP, NOP]
    second = R.TimingRule().order_ins([nop, h])
    assert nop.kernel is other
    assert len(second) == len(first)
    # the old fillers now count as nodes: p is followed by a delay of overhead 2
    assert shape(h.ir_sub) == [p, delay(3), NOP, NOP, NOP, delay(5), NOP, NOP, NOP]
    assert h.ir_sub[5] is filled[1]


def test_non_integer_counts():
    t = R.TimingRule()
    with pytest.raises(TypeError, match="integer"):
        t.append_fixir(fix(9, 1.0, real_wait_time=4))
    with pytest.raises(TypeError, match="integer"):
        t.append_preir(pre(3.0, 1))
    node = pre(1.0, 1)  # count 0.0 does not reach the loop
    assert t.append_preir(node) == [node]


def test_delay_needs_the_nodes_kernel_and_base_clock():
    t = R.TimingRule()
    with pytest.raises(AttributeError):
        t.append_fixir(fix(40, 1, real_wait_time=40))
    with pytest.raises(KeyError, match="base_clock"):
        t.append_fixir(fix(40, 1, real_wait_time=40, kernel=Kernel(da_srate=8e9)))


def test_sub_list_fillers_take_the_heads_kernel():
    k_head, k_sub = Kernel(base_clock=4e-9), Kernel(base_clock=4e-9)
    a = fix(12, 1, kernel=k_sub)
    user_nop = ops.IRNop(kernel=k_sub)
    h = head(20, 4, irhead=1, sub=[a, user_nop], kernel=k_head)
    R.TimingRule().append_unfixir(h)
    fillers = [x for x in h.ir_sub if type(x) in (ops.IRNop, ops.IRDelay)]
    assert fillers and all(x.kernel is k_head for x in fillers)
    assert user_nop.kernel is k_head and a.kernel is k_sub


def test_dispatch_goes_through_the_rule_object(kernel):
    seen = []

    class Mine(R.TimingRule):
        def append_fixir(self, ir):
            seen.append(ir)
            return [ir, "mark"]

        def order_overlap(self, ir_list_ordered):
            seen.append("overlap")
            return super().order_overlap(ir_list_ordered)

    a, s = fix(3, 1, kernel=kernel), fix(3, 1, kernel=kernel)
    h = head(20, 4, irhead=1, sub=[s], kernel=kernel)
    out = Mine().order_ins([a, h])
    assert seen == ["overlap", a, s]
    assert out[:2] == [a, "mark"]
    assert h.ir_sub == [s, "mark"]


@pytest.mark.parametrize("bad", [(), None, type("L", (list,), {})()])
def test_order_ins_exact_list(bad):
    with pytest.raises(TypeError) as e:
        R.TimingRule().order_ins(bad)
    assert "ir_list" in str(e.value) and type(bad).__name__ in str(e.value)


def test_order_ins_keywords(kernel):
    a = fix(3, 1, kernel=kernel)
    t = R.TimingRule()
    assert shape(t.order_ins(ir_list=[a], base_clock=1, kernel=kernel)) == [a, NOP, NOP]
    with pytest.raises(TypeError, match="multiple values for argument 'ir_list'"):
        t.order_ins([a], ir_list=[a])
    with pytest.raises(TypeError, match="multiple values for argument 'self'"):
        t.order_ins([a], self=1)


def test_order_overlap_refuses_a_result_that_is_not_a_list():
    with pytest.raises(TypeError):
        R.TimingRule().order_overlap((fix(1, 1),))


def test_a_nodes_hook_may_run_the_rule_again(kernel):
    # a wait_time that runs a second timing rule on a list of its own while the first one works
    inner_results = []

    class Reentrant(ops.FixIR):
        overhead = 1

        @property
        def wait_time(self):
            b = fix(9, 1, kernel=kernel)
            inner_results.append(shape(R.TimingRule().order_ins([b])))
            return 4

        def _pack_cmd(self):
            return ""

        def _check_attr(self):
            return None

    a = Reentrant(kernel=kernel)
    c = fix(30, 2, kernel=kernel)
    out = R.TimingRule().order_ins([c, a])
    assert shape(out) == [c, delay(22), NOP, NOP, NOP, a, NOP, NOP, NOP]
    assert inner_results and all(r[1:] == [delay(3), NOP, NOP, NOP] for r in inner_results)


def test_insert_ir_and_reconstitution_directly(kernel):
    t = R.TimingRule()
    recon = make(ops.ReconstitutionIR, wait=3, over=1)
    assert t.append_reconstitutionir(recon) == []
    a = fix(4, 1, kernel=kernel, real_wait_time=4)
    p = pre(3, 1, kernel=kernel)
    out = t.insert_ir((a, recon, p, "text"))
    assert shape(out) == [a, NOP, NOP, NOP, p, NOP, NOP]
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        t.append_fixir(a, x=1)
    assert shape(t.append_fixir(ir=a)) == [a, NOP, NOP, NOP]


def test_order_unfxir_sub_list_must_copy_to_a_list():
    h = head(6, 5)
    h.ir_sub = (fix(1, 1),)
    with pytest.raises(TypeError, match="ir_list"):
        R.order_unfxir(0, [h])
