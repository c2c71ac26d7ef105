"""Shared fixtures of the channel assembler tests: the module's config table kept intact and
small builders of command lists (the `python` fixture runs load-time behaviour in a child)."""

import copy

import pytest

import tarvik.compiler.chanasm as ca


@pytest.fixture
def config():
    """The live global_config, restored (same dict object, same order) after the test."""
    saved = copy.copy(ca.global_config)
    yield ca.global_config
    ca.global_config.clear()
    ca.global_config.update(saved)


def words(data, size):
    """The hex text of each `size`-byte word of `data`."""
    return [data[i:i + size].hex() for i in range(0, len(data), size)]


def le(*values):
    """Little-endian bytes: each value given as (value, width in bytes)."""
    return b"".join(v.to_bytes(w, "little") for v, w in values)
