"""Envelope nodes: held arrays, lengths, packing into the configured integer type."""

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops


def packed(values, dtype="<i2"):
    return np.array(values, dtype=dtype).tobytes()


def test_pack_default_table():
    env = ops.IREnvelope(np.array([1.0, 0.5, -0.5, -1.0]))
    assert bytes(env) == bytes.fromhex("ff3fff1f01e001c0")


def test_pack_cuts_toward_zero():
    assert bytes(ops.IREnvelope(np.array([0.99999, -0.99999, 1e-9]))) == packed(
        [16382, -16382, 0])


def test_pack_leaves_the_node_array_alone():
    samples = np.array([0.25, -0.25])
    env = ops.IREnvelope(samples)
    bytes(env)
    assert samples.tolist() == [0.25, -0.25] and env.envelope is samples


def test_caller_changes_show_in_the_next_pack():
    samples = np.zeros(2)
    env = ops.IREnvelope(samples)
    samples[1] = 1.0
    assert bytes(env) == packed([0, 16383])


def test_i_only_keeps_the_callers_array():
    samples = np.zeros(8)
    env = ops.IREnvelope(samples, amp=0.3, kernel="k")
    assert env.envelope is samples and env.envelope_type == "ndarray"
    assert env.envelope_slice == slice(0, 2, 1) and env.kernel == "k"
    assert not hasattr(env, "amp")


def test_i_and_q_are_joined():
    env = ops.IREnvelope(np.full(100, 0.5), np.full(60, -0.5))
    assert env.envelope_type == "complex"
    assert len(env) == 160 and len(bytes(env)) == 320
    assert bytes(env) == packed([8191] * 100 + [-8191] * 60)
    assert repr(env) == f"<IREnvelope: {env.tag}>: 1280"


def test_envelope_nodes_print_nothing_and_cost_nothing():
    env = ops.IREnvelope(np.zeros(4))
    assert str(env) == "" and env.overhead == 0 and env.wait_time == 0
    assert len(env) == 4 and bool(env)  # truth follows the sample count
    assert not ops.IREnvelope(np.zeros(0))


def test_repr_counts_float64_bytes_of_a_2d_array():
    env = ops.IREnvelope(np.zeros((3, 4)))
    assert len(env) == 12 and repr(env).endswith(">: 96")


def test_get_envelope_is_looked_up_on_the_node():
    class Spy(ops.IREnvelope):
        def _get_envelope(self, envelope_i, envelope_q=None):
            self.seen = (envelope_i, envelope_q)
            self.envelope = np.zeros(3)

    env = Spy("i", "q")
    assert env.seen == ("i", "q") and len(env) == 3


def test_non_array_envelope():
    env = ops.IREnvelope([0.5, 0.5])
    with pytest.raises(ops.AssemblyError) as err:
        bytes(env)
    assert err.value.args == (
        "The type of IREnvelope.envelop must be one of np.ndarray or wf.Waveform",)
    with pytest.raises(AttributeError, match="size"):
        len(env)
    with pytest.raises(AttributeError, match="nbytes"):
        repr(env)


def test_subclass_name_in_the_type_message():
    class Mine(ops.IREnvelope):
        pass

    with pytest.raises(ops.AssemblyError, match=r"\AThe type of Mine.envelop must"):
        bytes(Mine(None))


@pytest.mark.parametrize("args", [(), (1, 2, 3, 4)])
def test_envelope_argument_count(args):
    with pytest.raises(TypeError, match=r"IREnvelope.__init__\(\)"):
        ops.IREnvelope(*args)


def test_quant_change_applies_to_the_next_pack(config):
    env = ops.IREnvelope(np.array([1.0, -0.5]))
    ops.vxw_config("envelope_quant", 8191)
    assert bytes(env) == packed([8191, -4095])


def test_dtype_change_applies_to_the_next_pack(config):
    env = ops.IREnvelope(np.array([1.0, -1.0]))
    ops.vxw_config("envelope_dtype", np.int32)
    assert bytes(env) == packed([16383, -16383], "<i4")
    ops.vxw_config("envelope_dtype", np.float32)  # not an integer type: no range to check
    assert bytes(env) == packed([16383.0, -16383.0], "<f4")


