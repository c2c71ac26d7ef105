"""The default translator's tables and result, and the DDR playback translator."""

import sys

import numpy as np
import pytest

import tarvik.vexel._translate as tr
import tarvik.vexel.opnodes as ops


def env(samples, kernel, q=None):
    return ops.IREnvelope(np.asarray(samples, float), q, kernel=kernel)


def cenv(i, q, kernel):
    return ops.IRComplexEnvelope(np.asarray(i, float), np.asarray(q, float), kernel=kernel)


def test_envelope_layout_example(play, make_kernel):
    kernel = make_kernel()
    A = env(np.linspace(0.1, 0.2, 100), kernel)
    B = cenv(np.full(50, 0.3), np.full(50, -0.3), kernel)
    C = env(np.full(20, 0.5), kernel, q=np.full(20, -0.5))
    P = play()
    cache, rest = tr.NormalTranslator().get_envelope([A, B, P, C], kernel=kernel)
    assert rest == [P]
    assert cache.dtype == np.float64 and cache.shape == (131072,)
    assert (A.envelope_slice, B.envelope_slice, C.envelope_slice) == (
        slice(0, 100, 1), slice(100, 150, 1), slice(150, 190, 1))
    assert B.q_half_offset == 65536 and not hasattr(A, "q_half_offset")
    expected = np.zeros(131072)
    expected[0:100] = np.linspace(0.1, 0.2, 100)
    expected[100:150] = 0.3
    expected[65536 + 100:65536 + 150] = -0.3
    expected[150:170] = 0.5
    expected[170:190] = -0.5
    assert np.array_equal(cache, expected)


def test_cache_size_sources(config, make_kernel):
    config["envelope_cache_points"] = 16
    t = tr.NormalTranslator()
    assert t.get_envelope([])[0].shape == (16,)  # no kernel
    assert t.get_envelope([], kernel=make_kernel())[0].shape == (16,)  # kernel without the key
    assert t.get_envelope([], kernel=make_kernel(envelope_cache_points=7))[0].shape == (7,)
    del config["envelope_cache_points"]
    with pytest.raises(KeyError):
        t.get_envelope([], kernel=make_kernel(envelope_cache_points=7))


def test_odd_cache_and_empty_envelope(make_kernel):
    kernel = make_kernel(envelope_cache_points=7)
    e0, b = env([], kernel), cenv([0.5, 0.25], [-0.5, -0.25], kernel)
    cache, rest = tr.NormalTranslator().get_envelope([e0, b], kernel=kernel)
    assert rest == [] and e0.envelope_slice == slice(0, 0, 1) and b.envelope_slice == slice(0, 2, 1)
    assert b.q_half_offset == 3
    assert cache.tolist() == [0.5, 0.25, 0.0, -0.5, -0.25, 0.0, 0.0]


def test_plain_envelopes_may_fill_the_whole_cache(make_kernel):
    kernel = make_kernel(envelope_cache_points=8)
    a, b = env(np.ones(5), kernel), env(np.full(3, 2.0), kernel)
    cache, _ = tr.NormalTranslator().get_envelope([a, b], kernel=kernel)
    assert cache.tolist() == [1.0] * 5 + [2.0] * 3


@pytest.mark.parametrize(
    "make",
    [
        lambda k: [env(np.ones(8), k), env([1.0], k)],  # one sample past the end
        lambda k: [env(np.ones(9), k)],
        lambda k: [cenv(np.ones(2), np.ones(2), k), env(np.ones(3), k)],  # reaches the Q half
        lambda k: [env(np.ones(5), k), cenv([1.0], [1.0], k)],  # I range in the Q half
    ],
)
def test_layouts_that_do_not_fit_are_refused_before_any_change(make, make_kernel):
    kernel = make_kernel(envelope_cache_points=8)
    nodes = make(kernel)
    before = [n.envelope_slice for n in nodes]
    with pytest.raises(ValueError, match="envelope"):
        tr.NormalTranslator().get_envelope(nodes, kernel=kernel)
    assert [n.envelope_slice for n in nodes] == before


