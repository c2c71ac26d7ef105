"""Stand-ins the IR nodes need: a minimal kernel and a guard for the module's config table."""

import copy

import pytest

import tarvik.vexel.opnodes as ops


class Kernel:
    """What nodes read of a kernel: compile parameters and the tag-to-word target map."""

    def __init__(self, **compile_params):
        self.compile_params = dict(compile_params)
        self.instr_target_map = {}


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
