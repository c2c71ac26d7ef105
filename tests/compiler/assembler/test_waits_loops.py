"""Waits, loops, event and register statements, resets."""

import pytest

# Five nops, then the label .t at word address 8.
BEFORE = "nop\n" * 5 + ".t\n"

WORDS = [
    ("wtg", "0000000000000030"),
    ("wtg 5", "0000000000000030"),
    ("wnt", "0000000000000032"),
    ("wjr", "0000000000000039"),
    ("wjr %A0 1", "0000000000000039"),
    ("frst", "0000000000000048"),
    ("drst", "ffffffff00000049"),
    ("drst 1 2", "ffffffff00000049"),
    ("wit", "0100000000000031"),
    ("wit 7", "0100000000000031"),
    ("witi 1", "0100000000000031"),
    ("witi 100", "6400000000000031"),
    ("witi -1", "ffffffff00000031"),
    ("witi 2147483647", "ffffff7f00000031"),
    ("witi -2147483648", "0000008000000031"),
    ("witi 0x1_0", "1000000000000031"),
    ("witi !E0|!E3", "0900000000000031"),
    ("lop %A1 %A2", "0000000002000134"),
    ("lopd %A1 %A2", "0000000002000134"),
    ("lopt %A1 %A2", "0000000002000134"),
    ("lopq %A1 %A2", "0000000002000134"),
    ("lop %WA %S0", "0000000008000f34"),
    ("lopi 10 .t", "0a00000008000033"),
    ("lopid 10 .t", "0a00000008001033"),
    ("lopit 10 .t", "0a00000008002033"),
    ("lopiq 10 .t", "0a00000008003033"),
    ("lopi 0xFFFFFFFF $5", "ffffffff08000033"),
    ("LOPIT 0 .T", "0000000008002033"),
    ("jmov %A3", "0000000003000035"),
    ("nlw %A3", "0000000003000036"),
    ("elw %A3", "000000000300003b"),
    ("jmov %WA 9", "000000000f000035"),
    ("vxw %A3", "0000000000003037"),
    ("vxw %WA", "000000000000f037"),
    ("vxw %A0", "0000000000000037"),
    ("eclr !E0|!E3", "090000000000003a"),
    ("eclr !EVTG|!E15", "048000000000003a"),
    ("eclr !DRED|!E0", "010000000000003a"),
    ("eclr !PLED", "020000000000003a"),
    ("eclr " + "|".join(f"!E{n}" for n in range(16)), "ffff00000000003a"),
]


@pytest.mark.parametrize("line, words", WORDS)
def test_words(line_words, line, words):
    assert line_words(line, before=BEFORE) == bytes.fromhex(words)


def test_wit_is_witi_one(body):
    assert body("wit") == body("witi 1") == body("witi 0b1")


def test_loop_target_further_down(body):
    assert body("lopi 2 .back\nnop\n.back") == bytes.fromhex("0200000005000033" + "00" * 8)


def test_loop_target_at_the_field_edge(Abi, AsmSyntaxError):
    Abi.compile("nop")
    Abi.jump_symbol[".edge"] = 65535
    Abi.jump_symbol[".far"] = 65536
    try:
        assert bytes(Abi.parse("lopiq 0xFFFFFFFF .edge")) == bytes.fromhex("ffffffffffff3033")
        with pytest.raises(AsmSyntaxError) as err:
            bytes(Abi.parse("lopi 1 .far", 4))
        assert str(err.value).startswith("in line 4: lopi 1, .far ")
    finally:
        Abi.compile("")


@pytest.mark.parametrize(
    "line",
    [
        "witi 2147483648",
        "witi -2147483649",
        "witi 0xFFFFFFFF",
        "lopi -1 .t",
        "lopid 4294967296 .t",
    ],
)
def test_field_overflow(packing_error, line):
    packing_error(line, before=BEFORE)


@pytest.mark.parametrize(
    "line, message",
    [
        ("jmov %a3", "in line 3: jmov %a3 \nreg %a3 con`t be found"),
        ("nlw A3", "in line 3: nlw A3 \nreg A3 con`t be found"),
        ("elw %A8", "in line 3: elw %A8 \nreg %A8 con`t be found"),
        ("vxw %wa", "in line 3: vxw %wa \nreg %wa con`t be found"),
        ("lop %X %Y", "in line 3: lop %X, %Y \nreg %X con`t be found"),
        ("lopq %A0 %Y", "in line 3: lopq %A0, %Y \nreg %Y con`t be found"),
        # The immediate loops resolve the target before the count.
        ("lopi 1.5 .nowhere", "in line 3: lopi 1.5, .nowhere \nabi addr .nowhere con`t be format"),
        ("lopit 1.5 $0", "in line 3: lopit 1.5, $0 \nreg 1.5 con`t be format"),
        ("witi 0x", "in line 3: witi 0x \nreg 0x con`t be format"),
        ("witi 0X1F", "in line 3: witi 0X1F \nreg 0X1F con`t be format"),
        ("witi !E16", "in line 3: witi !E16 \nevent !E16 con`t be found"),
        ("eclr 5", "in line 3: eclr 5 \nevent 5 con`t be found"),
        ("eclr !E0|E1", "in line 3: eclr !E0|E1 \nevent E1 con`t be found"),
        ("eclr !e0", "in line 3: eclr !e0 \nevent !e0 con`t be found"),
        ("eclr !E0|", "in line 3: eclr !E0| \nevent  con`t be found"),
        ("eclr !E1||!E2", "in line 3: eclr !E1||!E2 \nevent  con`t be found"),
    ],
)
def test_operand_errors(Abi, AsmSyntaxError, line, message):
    stmt = Abi.parse(line, 3)
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    assert str(err.value) == message
    with pytest.raises(AsmSyntaxError) as err:
        bytes(stmt)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "mnemonic, usage",
    [
        ("witi", "[num]"),
        *[(m, "[threshold], [addr]") for m in ["lop", "lopd", "lopt", "lopq"]],
        *[(m, "[value], [addr]") for m in ["lopi", "lopid", "lopit", "lopiq"]],
        ("jmov", "[target]"), ("nlw", "[target]"), ("elw", "[target]"),
        ("eclr", "[mask]"), ("vxw", "[src]"),
    ],
)
def test_usage(Abi, AsmSyntaxError, mnemonic, usage):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(mnemonic)
    assert str(err.value) == f"in line 3: {mnemonic}  \n{mnemonic} {usage}"


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("witi 0X1", {"num": "0X1"}),
        ("lopd %a %b", {"threshold": "%a", "addr": "%b"}),
        ("lopiq 0b1 .L", {"value": "0b1", "addr": ".L"}),
        ("jmov %a", {"target": "%a"}),
        ("elw %a", {"target": "%a"}),
        ("nlw %a", {"target": "%a"}),
        ("eclr !e0", {"mask": "!e0"}),
        ("vxw %a", {"src": "%a"}),
    ],
)
def test_stored_operands(Abi, line, attrs):
    stmt = Abi.parse(line)
    for name, text in attrs.items():
        assert getattr(stmt, name) == text
