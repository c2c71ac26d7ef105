"""What the translator module binds."""

import copy
import typing

import numpy as np

import tarvik.vexel._translate as tr
import tarvik.vexel.opnodes as ops

IMPORTED = [
    "IRNop", "FixIR", "IRDelay", "PreIR", "UnfixIR", "OverlapIR", "IRWait", "IRArbWaveform",
    "IRTimingPlaceholder", "IRWaveform", "IRDemodule", "FakeIR", "IREnvelope",
    "IRComplexEnvelope", "IRFreqlist", "IRPlaceholder", "JumpImmIR", "IRBase", "IRFrame",
    "IRPlayImm", "global_config",
]


def test_namespace():
    assert tr.__all__ == ["NormalTranslator", "PlayDDRTranslator"]
    assert tr.np is np and tr.copy is copy
    assert (tr.TYPE_CHECKING, tr.List, tr.Union) == (False, typing.List, typing.Union)
    for name in IMPORTED:
        assert getattr(tr, name) is getattr(ops, name)
    assert not hasattr(tr, "Kernel")


def test_classes_are_ordinary_classes():
    assert tr.NormalTranslator.__bases__ == (object,)
    assert tr.PlayDDRTranslator.__bases__ == (tr.NormalTranslator,)
    assert type(tr.NormalTranslator) is type
    body = [k for k in vars(tr.NormalTranslator) if not k.startswith("__")]
    assert body == ["get_longest_len", "gen_program", "get_envelope", "get_waveform",
                    "get_freqlist", "get_demodulation", "translate_ir"]
    assert [k for k in vars(tr.PlayDDRTranslator) if not k.startswith("__")] == [
        "get_arb", "translate_ir"]
    t = tr.PlayDDRTranslator()
    t.extra = 1  # instances take attributes
    assert isinstance(vars(tr.NormalTranslator)["get_longest_len"], staticmethod)
