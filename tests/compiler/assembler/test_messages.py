"""Messages character for character: the unknown mnemonic, the statement echo
(class mnemonic, operands joined by ", "), usage, resolver and packing errors,
the errors that are not syntax errors, and duplicate registration."""

import pytest

# (program, exception, full message); lines are numbered after the header.
COMPILE_ERRORS = [
    ("foo 1, 2", "syntax", "in line 3: foo 1, 2 \nfoo con`t be found"),
    ("nop\n\n  Bar,,x  ", "syntax", "in line 5:   Bar,,x   \nBar con`t be found"),
    ("nopstop", "syntax", "in line 3: nopstop \nnopstop con`t be found"),
    ("n\u00f6p", "syntax", "in line 3: n\u00f6p \nn\u00f6p con`t be found"),
    ("%A0 nop", "syntax", "in line 3: %A0 nop \n%A0 con`t be found"),
    ("$3", "syntax", "in line 3: $3 \n$3 con`t be found"),
    ("!E0", "syntax", "in line 3: !E0 \n!E0 con`t be found"),
    ("nop#", "syntax", "in line 3: nop# \nnop# con`t be found"),
    # The echo joins the operands with ", " whatever separated them.
    ("MOV  %A0,,%Q ,", "syntax", "in line 3: mov %A0, %Q \nreg %Q con`t be found"),
    ("jal,%a1,", "syntax", "in line 3: jal %a1 \nreg %a1 con`t be found"),
    ("Blt %A1 %A2", "syntax", "in line 3: blt %A1, %A2 \nblt [reg_a], [reg_b], [reg_c]"),
    ("sw %A1 &256 # tail", "packing", "in line 3: sw %A1, &256, #, tail "),
    ("caps 65536, %PCD", "packing", "in line 3: caps 65536, %PCD "),
    ("caps 1 %PCD\ncaps 65536 %PCD 5", "packing", "in line 4: caps 65536, %PCD, 5 "),
    ("cse %A0", "runtime", "in line 3: cse %A0"),
    ("fms 0b1", "runtime", "in line 3: fms 0b1"),
    ("fma 1 2", "runtime", "in line 3: fma 1, 2"),
    ("ply", "runtime", "in line 3: ply "),
    ("Ply x", "runtime", "in line 3: ply x"),
    ("cse", "syntax", "in line 3: cse  \ncse [reg]"),
    ("fms", "syntax", "in line 3: fms  \nfms [dds_id]"),
    ("fma", "syntax", "in line 3: fma  \nfma [dds_id]"),
    ("sectionflag", "index", None),
    ("nop\nSECTIONFLAG", "index", None),
]


@pytest.mark.parametrize("program, kind, message", COMPILE_ERRORS)
def test_compile_errors(Abi, AsmSyntaxError, program, kind, message):
    with pytest.raises(Exception) as err:
        Abi.compile(program)
    exc = err.value
    if kind == "syntax":
        assert type(exc) is AsmSyntaxError
        assert str(exc) == message
        assert exc.args == (message,)
    elif kind == "packing":
        assert type(exc) is AsmSyntaxError
        assert str(exc).startswith(message)
        assert len(str(exc)) > len(message)
        assert "\n" not in str(exc)
    elif kind == "runtime":
        assert type(exc) is RuntimeError
        assert str(exc).startswith(message)
    else:
        assert isinstance(exc, IndexError)
        assert not isinstance(exc, SyntaxError)


