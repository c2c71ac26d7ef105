"""Playback and frequency statements: split fields, the DDR flag field, and the
mnemonics that refuse every use."""

import pytest

WORDS = [
    ("plyi 1 0x1234 100 0x0203 4 1000 2000", "e803000034120145" "d0076400040302c0"),
    ("gtsi 1 0x1234 100 0x0203 4 1000 2000", "e803000034120145" "d0076400040302c0"),
    ("plyic 1 0x1234 100 0x0203 4 1000 2000", "e803000034120146" "d0076400040302c0"),
    ("plyi 1 0x1234 100 0x0203 4 1000 2000 9", "e803000034120145" "d0076400040302c0"),
    ("plyi 0 0xFFFF 0 0xFFFF 0 0xFFFFFFFF 0", "ffffffffffff0045" "0000000000ffffc0"),
    ("plyi 255 0 0 0 255 0 0", "000000000000ff45" "00000000ff0000c0"),
    ("plyi 0 0 0 0 0 0 65536", "0000000000000045" "00000100000000c0"),
    ("plyi 0 0 1 0 0 0 0", "0000000000000045" "00000100000000c0"),
    ("plyi 0 0 1 0 0 0 -1", "0000000000000045" "ffff0000000000c0"),
    ("plyi 0 0 0 0 0 0 65535", "0000000000000045" "ffff0000000000c0"),
    ("plyi 0 0 0xFFFF 0 0 0 0xFFFF", "0000000000000045" "ffffffff000000c0"),
    ("plyi 0 0 0 0 0 0 0xFFFFFFFF", "0000000000000045" "ffffffff000000c0"),
    ("fmsi 0x00030001 1000 2000", "e803000003000040" "d0070000010000c0"),
    ("fmai 0x00030001 1000 2000", "e803000003000042" "d0070000010000c0"),
    ("Fmai 0x00030001 1000 2000", "e803000003000042" "d0070000010000c0"),
    ("fmsi -1 0 0", "00000000ffff0040" "00000000ffff00c0"),
    (f"fmsi {2**32 + 5} 0 0", "0000000000000040" "00000000050000c0"),
    ("fmsi 0b" + "1" * 16 + "0" * 16 + " 0xFFFFFFFF 0xFFFFFFFF", "ffffffffffff0040" "ffffffff000000c0"),
    (f"fmsi {-2**40 - 1} 0 0", "00000000ffff0040" "00000000ffff00c0"),
    (f"fmsi {2**80 + 0x12345678} 1 2", "0100000034120040" "02000000785600c0"),
    (f"plyiddr 0 0 {2**80 + 0x0102} 0 {2**70 + 1} {-2**70 + 2} {2**90 + 1}", "000000000680014a" "00000000000002f0"),
    ("plyi 0 0 2 0 0 0 -65536", "0000000000000045" "00000100000000c0"),
    ("fmsi 0 0 0 7", "0000000000000040" "00000000000000c0"),
    ("plyiddr 0x100 7 0x1234 50 1 2 1", "000100000680124a" "32000000070034f0"),
    ("lodiddr 0x100 7 0x1234 3", "000100000340124a" "00000000070034f0"),
    ("plyiddr 0 0 0x12345 0 5 7 2", "000000000700234a" "00000000000045f0"),
    ("plyiddr 0 0 -1 0 -1 -1 -1", "000000000f80ff4a" "000000000000fff0"),
    ("plyiddr 0xFFFFFFFF 65535 0 0xFFFFFFFF 0 0 0", "ffffffff0000004a" "ffffffffffff00f0"),
    ("lodiddr 0 0 0 -1", "000000000340004a" "00000000000000f0"),
    ("lodiddr 1 2 0x0304 0 9 9", "010000000040034a" "00000000020004f0"),
]


@pytest.mark.parametrize("line, words", WORDS)
def test_words(line_words, line, words):
    assert line_words(line) == bytes.fromhex(words)


