"""Jumps and placeholders: target resolution, printed lines and timing."""

import numpy as np
import pytest

from tarvik.vexel import opnodes as op


def translate(nodes, kernel):
    """What the translator does before printing: drop placeholders (their tag
    goes to the next node), number the words, share one tag map, print."""
    kept, pending = [], None
    for node in nodes:
        if type(node) is op.IRPlaceholder:
            pending = node.tag
            continue
        if pending is not None:
            node.tag, pending = pending, None
        kept.append(node)
    index, word = {}, 0
    for node in kept:
        index[node.tag] = word
        word += 2 if type(node) in (op.IRFrame, op.IRPlayImm) else 1
    kernel.instr_target_map.update(index)
    for node in kept:
        node.index_map = index
    return [format(node, " <24").rstrip() for node in kept]


@pytest.mark.parametrize("make, overhead, wait, irhead", [
    (lambda: op.IRJumpImmediate(3), 4, 10, 0),
    (lambda: op.IRJumpImmTiming(op.IRNop()), 4, 10, 0),
    (lambda: op.IRTimingPlaceholder(), 1, 3, 1),
    (lambda: op.IRJumpConditional(0, 1, 0), 5, 6, 1),
    (lambda: op.IRJumpInside(), 1, 4, 1),
    (lambda: op.IRPlaceholder(), 1, 3, 0),
])
def test_timing_and_irhead(make, overhead, wait, irhead):
    node = make()
    assert (node.overhead, node.wait_time, node.irhead) == (overhead, wait, irhead)
    for name in ("overhead", "wait_time"):
        with pytest.raises(AttributeError):
            setattr(node, name, 1)


def test_jump_normal_timing_and_simulation():
    node = op.IRJumpImmNormal(op.IRNop())
    assert (node.overhead, node.wait_time, node.duration) == (1, 5, 0)
    assert not hasattr(node, "irhead")
    assert node.sim_ir_type == op.SimulationIR.SimIRType.JUMP == 8
    assert node.sim_data().shape == (0,)
    ph = op.IRPlaceholder()
    assert ph.duration == 0 and ph.sim_data().shape == (0,)
    assert ph.sim_ir_type == op.SimulationIR.SimIRType.IGNORE == 128


@pytest.mark.parametrize("reg, result, fb, addr, beqi, jeqi", [
    (2, 1, 3, 17, "beqi %A2 0xae030001 $17", "jeqi 0x00000001 $17"),
    (0, 0xABCD, 31, 9, "beqi %A0 0xae1fabcd $9", "jeqi 0x0000ABCD $9"),
    (1, 70000, 3, 0, "beqi %A1 0xae0311170 $0", "jeqi 0x00011170 $0"),
    (7, 0, 256, 4, "beqi %A7 0xae1000000 $4", "jeqi 0x00000000 $4"),
    (3, -1, 3, 2, "beqi %A3 0xae03-001 $2", "jeqi 0x-0000001 $2"),   # host formatting
    (3, 5, -1, 2, "beqi %A3 0xae-10005 $2", "jeqi 0x00000005 $2"),
])
def test_conditional_forms(reg, result, fb, addr, beqi, jeqi):
    node = op.IRJumpConditional(reg, result, fb, jumpaddr=99)
    node.index_map = {node.tag: addr}
    assert (node.overhead, str(node)) == (5, beqi)
    node.intra_enable = True
    assert (node.overhead, str(node)) == (4, jeqi)
    assert node.jumpaddr == addr and node.wait_time == 6


@pytest.mark.parametrize("flag, overhead", [(1, 4), ("x", 4), (0, 5), ([], 5), (None, 5)])
def test_conditional_intra_enable_truth(flag, overhead):
    node = op.IRJumpConditional(0, 1, 2)
    node.intra_enable = flag
    assert node.overhead == overhead
    assert str(node).startswith("jeqi" if overhead == 4 else "beqi")


def test_conditional_attributes(make_kernel):
    k = make_kernel()
    node = op.IRJumpConditional(register_idx=4, judge_result=1, feedback_chnl=6, jumpaddr=12, kernel=k)
    assert (node.idx, node.result, node.feedback_chnl, node.jumpaddr, node.irhead) == (4, 1, 6, 12, 1)
    assert node.intra_enable is False and node.kernel is k and node.ir_sub == []
    assert str(node) == "beqi %A4 0xae060001 $None"  # the given jumpaddr is never printed
    assert node.jumpaddr is None
    with pytest.raises(TypeError):
        op.IRJumpConditional(1, 2)
    with pytest.raises(TypeError):
        op.IRJumpConditional(1, 2, 3, 4, 5)


@pytest.mark.parametrize("result, fb, intra", [(1.0, 3, False), (1, 3.0, False), ("1", 3, True), (None, 3, True)])
def test_conditional_non_integer_operands(result, fb, intra):
    node = op.IRJumpConditional(0, result, fb)
    node.intra_enable = intra
    with pytest.raises((ValueError, TypeError)):
        str(node)


