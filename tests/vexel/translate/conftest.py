"""A minimal kernel (what the translator and the nodes read of one) and node factories."""

import copy

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops
from tests.support.kernel import Kernel


@pytest.fixture
def kernel():
    return Kernel()


@pytest.fixture
def config():
    """The live global_config, restored (same dict object) after the test."""
    saved = copy.copy(ops.global_config)
    yield ops.global_config
    ops.global_config.clear()
    ops.global_config.update(saved)


@pytest.fixture
def play(kernel):
    """play(samples=64, cls=IRPlayImm): a play node over an envelope placed at 0."""

    def make(samples=64, cls=ops.IRPlayImm, amp=0.5):
        env = ops.IREnvelope(np.full(samples, 0.25), kernel=kernel)
        env.envelope_slice = slice(0, samples, 1)
        return cls(0, env, amp, 0, 1e8, 0, kernel=kernel)

    return make


@pytest.fixture
def make_kernel():
    """Factory: make_kernel(envelope_cache_points=8) holds exactly those parameters."""
    return Kernel
