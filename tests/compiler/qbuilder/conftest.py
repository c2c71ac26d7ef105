"""Shared helpers of the builder tests: a fresh-interpreter runner for load-time behaviour and
the optional library, and small readers of compiled command lists."""

import os
import subprocess
import sys

import pytest

import tarvik.compiler.qbuilder as qb



@pytest.fixture(scope="session")
def no_waveforms():
    """Lines to put at the top of a child program: the waveforms library cannot be imported."""
    return "import sys\nsys.modules['waveforms'] = None\n"


def run_python(code):
    """Runs `code` in a fresh interpreter; returns (output lines, error text)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


@pytest.fixture(scope="session")
def python():
    return run_python


@pytest.fixture
def channel():
    """A channel with one frame (1 GHz) and one envelope (32 samples of 0.5)."""
    import numpy as np

    return qb.InsChannel([1e9], [np.full(32, 0.5)])
