"""The timing simulator stand-in records what the kernel asks of it."""

import pytest

import tarvik.vexel._simulator as sim


def test_records_init_reset_analyze():
    owner = object()
    s = sim.WaveTimingSimulator(owner)
    assert s.kernel is owner and s.events == ["init"]
    assert s.reset() is None and s.analyze() is None and s.reset() is None
    assert s.events == ["init", "reset", "analyze", "reset"]


def test_signatures():
    with pytest.raises(TypeError):
        sim.WaveTimingSimulator()
    with pytest.raises(TypeError):
        sim.WaveTimingSimulator(1).reset(2)


def test_meta_is_a_type_and_exports():
    assert issubclass(sim.SimulatorMeta, type)
    assert sim.__all__ == ["WaveTimingSimulator", "SimulatorMeta"]
