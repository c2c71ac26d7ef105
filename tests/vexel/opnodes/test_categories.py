"""The nine timing categories: defaults, own attributes, SimIRType, target resolution, MRO."""

import enum

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops

CATEGORIES = ["PreIR", "UnfixIR", "FixIR", "LoadDDRIR", "OverlapIR", "FakeIR", "SimulationIR",
              "ReconstitutionIR", "JumpImmIR"]

BODY = {
    "PreIR": ["__init__", "__str__", "overhead", "wait_time", "_pack_cmd", "_check_attr"],
    "UnfixIR": ["__init__", "overhead", "wait_time", "_pack_cmd", "_check_attr", "fetch_ir"],
    "FixIR": ["__init__", "overhead", "wait_time", "_pack_cmd", "_check_attr"],
    "LoadDDRIR": ["__init__", "_pack_cmd", "_check_attr", "overhead", "wait_time"],
    "OverlapIR": ["__init__", "overhead", "wait_time", "_pack_cmd", "_check_attr"],
    "FakeIR": ["__init__", "overhead", "wait_time", "_pack_cmd", "_check_attr"],
    "SimulationIR": ["SimIRType", "__init__", "sim_data", "duration", "overhead", "wait_time",
                     "_pack_cmd", "_check_attr"],
    "ReconstitutionIR": ["__init__", "overhead", "wait_time", "_pack_cmd", "_check_attr"],
    "JumpImmIR": ["__init__", "mapping_target", "overhead", "wait_time", "_pack_cmd",
                  "_check_attr"],
}

OWN_ATTRIBUTES = {
    "UnfixIR": {"ir_sub": [], "irhead": 0},
    "LoadDDRIR": {"wait_trig": False, "b_width": 2, "mode": 0},
    "SimulationIR": {"sim_ir_type": 0},
    "JumpImmIR": {"target": None, "cmd_idx": 0},
}


@pytest.mark.parametrize("name", CATEGORIES)
def test_bare_category_is_a_silent_node(name):
    cls = getattr(ops, name)
    assert cls.__bases__ == (ops.IRBase,)
    node = cls()
    assert node.overhead == 0 and node.wait_time == 0
    assert str(node) == "" and len(node) == 0 and not node
    for prop in ("overhead", "wait_time"):
        with pytest.raises(AttributeError, match=rf"^property '{prop}' of '{name}' object has no setter$"):
            setattr(node, prop, 1)
        with pytest.raises(AttributeError, match=rf"^property '{prop}' of '{name}' object has no deleter$"):
            delattr(node, prop)


@pytest.mark.parametrize("name", CATEGORIES)
def test_members_in_class_body_order(name):
    cls = getattr(ops, name)
    assert [k for k in vars(cls) if k in BODY[name]] == BODY[name]
    assert list(vars(cls))[:2] == ["__module__", "__doc__"] and cls.__doc__.startswith("Category of ")


@pytest.mark.parametrize("name", CATEGORIES)
def test_category_attributes_after_the_base_ones(name, kernel):
    node = getattr(ops, name)(kernel=kernel, other="ignored")
    own = OWN_ATTRIBUTES.get(name, {})
    assert list(vars(node)) == ["tag", "real_wait_time", "line", "kernel", "index_map", *own]
    assert {k: getattr(node, k) for k in own} == own
    assert node.kernel is kernel


@pytest.mark.parametrize("name", CATEGORIES)
def test_category_constructor_is_keyword_only(name):
    with pytest.raises(TypeError, match=rf"{name}.__init__\(\) takes 1 positional argument"):
        getattr(ops, name)(1)


def test_only_some_categories_offer_extra_operations():
    has = {name: [op for op in ("fetch_ir", "mapping_target", "sim_data", "duration", "SimIRType")
                  if hasattr(getattr(ops, name), op)] for name in CATEGORIES}
    assert has == {"PreIR": [], "UnfixIR": ["fetch_ir"], "FixIR": [], "LoadDDRIR": [],
                   "OverlapIR": [], "FakeIR": [], "ReconstitutionIR": [],
                   "SimulationIR": ["sim_data", "duration", "SimIRType"],
                   "JumpImmIR": ["mapping_target"]}


def test_sim_ir_type_flag_enumeration():
    kind = ops.SimulationIR.SimIRType
    assert issubclass(kind, enum.IntFlag)
    assert [(m.name, m.value) for m in kind.__members__.values()] == [
        ("NORMAL", 0), ("WAIT", 1), ("BRANCH", 2), ("LOOP", 4), ("JUMP", 8), ("IGNORE", 128)]
    assert kind.IGNORE == 128 and kind.WAIT | kind.LOOP == 5
    assert kind.__qualname__ == "SimulationIR.SimIRType"
    node = ops.SimulationIR()
    assert node.SimIRType is kind and node.sim_ir_type is kind.NORMAL and node.sim_ir_type == 0