def test_plyiddr_fields_read_back(line_words):
    image = line_words("plyiddr 0x89ABCDEF 0x4321 0xA55A 0x01020304 2 1 1")
    w0 = int.from_bytes(image[:8], "little")
    w1 = int.from_bytes(image[8:], "little")
    assert w0 & 0xFFFFFFFF == 0x89ABCDEF
    assert (w0 >> 32) & 3 == 1  # fifo
    assert (w0 >> 34) & 3 == 2  # mode
    assert (w0 >> 36) & 0x3FF == 0
    assert (w0 >> 46) & 1 == 0  # is_load
    assert (w0 >> 47) & 1 == 1  # has_load
    assert (w0 >> 48) & 0xFF == 0xA5
    assert w0 >> 56 == 0x4A
    assert w1 & 0xFFFFFFFF == 0x01020304
    assert (w1 >> 32) & 0xFFFF == 0x4321
    assert (w1 >> 48) & 0xFF == 0x5A
    assert w1 >> 56 == 0xF0


def test_each_statement_takes_two_words(body):
    image = body(
        "plyi 0 0 0 0 0 0 0\nfmsi 0 0 0\nplyiddr 0 0 0 0 0 0 0\nlodiddr 0 0 0 0\n.l\njali .l\njali $8"
    )
    assert len(image) == 8 * 10
    assert image[64:] == bytes.fromhex("000000000b000020" "000000000b000020")


@pytest.mark.parametrize(
    "line",
    [
        "plyi 0 0x10000 0 0 0 0 0",
        "plyi 0 -1 0 0 0 0 0",
        "plyi 0 0 0 65536 0 0 0",
        "plyi 0 0 0 -1 0 0 0",
        "plyi 0 0 65536 0 0 0 0",
        "plyi 0 0 0 0 0 0 -1",
        "plyi 256 0 0 0 0 0 0",
        "gtsi 0 0 0 0 256 0 0",
        "plyic 0 0 0 0 -1 0 0",
        "plyi 0 0 0 0 0 4294967296 0",
        "plyi 0 0 0 0 0 -1 0",
        "plyi 0 0 0xFFFF 0 0 0 0x10000",
        "fmsi 1 -1 0",
        "fmai 1 4294967296 0",
        "fmsi 1 0 -1",
        "plyiddr 0 65536 0 0 0 0 0",
        "plyiddr -1 0 0 0 0 0 0",
        "plyiddr 0 0 0 4294967296 0 0 0",
        "lodiddr 4294967296 0 0 0",
        "lodiddr 0 -1 0 0",
    ],
)
def test_field_overflow(packing_error, line):
    packing_error(line)


