"""Record behaviour of the commands: construction, text form, equality, copying, dataclass
helpers, and dispatch of the packing steps through the object."""

import copy
import dataclasses
import struct

import pytest

import tarvik.compiler.chanasm as ca


def test_construction_by_position_and_keyword_and_post_init():
    a = ca.QInsPlayWave("t", "f", "e", 0.5, 1e6, 0.25)
    b = ca.QInsPlayWave(tag="t", frame="f", envelop="e", amp=0.5, attach_freq=1e6,
                        attach_phase=0.25)
    assert a == b
    assert a.frame_idx == 0 and a.envelop_slice == slice(0, None, 1)
    assert vars(a) == {"tag": "t", "frame": "f", "envelop": "e", "amp": 0.5, "attach_freq": 1e6,
                       "attach_phase": 0.25, "frame_idx": 0, "envelop_slice": slice(0, None, 1)}
    with pytest.raises(TypeError):
        ca.QInsPlayWave("t", "f")
    with pytest.raises(TypeError):
        ca.QInsWait()


@pytest.mark.parametrize("cmd, derived", [
    (ca.QInsFrame("t", 1e9), {"frame_idx": 0}),
    (ca.QInsResetF("t", "all"), {"frame_idx": 0,
                                 "type2head": {"all": 0x51, "single": 0x41, "phase": 0x31}}),
    (ca.QInsMov("t", 1, 2), {"type2head": {"=": 0x38, "+": 0x48}}),
    (ca.QInsIncPhase("t", 1.0, "f"), {"frame_idx": 0}),
    (ca.QInsJump("t", "x"), {"ins_idx": 0}),
    (ca.QInsJumpWithReg("t", 1, 2, "x"), {"ins_idx": 0}),
    (ca.QInsJumpWithJudge("t", 1, 2, "x"), {"ins_idx": 0}),
    (ca.QInsEnvelop("t", None), {"envelop_slice": slice(0, None, 1)}),
    (ca.QInsCapture("t", 1e-7), {"ch_flag": {"all": 3, "ad": 2, "da": 1}}),
    (ca._QInsPTrigDelay("t", 1e-7), {"ch_flag": {"all": 3, "ad": 2, "da": 1}}),
    (ca._QInsPJump("t", "x"), {"ins_idx": 0}),
    (ca.QInsWait("t"), {}), (ca.QInsPlayZero("t", 1e-6), {}),
])
def test_derived_attributes(cmd, derived):
    fields = {f.name for f in dataclasses.fields(cmd)}
    extra = {k: v for k, v in vars(cmd).items() if k not in fields}
    assert extra == derived
    assert list(extra) == list(derived)  # set in this order


def test_derived_tables_are_per_command():
    a, b = ca.QInsMov("a", 1, 2), ca.QInsMov("b", 1, 2)
    assert a.type2head is not b.type2head
    assert ca.QInsCapture("a", 1).ch_flag is not ca.QInsCapture("b", 1).ch_flag


def test_text_form():
    assert repr(ca.QInsWait("a1b2c3d4e5")) == "QInsWait(tag='a1b2c3d4e5')"
    q = ca.QNumber()
    q.value = 2.5e-07
    assert repr(ca.QInsPlayZero("z", q)) == "QInsPlayZero(tag='z', width=QNumber(2.5e-07))"
    assert repr(ca.QInsMov("m", 3, 7)) == "QInsMov(tag='m', reg=3, value=7, type='=')"
    assert str(ca._QInsPJump(target="x", tag="y")) == "_QInsPJump(tag='y', target='x')"


def test_equality_by_class_and_fields_and_no_hash():
    assert ca.QInsWait("a") == ca.QInsWait("a")
    assert ca.QInsWait("a") != ca.QInsEnd("a")
    assert ca.QInsWait("a") != ca.QInsWait("b")
    a, b = ca.QInsFrame("t", 1.0), ca.QInsFrame("t", 1.0)
    b.frame_idx = 5  # derived attributes take no part
    assert a == b
    with pytest.raises(TypeError):
        {ca.QInsWait("a"): 1}
    with pytest.raises(TypeError):
        hash(ca._QInsPWaitTrig("a"))


class MyJump(ca.QInsJump):
    pass


@pytest.mark.parametrize("cmd", [ca.QInsPlayWave("t", "f", "e", 1, 0, 0), MyJump("j", "x"),
                                 ca._QInsPTrigDelay("d", 1e-7), ca.QInsCapture("c", 1e-7, 1e-8)])
def test_copy_keeps_type_and_attributes(cmd):
    cmd.extra = [1]
    dup = copy.copy(cmd)
    assert type(dup) is type(cmd) and dup is not cmd
    assert vars(dup) == vars(cmd)
    assert dup.extra is cmd.extra  # shallow


def test_dataclass_helpers():
    cmd = ca.QInsMov("m", 1, 2, "+")
    assert dataclasses.asdict(cmd) == {"tag": "m", "reg": 1, "value": 2, "type": "+"}
    other = dataclasses.replace(cmd, reg=4)
    assert other.reg == 4 and other.type2head == {"=": 0x38, "+": 0x48}


def test_fields_are_assignable_and_not_type_checked():
    cmd = ca.QInsJump(tag=5, target=None)
    cmd.tag = "new"
    assert cmd.tag == "new"


class Override(ca.QInsWait):
    calls = []

    def _check_attr(self):
        self.calls.append("check")

    def _pack_cmd(self):
        self.calls.append("pack")
        return [0xAB] + [0] * 8

    @staticmethod
    def list2bytes(cmd):
        Override.calls.append(len(cmd))
        return ca.TVKCommand.list2bytes(cmd)


def test_bytes_dispatches_through_the_object():
    Override.calls.clear()
    assert bytes(Override("o")) == b"\xab" + bytes(31)
    assert Override.calls == ["check", "pack", 9]


def test_instance_attribute_shadowing_a_packing_step():
    cmd = ca.QInsWait("w")
    cmd._pack_cmd = lambda: [0xF8] + [0] * 8
    assert bytes(cmd) == b"\xf8" + bytes(31)
    cmd = ca.QInsCapture("c", 1.6e-7)
    cmd.list2bytes = lambda values: bytes([len(values)])
    assert bytes(cmd) == b"\x08"


def test_class_changed_after_load_is_honoured():
    saved = ca.QInsEnd._pack_cmd
    try:
        ca.QInsEnd._pack_cmd = lambda self: [1] * 9
        assert bytes(ca.QInsEnd("e"))[:2] == b"\x01\x01"
    finally:
        ca.QInsEnd._pack_cmd = saved
    assert bytes(ca.QInsEnd("e")) == b"\xf8" + bytes(31)


def test_overhead_is_read_only():
    with pytest.raises(AttributeError):
        ca.QInsWait("w").overhead = 1.0
    assert ca.TVKCommand("t").overhead == 0.0
    assert ca._ProbeCommand("t").overhead == 1.6e-8


def test_static_operations_on_class_and_instance():
    w = ca.QInsWait("w")
    assert w.frequency_normalization32(1e9) == ca.TVKCommand.frequency_normalization32(1e9)
    assert w.phase_normalization32(3.141592653589793) == 2147483648
    assert ca.Assembler.extract_frame([]) == {} and ca.Assembler().extract_frame([]) == {}
