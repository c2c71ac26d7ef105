"""Register nodes: movi, vxw, nlw, jmov and the silent add."""

import pytest

from tarvik.vexel import opnodes as op


@pytest.mark.parametrize("make, line, overhead, wait", [
    (lambda: op.IRMov(3, 100), "movi %A3 100", 1, 1),
    (lambda: op.IRMov(3, -5), "movi %A3 -5", 1, 1),
    (lambda: op.IRMov(0, 2.0), "movi %A0 2.0", 1, 1),
    (lambda: op.IRMov(register_idx=1, value="x"), "movi %A1 x", 1, 1),
    (lambda: op.IRMov(1, 2**64), f"movi %A1 {2**64}", 1, 1),
    (lambda: op.IRVxw(12), "vxw %A12", 1, 2),
    (lambda: op.IRVxw(register_idx=0), "vxw %A0", 1, 2),
    (lambda: op.IRNlw(9), "nlw %A0", 1, 3),
    (lambda: op.IRJmov(5), "jmov %A5", 1, 3),
    (lambda: op.IRJmov(register_idx=-1), "jmov %A-1", 1, 3),
    (lambda: op.IRAdd(), "", 2, 2),
])
def test_lines_and_timing(make, line, overhead, wait):
    node = make()
    assert str(node) == line and len(node) == len(line)
    assert bool(node) == bool(line)
    assert (node.overhead, node.wait_time, node.real_wait_time) == (overhead, wait, 0)
    with pytest.raises(AttributeError):
        node.wait_time = 1


def test_nlw_set_idx():
    node = op.IRNlw(feedback_rd_chnl=4)
    assert (node.idx, node.feedback_rd_chnl) == (0, 4)
    assert node.set_idx(5) is None
    assert str(node) == "nlw %A5"
    node.set_idx(register_idx=2)
    assert str(node) == "nlw %A2" and node.feedback_rd_chnl == 4


def test_mov_value_held_unconverted():
    value = [1, 2]
    node = op.IRMov(1, value)
    assert node.idx == 1 and node.reg_value is value
    value.append(3)
    assert str(node) == "movi %A1 [1, 2, 3]"


def test_kernel_keyword_and_others(make_kernel):
    k = make_kernel()
    nodes = [op.IRMov(0, 1, kernel=k, a=1), op.IRVxw(0, kernel=k), op.IRNlw(0, kernel=k),
             op.IRJmov(0, kernel=k, b=2), op.IRAdd(kernel=k, c=3)]
    assert all(node.kernel is k for node in nodes)
    assert op.IRMov(0, 1).kernel is None


@pytest.mark.parametrize("call", [
    lambda: op.IRMov(1), lambda: op.IRMov(1, 2, 3), lambda: op.IRVxw(), lambda: op.IRVxw(1, 2),
    lambda: op.IRNlw(), lambda: op.IRJmov(), lambda: op.IRAdd(1),
])
def test_argument_counts(call):
    with pytest.raises(TypeError):
        call()


def test_subclass_overrides_are_honoured():
    class Shout(op.IRMov):
        def _pack_cmd(self):
            return "MOVI"

    class Checked(op.IRVxw):
        def _check_attr(self):
            self.idx = 6

    assert str(Shout(1, 2)) == "MOVI"
    node = Checked(1)
    assert str(node) == "vxw %A6"


def test_object_model():
    assert op.IRAdd.__bases__ == (op.ReconstitutionIR,)
    assert op.IRMov.__bases__ == (op.PreIR,)
    for cls in (op.IRVxw, op.IRNlw, op.IRJmov):
        assert cls.__bases__ == (op.OverlapIR,)
    node = op.IRMov(3, 100)
    assert repr(node) == f"<IRMov: {node.tag}>: movi %A3 100"
    add = op.IRAdd()
    assert repr(add) == f"<IRAdd: {add.tag}>: "
