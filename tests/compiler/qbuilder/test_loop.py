"""Loop blocks: ins_loop, the loop flag, the counter register and the loop layout."""

import struct

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


def names(cmds):
    return [type(c).__name__.removeprefix("QIns") for c in cmds]


def test_loop_of_one_play(channel):
    s = channel.f_set[0] * channel.e_set[0]
    lp = channel.ins_loop(3)
    assert lp.channel is channel and lp.times == 3 and channel.last_ins is lp
    play = lp.play_wave(s)
    cmds = channel.compile()
    assert names(cmds) == ["Frame", "Envelop", "Mov", "PlayWave", "Mov", "Wait", "JumpWithReg",
                           "Wait", "Wait", "Jump", "Wait", "Wait", "End"]
    setup, body, inc, exit_jump, back = cmds[2], cmds[3], cmds[4], cmds[6], cmds[9]
    assert (setup.reg, setup.value, setup.type) == (0, 0, "=")
    assert (inc.reg, inc.value, inc.type) == (0, 1, "+")
    assert (exit_jump.reg, exit_jump.value) == (0, 3) and exit_jump.target == cmds[10].tag
    assert body.tag == play.tag and body is not play and back.target == play.tag
    assert channel.symbol_set == {lp.var: 0}


def test_empty_loop_jumps_back_to_the_increment():
    ch = qb.InsChannel()
    lp = ch.ins_loop(2)
    layout = lp._compile()
    assert names(layout) == ["Mov", "Mov", "Wait", "JumpWithReg", "Wait", "Wait", "Jump",
                             "Placeholder", "Wait", "Wait"]
    assert layout[6].target == layout[1].tag and layout[3].target == layout[7].tag


def test_loop_of_n_commands_takes_n_plus_9(channel):
    lp = channel.ins_loop(5)
    for k in range(4):
        lp.wait()
    assert len(lp._compile()) == 4 + 10
    cmds = channel.compile()
    assert len(cmds) == 2 + 4 + 9 + 1


def test_counters_are_channel_registers_and_stable():
    ch = qb.InsChannel()
    ch.ins_variable("a", 1)
    with ch.ins_loop(2) as outer:
        outer.ins_variable("b", 7)  # maps in the channel's table, beside the counters
        inner = outer.ins_loop(4)
        inner.wait()
    first = ch.compile()
    regs = sorted({c.reg for c in first if type(c).__name__ == "QInsMov"})
    # the outer layout flattens its body (the inner loop maps its counter) before its own
    assert ch.symbol_set == {"a": 0, "b": 1, inner.var: 2, outer.var: 3} and regs == [0, 1, 2, 3]
    second = ch.compile()
    movs = lambda cmds: [(c.reg, c.value, c.type) for c in cmds if type(c) is qb.QInsMov]
    assert movs(first) == movs(second)
    layout_tags = lambda cmds: {c.tag for c in cmds}
    # shared: the caller's a, b and inner wait, and the closing end (its wait went to the body
    # only); every layout command is new
    assert len(layout_tags(first) & layout_tags(second)) == 4
    assert outer.symbol_set == {} and len(ch.symbol_set) == 4


def test_loop_variable_never_shares_the_counter():
    ch = qb.InsChannel()
    lp = ch.ins_loop(3)
    lp.ins_variable("a", 7)
    cmds = ch.compile()
    counter = cmds[0].reg
    assert cmds[1].reg != counter and cmds[1].value == 7
    assert ch.symbol_set["a"] == 0 and counter == 1


def test_loop_flag():
    ch = qb.InsChannel()
    with ch.ins_loop(2) as lp:
        assert ch.looping is True and lp.looping is False
        with pytest.raises(RuntimeError, match="^The current object is already in the loop$"):
            ch.ins_loop(2)
        nested = lp.ins_loop(3)
        assert nested.channel is ch and lp.i_set == [nested]
    assert ch.looping is False
    with ch.ins_loop(2):
        pass
    assert [type(x).__name__ for x in ch.i_set] == ["InsLoop", "InsLoop"]
    with pytest.raises(KeyError):
        with ch.ins_loop(2):
            raise KeyError("body")
    assert ch.looping is False


def test_leaving_a_nested_loop_clears_the_channel_flag():
    ch = qb.InsChannel()
    with ch.ins_loop(2) as outer:
        with outer.ins_loop(2):
            pass
        assert ch.looping is False


@pytest.mark.parametrize("times", [0, -1, 0.5])
def test_loop_count_below_one_refused(times):
    ch = qb.InsChannel()
    with pytest.raises(ValueError, match="at least 1"):
        ch.ins_loop(times)
    assert ch.i_set == []


def test_loop_count_kept_when_its_jump_can_carry_it():
    ch = qb.InsChannel()
    assert ch.ins_loop(np.int64(3)).times == 3 and ch.ins_loop(2**32 - 1).times == 2**32 - 1


ACCEPTED_TIMES = "accepted: integers 1 to 4294967295 (the exit jump compares the counter with it)"


@pytest.mark.parametrize("times, problem", [
    ("3", "'3' is not an integer"), (2.5, "2.5 is not an integer"),
    (np.float64(3.0), "np.float64(3.0) is not an integer"),
    (2**32, "4294967296 does not fit the counter"), (2**40, "1099511627776 does not fit the counter"),
])
def test_loop_count_its_jump_cannot_carry_is_refused(times, problem):
    ch = qb.InsChannel()
    ch.wait()
    with pytest.raises(struct.error) as err:
        ch.ins_loop(times)
    assert str(err.value) == (
        f"ins_loop: the InsLoop at 1 in the InsChannel's queue: times {problem}; {ACCEPTED_TIMES}")
    assert ch.length == 1


def test_capture_refused_in_loop():
    lp = qb.InsChannel().ins_loop(2)
    with pytest.raises(RuntimeError, match="^Calling capture in a loop construct is not allowed$"):
        lp.capture(1.6e-7)
    assert lp.i_set == []


def test_loop_in_an_if_block_uses_the_channel():
    ch = qb.InsChannel()
    ch.ins_variable("x", 0)
    lp = ch.ins_if("x == 1").ins_loop(2)
    assert lp.channel is ch
    ch.compile()
    assert lp.var in ch.symbol_set


def test_loop_needs_a_channel():
    lp = qb.InsLoop()
    assert (lp.channel, lp.times) == (None, None) and len(lp.var) == 10
    with pytest.raises(AttributeError):
        lp.__enter__()
    with pytest.raises(AttributeError):
        lp._compile()


def test_no_free_register_for_a_new_loop():
    ch = qb.InsChannel()
    for k in range(16):
        ch.ins_variable(f"v{k}", 0)
    ch.ins_loop(2)
    with pytest.raises(RuntimeError, match="Up to 16 variables can be configured"):
        ch.compile()


def test_from_channel_is_subclass_aware():
    class MyLoop(qb.InsLoop):
        pass

    ch = qb.InsChannel()
    lp = MyLoop.from_channel(ch)
    assert type(lp) is MyLoop and lp.channel is ch
