"""Shared helpers of the builder tests: a child-program prelude that hides the optional library
(the `python` fixture runs child programs) and a channel; `config` comes from tests/compiler."""

import pytest

import tarvik.compiler.qbuilder as qb


@pytest.fixture(scope="session")
def no_waveforms():
    """Lines to put at the top of a child program: the waveforms library cannot be imported."""
    return "import sys\nsys.modules['waveforms'] = None\n"


@pytest.fixture
def channel():
    """A channel with one frame (1 GHz) and one envelope (32 samples of 0.5)."""
    import numpy as np

    return qb.InsChannel([1e9], [np.full(32, 0.5)])