@pytest.mark.parametrize(
    "line, line_num, message",
    [
        ("Foo", 7, "in line 7: Foo \nFoo con`t be found"),
        ("fOO a,b", 0, "in line 0: fOO a,b \nfOO con`t be found"),
        ("\tnop", 2, "in line 2: \tnop \n\tnop con`t be found"),
        ("caps", 7, "in line 7: caps  \ncaps [mode], [reg]"),
        ("caps 1", -3, "in line -3: caps 1 \ncaps [mode], [reg]"),
        ("witi", 12345678901234567890, "in line 12345678901234567890: witi  \nwiti [num]"),
    ],
)
def test_parse_errors(Abi, AsmSyntaxError, line, line_num, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse(line, line_num)
    assert str(err.value) == message


def test_parse_default_line_number(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse("caps 1")
    assert str(err.value) == "in line 0: caps 1 \ncaps [mode], [reg]"


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda a: a.JalAbi("%a1"), "in line -1: jal %a1 \nreg %a1 con`t be found"),
        (lambda a: a.JalAbi("%a1", line_num=6), "in line 6: jal %a1 \nreg %a1 con`t be found"),
        (lambda a: a.SubAbi("%X", "%A1", "%A2"), "in line -1: sub %X, %A1, %A2 \nreg %X con`t be found"),
        (lambda a: a.MovAbi(target="%A0", src="%Z", line_num=4), "in line 4: mov  \nreg %Z con`t be found"),
        (lambda a: a.LwAbi("%A0", "7", "x"), "in line -1: lw %A0, 7, x \ncache addr 7 con`t be format"),
    ],
)
def test_echo_of_constructed_statements(asm, AsmSyntaxError, make, message):
    stmt = make(asm)
    with pytest.raises(AsmSyntaxError) as err:
        bytes(stmt)
    assert str(err.value) == message
    with pytest.raises(AsmSyntaxError) as err:
        stmt.raw
    assert str(err.value) == message
    with pytest.raises(AsmSyntaxError) as err:
        iter(stmt)
    assert str(err.value) == message


def test_runtime_errors_name_the_line_of_parse(Abi):
    with pytest.raises(RuntimeError) as err:
        Abi.parse("fms 1, 2", 40)
    assert str(err.value).startswith("in line 40: fms 1, 2")
    with pytest.raises(RuntimeError) as err:
        Abi.parse("PLY")
    assert str(err.value).startswith("in line 0: ply ")


def test_sectionflag_without_operand(Abi, asm):
    with pytest.raises(IndexError):
        Abi.parse("sectionflag", 3)
    with pytest.raises(IndexError):
        asm.SectionFlag()
    with pytest.raises(IndexError):
        asm.SectionFlag(line_num=2)
    assert asm.SectionFlag(".a", "b").flag == ".a"


def test_duplicate_registration(asm, Abi):
    before = dict(Abi.abi_map)
    with pytest.raises(RuntimeError) as err:
        class Again(asm.NopAbi):
            mnemonic = "Nop"
    assert type(err.value) is RuntimeError
    assert str(err.value) == "重复定义的abi: nop"
    with pytest.raises(RuntimeError) as err:
        class Stop(asm.NopAbi):
            pass
    assert str(err.value) == "重复定义的abi: stop"
    with pytest.raises(RuntimeError) as err:
        asm.Abi("Whatever", (asm.NopAbi,), {"mnemonic": "CAPI16"})
    assert str(err.value) == "重复定义的abi: capi16"
    assert dict(Abi.abi_map) == before
    assert Abi.abi_map["nop"] is asm.NopAbi and Abi.abi_map["stop"] is asm.StopAbi


@pytest.mark.parametrize(
    "line, message",
    [
        ("cse %A0", "in line 3: cse %A0 \ncse is not supported"),
        ("FMS 0b1", "in line 3: fms 0b1 \nfms is not supported"),
        ("fma 1 2", "in line 3: fma 1, 2 \nfma is not supported"),
        ("ply", "in line 3: ply  \nply is not supported"),
    ],
)
def test_refused_statements_say_so_on_both_roads(Abi, line, message):
    # The whole program puts the line at 3 after the header; a parsed line gets its number given.
    for road in (lambda: Abi.compile(line), lambda: bytes(Abi.parse(line, 3))):
        with pytest.raises(RuntimeError) as err:
            road()
        assert type(err.value) is RuntimeError
        assert str(err.value) == message
