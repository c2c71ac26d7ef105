"""A compile started from caller code that a compile runs (`_init`, `_raw`, `__index__`,
`__str__`, a label table's `__getitem__`): the inner compile gives its own image and the
outer one stays exact, with its own labels, word map and values; once the outer compile
is over, the label table holds the outer program's entries.
"""

import pytest

import tarvik.compiler.assembler as A
from tarvik.compiler.assembler import Abi, AsmSyntaxError

NOP = "0000000000000000"
INNER = "nop\n" * 20 + ".y"
# The outer program: the caller statement at word 3, `j .y` at 4..6, nop at 7, .y = 8.
OUTER = "{name}\nj .y\nnop\n.y\nnop"
OUTER_TABLE = {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, "$5": 7, "$6": 8, ".y": 8}
OUTER_WORDS = NOP + "0000000008000020" + NOP + NOP + NOP + NOP


def inner_compile(seen, text=INNER):
    try:
        seen.append(Abi.compile(text))
    except AsmSyntaxError as exc:
        seen.append(str(exc))


def hook_class(uname, hook, seen, text=INNER):
    """A nop-like statement class that compiles `text` from inside the hook named `hook`."""
    name = uname("reenter")
    ns = {}
    if hook == "_init":

        def _init(self, *args, **kw):
            inner_compile(seen, text)

        ns["_init"] = _init
    elif hook == "_raw":

        def _raw(self):
            inner_compile(seen, text)
            return [0, 0, 0, 0, 0]

        ns["_raw"] = _raw
    elif hook == "__index__":

        class Count:
            def __index__(self):
                inner_compile(seen, text)
                return 1

        ns["abi_count"] = Count()
    type(A.NopAbi)(name, (A.NopAbi,), ns)
    return name


@pytest.mark.parametrize("hook", ["_init", "_raw", "__index__"])
def test_outer_compile_keeps_its_own_labels(uname, header, hook):
    seen = []
    name = hook_class(uname, hook, seen)
    image = Abi.compile(OUTER.format(name=name))
    assert image.hex() == header.hex() + OUTER_WORDS
    assert dict(Abi.jump_symbol) == OUTER_TABLE
    assert list(Abi.jump_symbol) == list(OUTER_TABLE)
    # The inner compile, once per call, gave the image it gives on its own.
    assert seen and all(img == header + bytes(8 * 20) for img in seen)


def test_failed_inner_compile_leaves_the_outer_exact(uname, header):
    seen = []
    name = hook_class(uname, "_raw", seen, text=INNER + "\nbogus_inner_q")
    image = Abi.compile(OUTER.format(name=name))
    assert seen == [f"in line {3 + 21}: bogus_inner_q \nbogus_inner_q con`t be found"]
    assert image.hex() == header.hex() + OUTER_WORDS
    assert dict(Abi.jump_symbol) == OUTER_TABLE


def test_table_read_inside_the_inner_compile_shows_the_inner_program(uname):
    name = uname("peek")
    inner_name = uname("inner")
    views = []

    def _init(self, *args, **kw):
        views.append(dict(Abi.jump_symbol))

    type(A.NopAbi)(inner_name, (A.NopAbi,), {"_init": _init})

    def _raw(self):
        Abi.compile(f"wtg\n.q\n{inner_name}")
        views.append(dict(Abi.jump_symbol))
        return [0, 0, 0, 0, 0]

    type(A.NopAbi)(name, (A.NopAbi,), {"_raw": _raw})
    Abi.compile(OUTER.format(name=name))
    # Inside the inner compile: its own entries so far; back in the outer one: the outer's.
    assert views == [{"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".q": 4}, OUTER_TABLE]
    assert dict(Abi.jump_symbol) == OUTER_TABLE


def test_outer_word_map_checks_statement_number_targets(uname, header):
    # Inner statements start at body words 0, 2 and 4; the outer ones at 0..5. `$5` starts
    # a statement of the outer program only.
    seen = []
    name = hook_class(uname, "_raw", seen, text="pth 0 0\npth 0 0\npth 0 0")
    image = Abi.compile(f"{name}\njali $5\nnop\nnop\nnop\nnop")
    assert image.hex() == header.hex() + NOP + "0000000008000020" + NOP * 4
    assert len(seen) == 1 and len(seen[0]) == 24 + 6 * 8
    # After the compile, statement objects check `$N` against the outer program too.
    assert bytes(Abi.parse("jali $5")) == bytes.fromhex("0000000008000020")


def test_inner_compile_in_the_message_of_a_failing_outer_statement(uname):
    seen = []

    class Mnemonic(str):
        def __str__(self):
            inner_compile(seen)
            return "loud"

    name = uname("loud")
    type(A.NopAbi)(name, (A.NopAbi,), {"mnemonic": Mnemonic(name), "_raw": lambda self: [1, 2]})
    with pytest.raises(AsmSyntaxError) as exc:
        Abi.compile(f"nop\n.a\n{name}\nj .a")
    assert str(exc.value) == "in line 5: loud  needs 1 x 5 field values for 'iBBBB', got 2"
    assert seen
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4,
                                     "$5": 5}


class CompilingTable(dict):
    """A label table whose reads compile another program first."""

    def __getitem__(self, key):
        Abi.compile("movi %A0 1\n" + INNER)
        return super().__getitem__(key)


def test_exact_values_survive_an_inner_compile_in_a_label_read(monkeypatch):
    # The literal leaves 128 bits, so the compile packs this statement with exact values;
    # the inner compile runs between the value and the target of the same statement.
    big = 2**200 + 5
    monkeypatch.setattr(Abi, "jump_symbol", CompilingTable())
    with pytest.raises(AsmSyntaxError) as exc:
        Abi.compile(f"blti %A0 {big} .e\n.e")
    assert str(exc.value) == (f"in line 3: blti %A0, {big}, .e does not fit: imm {big}"
                              " is outside 0 to 4294967295")
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".e": 4}


def test_caller_table_holds_the_outer_entries_after_an_inner_compile(monkeypatch, header):
    monkeypatch.setattr(Abi, "jump_symbol", CompilingTable())
    image = Abi.compile("j .y\nnop\n.y\nnop")
    assert image.hex() == header.hex() + "0000000007000020" + NOP * 4
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 6, "$5": 7,
                                     ".y": 7}


class RefusingTable(dict):
    """A caller's label table that cannot be refilled: update raises."""

    def update(self, *args, **kw):
        raise ValueError("no update")


@pytest.mark.parametrize("inner", ["nop\n.z", "nop\nbogus_inner_q"])
def test_table_that_cannot_be_handed_back(monkeypatch, uname, inner):
    # The inner compile writes the outer one's table and cannot put its entries back: that
    # error is raised from the inner compile, with the inner compile's own error as context.
    caught = []

    def _raw(self):
        try:
            Abi.compile(inner)
        except Exception as exc:
            caught.append(exc)
        return [0, 0, 0, 0, 0]

    name = uname("handback")
    type(A.NopAbi)(name, (A.NopAbi,), {"_raw": _raw})
    monkeypatch.setattr(Abi, "jump_symbol", RefusingTable())
    Abi.compile(name)
    assert len(caught) == 1
    assert type(caught[0]) is ValueError and str(caught[0]) == "no update"
    context = caught[0].__context__
    if inner.endswith(".z"):
        assert context is None
    else:
        assert type(context) is AsmSyntaxError
        assert str(context) == "in line 4: bogus_inner_q \nbogus_inner_q con`t be found"