def test_inside_jump():
    node = op.IRJumpInside()
    assert (node.jumpaddr, node.irhead, str(node)) == (0, 1, "jali $None")
    node.index_map = {node.tag: 4}
    assert str(node) == "jali $4" and node.jumpaddr == 4
    node.index_map = {}
    assert str(node) == "jali $None"
    with pytest.raises(TypeError):
        op.IRJumpInside(1)


@pytest.mark.parametrize("arg, line", [(7, "jali $7"), (7.9, "jali $7"), (True, "jali $1"),
                                       (-2.5, "jali $-2"), (np.int64(12), "jali $12"), (2**70, f"jali ${2**70}")])
def test_immediate_jump_numbers(arg, line):
    node = op.IRJumpImmediate(arg)
    assert str(node) == line
    assert type(node.idx) is int


def test_immediate_jump_rules(make_kernel):
    assert str(op.IRJumpImmediate(idx=7)) == "jali $7"
    node = op.IRJumpImmediate(5)
    assert node.kernel is None and node.ir_sub == [] and node.irhead == 0
    for bad in (lambda: op.IRJumpImmediate("7"), lambda: op.IRJumpImmediate(None),
                lambda: op.IRJumpImmediate(7, kernel=make_kernel()),
                lambda: op.IRJumpImmediate(7, x=1),
                lambda: op.IRJumpImmediate(), lambda: op.IRJumpImmediate(1, 2)):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(TypeError, match="idx"):
        op.IRJumpImmediate("7")


@pytest.mark.parametrize("cls", [op.IRJumpImmNormal, op.IRJumpImmTiming])
def test_target_resolution(cls, make_kernel):
    target = op.IRNop()
    assert str(cls(target)) == "jali $0"                   # no kernel: 0, target unread
    assert str(cls(None)) == "jali $0"
    k = make_kernel()
    node = cls(target, kernel=k)
    assert str(node) == "jali $-1" and node.cmd_idx == -1
    k.instr_target_map[target.tag] = 11
    assert str(node) == "jali $11" and node.cmd_idx == 11
    k.instr_target_map[target.tag] = 3                     # re-resolved at every printing
    assert len(node) == len("jali $3")
    with pytest.raises(AttributeError):
        str(cls(None, kernel=k))


def test_target_jump_constructors():
    nop = op.IRNop()
    assert op.IRJumpImmTiming(target=nop).target is nop
    node = op.IRJumpImmNormal(target=nop, kernel=None, other=1)
    assert node.target is nop and node.cmd_idx == 0
    timing = op.IRJumpImmTiming(nop)
    assert timing.ir_sub == [] and timing.cmd_idx == 0
    for cls in (op.IRJumpImmNormal, op.IRJumpImmTiming):
        with pytest.raises(TypeError):
            cls()


def test_placeholders_print_one_blank():
    for node in (op.IRPlaceholder(), op.IRTimingPlaceholder()):
        assert str(node) == " " and len(node) == 1 and bool(node)
        assert format(node, " <4") == "    "
    with pytest.raises(TypeError):
        op.IRPlaceholder(1)


def test_if_else_layout_resolves_through_shared_tags(make_kernel):
    k = make_kernel()
    cond = op.IRJumpConditional(2, 1, 3, kernel=k)
    if_body = op.IRNop()
    inside = op.IRJumpInside()
    p1, p2 = op.IRPlaceholder(), op.IRPlaceholder()
    p1.tag, p2.tag = cond.tag, inside.tag
    else_body, after = op.IRDelay(1e-6, kernel=k), op.IRNop()
    lines = translate([cond, if_body, inside, p1, else_body, p2, after], k)
    assert lines == ["beqi %A2 0xae030001 $3", "nop", "jali $4", "witi 250", "nop"]
    assert k.instr_target_map[cond.tag] == 3


def test_while_layout_resolves_through_target_map(make_kernel):
    k = make_kernel()
    first, place, second = op.IRNop(), op.IRPlaceholder(), op.IRFrame(1e8, 0, 0, kernel=k)
    back = op.IRJumpImmNormal(place, kernel=k)
    lines = translate([first, place, second, back], k)
    assert lines[0] == "nop" and lines[2] == "jali $1"
    # the closing jump of a program: target never placed, no kernel
    assert str(op.IRJumpImmNormal(op.IRNop())) == "jali $0"


def test_object_model():
    assert op.IRJumpImmediate.__bases__ == (op.UnfixIR,)
    assert op.IRJumpImmTiming.__bases__ == (op.JumpImmIR, op.UnfixIR)
    assert op.IRTimingPlaceholder.__bases__ == (op.UnfixIR, op.FakeIR)
    assert op.IRJumpConditional.__bases__ == (op.UnfixIR,)
    assert op.IRJumpInside.__bases__ == (op.OverlapIR,)
    assert op.IRPlaceholder.__bases__ == (op.FakeIR, op.SimulationIR)
    assert op.IRJumpImmNormal.__bases__ == (op.JumpImmIR, op.FixIR, op.SimulationIR)
    assert "IRJumpImmTiming" not in op.__all__
    assert op.IRJumpImmNormal.__mro__[1:4] == (op.JumpImmIR, op.FixIR, op.SimulationIR)
