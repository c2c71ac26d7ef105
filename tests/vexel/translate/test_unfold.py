"""Filler-time measures and the flattening of block heads and placeholders."""

import random
import sys

import pytest

import tarvik.vexel._translate as tr
import tarvik.vexel.opnodes as ops


def nops(n):
    return [ops.IRNop() for _ in range(n)]


@pytest.fixture
def delay(kernel):
    return ops.IRDelay(4e-8, kernel=kernel)  # 10 cycles


# ---- count_nops


def test_count_nops_counts_nops_passes_other_nodes_and_stops_at_a_delay(delay):
    seq = [ops.IRWaitTrig(), ops.IRNop(), ops.IRAdd(), ops.IRNop(), delay, ops.IRNop()]
    assert tr.count_nops(0, seq) == 10 + 5 + 3


@pytest.mark.parametrize(
    "start, seq, expected",
    [
        (2, nops(3), 1),  # last position
        (0, [ops.IRAdd()] + nops(150), 101),  # at most 100 steps
        (0, nops(120), 101),
    ],
)
def test_count_nops_limits(start, seq, expected):
    assert tr.count_nops(start, seq) == expected


def test_count_nops_from_far_positions():
    assert tr.count_nops(sys.maxsize, nops(3)) == 1
    assert tr.count_nops(-2, nops(3)) == 5  # positions -1, 0, 1 and 2, as the host indexes


def test_count_nops_never_looks_at_a_delay_101_places_on(delay):
    seq = [ops.IRAdd()] + nops(100) + [delay]
    assert tr.count_nops(0, seq) == 101
    assert tr.count_nops(start_index=1, ir_list=seq) == 100 + 10 + 5


# ---- ir_calculate_time


def test_ir_calculate_time_by_category(kernel, delay):
    jump = ops.IRJumpImmNormal(target=None)
    frame = ops.IRFrame(1e8, 0, 0, kernel=kernel)
    head = ops.IRWaitTrig()
    drst = ops.IRFrameRst()
    seq = [jump, delay, frame, ops.IRNop(), head, delay, drst, ops.IRNop(), ops.IRAdd(), ops.IRNop()]
    assert tr.ir_calculate_time(0, seq) == 10  # FixIR before a delay: its wait alone
    assert tr.ir_calculate_time(2, seq) == 1 + 1 + 10 + 5  # PreIR: count_nops
    assert tr.ir_calculate_time(3, seq) == 0  # IRNop
    assert tr.ir_calculate_time(4, seq) == 10  # UnfixIR before a delay
    assert tr.ir_calculate_time(6, seq) == 1 + 2  # OverlapIR
    assert tr.ir_calculate_time(8, seq) == 0  # anything else
    assert tr.ir_calculate_time(1, seq) == 1 + 1 + 10 + 5  # a delay is a FixIR; frame not a nop


class Shape(ops.IRBase):
    """A node of no category until the category classes say otherwise."""

    wait_time = overhead = 0

    def _pack_cmd(self):
        return ""

    def _check_attr(self):
        return None


@pytest.fixture
def shapes_are_pre():
    """PreIR (a base of other category classes) made to take every subclass of Shape, and
    restored afterwards."""

    def hook(cls, sub):
        return True if cls is ops.PreIR and issubclass(sub, Shape) else NotImplemented

    had = "__subclasshook__" in vars(ops.PreIR)
    old = vars(ops.PreIR).get("__subclasshook__")

    def change():
        ops.PreIR.__subclasshook__ = classmethod(hook)
        ops.PreIR._abc_caches_clear()

    yield change
    if had:
        ops.PreIR.__subclasshook__ = old
    elif "__subclasshook__" in vars(ops.PreIR):
        del ops.PreIR.__subclasshook__
    ops.PreIR._abc_caches_clear()


