"""Conditional blocks: ins_if / ins_else, formulas (register and judge tests), the if layout and
its jumps after compilation, and the refusals."""

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


def names(cmds):
    return [type(c).__name__.removeprefix("QIns") for c in cmds]


@pytest.fixture
def ch():
    c = qb.InsChannel()
    c.ins_variable("x", 0)
    c.ins_variable("y", 0)
    return c


@pytest.mark.parametrize("formula,reg,value", [
    ("x == 1", 0, 1), ("y==3", 1, 3), ("  y =  = 7 ", 1, 7), ("x == 01", 0, 1),
    ("x == 4294967295", 0, 4294967295)])
def test_register_formula(ch, formula, reg, value):
    blk = ch.ins_if(formula)
    key = blk.key_ins
    assert type(key) is qb.QInsJumpWithReg and (key.reg, key.value, key.target) == (reg, value, None)
    assert blk.channel is ch and ch.i_set[-1] is blk and ch.last_ins is blk
    assert ch.if_stack == [blk] and blk.ins_else is None


@pytest.mark.parametrize("formula,value,mask", [
    ("FREQ_3 == 1", 8, 8), ("FREQ_3 == 0", 0, 8), ("FREQ_0==1", 1, 1), ("FREQ_5 == 01", 32, 32),
    ("FR EQ_1 == 1", 2, 2)])
def test_judge_formula(ch, formula, value, mask):
    key = ch.ins_if(formula).key_ins
    assert type(key) is qb.QInsJumpWithJudge
    assert (key.value, key.mask, key.target) == (value, mask, None)


def test_judge_table():
    assert qb.InsIF.ch_judge_name == {f"FREQ_{b}": (1 << b, b) for b in range(6)}
    assert "ch_judge_name" in vars(qb.InsIF)


def test_channel_variable_wins_over_judge_name():
    c = qb.InsChannel()
    c.ins_variable("FREQ_2", 0)
    assert type(c.ins_if("FREQ_2 == 5").key_ins) is qb.QInsJumpWithReg


def test_block_variable_is_a_channel_variable(ch):
    blk = ch.ins_if("x == 1")
    blk.ins_variable("inner", 3)
    assert ch.symbol_set == {"x": 0, "y": 1, "inner": 2} and blk.symbol_set == {}
    assert blk.i_set[0].reg == 2
    assert ch.ins_if("inner == 3").key_ins.reg == 2


@pytest.mark.parametrize("formula,error,message", [
    ("x == 1 == 2", RuntimeError, "The format of formula should be [name] == [value]"),
    ("x = 1", RuntimeError, "The format of formula should be [name] == [value]"),
    ("", RuntimeError, "The format of formula should be [name] == [value]"),
    ("x === 1", ValueError, None),
    ("x == 1.5", ValueError, None),
    ("FREQ_1 == 2", RuntimeError,
     "The format of formula [name] == [value], value should in [0, 1], not 2"),
    ("FREQ_1 == - 1", RuntimeError,
     "The format of formula [name] == [value], value should in [0, 1], not -1"),
    ("FREQ_6 == 1", RuntimeError, "The specified variable FREQ_6 does not exist"),
    ("a b == 1", RuntimeError, "The specified variable ab does not exist"),
])
def test_formula_refusals(ch, formula, error, message):
    before = list(ch.i_set)
    with pytest.raises(error) as err:
        ch.ins_if(formula)
    if message:
        assert str(err.value) == message
    assert ch.i_set == before and ch.if_stack == []


def test_formula_property(ch):
    blk = ch.ins_if("x == 1")
    key = blk.key_ins
    for _ in range(2):
        with pytest.raises(RuntimeError) as err:
            blk.formula
        assert str(err.value) == "InsIF.formula is a static property"
    with pytest.raises(TypeError):
        blk.formula = 3
    with pytest.raises(RuntimeError):
        blk.formula = "nope == 1"
    assert blk.key_ins is key
    blk.formula = "y == 2"
    assert blk.key_ins is not key and blk.key_ins.reg == 1

    class MyIF(qb.InsIF):
        pass

    with pytest.raises(RuntimeError, match="^MyIF.formula is a static property$"):
        MyIF.from_channel(ch).formula


def test_unbound_block_has_no_variable_table():
    with pytest.raises(AttributeError):
        qb.InsIF().formula = "x == 1"


def test_else_pairs_with_the_latest_open_if(ch):
    a = ch.ins_if("x == 1")
    b = ch.ins_if("y == 1")
    eb = ch.ins_else()
    assert ch.last_ins is b and eb._if is b and b.ins_else is eb and eb.channel is ch
    ea = ch.ins_else()  # the if block is still the last entry, and A is still open
    assert ea._if is a and a.ins_else is ea and ch.if_stack == []
    assert ch.i_set[-2:] == [a, b] and eb not in ch.i_set and type(eb) is qb.InsElse


