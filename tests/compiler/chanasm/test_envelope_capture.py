"""QInsEnvelop (samples to 16-bit words, arrays or waveform-library expressions) and
QInsCapture (length in capture steps, one or three probe words, width limit)."""

import struct

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca


def int16s(*values):
    return np.array(values, dtype="<i2").tobytes()


def test_envelope_samples_are_scaled_and_truncated():
    samples = np.array([1.0, -1.0, 0.5, -0.5, 0.25, 0.0])
    cmd = ca.QInsEnvelop("e", samples)
    assert bytes(cmd) == int16s(16383, -16383, 8191, -8191, 4095, 0)
    assert bytes(cmd) == bytes(cmd)
    assert samples.tolist() == [1.0, -1.0, 0.5, -0.5, 0.25, 0.0]
    assert bytes(ca.QInsEnvelop("e", np.array([]))) == b""
    assert len(bytes(ca.QInsEnvelop("e", np.zeros(7)))) == 14


def test_envelope_follows_the_table(config):
    ca.vxw_config("envelope_quant", 100)
    assert bytes(ca.QInsEnvelop("e", np.array([0.5, 1.0]))) == int16s(50, 100)
    ca.vxw_config("envelope_dtype", np.int32)
    assert bytes(ca.QInsEnvelop("e", np.array([1.0]))) == (100).to_bytes(4, "little")


@pytest.mark.parametrize("samples, position", [([0.0, 2.5], 1), ([np.nan], 0), ([0, -3.0], 1),
                                               ([1.0, 0.0, np.inf], 2)])
def test_envelope_samples_that_do_not_fit_are_refused(samples, position):
    with pytest.raises(ValueError, match=f"position {position}"):
        bytes(ca.QInsEnvelop("e", np.array(samples)))


def test_integer_samples_that_wrap_are_refused():
    # int16 samples times 16383 wrap in their own type; the product is checked exactly.
    with pytest.raises(ValueError, match="position 0"):
        bytes(ca.QInsEnvelop("e", np.array([3], dtype=np.int16)))
    assert bytes(ca.QInsEnvelop("e", np.array([1, -1], dtype=np.int16))) == int16s(16383, -16383)


@pytest.mark.parametrize("content", ["shape", [0.5, 0.5], None])
def test_envelope_content_must_be_an_array(content):
    with pytest.raises(ca.AssemblyError) as err:
        bytes(ca.QInsEnvelop("e", content))
    assert err.value.args == (
        "The type of QInsEnvelop.envelop must be one of np.ndarray or wf.Waveform",)


@pytest.mark.parametrize("width, steps", [(1.6e-7, 10), (2.4e-8, 2), (4e-8, 2), (1e-6, 62),
                                          (2.048e-6, 128), (0, 0), (8e-9, 0)])
def test_capture_length(width, steps):
    assert len(ca.QInsCapture("c", width)) == steps


def test_capture_length_refusals(config):
    with pytest.raises(ValueError):
        len(ca.QInsCapture("c", -1e-7))
    ca.vxw_config("capture_step", 3.2e-8)
    assert len(ca.QInsCapture("c", 1.6e-7)) == 5


def test_capture_single_word():
    assert bytes(ca.QInsCapture("c", 1.6e-7)) == bytes.fromhex(
        "0a0000000a000000000000000300" "0200")
    assert bytes(ca.QInsCapture("c", 0)) == bytes.fromhex("00" * 12 + "03000200")
    # a delay of at most half a step has no effect
    assert bytes(ca.QInsCapture("c", 1.6e-7, 8e-9)) == bytes(ca.QInsCapture("c", 1.6e-7))
    assert bytes(ca.QInsCapture("c", 1.6e-7, -1e-6)) == bytes(ca.QInsCapture("c", 1.6e-7))


def test_capture_delayed_three_words():
    assert bytes(ca.QInsCapture("c", 1.6e-7, 3.2e-8)) == bytes.fromhex(
        "02000000000000000000000001000200"
        "080000000a0000000000000003000200"
        "020000000a0000000000000002000200")


def test_capture_width_limit(config):
    assert len(bytes(ca.QInsCapture("c", 2.048e-6))) == 16
    with pytest.raises(ca.AssemblyError) as err:
        bytes(ca.QInsCapture("c", 3e-6))
    assert err.value.args == ("Wide range 2.048e-06 when 3e-06 exceeds the maximum capture",)
    with pytest.raises(ca.AssemblyError):  # still 128 steps, but wider than the limit
        bytes(ca.QInsCapture("c", 2.0481e-6))
    ca.vxw_config("max_capture_width", 4e-6)
    assert len(bytes(ca.QInsCapture("c", 3e-6))) == 16


