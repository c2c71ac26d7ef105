"""Simulating kernels and their shared one-entry simulator cache; scope kernels."""

import pytest

from tests.vexel.kernel.kit import K, build, fn

import tarvik.vexel._simulator as sim

vx = fn


@K.kernel
def simple(n: vx.Var = 1):
    vx.IRNop()


def test_parse_resets_then_analyzes():
    k = simple()
    s = k.simulator
    assert isinstance(s, sim.WaveTimingSimulator) and s.kernel is k
    assert s.events == ["init", "reset", "analyze"]
    assert k.Simulator is sim.WaveTimingSimulator and k._Simulator is sim.WaveTimingSimulator
    assert k.clear() is None and s.events[-1] == "reset" and k.instruction_list == []
    assert k.parse() is k.instruction_list and s.events[-2:] == ["reset", "analyze"]


def test_one_cache_for_all_kernels():
    a = simple()
    sa = a.simulator
    b = simple()  # constructing a simulating kernel empties the cache
    sb = b.simulator
    assert sb is not sa and sb.kernel is b
    again = a.simulator
    assert again is not sa and again.events == ["init"]  # a fresh simulator saw no reset
    assert b.simulator is not sb


def test_construction_builds_no_simulator():
    made = []

    class Counting(sim.WaveTimingSimulator):
        def __init__(self, kernel):
            made.append(kernel)
            super().__init__(kernel)

    k = K.SimulationKernel(simple.__wrapped__, (), {})
    assert made == [] and k.instruction_list == []
    k.Simulator = Counting
    assert made == []
    k.parse()
    assert made == [k]


def test_assigning_simulator_clears_every_cached_simulator():
    class Other(sim.WaveTimingSimulator):
        pass

    a = simple()
    sa = a.simulator
    b = simple()
    b.Simulator = Other
    assert type(b.simulator) is Other and b.simulator.kernel is b
    assert a.simulator is not sa
    assert K.SimulateMixin._simulator.cache_info().maxsize == 1


def test_simulator_errors_pass_through():
    class Broken:
        def __init__(self, kernel):
            pass

        def reset(self):
            raise RuntimeError("reset failed")

    k = simple()
    k.Simulator = Broken
    with pytest.raises(RuntimeError, match="reset failed"):
        k.parse()


def test_scope_kernel_shares_and_copies():
    parent = build("""
        def k(a: vx.Reg = 0, b: vx.Reg = 1):
            w: vx.Waveform = 'wave'
    """)
    parent.frame_idx = 3
    scope = K.ScopeKernel.from_kernel(parent)
    assert type(scope) is K.ScopeKernel and scope.parent is parent
    for attr in ["name", "func_args", "func_kwargs", "top_src", "top_node", "var_symbol",
                 "frame_symbol", "envelope_symbol", "register_symbol", "instr_target_map",
                 "jail_tag", "compile_params", "pass_params"]:
        assert getattr(scope, attr) is getattr(parent, attr), attr
    assert (scope.register_idx, scope.frame_idx) == (2, 3)
    assert scope.instruction_list == [] and scope.instruction_list is not parent.instruction_list
    assert scope.waveform_symbol == {} and parent.waveform_symbol == {"w": "wave"}
    for attr in ("Simulator", "simulator"):
        with pytest.raises(NotImplementedError):
            getattr(scope, attr)
    nested = K.ScopeKernel.from_kernel(scope)
    assert nested.var_symbol is parent.var_symbol and nested.parent is scope


def test_bare_scope_kernel():
    parent = build("def k(): pass")
    scope = K.ScopeKernel(parent)
    assert scope.parent is parent and scope.name == "" and scope.top_src is None
    with pytest.raises(TypeError):
        K.ScopeKernel()


def test_metaclass_passes_class_creation_on():
    class Mine(K.Kernel):
        def show(self):
            return "mine"

    assert type(Mine) is K.VexelKernel and Mine().show() == "mine"
    made = K.VexelKernel("Made", (K.Kernel,), {"max_frame": 2})
    assert made.max_frame == 2 and made.__mro__[1] is K.Kernel


def test_subclass_overrides_are_dispatched():
    calls = []

    class Traced(K.Kernel):
        def clear(self):
            calls.append("clear")
            super().clear()

        def visit_Constant(self, node):
            calls.append(node.value)
            return super().visit_Constant(node)

    k = Traced(src="def k():\n    'doc'\n")
    k.parse()
    assert calls == ["clear", "doc"] and k.instruction_list == ["doc"]
