"""The five operand resolvers: number notations, events, cache addresses,
jump targets and the register table, with their messages."""

import pytest

REGISTERS = {
    "%A0": 0, "%A1": 1, "%A2": 2, "%A3": 3, "%A4": 4, "%A5": 5, "%A6": 6, "%A7": 7,
    "%S0": 8, "%PCD": 9, "%PDL": 10, "%PAL": 11, "%WS": 12, "%WL": 13, "%WP": 14, "%WA": 15,
}
EVENTS = {**{f"!E{n}": 1 << n for n in range(16)}, "!DRED": 1, "!PLED": 2, "!EVTG": 4}


@pytest.fixture
def stmt(Abi):
    """A statement whose echo is "in line 9: nop 1, 2"."""
    return Abi.parse("nop 1 2", 9)


ECHO = "in line 9: nop 1, 2 \n"


def test_tables(Abi):
    s = Abi.parse("nop")
    assert list(s.reg_symbol.items()) == list(REGISTERS.items())
    assert list(s.event_symbol.items()) == list(EVENTS.items())


@pytest.mark.parametrize("name, number", sorted(REGISTERS.items()))
def test_registers(stmt, name, number):
    assert stmt.get_reg_id(name) == number


@pytest.mark.parametrize("text", ["%A00", "%A10", "%WAX", "%", "", "%a0", "A0", "%A8", "%PC", "%A0 ", "%A0\t", "%s0", "%E0", "!E0", "0"])
def test_register_errors(stmt, AsmSyntaxError, text):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_reg_id(text)
    assert str(err.value) == ECHO + f"reg {text} con`t be found"


VALUES = [
    ("0b101", 5),
    ("0b0", 0),
    ("0b_1", 1),
    ("0b1_0_1", 5),
    ("0x1F", 31),
    ("0x1f", 31),
    ("0xAbCdEf", 0xABCDEF),
    ("0x_1f", 31),
    ("0x1_f", 31),
    ("0o17", 15),
    ("0o_7", 7),
    ("-5", -5),
    ("+5", 5),
    ("-0", 0),
    ("007", 7),
    ("-007", -7),
    ("00", 0),
    ("0_0", 0),
    ("1_000", 1000),
    ("1_2_3", 123),
    ("4294967295", 4294967295),
    ("0x" + "f" * 40, 2**160 - 1),
    ("0b1" + "0" * 100, 2**100),
    ("-" + "1" * 30, -int("1" * 30)),
    # Non-blank white space at the end of every notation and before a decimal.
    ("5\t", 5),
    ("\t5", 5),
    ("\t-5\t", -5),
    ("0x1f\t", 31),
    ("0b11\n", 3),
    ("0o7\r", 7),
    ("12\x0b\x0c", 12),
    ("\n\r12", 12),
    # Event expressions.
    ("!E0|!E1", 3),
    ("!DRED|!E0", 1),
    ("!E15", 32768),
    ("!E0|!E0", 1),
    ("!EVTG|!PLED|!DRED", 7),
]


@pytest.mark.parametrize("text, value", VALUES)
def test_values(stmt, text, value):
    assert stmt.get_real_value(text) == value


def test_long_literals_stay_exact(stmt):
    # Longer than the host's default limit for decimal text: read in full.
    assert stmt.get_real_value("9" * 5000) == 10**5000 - 1
    assert stmt.get_real_value("-" + "1" * 4400) == -(10**4400 - 1) // 9
    assert stmt.get_real_value("0x" + "f" * 3000) == 16**3000 - 1


@pytest.mark.parametrize(
    "text",
    [
        "0X1F", "0B1", "0O7", "-0x10", "+0b1", "0x", "0b", "0o", "-", "+",
        "0o8", "0b12", "0b1F", "1.5", "1e3", "1__0", "1_", "_1", "0x__1", "0x1_", "0x_",
        "%A0", "0x-1", "0x+1", "+-5", "--5", "5-", "\t0x10", "0x1f\t1", "abc",
        "0xg", "5a", "0 5", "1_\t", "-_1",
    ],
)
def test_value_errors(stmt, AsmSyntaxError, text):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_real_value(text)
    assert str(err.value) == ECHO + f"reg {text} con`t be format"


@pytest.mark.parametrize(
    "text, piece",
    [
        ("!E0|E1", "E1"),
        ("!e0", "!e0"),
        ("!E0|", ""),
        ("!E0||!E1", ""),
        ("!E16", "!E16"),
        ("!E0|!X|E5", "!X"),
        ("!E0|E5|!X", "E5"),
        ("!", "!"),
        ("!E0\t", "!E0\t"),
        ("!E0,!E1", "!E0,!E1"),
    ],
)
def test_event_errors(stmt, AsmSyntaxError, text, piece):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_real_value(text)
    assert str(err.value) == ECHO + f"event {piece} con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_event_id(text)
    assert str(err.value) == ECHO + f"event {piece} con`t be found"


