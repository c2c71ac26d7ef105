"""Loading the builder module: chanasm's export list re-bound, the optional waveforms library,
the class tree, Wave.Tag and the placeholder command."""

import copy
import enum
import sys

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca
import tarvik.compiler.qbuilder as qb

CHANASM_EXPORTS = [
    "AssemblyError", "GenTagMixin", "Assembler", "TVKCommand", "vxw_config", "QInsWait",
    "QInsWaitTrig", "QInsEnd", "QInsFrame", "QInsEnvelop", "QInsJumpWithJudge", "QInsJump",
    "QInsJumpWithReg", "QInsCapture", "QInsMov", "QInsIncPhase", "QInsPlayZero", "QInsPlayWave",
    "QInsResetF",
]


def test_chanasm_exports_are_bound_and_private_names_are_not():
    for name in CHANASM_EXPORTS:
        assert getattr(qb, name) is getattr(ca, name), name
    for private in ("QNumber", "_ProbeCommand", "global_config", "_align_envelope_step"):
        assert not hasattr(qb, private), private
    assert not hasattr(qb, "__all__")
    assert qb.copy is copy and qb.np is np and qb.IntEnum is enum.IntEnum


CLASS_TREE = [
    ("QInsPlaceholder", "TVKCommand"),
    ("Wave", "GenTagMixin"),
    ("Frame", "Wave"),
    ("Envelope", "Wave"),
    ("Signal", "Wave"),
    ("InstructionQ", "GenTagMixin"),
    ("InsChannel", "InstructionQ"),
    ("InsIF", "InsChannel"),
    ("InsElse", "InsChannel"),
    ("InsLoop", "InsChannel"),
]


@pytest.mark.parametrize("name,base", CLASS_TREE)
def test_class_tree(name, base):
    cls = getattr(qb, name)
    assert cls.__bases__ == (getattr(qb, base),)
    assert cls.__module__ == "tarvik.compiler.qbuilder" and cls.__qualname__ == name
    assert str(cls) == f"<class 'tarvik.compiler.qbuilder.{name}'>"


def test_operation_order_of_instruction_queue():
    ops = [k for k in vars(qb.InstructionQ) if not k.startswith("__") or k in
           ("__init__", "__enter__", "__exit__")]
    assert ops == [
        "__init__", "__enter__", "__exit__", "clear", "length", "ins_frame", "ins_envelope",
        "evlp_gaussian", "evlp_cospulse", "evlp_square", "_append_ins", "_map_var",
        "wait_for_trigger", "ins_variable", "ins_add", "ins_reset_frame", "inc_phase",
        "play_wave", "play_zero", "wait", "end", "capture", "_compile", "compile", "lookup"]
    assert [k for k in vars(qb.InsChannel) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "clear", "ins_frame", "ins_envelope", "ins_if", "ins_else", "ins_loop"]


def test_wave_tag_enumeration():
    assert issubclass(qb.Wave.Tag, enum.IntEnum)
    assert [(m.name, int(m)) for m in qb.Wave.Tag] == [
        ("none", 0), ("frame", 1), ("envelope", 2), ("signal", 3)]
    assert qb.Frame.Tag is qb.Wave.Tag and qb.Signal.Tag.signal == 3
    assert qb.Wave.Tag.__qualname__ == "Wave.Tag"


def test_placeholder_is_a_bare_command():
    ph = qb.QInsPlaceholder(tag="p1")
    assert isinstance(ph, qb.TVKCommand)
    assert repr(ph) == "QInsPlaceholder(tag='p1')"
    assert ph == qb.QInsPlaceholder("p1") and ph != qb.QInsWait("p1")
    assert [k for k in vars(qb.QInsPlaceholder) if not k.startswith("__")] == []
    assert bytes(ph) == bytes(32)


def test_with_library_flag_and_module():
    pytest.importorskip("waveforms")
    assert qb.HAS_WAVEFORM is True and qb.wf is sys.modules["waveforms"]


def test_without_library_module_loads_silently(python, no_waveforms):
    out = python(no_waveforms + "import tarvik.compiler.qbuilder as qb\n"
                 "print(qb.HAS_WAVEFORM, hasattr(qb, 'wf'))\n")
    assert out == ["False False"]


def test_other_import_failure_of_library_ends_the_load(python):
    out = python(
        "import sys, types\n"
        "import importlib.abc\n"
        "class Finder(importlib.abc.MetaPathFinder):\n"
        "    def find_spec(self, name, path, target=None):\n"
        "        if name == 'waveforms':\n"
        "            raise ZeroDivisionError('broken library')\n"
        "sys.meta_path.insert(0, Finder())\n"
        "try:\n"
        "    import tarvik.compiler.qbuilder\n"
        "except Exception as e:\n"
        "    err = e if isinstance(e, ZeroDivisionError) else e.__cause__\n"
        "    print('failed', type(err).__name__, err)\n"
        "print('tarvik.compiler.qbuilder' in sys.modules)\n")
    assert out == ["failed ZeroDivisionError broken library", "False"]


def test_library_stand_in_is_used_when_present(python):
    out = python(
        "import sys, types\n"
        "wf = types.ModuleType('waveforms')\n"
        "class Waveform: pass\n"
        "wf.Waveform = Waveform\n"
        "sys.modules['waveforms'] = wf\n"
        "import tarvik.compiler.qbuilder as qb\n"
        "print(qb.HAS_WAVEFORM, qb.wf is wf)\n")
    assert out == ["True True"]