@pytest.mark.parametrize("width, delay", [(1.6e-7, 3.2e-7), (-1.6e-7, 0), (1.6e-6, 1.1)])
def test_capture_packing_range(width, delay, config):
    ca.vxw_config("max_capture_width", 10.0)
    with pytest.raises(struct.error):
        bytes(ca.QInsCapture("c", width, delay))


def test_capture_selectors_are_read_from_the_command():
    cmd = ca.QInsCapture("c", 1.6e-7)
    cmd.ch_flag["all"] = 7
    assert bytes(cmd)[12:14] == b"\x07\x00"
    assert ca.QInsCapture.list2bytes([2, 3, 0, 0, 0, 10, 0, 10]) == bytes(
        ca.QInsCapture("c", 1.6e-7))


# ---- the waveforms library --------------------------------------------------------------------

def test_waveform_expressions_are_sampled():
    wf = pytest.importorskip("waveforms")
    assert ca.HAS_WAVEFORM is True and ca.wf is wf
    shape = wf.gaussian(10e-9) >> 5e-9
    shape.start, shape.stop = 0, 10e-9
    samples = shape.sample(8e9)
    expected = (samples * 16383).astype(np.int16).tobytes()
    assert len(expected) > 0
    assert bytes(ca.QInsEnvelop("e", shape)) == expected
    unbounded = wf.gaussian(10e-9)
    with pytest.raises(ca.AssemblyError) as err:
        bytes(ca.QInsEnvelop("e", unbounded))
    assert err.value.args == ("When the type of QInsEnvelop.envelop is wf.Waveform, it must have "
                              "start and stop attributes",)


def test_waveform_flag_is_read_at_call_time():
    wf = pytest.importorskip("waveforms")
    shape = wf.square(8e-9) >> 4e-9
    shape.start, shape.stop = 0, 8e-9
    saved = ca.HAS_WAVEFORM
    try:
        ca.HAS_WAVEFORM = False
        with pytest.raises(ca.AssemblyError, match="must be one of np.ndarray"):
            bytes(ca.QInsEnvelop("e", shape))
    finally:
        ca.HAS_WAVEFORM = saved


STAND_IN = """
import sys, types
import numpy as np
wf = types.ModuleType("waveforms")
class Waveform:
    def __init__(self, f=lambda t: 1.0):
        self.f, self.start, self.stop = f, None, None
    def sample(self, rate):
        print("sample", rate)
        n = round((self.stop - self.start) * rate)
        return np.array([self.f(self.start + k / rate) for k in range(n)], dtype=float)
wf.Waveform = Waveform
sys.modules["waveforms"] = wf
import tarvik.compiler.chanasm as ca
print(ca.HAS_WAVEFORM, ca.wf is wf)
w = Waveform(lambda t: 0.5)
w.start, w.stop = 0, 4 / 8e9
print(bytes(ca.QInsEnvelop("e", w)).hex())
ca.vxw_config("OUTSrate", 4e9)
print(bytes(ca.QInsEnvelop("e", w)).hex())
"""


def test_stand_in_library_is_called_with_the_live_rate(python):
    assert python(STAND_IN) == ["True True", "sample 8000000000.0", "ff1fff1fff1fff1f",
                                "sample 4000000000.0", "ff1fff1f"]


WITHOUT_LIBRARY = """
import sys
class Block:
    def find_spec(self, name, path=None, target=None):
        if name == "waveforms" or name.startswith("waveforms."):
            raise ModuleNotFoundError("blocked: " + name)
sys.meta_path.insert(0, Block())
import numpy as np
import tarvik.compiler.chanasm as ca
print(ca.HAS_WAVEFORM, hasattr(ca, "wf"), "waveforms" in sys.modules)
print(bytes(ca.QInsEnvelop("e", np.array([1.0, -0.5]))).hex())
try:
    bytes(ca.QInsEnvelop("e", object()))
except ca.AssemblyError as err:
    print(err.args[0])
a = ca.Assembler({1: [3]})
a.set_chnl_cmdq(3, [ca.QInsEnvelop("e", np.ones(4) * 0.5), ca.QInsWait("w")])
print(a.assemble()[0][1][0][16:20].tolist())
"""


def test_without_the_library(python):
    assert python(WITHOUT_LIBRARY) == [
        "False False False", "ff3f01e0",
        "The type of QInsEnvelop.envelop must be one of np.ndarray or wf.Waveform",
        "[8191, 8191, 8191, 8191]"]


BROKEN_LIBRARY = """
import sys
class Broken:
    def find_spec(self, name, path=None, target=None):
        if name == "waveforms":
            raise RuntimeError("broken library")
sys.meta_path.insert(0, Broken())
try:
    import tarvik.compiler.chanasm
except ImportError as err:  # the extension loader wraps the error; the cause is kept
    print("failed:", type(err.__cause__).__name__, err.__cause__)
"""


def test_other_import_errors_fail_the_load(python):
    assert python(BROKEN_LIBRARY) == ["failed: RuntimeError broken library"]
