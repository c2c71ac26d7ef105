"""A constructor registered through the kit behaves as the host's own method descriptor would,
on every interpreter CI runs: the class shows its signature (inspect and help), construction and
its refusals are unchanged, and the kit's fast-path check still recognises the body.
"""

import inspect
import pydoc
import types

import pytest

import tarvik._hostcheck as h


class Plain(h.Made):
    """Inherits the kit's constructor."""


class Own(h.Made):
    def __init__(self, x, *, y=2):
        super().__init__(x, c=y)


@pytest.mark.parametrize("cls, text", [
    (h.Made, "(a, b=None, *, c=None)"),
    (Plain, "(a, b=None, *, c=None)"),
    (Own, "(x, *, y=2)"),
])
def test_the_class_shows_its_constructor_signature(cls, text):
    assert str(inspect.signature(cls)) == text
    assert f"{cls.__name__}{text}" in pydoc.render_doc(cls)


def test_construction_binds_and_refuses_as_before():
    assert h.Made(1).bound == (1, None, None)
    assert h.Made(1, 2, c=3).bound == (1, 2, 3)
    assert Plain(b=5, a=4).bound == (4, 5, None)
    assert Own(7, y=8).bound == (7, None, 8)
    obj = h.Made(1)
    obj.__init__(9, c=0)  # an explicit second call, bound through the instance
    assert obj.bound == (9, None, 0)
    with pytest.raises(TypeError, match=r"^Made\.__init__\(\) missing 1 required positional "
                                        r"argument: 'a'$"):
        h.Made()
    with pytest.raises(TypeError, match=r"^Made\.__init__\(\) takes from 2 to 3 positional "
                                        r"arguments but 4 were given$"):
        Plain(1, 2, 3)


def test_the_class_reads_the_method_descriptor():
    descr = h.Made.__init__
    assert type(descr) is types.MethodDescriptorType
    assert descr.__objclass__ is h.Made
    assert descr.__qualname__ == "Made.__init__"
    assert descr.__text_signature__ == "($self, a, b=None, *, c=None)"
    assert str(inspect.signature(descr)) == "(self, /, a, b=None, *, c=None)"
    raw = vars(h.Made)["__init__"]
    assert raw.__objclass__ is h.Made
    assert raw.__name__ == "__init__"
    assert raw.__doc__ == "Keeps (a, b, c) as self.bound."
    assert repr(raw) == "<method '__init__' of 'Made' objects>"
    assert list(vars(h.Made)) == ["__module__", "__doc__", "__init__", "__dict__", "__weakref__"]


@pytest.mark.parametrize("call", [
    lambda: h.Made.__init__(1, 2),
    lambda: vars(h.Made)["__init__"](1, 2),
    # what inspect does on 3.13: bind the constructor to the class object itself, then call it
    lambda: type(vars(h.Made)["__init__"]).__get__(vars(h.Made)["__init__"], h.Made, type)(2),
])
def test_the_body_never_runs_on_a_foreign_object(call):
    with pytest.raises(TypeError, match=r"^descriptor '__init__' for 'Made' objects doesn't apply "
                                        r"to a '(int|type)' object$"):
        call()


def test_the_fast_path_check_sees_the_registered_body():
    assert h.runs_init(h.Made(1))
    assert h.runs_init(Plain(1))
    assert not h.runs_init(Own(1))
    assert not h.runs_init(h.Binder())