@pytest.mark.parametrize(
    "getter, cls, attr",
    [
        ("get_waveform", lambda v: ops.IRWaveform(v), "wave"),
        ("get_freqlist", lambda v: ops.IRFreqlist(v), "freq_list"),
        ("get_demodulation", lambda v: ops.IRDemodule(v), "wave"),
    ],
)
def test_table_getters_take_the_last_and_remove_all(getter, cls, attr):
    t = tr.NormalTranslator()
    first, last = [[1, 2], [3, 4]], [[5, 6], [7, 8]]
    a, b, n1, n2 = cls(first), cls(last), ops.IRNop(), ops.IRNop()
    given = [n1, a, n2, b]
    value, rest = getattr(t, getter)(given)
    assert value is last and rest == [n1, n2] and given == [n1, a, n2, b]
    value, rest = getattr(t, getter)(iter([n1]))
    assert value == [] and rest == [n1]


def test_translate_ir_result(play, make_kernel):
    kernel = make_kernel(envelope_cache_points=64)
    e = env(np.full(32, 0.5), kernel)
    p = play()
    p.envelope = e
    wave, freqs, demod = ops.IRWaveform([[1], [2]]), ops.IRFreqlist([1e8]), ops.IRDemodule([0.5])
    nop = ops.IRNop()
    nodes = [wave, e, freqs, p, demod, nop]
    cache, w, f, d, program = tr.NormalTranslator().translate_ir(nodes, kernel=kernel, da_srate=8e9)
    assert cache.shape == (64,) and cache[:32].tolist() == [0.5] * 32
    assert (w, f, d) == ([[1], [2]], [1e8], [0.5])
    assert p.envelope_slice if False else e.envelope_slice == slice(0, 32, 1)
    lines = program.split("\n")
    assert len(lines) == 2 and lines[0].startswith("plyi 0 0 1 ") and lines[1].startswith("nop ")
    assert kernel.instr_target_map == {p.tag: 0, nop.tag: 2}


GETTERS = ["get_envelope", "get_waveform", "get_freqlist", "get_demodulation"]


def replaced_getter(name, kept):
    """A NormalTranslator whose getter `name` returns the nodes it keeps as kept(nodes)."""

    def getter(self, ir_list, **kw):
        value, rest = getattr(tr.NormalTranslator, name)(self, ir_list, **kw)
        return value, kept(rest)

    return type("Replaced", (tr.NormalTranslator,), {name: getter})()


@pytest.mark.parametrize("getter", GETTERS)
@pytest.mark.parametrize("kept, shown", [(tuple, "tuple"), (iter, "list_iterator"),
                                         (lambda rest: {}, "dict")])
def test_replaced_getter_returning_no_list(getter, kept, shown, make_kernel):
    t = replaced_getter(getter, kept)
    kernel = make_kernel(envelope_cache_points=8)
    nop = ops.IRNop()
    with pytest.raises(TypeError) as err:
        t.translate_ir([nop, ops.IRNop()], kernel=kernel)
    assert str(err.value) == f"{getter}() must return a list of the nodes it keeps, not {shown}"
    assert kernel.instr_target_map == {}  # no program was made


class Kept(list):
    pass


@pytest.mark.parametrize("getter", GETTERS[:3])
def test_replaced_getter_returning_a_list_subclass(getter, make_kernel):
    kernel = make_kernel(envelope_cache_points=8)
    nop = ops.IRNop()
    *_, program = replaced_getter(getter, Kept).translate_ir([nop], kernel=kernel)
    assert program == "nop" + " " * 8 + "# seq idx tag 0"


@pytest.mark.parametrize("getter, message", [
    ("get_envelope", "'NoneType' object is not iterable"),
    ("get_demodulation",
     "NormalTranslator.gen_program() argument 'ir_list' must be list, not NoneType"),
])
def test_replaced_getter_returning_none(getter, message, make_kernel):
    # None goes on to the next step, which refuses it with its own error.
    t = replaced_getter(getter, lambda rest: None)
    with pytest.raises(TypeError) as err:
        t.translate_ir([ops.IRNop()], kernel=make_kernel())
    assert str(err.value) == message


def test_translate_ir_refusals():
    t = tr.NormalTranslator()
    with pytest.raises(TypeError, match="ir_list"):
        t.translate_ir((), kernel=None)  # the list is checked first
    for kw in ({}, {"kernel": None}):
        with pytest.raises(RuntimeError, match="^kernel is None$"):
            t.translate_ir([], **kw)


