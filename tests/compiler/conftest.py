"""Fixtures shared by the assembler, channel assembler and builder tests."""

import copy

import pytest


@pytest.fixture
def config():
    """The channel assembler's live global_config, restored (same dict object, same order) after
    the test."""
    import tarvik.compiler.chanasm as ca

    saved = copy.copy(ca.global_config)
    yield ca.global_config
    ca.global_config.clear()
    ca.global_config.update(saved)
