"""Runs of overlapping nodes and the real wait time of each node from its successor."""

import inspect

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.support.kernel import Kernel
from tests.vexel.rules.rulenodes import fake, fix, head, make, overlap, pre


def cats(spec):
    table = {"F": lambda: fix(4, 1), "O": lambda: overlap(3), "P": lambda: pre(1, 1)}
    return [table[c]() for c in spec]


@pytest.mark.parametrize(
    "spec, groups",
    [
        ("", []),
        ("FPF", []),
        ("OOO", []),
        ("FOOFOPOO", [[1, 2]]),
        ("OOF", [[0, 1]]),
        ("FOF", []),
        ("FOOOPOOF", [[1, 2, 3], [5, 6]]),
    ],
)
def test_acq_olp_index(spec, groups):
    assert R.acq_olp_index(cats(spec)) == groups


def test_acq_olp_index_counts_subclasses_and_real_nodes():
    nodes = [ops.IRJumpInside(), ops.IRWaitDDR(), ops.IRJmov(1), ops.IRNop()]
    assert R.acq_olp_index(nodes) == [[0, 1, 2]]


@pytest.mark.parametrize(
    "func, args",
    [
        (R.acq_olp_index, ("ir_list",)),
        (R.order_process, ("ir_list",)),
        (R.calculate_real_wait_time, (1, "ir_list")),
        (R.order_unfxir, (0, "ir_list")),
    ],
)
@pytest.mark.parametrize("bad", [(), None, type("L", (list,), {})()])
def test_list_arguments_must_be_exactly_list(func, args, bad):
    call = [bad if a == "ir_list" else a for a in args]
    with pytest.raises(TypeError) as e:
        func(*call)
    text = str(e.value)
    assert "ir_list" in text and "list" in text and type(bad).__name__ in text


def test_real_wait_time_deduction_by_successor_class():
    a, b, c, d, e = fix(10, 2), overlap(4), fix(9, 1), fake(7, 1, irhead=0), fix(8, 3)
    nodes = [a, b, c, d, e]
    assert R.calculate_real_wait_time(1, nodes) is nodes
    assert a.real_wait_time == 10 - 4  # OverlapIR: its wait_time
    R.calculate_real_wait_time(3, nodes)
    assert c.real_wait_time == 9 - 0  # FakeIR: its irhead
    R.calculate_real_wait_time(4, nodes)
    assert d.real_wait_time == 7 - 3  # any other: its overhead


def test_real_wait_time_may_go_negative_and_index_zero_wraps():
    a, b = fix(1, 1), fix(2, 5)
    R.calculate_real_wait_time(1, [a, b])
    assert a.real_wait_time == -4
    R.calculate_real_wait_time(0, [a, b])  # previous node is the last one
    assert b.real_wait_time == 2 - 1


@pytest.mark.parametrize("index, value", [(True, 1), (1.9, 1), (2.0, 2)])
def test_index_numbers_are_truncated(index, value):
    nodes = [fix(10, 1), fix(20, 2), fix(30, 3)]
    R.calculate_real_wait_time(index, nodes)
    assert nodes[value - 1].real_wait_time == [10, 20][value - 1] - [2, 3][value - 1]


def test_index_must_be_a_number():
    with pytest.raises(TypeError, match="index"):
        R.calculate_real_wait_time("1", [fix(1, 1), fix(1, 1)])
    with pytest.raises(IndexError):
        R.calculate_real_wait_time(2, [fix(1, 1), fix(1, 1)])


def test_functions_take_names_and_refuse_other_keywords():
    nodes = [fix(10, 1), fix(20, 2)]
    assert R.calculate_real_wait_time(ir_list=nodes, index=1) is nodes
    assert nodes[0].real_wait_time == 8
    assert R.order_process(ir_list=nodes) is nodes
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        R.order_process(nodes, x=1)
    with pytest.raises(TypeError, match="multiple values for argument 'ir_list'"):
        R.acq_olp_index(nodes, ir_list=nodes)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'ir_list'"):
        R.order_unfxir(0)


def test_order_process_walk():
    # [IRFrame, IRDelay]: the delay is last and gets its own wait; the frame loses the
    # delay's overhead.
    k = Kernel(base_clock=4e-9)
    frame = ops.IRFrame(1e8, 0, 0, kernel=k)
    delay = ops.IRDelay(40e-9, kernel=k)
    assert R.order_process([frame, delay]) is not None
    assert delay.real_wait_time == 10
    assert frame.real_wait_time == 6 - 2


def test_order_process_keeps_values_before_heads_and_setup_nodes():
    a, h, b, p = fix(9, 1, real_wait_time=77), head(20, 4), fix(9, 1), pre(1, 1)
    c = fix(12, 2)
    R.order_process([a, h, b, p, c])
    assert a.real_wait_time == 77  # followed by a head: untouched
    assert h.real_wait_time == 20 - 1  # a head's successor still writes it
    assert b.real_wait_time == 0  # followed by a set-up node: untouched
    assert p.real_wait_time == 1 - 2
    assert c.real_wait_time == 12  # last: its own wait
    R.order_process([b, c])
    assert (b.real_wait_time, c.real_wait_time) == (9 - 2, 12)


def test_order_process_followers():
    a, j = fix(9, 1), ops.IRJumpInside()
    b, ph = fix(9, 1), ops.IRPlaceholder()
    c, nop = fix(9, 1, real_wait_time=5), ops.IRNop()
    R.order_process([a, j])
    R.order_process([b, ph])
    R.order_process([c, nop])
    assert a.real_wait_time == 9 - 4
    assert b.real_wait_time == 9
    assert c.real_wait_time == 5


@pytest.mark.parametrize("only", [lambda: pre(7, 1), lambda: head(11, 4), lambda: fix(3, 1)])
def test_order_process_single_node_gets_its_wait(only):
    node = only()
    R.order_process([node])
    assert node.real_wait_time == node.wait_time


def test_order_process_empty():
    nodes = []
    assert R.order_process(nodes) is nodes


def test_order_unfxir_copies_the_sub_list():
    x, y = fix(10, 1), fix(6, 2)
    sub = [x, y]
    h = head(20, 4, sub=sub)
    h.ir_sub = sub
    out = R.order_unfxir(-1, [fix(1, 1), h])
    assert out == [x, y] and out is not sub and h.ir_sub is sub
    assert (x.real_wait_time, y.real_wait_time) == (8, 6)
    with pytest.raises(IndexError):
        R.order_unfxir(5, [h])


@pytest.mark.parametrize(
    "name, signature",
    [
        ("acq_olp_index", "(ir_list)"),
        ("order_unfxir", "(index, ir_list)"),
        ("order_process", "(ir_list)"),
        ("calculate_real_wait_time", "(index, ir_list)"),
        ("set_kernel", "(func)"),
    ],
)
def test_module_functions_are_module_built_ins(name, signature):
    # Not exported, but public: each prints and explains itself as a built-in of the module.
    fn = getattr(R, name)
    assert repr(fn) == f"<built-in function {name}>"
    assert (fn.__name__, fn.__qualname__, fn.__module__) == (name, name, "tarvik.vexel._rules")
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ and "Returns" in fn.__doc__


def test_wrapped_expanders_keep_their_names_and_signature():
    wrapped = vars(R.TimingRule)["append_fixir"]
    assert (wrapped.__qualname__, wrapped.__module__) == ("TimingRule.append_fixir",
                                                          "tarvik.vexel._rules")
    assert str(inspect.signature(R.TimingRule().append_fixir)) == "(ir)"
    assert "FixIR" in wrapped.__doc__
