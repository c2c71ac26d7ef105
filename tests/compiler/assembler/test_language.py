"""The assembly language as the driver reads it: lines, tokens, case, comments,
labels, statement numbers, `$N` targets and the label table of each compile."""

import pytest

NOP = "00" * 8
STOP = "00000000000000ff"


def test_header_text(Abi):
    assert Abi.header_instructions == ["caps 1 %PCD", "caps 2 %PDL", "caps 4 %PAL"]
    assert Abi.comment_tag == "#"
    assert Abi.section_tag == "."
    assert Abi.add_header("nop") == "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\nnop"
    assert Abi.add_header("") == "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\n"
    # The program is appended unchanged: CR and trailing blanks stay.
    assert Abi.add_header(" a\r\nb ") == "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\n a\r\nb "


def test_empty_program_is_the_header(Abi, header):
    assert Abi.compile("") == header
    assert type(Abi.compile("")) is bytes
    assert len(header) == 24
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2}


@pytest.mark.parametrize(
    "text, words",
    [
        ("nop", NOP),
        ("NOP", NOP),
        ("Nop", NOP),
        ("   nop   ", NOP),
        ("nop\n", NOP),
        (",nop,", NOP),
        (" , nop , ", NOP),
        ("nop # note", NOP),
        ("nop\r\nstop", NOP + STOP),
        ("nop\r\nstop\r\n", NOP + STOP),
        ("\r\rnop\r", NOP),
        ("nop\n\nstop", NOP + STOP),
        ("mov %A1,%A2", "0000000001002002"),
        ("mov %A1 , %A2", "0000000001002002"),
        ("  mov   %A1   %A2  ", "0000000001002002"),
        ("mov,,%A1,,,%A2,,", "0000000001002002"),
        # Comment lines: no word, no statement number.
        ("#", ""),
        ("# note", ""),
        ("#nop", ""),
        ("   # note", ""),
        ("  #nop", ""),
        (",,,", ""),
        (" , , ", ""),
        ("", ""),
        ("\n\n\n", ""),
        ("commentflag 1 2", ""),
        ("CommentFlag", ""),
        # Label lines drop everything after the label.
        (".start nop", ""),
        (".start stop stop", ""),
        ("none", ""),
        ("none 1 2 %X !Q", ""),
        ("none\nnop", NOP),
        ("nop\n#x\n.l\nstop", NOP + STOP),
    ],
)
def test_lines_to_words(body, text, words):
    assert body(text) == bytes.fromhex(words)