def test_removed_quant_is_a_key_error(config):
    del config["envelope_quant"]
    with pytest.raises(KeyError, match="envelope_quant"):
        bytes(ops.IREnvelope(np.zeros(1)))


@pytest.mark.parametrize(
    "samples, quant, position, shown",
    [
        ([0.5, 2.0, 3.0], 16383, 2, "49149.0"),  # 2.0 still fits int16
        ([0.5, 2.5, 3.0], 16383, 1, "40957.5"),
        ([0.0, -1.0, -1.0001], 32768, 2, "-32771.2768"),
        ([np.nan], 16383, 0, "nan"),
        ([0.0, 0.0, np.inf], 16383, 2, "inf"),
    ],
)
def test_samples_that_do_not_fit_are_refused(config, samples, quant, position, shown):
    config["envelope_quant"] = quant
    env = ops.IREnvelope(np.array(samples))
    with pytest.raises(ValueError) as err:
        bytes(env)
    assert str(err.value) == (
        f"envelope sample at position {position} does not fit int16 after scaling: {shown}")


def test_boundaries_of_the_integer_type(config):
    config["envelope_quant"] = 32768
    assert bytes(ops.IREnvelope(np.array([-1.0, 0.99999]))) == packed([-32768, 32767])
    with pytest.raises(ValueError, match="position 0"):
        bytes(ops.IREnvelope(np.array([1.0])))


def test_integer_samples_are_checked_before_any_wrap(config):
    assert bytes(ops.IREnvelope(np.array([1, -1, 0], dtype=np.int64))) == packed(
        [16383, -16383, 0])
    with pytest.raises(ValueError, match=r"position 1 does not fit int16 after scaling: 49149.0"):
        bytes(ops.IREnvelope(np.array([1, 3], dtype=np.int64)))


def test_complex_samples_convert_through_the_real_part(config):
    with pytest.warns(np.exceptions.ComplexWarning):
        assert bytes(ops.IREnvelope(np.array([1 + 0j, -0.5 + 0j]))) == packed([16383, -8191])
    with pytest.raises(ValueError) as err:
        bytes(ops.IREnvelope(np.array([0.5 + 0j, 3 + 0j])))
    assert str(err.value) == (
        "envelope sample at position 1 does not fit int16 after scaling: 49149.0")
    with pytest.raises(ValueError, match="position 0 does not fit int16 after scaling: nan"):
        bytes(ops.IREnvelope(np.array([complex(np.nan, 0)])))


@pytest.mark.parametrize(
    "samples, dtype, message",
    [
        ([1, 100], np.int8, "position 1 does not fit int8 after scaling: 200.0"),
        ([-100, 1], np.int8, "position 0 does not fit int8 after scaling: -200.0"),
        ([1, 200], np.uint8, "position 1 does not fit uint8 after scaling: 400.0"),
    ],
)
def test_integer_products_that_wrap_in_their_own_type_are_refused(config, samples, dtype,
                                                                  message):
    # The product fits int16, but the in-place product has already wrapped in the array's type.
    config["envelope_quant"] = 2
    with pytest.raises(ValueError) as err:
        bytes(ops.IREnvelope(np.array(samples, dtype=dtype)))
    assert str(err.value) == "envelope sample at " + message
    assert bytes(ops.IREnvelope(np.array([1, 60], dtype=np.int8))) == packed([2, 120])


def test_complex_envelope_halves():
    i, q = np.full(100, 0.5), np.full(100, -1.0)
    env = ops.IRComplexEnvelope(i, q)
    assert env.envelope_i is i and env.envelope_q is q
    assert len(env) == 100 and env.iq_length == 100 and env.envelope.shape == (200,)
    assert bytes(env) == packed([8191] * 100 + [-16383] * 100)
    assert repr(env) == f"<IRComplexEnvelope: {env.tag}>: 1600"
    assert env.q_half_offset == 65536 and env.envelope_type == "complex"
    assert env.envelope_slice == slice(0, 2, 1)
    assert isinstance(env, ops.IREnvelope) and type(env).__mro__[1] is ops.IREnvelope


