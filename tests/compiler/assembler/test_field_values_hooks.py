"""A statement's field values whose __index__ empties the field list that holds them.

The hook finds the list through the collector, as hostile caller code can; the packing must
go on with the values it was given, never read a freed one. Each case runs in a child
interpreter, so a crash fails one test."""

import pytest

from tests.support.child import python_output

CHILD = """
    import gc
    import tarvik.compiler.assembler as A

    class Evil:
        def __index__(self):
            for r in gc.get_referrers(self):
                if type(r) is list:
                    r.clear()
            {then}

        def __repr__(self):
            return "Evil()"

    class Cleared(A.NopAbi):
        mnemonic = "clearedn"

        def _raw(self):
            return [0, 0, 0, Evil(), 1]

    class Plain(A.NopAbi):
        mnemonic = "plainn"

        def _raw(self):
            return [0, 0, 0, 2, 1]

    try:
        print(bytes(A.Abi.parse("clearedn", 7)).hex(), bytes(A.Abi.parse("plainn", 7)).hex())
    except SyntaxError as e:
        print(e)
"""


@pytest.mark.parametrize("then, expected", [
    ("return 2", "0000000000000201 0000000000000201"),  # as the plain values pack
    ("raise TypeError('no')", "in line 7: clearedn  field 3 value Evil() is not an integer"),
])
def test_index_hook_that_empties_the_field_list(then, expected):
    assert python_output(CHILD.replace("{then}", then)).strip() == expected
