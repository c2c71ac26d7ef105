"""Capture statements (mode in the opcode, the bit-packed capi16) and the
two-word probe settings pth and prot."""

import pytest

WORDS = [
    ("cap 5 2", "0000000000000592"),
    ("capj 5 2", "0000000000000592"),
    ("cap 5 18", "0000000000000592"),
    ("cap 5 2 7", "0000000000000592"),
    ("cap 0 -1", "000000000000009f"),
    ("cap 255 15", "000000000000ff9f"),
    ("cap 0 0", "0000000000000090"),
    ("cap 1 !E3", "0000000000000198"),
    ("cap 0x10 -16", "0000000000001090"),
    ("capi 3 100 200 300 1", "2c01c800640003b1"),
    ("capij 3 100 200 300 1", "2c01c800640003b1"),
    ("capi 255 65535 65535 65535 31", "ffffffffffffffbf"),
    ("capi 0 0 0 0 0", "00000000000000b0"),
    ("capi 1 2 3 4 -2", "04000300020001be"),
    ("capi16 3 100 200 300 1", "2c214306000300b1"),
    ("capi16 0x1FFFF 1024 1025 1023 16", "ff07000000ffffb0"),
    ("capi16 0 1023 0 0 0", "0000f03f000000b0"),
    ("capi16 -1 -1 -1 -1 -1", "ffffff3f00ffffbf"),
    ("capi16 0 0 1023 0 0", "00fc0f00000000b0"),
    ("capi16 0 0 0 1023 0", "ff030000000000b0"),
    ("capi16 0x12345 0 0 0 0x25", "00000000004523b5"),
    ("pth 2 0x123456789", "0100000000000283" "89674523000000c0"),
    ("pth 2 -1", "ffffffff00000283" "ffffffff000000c0"),
    (f"pth 2 {2**64 + 5}", "0000000000000283" "05000000000000c0"),
    ("pth 255 0xFFFFFFFFFFFFFFFF", "ffffffff0000ff83" "ffffffff000000c0"),
    ("pth 0 0x8000000000000000 1", "0000008000000083" "00000000000000c0"),
    ("pth 1 -4294967296", "ffffffff00000183" "00000000000000c0"),
    (f"cap 0 {2**100 + 3}", "0000000000000093"),
    (f"cap 0 {-2**100 + 3}", "0000000000000093"),
    (f"capi16 {2**64 + 5} 0 0 -1024 {2**70 + 17}", "00000000000500b1"),
    (f"pth 0 {-2**70}", "0000000000000083" "00000000000000c0"),
    (f"pth 0 {2**64 - 2**32}", "ffffffff00000083" "00000000000000c0"),
    ("prot 1 -2 3", "feffffff00000184" "03000000000000c0"),
    ("prot 255 -2147483648 2147483647", "000000800000ff84" "ffffff7f000000c0"),
    ("prot 0 0 -1 9", "0000000000000084" "ffffffff000000c0"),
]


@pytest.mark.parametrize("line, words", WORDS)
def test_words(line_words, line, words):
    assert line_words(line) == bytes.fromhex(words)


def test_two_words_move_later_addresses(body):
    assert body("pth 0 0\nprot 0 0 0\n.l\njali .l\njali $4")[32:] == bytes.fromhex(
        "0000000007000020" "0000000007000020"
    )


def test_capi16_fields_read_back(line_words):
    # Pack distinct values and read each field back from its bit range.
    word = int.from_bytes(line_words("capi16 0x1234 0x2AB 0x1CD 0x3EF 0x7"), "little")
    assert word & 0x3FF == 0x3EF
    assert (word >> 10) & 0x3FF == 0x1CD
    assert (word >> 20) & 0x3FF == 0x2AB
    assert (word >> 30) & 0x3FF == 0
    assert (word >> 40) & 0xFFFF == 0x1234
    assert word >> 56 == 0xB7


@pytest.mark.parametrize(
    "line",
    [
        "cap 256 0",
        "cap -1 0",
        "capj 256 0",
        "capi 256 0 0 0 0",
        "capi 3 100 200 65536 1",
        "capi 3 100 65536 0 1",
        "capi 3 65536 0 0 1",
        "capi 3 -1 0 0 1",
        "capij 0 0 0 -1 0",
        "pth 256 0",
        "pth -1 0",
        "prot 256 0 0",
        "prot 0 2147483648 0",
        "prot 0 0 -2147483649",
    ],
)
def test_field_overflow(packing_error, line):
    packing_error(line)


@pytest.mark.parametrize(
    "line, message",
    [
        ("cap %A0 1", "in line 3: cap %A0, 1 \nreg %A0 con`t be format"),
        ("cap 1.0 x", "in line 3: cap 1.0, x \nreg 1.0 con`t be format"),
        ("cap 1 x", "in line 3: cap 1, x \nreg x con`t be format"),
        ("capi 1 2 3 4 0B1", "in line 3: capi 1, 2, 3, 4, 0B1 \nreg 0B1 con`t be format"),
        ("capi16 x y 1 1 1", "in line 3: capi16 x, y, 1, 1, 1 \nreg x con`t be format"),
        ("capi16 1 y z 1 1", "in line 3: capi16 1, y, z, 1, 1 \nreg y con`t be format"),
        ("capij 1 2 z w 1", "in line 3: capij 1, 2, z, w, 1 \nreg z con`t be format"),
        ("pth 0 !E0|!X", "in line 3: pth 0, !E0|!X \nevent !X con`t be found"),
        ("prot 0 1 0o9", "in line 3: prot 0, 1, 0o9 \nreg 0o9 con`t be format"),
    ],
)
def test_operand_errors(Abi, AsmSyntaxError, line, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "mnemonic, usage",
    [
        ("cap", "[chnl], [mode]"), ("capj", "[chnl], [mode]"),
        *[(m, "[chnl], [delay], [cap_len], [ply_len], [mode]") for m in ["capi", "capij", "capi16"]],
        ("pth", "[chnl], [threshold]"), ("prot", "[chnl], [rot_i], [rot_q]"),
    ],
)
def test_usage(Abi, AsmSyntaxError, mnemonic, usage):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(mnemonic + " 1")
    assert str(err.value) == f"in line 3: {mnemonic} 1 \n{mnemonic} {usage}"


def test_usage_with_one_operand_short(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("capi 3 100 200 300")
    assert str(err.value) == (
        "in line 3: capi 3, 100, 200, 300 \ncapi [chnl], [delay], [cap_len], [ply_len], [mode]"
    )


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("capj a b", {"chnl": "a", "mode": "b"}),
        ("capi16 a b c d e", {"chnl": "a", "delay": "b", "cap_len": "c", "ply_len": "d", "mode": "e"}),
        ("pth a b", {"chnl": "a", "threshold": "b"}),
        ("prot a b c", {"chnl": "a", "rot_i": "b", "rot_q": "c"}),
    ],
)
def test_stored_operands(Abi, line, attrs):
    stmt = Abi.parse(line)
    for name, text in attrs.items():
        assert getattr(stmt, name) == text
