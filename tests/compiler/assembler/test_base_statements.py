"""The statement base: `nop`, `stop`, `caps`, `none`, the header words, the
usage error and the word packer with the range of every format letter."""

import pytest


@pytest.mark.parametrize(
    "line, words",
    [
        ("nop", "0000000000000000"),
        ("nop 1 2", "0000000000000000"),
        ("nop %bad !bad", "0000000000000000"),
        ("stop", "00000000000000ff"),
        ("STOP 7", "00000000000000ff"),
        ("caps 1 %PCD", "0000000001000980"),
        ("caps 2 %PDL", "0000000002000a80"),
        ("caps 4 %PAL", "0000000004000b80"),
        ("caps 0x4 %PAL", "0000000004000b80"),
        ("caps 0b100 %PAL", "0000000004000b80"),
        ("caps 0o4 %PAL", "0000000004000b80"),
        ("caps 4 %PAL %A0", "0000000004000b80"),
        ("caps 4,%PAL,extra,more", "0000000004000b80"),
        ("caps 0 %A0", "0000000000000080"),
        ("caps 65535 %WA", "00000000ffff0f80"),
        ("caps 0xff_ff %S0", "00000000ffff0880"),
        ("caps !E15 %A1", "0000000000800180"),
        ("caps !E0|!E1|!EVTG %A7", "0000000007000780"),
        ("caps -0 %WS", "0000000000000c80"),
        ("Caps 258 %WL", "0000000002010d80"),
        ("caps 1 %WP", "0000000001000e80"),
        ("none", ""),
        ("none 1 2 3", ""),
        ("NONE", ""),
    ],
)
def test_words(line_words, line, words):
    assert line_words(line) == bytes.fromhex(words)


def test_header_words(Abi, header):
    assert Abi.compile("") == header
    assert [bytes(Abi.parse(line, n)) for n, line in enumerate(Abi.header_instructions)] == [
        bytes.fromhex("0000000001000980"),
        bytes.fromhex("0000000002000a80"),
        bytes.fromhex("0000000004000b80"),
    ]
    assert int.from_bytes(header[:8], "little") == 0x8009000100000000
    assert int.from_bytes(header[8:16], "little") == 0x800A000200000000
    assert int.from_bytes(header[16:], "little") == 0x800B000400000000


@pytest.mark.parametrize(
    "line, length, raw",
    [
        ("nop", 1, [0, 0, 0, 0, 0]),
        ("stop", 1, [0, 0, 0, 0, 255]),
        ("caps 1 %PCD", 1, [0, 1, 9, 128]),
        ("caps 0x10 %WA 9", 1, [0, 16, 15, 128]),
        ("none x", 0, []),
    ],
)
def test_raw_and_length(Abi, line, length, raw):
    stmt = Abi.parse(line)
    assert len(stmt) == length
    assert type(stmt.raw) is list and stmt.raw == raw
    assert stmt.raw is not stmt.raw
    assert list(stmt) == raw


@pytest.mark.parametrize(
    "line, line_num, message",
    [
        ("caps 1", 7, "in line 7: caps 1 \ncaps [mode], [reg]"),
        ("caps", 7, "in line 7: caps  \ncaps [mode], [reg]"),
        ("CAPS 1", 0, "in line 0: caps 1 \ncaps [mode], [reg]"),
        ("caps ,, 1 ,", 12, "in line 12: caps 1 \ncaps [mode], [reg]"),
    ],
)
def test_usage(Abi, AsmSyntaxError, line, line_num, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse(line, line_num)
    assert str(err.value) == message
    assert err.value.args == (message,)


def test_usage_without_line_number(asm, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        asm.CapSetAbi("1")
    assert str(err.value) == "in line -1: caps 1 \ncaps [mode], [reg]"
    with pytest.raises(AsmSyntaxError) as err:
        asm.CapSetAbi("1", mode="2")
    assert str(err.value) == "in line -1: caps 1 \ncaps [mode], [reg]"


@pytest.mark.parametrize(
    "line, value, top",
    [
        # H: caps mode.
        ("caps 65536 %PCD", "65536", "65535"),
        ("caps -1 %PCD", "-1", "65535"),
        ("caps 0x1_0000 %PCD", "65536", "65535"),
        # i: movi value.
        ("movi %A0 2147483648", "2147483648", "2147483647"),
        ("movi %A0 -2147483649", "-2147483649", "2147483647"),
        # I: jeqi value and drst-like 32-bit unsigned fields.
        ("jeqi 4294967296 $0", "4294967296", "4294967295"),
        ("jeqi -1 $0", "-1", "4294967295"),
        # Values beyond 64 bits never wrap into range.
        ("caps 18446744073709551617 %A0", "18446744073709551617", "65535"),
        ("movi %A0 18446744073709551616", "18446744073709551616", "2147483647"),
        ("movi %A0 -18446744073709551616", "-18446744073709551616", "2147483647"),
        ("jeqi 0x10000000000000000 $0", "18446744073709551616", "4294967295"),
        ("lw %A0 &18446744073709551616", "18446744073709551616", "2147483647"),
        ("cap 18446744073709551621 0", "18446744073709551621", "255"),
        # B: cap channel.
        ("cap 256 0", "256", "255"),
        ("cap -1 0", "-1", "255"),
    ],
)
def test_packing_reason_names_value_and_range(packing_error, line, value, top):
    reason = packing_error(line)
    assert value in reason
    assert top in reason


@pytest.mark.parametrize(
    "line, words",
    [
        ("movi %A0 -1", "ffffffff00000001"),
        ("movi %A0 -2147483648", "0000008000000001"),
        ("movi %A0 2147483647", "ffffff7f00000001"),
        ("jeqi 4294967295 $0", "ffffffff03000027"),
        ("jeqi 0 $0", "0000000003000027"),
        ("cap 255 0", "000000000000ff90"),
        ("caps 65535 %A0", "00000000ffff0080"),
    ],
)
def test_field_edges_that_pack(line_words, line, words):
    assert line_words(line) == bytes.fromhex(words)


def test_converting_twice_gives_the_same_bytes(Abi):
    Abi.compile(".l\nnop")
    stmt = Abi.parse("jali .l")
    assert bytes(stmt) == bytes(stmt) == bytes.fromhex("0000000003000020")
    stmt = Abi.parse("caps 2 %PDL 9")
    assert bytes(stmt) == bytes(stmt) == bytes.fromhex("0000000002000a80")