@pytest.mark.parametrize(
    "text, mask",
    [
        ("!E0", 1),
        ("!E0|!E3", 9),
        (" !E0 | !E1 ", 3),
        ("!E1 |!E1", 2),
        ("|".join(EVENTS), 0xFFFF),
    ],
)
def test_event_masks(stmt, text, mask):
    assert stmt.get_event_id(text) == mask


@pytest.mark.parametrize("text, piece", [("E0", "E0"), ("5", "5"), ("", ""), ("  ", ""), ("|!E0", ""), ("E0|!X", "E0")])
def test_event_mask_needs_names(stmt, AsmSyntaxError, text, piece):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_event_id(text)
    assert str(err.value) == ECHO + f"event {piece} con`t be found"


@pytest.mark.parametrize(
    "text, value",
    [
        ("&0x10", 16),
        ("&16", 16),
        ("&-1", -1),
        ("&0b11", 3),
        ("&0o17", 15),
        ("&007", 7),
        ("&1_0", 10),
        ("&5\t", 5),
        ("&" + "7" * 30, int("7" * 30)),
    ],
)
def test_cache_addresses(stmt, text, value):
    assert stmt.get_cache_addr(text) == value


@pytest.mark.parametrize(
    "text, named",
    [
        ("16", "16"),
        ("&", ""),
        ("&&5", "&5"),
        ("&0X10", "0X10"),
        ("&!E0", "!E0"),
        ("&1.5", "1.5"),
        ("&%A0", "%A0"),
        ("%A0", "%A0"),
        ("!E0", "!E0"),
        (" &5", " &5"),
    ],
)
def test_cache_address_errors(stmt, AsmSyntaxError, text, named):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_cache_addr(text)
    assert str(err.value) == ECHO + f"cache addr {named} con`t be format"


def test_jump_targets(Abi, AsmSyntaxError):
    Abi.compile("nop\n.Loop\nnop\nnop")
    s = Abi.parse("jali .x", 9)
    assert s.get_abi_addr("$0") == 3
    assert s.get_abi_addr("$1") == 4
    assert s.get_abi_addr("$2") == 5
    assert s.get_abi_addr("$3") == 6
    assert s.get_abi_addr(".LOOP") == 4
    assert s.get_abi_addr(".loop") == 4
    assert s.get_abi_addr(".Loop") == 4
    for bad in ["5", "loop", "$", "$05", "$4x", ".Nowhere", "Loop", "$-1", "%A0", " .loop", "$4"]:
        with pytest.raises(AsmSyntaxError) as err:
            s.get_abi_addr(bad)
        assert str(err.value) == f"in line 9: jali .x \nabi addr {bad} con`t be format"
    # Statement numbers name words of the last compile's program.
    Abi.compile("pth 0 0\nnop")
    assert s.get_abi_addr("$0") == 3 and s.get_abi_addr("$2") == 5 and s.get_abi_addr("$3") == 6
    for bad in ["$1", "$4"]:
        with pytest.raises(AsmSyntaxError) as err:
            s.get_abi_addr(bad)
        assert str(err.value) == f"in line 9: jali .x \nabi addr {bad} con`t be format"
    # A caller's entry in the table is a target like any other.
    Abi.jump_symbol[".added"] = 77
    assert s.get_abi_addr(".ADDED") == 77


def test_resolvers_change_nothing(Abi):
    s = Abi.parse("caps 1 %PCD", 4)
    before = dict(vars(s))
    s.get_reg_id("%A1")
    s.get_real_value("0x10")
    s.get_cache_addr("&1")
    s.get_event_id("!E1")
    assert dict(vars(s)) == before
    assert list(s.reg_symbol.items()) == list(REGISTERS.items())


def test_tables_belong_to_their_statement(Abi):
    a = Abi.parse("jal %A0")
    b = Abi.parse("jal %A0")
    a.reg_symbol["%Q"] = 5
    a.event_symbol["!Q"] = 64
    assert a.get_reg_id("%Q") == 5
    assert a.get_event_id("!Q|!E0") == 65
    assert "%Q" not in b.reg_symbol and "!Q" not in b.event_symbol
    assert "%Q" not in Abi.parse("nop").reg_symbol
    a.reg_symbol["%A0"] = 7
    assert bytes(a) == bytes.fromhex("0000000007000021")
    assert bytes(b) == bytes.fromhex("0000000000000021")
