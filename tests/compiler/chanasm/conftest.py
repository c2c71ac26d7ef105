"""Shared fixtures of the channel assembler tests: the module's config table kept intact, a
subprocess runner for the load-time behaviour, and small builders of command lists."""

import copy
import os
import subprocess
import sys

import pytest

import tarvik.compiler.chanasm as ca


@pytest.fixture
def config():
    """The live global_config, restored (same dict object, same order) after the test."""
    saved = copy.copy(ca.global_config)
    yield ca.global_config
    ca.global_config.clear()
    ca.global_config.update(saved)


def run_python(code):
    """Runs `code` in a fresh interpreter and returns its output lines."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


@pytest.fixture(scope="session")
def python():
    return run_python


def words(data, size):
    """The hex text of each `size`-byte word of `data`."""
    return [data[i:i + size].hex() for i in range(0, len(data), size)]


def le(*values):
    """Little-endian bytes: each value given as (value, width in bytes)."""
    return b"".join(v.to_bytes(w, "little") for v, w in values)