def test_translate_ir_reaches_the_steps_through_the_instance(make_kernel):
    calls = []

    class Custom(tr.NormalTranslator):
        def get_freqlist(self, ir_list):
            calls.append(list(ir_list))
            return "freqs", ir_list

        def gen_program(self, ir_list, kernel):
            return "text"

    kernel = make_kernel(envelope_cache_points=4)
    nop = ops.IRNop()
    result = Custom().translate_ir([nop], kernel=kernel)
    assert result[1:] == ([], "freqs", [], "text") and calls == [[nop]]


def test_empty_list_translates_to_empty_program(make_kernel):
    kernel = make_kernel(envelope_cache_points=4)
    assert tr.NormalTranslator().translate_ir([], kernel=kernel)[4] == ""


# ---- PlayDDRTranslator


def arb(name, size):
    return ops.IRArbWaveform(name, np.zeros(size))


def test_ddr_layout_example(make_kernel):
    kernel = make_kernel()
    w1, w2 = arb("first", 1000), arb("second", 300)
    load, ply = ops.IRLoadDDRImm(w1, kernel=kernel), ops.IRPlayDDRImm(w2, kernel=kernel)
    names, program = tr.PlayDDRTranslator().translate_ir(
        [w1, load, w2, ply], kernel=kernel, ddr_play_bwidth=2)
    assert (w1.offset, w2.offset, names) == (0, 2000, ["first", "second"])
    lines = program.split("\n")
    assert len(lines) == 2 and lines[0].startswith("lodiddr 0,") and lines[1].startswith("plyiddr 2000,")
    assert kernel.instr_target_map == {load.tag: 0, ply.tag: 2}


def test_get_arb_offsets():
    w0, w1, w2, nop = arb("a", 0), arb("a", 5), arb("b", 1), ops.IRNop()
    names, rest = tr.PlayDDRTranslator.get_arb([w0, nop, w1, w2], 3)
    assert names == ["a", "a", "b"] and rest == [nop]
    assert (w0.offset, w1.offset, w2.offset) == (0, 0, 15)
    names, rest = tr.PlayDDRTranslator().get_arb([w2], 0.5)
    assert w2.offset == 0 and names == ["b"]
    tr.PlayDDRTranslator.get_arb([w1, w2], 2.5)
    assert w2.offset == 12.5 and isinstance(w2.offset, float)


def test_ddr_default_width_and_data_nodes_left_in(make_kernel):
    kernel = make_kernel()
    w1, w2 = arb("x", 4), arb("y", 1)
    e = ops.IREnvelope(np.zeros(500), kernel=kernel)
    ply = ops.IRPlayDDRImm(w2, kernel=kernel)
    names, program = tr.PlayDDRTranslator().translate_ir([w1, e, w2, ply], kernel=kernel)
    assert w2.offset == 8 and names == ["x", "y"]
    lines = program.split("\n")
    assert lines[0] == " " * (len(str(ply)) + 8) + "# seq idx tag 0"  # no padding to 500
    assert kernel.instr_target_map[ply.tag] == 0


def test_ddr_refusals(make_kernel):
    t = tr.PlayDDRTranslator()
    with pytest.raises(TypeError, match="ir_list"):
        t.translate_ir(None, kernel=make_kernel())
    with pytest.raises(RuntimeError, match="^kernel is None$"):
        t.translate_ir([arb("a", 1)])


def test_ddr_offsets_start_again_in_every_call(make_kernel):
    kernel = make_kernel()
    w1, w2 = arb("a", 3), arb("b", 2)
    t = tr.PlayDDRTranslator()
    for _ in range(2):
        assert t.translate_ir([w1, w2], kernel=kernel, ddr_play_bwidth=4)[0] == ["a", "b"]
        assert (w1.offset, w2.offset) == (0, 12)


def test_envelope_lengths_beyond_any_cache(make_kernel):
    class Huge(ops.IREnvelope):
        def __len__(self):
            return sys.maxsize

    kernel = make_kernel(envelope_cache_points=8)
    nodes = [Huge(np.ones(2), kernel=kernel), Huge(np.ones(2), kernel=kernel)]
    with pytest.raises(ValueError, match="envelope"):
        tr.NormalTranslator().get_envelope(nodes, kernel=kernel)
