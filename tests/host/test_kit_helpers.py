"""The kit's helpers: the copy.copy shortcut against copy.copy itself, require_list, import tables.

tarvik._hostcheck.shallow_copy(obj, copy_module) copies through the shortcut where it applies and
through copy_module.copy otherwise; either way the copy must be what copy.copy makes.
"""

import copy
import copyreg
import types

import pytest

import tarvik._hostcheck as h


class Plain:
    def __init__(self):
        self.a = [1]
        self.b = "x"


class OwnCopy(Plain):
    def __copy__(self):
        new = Plain()
        new.a = "own"
        return new


class Slotted:
    __slots__ = ("a",)

    def __init__(self):
        self.a = 3


class WithState(Plain):
    def __getstate__(self):
        return {"a": "state"}


class WithNewArgs:
    def __new__(cls, *args):
        obj = super().__new__(cls)
        obj.args = args
        return obj

    def __getnewargs__(self):
        return (7,)


def instance_hook():
    obj = Plain()
    obj.__reduce_ex__ = lambda proto: (Plain, ())
    return obj


def looks(obj):
    state = getattr(obj, "__dict__", None)
    slots = {n: getattr(obj, n) for n in getattr(type(obj), "__slots__", ())}
    return type(obj), state, slots


@pytest.mark.parametrize("make", [Plain, OwnCopy, Slotted, WithState, WithNewArgs, instance_hook,
                                  lambda: [1, 2], lambda: {"a": 1}, lambda: 5])
def test_same_copy_as_the_host(make):
    obj = make()
    ours, theirs = h.shallow_copy(obj, copy), copy.copy(obj)
    assert looks(ours) == looks(theirs)
    if hasattr(theirs, "__dict__"):
        assert ours is not obj and ours.__dict__ is not obj.__dict__
        for key, value in theirs.__dict__.items():  # shallow: the same value objects
            assert (ours.__dict__[key] is obj.__dict__.get(key)) == (value is obj.__dict__.get(key))


def test_registered_reducer_is_used():
    class Registered(Plain):
        pass

    copyreg.pickle(Registered, lambda obj: (Plain, ()))
    try:
        assert type(h.shallow_copy(Registered(), copy)) is Plain
    finally:
        del copyreg.dispatch_table[Registered]


def test_a_replaced_copy_module_or_function_is_called():
    seen = []
    stand_in = types.SimpleNamespace(copy=lambda obj: seen.append(obj) or "stand-in")
    obj = Plain()
    assert h.shallow_copy(obj, stand_in) == "stand-in" and seen == [obj]
    saved = copy.copy
    copy.copy = lambda obj: "patched"
    try:
        assert h.shallow_copy(obj, copy) == "patched"
    finally:
        copy.copy = saved


def test_a_class_changed_after_a_copy_takes_the_hook():
    class Later(Plain):
        pass

    obj = Later()
    assert looks(h.shallow_copy(obj, copy)) == looks(copy.copy(obj))
    Later.__copy__ = lambda self: "hooked"
    assert h.shallow_copy(obj, copy) == "hooked"


def test_require_list_text():
    assert h.require_list([]) is None
    with pytest.raises(TypeError, match=r"^require_list\(\) argument 'value' must be list, not tuple$"):
        h.require_list(())
    # The shape is the host's own for a built-in's argument.
    with pytest.raises(TypeError, match=r"^from_bytes\(\) argument 'byteorder' must be str, not int$"):
        int.from_bytes(b"", byteorder=5)


def test_import_table_bits_follow_the_list():
    import collections

    assert h.import_table(collections) == [
        (collections.OrderedDict, 1), (collections.defaultdict, 2), (collections.deque, 4)]
    # A category table that held another class first gives other bits: refused at load.
    with pytest.raises(SystemError, match="OrderedDict got bit 0x2, not 0x1"):
        h.import_table(collections, 1)
    with pytest.raises(AttributeError):
        h.import_table(types)


def test_runs_tells_a_kit_method_from_an_override():
    class Sub(h.Binder):
        pass

    class Overrides(h.Binder):
        def method(self, a, b=None, *, c, d=None):
            return "python"

    class Elsewhere:
        method = h.Binder.method  # the descriptor on a class it does not apply to

    assert h.runs_method(h.Binder()) is True
    assert h.runs_method(Sub()) is True
    assert h.runs_method(Overrides()) is False
    assert h.runs_method(Elsewhere()) is False
    assert h.runs_method(object()) is False