def test_else_refusals(ch):
    with pytest.raises(RuntimeError) as err:
        qb.InsChannel().ins_else()
    assert str(err.value) == "The last call of ins_else must be ins_if, not <class 'NoneType'>"
    ch.ins_if("x == 1")
    ch.wait()
    with pytest.raises(RuntimeError) as err:
        ch.ins_else()
    assert str(err.value) == ("The last call of ins_else must be ins_if, not "
                              "<class 'tarvik.compiler.chanasm.QInsWait'>")
    c = qb.InsChannel()
    c.ins_variable("x", 0)
    c.ins_if("x == 1")
    c.ins_else()
    with pytest.raises(RuntimeError, match="^Please call if before calling else$"):
        c.ins_else()


def test_if_block_shadows_ins_else(ch):
    blk = ch.ins_if("x == 1")
    assert blk.ins_else is None
    inner = blk.ins_if("y == 0")
    assert inner.channel is ch and blk.if_stack == [inner]


@pytest.mark.parametrize("block", ["if", "else"])
def test_capture_refused_in_branches(ch, block):
    blk = ch.ins_if("x == 1")
    target = blk if block == "if" else ch.ins_else()
    with pytest.raises(RuntimeError, match="^Capture is not allowed to call in a branch structure$"):
        target.capture(1.6e-7)
    assert target.i_set == []


def test_empty_if_layout(ch):
    blk = ch.ins_if("x == 1")
    layout = blk._compile()
    assert names(layout) == ["Wait", "JumpWithReg", "Wait", "Wait", "Wait", "Wait", "Wait",
                             "Wait", "Jump", "Wait", "Wait", "Placeholder"]
    end = layout[-1].tag
    assert layout[1] is blk.key_ins and layout[1].target == end and layout[8].target == end
    cmds = ch.compile()  # x, y, then the block, then the closing wait and end
    assert names(cmds) == ["Mov", "Mov", "Wait", "JumpWithReg", "Wait", "Wait", "Wait", "Wait",
                           "Wait", "Wait", "Jump", "Wait", "Wait", "Wait", "End"]
    after = cmds[13].tag
    assert cmds[3].target == after and cmds[10].target == after


@pytest.mark.parametrize("else_len,if_len", [(0, 2), (1, 1), (2, 0), (3, 3), (5, 1)])
def test_if_else_layout(ch, else_len, if_len):
    blk = ch.ins_if("x == 1")
    for k in range(if_len):
        blk.play_zero(k * 1e-8)
    if else_len:
        eb = ch.ins_else()
        for k in range(else_len):
            eb.ins_add("y", k)
    layout = blk._compile()
    assert len(layout) == 8 + max(3, else_len) + if_len + 1
    e = max(3, else_len)
    expect = (["Wait", "JumpWithReg", "Wait", "Wait"] + ["Mov"] * else_len +
              ["Wait"] * (e - else_len) + ["Wait", "Jump", "Wait", "Wait"] +
              ["PlayZero"] * if_len + ["Placeholder"])
    assert names(layout) == expect
    first_if = layout[8 + e]
    assert blk.key_ins.target == first_if.tag
    assert layout[5 + e].target == layout[-1].tag
    if if_len:
        assert first_if.tag == blk.i_set[0].tag and first_if is not blk.i_set[0]


def test_compiling_twice_renews_layout_tags_but_not_the_key(ch):
    blk = ch.ins_if("x == 1")
    blk.wait()
    a, b = blk._compile(), blk._compile()
    assert a[1] is b[1] is blk.key_ins
    fresh = [0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12]
    assert all(a[i].tag != b[i].tag for i in fresh)
    assert a[11].tag == b[11].tag == blk.i_set[0].tag


def test_layout_without_formula_fails():
    blk = qb.InsIF.from_channel(qb.InsChannel())
    with pytest.raises(AttributeError):
        blk._compile()


def test_nested_blocks_flatten(ch):
    outer = ch.ins_if("x == 1")
    inner = outer.ins_if("y == 1")  # an if block has no ins_else(): its attribute is None
    inner.wait()
    assert outer.ins_else is None and outer.if_stack == [inner]
    els = ch.ins_else()
    nested = els.ins_if("y == 0")
    nested_else = els.ins_else()
    nested_else.play_zero(1e-8)
    assert nested.channel is ch and nested_else._if is nested
    layout = outer._compile()
    # inner: 8 + 3 + 1 + placeholder = 13 entries in the if body; the else part is the nested
    # layout: 8 + 3 + 0 + placeholder = 12 entries
    assert len(layout) == 8 + 12 + 13 + 1
    cmds = ch.compile()
    assert not any(isinstance(c, qb.QInsPlaceholder) for c in cmds)
    tags = {c.tag: i for i, c in enumerate(cmds)}
    for c in cmds:
        if hasattr(c, "target"):
            assert c.target in tags
