"""The module frame: configuration table and setter, error class, export list, bound names."""

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops

EXPORTS = [
    "AssemblyError", "GenTagMixin", "IRBase", "PreIR", "vxw_config", "UnfixIR", "IRFrameRst",
    "IRWaitTrig", "FixIR", "OverlapIR", "ReconstitutionIR", "IRFrame", "IREnvelope",
    "IRComplexEnvelope", "IRNop", "IRDelay", "IRDemodule", "IRWaveform", "IRFreqlist", "IRProt",
    "IRPth", "IRMov", "IRJmov", "IRVxw", "IRNlw", "IRPlaceholder", "IRTimingPlaceholder",
    "IRPlaycImm", "IRWaitTrig", "IRJumpImmediate", "IRPlayImm", "IRCapture", "IRWait",
    "IRFrameAdd", "IRAdd", "FakeIR", "IRPlayDDRImm", "IRArbWaveform", "LoadDDRIR", "IRWaitDDR",
    "IRLoadDDRImm", "SimulationIR", "IRJumpInside", "IRLoadEvent", "IRJumpEvent", "IRClearEvent",
    "IRNativeLoop", "IRJumpImmNormal", "JumpImmIR", "IRWaitPoints", "IRLoop", "IRJumpConditional",
]

CONFIG = [
    ("play_zero_step", 32, int),
    ("OUTSrate", 8e9, float),
    ("capture_step", 1.6e-8, float),
    ("max_capture_width", 2.048e-6, float),
    ("envelope_dtype", np.int16, type),
    ("envelope_step", 64, int),
    ("envelope_quant", 16383, int),
    ("envelope_cache", 204800, int),
    ("envelope_cache_points", 131072, int),
    ("envelope_head", None, np.ndarray),
    ("IRWait_overhead", 5, int),
]


def test_config_table_keys_values_and_types_at_load():
    assert list(ops.global_config) == [key for key, _, _ in CONFIG]
    for key, value, kind in CONFIG:
        got = ops.global_config[key]
        assert type(got) is kind, key
        if value is not None:
            assert got == value, key
    assert ops.global_config["envelope_dtype"] is np.int16


def test_envelope_head_is_sixteen_int16():
    head = ops.global_config["envelope_head"]
    assert head.dtype == np.int16 and head.shape == (16,)
    assert head.tolist() == [2, 0, 0, 4096] + [0] * 12


def test_vxw_config_adds_a_key_at_the_end(config):
    assert ops.vxw_config("new_key", [1]) is None
    assert list(config)[-1] == "new_key" and len(config) == 12
    assert config["new_key"] == [1]


def test_vxw_config_replaces_in_place_keeping_order(config):
    order = list(config)
    ops.vxw_config(name="envelope_step", value="text is stored unchecked")
    assert list(config) == order
    assert config["envelope_step"] == "text is stored unchecked"


def test_vxw_config_writes_the_dict_the_module_exports(config):
    table = ops.global_config
    ops.vxw_config(3, 4)  # any hashable key is accepted
    assert ops.global_config is table and table[3] == 4


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("a",), {}, "vxw_config() missing 1 required positional argument: 'value'"),
        ((), {}, "vxw_config() missing 2 required positional arguments: 'name' and 'value'"),
        (("a", 1, 2), {}, "vxw_config() takes 2 positional arguments but 3 were given"),
        (("a", 1), {"name": "b"}, "vxw_config() got multiple values for argument 'name'"),
        (("a", 1), {"other": 2}, "vxw_config() got an unexpected keyword argument 'other'"),
    ],
)
def test_vxw_config_argument_errors(config, args, kwargs, message):
    before = dict(config)
    with pytest.raises(TypeError) as err:
        ops.vxw_config(*args, **kwargs)
    assert str(err.value) == message
    assert config == before


def test_vxw_config_unhashable_name(config):
    with pytest.raises(TypeError, match="unhashable"):
        ops.vxw_config(["x"], 1)


def test_assembly_error_is_a_runtime_error_with_its_args():
    assert ops.AssemblyError.__bases__ == (RuntimeError,)
    assert ops.AssemblyError.__module__ == "tarvik.vexel.opnodes"
    assert ops.AssemblyError("m").args == ("m",)
    assert ops.AssemblyError("IRCapture", "m").args == ("IRCapture", "m")


def test_export_list_follows_the_documented_order():
    assert type(ops.__all__) is list
    assert ops.__all__ == [name for name in EXPORTS if hasattr(ops, name)]


def test_full_export_list_once_every_class_exists():
    if not all(hasattr(ops, name) for name in EXPORTS):
        pytest.skip("instruction nodes not built yet")
    assert len(ops.__all__) == 52
    assert ops.__all__[7] == ops.__all__[28] == "IRWaitTrig"


def test_star_import_binds_the_exports_only():
    ns = {}
    exec("from tarvik.vexel.opnodes import *", ns)
    names = set(ns) - {"__builtins__"}
    assert names == set(ops.__all__)
    assert "global_config" not in names and "IRJumpImmTiming" not in names


def test_module_level_names_in_binding_order():
    import abc, enum, math, typing, uuid  # noqa: E401

    order = [k for k in vars(ops) if not k.startswith("__") or k == "__all__"]
    head = ["math", "uuid", "abc", "ceil", "Union", "List", "Tuple", "Dict", "TYPE_CHECKING",
            "IntFlag", "np", "__all__", "global_config", "vxw_config", "AssemblyError"]
    assert order[: len(head)] == head
    assert ops.math is math and ops.uuid is uuid and ops.abc is abc and ops.np is np
    assert ops.ceil is math.ceil and ops.IntFlag is enum.IntFlag
    assert ops.Union is typing.Union and ops.TYPE_CHECKING is False
