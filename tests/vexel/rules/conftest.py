"""The rule tests take their node doubles from rulenodes.py, beside this file."""

import pytest

from tests.support.kernel import Kernel


@pytest.fixture
def kernel():
    return Kernel(base_clock=4e-9)
