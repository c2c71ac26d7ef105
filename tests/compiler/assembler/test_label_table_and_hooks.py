"""The label-table mapping and the statement-object hooks as built here.

jump_symbol answers reads from the compile's compact log until something needs the whole
dict; every first operation below takes a different one of those roads, and each must give
what the dict itself gives.
"""

import collections.abc

import pytest

import tarvik.compiler.assembler as A
from tarvik.compiler.assembler import Abi, AsmSyntaxError

PROGRAM = "nop\n.Top\nplyi 0 0 0 0 0 0 0\nsectionflag $9\nnone\n.end\n.END2"
# Keys in first-write order: "$5" (written by the sectionflag line) before its label "$9".
EXPECTED = {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".top": 4, "$5": 6, "$9": 6,
            "$6": 6, ".end": 6, ".end2": 6}


@pytest.fixture
def table():
    Abi.compile(PROGRAM)
    return Abi.jump_symbol


# Each operation as the first one on a freshly compiled table, and on a dict copy.
OPERATIONS = {
    "getitem": lambda t: t["$4"],
    "getitem_label": lambda t: t[".top"],
    "getitem_collision": lambda t: t["$9"],
    "getitem_tail": lambda t: t["$6"],
    "getitem_missing": lambda t: t["$7"],
    "getitem_not_text": lambda t: t[4],
    "contains": lambda t: ("$5" in t, ".end2" in t, "$05" in t, ".Top" in t, None in t),
    "get": lambda t: (t.get("$1"), t.get(".nope", -1)),
    "len": len,
    "iter": list,
    "keys_values_items": lambda t: (list(t.keys()), list(t.values()), list(t.items())),
    "setitem": lambda t: (t.__setitem__("$2", 99), dict(t)),
    "delitem": lambda t: (t.__delitem__(".top"), list(t)),
    "delitem_missing": lambda t: t.__delitem__(".gone"),
    "clear": lambda t: (t.clear(), len(t), list(t)),
    "pop": lambda t: (t.pop("$0"), t.pop("$0", "x"), len(t)),
    "setdefault_update": lambda t: (t.setdefault(".new", 5), t.update({"$1": 7}), dict(t)),
    "equality": lambda t: (t == EXPECTED, t != EXPECTED, EXPECTED == t, t == {}),
    "repr": repr,
    "copy": lambda t: (t.copy() == EXPECTED, type(t.copy()) is dict),
}


@pytest.mark.parametrize("name", sorted(OPERATIONS))
def test_first_operation_matches_the_dict(table, name):
    op = OPERATIONS[name]
    reference = dict(EXPECTED)

    def outcome(t):
        try:
            return ("ok", op(t))
        except Exception as exc:
            return ("raise", type(exc), str(exc))

    got = outcome(table)
    want = outcome(reference)
    assert got == want
    # The table stays the same object and holds what the dict holds afterwards.
    assert Abi.jump_symbol is table
    assert dict(table) == reference


def test_table_is_a_mutable_mapping_and_not_hashable(table):
    assert isinstance(table, collections.abc.MutableMapping)
    with pytest.raises(TypeError):
        hash(table)
    assert list(table) == list(EXPECTED)


def test_emptied_in_place_by_the_next_compile(table):
    table[".kept"] = 1
    Abi.compile("nop")
    assert Abi.jump_symbol is table
    assert dict(table) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3}


def test_rebound_plain_dict_is_written_eagerly(monkeypatch):
    mine = {".stale": 1}
    monkeypatch.setattr(Abi, "jump_symbol", mine)
    assert Abi.compile(".x\njali .x")[24:] == bytes.fromhex("0000000003000020")
    assert mine == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".x": 3}


def test_usage_list_of_a_python_init(uname):
    name = uname("Py")

    def _init(self, first, second, third=None, *rest, only=1, **kw):
        raise AssertionError("not reached")

    type(A.NopAbi)(name, (A.NopAbi,), {"_init": _init, "mnemonic": name})
    with pytest.raises(AsmSyntaxError) as e:
        Abi.compile(f"{name} 1")
    assert str(e.value) == f"in line 3: {name} 1 \n{name} [first], [second], [third]"


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: A.MovAbi("%A0", target="%A1", line_num=4),
         "in line 4: mov %A0 \nmov [target], [src]"),
        (lambda: A.CapiAbi("1", "2", "3", line_num=2),
         "in line 2: capi 1, 2, 3 \ncapi [chnl], [delay], [cap_len], [ply_len], [mode]"),
    ],
)
def test_binding_failures_become_the_usage_error(make, message):
    with pytest.raises(AsmSyntaxError) as e:
        make()
    assert str(e.value) == message
    assert e.value.args == (message,)


def test_type_error_inside_a_python_init_becomes_the_usage_error(uname):
    name = uname("Bad")

    def _init(self, a, *args, **kw):
        return len(5)

    type(A.NopAbi)(name, (A.NopAbi,), {"_init": _init})
    with pytest.raises(AsmSyntaxError) as e:
        Abi.parse(f"{name} x y", 9)
    assert str(e.value) == "in line 9: nop x, y \nnop [a]"


class FailingNamespace(dict):
    """A class namespace as a metaclass may present it: reading any key raises `error`."""

    error = KeyError

    def __getitem__(self, key):
        raise self.error(key)


def namespace_meta(error):
    class Meta(type(A.NopAbi)):
        @property
        def __dict__(cls):
            namespace = FailingNamespace()
            namespace.error = error
            return namespace

    return Meta


def test_usage_lookup_passes_over_a_namespace_without_the_key(uname):
    # KeyError means "not defined here": the lookup goes on to AddAbi's own _init.
    cls = namespace_meta(KeyError)(uname("Ns"), (A.AddAbi,), {})
    with pytest.raises(AsmSyntaxError) as e:
        cls("%A0", line_num=2)
    assert str(e.value) == "in line 2: add %A0 \nadd [target], [src_a], [src_b]"


