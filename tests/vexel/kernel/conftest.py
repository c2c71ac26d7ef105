"""Fixtures of the kernel front-end tests; the shared helpers live in kit.py."""

import pytest

from tests.vexel.kernel.kit import K, boxed, fails, fn, mark, pair


@pytest.fixture
def builtins(monkeypatch):
    """Test built-ins bound in the kernel module namespace (the evaluation globals)."""
    for f in (mark, pair, boxed, fails):
        monkeypatch.setattr(K, f.__name__, f, raising=False)


@pytest.fixture
def registry():
    """The KernelFunction registry, restored after the test."""
    saved = dict(fn.KernelFunction.registry)
    yield fn.KernelFunction.registry
    fn.KernelFunction.registry.clear()
    fn.KernelFunction.registry.update(saved)
