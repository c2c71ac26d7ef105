"""Every public callable of the extension modules explains itself as the host's own would.

For each module: its module-level functions, the class methods it exports bound to their class,
its classes, and the methods, class methods, static methods and properties those classes define.
Each callable must have a working `inspect.signature`, a docstring of its own (a class's not
inherited from `type` or `object`; a method's may be inherited only from a documented protocol: a
dunder, or a base class defining the same name with a docstring), the qualified name the host
would give it (`Class.name` for a member), the right `__module__`, and a module function, a static
method and a bound class method must print as the host prints its own.
"""

import dataclasses
import importlib
import inspect
import sys
import types

import pytest

MODULES = [
    "tarvik.vexel.opnodes",
    "tarvik.vexel.kernel",
    "tarvik.vexel._rules",
    "tarvik.vexel._checkers",
    "tarvik.vexel._translate",
    "tarvik.vexel._optimizations",
    "tarvik.vexel.passchain",
    "tarvik.compiler.assembler",
    "tarvik.compiler.chanasm",
    "tarvik.compiler.qbuilder",
    "tarvik.vexel._functions",
    "tarvik.vexel._simulator",
    "tarvik.vexel._errors",
]

FUNCTION_TYPES = (types.BuiltinFunctionType, types.FunctionType)
MEMBER_TYPES = (types.MethodDescriptorType, types.ClassMethodDescriptorType, classmethod,
                staticmethod, types.FunctionType, types.BuiltinFunctionType)
PROPERTY_TYPES = (property, types.GetSetDescriptorType)
# Made by `type` for every class with instance dicts: not ours.
TYPE_MADE = {"__dict__", "__weakref__"}


def public_names(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in vars(module) if not n.startswith("_")]
    return list(names)


def is_dunder(name):
    return name.startswith("__") and name.endswith("__")


def own_doc(doc):
    return isinstance(doc, str) and doc.strip() != ""


def documented_in_base(cls, name):
    for base in cls.__mro__[1:]:
        if base in (object, type):
            continue
        member = vars(base).get(name)
        if member is not None and own_doc(getattr(member, "__doc__", None)):
            return True
    return False


def check_function(problems, where, fn, modname):
    name = fn.__name__
    try:
        inspect.signature(fn)
    except (ValueError, TypeError) as e:
        problems.append(f"{where}: no signature ({e})")
    if not own_doc(fn.__doc__):
        problems.append(f"{where}: no docstring")
    if "str." in fn.__qualname__ or fn.__qualname__ != name:
        problems.append(f"{where}: __qualname__ {fn.__qualname__!r}")
    if fn.__module__ != modname:
        problems.append(f"{where}: __module__ {fn.__module__!r}")
    if isinstance(fn, types.BuiltinFunctionType) and repr(fn) != f"<built-in function {name}>":
        problems.append(f"{where}: repr {fn!r}")


# What `dataclasses.dataclass` puts in every record class (3.13 adds `__replace__`, a function
# of its own module named `_replace`): the host's, not ours.
HOST_MADE = [v for k, v in vars(dataclasses.make_dataclass("Probe", [])).items()
             if isinstance(v, types.FunctionType) and v.__module__ == "dataclasses"]


def host_made(raw):
    return any(raw is made for made in HOST_MADE)


def check_member(problems, cls, name, raw):
    where = f"{cls.__qualname__}.{name}"
    if host_made(raw):
        return
    if isinstance(raw, PROPERTY_TYPES):
        if not own_doc(raw.__doc__) and not is_dunder(name) and not documented_in_base(cls, name):
            problems.append(f"{where}: property without docstring")
        return
    member = getattr(cls, name)
    try:
        inspect.signature(member)
    except (ValueError, TypeError) as e:
        problems.append(f"{where}: no signature ({e})")
    doc = getattr(member, "__doc__", None)
    if not own_doc(doc) and not is_dunder(name) and not documented_in_base(cls, name):
        problems.append(f"{where}: no docstring")
    qualname = getattr(member, "__qualname__", name)
    if qualname != where:
        problems.append(f"{where}: __qualname__ {qualname!r}")
    if isinstance(raw, staticmethod) and isinstance(raw.__func__, types.BuiltinFunctionType):
        # As the host prints its own static methods (str.maketrans).
        shown = f"<built-in method {name} of {type(cls).__name__} object at {id(cls):#x}>"
        if repr(member) != shown:
            problems.append(f"{where}: repr {member!r}")
    if isinstance(raw, (types.MethodDescriptorType, types.ClassMethodDescriptorType)):
        if raw.__objclass__ is not cls:
            problems.append(f"{where}: declared on {raw.__objclass__.__qualname__}")


