"""The label table object as caller code can treat it: rebound, dropped, read while memory
runs out. The module keeps nothing it does not own, and a read that fails leaves the table
as it was, so the next read gives the whole table.
"""

import pytest

from tarvik.compiler.assembler import Abi
from tests.support.child import python_output

NOP_A_TABLE = {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4}


def test_compiles_after_the_first_table_is_dropped():
    # A fresh process: the table Abi was made with is the only one, and nothing else holds it.
    out = python_output(
        "import gc\n"
        "from tarvik.compiler.assembler import Abi\n"
        "Abi.compile('nop')\n"
        "Abi.jump_symbol = {}\n"
        "gc.collect()\n"
        "print(Abi.compile('nop\\n.b').hex())\n"
        "print(sorted(Abi.jump_symbol.items()))\n"
    )
    assert out.split("\n")[:2] == [
        "0000000001000980" "0000000002000a80" "0000000004000b80" "0000000000000000",
        "[('$0', 0), ('$1', 1), ('$2', 2), ('$3', 3), ('$4', 4), ('.b', 4)]",
    ]


def test_dropped_table_keeps_its_entries_for_whoever_holds_it(monkeypatch):
    Abi.compile("nop\n.a")
    held = Abi.jump_symbol
    monkeypatch.setattr(Abi, "jump_symbol", {})
    Abi.compile("wtg\nwtg\n.b")
    assert dict(held) == NOP_A_TABLE
    assert ".a" in held and held["$4"] == 4
    monkeypatch.setattr(Abi, "jump_symbol", held)
    Abi.compile("stop\n.c")
    assert dict(held) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".c": 4}


@pytest.fixture
def nomemory():
    """Fail the host allocation numbered `start` from now on (0: the next one)."""
    testcapi = pytest.importorskip("_testcapi")

    def fail_at(start, call):
        testcapi.set_nomemory(start, start + 1)
        try:
            return call()
        finally:
            testcapi.remove_mem_hooks()

    return fail_at


@pytest.mark.parametrize("read", [dict, len, list, repr])
def test_failed_fill_leaves_the_table_whole(nomemory, read):
    program = "\n".join(f"nop\n.l{i}" for i in range(40))
    Abi.compile(program)
    # nop i at word 3 + i; its label after it at 4 + i, written after the key "$(4 + i)".
    expected = {"$0": 0, "$1": 1, "$2": 2, "$3": 3}
    for i in range(40):
        expected[f"${4 + i}"] = 4 + i
        expected[f".l{i}"] = 4 + i
    failed = 0
    for start in range(0, 400, 3):
        Abi.compile(program)
        table = Abi.jump_symbol
        try:
            nomemory(start, lambda: read(table))
        except MemoryError:
            failed += 1
        assert dict(table) == expected
        assert list(table) == list(expected)
    assert failed  # some read did fail part-way


def test_failed_key_conversion_is_reported(nomemory):
    Abi.compile("nop\n.é")
    table = Abi.jump_symbol
    key = "".join([".", "é"])  # a fresh text: its UTF-8 form is made on first use
    with pytest.raises(MemoryError):
        nomemory(0, lambda: table[key])
    assert table[".é"] == 4
    assert dict(table) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".é": 4}
