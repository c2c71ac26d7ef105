"""What the translator module binds."""

import copy
import inspect
import typing

import numpy as np
import pytest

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


NT, DDR = tr.NormalTranslator, tr.PlayDDRTranslator


@pytest.mark.parametrize("fn, qualname, signature", [
    (tr.count_nops, "count_nops", "(start_index, ir_list)"),
    (tr.ir_calculate_time, "ir_calculate_time", "(index, ir_list)"),
    (tr.unfold_ir, "unfold_ir", "(ir_list)"),
    (NT.get_longest_len, "NormalTranslator.get_longest_len", "(ir_list)"),
    (NT.gen_program, "NormalTranslator.gen_program", "(self, /, ir_list, kernel)"),
    (NT.get_envelope, "NormalTranslator.get_envelope", "(self, /, ir_list, **kwargs)"),
    (NT.get_waveform, "NormalTranslator.get_waveform", "(self, /, ir_list)"),
    (NT.get_freqlist, "NormalTranslator.get_freqlist", "(self, /, ir_list)"),
    (NT.get_demodulation, "NormalTranslator.get_demodulation", "(self, /, ir_list)"),
    (NT.translate_ir, "NormalTranslator.translate_ir", "(self, /, ir_list, **kwargs)"),
    (DDR.get_arb, "PlayDDRTranslator.get_arb", "(ir_list, b_width)"),
    (DDR.translate_ir, "PlayDDRTranslator.translate_ir", "(self, /, ir_list, **kwargs)"),
])
def test_signatures(fn, qualname, signature):
    assert str(inspect.signature(fn)) == signature
    assert fn.__qualname__ == qualname
    assert fn.__doc__ and not fn.__doc__.startswith(fn.__name__)  # the text signature is split off


def test_module_functions_print_as_built_ins():
    for name in ("count_nops", "ir_calculate_time", "unfold_ir"):
        fn = getattr(tr, name)
        assert (repr(fn), fn.__module__) == (f"<built-in function {name}>", tr.__name__)


# Python twins of the translators' members (each class's own): the argument errors must read as
# theirs.
class Twin:
    @staticmethod
    def get_longest_len(ir_list):
        pass

    def gen_program(self, ir_list, kernel):
        pass

    def get_waveform(self, ir_list):
        pass

    def translate_ir(self, ir_list, **kwargs):
        pass

    @staticmethod
    def get_arb(ir_list, b_width):
        pass


def count_nops(start_index, ir_list):
    pass


def error_text(call):
    with pytest.raises(TypeError) as err:
        call()
    return str(err.value)


@pytest.mark.parametrize("cls, name, args, kw", [
    (NT, "get_longest_len", (), {}),
    (NT, "get_longest_len", ([], []), {}),
    (NT, "gen_program", ([],), {}),
    (NT, "gen_program", ([], None, None), {}),
    (NT, "gen_program", ([],), {"kernel": None, "ir_list": []}),
    (NT, "get_waveform", (), {"ir_list": [], "kernel": None}),
    (NT, "translate_ir", (), {"kernel": None}),
    (NT, "translate_ir", ([], []), {}),
    (DDR, "get_arb", ([],), {}),
    (DDR, "get_arb", ([], 2), {"ir_list": []}),
])
def test_argument_errors_read_as_a_def(cls, name, args, kw):
    ours = getattr(cls if isinstance(vars(cls).get(name), staticmethod) else cls(), name)
    twin = getattr(Twin if isinstance(vars(Twin)[name], staticmethod) else Twin(), name)
    expected = error_text(lambda: twin(*args, **kw)).replace("Twin.", f"{cls.__name__}.")
    assert error_text(lambda: ours(*args, **kw)) == expected


def test_module_function_argument_errors_read_as_a_def():
    for args, kw in [((0,), {}), ((0, [], 1), {}), ((0,), {"ir_list": [], "x": 1})]:
        assert error_text(lambda: tr.count_nops(*args, **kw)) == error_text(
            lambda: count_nops(*args, **kw))


@pytest.mark.parametrize("call, fname", [
    (lambda: tr.unfold_ir(()), "unfold_ir"),
    (lambda: tr.ir_calculate_time(0, None), "ir_calculate_time"),
    (lambda: NT().gen_program(None, None), "NormalTranslator.gen_program"),
    (lambda: NT().translate_ir((), kernel=None), "NormalTranslator.translate_ir"),
    (lambda: DDR().translate_ir(None, kernel=None), "PlayDDRTranslator.translate_ir"),
])
def test_list_parameters_refused_in_the_built_in_shape(call, fname):
    text = error_text(call)
    assert text.startswith(f"{fname}() argument 'ir_list' must be list, not ")
