"""The module as a whole: its names, the rule protocol, BaseRule and set_kernel."""

import copy
import functools

import numpy
import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.support.kernel import Kernel
from tests.vexel.rules.rulenodes import fix, head, make

RULES = [
    "BaseRule", "BranchRule", "TimingRule", "PreConfigRule", "EnvelopeRule", "AddJumpRule",
    "JumpRule", "WitiRule", "WtgAlign", "ReTagRule", "PlayDDRRule", "LoopRule",
    "SelectJumpTypeRule",
]


def test_export_list():
    assert R.__all__ == [
        "BaseRule", "BranchRule", "TimingRule", "EnvelopeRule", "AddJumpRule", "WitiRule",
        "ReTagRule", "PreConfigRule", "WtgAlign", "PlayDDRRule", "SelectJumpTypeRule",
    ]


def test_module_names():
    assert R.copy is copy and R.np is numpy and R.functools is functools
    for name in ops.__all__:
        assert getattr(R, name) is getattr(ops, name)
    for name in ["acq_olp_index", "order_unfxir", "order_process", "calculate_real_wait_time",
                 "set_kernel"]:
        assert callable(getattr(R, name))
    defined = [k for k in vars(R) if k in RULES]
    assert defined == RULES


@pytest.mark.parametrize("name", RULES)
def test_rule_classes(name):
    cls = getattr(R, name)
    assert cls.__module__ == "tarvik.vexel._rules" and cls.__qualname__ == name
    if name == "BaseRule":
        assert cls.__bases__ == (object,)
    else:
        assert cls.__bases__ == (R.BaseRule,)
    rule = cls()
    assert rule.ir_list == [] and rule.ir_list is not cls().ir_list
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        cls(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        cls(x=1)
    # a caller's subclass runs the base constructor through super()
    sub = type("Mine", (cls,), {"__init__": lambda self: super(sub, self).__init__()})
    assert sub().ir_list == []
    obj = sub()
    obj.extra = 1  # plain objects take attributes of their own


@pytest.mark.parametrize("name", RULES)
def test_order_ins_refuses_ir_list_and_self_keywords(name):
    rule = getattr(R, name)()
    with pytest.raises(TypeError, match="multiple values for argument 'ir_list'"):
        rule.order_ins([], ir_list=[])
    with pytest.raises(TypeError, match="multiple values for argument 'self'"):
        rule.order_ins([], self=rule)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'ir_list'"):
        rule.order_ins()


def test_base_rule_order_ins():
    a, b = fix(1, 1), fix(2, 1)
    given = [a, b]
    out = R.BaseRule().order_ins(given, base_clock=4e-9, kernel=None, anything=3)
    assert out == [a, b] and out is not given
    with pytest.raises(TypeError) as e:
        R.BaseRule().order_ins((a, b))
    assert "ir_list" in str(e.value) and "list" in str(e.value) and "tuple" in str(e.value)


def test_set_kernel_stamps_fillers_of_the_result():
    k = Kernel(base_clock=4e-9)
    src = make(ops.FixIR, wait=1, over=1, kernel=k)
    d, w = ops.IRDelay(8e-9), ops.IRWaitDDR()
    h = head(20, 4)
    h.ir_sub = [d, w]
    nop = ops.IRNop()
    calls = []

    def method(rule, ir):
        """Docs."""
        calls.append((rule, ir))
        return [h, nop]

    wrapped = R.set_kernel(method)
    assert wrapped.__name__ == "method" and wrapped.__doc__ == "Docs."
    assert wrapped.__wrapped__ is method
    assert wrapped("rule", src) == [h, nop]
    assert calls == [("rule", src)]
    assert nop.kernel is k and d.kernel is k
    assert w.kernel is None and h.kernel is None


def test_set_kernel_source_and_errors():
    k = Kernel()
    src = make(ops.FixIR, kernel=k)
    nop = ops.IRNop()
    one = R.set_kernel(lambda ir: [nop])
    one(src)  # a single positional argument is the source
    assert nop.kernel is k
    ran = []
    with pytest.raises(IndexError):
        R.set_kernel(lambda *a: ran.append(1))()
    assert ran == []
    bad = R.set_kernel(lambda ir: 5)
    with pytest.raises(TypeError):
        bad(src)


def test_set_kernel_binds_as_a_method():
    k = Kernel()

    class Rule:
        @R.set_kernel
        def fill(self, ir):
            return [ir, ops.IRNop()]

    src = make(ops.FixIR, kernel=k)
    out = Rule().fill(src)
    assert out[1].kernel is k
    assert Rule.fill.__qualname__.endswith("Rule.fill")


def test_timing_rule_method_names():
    for name in ["append_fakeir", "append_preir", "append_unfixir", "append_fixir",
                 "append_overlapir", "append_reconstitutionir", "order_overlap"]:
        method = getattr(R.TimingRule, name)
        assert method.__name__ == name
        assert method.__qualname__ == "TimingRule." + name
        assert method.__module__ == "tarvik.vexel._rules"
    body = [k for k in vars(R.TimingRule) if not k.startswith("__") or k == "__init__"]
    assert body == ["__init__", "order_ins", "insert_ir", "append_fakeir", "append_preir",
                    "append_unfixir", "append_fixir", "append_overlapir",
                    "append_reconstitutionir", "order_overlap"]


def test_category_tests_follow_registration():
    # a class made a virtual subclass of a category after the rules met its instances
    cls = type("Late", (ops.IRBase,), {"wait_time": 0, "overhead": 0,
                                        "_pack_cmd": lambda s: "", "_check_attr": lambda s: None})
    node = cls()
    assert R.PreConfigRule().order_ins([fix(1, 1), node])[0] is not node
    ops.PreIR.register(cls)
    assert R.PreConfigRule().order_ins([fix(1, 1), node])[0] is node


def test_category_tests_agree_with_isinstance_after_changes():
    class Shape(ops.IRBase):
        wait_time = overhead = 0

        def _pack_cmd(self):
            return ""

        def _check_attr(self):
            return None

    class Other(ops.PreIR):
        pass

    node = Shape()
    first = fix(1, 1)
    assert R.PreConfigRule().order_ins([first, node]) == [first, node]
    node.__class__ = Other
    assert R.PreConfigRule().order_ins([first, node]) == [node, first]
    Shape.__bases__ = (ops.PreIR,)
    shape = Shape()
    moved = R.PreConfigRule().order_ins([first, shape])[0] is shape
    assert moved == isinstance(shape, ops.PreIR)