def test_a_changed_base_category_is_seen_by_known_types(shapes_are_pre):
    # Shape's category is learnt first; then PreIR, which the table also holds as the base of
    # IRNop and other classes, changes its answer: a PreIR counts the nops after it.
    seq = [Shape(), ops.IRNop(), ops.IRNop(), ops.IRAdd()]
    assert tr.ir_calculate_time(0, seq) == 0
    shapes_are_pre()
    assert isinstance(seq[0], ops.PreIR)
    assert tr.ir_calculate_time(0, seq) == 1 + 2


def test_ir_calculate_time_index_is_truncated_to_int(delay):
    seq = [ops.IRJumpImmNormal(target=None), delay, ops.IRNop()]
    assert tr.ir_calculate_time(0.9, seq) == 10


@pytest.mark.parametrize("index, seq", [(2, nops(3)), (0, nops(1)), (5, nops(2)), (0, [])])
def test_ir_calculate_time_has_no_following_node(index, seq):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        tr.ir_calculate_time(index, seq)


@pytest.mark.parametrize(
    "args, name", [(("0", nops(3)), "index"), ((0, tuple(nops(3))), "ir_list"), ((0, None), "ir_list")]
)
def test_ir_calculate_time_refuses_before_reading(args, name):
    with pytest.raises(TypeError, match=name):
        tr.ir_calculate_time(*args)


# ---- unfold_ir


def test_unfold_takes_head_fillers_and_sub_list_without_waits(kernel, delay):
    a = ops.IRFrame(1e8, 0, 0, kernel=kernel)
    head = ops.IRWaitTrig()
    s1, w, s2 = ops.IRNop(), ops.IRWait(1e-7), ops.IRFrameRst()
    head.ir_sub = [s1, w, s2]
    jump = ops.IRJumpImmNormal(target=None)
    n1, n2, n3, n4, n5 = nops(5)
    main = [a, n1, head, n2, n3, delay, n4, jump]
    before = list(main)
    assert tr.unfold_ir(main) == [a, n1, head, n2, n3, delay, n4, s1, s2, jump]
    assert main == before


def test_unfold_drops_waits_outside_filler_runs_and_keeps_them_inside():
    w1, w2, w3 = ops.IRWait(1e-7), ops.IRWait(1e-7), ops.IRWait(1e-7)
    head = ops.IRWaitTrig()
    n1 = ops.IRNop()
    assert tr.unfold_ir([w1, head, n1, w2]) == [head, n1, w2]
    assert tr.unfold_ir([w3]) == []


def test_unfold_emits_each_main_list_node_once():
    # A node of another kind in a head's filler run is copied with the run, not a second time.
    head = ops.IRWaitTrig()
    n1, n2 = nops(2)
    other = ops.IRFrameRst()
    sub = ops.IRNop()
    head.ir_sub = [sub]
    jump = ops.IRJumpImmNormal(target=None)
    assert tr.unfold_ir([head, n1, other, n2, jump]) == [head, n1, other, n2, sub, jump]


def test_unfold_a_head_may_end_the_list():
    head = ops.IRWaitTrig()
    sub = ops.IRNop()
    head.ir_sub = [sub]
    assert tr.unfold_ir([ops.IRNop(), head]) [1:] == [head, sub]


def test_unfold_goes_one_level_deep():
    outer, inner = ops.IRWaitTrig(), ops.IRWaitTrig()
    deep = ops.IRNop()
    inner.ir_sub = [deep]
    outer.ir_sub = [inner]
    assert tr.unfold_ir([outer]) == [outer, inner]


def test_unfold_empty_and_type_checks():
    assert tr.unfold_ir([]) == []

    class Sub(list):
        pass

    for bad in (Sub(), (), None):
        with pytest.raises(TypeError, match="ir_list"):
            tr.unfold_ir(bad)


def test_placeholder_hands_its_tag_to_the_next_node():
    x, p, y = ops.IRNop(), ops.IRPlaceholder(), ops.IRNop()
    p.tag = "aaaaaaaaaa"
    assert tr.unfold_ir([x, p, y]) == [x, y]
    assert y.tag == "aaaaaaaaaa"


