"""Wave objects: frames, envelopes and signals, their declaring commands, multiplication and
the declared argument types of their constructors."""

import re

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb

TAG = re.compile(r"[0-9a-f]{10}")


@pytest.fixture
def ch():
    return qb.InsChannel()


def test_frame_declares_its_command_and_keeps_its_tag(ch):
    f = qb.Frame(ch, 0, 100)
    assert f.freq == 100.0 and type(f.freq) is float
    assert f.instruction is ch and TAG.fullmatch(f.tag)
    first = f.format()
    assert type(first) is qb.QInsFrame and first.freq == 100.0 and first.tag == f.tag
    assert f.format() is first
    f.freq = 2e8
    second = f.format()
    assert second is not first and second.freq == 2e8 and second.tag == f.tag
    assert first.freq == 100.0
    f.freq = 7  # stored unchanged
    assert f.freq == 7 and type(f.freq) is int and f._freq == 7 and f._ins.freq == 7


def test_envelope_declares_its_command(ch):
    samples = np.linspace(0, 1, 8)
    e = qb.Envelope(ch, 3, samples)
    assert e.content is samples and e._content is samples
    cmd = e.format()
    assert type(cmd) is qb.QInsEnvelop and cmd.envelop is samples and cmd.tag == e.tag
    assert cmd.envelop_slice == slice(0, None, 1)
    other = np.zeros(4)
    e.content = other
    assert e.format() is not cmd and e.format().envelop is other and e.format().tag == e.tag


def test_tag_is_read_once_in_the_constructor(ch):
    reads = []

    class CountingFrame(qb.Frame):
        @property
        def generate_tag(self):
            reads.append(1)
            return f"t{len(reads)}"

    f = CountingFrame(ch, 0, 1e9)
    assert reads == [1] and f.tag == "t1" and f.format().tag == "t1"
    f.freq = 2e9
    assert reads == [1] and f.format().tag == "t1"


def test_signal_starts_empty_and_has_no_tag(ch):
    s = qb.Signal(ch, {})
    assert s.instruction is ch and s.frame is None and s.envelope is None
    assert not hasattr(s, "tag")


@pytest.mark.parametrize("call,arg", [
    (lambda ch: qb.Frame(ch, "1", 1e9), "ins_id"),
    (lambda ch: qb.Frame(ch, None, 1e9), "ins_id"),
    (lambda ch: qb.Envelope(ch, "0", np.zeros(2)), "ins_id"),
    (lambda ch: qb.Signal(ch, []), "ins_id"),
    (lambda ch: qb.Signal(ch, None), "ins_id"),
    (lambda ch: qb.Wave(ch, []), "ins_id"),
    (lambda ch: qb.Frame(ch, 0, "1e9"), "freq"),
    (lambda ch: qb.Frame(ch, 0, None), "freq"),
])
def test_declared_argument_types_refused(ch, call, arg):
    with pytest.raises(TypeError, match=f"'{arg}'"):
        call(ch)


def test_dict_subclass_is_refused_and_numbers_convert(ch):
    class D(dict):
        pass

    with pytest.raises(TypeError, match="must be dict, not D"):
        qb.Signal(ch, D())
    f = qb.Frame(ch, 1.9, np.float32(0.5))  # ins_id truncated and not kept; freq a float
    assert type(f.freq) is float and f.freq == 0.5
    assert qb.Wave(ch, {}).instruction is ch


def test_refused_constructor_sets_nothing(ch):
    f = qb.Frame.__new__(qb.Frame)
    with pytest.raises(TypeError):
        f.__init__(ch, 0, "x")
    assert vars(f) == {}


def pair(ch):
    return qb.Frame(ch, 0, 1e9), qb.Envelope(ch, 0, np.ones(4))


def test_multiplication_pairs_frame_and_envelope(ch):
    f, e = pair(ch)
    s = f * e
    assert type(s) is qb.Signal and s.frame is f and s.envelope is e and s.instruction is ch
    t = e * f
    assert t.frame is f and t.envelope is e and t is not s
    f2, e2 = pair(ch)
    u = f2 * s
    assert u.frame is f2 and u.envelope is e and s.frame is f
    v = e2 * s
    assert v.frame is f and v.envelope is e2 and s.envelope is e


def test_multiplication_type_errors(ch):
    f, e = pair(ch)
    cls = "<class 'tarvik.compiler.qbuilder.{}'>"
    for left, right, texts in [
        (f, f, (cls.format("Frame"), cls.format("Frame"))),
        (f, 2, (cls.format("Frame"), "<class 'int'>")),
        (e, e, (cls.format("Envelope"), cls.format("Envelope"))),
    ]:
        with pytest.raises(ValueError) as err:
            left * right
        assert str(err.value) == f"{texts[0]}不能与{texts[1]}做乘法运算"
    with pytest.raises(TypeError):
        2 * f
    with pytest.raises(TypeError):
        qb.Signal(ch, {}) * f


def test_multiplication_owner_errors(ch):
    f, e = pair(ch)
    g, d = pair(qb.InsChannel())
    with pytest.raises(ValueError) as err:
        f * d
    assert str(err.value) == "隶属于的instruction不同，不能直接相乘"
    with pytest.raises(ValueError) as err:
        e * g
    assert str(err.value) == "They belong to different instructions and cannot be directly multiplied"
    with pytest.raises(ValueError, match="不能与"):  # type test first
        f * g


def test_subclass_operands_count(ch):
    class MyEnvelope(qb.Envelope):
        pass

    f = qb.Frame(ch, 0, 1e9)
    e = MyEnvelope(ch, 0, np.ones(2))
    assert (f * e).envelope is e and (e * f).frame is f


def test_text_form(ch):
    f = qb.Frame(ch, 0, 1e9)
    assert repr(f) == f"<<class 'tarvik.compiler.qbuilder.Frame'>::{ch!r}>"
    s = qb.Signal("builder", {})
    assert repr(s) == "<<class 'tarvik.compiler.qbuilder.Signal'>::builder>"