def test_cr_is_deleted_not_a_line_break(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop\rstop")
    assert str(err.value) == "in line 3: nopstop \nnopstop con`t be found"


def test_tab_stays_in_its_token(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop\t1")
    assert str(err.value) == "in line 3: nop\t1 \nnop\t1 con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("stop\n\tnop")
    assert str(err.value) == "in line 4: \tnop \n\tnop con`t be found"


def test_parse_keeps_cr_and_lf(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse("nop\r")
    assert str(err.value) == "in line 0: nop\r \nnop\r con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse("nop\nstop", 2)
    assert str(err.value) == "in line 2: nop\nstop \nnop\nstop con`t be found"


@pytest.mark.parametrize(
    "text, table",
    [
        ("nop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3}),
        ("nop\n.end", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".end": 4}),
        ("none\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 3}),
        (".Top\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".top": 3}),
        (
            "plyi 0 0 0 0 0 0 0\n.after\nnop",
            {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 5, ".after": 5},
        ),
        (
            "jr %A3\n.l\nnop\nwtg",
            {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 6, ".l": 6, "$5": 7},
        ),
        ("# c\n\n.a\n.B\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 3, ".b": 3}),
        ("sectionflag .X\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".x": 3}),
        ("nop\nsectionflag x", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, "x": 4}),
        ("nop\nSectionFlag .Q extra", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".q": 4}),
        (".a\nnop\n.a\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 4, "$4": 4}),
        ("commentflag\nnop", {"$0": 0, "$1": 1, "$2": 2, "$3": 3}),
    ],
)
def test_label_table_after_compile(Abi, text, table):
    Abi.compile(text)
    assert dict(Abi.jump_symbol) == table


def test_label_table_key_order(Abi):
    Abi.compile(".a\nnop\n.B\npth 0 0\nnop")
    assert list(Abi.jump_symbol.items()) == [
        ("$0", 0),
        ("$1", 1),
        ("$2", 2),
        ("$3", 3),
        (".a", 3),
        ("$4", 4),
        (".b", 4),
        ("$5", 6),
    ]


def test_sectionflag_can_overwrite_a_statement_key(Abi):
    Abi.compile("nop\nnop\nsectionflag $3")
    assert Abi.jump_symbol["$3"] == 5
    assert Abi.jump_symbol["$5"] == 5


@pytest.mark.parametrize(
    "text, words",
    [
        # A label on the first program line names address 3.
        (".x\njali .x", "0000000003000020"),
        # A label further down resolves, whatever its case.
        ("jali .DOWN\nnop\n.down", "0000000005000020" + NOP),
        ("jali .down\nnop\n.Down", "0000000005000020" + NOP),
        # A label defined twice takes its later value everywhere.
        (".twice\njali .twice\n.TWICE\njali .twice", "0000000004000020" * 2),
        # After a two-word statement at the start.
        ("plyi 0 0 0 0 0 0 0\n.x\njali .x", "0000000000000045" "00000000000000c0" "0000000005000020"),
        # After a three-word statement.
        ("jr %A3\n.l\njali .l", "0000000003000021" + NOP * 2 + "0000000006000020"),
        # A label at the end names the address just past the last word.
        ("jali .end\nnop\n.end", "0000000005000020" + NOP),
        # sectionflag defines a label as the label line does.
        ("sectionflag .sf\njali .sf", "0000000003000020"),
    ],
)
def test_label_targets(body, text, words):
    assert body(text) == bytes.fromhex(words)


@pytest.mark.parametrize(
    "text, words",
    [
        # One-word programs: $N is the program's word N.
        ("nop\nnop\njali $1", NOP * 2 + "0000000004000020"),
        ("jali $0", "0000000003000020"),
        # The address just past the last word is a valid target.
        ("jali $1", "0000000004000020"),
        ("nop\njali $2", NOP + "0000000005000020"),
        # Words after a two-word statement (words 3 and 4).
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $0", "0000000000000045" "00000000000000c0" + NOP * 3 + "0000000003000020"),
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $2", "0000000000000045" "00000000000000c0" + NOP * 3 + "0000000005000020"),
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $4", "0000000000000045" "00000000000000c0" + NOP * 3 + "0000000007000020"),
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $5", "0000000000000045" "00000000000000c0" + NOP * 3 + "0000000008000020"),
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $6", "0000000000000045" "00000000000000c0" + NOP * 3 + "0000000009000020"),
        # Three-word statement: its second and third word are no targets, the next statement is.
        ("jr %A0\njali $3", "0000000000000021" + NOP * 2 + "0000000006000020"),
        # A none line takes no word: its address is the next statement's.
        ("none\nnop\njali $0", NOP + "0000000003000020"),
        ("none\nnop\njali $1", NOP + "0000000004000020"),
        # A target further down (the loop of the kernel compiler).
        ("lopi 3 $2\nnop\nnop", "0300000005000033" + NOP * 2),
        ("beqi %A1 0x10 $1\nwtg", "100000000400102b" "0000000000000030"),
    ],
)
def test_statement_number_targets(body, text, words):
    assert body(text) == bytes.fromhex(words)


@pytest.mark.parametrize(
    "text, target",
    [
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $1", "$1"),
        ("plyi 0 0 0 0 0 0 0\nnop\nnop\nnop\njali $7", "$7"),
        ("jr %A0\njali $1", "$1"),
        ("jr %A0\njali $2", "$2"),
        ("jr %A0\njali $5", "$5"),
        ("nop\njali $3", "$3"),
        ("jali $2", "$2"),
        ("jali $05", "$05"),
        ("jali $+1", "$+1"),
        ("jali $-1", "$-1"),
        ("jali $0x1", "$0x1"),
        ("jali $", "$"),
        ("jali $1_0", "$1_0"),
        ("jali .nowhere", ".nowhere"),
        ("jali .Nowhere", ".Nowhere"),
        ("jali 5", "5"),
        ("jali loop", "loop"),
        # Statement numbers never wrap around.
        ("jali $18446744073709551616", "$18446744073709551616"),
        ("jali $18446744073709551619", "$18446744073709551619"),
        ("jali $4294967296", "$4294967296"),
        ("jali $" + "9" * 40, "$" + "9" * 40),
    ],
)
def test_target_errors(Abi, AsmSyntaxError, text, target):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(text)
    last = len(text.split("\n")) + 2
    assert str(err.value) == f"in line {last}: jali {target} \nabi addr {target} con`t be format"


def test_table_is_emptied_by_every_compile(Abi, AsmSyntaxError):
    table = Abi.jump_symbol
    Abi.compile(".x\nnop\nnop\nnop\nnop\nnop\n.y")
    assert Abi.jump_symbol[".x"] == 3 and Abi.jump_symbol["$7"] == 7
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("jali .x")
    assert str(err.value) == "in line 3: jali .x \nabi addr .x con`t be format"
    assert Abi.jump_symbol is table
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3}
    Abi.compile(".x\nnop\nnop\nnop\nnop\nnop")
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("jali $4")
    assert str(err.value) == "in line 3: jali $4 \nabi addr $4 con`t be format"
    # Entries written by the caller do not survive a compile either.
    Abi.jump_symbol[".mine"] = 9
    Abi.compile("nop")
    assert ".mine" not in Abi.jump_symbol
    assert Abi.jump_symbol is table


def test_failed_first_sweep_keeps_entries_written_so_far(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError):
        Abi.compile("nop\n.a\nstop\nbogus\nnop\n.b")
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4}


def test_failed_second_sweep_keeps_the_whole_table(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError):
        Abi.compile("jal %X\n.a\nnop\n.b")
    assert dict(Abi.jump_symbol) == {
        "$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4, "$5": 5, ".b": 5,
    }


def test_construction_errors_come_before_operand_errors(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("mov %A0 %X\nnop\njali .none\nfoo")
    assert str(err.value) == "in line 6: foo \nfoo con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("jal %bad\ncaps 1")
    assert str(err.value) == "in line 4: caps 1 \ncaps [mode], [reg]"
    with pytest.raises(RuntimeError) as err:
        Abi.compile("witi 1.5\nfms 1")
    assert not isinstance(err.value, SyntaxError)
    assert str(err.value).startswith("in line 4: fms 1")
    with pytest.raises(IndexError):
        Abi.compile("jali .nowhere\nsectionflag")


def test_second_sweep_reports_the_first_statement(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop\nsw %A1 &256\njal %a1")
    assert str(err.value).startswith("in line 4: sw %A1, &256 ")
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop\njal %a1\nsw %A1 &256")
    assert str(err.value) == "in line 4: jal %a1 \nreg %a1 con`t be found"


def test_caller_lines_are_numbered_after_the_header(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("foo 1, 2")
    assert str(err.value) == "in line 3: foo 1, 2 \nfoo con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("# first\n\n.label\nnop\nFoo   x")
    assert str(err.value) == "in line 7: Foo   x \nFoo con`t be found"


def test_labels_use_the_host_case_mapping(Abi, body):
    # Final sigma: str.lower() maps a trailing capital sigma to "ς".
    label = ".ΑΣ"
    assert label.lower() == ".ας"
    assert body(f"{label}\njali .ας") == bytes.fromhex("0000000003000020")
    assert ".ας" in Abi.jump_symbol
    assert body(".ÄÖ\nnop\njali .äö") == bytes.fromhex(NOP + "0000000003000020")
    assert ".äö" in Abi.jump_symbol
    # The Kelvin sign lowers to an ASCII k.
    assert body(".\u212a1\njali .k1") == bytes.fromhex("0000000003000020")
    # A dotted capital I lowers to two code points on both sides.
    assert body(".İx\njali .İX") == bytes.fromhex("0000000003000020")
    assert ".İx".lower() in Abi.jump_symbol


def test_header_is_read_at_each_compile(Abi, body, monkeypatch, AsmSyntaxError):
    monkeypatch.setattr(Abi, "header_instructions", ["caps 1 %PCD", "caps 2 %PDL", "caps 4 %PAL", "stop"])
    image = Abi.compile("nop\njali $0\njali .l\n.l")
    assert image == bytes.fromhex(
        "0000000001000980" "0000000002000a80" "0000000004000b80" + STOP + NOP
        + "0000000004000020" "0000000007000020"
    )
    assert Abi.add_header("x") == "caps 1 %PCD\ncaps 2 %PDL\ncaps 4 %PAL\nstop\nx"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("bogus")
    assert str(err.value) == "in line 4: bogus \nbogus con`t be found"


def test_header_list_mutated_in_place(Abi):
    Abi.header_instructions.append("wtg")
    try:
        image = Abi.compile("jali $0")
    finally:
        Abi.header_instructions.pop()
    assert image == bytes.fromhex(
        "0000000001000980" "0000000002000a80" "0000000004000b80" "0000000000000030" "0000000004000020"
    )


def test_tags_are_read_at_each_compile(Abi, body, monkeypatch, AsmSyntaxError):
    monkeypatch.setattr(Abi, "comment_tag", ";")
    monkeypatch.setattr(Abi, "section_tag", "@")
    assert body("; a comment\n@Here\nnop\n@end") == bytes.fromhex(NOP)
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "@here": 3, "$4": 4, "@end": 4}
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("# no longer a comment")
    assert str(err.value) == "in line 3: # no longer a comment \n# con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.parse(".x", 1)
    assert str(err.value) == "in line 1: .x \n.x con`t be found"


def test_registry_is_read_at_each_compile(asm, Abi, body, monkeypatch, AsmSyntaxError):
    registry = dict(Abi.abi_map)
    registry["halt"] = asm.StopAbi
    del registry["nop"]
    monkeypatch.setattr(Abi, "abi_map", registry)
    assert body("halt") == bytes.fromhex(STOP)
    assert type(Abi.parse("HALT")) is asm.StopAbi
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop")
    assert str(err.value) == "in line 3: nop \nnop con`t be found"


@pytest.mark.parametrize("bad", [b"nop", None, 3, ["nop"]])
def test_text_only(Abi, bad):
    with pytest.raises(TypeError):
        Abi.compile(bad)
    with pytest.raises(TypeError):
        Abi.parse(bad)
    with pytest.raises(TypeError):
        Abi.add_header(bad)


def test_large_program_addresses(body, AsmSyntaxError):
    lines = ["nop"] * 70000 + [".far", "jali .far"]
    with pytest.raises(AsmSyntaxError) as err:
        body("\n".join(lines))
    assert str(err.value).startswith("in line 70004: jali .far ")
    image = body("\n".join(["nop"] * 65532 + [".edge", "jali .edge"]))
    assert image[-8:] == bytes.fromhex("00000000ffff0020")
    assert len(image) == 8 * 65533


def test_lone_surrogate_is_text_like_any_other(Abi, AsmSyntaxError):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("\ud800 1")
    assert str(err.value) == "in line 3: \ud800 1 \n\ud800 con`t be found"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("jal %\udc00")
    assert str(err.value) == "in line 3: jal %\udc00 \nreg %\udc00 con`t be found"