def test_usage_lookup_survives_new_bases_given_during_the_lookup(uname):
    class Meta(type(A.NopAbi)):
        @property
        def __dict__(cls):
            if cls.__bases__ != (A.MovAbi,):
                cls.__bases__ = (A.MovAbi,)  # a new MRO replaces the one being read
            return FailingNamespace()

    cls = Meta(uname("Rebase"), (A.AddAbi,), {})
    with pytest.raises(AsmSyntaxError) as e:
        cls("%A0", line_num=2)
    # The message is made in the order it reads (mnemonic, echo, usage list), and the
    # lookup goes on along the MRO it started with: AddAbi's _init.
    assert str(e.value) == "in line 2: add %A0 \nadd [target], [src_a], [src_b]"
    assert cls.__mro__[1] is A.MovAbi


@pytest.mark.parametrize("error", [ValueError, MemoryError, LookupError])
def test_usage_lookup_reports_other_namespace_errors(error, uname):
    cls = namespace_meta(error)(uname("Ns"), (A.AddAbi,), {})
    with pytest.raises(error) as e:
        cls("%A0", line_num=2)
    assert e.value.args == ("_init",)


def test_named_operands_are_stored_and_packed():
    s = A.PlyiDDRAbi(addr="0x100", last_page="7", times="0x1234", delay="50", mode="1",
                     fifo="2", has_load="1")
    assert (s.abi_param, s.line_num, s.is_load) == ((), -1, "0")
    assert bytes(s).hex() == "000100000680124a" "32000000070034f0"


def test_statement_tables_belong_to_the_statement():
    a, b = Abi.parse("jal %X"), Abi.parse("jal %X")
    a.reg_symbol["%X"] = 5
    assert bytes(a).hex() == "0000000005000021"
    with pytest.raises(AsmSyntaxError):
        bytes(b)
    a.event_symbol["!ALL"] = 0xFFFF
    assert a.get_real_value("!ALL|!E0") == 0xFFFF
    assert "!ALL" not in b.event_symbol


def test_values_from_a_python_raw_are_taken_by_index(uname):
    class Idx:
        def __init__(self, v):
            self.v = v

        def __index__(self):
            return self.v

    name = uname("Ix")
    type(A.NopAbi)(name, (A.NopAbi,), {"_raw": lambda self: [Idx(-1), True, 0, Idx(255), 7]})
    assert Abi.compile(name)[24:].hex() == "ffffffff01 00ff07".replace(" ", "")
    name2 = uname("Fl")
    type(A.NopAbi)(name2, (A.NopAbi,), {"_raw": lambda self: [0, 1.5, 0, 0, 7]})
    with pytest.raises(AsmSyntaxError) as e:
        Abi.compile(name2)
    assert str(e.value) == "in line 3: nop  field 1 value 1.5 is not an integer"


@pytest.mark.parametrize(
    "fmt, values, reason",
    [
        ("iBBBq", [0, 0, 0, 0, 0], "format letter 'q' of 'iBBBq' is not one of i, I, H, B"),
        ("iBBBB", [0, 0, 0, 0], "needs 1 x 5 field values for 'iBBBB', got 4"),
        ("HHHBB", [65536, 0, 0, 0, 0], "field 0 ('H') value 65536 is outside 0 to 65535"),
        ("iHBB", [-2**31 - 1, 0, 0, 0], "field 0 ('i') value -2147483649 is outside -2147483648 to 2147483647"),
    ],
)
def test_packing_reasons(fmt, values, reason, uname):
    name = uname("Fmt")
    type(A.NopAbi)(name, (A.NopAbi,), {"bytes_fmt": fmt, "_raw": lambda self: list(values)})
    with pytest.raises(AsmSyntaxError) as e:
        bytes(Abi.parse(f"{name} a", 5))
    assert str(e.value) == f"in line 5: nop a {reason}"


def test_table_keeps_its_entries_while_compiles_write_elsewhere(monkeypatch):
    Abi.compile(".mine\nnop")
    own = Abi.jump_symbol
    other = {}
    monkeypatch.setattr(Abi, "jump_symbol", other)
    Abi.compile("wtg\n.theirs")
    assert other == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".theirs": 4, "$4": 4}
    assert dict(own) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".mine": 3}


@pytest.mark.parametrize("a", [0, 5, -1, 2**64, -(2**64), 2**100 + 7, -(2**90) - 3, 2**63])
@pytest.mark.parametrize("b", [0, -2, 2**64 + 1, -(2**63) - 1, 2**70])
def test_event_masks_of_any_size_are_ored_exactly(a, b):
    s = Abi.parse("eclr !X")
    s.event_symbol["!X"], s.event_symbol["!Y"] = a, b
    assert s.get_event_id("!X|!Y") == a | b
    assert s.get_real_value("!Y | !X") == a | b


@pytest.mark.parametrize("count", [2**62, 2**63 - 1])
def test_padding_of_a_word_count_beyond_memory(count, uname):
    # The zeros after a jump's fields would number (count - 1) * 4: past any list.
    name = uname("Far")
    type(A.JAbi)(name, (A.JAbi,), {"abi_count": count})
    Abi.compile(".far")
    with pytest.raises(OverflowError):
        Abi.parse(f"{name} .far").raw
    # Operand errors come first, as for any other word count.
    with pytest.raises(AsmSyntaxError) as e:
        Abi.parse(f"{name} .nowhere", 4).raw
    assert str(e.value) == "in line 4: j .nowhere \nabi addr .nowhere con`t be format"
