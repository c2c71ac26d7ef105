"""Stand-ins the IR nodes need (kernel, envelope, DDR waveform) and a config table guard."""

import copy

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops
from tests.support.kernel import Kernel


@pytest.fixture
def kernel():
    """A kernel with the default rates written out."""
    return Kernel(da_srate=8e9, ad_srate=8e9, base_clock=4e-9, target_chnl_type="da")


@pytest.fixture
def make_kernel():
    """Factory: make_kernel(da_srate=4e9) gives a kernel holding exactly those parameters."""
    return Kernel


@pytest.fixture
def config():
    """The live global_config, restored (same dict object, same order) after the test."""
    saved = copy.copy(ops.global_config)
    yield ops.global_config
    ops.global_config.clear()
    ops.global_config.update(saved)


class Envelope:
    """Envelope stand-in for the playback nodes: only envelope_type and envelope_slice are read."""

    def __init__(self, sl=slice(0, 2, 1), envelope_type="ndarray"):
        self.envelope_type = envelope_type
        self.envelope_slice = sl


@pytest.fixture
def make_envelope():
    """Factory: make_envelope(slice(0, 64, 1)) gives an envelope stand-in placed at that slice."""
    return Envelope


class Wave:
    """DDR waveform stand-in: the nodes read waveform.size, step and offset."""

    def __init__(self, size, step=32768, offset=0):
        self.waveform = np.zeros(size, dtype=np.int16)
        self.step = step
        self.offset = offset


@pytest.fixture
def make_wave():
    """Factory: make_wave(size, step=32768, offset=0) gives a waveform stand-in."""
    return Wave
