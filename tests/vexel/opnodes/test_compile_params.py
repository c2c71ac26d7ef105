"""Compile parameters: which keys each node reads from its kernel, and the default it gives."""

import pytest

from tarvik.vexel import opnodes as op


class Recorder:
    """compile_params that is no dict: answers every get with the default and records it."""

    def __init__(self):
        self.calls = []

    def get(self, key, default):
        self.calls.append((key, default))
        return default


# Each node fixes its own defaults; the reads go through the mapping's get.
@pytest.mark.parametrize("make, read, asked, value", [
    (lambda env, wave: op.IRPlayImm(0, env, 1, 0, 0, 0), "wait_time",
     {("da_srate", 8e9), ("base_clock", 4e-9)}, 4),
    (lambda env, wave: op.IRPlaycImm(0, env, 1, 0, 0, 0), "str", {("da_srate", 8e9)},
     "plyic 0 0 2 32767 0 0 0"),
    (lambda env, wave: op.IRPlayDDRImm(wave), "wait_time",
     {("da_srate", 8e9), ("base_clock", 3.2e-8)}, 3),
    (lambda env, wave: op.IRPlayDDRImm(wave), "str", {("da_srate", 4e9), ("base_clock", 3.2e-8)},
     "plyiddr 0, 2000, 1, 0, 0, 0, 0"),
    (lambda env, wave: op.IRCapture([0], 1e-6, 0, 0), "duration", {("ad_srate", 4e9)}, 4000),
    (lambda env, wave: op.IRCapture([0], 1e-6, 0, 0), "wait_time", {("base_clock", 4e-9)}, 251),
    (lambda env, wave: op.IRWait(1e-6), "duration",
     {("target_chnl_type", "da"), ("da_srate", 8e9)}, 8000),
    (lambda env, wave: op.IRWait(1e-6), "wait_time", {("base_clock", 4e-9)}, 250),
    (lambda env, wave: op.IRWaitPoints(64), "wait_time",
     {("base_clock", 4e-9), ("target_chnl_type", "da"), ("da_srate", 8e9)}, 2),
    (lambda env, wave: op.IRDelay(1e-6), "str", {("base_clock", 4e-9)}, "witi 250"),
    (lambda env, wave: op.IRFrameAdd([0], 1e8, 0), "str", {("da_srate", 8e9)},
     "Fmai 0b" + "0" * 31 + "1 53687091 0"),
])
def test_compile_param_defaults_per_node(make, read, asked, value, make_kernel, make_envelope,
                                         make_wave):
    node = make(make_envelope(slice(0, 64, 1)), make_wave(1000))
    node.kernel = make_kernel()
    node.kernel.compile_params = Recorder()
    result = str(node) if read == "str" else getattr(node, read)
    assert result == value
    assert set(node.kernel.compile_params.calls) == asked