def test_sim_data_is_float64_zeros_of_the_node_duration():
    data = ops.SimulationIR().sim_data(1, 2, key=3)
    assert data.dtype == np.float64 and data.shape == (0,)

    class Long(ops.SimulationIR):
        duration = 5

    data = Long().sim_data()
    assert data.dtype == np.float64 and data.tolist() == [0.0] * 5


@pytest.mark.parametrize("wait, duration", [(3.7, 3), (-3.7, -3), (7, 7), (True, 1)])
def test_duration_truncates_the_wait_time(wait, duration):
    class Waiting(ops.SimulationIR):
        wait_time = wait

    assert Waiting().duration == duration and type(Waiting().duration) is int


def test_fetch_ir_appends_to_own_list_only():
    a, b = ops.UnfixIR(), ops.UnfixIR()
    child = ops.FixIR()
    assert a.fetch_ir(child) is None
    a.fetch_ir(ir=3)
    assert a.ir_sub == [child, 3] and b.ir_sub == []


@pytest.mark.parametrize("ir", [("x",), (1, 2), ()])
def test_fetch_ir_appends_a_tuple_as_one_item(ir):
    node = ops.IRWaitTrig()
    node.fetch_ir(ir)
    assert node.ir_sub == [ir] and node.ir_sub[0] is ir


class Target:
    tag = "t0"


@pytest.fixture
def jump(kernel):
    node = ops.JumpImmIR(kernel=kernel)
    node.target = Target()
    return node


def test_jump_without_kernel_resolves_to_zero():
    node = ops.JumpImmIR()
    node.cmd_idx = 9
    node.target = None  # not read without a kernel
    str(node)
    assert node.cmd_idx == 0


def test_jump_resolves_through_the_kernel_map_at_every_print(jump, kernel):
    str(jump)
    assert jump.cmd_idx == -1
    kernel.instr_target_map["t0"] = 17
    str(jump)
    assert jump.cmd_idx == 17
    kernel.instr_target_map["t0"] = 4
    jump.mapping_target()
    assert jump.cmd_idx == 4


def test_jump_with_kernel_and_no_target_fails_on_print(kernel):
    with pytest.raises(AttributeError, match="tag"):
        str(ops.JumpImmIR(kernel=kernel))


def test_first_listed_category_supplies_the_check(kernel):
    kernel.instr_target_map["t0"] = 3
    jump_first = type(ops.IRBase)("JumpFirst", (ops.JumpImmIR, ops.FixIR), {})
    fix_first = type(ops.IRBase)("FixFirst", (ops.FixIR, ops.JumpImmIR), {})
    a, b = jump_first(kernel=kernel), fix_first(kernel=kernel)
    a.target = b.target = Target()
    str(a), str(b)
    assert a.cmd_idx == 3 and b.cmd_idx == 0


def test_combined_categories_chain_every_constructor(kernel):
    both = type(ops.IRBase)("Both", (ops.UnfixIR, ops.SimulationIR), {})
    assert both.__mro__ == (both, ops.UnfixIR, ops.SimulationIR, ops.IRBase, ops.GenTagMixin,
                            ops.abc.ABC, object)
    node = both(kernel=kernel)
    # IRBase first, then the categories in reverse resolution order.
    assert list(vars(node)) == ["tag", "real_wait_time", "line", "kernel", "index_map",
                                "sim_ir_type", "ir_sub", "irhead"]
    assert isinstance(node, ops.UnfixIR) and isinstance(node, ops.SimulationIR)


def test_direct_category_call_reruns_the_rest_of_the_chain(kernel):
    both = type(ops.IRBase)("Both", (ops.UnfixIR, ops.SimulationIR), {})
    node = both()
    node.ir_sub.append(1)
    node.sim_ir_type = node.SimIRType.WAIT
    old_tag = node.tag
    ops.SimulationIR.__init__(node, kernel=kernel)
    assert node.tag != old_tag and node.kernel is kernel
    assert node.sim_ir_type is node.SimIRType.NORMAL
    assert node.ir_sub == [1]  # UnfixIR comes before SimulationIR: not re-run


def test_python_subclass_joins_the_chain(kernel):
    class Mine(ops.OverlapIR, ops.SimulationIR):
        def __init__(self, width, **kw):
            super().__init__(**kw)
            self.width = width

        @property
        def wait_time(self):
            return self.width * 2

    node = Mine(3, kernel=kernel)
    assert (node.width, node.kernel, node.wait_time, node.duration) == (3, kernel, 6, 6)
    assert node.sim_data().shape == (6,)


def test_methods_belong_to_the_class_that_defines_them():
    node = ops.IRJumpImmNormal(ops.IRNop())
    with pytest.raises(TypeError, match=r"^JumpImmIR\.mapping_target\(\) takes no arguments \(1 given\)$"):
        node.mapping_target(1)
    assert ops.IRBase.__dict__["__init__"].__objclass__ is ops.IRBase
    assert ops.FixIR.__dict__["overhead"].__objclass__ is ops.FixIR
    with pytest.raises(TypeError, match="'overhead' for 'FixIR' objects doesn't apply to a 'IRNop'"):
        ops.FixIR.__dict__["overhead"].__get__(ops.IRNop())
