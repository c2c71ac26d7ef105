"""Shared fixtures of the channel assembler tests: small builders of command lists (the `python`
fixture runs load-time behaviour in a child; `config` comes from tests/compiler)."""

import pytest


def words(data, size):
    """The hex text of each `size`-byte word of `data`."""
    return [data[i:i + size].hex() for i in range(0, len(data), size)]


def le(*values):
    """Little-endian bytes: each value given as (value, width in bytes)."""
    return b"".join(v.to_bytes(w, "little") for v, w in values)
