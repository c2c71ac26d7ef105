"""Fixtures every test folder shares."""

import pytest

from tests.support.child import python_output


@pytest.fixture(scope="session")
def python():
    """python(code, **run_python options): the output lines of `code` run in a fresh
    interpreter; the test fails unless the child exits with status 0."""
    return lambda code, **kwargs: python_output(code, **kwargs).splitlines()
