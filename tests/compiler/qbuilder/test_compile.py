"""Queue compilation: formats in index order, the closing wait and end, shallow copies,
placeholder removal with jumps re-aimed, and the JSON listing."""

import json

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


def names(cmds):
    return [type(c).__name__.removeprefix("QIns") for c in cmds]


def test_formats_in_index_order_before_the_body():
    ch = qb.InsChannel()
    f2, f0, f1 = ch.ins_frame(3e9, 2), ch.ins_frame(1e9, 0), ch.ins_frame(2e9, 1)
    e1, e0 = ch.ins_envelope(np.ones(2), 1), ch.ins_envelope(np.ones(3), 0)
    play = ch.play_wave(f0 * e0)
    cmds = ch.compile()
    assert cmds[:5] == [f0.format(), f1.format(), f2.format(), e0.format(), e1.format()]
    assert all(a is b for a, b in zip(cmds, [f0.format(), f1.format(), f2.format(),
                                            e0.format(), e1.format()]))
    assert names(cmds[5:]) == ["PlayWave", "Wait", "End"]
    assert cmds[5] == play and cmds[5] is not play


def test_empty_body_is_closed_and_the_closing_commands_are_the_builders():
    ch = qb.InsChannel([1e9], [np.ones(2)])
    cmds = ch.compile()
    assert names(cmds) == ["Frame", "Envelop", "Wait", "End"]
    assert cmds[2] is ch.i_set[0] and cmds[3] is ch.i_set[1] and ch.length == 2
    again = ch.compile()
    assert names(again) == names(cmds) and again[2] is not cmds[2] and ch.length == 2


@pytest.mark.parametrize("body,added,result", [
    (["wait"], ["QInsEnd"], ["Wait", "End"]),
    (["end"], [], ["Wait", "End"]),
    (["play_zero"], ["QInsWait", "QInsEnd"], ["PlayZero", "Wait", "End"]),
])
def test_closing(body, added, result):
    q = qb.InstructionQ()
    for step in body:
        q.play_zero(1e-8) if step == "play_zero" else getattr(q, step)()
    before = q.length
    cmds = q.compile()
    assert names(cmds) == result
    assert [type(c).__name__ for c in q.i_set[before:]] == added


def test_empty_builder_cannot_compile():
    q = qb.InstructionQ()
    with pytest.raises(IndexError):
        q.compile()
    assert q.length == 0


def test_loop_last_gains_a_wait_on_the_second_compile():
    ch = qb.InsChannel()
    ch.ins_loop(2).wait()
    first = ch.compile()
    assert names(first)[-3:] == ["Wait", "Wait", "End"]
    assert [type(c).__name__ for c in ch.i_set] == ["InsLoop", "QInsWait", "QInsEnd"]
    second = ch.compile()
    assert len(second) == len(first) + 1 and names(second)[-4:] == ["Wait", "Wait", "Wait", "End"]


def test_body_copies_are_independent():
    q = qb.InstructionQ()
    j = q._append_ins(qb.QInsJump(tag="j", target="somewhere")) or q.i_set[-1]
    cmds = q.compile()
    assert cmds[0] == j and cmds[0] is not j
    cmds[0].target = "elsewhere"
    assert j.target == "somewhere"
    ch = qb.InsChannel([1e9])
    ch.compile()[0].freq = 5.0
    assert ch.f_set[0].format().freq == 5.0


def jump(tag, target):
    return qb.QInsJump(tag=tag, target=target)


def test_placeholders_removed_and_jumps_re_aimed():
    q = qb.InstructionQ()
    for cmd in [jump("j1", "p1"), qb.QInsWait("w1"), qb.QInsPlaceholder("p1"),
                qb.QInsWait("w2"), jump("j2", "p1"), jump("j3", "p2"), jump("j4", None),
                qb.QInsPlaceholder("p2")]:
        q._append_ins(cmd)
    cmds = q.compile()
    assert names(cmds) == ["Jump", "Wait", "Wait", "Jump", "Jump", "Jump", "Wait", "End"]
    closing_wait = cmds[6].tag
    assert [c.target for c in cmds if hasattr(c, "target")] == ["w2", "w2", closing_wait, None]
    assert not any(isinstance(c, qb.QInsPlaceholder) for c in cmds)


def test_two_placeholders_in_a_row():
    q = qb.InstructionQ()
    for cmd in [jump("a", "p1"), jump("b", "p2"), qb.QInsPlaceholder("p1"),
                qb.QInsPlaceholder("p2"), qb.QInsWait("w"), jump("c", "p1"), qb.QInsEnd("e")]:
        q._append_ins(cmd)
    cmds = q.compile()
    assert [c.tag for c in cmds] == ["a", "b", "w", "c", "e"]
    assert [cmds[i].target for i in (0, 1, 3)] == ["w", "w", "w"]


def test_chained_placeholders_re_aim_later_jumps_too():
    # Each placeholder re-aims what aims at it at that moment: j moves onto p2 (the tag of the
    # command after p1, a jump) and stays there; the jump tagged p2 moves from x to w.
    q = qb.InstructionQ()
    for cmd in [qb.QInsPlaceholder("p1"), jump("p2", "x"), jump("j", "p1"),
                qb.QInsPlaceholder("x"), qb.QInsWait("w"), qb.QInsEnd("e")]:
        q._append_ins(cmd)
    cmds = q.compile()
    assert [c.tag for c in cmds] == ["p2", "j", "w", "e"]
    assert cmds[0].target == "w" and cmds[1].target == "p2"


def test_many_placeholders_stay_linear():
    q = qb.InstructionQ()
    n = 20000
    for k in range(n):
        q._append_ins(jump(f"j{k}", f"p{k}"))
        q._append_ins(qb.QInsPlaceholder(f"p{k}"))
    cmds = q.compile()
    assert len(cmds) == n + 2
    assert all(cmds[k].target == f"j{k + 1}" for k in range(n - 1))
    assert cmds[n - 1].target == cmds[n].tag


def test_layout_errors_pass_out_and_append_nothing():
    ch = qb.InsChannel()
    for k in range(16):
        ch.ins_variable(f"v{k}", k)
    ch.ins_loop(2).wait()
    before = list(ch.i_set)
    with pytest.raises(RuntimeError, match="Up to 16 variables"):
        ch.compile()
    assert ch.i_set == before


def test_lookup_prints_json(capsys):
    ch = qb.InsChannel([1e9])
    ch.wait()
    assert ch.lookup() is None
    out = capsys.readouterr().out
    f = ch.f_set[0].format()
    w, e = ch.i_set
    assert out == (
        "[\n"
        f'    "QInsFrame(tag=\'{f.tag}\', freq=1000000000.0)",\n'
        f'    "QInsWait(tag=\'{w.tag}\')",\n'
        f'    "QInsEnd(tag=\'{e.tag}\')"\n'
        "]\n")
    assert json.loads(out) == [repr(f), repr(w), repr(e)]


def test_lookup_prints_nothing_when_compile_fails(capsys):
    with pytest.raises(IndexError):
        qb.InstructionQ().lookup()
    assert capsys.readouterr().out == ""
