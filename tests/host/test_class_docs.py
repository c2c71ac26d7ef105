"""Classes whose signature inspect can only read from a header in the type's C docstring
("Name(params)\\n--\\n\\n") keep that header out of their own `__doc__`: `help()` shows the
signature once, from inspect, and the docstring without the header and its "--" line, as for the
host's built-in classes. The signature still comes from the header on every interpreter.
"""

import inspect
import pydoc

import pytest

import tarvik.compiler.assembler as asm
import tarvik.compiler.chanasm as chanasm
import tarvik.vexel._errors as errors
import tarvik.vexel._simulator as simulator
import tarvik.vexel.kernel as kernel
import tarvik.vexel.opnodes as opnodes

CLASSES = [
    (asm.Abi, "(name, bases, namespace, /, **kwds)", "The metaclass of the sequencer's statement "),
    (kernel.VexelKernel, "(name, bases, attrs)", "The metaclass of the kernel classes: "),
    (simulator.SimulatorMeta, "(name, bases, namespace, /, **kwds)", "The simulator's metaclass: "),
    (kernel.KernelParseError, "(*args)", "What the kernel language refuses, located: "),
    (asm.AsmSyntaxError, "(message)", "A statement of an assembly program cannot be assembled; "),
    (errors.TimingError, "(message)", "A program breaks one of the instrument's timing rules. "),
    (errors.PlayError, "(message)", "A play statement cannot be played as written. "),
    (errors.CaptureError, "(message)", "A capture statement cannot be run as written. "),
    (opnodes.AssemblyError, "(*args)", "A node cannot be built or packed as given. "),
    (chanasm.AssemblyError, "(message)", "A channel command or command list cannot be assembled: "),
]


def ids(case):
    return f"{case[0].__module__}.{case[0].__name__}"


@pytest.mark.parametrize("cls, signature, opening", CLASSES, ids=[ids(c) for c in CLASSES])
def test_docstring_without_header_signature_from_it(cls, signature, opening):
    assert cls.__doc__.startswith(opening)
    assert "\n--\n" not in cls.__doc__
    assert vars(cls)["__doc__"] is cls.__doc__
    assert cls.__text_signature__ == signature
    assert str(inspect.signature(cls)) == signature
    page = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert page.count(cls.__name__ + signature) == 1
    lines = [line.rstrip() for line in page.splitlines()]  # 3.11 keeps the blanks after " |"
    at = lines.index(f" |  {cls.__name__}{signature}")
    assert lines[at + 1:at + 3] == [" |", " |  " + cls.__doc__.splitlines()[0]]
    assert " |  --" not in lines


@pytest.mark.parametrize("cls", [c[0] for c in CLASSES if issubclass(c[0], BaseException)],
                         ids=[ids(c) for c in CLASSES if issubclass(c[0], BaseException)])
def test_a_subclass_finds_the_signature_and_the_docstring(cls):
    class Sub(cls):
        pass

    assert Sub.__doc__ is None and inspect.getdoc(Sub) == cls.__doc__
    assert inspect.signature(Sub) == inspect.signature(cls)
    err = Sub("boom")
    assert err.args == ("boom",) and isinstance(err, cls)


@pytest.mark.parametrize("cls", [c[0] for c in CLASSES], ids=[ids(c) for c in CLASSES])
def test_a_docstring_assigned_later_leaves_the_signature(python, cls):
    # In a child: the class is changed for the rest of its interpreter.
    out = python(f"""
import inspect, {cls.__module__} as m
cls = m.{cls.__name__}
before = str(inspect.signature(cls))
cls.__doc__ = "replaced"
print(cls.__doc__, str(inspect.signature(cls)) == before)
""")
    assert out == ["replaced True"]
