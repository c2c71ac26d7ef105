"""A caller's copy.copy of a statement object leaves the compile's own packing in use.

Each case runs in a fresh interpreter: that packing depends on the statement classes being
unchanged since load, which other tests in this process may have changed and restored."""

import pytest

from tests.support.child import python_output

# Abi.__call__ (set after the action, so it changes no statement class) sees every statement
# object the compile makes: the compile's own packing makes none.
CHILD = """
    import copy
    import tarvik.compiler.assembler as A

    made = []

    def counting(cls, *args, _call=type.__call__, **kwargs):
        made.append(cls.__name__)
        return _call(cls, *args, **kwargs)

    image = A.Abi.compile("add %A0 %A1 %A2\\nnop\\nwtg")
    {action}
    A.Abi.__call__ = counting
    print(A.Abi.compile("add %A0 %A1 %A2\\nnop\\nwtg") == image, *made)
"""


def run(action):
    return python_output(CHILD.replace("{action}", action)).split()


@pytest.mark.parametrize("action", [
    "[copy.copy(A.Abi.parse(line, 0)) for line in ('add %A0 %A1 %A2', 'nop', 'wtg')]",
    "copy.deepcopy(A.Abi.parse('add %A0 %A1 %A2', 0))",
])
def test_copies_keep_the_compile_packing(action):
    assert run(action) == ["True"]


def test_a_changed_class_is_packed_through_its_objects():
    # The hook above tells the roads apart: a class a caller changed is packed per object.
    assert run("A.AddAbi.op_id = A.AddAbi.op_id") == ["True", "AddAbi"]
