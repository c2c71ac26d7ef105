"""Jumps and branches: one- and three-word forms, register halves, target and
immediate fields, and the statement that refuses every use."""

import pytest

PAD = "00" * 16  # the two zero words of a three-word statement

# The label .x stands at word address 3.
WORDS = [
    ("jal %A3", "0000000003000021"),
    ("jal %A3 %A4", "0000000003000021"),
    ("jal %WA", "000000000f000021"),
    ("jr %A3", "0000000003000021" + PAD),
    ("jr %S0 extra", "0000000008000021" + PAD),
    ("jali .x", "0000000003000020"),
    ("JALI .X", "0000000003000020"),
    ("jali $0", "0000000003000020"),
    ("j .x", "0000000003000020" + PAD),
    ("jji .x", "0000000003000020" + PAD),
    ("jji .X 7", "0000000003000020" + PAD),
    ("blt %A1 %A2 %A3", "0000000003001224"),
    ("beq %A1, %A2, %A3", "0000000003001225"),
    ("blt %WA %WA %WA", "000000000f00ff24"),
    ("beq %A0 %A0 %A0", "0000000000000025"),
    ("blti %A1 5 .x", "0500000003001022"),
    ("bnqi %A1 5 .x", "0500000003001023"),
    ("beqi %A1 5 .x", "050000000300102b"),
    ("blti %WA 0xFFFFFFFF .x", "ffffffff0300f022"),
    ("beqi %A0 !E0|!E1 .x", "030000000300002b"),
    ("bnqi %S0 0b0 $0", "0000000003008023"),
    ("jeq %A1 %A2", "0000000002001026"),
    ("jeq %WA %A0", "000000000000f026"),
    ("jj %A1 %A2", "0000000002001026" + PAD),
    ("jeqi 0xFFFFFFFF .x", "ffffffff03000027"),
    ("jeqi 65536 .x", "0000010003000027"),
    ("jeqi !E15 .x", "0080000003000027"),
    ("csei 7 .x", "0300000007000028"),
    ("csei 65535 .x", "03000000ffff0028"),
    ("csei !EVTG .x 1", "0300000004000028"),
    ("jsw %A3", "000000003000302a"),
    ("jsw %WA", "00000000f000f02a"),
]


@pytest.mark.parametrize("line, words", WORDS)
def test_words(line_words, line, words):
    assert line_words(line, before=".x\n") == bytes.fromhex(words)


@pytest.mark.parametrize("mnemonic", ["jr", "j", "jj", "jji"])
def test_three_words_move_later_addresses(body, mnemonic):
    operands = {"jr": "%A1", "j": "$0", "jj": "%A1 %A2", "jji": "$0"}[mnemonic]
    image = body(f"{mnemonic} {operands}\n.after\njali .after\njali $3")
    assert image[24:] == bytes.fromhex("0000000006000020" "0000000006000020")
    assert len(image) == 40


def test_targets_beyond_the_16_bit_field(Abi, AsmSyntaxError):
    Abi.compile("nop")
    Abi.jump_symbol[".edge"] = 65535
    Abi.jump_symbol[".far"] = 65536
    try:
        assert bytes(Abi.parse("jali .edge")) == bytes.fromhex("00000000ffff0020")
        assert bytes(Abi.parse("j .edge")) == bytes.fromhex("00000000ffff0020" + PAD)
        assert bytes(Abi.parse("beqi %A1 1 .edge")) == bytes.fromhex("01000000ffff102b")
        assert bytes(Abi.parse("jeqi 1 .edge")) == bytes.fromhex("01000000ffff0027")
        # csei keeps the target in the 32-bit field.
        assert bytes(Abi.parse("csei 7 .far")) == bytes.fromhex("0000010007000028")
        for line in ["jali .far", "j .far", "jji .far", "jeqi 1 .far",
                     "blti %A1 1 .far", "beqi %A1 1 .far", "bnqi %A1 1 .far"]:
            stmt = Abi.parse(line, 5)
            with pytest.raises(AsmSyntaxError) as err:
                bytes(stmt)
            tokens = line.split()
            assert str(err.value).startswith(f"in line 5: {tokens[0]} {', '.join(tokens[1:])} ")
            assert "\n" not in str(err.value)
    finally:
        Abi.compile("")


@pytest.mark.parametrize(
    "line",
    [
        "jeqi -1 .x",
        "jeqi 4294967296 .x",
        "blti %A1 -1 .x",
        "bnqi %A1 4294967296 .x",
        "beqi %A1 0x1_0000_0000 .x",
        "csei 65536 .x",
        "csei -1 .x",
    ],
)
def test_field_overflow(packing_error, line):
    packing_error(line, before=".x\n")


