"""Constructors hand up the chain exactly the keywords that none of their parameters name, in the
caller's order, whether every keyword, none or only some of them pass on."""

import pytest

import tarvik.vexel.opnodes as ops


def spy_on(leaf, category):
    """A subclass of `leaf` whose chain runs a recorder right after `leaf`'s constructor."""
    seen = []

    class Recorder(category):
        def __init__(self, **kw):
            seen.append(kw)
            super().__init__(**kw)

    class Spy(leaf, Recorder):
        pass

    assert Spy.__mro__[1:3] == (leaf, Recorder)
    return Spy, seen


K = object()
MANY = {f"extra{i}": i for i in range(40)}


@pytest.mark.parametrize("leaf, category, args, kwargs, passed", [
    (ops.IRFrame, ops.PreIR, (1e8, 0, 3), {"kernel": K}, {"kernel": K}),
    (ops.IRFrame, ops.PreIR, (), {"freq": 1e8, "phase": 0, "idx": 3}, {}),
    (ops.IRFrame, ops.PreIR, (1e8,), {"kernel": K, "phase": 0, "other": 1, "idx": 3},
     {"kernel": K, "other": 1}),
    (ops.IRFrame, ops.PreIR, (), {"freq": 1e8, **MANY, "phase": 0, "idx": 3, "kernel": K},
     {**MANY, "kernel": K}),
    (ops.IRCapture, ops.FixIR, ([0], 1e-6, 0, 0),
     {"iq_data_store": False, "kernel": K, "double_fre_mode": True, "x": 2}, {"kernel": K, "x": 2}),
    (ops.IRJumpConditional, ops.UnfixIR, (1, 2, 3), {"jumpaddr": 4, "kernel": K}, {"kernel": K}),
    (ops.IRWaitTrig, ops.UnfixIR, (), {"kernel": K, "y": 3}, {"kernel": K, "y": 3}),
    (ops.IRWaitTrig, ops.UnfixIR, (), {}, {}),
])
def test_the_keywords_no_parameter_names_go_on(leaf, category, args, kwargs, passed):
    cls, seen = spy_on(leaf, category)
    node = cls(*args, **kwargs)
    assert [list(kw.items()) for kw in seen] == [list(passed.items())]
    assert node.kernel is passed.get("kernel")


def test_the_bound_keywords_are_the_nodes_own():
    cls, seen = spy_on(ops.IRFrame, ops.PreIR)
    node = cls(1e8, idx=5, other="x", phase=0.5)
    assert seen == [{"other": "x"}]
    assert (node.freq, node.phase, node.idx) == (1e8, 0.5, 5)
