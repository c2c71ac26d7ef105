"""EnvelopeChecker, PlyChecker, ProtChecker, check_envelope and check_ply."""

import numpy as np
import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

N = op.IRNop
ENV_AMP = "Envelope amplitude is more than 1"
ENV_TOTAL = "The total length of the envelope is more than 131072 points"
PLY_AMP = "Play-Wave has a playback amplitude of more than 1"
PLY_LEN = "The play-wave length is less than 2"
PROT = "Rotation factor exceed 1"


def rec(msg, prev, node, nxt):
    return [msg, prev, node, nxt, ck.PlayError, "0x1000"]


# ---- envelopes

@pytest.mark.parametrize("samples, hit", [
    ([1.0, -1.0, 0.5], False),
    ([0.0, -1.0001], True),
    ([0.2, 1.5, np.nan], True),
    # The largest element as the host's max finds it: a later element replaces the one kept
    # only when it compares greater, so a NaN first is kept (and NaN > 1 is false) while a NaN
    # after a larger value is passed over.
    ([np.nan, 0.2, 1.5], False),
    ([0.2, np.nan, 1.5], True),
    ([1.5, np.nan], True),
    (np.array([[0.5], [1.5]]), True),            # rows of one sample compare as numbers
    (np.array([1, -2, 0], dtype=np.int64), True),
    (np.array([[0.5, 0.5], [0.5, 0.5]]).ravel(), False),
    (np.array([0.5, 1.25], dtype=np.float32), True),
])
def test_envelope_peak(samples, hit):
    env = op.IREnvelope(np.asarray(samples))
    nodes = [N(), env, N()]
    _, found = ck.EnvelopeChecker().check_ir(nodes)
    assert found == ([rec(ENV_AMP, nodes[0], env, nodes[2])] if hit else [])


def test_complex_envelope_bounds_each_part():
    ok = op.IRComplexEnvelope([0.8, 0.8], [0.8, 0.8])
    bad = op.IRComplexEnvelope([0.8, 0.8], [0.8, 1.2])
    nodes = [ok, bad]
    _, found = ck.EnvelopeChecker().check_ir(nodes)
    assert found == [rec(ENV_AMP, ok, bad, None)]


def test_envelope_checker_returns_a_new_list():
    nodes = [N(), op.IREnvelope(np.zeros(4)), N()]
    copied, found = ck.EnvelopeChecker().check_ir(ir_list=nodes)
    assert copied == nodes and copied is not nodes and found == []
    copied, found = ck.EnvelopeChecker().check_ir([])
    assert copied == [] and found == []


def test_envelope_total_length():
    a = op.IREnvelope(np.zeros(131072 - 10))
    b = op.IREnvelope(np.zeros(10))
    first = N()
    assert ck.EnvelopeChecker().check_ir([first, a, b])[1] == []
    c = op.IREnvelope(np.full(11, 2.0))
    nodes = [first, a, c, N()]
    # The amplitude record first, then the total, named on the second node.
    assert ck.EnvelopeChecker().check_ir(nodes)[1] == [rec(ENV_AMP, a, c, nodes[3]),
                                                       rec(ENV_TOTAL, first, a, c)]


def test_envelope_total_counts_len_of_each_node():
    n = 70000
    plain = op.IREnvelope(np.zeros(n), np.zeros(n))            # I then Q: 2n points
    cplx = op.IRComplexEnvelope(np.zeros(n), np.zeros(n))      # n points
    assert (len(plain), len(cplx)) == (2 * n, n)
    first = N()
    assert ck.EnvelopeChecker().check_ir([first, cplx])[1] == []
    assert ck.EnvelopeChecker().check_ir([first, plain])[1] == [rec(ENV_TOTAL, first, plain, None)]


def test_envelope_total_on_short_lists():
    big = op.IREnvelope(np.zeros(131073))
    first = N()
    assert ck.EnvelopeChecker().check_ir([first, big])[1] == [rec(ENV_TOTAL, first, big, None)]
    # A one-node list: the record names that node rather than losing the violation.
    assert ck.EnvelopeChecker().check_ir([big])[1] == [rec(ENV_TOTAL, None, big, None)]


def test_envelopes_in_blocks_are_not_seen():
    inner = op.IREnvelope(np.full(131073, 3.0))
    head = op.IRWaitTrig()
    head.ir_sub = [inner]
    assert ck.EnvelopeChecker().check_ir([N(), head, N()])[1] == []


