"""The kit's argument binder against the host's own texts.

Each entry of tarvik._hostcheck binds through the kit's one binder; a `def` with the same
signature (same name, same qualified name for methods) is called with the same arguments. Both
must bind the same values or raise the same TypeError text, and both must show the same
`inspect.signature`.
"""

import inspect

import pytest

import tarvik._hostcheck as h


def bind_plain(a, b, c=None):
    return (a, b, c)


def bind_kwonly(a, b=None, *, c, d=None):
    return (a, b, c, d)


def bind_posonly(a, b, /, c=None):
    return (a, b, c)


def bind_kw(a, b=None, **kw):
    return (a, b, kw)


def bind_args(a, *rest, b=None):
    return (a, b, rest)


def bind_many(a, b, c, d, *, e, f, g):
    return (a, b, c, d, e, f, g)


def bind_none():
    return ()


class Binder:
    def method(self, a, b=None, *, c, d=None):
        return (a, b, c, d)

    @classmethod
    def class_method(cls, a, /, b=None, **kw):
        return (a, b, kw)

    @staticmethod
    def static_method(a, b, c=None):
        return (a, b, c)

    def no_args(self):
        return ()


# (positional, keywords): good and bad calls alike.
CALLS = [
    ((), {}),
    ((1,), {}),
    ((1, 2), {}),
    ((1, 2, 3), {}),
    ((1, 2, 3, 4), {}),
    ((1, 2, 3, 4, 5, 6, 7, 8), {}),
    ((), {"a": 1}),
    ((), {"a": 1, "b": 2}),
    ((), {"b": 2, "a": 1, "c": 3}),
    ((1,), {"a": 1}),
    ((1, 2), {"b": 2}),
    ((1, 2, 3), {"c": 3}),
    ((1, 2), {"zz": 1}),
    ((1, 2, 3, 4), {"zz": 1}),
    ((1, 2, 3, 4), {"a": 1}),
    ((1, 2, 3), {"c": 3, "d": 4}),
    ((1, 2, 3, 4), {"c": 3}),
    ((1, 2, 3, 4), {"c": 3, "d": 4}),
    ((1,), {"c": 3}),
    ((1,), {"d": 4}),
    ((1, 2), {"a": 1, "b": 2}),
    ((), {"c": 3}),
    ((), {"e": 5}),
    ((1, 2, 3, 4), {"e": 5}),
    ((1, 2, 3, 4), {"e": 5, "f": 6, "g": 7}),
    ((1, 2, 3), {"e": 5}),
    ((1, 2, 3, 4, 5), {"e": 5, "f": 6}),
    ((1,), {"b": 2, "kw": 3, "rest": 4}),
    # The bound first parameter named as a keyword.
    ((1,), {"self": 2}),
    ((), {"self": 2}),
    ((1,), {"cls": 2}),
    ((1,), {"c": 3, "self": 2}),
    ((1,), {"self": 2, "zz": 1}),
]


def outcome(fn, args, kwargs):
    try:
        result = fn(*args, **kwargs)
    except TypeError as e:
        return "TypeError: " + str(e)
    return result


FUNCTIONS = ["bind_plain", "bind_kwonly", "bind_posonly", "bind_kw", "bind_many", "bind_none"]


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_module_functions_bind_as_a_def(name, args, kwargs):
    assert outcome(getattr(h, name), args, kwargs) == outcome(globals()[name], args, kwargs)


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_star_args(args, kwargs):
    # The kit's entry returns (a, b, rest); the def returns the same order.
    assert outcome(h.bind_args, args, kwargs) == outcome(bind_args, args, kwargs)


@pytest.mark.parametrize("member", ["method", "class_method", "static_method", "no_args"])
@pytest.mark.parametrize("args, kwargs", CALLS)
def test_methods_bind_as_a_def(member, args, kwargs):
    def strip(result):
        # The kit's methods hand back (self, bound) and the static method the bound values.
        if isinstance(result, tuple) and result and isinstance(result[0], (h.Binder, type)):
            return result[1] if len(result) > 1 else ()
        return result

    ours = strip(outcome(getattr(h.Binder(), member), args, kwargs))
    theirs = outcome(getattr(Binder(), member), args, kwargs)
    assert ours == theirs


def test_bound_values_and_the_first_argument():
    obj = h.Binder()
    assert obj.method(1, c=2) == (obj, (1, None, 2, None))
    assert h.Binder.class_method(1, a=5) == (h.Binder, (1, None, {"a": 5}))

    class Sub(h.Binder):
        pass

    assert Sub.class_method(1)[0] is Sub
    assert h.bind_kw(1, x=2, y=3) == (1, None, {"x": 2, "y": 3})
    assert h.bind_args(1, 2, 3, b=4) == (1, 4, (2, 3))


def test_unbound_method_checks_self():
    with pytest.raises(TypeError, match="'method' for 'Binder' objects doesn't apply"):
        h.Binder.method(object(), 1, c=2)


SIGNED = FUNCTIONS + ["bind_args"]


@pytest.mark.parametrize("name", SIGNED)
def test_signature_matches_the_def(name):
    assert str(inspect.signature(getattr(h, name))) == str(inspect.signature(globals()[name]))


@pytest.mark.parametrize("member", ["method", "class_method", "static_method", "no_args"])
def test_method_signature_matches_the_def(member):
    assert str(inspect.signature(getattr(h.Binder(), member))) == str(
        inspect.signature(getattr(Binder(), member)))


def test_registration_names_and_texts():
    assert repr(h.bind_plain) == "<built-in function bind_plain>"
    assert (h.bind_plain.__name__, h.bind_plain.__qualname__, h.bind_plain.__module__) == (
        "bind_plain", "bind_plain", "tarvik._hostcheck")
    assert h.bind_plain.__doc__ == "The arguments as bound, absent defaults as None."
    assert h.Binder.method.__qualname__ == "Binder.method"
    assert h.Binder.class_method.__qualname__ == "Binder.class_method"
    assert h.Binder.__doc__ == "Methods of each kind, bound by the kit's binder."
    assert list(vars(h.Binder))[:2] == ["__module__", "__doc__"]
    assert h.Binder.__module__ == "tarvik._hostcheck"
    assert vars(h.Binder)["value"].__doc__ == "A read-only text."
    with pytest.raises(AttributeError, match="property 'value' of 'Binder' object has no setter"):
        h.Binder().value = 1


@pytest.mark.parametrize("member", ["method", "class_method", "static_method", "no_args"])
def test_members_are_named_by_their_class_as_a_defs(member):
    # As inspect and help() show a method written in the class body, also from an instance and
    # (but for a class method, which a subclass binds and names, as dict.fromkeys) a subclass.
    class Sub(h.Binder):
        pass

    owners = (h.Binder, h.Binder()) + ((Sub,) if member != "class_method" else ())
    for owner in owners:
        assert getattr(owner, member).__qualname__ == getattr(Binder, member).__qualname__


def test_static_method_is_a_built_in_of_its_class():
    # As the host's own static methods (str.maketrans): a built-in method of the class that is
    # called without it.
    fn = h.Binder.static_method
    assert repr(fn) == f"<built-in method static_method of type object at {id(h.Binder):#x}>"
    assert repr(str.maketrans).startswith("<built-in method maketrans of type object at ")
    assert fn.__self__ is None and str.maketrans.__self__ is None
    assert fn.__module__ == "tarvik._hostcheck"
    assert h.Binder().static_method(1, 2) == (1, 2, None)