@pytest.mark.parametrize(
    "line, message",
    [
        ("jal %a3", "in line 3: jal %a3 \nreg %a3 con`t be found"),
        ("jr %a3", "in line 3: jr %a3 \nreg %a3 con`t be found"),
        ("jsw %Z", "in line 3: jsw %Z \nreg %Z con`t be found"),
        ("blt %X %Y %A3", "in line 3: blt %X, %Y, %A3 \nreg %X con`t be found"),
        ("beq %A1 %Y %Z", "in line 3: beq %A1, %Y, %Z \nreg %Y con`t be found"),
        ("beq %A1 %A2 %Z", "in line 3: beq %A1, %A2, %Z \nreg %Z con`t be found"),
        ("jeq %A1 %Y", "in line 3: jeq %A1, %Y \nreg %Y con`t be found"),
        ("jj %X %Y", "in line 3: jj %X, %Y \nreg %X con`t be found"),
        ("blti %X 1.5 .nowhere", "in line 3: blti %X, 1.5, .nowhere \nreg %X con`t be found"),
        ("bnqi %A0 1.5 .nowhere", "in line 3: bnqi %A0, 1.5, .nowhere \nreg 1.5 con`t be format"),
        ("beqi %A0 1 .Nowhere", "in line 3: beqi %A0, 1, .Nowhere \nabi addr .Nowhere con`t be format"),
        ("jeqi 1.5 .nowhere", "in line 3: jeqi 1.5, .nowhere \nreg 1.5 con`t be format"),
        ("csei 1.5 .nowhere", "in line 3: csei 1.5, .nowhere \nreg 1.5 con`t be format"),
        ("csei 1 nowhere", "in line 3: csei 1, nowhere \nabi addr nowhere con`t be format"),
        ("jali %A0", "in line 3: jali %A0 \nabi addr %A0 con`t be format"),
        ("j 3", "in line 3: j 3 \nabi addr 3 con`t be format"),
        ("jji $9", "in line 3: jji $9 \nabi addr $9 con`t be format"),
        ("jeqi !E0|E1 $0", "in line 3: jeqi !E0|E1, $0 \nevent E1 con`t be found"),
    ],
)
def test_operand_errors(Abi, AsmSyntaxError, line, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "mnemonic, usage",
    [
        ("jal", "[reg]"), ("jr", "[reg]"), ("jsw", "[reg]"), ("cse", "[reg]"),
        ("jali", "[addr]"), ("j", "[addr]"), ("jji", "[addr]"),
        ("blt", "[reg_a], [reg_b], [reg_c]"), ("beq", "[reg_a], [reg_b], [reg_c]"),
        ("blti", "[reg_a], [imm], [addr]"), ("beqi", "[reg_a], [imm], [addr]"),
        ("bnqi", "[reg_a], [imm], [addr]"),
        ("jeq", "[reg], [addr_reg]"), ("jj", "[reg], [addr_reg]"),
        ("jeqi", "[value], [addr]"), ("csei", "[value], [addr]"),
    ],
)
def test_usage(Abi, AsmSyntaxError, mnemonic, usage):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(mnemonic)
    assert str(err.value) == f"in line 3: {mnemonic}  \n{mnemonic} {usage}"


def test_usage_lists_every_operand(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("beq %A1 %A2")
    assert str(err.value) == "in line 3: beq %A1, %A2 \nbeq [reg_a], [reg_b], [reg_c]"


@pytest.mark.parametrize("line", ["cse %A0", "CSE %A0 %A1", "cse x"])
def test_cse_refuses_every_use(Abi, AsmSyntaxError, line):
    with pytest.raises(RuntimeError) as err:
        Abi.compile(f"jal %bad\n{line}")
    assert type(err.value) is RuntimeError
    tokens = line.split()
    assert str(err.value).startswith(f"in line 4: cse {', '.join(tokens[1:])}")
    with pytest.raises(RuntimeError) as err:
        Abi.parse(line, 8)
    assert not isinstance(err.value, AsmSyntaxError)
    assert str(err.value).startswith(f"in line 8: cse {', '.join(tokens[1:])}")


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("jal %a1", {"reg": "%a1"}),
        ("jr %a1", {"reg": "%a1"}),
        ("jsw %a1", {"reg": "%a1"}),
        ("jali .Q", {"addr": ".Q"}),
        ("jji $1", {"addr": "$1"}),
        ("blt %a %b %c", {"a": "%a", "b": "%b", "c": "%c"}),
        ("beq %a %b %c", {"a": "%a", "b": "%b", "c": "%c"}),
        ("bnqi %a 0X1 .L", {"reg_a": "%a", "imm": "0X1", "addr": ".L"}),
        ("jj %a %b", {"reg": "%a", "addr_reg": "%b"}),
        ("jeqi 0x1 .L", {"value": "0x1", "addr": ".L"}),
        ("csei 0x1 .L", {"value": "0x1", "addr": ".L"}),
    ],
)
def test_stored_operands(Abi, line, attrs):
    stmt = Abi.parse(line)
    for name, text in attrs.items():
        assert getattr(stmt, name) == text