def test_complex_envelope_converts_lists_and_recomputes_the_join():
    env = ops.IRComplexEnvelope([1, 0], [0, -1], amp=2, kernel="k")
    assert env.envelope_i.dtype == np.float64 and env.envelope_i.tolist() == [1.0, 0.0]
    assert env.kernel == "k" and not hasattr(env, "amp")
    first = env.envelope
    assert env.envelope is not first
    env.envelope_q[0] = 0.5
    assert env.envelope.tolist() == [1.0, 0.0, 0.5, -1.0]
    with pytest.raises(AttributeError):
        env.envelope = np.zeros(4)
    with pytest.raises(AttributeError):
        env.iq_length = 1


def test_complex_envelope_shape_mismatch():
    class Probe(ops.IRComplexEnvelope):
        def _get_envelope(self, *a):
            raise AssertionError("never called")

    with pytest.raises(ops.AssemblyError) as err:
        Probe([1, 2], [3])
    assert err.value.args == ("Probe", "I and Q envelope arrays must have the same shape")
    assert Probe([0.5], [0.5]).iq_length == 1  # _get_envelope is not part of construction


@pytest.mark.parametrize("args", [([1],), ([1], [1], [1])])
def test_complex_envelope_takes_exactly_two(args):
    with pytest.raises(TypeError, match=r"IRComplexEnvelope.__init__\(\)"):
        ops.IRComplexEnvelope(*args)


def test_complex_envelope_bad_samples_fail_in_numpy():
    with pytest.raises(ValueError):
        ops.IRComplexEnvelope(["a"], [1])


def test_cache_points_read_when_built(config):
    before = ops.IRComplexEnvelope([0], [0])
    ops.vxw_config("envelope_cache_points", 4096)
    after = ops.IRComplexEnvelope([0], [0])
    assert (before.q_half_offset, after.q_half_offset) == (65536, 2048)
    ops.vxw_config("envelope_cache_points", 4097)
    assert ops.IRComplexEnvelope([0], [0]).q_half_offset == 2048


# ---- envelopes given as waveforms-library expressions -------------------------------------

def test_library_waveform_is_held_but_not_packed():
    wf = pytest.importorskip("waveforms")
    shape = wf.gaussian(10e-9)
    env = ops.IREnvelope(shape, amp=0.5)
    assert env.envelope is shape and env.envelope_type == "ndarray"
    assert str(env) == "" and env.overhead == 0 and env.wait_time == 0
    with pytest.raises(ops.AssemblyError) as err:
        bytes(env)
    assert err.value.args == (
        "The type of IREnvelope.envelop must be one of np.ndarray or wf.Waveform",)
    with pytest.raises(AttributeError, match="size"):
        len(env)
    with pytest.raises(TypeError):  # numpy cannot make float64 samples of an expression
        ops.IRComplexEnvelope(shape, shape)


WITHOUT_LIBRARY = """
import sys
class Block:
    def find_spec(self, name, path=None, target=None):
        if name == "waveforms" or name.startswith("waveforms."):
            raise ImportError("blocked: " + name)
sys.meta_path.insert(0, Block())
try:
    import waveforms
except ImportError:
    print("blocked")
import numpy as np
import tarvik.vexel.opnodes as ops
assert "waveforms" not in sys.modules
print(bytes(ops.IREnvelope(np.array([1.0, -0.5]))).hex())
print(bytes(ops.IRComplexEnvelope([0.5], [-1.0])).hex())
try:
    bytes(ops.IREnvelope("shape"))
except ops.AssemblyError as err:
    print(err.args[0])
"""


def test_envelopes_without_the_waveforms_library(python):
    assert python(WITHOUT_LIBRARY) == [
        "blocked", "ff3f01e0", "ff1f01c0",
        "The type of IREnvelope.envelop must be one of np.ndarray or wf.Waveform"]


def test_loading_the_module_does_not_load_the_library(python):
    code = "import sys, tarvik.vexel.opnodes; print('waveforms' in sys.modules)"
    assert python(code) == ["False"]
