"""Loops and events: elw, eclr, event branch and lopi lines with their timing."""

import pytest

from tarvik.vexel import opnodes as op


@pytest.mark.parametrize("make, line, overhead, wait", [
    (lambda t, k: op.IRLoadEvent(3), "elw %A3", 1, 1),
    (lambda t, k: op.IRLoadEvent(reg=-1), "elw %A-1", 1, 1),
    (lambda t, k: op.IRClearEvent("ev1 | ev2"), "eclr ev1 | ev2", 1, 1),
    (lambda t, k: op.IRClearEvent(5), "eclr 5", 1, 1),
    (lambda t, k: op.IRJumpEvent(2, "e", t, kernel=k), "beqi %A2 e $40", 1, 5),
    (lambda t, k: op.IRJumpEvent(2, "e", t, 77, kernel=k), "beqi %A2 e $40", 1, 5),
    (lambda t, k: op.IRNativeLoop(100, t, kernel=k), "lopi 100 $40", 1, 7),
    (lambda t, k: op.IRLoop(100, t, kernel=k), "lopi 100 $40", 1, 6),
    (lambda t, k: op.IRLoop(0, t, kernel=k), "lopi 0 $40", 1, 6),
    (lambda t, k: op.IRLoop(count="n", target=t, kernel=k), "lopi n $40", 1, 6),
])
def test_lines_and_timing(make, line, overhead, wait, make_kernel):
    target, k = op.IRNop(), make_kernel()
    k.instr_target_map[target.tag] = 40
    node = make(target, k)
    assert str(node) == line and len(node) == len(line)
    assert (node.overhead, node.wait_time) == (overhead, wait)


@pytest.mark.parametrize("make", [
    lambda t, k: op.IRJumpEvent(1, "e", t, kernel=k),
    lambda t, k: op.IRNativeLoop(3, t, kernel=k),
    lambda t, k: op.IRLoop(3, t, kernel=k),
])
def test_target_resolution(make, make_kernel):
    target, k = op.IRNop(), make_kernel()
    node = make(target, k)
    assert str(node).endswith(" $-1") and node.cmd_idx == -1
    k.instr_target_map[target.tag] = 12
    assert str(node).endswith(" $12")
    node.kernel = None
    assert str(node).endswith(" $0")
    node.kernel, node.target = k, None
    with pytest.raises(AttributeError):
        str(node)


def test_event_branch_attributes():
    target = op.IRNop()
    node = op.IRJumpEvent(register_idx=2, event_str="e", target=target, jumpaddr=9)
    assert (node.idx, node.event_str, node.target, node.jumpaddr, node.irhead) == (2, "e", target, 9, 1)
    assert node.cmd_idx == 0
    assert str(node) == "beqi %A2 e $0"
    assert node.jumpaddr == 9
    with pytest.raises(TypeError):
        op.IRJumpEvent(1, "e")


@pytest.mark.parametrize("cls", [op.IRNativeLoop, op.IRLoop])
def test_loops_simulation(cls):
    target = op.IRNop()
    node = cls(5, target)
    assert (node.count, node.target, node.duration) == (5, target, 0)
    assert node.sim_ir_type == op.SimulationIR.SimIRType.LOOP == 4
    assert node.sim_data().shape == (0,)
    with pytest.raises(AttributeError):
        node.duration = 1
    with pytest.raises(TypeError):
        cls(5)


def test_constructors_keep_kernel_and_ignore_other_keywords(make_kernel):
    k = make_kernel()
    for node in (op.IRLoadEvent(1, kernel=k, x=1), op.IRClearEvent("e", kernel=k, y=2)):
        assert node.kernel is k
    assert op.IRLoadEvent(1).reg_idx == 1
    with pytest.raises(TypeError):
        op.IRLoadEvent()
    with pytest.raises(TypeError):
        op.IRClearEvent("a", "b")


def test_object_model():
    assert op.IRLoadEvent.__bases__ == (op.OverlapIR,)
    assert op.IRClearEvent.__bases__ == (op.OverlapIR,)
    assert op.IRJumpEvent.__bases__ == (op.JumpImmIR, op.FixIR)
    assert op.IRNativeLoop.__bases__ == (op.JumpImmIR, op.OverlapIR, op.SimulationIR)
    assert op.IRLoop.__bases__ == (op.JumpImmIR, op.OverlapIR, op.SimulationIR)
    assert not isinstance(op.IRLoop(1, None), op.IRNativeLoop)
    node = op.IRLoadEvent(3)
    assert repr(node) == f"<IRLoadEvent: {node.tag}>: elw %A3"
