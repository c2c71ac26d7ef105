"""Register moves, cache loads and stores, and the two arithmetic families."""

import pytest

WORDS = [
    # mov / movi / dbg upper-case their register operands.
    ("mov %A1 %A2", "0000000001002002"),
    ("mov %a1 %a2", "0000000001002002"),
    ("MOV %wa %s0", "000000000f008002"),
    ("mov %A0 %A1", "0000000000001002"),
    ("mov %A0 %A1 %A2", "0000000000001002"),
    ("mov %pcd %pal", "000000000900b002"),
    ("movi %a3 0x10", "1000000003000001"),
    ("movi %A0 -1", "ffffffff00000001"),
    ("movi %A0 2147483647", "ffffff7f00000001"),
    ("movi %A0 -2147483648", "0000008000000001"),
    ("movi %A7 !E0|!E3", "0900000007000001"),
    ("movi %wa 0b1_0", "020000000f000001"),
    ("movi %A1 0o777", "ff01000001000001"),
    ("movi %A1 007", "0700000001000001"),
    ("dbg %S0", "0000000000008003"),
    ("dbg %s0", "0000000000008003"),
    ("dbg %WA 1 2", "000000000000f003"),
    # Unicode upper-casing: long s upper-cases to S.
    ("dbg %\u017f0", "0000000000008003"),
    ("swi 5 &3", "0500000003000004"),
    ("swi -1 &0xff", "ffffffffff000004"),
    ("swi 0x7fffffff &0", "ffffff7f00000004"),
    ("swi !E15 &0b1", "0080000001000004"),
    ("sw %A2 &7", "0000000007002005"),
    ("sw %WA &255", "00000000ff00f005"),
    ("sw %A0 &0o10", "0000000008000005"),
    ("lw %A2 &7", "0700000002000006"),
    ("lw %A2 &256", "0001000002000006"),
    ("lw %A1 &-1", "ffffffff01000006"),
    ("lw %WA &2147483647", "ffffff7f0f000006"),
    ("lw %A0 &-2147483648", "0000008000000006"),
    # Register-register family: target, op_code, sources, op_id.
    ("add %A0 %A1 %A2", "0000000000aa1209"),
    ("sub %A0 %A1 %A2", "0000000000551209"),
    ("mul %A3 %A4 %A5", "000000000300450b"),
    ("sll %A1 %A2 %A3", "0000000001aa230d"),
    ("srl %A1 %A2 %A3", "000000000155230d"),
    ("and %A0 %A1 %A2", "0000000000aa1210"),
    ("or %A0 %A1 %A2", "0000000000551210"),
    ("xor %A0 %A1 %A2", "0000000000a51210"),
    ("eq %A7 %S0 %PCD", "0000000007008912"),
    ("sltu %WA %WA %WA", "000000000f00ff14"),
    ("add %A0 %A0 %A0", "0000000000aa0009"),
    ("ADD %WS,%WL,%WP", "000000000caade09"),
    # Register-immediate family.
    ("addi %A0 %A1 -1", "ffffffff00aa1008"),
    ("subi %A2 %A3 7", "0700000002553008"),
    ("muli %A1 %A2 0x100", "000100000100200a"),
    ("slli %A1 %A1 3", "0300000001aa100c"),
    ("srli %A1 %A1 0o17", "0f0000000155100c"),
    ("andi %A4 %A5 0b1111", "0f00000004aa500f"),
    ("ori %A4 %A5 1_000", "e80300000455500f"),
    ("xori %WA %PAL 0x7fffffff", "ffffff7f0fa5b00f"),
    ("eqi %A6 %A7 -2147483648", "0000008006007011"),
    ("sltiu %S0 %A0 12", "0c00000008000013"),
    ("addi %A0 %A0 0 9 9", "0000000000aa0008"),
    # not: the source in the low half.
    ("not %A0 %A1", "0000000000aa010e"),
    ("not %WA %WP", "000000000faa0e0e"),
]


@pytest.mark.parametrize("line, words", WORDS)
def test_words(line_words, line, words):
    assert line_words(line) == bytes.fromhex(words)