def test_empty_envelope_has_no_peak():
    env = op.IREnvelope(np.zeros(0))
    assert ck.check_envelope([env], 0, []) == ([], 0)
    assert ck.EnvelopeChecker().check_ir([N(), env])[1] == []


def test_check_envelope():
    env = op.IREnvelope(np.array([0.5, -3.0, 0.0]))
    error = ["earlier"]
    result = ck.check_envelope(ir_list=[env], index=0, error=error)
    assert result == (error, 3) and result[0] is error
    assert error[1] == rec(ENV_AMP, None, env, None)
    with pytest.raises(TypeError, match="ir_list"):
        ck.check_envelope((env,), 0, [])
    with pytest.raises(TypeError, match="error"):
        ck.check_envelope([env], 0, ())


def test_envelope_in_a_tuple_is_refused():
    with pytest.raises(TypeError, match="ir_list"):
        ck.EnvelopeChecker().check_ir((op.IREnvelope(np.zeros(2)),))
    # Without envelopes any iterable is walked, and the copy is a list.
    nop = N()
    assert ck.EnvelopeChecker().check_ir((nop,)) == ([nop], [])


# ---- plays

@pytest.fixture
def play(t):
    kernel = t.Kernel()

    def make(samples, amp=1.0, cls=op.IRPlayImm):
        env = op.IREnvelope(np.zeros(samples))
        env.envelope_slice = slice(0, samples)
        return cls(0, env, amp, 0, 0, 0, kernel=kernel)
    return make


@pytest.mark.parametrize("cls", [op.IRPlayImm, op.IRPlaycImm])
@pytest.mark.parametrize("amp, samples, messages", [
    (1.0, 64, []),
    (1.0001, 64, [PLY_AMP]),
    (-2.0, 64, []),
    (1.0, 63, [PLY_LEN]),
    (1.5, 32, [PLY_AMP, PLY_LEN]),
    (1, 0, [PLY_LEN]),
])
def test_ply_checker(play, cls, amp, samples, messages):
    node = play(samples, amp, cls)
    nodes = [N(), node]
    result, found = ck.PlyChecker().check_ir(nodes)
    assert result is nodes
    assert found == [rec(m, nodes[0], node, None) for m in messages]


def test_ply_in_a_block_is_named_in_the_block(play):
    node = play(32)
    head = op.IRWaitTrig()
    head.ir_sub = [node, N()]
    inner = op.IRWaitTrig()
    inner.ir_sub = [play(1)]
    head.ir_sub.append(inner)
    _, found = ck.PlyChecker().check_ir([N(), head])
    assert found == [rec(PLY_LEN, None, node, head.ir_sub[1])]


def test_ply_reads_propagate(play):
    env = op.IREnvelope(np.zeros(64))
    env.envelope_slice = slice(0, 64)
    orphan = op.IRPlayImm(0, env, 1.0, 0, 0, 0)     # no kernel: no wait time
    with pytest.raises(AttributeError):
        ck.PlyChecker().check_ir([orphan])


def test_check_ply(play):
    node = play(10, 2.0)
    error = []
    assert ck.check_ply(ir_list=[node], index=0, error=error) is error
    assert error == [rec(PLY_AMP, None, node, None), rec(PLY_LEN, None, node, None)]
    with pytest.raises(TypeError, match="ir_list"):
        ck.check_ply((node,), 0, [])
    with pytest.raises(TypeError, match="error"):
        ck.check_ply([node], 0, None)


# ---- rotations

@pytest.mark.parametrize("rotation, messages", [
    (1.0, 0),
    (1.0 + 1.0j, 0),
    (1.0001, 1),
    (1.0001 + 1.5j, 2),
    (0.5 + 1.0001j, 1),
    (-3 - 3j, 0),
])
def test_prot_checker(rotation, messages):
    node = op.IRProt([0], rotation)
    nodes = [node]
    result, found = ck.ProtChecker().check_ir(nodes)
    assert result is nodes
    assert found == [rec(PROT, None, node, None)] * messages


def test_prot_in_a_block():
    node = op.IRProt([0], 1.5)
    head = op.IRWaitTrig()
    head.ir_sub = [N(), node]
    top = op.IRProt([0], 2.0)
    _, found = ck.ProtChecker().check_ir([top, head])
    assert found == [rec(PROT, None, top, head), rec(PROT, head.ir_sub[0], node, None)]


def test_empty_lists():
    empty = []
    assert ck.PlyChecker().check_ir(empty)[0] is empty
    assert ck.ProtChecker().check_ir(empty) == ([], [])
