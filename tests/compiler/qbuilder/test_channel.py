"""InsChannel: numbered frames and envelopes, their automatic indices and the index errors;
frames and envelopes made on a block belong to the channel."""

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


def test_constructor_numbers_frames_and_envelopes():
    e1 = np.ones(4)
    ch = qb.InsChannel([1e9, 2e9], [e1])
    assert list(ch.f_set) == [0, 1] and list(ch.e_set) == [0]
    assert ch.f_set[1].freq == 2e9 and ch.e_set[0].content is e1
    assert ch.f_set[0].instruction is ch
    assert ch.if_stack == [] and ch.looping is False
    assert ch.ins_frame(3e9) is ch.f_set[2]
    assert list(vars(ch))[-2:] == ["if_stack", "looping"]


def test_constructor_takes_any_iterable():
    ch = qb.InsChannel(iter([1e9, 2e9]), (np.zeros(2) for _ in range(2)))
    assert list(ch.f_set) == [0, 1] and list(ch.e_set) == [0, 1]


@pytest.mark.parametrize("given,expected", [
    ([(None,), (None,), (7,), (None,)], [0, 1, 7, 8]),
    ([(-3,), (None,)], [-3, -2]),
    ([(0,), (5,), (None,)], [0, 5, 6]),
    ([(True,), (None,)], [True, 2]),
])
def test_automatic_index(given, expected):
    ch = qb.InsChannel()
    got = []
    for (idx,) in given:
        f = ch.ins_frame(1e9, idx)
        got.append(next(k for k, v in ch.f_set.items() if v is f))
    assert got == expected
    e = qb.InsChannel()
    for (idx,) in given:
        e.ins_envelope(np.ones(1), idx)
    assert list(e.e_set) == list(dict.fromkeys(expected))


@pytest.mark.parametrize("idx,text", [(1.5, "1.5"), (1.0, "1.0"), ("a", "a"),
                                      (np.float64(2.0), "2.0"), (np.array([1]), "[1]")])
def test_index_must_be_an_integer(idx, text):
    ch = qb.InsChannel([1e9])
    with pytest.raises(ValueError) as err:
        ch.ins_frame(2e9, idx)
    assert str(err.value) == "frame的idx应为整数，而不是" + text
    with pytest.raises(ValueError) as err:
        ch.ins_envelope(np.ones(1), idx)
    assert str(err.value) == "envelop的idx应为整数，而不是" + text
    assert list(ch.f_set) == [0] and ch.e_set == {}


class Index:
    """An integer-like index: only __index__."""

    def __index__(self):
        return 4


@pytest.mark.parametrize("idx", [np.int64(4), np.uint8(4), np.int32(4), Index()])
def test_index_with_index_method_is_an_integer(idx):
    ch = qb.InsChannel([1e9])
    f = ch.ins_frame(2e9, idx)
    e = ch.ins_envelope(np.ones(1), idx)
    # stored under the int it stands for; the next automatic index follows it
    assert list(ch.f_set) == [0, 4] and ch.f_set[4] is f
    assert [type(k) for k in ch.f_set] == [int, int]
    assert list(ch.e_set) == [4] and type(next(iter(ch.e_set))) is int and ch.e_set[4] is e
    assert ch.ins_frame(3e9) is ch.f_set[5]
    assert ch.compile()[1] is f.format()


def test_replacing_an_index():
    ch = qb.InsChannel([1e9])
    old = ch.f_set[0]
    s = old * ch.ins_envelope(np.ones(2))
    played = ch.play_wave(s)
    g = ch.ins_frame(5e8, 0)
    assert ch.f_set == {0: g}
    cmds = ch.compile()
    assert cmds[0] is g.format() and all(c is not old.format() for c in cmds)
    assert played.frame == old.tag


def test_frame_refused_by_frame_class_leaves_table():
    ch = qb.InsChannel()
    with pytest.raises(TypeError):
        ch.ins_frame("1e9")
    assert ch.f_set == {}


def test_clear_resets_loop_flag_and_if_stack():
    ch = qb.InsChannel([1e9], [np.ones(2)])
    ch.ins_variable("x", 0)
    ch.ins_if("x == 1")
    lp = ch.ins_loop(2)
    with lp:
        assert ch.looping is True
        ch.clear()
        assert ch.looping is False and ch.if_stack == [] and ch.last_ins is None
        ch.ins_loop(3)  # accepted again
    assert [type(c).__name__ for c in ch.compile()][:2] == ["QInsFrame", "QInsEnvelop"]


def test_else_after_clear_is_refused():
    ch = qb.InsChannel()
    ch.ins_variable("x", 0)
    ch.ins_if("x == 1")
    ch.clear()
    with pytest.raises(RuntimeError) as err:
        ch.ins_else()
    assert str(err.value) == "The last call of ins_else must be ins_if, not <class 'NoneType'>"
    ch.ins_variable("x", 0)
    ch.ins_if("x == 1")
    ch.clear()
    ch._append_ins(qb.InsIF.from_channel(ch))  # even with an if block last, the stack is empty
    with pytest.raises(RuntimeError, match="^Please call if before calling else$"):
        ch.ins_else()


def test_frames_and_envelopes_made_on_blocks_belong_to_the_channel():
    ch = qb.InsChannel()
    ch.ins_variable("x", 0)
    with ch.ins_if("x == 0") as blk:
        f = blk.ins_frame(1e9)
        e = blk.evlp_gaussian(1e-8) if qb.HAS_WAVEFORM else blk.ins_envelope(np.ones(4))
        blk.play_wave(f * e)
    with ch.ins_loop(2) as lp:
        g = lp.ins_frame(2e9, 5)
    assert ch.f_set == {0: f, 5: g} and ch.e_set == {0: e}
    assert blk.f_set == {} and blk.e_set == {} and lp.f_set == {}
    assert f.instruction is ch and g.instruction is ch
    cmds = ch.compile()
    assert cmds[:3] == [f.format(), g.format(), e.format()]
    a = qb.Assembler()
    a.set_chnl_cmdq(3, cmds)  # every tag resolves
    a.assemble()


def test_subclass_of_channel_is_the_owner():
    class MyChannel(qb.InsChannel):
        pass

    ch = MyChannel([1e9])
    ch.ins_variable("x", 1)
    blk = ch.ins_if("x == 1")
    assert blk.channel is ch
    els = ch.ins_else()
    assert els.channel is ch and els._if is blk
    lp = ch.ins_loop(2)
    assert lp.channel is ch
    assert ch.ins_frame(1e9) is ch.f_set[1]


def test_text_envelope_is_accepted_and_refused_at_packing():
    ch = qb.InsChannel([1e9])
    env = ch.ins_envelope("gaussian")
    assert env.content == "gaussian" and env.format().envelop == "gaussian"
    ch.play_wave(ch.f_set[0] * env)
    with pytest.raises(qb.AssemblyError) as err:
        qb.Assembler().set_chnl_cmdq(3, ch.compile())
    assert str(err.value) == ("The type of QInsEnvelop.envelop must be one of np.ndarray or "
                              "wf.Waveform")