@pytest.mark.parametrize(
    "line, line_num, message",
    [
        ("add %a0 %A1 %A2", 3, "in line 3: add %a0, %A1, %A2 \nreg %a0 con`t be found"),
        ("add %X %Y %A2", 3, "in line 3: add %X, %Y, %A2 \nreg %Y con`t be found"),
        ("sub %X %A1 %A2", 3, "in line 3: sub %X, %A1, %A2 \nreg %X con`t be found"),
        ("xor %A0 %A1 %Z", 3, "in line 3: xor %A0, %A1, %Z \nreg %Z con`t be found"),
        ("addi %X %Y 1.5", 3, "in line 3: addi %X, %Y, 1.5 \nreg %Y con`t be found"),
        ("ori %X %A1 1.5", 3, "in line 3: ori %X, %A1, 1.5 \nreg %X con`t be found"),
        ("subi %A0 %A1 1.5", 3, "in line 3: subi %A0, %A1, 1.5 \nreg 1.5 con`t be format"),
        ("sltiu %A0 %A1 !E99", 3, "in line 3: sltiu %A0, %A1, !E99 \nevent !E99 con`t be found"),
        # mov, movi and dbg report the upper-cased register text; the echo keeps the line's.
        ("mov %a0 %x", 3, "in line 3: mov %a0, %x \nreg %X con`t be found"),
        ("mov %y %x", 3, "in line 3: mov %y, %x \nreg %Y con`t be found"),
        ("movi %q 5", 3, "in line 3: movi %q, 5 \nreg %Q con`t be found"),
        ("movi %a0 0x1G", 3, "in line 3: movi %a0, 0x1G \nreg 0x1G con`t be format"),
        ("movi %a0 0X1F", 3, "in line 3: movi %a0, 0X1F \nreg 0X1F con`t be format"),
        ("mov %A0 %ß", 3, "in line 3: mov %A0, %ß \nreg %SS con`t be found"),
        ("dbg %s9", 3, "in line 3: dbg %s9 \nreg %S9 con`t be found"),
        ("not %a0 %A1", 3, "in line 3: not %a0, %A1 \nreg %a0 con`t be found"),
        ("not %A0 %a1", 3, "in line 3: not %A0, %a1 \nreg %a1 con`t be found"),
        # swi resolves the cache address before the value.
        ("swi 1.5 7", 3, "in line 3: swi 1.5, 7 \ncache addr 7 con`t be format"),
        ("swi 1.5 &7", 3, "in line 3: swi 1.5, &7 \nreg 1.5 con`t be format"),
        ("sw %X 7", 3, "in line 3: sw %X, 7 \nreg %X con`t be found"),
        ("sw %A1 7", 3, "in line 3: sw %A1, 7 \ncache addr 7 con`t be format"),
        ("lw %X 7", 3, "in line 3: lw %X, 7 \nreg %X con`t be found"),
        ("lw %A2 7", 3, "in line 3: lw %A2, 7 \ncache addr 7 con`t be format"),
        ("lw %A2 &x", 3, "in line 3: lw %A2, &x \ncache addr x con`t be format"),
    ],
)
def test_operand_errors(Abi, AsmSyntaxError, line, line_num, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    assert str(err.value) == message
    # The line itself parses: operands are read only when the words are asked for.
    stmt = Abi.parse(line, line_num)
    with pytest.raises(AsmSyntaxError) as err:
        bytes(stmt)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "line",
    [
        "sw %A2 &256",
        "sw %A2 &-1",
        "swi 1 &256",
        "swi 1 &-1",
        "movi %A0 2147483648",
        "movi %A0 0x80000000",
        "movi %A0 -2147483649",
        "swi 2147483648 &0",
        "lw %A0 &2147483648",
        "lw %A0 &-2147483649",
        "addi %A0 %A1 0x80000000",
        "xori %WA %PAL 0x80000000",
        "sltiu %A0 %A0 -2147483649",
    ],
)
def test_field_overflow(packing_error, line):
    packing_error(line)


@pytest.mark.parametrize(
    "mnemonic, usage",
    [
        ("mov", "[target], [src]"),
        ("movi", "[target], [src]"),
        ("dbg", "[target]"),
        ("swi", "[value], [offset]"),
        ("sw", "[target], [offset]"),
        ("lw", "[target], [offset]"),
        ("not", "[target], [src]"),
        *[(m, "[target], [src_a], [src_b]") for m in
          ["add", "sub", "mul", "sll", "srl", "and", "or", "xor", "eq", "sltu"]],
        *[(m, "[target], [src], [value]") for m in
          ["addi", "subi", "muli", "slli", "srli", "andi", "ori", "xori", "eqi", "sltiu"]],
    ],
)
def test_usage(Abi, AsmSyntaxError, mnemonic, usage):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(mnemonic)
    assert str(err.value) == f"in line 3: {mnemonic}  \n{mnemonic} {usage}"
    count = usage.count("[")
    short = " ".join(["%A1"] * (count - 1))
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse(f"{mnemonic.upper()} {short}", 9)
    assert str(err.value) == f"in line 9: {mnemonic} {', '.join(['%A1'] * (count - 1))} \n{mnemonic} {usage}"


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("mov %a1 %a2", {"target": "%A1", "src": "%A2"}),
        ("movi %a1 0xAb", {"target": "%A1", "src": "0xAb"}),
        ("dbg %wa", {"target": "%WA"}),
        ("swi 0x1 &2", {"value": "0x1", "offset": "&2"}),
        ("sw %a1 &2", {"target": "%a1", "offset": "&2"}),
        ("lw %a1 &2", {"target": "%a1", "offset": "&2"}),
        ("xor %a1 %a2 %a3", {"target": "%a1", "src_a": "%a2", "src_b": "%a3"}),
        ("xori %a1 %a2 0Xz", {"target": "%a1", "src": "%a2", "value": "0Xz"}),
        ("not %a1 %a2", {"target": "%a1", "src": "%a2"}),
    ],
)
def test_stored_operands(Abi, line, attrs):
    stmt = Abi.parse(line)
    for name, text in attrs.items():
        assert getattr(stmt, name) == text
    assert stmt.abi_param == tuple(line.split()[1:])
