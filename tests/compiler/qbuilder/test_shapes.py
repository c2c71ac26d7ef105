"""Envelope shapes: the numpy-sampled gaussian without the waveforms library, library
expressions with it (a stand-in records the calls), and the refusals."""

import math
import types

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


@pytest.fixture
def no_library(monkeypatch):
    monkeypatch.setattr(qb, "HAS_WAVEFORM", False)


def expected_gaussian(width, n):
    t = [-width / 2 + k * width / (n - 1) for k in range(n)]
    s = width / (4 * math.sqrt(math.log(2)))
    return np.array([math.exp(-((x / s) ** 2)) for x in t])


@pytest.mark.parametrize("width,srate,count", [
    (100e-9, 8e9, 801), (100e-9, 4e9, 401), (20e-9, 8e9, 161), (1e-9, 2.5e9, 4)])
def test_gaussian_sampled_with_numpy(no_library, width, srate, count):
    ch = qb.InsChannel()
    env = ch.evlp_gaussian(width) if srate == 8e9 else ch.evlp_gaussian(width, srate)
    samples = env.content
    assert ch.e_set == {0: env}
    assert isinstance(samples, np.ndarray) and samples.dtype == np.float64
    assert samples.shape == (count,)
    np.testing.assert_allclose(samples, expected_gaussian(width, count), rtol=1e-12)
    assert samples[0] == pytest.approx(0.0625, rel=1e-12)
    assert samples[-1] == pytest.approx(0.0625, rel=1e-12)


def test_gaussian_landmarks(no_library):
    s = qb.InsChannel().evlp_gaussian(100e-9).content
    assert s[400] == 1.0
    assert s[200] == pytest.approx(0.5, rel=1e-12) and s[600] == pytest.approx(0.5, rel=1e-12)


def test_point_count_rounds_half_to_even(no_library):
    # 0.5e-9 * 3e9 + 1 = 2.5 points -> 2 (ties to even); 1.5e-9 * 3e9 + 1 = 5.5 -> 6
    assert len(qb.InsChannel().evlp_gaussian(0.5e-9, 3e9).content) == 2
    assert len(qb.InsChannel().evlp_gaussian(1.5e-9, 3e9).content) == 6


def test_shapes_number_envelopes_in_order(no_library):
    ch = qb.InsChannel()
    a = ch.evlp_gaussian(1e-8)
    b = ch.evlp_gaussian(2e-8)
    assert ch.e_set == {0: a, 1: b}


@pytest.mark.parametrize("width", [0, 0.0, -1e-9])
def test_gaussian_width_must_be_positive(no_library, width):
    ch = qb.InsChannel()
    with pytest.raises(ValueError, match="must be positive"):
        ch.evlp_gaussian(width)
    assert ch.e_set == {}


@pytest.mark.parametrize("shape", ["evlp_cospulse", "evlp_square"])
def test_other_shapes_need_the_library(no_library, shape):
    ch = qb.InsChannel([], [np.ones(2)])
    with pytest.raises(RuntimeError) as err:
        getattr(ch, shape)(1e-8)
    assert "waveforms" in str(err.value) and "pip install waveforms" in str(err.value)
    assert list(ch.e_set) == [0]


@pytest.fixture
def stand_in(monkeypatch):
    """A stand-in library that records each call."""
    calls = []

    class Waveform:
        def __init__(self, name, arg):
            self.name, self.arg, self.start, self.stop = name, arg, None, None

        def __rshift__(self, t):
            calls.append((">>", self.name, t, type(t)))
            return Waveform(self.name + ">>", t)

    lib = types.ModuleType("waveforms")
    lib.Waveform = Waveform
    for name in ("gaussian", "cosPulse", "square"):
        lib.__dict__[name] = (lambda n: lambda w: (calls.append((n, w)), Waveform(n, w))[1])(name)
    monkeypatch.setattr(qb, "HAS_WAVEFORM", True)
    monkeypatch.setattr(qb, "wf", lib, raising=False)
    return calls


@pytest.mark.parametrize("shape,lib_name", [
    ("evlp_gaussian", "gaussian"), ("evlp_cospulse", "cosPulse"), ("evlp_square", "square")])
def test_library_expression(stand_in, shape, lib_name):
    ch = qb.InsChannel()
    env = getattr(ch, shape)(100)
    expr = env.content
    assert stand_in == [(lib_name, 100), (">>", lib_name, 50.0, float)]
    assert expr.name == lib_name + ">>" and expr.start == 0 and type(expr.start) is int
    assert expr.stop == 100 and ch.e_set == {0: env}


def test_library_gaussian_ignores_rate(stand_in):
    expr = qb.InsChannel().evlp_gaussian(1e-8, 1.0).content
    assert (expr.start, expr.stop) == (0, 1e-8)


def test_library_errors_pass_through(stand_in):
    qb.wf.square = lambda w: (_ for _ in ()).throw(OverflowError("library says no"))
    ch = qb.InsChannel()
    with pytest.raises(OverflowError, match="library says no"):
        ch.evlp_square(1e-8)
    assert ch.e_set == {}


def test_real_library_expression_packs():
    wf = pytest.importorskip("waveforms")
    ch = qb.InsChannel()
    env = ch.evlp_gaussian(100e-9, 1.0)
    assert isinstance(env.content, wf.Waveform)
    assert (env.content.start, env.content.stop) == (0, 100e-9)
    packed = np.frombuffer(bytes(env.format()), dtype=np.int16)
    assert packed.max() == 16383 and 795 <= len(packed) <= 802
    assert abs(int(packed[0]) - 16383 // 16) <= 20


def test_gaussian_without_library_in_a_fresh_interpreter(python, no_waveforms):
    out = python(no_waveforms + "import tarvik.compiler.qbuilder as qb\n"
                 "e = qb.InsChannel().evlp_gaussian(100e-9)\n"
                 "print(type(e.content).__name__, len(e.content), e.content[400])\n"
                 "try:\n    qb.InsChannel().evlp_square(1e-8)\n"
                 "except RuntimeError as err:\n    print('refused')\n")
    assert out == ["ndarray 801 1.0", "refused"]
