"""The signatures callers see (inspect, help) name each argument as the operations take them,
and argument errors read as those of a def with the same parameters."""

import inspect

import pytest

import tarvik.compiler.chanasm as ca

A = ca.Assembler


@pytest.mark.parametrize("fn, text", [
    (ca.vxw_config, "(name, value)"),
    (ca._align_envelope_step, "(nbytes)"),
    (A, "(ch_map=None)"),
    (A.set_drive_delay, "(self, /, ch_id, delay)"),
    (A.set_probe_delay, "(self, /, ch_id, delay)"),
    (A.set_chnl_cmdq, "(self, /, ch_id, cmdq)"),
    (A._clear_drive_cache, "(self, /, drive_ch)"),
    (A.extract_envelop, "(self, /, ch_id, cmdq)"),
    (A.extract_frame, "(cmdq)"),
    (A.divide_cmd, "(self, /, ch_id, cmdq)"),
    (A._link_wave, "(self, /, drive_ch, cmdq)"),
    (A._link_jump, "(self, /, drive_queue, probe_queue, drive_symbol, probe_symbol)"),
    (A._optimize_probe_q, "(self, /, queue)"),
    (A._optimize_drive_q, "(self, /, queue, symbol)"),
    (A.assemble, "(self, /)"),
    (A.probe_points, "(self, /, probe_ch)"),
    (A.trigger_count, "(self, /, probe_ch)"),
    (ca.TVKCommand.list2bytes, "(cmd)"),
    (ca._ProbeCommand.list2bytes, "(cmd)"),
    (ca.QInsCapture.list2bytes, "(cmd)"),
    (ca.TVKCommand.frequency_normalization32, "(freq)"),
    (ca.TVKCommand.phase_normalization32, "(phase)"),
    (ca.QInsPlayWave, "(tag: str, frame: str, envelop: str, amp: float, attach_freq: float, "
                      "attach_phase: float) -> None"),
    (ca.QInsCapture, "(tag: str, width: float, probe_delay: float = 0) -> None"),
    (ca.QNumber, "()"),
])
def test_signature(fn, text):
    assert str(inspect.signature(fn)) == text


def test_arguments_by_the_names_shown():
    a = A(ch_map={1: [3]})
    a.set_drive_delay(ch_id=3, delay=3.2e-8)
    a.set_probe_delay(delay=1.6e-8, ch_id=1)
    assert (a.da_delay[3].value, a.ad_delay[1].value) == (3.2e-8, 1.6e-8)
    a.set_chnl_cmdq(ch_id=3, cmdq=[ca.QInsCapture("c", 3.2e-8), ca.QInsEnd("e")])
    assert a.probe_count(probe_ch=1) == 1
    assert ca.TVKCommand.frequency_normalization32(freq=1e9) == 0x20000000
    assert ca.TVKCommand.phase_normalization32(phase=0.0) == 0


def twin_error(call):
    """The TypeError text of a Python def with the parameters of the failing call's target."""
    try:
        call()
    except TypeError as e:
        return str(e)
    raise AssertionError("no TypeError")


class Assembler:  # a def twin of each checked method (only the argument binding matters)
    def set_chnl_cmdq(self, ch_id, cmdq):
        pass

    def probe_list(self, probe_ch):
        pass

    def assemble(self):
        pass

    @staticmethod
    def extract_frame(cmdq):
        pass


@pytest.mark.parametrize("call", [
    lambda o: o.set_chnl_cmdq(3),
    lambda o: o.set_chnl_cmdq(3, [], []),
    lambda o: o.set_chnl_cmdq(3, cmdq=[], ch_id=4),
    lambda o: o.probe_list(channel=1),
    lambda o: o.assemble(1),
    lambda o: o.extract_frame(),
])
def test_argument_errors_read_as_a_defs(call):
    assert twin_error(lambda: call(A())) == twin_error(lambda: call(Assembler()))


def test_list_arguments_refused_in_the_builtin_shape():
    with pytest.raises(TypeError) as e:
        A.extract_frame((1,))
    assert str(e.value) == "Assembler.extract_frame() argument 'cmdq' must be list, not tuple"
    with pytest.raises(TypeError) as e:
        ca.QInsCapture.list2bytes(None)
    assert str(e.value) == "QInsCapture.list2bytes() argument 'cmd' must be list, not NoneType"
