"""Data-table nodes: arbitrary waveforms, probe waveforms, frequency lists, demodulation waves."""

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops


def test_arb_waveform_holds_the_callers_array(kernel):
    samples = np.zeros(1000, dtype=np.int16)
    node = ops.IRArbWaveform("w1", samples, kernel=kernel, other=1)
    assert node.name == "w1" and node.waveform is samples and node.kernel is kernel
    assert node.wave_type == np.int16 and node.offset == 0 and node.step == 32768
    assert node.overhead == 0 and node.wait_time == 0
    assert str(node) == "" and len(node) == 0 and not node
    assert list(vars(node))[5:] == ["name", "waveform", "wave_type", "offset", "step"]
    node.offset = 4096  # the translator assigns it
    assert node.offset == 4096


def test_arb_waveform_by_keyword():
    node = ops.IRArbWaveform(waveform=np.zeros(2, np.float32), name="w")
    assert node.wave_type == np.float32


class Name(str):
    pass


@pytest.mark.parametrize("name", [None, Name("w1"), b"w1", 1])
def test_arb_waveform_name_must_be_exactly_str(name):
    class Spy(ops.IRArbWaveform):
        pass

    with pytest.raises(TypeError, match=r"\Aname must be str, not "):
        Spy(name, np.zeros(1))


def test_arb_waveform_name_checked_before_the_base():
    class Probe(ops.IRArbWaveform):
        def __init__(self, *a, **kw):
            try:
                super().__init__(*a, **kw)
            finally:
                self.after = dict(vars(self))

    probe = Probe.__new__(Probe)
    with pytest.raises(TypeError):
        probe.__init__(None, np.zeros(1))
    assert probe.after == {}


def test_arb_waveform_without_dtype_stores_first():
    class Keep(ops.IRArbWaveform):
        pass

    node = Keep.__new__(Keep)
    with pytest.raises(AttributeError, match="dtype"):
        node.__init__("w", [1, 2])
    assert node.name == "w" and node.waveform == [1, 2]


@pytest.mark.parametrize("cls", [ops.IRDemodule, ops.IRWaveform])
def test_wave_nodes_hold_the_wave(cls):
    wave = np.zeros((2, 8))
    for node in (cls(wave), cls(wave=wave)):
        assert node.wave is wave and node.kernel is None
        assert node.overhead == 1 and node.wait_time == 1 and node.real_wait_time == 0


@pytest.mark.parametrize("cls, arg", [(ops.IRDemodule, "wave"), (ops.IRWaveform, "wave"),
                                      (ops.IRFreqlist, "freq_list")])
def test_single_argument_nodes_refuse_other_keywords(cls, arg, kernel):
    name = cls.__name__
    with pytest.raises(TypeError, match=rf"{name}.__init__\(\) got an unexpected keyword "
                                        r"argument 'kernel'"):
        cls([], kernel=kernel)
    with pytest.raises(TypeError, match=rf"missing 1 required positional argument: '{arg}'"):
        cls()
    with pytest.raises(TypeError, match="takes 2 positional arguments but 3 were given"):
        cls([], [])


@pytest.mark.parametrize("cls", [ops.IRDemodule, ops.IRWaveform, ops.IRFreqlist])
def test_fresh_tags_and_no_kernel(cls):
    a, b = cls([]), cls([])
    assert a.tag != b.tag and len(a.tag) == 10
    assert a.kernel is None and a.real_wait_time == 0 and a.index_map == {}


@pytest.mark.parametrize(
    "shape, text", [((2, 1024), "(2, 1024)"), ((1024,), "(1024,)"), ((), "()"), ((2, 3, 4), "(2, 3, 4)")]
)
def test_waveform_prints_its_shape(shape, text):
    node = ops.IRWaveform(np.zeros(shape))
    assert str(node) == text and len(node) == len(text) and node
    assert format(node, " <12") == text.ljust(12)


def test_waveform_shape_read_at_print():
    node = ops.IRWaveform(np.zeros(4))
    node.wave = np.zeros((2, 2))
    assert str(node) == "(2, 2)"
    node.wave = [1, 2]
    with pytest.raises(AttributeError, match="shape"):
        str(node)


def test_demodulation_prints_nothing():
    node = ops.IRDemodule(np.ones(4))
    assert str(node) == "" and not node


def test_freqlist_keeps_the_list_object():
    freqs = []
    node = ops.IRFreqlist(freqs)
    freqs.append(1e8)
    assert node.freq_list is freqs and node.freq_list == [1e8]
    assert str(node) == "" and not node and node.overhead == 1 and node.wait_time == 1


class Freqs(list):
    pass


@pytest.mark.parametrize("value", [(1e8,), Freqs([1e8]), None, np.array([1e8])])
def test_freqlist_must_be_exactly_a_list(value):
    with pytest.raises(TypeError, match=r"\Afreq_list must be list, not "):
        ops.IRFreqlist(value)


@pytest.mark.parametrize("name", ["IRArbWaveform", "IRDemodule", "IRWaveform", "IRFreqlist"])
def test_data_nodes_are_setup_nodes(name):
    cls = getattr(ops, name)
    assert cls.__bases__ == (ops.PreIR,)
    assert cls.__mro__[1:] == ops.PreIR.__mro__