def test_placeholders_at_the_end_and_in_a_run_are_all_removed():
    x, p1, p2, y = ops.IRNop(), ops.IRPlaceholder(), ops.IRPlaceholder(), ops.IRNop()
    p1.tag, p2.tag = "1111111111", "2222222222"
    assert tr.unfold_ir([x, p1, p2, y]) == [x, y]
    assert y.tag == "2222222222"  # the placeholder just before it
    end = ops.IRPlaceholder()
    assert tr.unfold_ir([x, end]) == [x]
    assert tr.unfold_ir([ops.IRPlaceholder()]) == []


def test_a_node_whose_tag_pairs_it_with_another_keeps_its_tag():
    # A conditional jump right after a placeholder finds its target through its own tag.
    p = ops.IRPlaceholder()
    p.tag = "1111111111"
    jump = ops.IRJumpConditional(register_idx=1, judge_result=1, feedback_chnl=0)
    marker = ops.IRPlaceholder()
    marker.tag = jump.tag
    own = jump.tag
    assert tr.unfold_ir([p, jump, ops.IRNop(), marker, ops.IRNop()])[0] is jump
    assert jump.tag == own


def plain_reading(main):
    """The flattening read step by step, for lists whose head stretches hold fillers only and
    whose placeholders are each followed by a node that is not one."""
    out, after_head = [], False
    for index, ir in enumerate(main):
        if isinstance(ir, ops.UnfixIR):
            out.append(ir)
            idx = 0
            while index + idx + 1 < len(main) and not isinstance(
                    main[index + idx + 1], (ops.UnfixIR, ops.JumpImmIR)):
                out.append(main[index + idx + 1])
                idx += 1
            out += [s for s in ir.ir_sub if not isinstance(s, ops.IRWait)]
            after_head = True
        elif after_head and isinstance(ir, (ops.IRNop, ops.IRDelay)):
            pass
        else:
            after_head = False
            if not isinstance(ir, ops.IRWait):
                out.append(ir)
    index = 0
    while index < len(out):
        if isinstance(out[index], ops.IRPlaceholder):
            out[index + 1].tag = out[index].tag
            del out[index]
        index += 1
    return out


@pytest.mark.parametrize("seed", range(30))
def test_unfold_agrees_with_the_plain_reading(seed, kernel):
    rnd = random.Random(seed)
    main = []
    for _ in range(rnd.randrange(1, 12)):
        if rnd.random() < 0.3:
            head = rnd.choice([ops.IRWaitTrig, ops.IRTimingPlaceholder])()
            head.ir_sub = [rnd.choice([ops.IRNop, ops.IRFrameRst])() for _ in range(rnd.randrange(3))]
            head.ir_sub.insert(0, ops.IRWait(1e-7))
            main.append(head)
            main += [rnd.choice([ops.IRNop(), ops.IRDelay(4e-8, kernel=kernel)])
                     for _ in range(rnd.randrange(3))]
            main.append(ops.IRJumpImmNormal(target=None))  # ends the head's stretch
        else:
            if rnd.random() < 0.3:
                main.append(ops.IRPlaceholder())
            main.append(rnd.choice([ops.IRNop, ops.IRFrameRst, ops.IRAdd])())
            if rnd.random() < 0.3:
                main.append(ops.IRWait(1e-7))
    every = main + [n for head in main for n in getattr(head, "ir_sub", [])]
    tags = [n.tag for n in every]
    ours = tr.unfold_ir(list(main))
    our_tags = [n.tag for n in ours]
    for node, tag in zip(every, tags):  # the same nodes, as they were, for the plain reading
        node.tag = tag
    theirs = plain_reading(list(main))
    assert ours == theirs and our_tags == [n.tag for n in theirs]
