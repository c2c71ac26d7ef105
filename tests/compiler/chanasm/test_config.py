"""Loading the module: export list, configuration table, setter, alignment, QNumber, the
exception class and the class tree."""

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca

EXPORTS = [
    "AssemblyError", "GenTagMixin", "Assembler", "TVKCommand", "vxw_config", "QInsWait",
    "QInsWaitTrig", "QInsEnd", "QInsFrame", "QInsEnvelop", "QInsJumpWithJudge", "QInsJump",
    "QInsJumpWithReg", "QInsCapture", "QInsMov", "QInsIncPhase", "QInsPlayZero", "QInsPlayWave",
    "QInsResetF",
]


def test_export_list_and_wholesale_import():
    assert ca.__all__ == EXPORTS
    ns = {}
    exec("from tarvik.compiler.chanasm import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(EXPORTS)
    for private in ("QNumber", "global_config", "_ProbeCommand", "_QInsPTrigDelay",
                    "_QInsPWaitTrig", "_QInsPJump", "HAS_WAVEFORM"):
        assert private not in ns
    # the host modules and names the body binds
    for name in ("struct", "copy", "uuid", "Union", "List", "Tuple", "Dict", "dataclass",
                 "ChainMap", "np"):
        assert hasattr(ca, name), name


def test_config_table_at_load():
    cfg = ca.global_config
    assert list(cfg) == ["play_zero_step", "OUTSrate", "capture_step", "max_capture_width",
                         "envelope_dtype", "envelope_step", "envelope_quant", "envelope_cache",
                         "envelope_head"]
    for key, value, kind in [("play_zero_step", 32, int), ("OUTSrate", 8e9, float),
                             ("capture_step", 1.6e-8, float), ("max_capture_width", 2.048e-6, float),
                             ("envelope_step", 64, int), ("envelope_quant", 16383, int),
                             ("envelope_cache", 204800, int)]:
        assert cfg[key] == value and type(cfg[key]) is kind, key
    assert cfg["envelope_dtype"] is np.int16
    head = cfg["envelope_head"]
    assert head.dtype == np.int16 and head.shape == (16,)
    assert head.tobytes() == bytes.fromhex("0200000000000010") + bytes(24)


def test_vxw_config_writes_the_live_table(config):
    assert ca.vxw_config("envelope_step", 32) is None
    assert config["envelope_step"] == 32
    assert ca._align_envelope_step(33) == 64
    ca.vxw_config(name="new_key", value=[1])
    assert config["new_key"] == [1]
    with pytest.raises(TypeError):
        ca.vxw_config("only_name")


def test_rebinding_the_table_is_seen(config):
    saved = ca.global_config
    try:
        ca.global_config = dict(saved, OUTSrate=4e9)
        assert ca.TVKCommand.frequency_normalization32(1e9) == 1073741824
    finally:
        ca.global_config = saved
    assert ca.TVKCommand.frequency_normalization32(1e9) == 536870912


def test_missing_key_is_a_key_error(config):
    del config["OUTSrate"]
    with pytest.raises(KeyError):
        ca.TVKCommand.frequency_normalization32(1e9)


@pytest.mark.parametrize("nbytes, aligned", [(0, 0), (1, 64), (64, 64), (65, 128), (10.5, 64),
                                             (128, 128)])
def test_align_envelope_step(nbytes, aligned):
    result = ca._align_envelope_step(nbytes)
    assert result == aligned and type(result) is int


def test_align_envelope_step_refuses_text():
    with pytest.raises(TypeError):
        ca._align_envelope_step("64")


def test_qnumber_conversions():
    q = ca.QNumber()
    assert repr(q) == "QNumber(0)"
    assert (int(q), float(q), str(q), bool(q)) == (0, 0.0, "0", False)
    assert type(float(q)) is float
    q.value = 2.5e-07
    assert repr(q) == "QNumber(2.5e-07)"
    assert (int(q), float(q), str(q), bool(q)) == (0, 2.5e-07, "2.5e-07", True)
    q.value = "12"
    assert (int(q), str(q)) == (12, "12")
    q.value = "x"
    with pytest.raises(ValueError):
        int(q)


def test_qnumber_has_no_arithmetic_and_identity_equality():
    a, b = ca.QNumber(), ca.QNumber()
    assert a != b and a != 0 and a == a
    assert len({a, b}) == 2
    for op in (lambda: a + 1, lambda: 1 - a, lambda: a * 2, lambda: a / 2, lambda: a < 1):
        with pytest.raises(TypeError):
            op()
    with pytest.raises(TypeError):
        [0, 1][a]
    with pytest.raises(TypeError):
        ca.QNumber(1)


def test_assembly_error_is_its_own_runtime_error():
    assert issubclass(ca.AssemblyError, RuntimeError)
    assert ca.AssemblyError.__module__ == "tarvik.compiler.chanasm"
    try:
        import tarvik.vexel.opnodes as ops
    except ImportError:
        return
    assert ops.AssemblyError is not ca.AssemblyError
    assert not issubclass(ca.AssemblyError, ops.AssemblyError)


def test_generate_tag_is_fresh_hex():
    mixin = ca.GenTagMixin()
    tags = {mixin.generate_tag for _ in range(200)}
    assert len(tags) == 200
    assert all(len(t) == 10 and set(t) <= set("0123456789abcdef") for t in tags)
    with pytest.raises(AttributeError):
        mixin.generate_tag = "x"


TREE = [
    ("TVKCommand", None, []), ("_ProbeCommand", None, []),
    ("QInsEnvelop", "TVKCommand", ["envelop"]), ("QInsFrame", "TVKCommand", ["freq"]),
    ("QInsResetF", "TVKCommand", ["type", "frame"]),
    ("QInsMov", "TVKCommand", ["reg", "value", "type"]), ("QInsWaitTrig", "TVKCommand", []),
    ("QInsIncPhase", "TVKCommand", ["phase", "frame"]), ("QInsPlayZero", "TVKCommand", ["width"]),
    ("QInsPlayWave", "TVKCommand", ["frame", "envelop", "amp", "attach_freq", "attach_phase"]),
    ("QInsWait", "TVKCommand", []), ("QInsJump", "TVKCommand", ["target"]),
    ("QInsJumpWithReg", "TVKCommand", ["reg", "value", "target"]),
    ("QInsJumpWithJudge", "TVKCommand", ["value", "mask", "target"]),
    ("QInsEnd", "TVKCommand", []), ("QInsCapture", "TVKCommand", ["width", "probe_delay"]),
    ("_QInsPTrigDelay", "_ProbeCommand", ["delay"]), ("_QInsPWaitTrig", "_ProbeCommand", []),
    ("_QInsPJump", "_ProbeCommand", ["target"]),
]


@pytest.mark.parametrize("name, base, fields", TREE)
def test_class_tree(name, base, fields):
    import dataclasses
    cls = getattr(ca, name)
    assert cls.__module__ == "tarvik.compiler.chanasm" and cls.__qualname__ == name
    assert str(cls) == f"<class 'tarvik.compiler.chanasm.{name}'>"
    assert cls.__bases__ == ((object,) if base is None else (getattr(ca, base),))
    assert [f.name for f in dataclasses.fields(cls)] == ["tag"] + fields
    assert cls.__hash__ is None


def test_roots_are_unrelated_and_assembler_is_a_tag_mixin():
    assert not issubclass(ca._ProbeCommand, ca.TVKCommand)
    assert not issubclass(ca.TVKCommand, ca._ProbeCommand)
    assert not issubclass(ca.QInsCapture, ca._ProbeCommand)
    assert ca.Assembler.__bases__ == (ca.GenTagMixin,)
    assert not issubclass(ca.TVKCommand, ca.GenTagMixin)


def test_field_defaults_are_the_only_class_values():
    assert ca.QInsResetF("t", "all").frame == "" and ca.QInsResetF.frame == ""
    assert ca.QInsMov("t", 1, 2).type == "=" and ca.QInsMov.type == "="
    cap = ca.QInsCapture("t", 1e-7)
    assert cap.probe_delay == 0 and type(cap.probe_delay) is int and ca.QInsCapture.probe_delay == 0
    assert not hasattr(ca.QInsPlayWave, "frame")
