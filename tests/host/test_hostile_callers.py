"""The kit under callers that push back: keyword names the binder must not confuse, hooks that run
while the kit walks a class's MRO or an instance's dict. Cases that could end the process run in
a child interpreter.
"""

import copy

import pytest

import tarvik._hostcheck as h
from tests.host import test_binder as defs


# Keyword names that carry a NUL after a parameter's name, or that stop short of one: none of
# them names a parameter, so each goes where a `def` sends an unknown keyword.
NUL_NAMES = ["a\0", "a\0b", "b\0", "c\0zz", "d\0", "kw\0", "self\0", "\0", "e\0f"]


def test_keyword_names_with_a_nul_are_not_parameter_names(python):
    lines = python(f"""
        import tarvik._hostcheck as h
        from tests.host import test_binder as defs
        def plain(outcome):
            # 3.13 adds a spelling hint to a def's unknown-keyword text; built-ins give none.
            return outcome.split(". Did you mean ")[0] if type(outcome) is str else outcome
        for name in {NUL_NAMES!r}:
            for fn in ["bind_plain", "bind_kwonly", "bind_posonly", "bind_kw", "bind_many"]:
                for args in [(), (1,), (1, 2), (1, 2, 3, 4)]:
                    ours = defs.outcome(getattr(h, fn), args, {{name: 9}})
                    theirs = plain(defs.outcome(getattr(defs, fn), args, {{name: 9}}))
                    if ours != theirs:
                        print(fn, repr(name), args, repr(ours), repr(theirs))
        print("done")
    """)
    assert lines == ["done"]


def test_a_nul_keyword_handed_on_by_a_constructor(python):
    # IRWait binds `width` and hands every other keyword to the next __init__ in the MRO.
    lines = python("""
        from tarvik.vexel import opnodes as o
        seen = []
        class Next(o.FixIR):
            def __init__(self, **kw):
                seen.append(sorted(kw))
                super().__init__(kernel=None)
        class X(o.IRWait, Next):
            pass
        w = X(**{"width\\0": 1, "width": 2, "x": 3})
        print(w.width, seen)
        try:
            X(**{"width\\0": 1, "x": 3})
        except TypeError as e:
            print(e)
    """)
    assert lines == ["2 [['width\\x00', 'x']]",
                     "IRWait.__init__() missing 1 required positional argument: 'width'"]


def test_mro_replaced_while_the_next_init_is_looked_up(python):
    # A key of a class dict along the MRO compares equal to "__init__" through its own __eq__,
    # which replaces the instance's class's __mro__ (and reuses the freed tuple's memory). The
    # lookup goes on along the MRO it started with, as super() does.
    lines = python("""
        from tarvik.vexel import opnodes as o

        class Stray:
            def __init__(self, *args, **kw):
                print("stray __init__ ran")

        class Key(str):
            armed = False
            keep = None
            def __hash__(self):
                return hash("__init__")
            def __eq__(self, other):
                if Key.armed:
                    Key.armed = False
                    X.__bases__ = X.__bases__
                    Key.keep = tuple([Stray] * len(X.__mro__))
                return str.__eq__(self, other)

        Mid = type(o.FixIR)("Mid", (o.FixIR,), {Key("k"): 1})
        class X(o.IRWait, Mid):
            pass
        Key.armed = True
        w = X(5, kernel="k")
        print(w.width, w.kernel, Key.armed)
    """)
    assert lines == ["5 k False"]


class Plain:
    pass


class Other:
    pass


def copy_with_a_key_that_moves_the_class(copier):
    # The instance dict holds a str subclass whose hash is that of a copy hook's name; its __eq__
    # runs while the copy looks for the hook and changes the instance's class.
    class Key(str):
        armed = True

        def __hash__(self):
            return hash("__reduce_ex__")

        def __eq__(self, other):
            if Key.armed and str.__eq__(other, "__reduce_ex__"):
                Key.armed = False
                x.__class__ = Other
            return str.__eq__(self, other)

    x = Plain()
    x.v = 1
    x.__dict__[Key("k")] = 2
    y = copier(x)
    return type(y), sorted(map(str, vars(y))), Key.armed


def test_a_copy_whose_hook_lookup_changes_the_class():
    theirs = copy_with_a_key_that_moves_the_class(copy.copy)
    ours = copy_with_a_key_that_moves_the_class(lambda x: h.shallow_copy(x, copy))
    assert theirs == (Other, ["k", "v"], False)
    assert ours == theirs


def test_a_copy_with_a_plain_str_subclass_key():
    class Name(str):
        pass

    x = Plain()
    x.__dict__[Name("n")] = 1
    y = h.shallow_copy(x, copy)
    assert type(y) is Plain
    assert [type(k) for k in vars(y)] == [Name]
    assert vars(y) == {"n": 1}


@pytest.mark.parametrize("change", [
    "holder.__call__ = lambda *args: None",
    "holder.__get__ = lambda *args: None",
    "del holder.__call__",
    "del holder.__repr__",
])
def test_the_constructor_holder_cannot_be_changed(python, change):
    # The type that holds a kit class's __init__ (the method descriptor's own type where there
    # is no holder) refuses changes as the host's descriptor type does, and construction goes on.
    lines = python(f"""
        import tarvik._hostcheck as h
        holder = type(vars(h.Made)["__init__"])
        try:
            {change}
        except TypeError as e:
            print(str(e).startswith("cannot "), "immutable type" in str(e))
        print(h.Made(1, c=2).bound, h.Made(1).__init__(3), type(vars(h.Made)["__init__"]) is holder)
    """)
    assert lines == ["True True", "(1, None, 2) None True"]


class DictProperty:
    @property
    def __dict__(self):
        return {"shown": 1}


class DictOwner:
    pass


# A class statement's `__dict__` taken from an unrelated class.
BorrowedDict = type("BorrowedDict", (), {"__dict__": vars(DictOwner)["__dict__"]})


@pytest.mark.parametrize("cls", [DictProperty, BorrowedDict])
def test_a_class_with_its_own_dict_attribute_is_copied_by_copy(cls):
    # copy.copy updates whatever `y.__dict__` reads: a property's dict here, so the copy's own
    # dict stays empty; a __dict__ taken from an unrelated class refuses the copy.
    def outcome(copier):
        x = cls()
        object.__setattr__(x, "v", 1)
        try:
            y = copier(x)
        except TypeError as e:
            return "TypeError: " + str(e)
        return type(y), hasattr(y, "v") and object.__getattribute__(y, "v")

    theirs = outcome(copy.copy)
    assert outcome(lambda x: h.shallow_copy(x, copy)) == theirs
