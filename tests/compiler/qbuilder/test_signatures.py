"""The signatures callers see (inspect, help) name each argument as the builder takes it, and
argument errors read as those of a def with the same parameters."""

import inspect

import pytest

import tarvik.compiler.qbuilder as qb

Q, C = qb.InstructionQ, qb.InsChannel


@pytest.mark.parametrize("fn, text", [
    (Q, "(freqs=None, envelopes=None)"),
    (C, "(freqs=None, envelopes=None)"),
    (qb.InsLoop, "(freqs=None, envelopes=None)"),
    (Q.__exit__, "(self, /, exc_type, exc_val, exc_tb)"),
    (Q.ins_frame, "(self, /, freq, idx=None)"),
    (C.ins_envelope, "(self, /, envelope, idx=None)"),
    (Q.evlp_gaussian, "(self, /, width, srate=8000000000.0)"),
    (Q.ins_variable, "(self, /, reg, value)"),
    (Q.ins_reset_frame, "(self, /, flag, frame)"),
    (Q.inc_phase, "(self, /, frame, phase)"),
    (Q.play_wave, "(self, /, wave, amp=1, freq=0, phase=0)"),
    (Q.capture, "(self, /, width, delay=0)"),
    (qb.InsIF.capture, "(self, /, width, delay=0)"),
    (Q.compile, "(self, /)"),
    (C.ins_if, "(self, /, formula)"),
    (C.ins_loop, "(self, /, times)"),
    (qb.InsIF.from_channel, "(channel)"),
    (qb.InsElse.from_channel, "(channel)"),
    (qb.Frame, "(ins_obj, ins_id, freq)"),
    (qb.Envelope, "(ins_obj, ins_id, content)"),
    (qb.Signal, "(ins_obj, ins_id)"),
    (qb.Frame.__mul__, "(self, /, other)"),
])
def test_signature(fn, text):
    assert str(inspect.signature(fn)) == text


def test_arguments_by_the_names_shown():
    ch = C(freqs=[1e8])
    env = ch.ins_envelope(envelope=[0.5] * 64, idx=3)
    cmd = ch.play_wave(wave=ch.f_set[0] * env, amp=0.5, freq=1e6, phase=0.25)
    assert (cmd.amp, cmd.attach_freq, cmd.attach_phase) == (0.5, 1e6, 0.25)
    assert ch.capture(width=3.2e-8, delay=1.6e-8).probe_delay == 1.6e-8
    block = qb.InsIF.from_channel(channel=ch)
    assert type(block) is qb.InsIF and block.channel is ch


def twin_error(call):
    try:
        call()
    except TypeError as e:
        return str(e)
    raise AssertionError("no TypeError")


class InstructionQ:  # def twins (only the argument binding matters)
    def play_wave(self, wave, amp=1, freq=0, phase=0):
        pass

    def ins_frame(self, freq, idx=None):
        pass


class InsIF:
    @classmethod
    def from_channel(cls, channel):
        pass

    def capture(self, width, delay=0):
        pass


@pytest.mark.parametrize("ours, twin, call", [
    (Q, InstructionQ, lambda o: o.play_wave()),
    (Q, InstructionQ, lambda o: o.play_wave(1, 2, 3, 4, 5)),
    (Q, InstructionQ, lambda o: o.play_wave(1, gain=2)),
    (Q, InstructionQ, lambda o: o.ins_frame(1, freq=2)),
    (qb.InsIF, InsIF, lambda o: o.from_channel()),
    (qb.InsIF, InsIF, lambda o: o.capture(delay=1)),
])
def test_argument_errors_read_as_a_defs(ours, twin, call):
    obj = ours.from_channel(C()) if ours is qb.InsIF else ours()
    assert twin_error(lambda: call(obj)) == twin_error(lambda: call(twin()))
