"""The stand-in of the platform's error classes."""

import pytest

import tarvik.vexel._errors as errors


@pytest.mark.parametrize("name", ["TimingError", "PlayError", "CaptureError"])
def test_error_class(name):
    cls = getattr(errors, name)
    assert cls.__name__ == name and cls.__module__ == "tarvik.vexel._errors"
    assert issubclass(cls, Exception)
    with pytest.raises(cls) as info:
        raise cls("in kernel k, line 1, \"x\":\n[error 0x1000]-" + name + " text")
    assert str(info.value) == "in kernel k, line 1, \"x\":\n[error 0x1000]-" + name + " text"


def test_classes_are_distinct():
    assert len({errors.TimingError, errors.PlayError, errors.CaptureError}) == 3