def check_class(problems, cls, modname):
    where = cls.__qualname__
    try:
        inspect.signature(cls)
    except (ValueError, TypeError) as e:
        problems.append(f"{where}: no signature ({e})")
    if not own_doc(vars(cls).get("__doc__")):
        problems.append(f"{where}: no docstring of its own")
    if "str." in cls.__qualname__:
        problems.append(f"{where}: __qualname__ {cls.__qualname__!r}")
    if cls.__module__ != modname:
        problems.append(f"{where}: __module__ {cls.__module__!r}")
    for name, raw in vars(cls).items():
        if name in TYPE_MADE or (name.startswith("_") and not is_dunder(name)):
            continue
        if isinstance(raw, MEMBER_TYPES + PROPERTY_TYPES):
            check_member(problems, cls, name, raw)


def check_bound_class_method(problems, where, fn):
    # An entry point that is a class method bound to its class (run_passes, kernel): a built-in
    # method of the class, named and printed as the host names and prints dict.fromkeys.
    cls = fn.__self__
    try:
        inspect.signature(fn)
    except (ValueError, TypeError) as e:
        problems.append(f"{where}: no signature ({e})")
    if not own_doc(fn.__doc__):
        problems.append(f"{where}: no docstring")
    if fn.__qualname__ != f"{cls.__qualname__}.{fn.__name__}":
        problems.append(f"{where}: __qualname__ {fn.__qualname__!r}")
    shown = f"<built-in method {fn.__name__} of {type(cls).__name__} object at {id(cls):#x}>"
    if repr(fn) != shown:
        problems.append(f"{where}: repr {fn!r}")


def bound_to_own_class(obj, modname):
    return (isinstance(obj, types.BuiltinMethodType) and isinstance(obj.__self__, type)
            and obj.__self__.__module__ == modname)


def problems_of(modname):
    module = importlib.import_module(modname)
    problems = []
    for name in public_names(module):
        obj = getattr(module, name)
        if bound_to_own_class(obj, modname):
            check_bound_class_method(problems, f"{modname}.{name}", obj)
            continue
        if getattr(obj, "__module__", None) != modname:
            continue  # re-exported from another module: checked there
        if isinstance(obj, type):
            check_class(problems, obj, modname)
        elif isinstance(obj, FUNCTION_TYPES):
            check_function(problems, f"{modname}.{name}", obj, modname)
    return problems


@pytest.mark.parametrize("modname", MODULES)
def test_public_callables_explain_themselves(modname):
    assert problems_of(modname) == []


def undocumented(x):
    pass


class NoDoc:
    def method(self):
        pass

    bare = staticmethod(len)  # a built-in that names no class

    @property
    def prop(self):
        return 1


def test_the_check_finds_what_it_looks_for():
    # A module of the faults the walk must report, one of each.
    fake = types.ModuleType("fake")
    undocumented.__module__ = NoDoc.__module__ = "fake"
    fake.undocumented, fake.NoDoc = undocumented, NoDoc
    fake.upper = "text".upper  # a str-bound built-in, as module functions were once made
    fake.upper.__self__  # noqa: B018 (bound to a str)
    fake.__all__ = ["undocumented", "NoDoc"]
    sys.modules["fake"] = fake
    try:
        found = problems_of("fake")
        problems = []
        check_function(problems, "fake.upper", fake.upper, "fake")
    finally:
        del sys.modules["fake"]
    assert found == ["fake.undocumented: no docstring", "NoDoc: no docstring of its own",
                     "NoDoc.method: no docstring", "NoDoc.bare: __qualname__ 'len'",
                     "NoDoc.bare: repr <built-in function len>",
                     "NoDoc.prop: property without docstring"]
    assert "fake.upper: __qualname__ 'str.upper'" in problems
    assert any(p.startswith("fake.upper: repr <built-in method upper of str object") for p in problems)


@pytest.mark.parametrize("modname, name, qualname", [
    ("tarvik.vexel.passchain", "run_passes", "PassPipeline.run_passes"),
    ("tarvik.vexel.kernel", "kernel", "SimulationKernel.kernel"),
    ("tarvik.vexel.kernel", "form_kernel", "Kernel.form_kernel"),
])
def test_entry_points_bound_to_a_class_are_walked(modname, name, qualname):
    # Their __module__ is None, as for any bound built-in class method: the walk checks them as
    # what they are instead of passing them over.
    fn = getattr(importlib.import_module(modname), name)
    assert bound_to_own_class(fn, modname)
    assert fn.__qualname__ == qualname
    problems = []
    check_bound_class_method(problems, name, fn)
    assert problems == []