@pytest.mark.parametrize(
    "line, message",
    [
        ("Fmai 1 x 2", "in line 3: fmai 1, x, 2 \nreg x con`t be format"),
        # fmsi resolves freq, phase, then dds_id.
        ("fmsi x y z", "in line 3: fmsi x, y, z \nreg y con`t be format"),
        ("fmsi x 0 z", "in line 3: fmsi x, 0, z \nreg z con`t be format"),
        ("fmsi x 0 0", "in line 3: fmsi x, 0, 0 \nreg x con`t be format"),
        ("plyi a b c d e f g", "in line 3: plyi a, b, c, d, e, f, g \nreg a con`t be format"),
        ("plyic 0 0 0 0 e f g", "in line 3: plyic 0, 0, 0, 0, e, f, g \nreg e con`t be format"),
        ("gtsi 0 0 0 0 0 0 !E0|", "in line 3: gtsi 0, 0, 0, 0, 0, 0, !E0| \nevent  con`t be found"),
        # plyiddr: addr, last_page, times, delay, has_load, is_load, mode, fifo.
        ("plyiddr 0 0 0 0 m f h", "in line 3: plyiddr 0, 0, 0, 0, m, f, h \nreg h con`t be format"),
        ("plyiddr 0 0 0 0 m f 0", "in line 3: plyiddr 0, 0, 0, 0, m, f, 0 \nreg m con`t be format"),
        ("plyiddr 0 0 t d 0 0 0", "in line 3: plyiddr 0, 0, t, d, 0, 0, 0 \nreg t con`t be format"),
        ("lodiddr a l t f", "in line 3: lodiddr a, l, t, f \nreg a con`t be format"),
        ("lodiddr 0 0 0 f", "in line 3: lodiddr 0, 0, 0, f \nreg f con`t be format"),
    ],
)
def test_operand_errors(Abi, AsmSyntaxError, line, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "mnemonic, usage",
    [
        *[(m, "[frame], [addr], [length], [amp], [bias], [freq], [phase]") for m in ["gtsi", "plyi", "plyic"]],
        ("fmsi", "[dds_id], [freq], [phase]"), ("fmai", "[dds_id], [freq], [phase]"),
        ("plyiddr", "[addr], [last_page], [times], [delay], [mode], [fifo], [has_load]"),
        ("lodiddr", "[addr], [last_page], [times], [fifo]"),
        ("fms", "[dds_id]"), ("fma", "[dds_id]"),
    ],
)
def test_usage(Abi, AsmSyntaxError, mnemonic, usage):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(mnemonic)
    assert str(err.value) == f"in line 3: {mnemonic}  \n{mnemonic} {usage}"


def test_usage_echoes_the_operands(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse("plyi 1 2 3", 11)
    assert str(err.value) == (
        "in line 11: plyi 1, 2, 3 \nplyi [frame], [addr], [length], [amp], [bias], [freq], [phase]"
    )
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse("lodiddr 0 0 0")
    assert str(err.value) == "in line 0: lodiddr 0, 0, 0 \nlodiddr [addr], [last_page], [times], [fifo]"


@pytest.mark.parametrize(
    "line, mnemonic",
    [("fms 1", "fms"), ("fma 0b1 2 3", "fma"), ("ply", "ply"), ("ply 1 2 3", "ply"), ("PLY", "ply")],
)
def test_refused_statements(Abi, AsmSyntaxError, line, mnemonic):
    operands = ", ".join(line.split()[1:])
    with pytest.raises(RuntimeError) as err:
        Abi.compile(f"witi 1.5\n{line}")
    assert type(err.value) is RuntimeError
    assert str(err.value).startswith(f"in line 4: {mnemonic} {operands}")
    with pytest.raises(RuntimeError) as err:
        Abi.parse(line, 2)
    assert not isinstance(err.value, AsmSyntaxError)
    assert str(err.value).startswith(f"in line 2: {mnemonic} {operands}")


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("plyi a b c d e f g",
         {"frame": "a", "addr": "b", "length": "c", "amp": "d", "bias": "e", "freq": "f", "phase": "g"}),
        ("gtsi a b c d e f g",
         {"frame": "a", "addr": "b", "length": "c", "amp": "d", "bias": "e", "freq": "f", "phase": "g"}),
        ("fmai a b c", {"dds_id": "a", "freq": "b", "phase": "c"}),
        ("plyiddr a b c d e f g",
         {"addr": "a", "last_page": "b", "times": "c", "delay": "d", "mode": "e", "fifo": "f",
          "has_load": "g", "is_load": "0"}),
        ("lodiddr a b c d",
         {"addr": "a", "last_page": "b", "times": "c", "fifo": "d", "delay": "0", "mode": "0b0",
          "is_load": "0b1", "has_load": "0"}),
    ],
)
def test_stored_operands(Abi, line, attrs):
    stmt = Abi.parse(line)
    for name, text in attrs.items():
        assert getattr(stmt, name) == text


def test_fixed_texts_are_resolved_like_operands(Abi):
    stmt = Abi.parse("lodiddr 0 0 0 0")
    stmt.is_load = "0"
    stmt.delay = "0x10"
    assert bytes(stmt) == bytes.fromhex("000000000000004a" "10000000000000f0")
