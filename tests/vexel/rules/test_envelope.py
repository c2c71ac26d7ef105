"""EnvelopeRule: envelopes first, slices packed from address 0."""

import numpy as np
import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.vexel.rules.rulenodes import fix


def test_envelopes_first_with_packed_slices():
    e64, e100, e36 = (ops.IREnvelope(np.zeros(n)) for n in (64, 100, 36))
    others = [fix(i, 1) for i in range(7)]
    given = [e64, others[0], others[1], e100, others[2], others[3], others[4], e36, others[5],
             others[6]]
    out = R.EnvelopeRule().order_ins(given, base_clock=4e-9)
    assert out == [e64, e100, e36] + others
    assert (e64.envelope_slice, e100.envelope_slice, e36.envelope_slice) == (
        slice(0, 64, 1), slice(64, 164, 1), slice(164, 200, 1))
    assert given[1] is others[0]


def test_complex_envelope_advances_by_its_i_samples():
    c = ops.IRComplexEnvelope(np.zeros(50), np.zeros(50))
    iq = ops.IREnvelope(np.zeros(50), np.zeros(50))
    last = ops.IREnvelope(np.zeros(2))
    R.EnvelopeRule().order_ins([c, iq, last])
    assert c.envelope_slice == slice(0, 50, 1)
    assert iq.envelope_slice == slice(50, 150, 1)
    assert last.envelope_slice == slice(150, 152, 1)


def test_fresh_slices_each_run_and_empty():
    e = ops.IREnvelope(np.zeros(8))
    e.envelope_slice = slice(40, 48, 1)
    R.EnvelopeRule().order_ins([e])
    assert e.envelope_slice == slice(0, 8, 1)
    assert R.EnvelopeRule().order_ins([]) == []
    a = fix(1, 1)
    given = [a]
    out = R.EnvelopeRule().order_ins(given)
    assert out == [a] and out is not given


@pytest.mark.parametrize("bad", [(), None, type("L", (list,), {})()])
def test_exact_list(bad):
    with pytest.raises(TypeError, match="ir_list"):
        R.EnvelopeRule().order_ins(bad)


def test_length_error_keeps_earlier_slices():
    good = ops.IREnvelope(np.zeros(4))
    bad = ops.IREnvelope(np.zeros(4))
    bad.envelope = [1, 2]  # no size
    with pytest.raises(AttributeError):
        R.EnvelopeRule().order_ins([good, bad])
    assert good.envelope_slice == slice(0, 4, 1)
