"""Line ends with CRs met part-way through a program, and mnemonics read a word at a time.

A compile reads the text as it is until the first CR, then the rest of it from a copy
without CRs; statements that wait for the second sweep keep pointing into either text.
Mnemonic keys are read sixteen bytes at a time where the line holds that many: the bytes
after the mnemonic never change which statement a line is, and lines that end the text
right after a short mnemonic are read without reaching past it.
"""

import pytest

NOP = "0000000000000000"
STOP = "00000000000000ff"


def jali(addr):
    return f"00000000{addr:02x}000020"


@pytest.mark.parametrize(
    "text, words",
    [
        # Jumps packed in the second sweep, before and after the first CR.
        ("jali .e\nnop\r\njali .e\n.e", jali(6) + NOP + jali(6)),
        ("jali .e\r\nnop\r\njali .E\r\n.e\r\n", jali(6) + NOP + jali(6)),
        # A lone CR joins two lines in the copy as it does anywhere else.
        ("jali .e\nnop\r stop\n.e", jali(5) + NOP),
        ("nop\r", NOP),
        ("\r", ""),
        ("\r\r\n\r", ""),
        ("\rstop", STOP),
        # CR past the first 16 bytes of a long line, and in a line's first 16 bytes.
        ("nop " + "x" * 40 + "\r\nstop", NOP + STOP),
        ("stop            \r\r\r\nnop", STOP + NOP),
    ],
)
def test_cr_anywhere_reads_as_deleted(body, text, words):
    assert body(text) == bytes.fromhex(words)


@pytest.mark.parametrize(
    "text, message",
    [
        ("jali .e\nnop\rstop\n.e", "in line 4: nopstop \nnopstop con`t be found"),
        # Second-sweep errors of statements on either side of the first CR.
        ("jali .nowhere\njali .e\r\n.e", "in line 3: jali .nowhere \nabi addr .nowhere con`t be format"),
        ("jali .e\r\njali .Nowhere\r\n.e", "in line 4: jali .Nowhere \nabi addr .Nowhere con`t be format"),
        ("nop\r\njali,\r.a\r\n", "in line 4: jali .a \nabi addr .a con`t be format"),
    ],
)
def test_cr_errors_name_the_line_without_cr(Abi, AsmSyntaxError, text, message):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(text)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "text, words",
    [
        ("nop é", NOP),
        ("nop,ÄÖÜÄÖÜÄÖÜÄÖÜ", NOP),
        ("Stop" + "\u00ff" * 20, None),  # one token: not a mnemonic
        ("STOP #ÿÿÿÿÿÿÿÿÿÿÿÿÿÿ", STOP),
        ("S", None),
        ("COMMENTFLAG 1 2 3 4 5 6 7 8", ""),
        ("CommentFlag", ""),
        ("SectionFlag .x\njali .X", jali(3)),
        ("PLYIDDR 0 1 2 0 0 0 0 # seq", None),
        ("J .e\n.e", jali(6) + NOP + NOP),
        ("Jali .e" + " " * 30 + "\n.e", jali(4)),
    ],
)
def test_mnemonic_lookup_ignores_bytes_after_it(both_roads, body, text, words):
    outcome = both_roads(text)
    if words is None:
        return
    assert outcome[0] == "ok"
    assert body(text) == bytes.fromhex(words)


@pytest.mark.parametrize(
    "line",
    ["abcdefghijklmnop", "ABCDEFGHIJKLMNOPQ", "nopnopnopnopnopn 1", "Stop" + "\u00ff" * 20, "S"],
)
def test_long_or_unknown_mnemonics_are_not_found(Abi, AsmSyntaxError, line):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(line)
    first = line.split(" ")[0]
    assert str(err.value) == f"in line 3: {line} \n{first} con`t be found"
