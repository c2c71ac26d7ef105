"""InstructionQ: state, construction, `with`, clear, length, variables and the command methods."""

import re
import struct

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb

TAG = re.compile(r"[0-9a-f]{10}")


def names(q):
    return [type(c).__name__ for c in q.i_set]


def test_new_builder_state():
    q = qb.InstructionQ()
    assert (q.length, q.i_set, q.f_set, q.e_set, q.symbol_set) == (0, [], {}, {}, {})
    assert q.symbol_idx == -1 and q.is_first_trig is True and q.last_ins is None
    assert list(vars(q)) == ["i_set", "f_set", "e_set", "symbol_set", "symbol_idx",
                             "is_first_trig", "last_ins"]
    assert qb.InstructionQ([], []).length == 0


@pytest.mark.parametrize("args,message", [
    (([1e9],), "Cannot create a new frame in the branch"),
    (([], [np.ones(2)]), "Cannot create a new envelope in the branch"),
])
def test_plain_queue_refuses_frames_and_envelopes(args, message):
    with pytest.raises(RuntimeError, match=message):
        qb.InstructionQ(*args)
    q = qb.InstructionQ()
    with pytest.raises(RuntimeError, match="Cannot create a new frame in the branch"):
        q.ins_frame(1e9, 0)
    with pytest.raises(RuntimeError, match="Cannot create a new envelope in the branch"):
        q.evlp_gaussian(1e-8)
    assert q.e_set == {} and q.f_set == {}


def test_variables_and_registers():
    q = qb.InstructionQ()
    a = q.ins_variable("x", 5)
    b = q.ins_add("x", 1)
    assert (type(a), a.reg, a.value, a.type) == (qb.QInsMov, 0, 5, "=")
    assert (type(b), b.reg, b.value, b.type) == (qb.QInsMov, 0, 1, "+")
    assert q.symbol_idx == 0 and q.symbol_set == {"x": 0}
    for i in range(1, 16):
        assert q.ins_variable(f"v{i}", i).reg == i
    before = q.length
    with pytest.raises(RuntimeError, match="^Up to 16 variables can be configured$"):
        q.ins_variable("seventeenth", 0)
    assert q.length == before and "seventeenth" not in q.symbol_set and q.symbol_idx == 16
    with pytest.raises(RuntimeError, match="Up to 16"):
        q.ins_add("eighteenth", 0)
    assert q.symbol_idx == 17
    assert q.ins_add("v3", 1).reg == 3
    q.clear()
    assert q.length == 0 and q.symbol_set == {} and q.symbol_idx == -1
    assert q.ins_variable("new", 0).reg == 0


@pytest.mark.parametrize("reg,value,error", [
    (3, 1, TypeError),
    (None, 1, TypeError),
    (type("S", (str,), {})("x"), 1, TypeError),
    ("x", "1", TypeError),
    ("x", None, TypeError),
    ("x", float("nan"), ValueError),
])
def test_variable_arguments_refused(reg, value, error):
    q = qb.InstructionQ()
    with pytest.raises(error):
        q.ins_variable(reg, value)
    assert q.length == 0 and q.symbol_set == {} and q.symbol_idx == -1


@pytest.mark.parametrize("value,expected", [
    (2.9, 2), (-0.9, 0), (True, 1), (np.int64(7), 7), (np.float64(3.5), 3),
    (2**32 - 1, 2**32 - 1)])
def test_variable_values_converted(value, expected):
    cmd = qb.InstructionQ().ins_variable("x", value)
    assert cmd.value == expected and type(cmd.value) is int


@pytest.mark.parametrize("method", ["ins_variable", "ins_add"])
@pytest.mark.parametrize("value, shown", [(-2.9, -2), (-1, -1), (2**32, 2**32), (2**40, 2**40)])
def test_variable_values_a_register_cannot_hold_are_refused(method, value, shown):
    ch = qb.InsChannel()
    ch.ins_variable("y", 1)
    with pytest.raises(struct.error) as err:
        getattr(ch, method)("x", value)
    assert str(err.value) == (
        f"{method}: the QInsMov at 1 in the InsChannel's queue: value {shown} does not fit the "
        f"register; accepted: integers 0 to 4294967295")
    # nothing appended, no register taken
    assert ch.length == 1 and ch.symbol_set == {"y": 0} and ch.symbol_idx == 0


