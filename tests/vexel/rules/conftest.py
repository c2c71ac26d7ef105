"""The rule tests import their node doubles from rulenodes.py, beside this file."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from rulenodes import Kernel  # noqa: E402


@pytest.fixture
def kernel():
    return Kernel(base_clock=4e-9)