def test_command_methods_build_records():
    ch = qb.InsChannel([1e9], [np.ones(4)])
    f, e = ch.f_set[0], ch.e_set[0]
    s = f * e
    made = [
        (ch.wait_for_trigger(), qb.QInsWaitTrig, {}),
        (ch.ins_reset_frame("phase", f), qb.QInsResetF, {"type": "phase", "frame": f.tag}),
        (ch.inc_phase(f, 0.5), qb.QInsIncPhase, {"phase": 0.5, "frame": f.tag}),
        (ch.play_wave(s), qb.QInsPlayWave, {"frame": f.tag, "envelop": e.tag, "amp": 1,
                                            "attach_freq": 0, "attach_phase": 0}),
        (ch.play_wave(s, 0.5, 1e6, 0.25), qb.QInsPlayWave,
         {"amp": 0.5, "attach_freq": 1e6, "attach_phase": 0.25}),
        (ch.play_zero(1e-7), qb.QInsPlayZero, {"width": 1e-7}),
        (ch.capture(1.6e-7), qb.QInsCapture, {"width": 1.6e-7, "probe_delay": 0}),
        (ch.capture(1.6e-7, 3.2e-8), qb.QInsCapture, {"probe_delay": 3.2e-8}),
        (ch.wait(), qb.QInsWait, {}),
    ]
    for cmd, cls, fields in made:
        assert type(cmd) is cls and TAG.fullmatch(cmd.tag)
        for k, v in fields.items():
            assert getattr(cmd, k) == v, (cls, k)
    assert ch.i_set == [m[0] for m in made] and all(a is b for a, b in zip(ch.i_set, [m[0] for m in made]))
    assert len({c.tag for c in ch.i_set}) == len(made)
    assert ch.last_ins is made[-1][0]
    assert type(made[3][0].amp) is int and type(made[6][0].probe_delay) is int


def test_play_wave_refuses_other_waves():
    ch = qb.InsChannel([1e9])
    with pytest.raises(RuntimeError) as err:
        ch.play_wave(ch.f_set[0])
    assert str(err.value) == ("The parameter wave should be Signal, not "
                              "<class 'tarvik.compiler.qbuilder.Frame'>")
    with pytest.raises(AttributeError):
        ch.play_wave(qb.Signal(ch, {}))
    with pytest.raises(AttributeError):
        ch.inc_phase(object(), 1.0)
    assert ch.length == 0


@pytest.mark.parametrize("steps,expected", [
    (["wait", "end"], ["QInsWait", "QInsEnd"]),
    (["play_zero", "end"], ["QInsPlayZero", "QInsWait", "QInsEnd"]),
    (["end"], ["QInsWait", "QInsEnd"]),
    (["end", "end"], ["QInsWait", "QInsEnd", "QInsWait", "QInsEnd"]),
])
def test_end_needs_a_wait_before_it(steps, expected):
    q = qb.InstructionQ()
    for step in steps:
        q.play_zero(1e-8) if step == "play_zero" else getattr(q, step)()
    assert names(q) == expected


def test_trigger_wait_rule():
    q = qb.InstructionQ()
    q.wait_for_trigger()
    q.wait_for_trigger()
    assert names(q) == ["QInsWaitTrig", "QInsWaitTrig"] and q.is_first_trig is True
    q.is_first_trig = False
    q.wait_for_trigger()
    assert names(q)[2:] == ["QInsWait", "QInsWaitTrig"]
    q.clear()
    assert q.is_first_trig is True


def test_clear_keeps_tables_and_list_object():
    ch = qb.InsChannel([1e9], [np.ones(2)])
    body = ch.i_set
    ch.wait()
    assert ch.clear() is None
    assert ch.i_set is body and body == [] and ch.length == 0
    assert list(ch.f_set) == [0] and list(ch.e_set) == [0]
    assert ch.last_ins is None  # a later end() adds its wait again
    ch.end()
    assert names(ch) == ["QInsWait", "QInsEnd"]


def test_with_statement():
    q = qb.InstructionQ()
    with q as bound:
        assert bound is q
        q.wait()
    assert q.length == 1
    with pytest.raises(KeyError):
        with q:
            raise KeyError("inside")
    assert q.length == 1


def test_overrides_are_honoured():
    log = []

    class Logged(qb.InsChannel):
        def _append_ins(self, cmd):
            log.append(type(cmd).__name__)
            super()._append_ins(cmd)

        def wait(self):
            log.append("wait()")
            return super().wait()

        @property
        def generate_tag(self):
            return "fixed"

    q = Logged()
    cmd = q.end()
    assert log == ["wait()", "QInsWait", "QInsEnd"] and cmd.tag == "fixed"
    assert q.i_set[0].tag == "fixed"


def test_length_is_read_only():
    q = qb.InstructionQ()
    with pytest.raises(AttributeError):
        q.length = 3
