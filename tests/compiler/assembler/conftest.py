"""Shared fixtures of the sequencer assembler tests.

Expected words are written out by hand in the test tables; the fixtures here
only run the assembler (whole-program compile, or one statement object per
line) and compare the two roads.
"""

import itertools
import os

import pytest

import tarvik.compiler.assembler as _assembler

# The three header statements "caps 1 %PCD", "caps 2 %PDL", "caps 4 %PAL".
HEADER = bytes.fromhex("0000000001000980" "0000000002000a80" "0000000004000b80")

_counter = itertools.count()


@pytest.fixture(scope="session")
def asm():
    return _assembler


@pytest.fixture(scope="session")
def Abi():
    return _assembler.Abi


@pytest.fixture(scope="session")
def AsmSyntaxError():
    return _assembler.AsmSyntaxError


@pytest.fixture(scope="session")
def header():
    return HEADER


@pytest.fixture(scope="session")
def uname():
    """Names unique to this test run: registered classes and labels stay for good."""

    def make(prefix="t"):
        return f"{prefix}q{os.getpid()}x{next(_counter)}"

    return make


@pytest.fixture(scope="session")
def body():
    """Compile `text` and return the words after the header."""

    def run(text):
        image = _assembler.Abi.compile(text)
        assert image[:24] == HEADER
        return image[24:]

    return run


@pytest.fixture(scope="session")
def per_object():
    """The words after the header, built from one statement object per line (parse, then
    bytes in order): what the compile's own packing stands in for."""

    def run(text):
        Abi = _assembler.Abi
        lines = Abi.add_header(text).replace("\r", "").split("\n")
        stmts = [Abi.parse(line, n) for n, line in enumerate(lines)]
        kept = [s for s in stmts
                if not isinstance(s, (_assembler.CommentFlag, _assembler.SectionFlag))]
        return b"".join(bytes(s) for s in kept)[24:]

    return run


def _outcome_of(call):
    try:
        return ("ok", call())
    except Exception as exc:  # the exception itself is what gets compared
        return ("raise", type(exc), str(exc))


def per_line_outcome(text):
    """Assemble `text` as the two sweeps describe, one statement object per line.

    Returns (outcome, table): outcome is ("ok", image) or ("raise", type,
    message); table is the label table this road writes.  Jump targets are
    resolved against `Abi.jump_symbol` as the preceding compile left it.
    """
    Abi = _assembler.Abi
    lines = Abi.add_header(text).replace("\r", "").split("\n")
    table = {}
    recorded = []

    def first_sweep():
        address = 0
        for number, line in enumerate(lines):
            stmt = Abi.parse(line, number)
            if isinstance(stmt, _assembler.CommentFlag):
                continue
            table["$" + str(len(recorded))] = address
            address += stmt.abi_count
            if isinstance(stmt, _assembler.SectionFlag):
                table[stmt.flag.lower()] = address
                continue
            recorded.append(stmt)

    outcome = _outcome_of(first_sweep)
    if outcome[0] == "ok":
        outcome = _outcome_of(lambda: b"".join(bytes(s) for s in recorded))
    return outcome, table


def compile_outcome(text):
    Abi = _assembler.Abi
    outcome = _outcome_of(lambda: Abi.compile(text))
    return outcome, dict(Abi.jump_symbol)


@pytest.fixture(scope="session")
def both_roads():
    """Compile `text`, then assemble it line by line; assert both agree.

    Agreement covers the image (or exception class and message) and the label
    table.  Returns the compile's outcome.
    """

    def run(text):
        fast, fast_table = compile_outcome(text)
        slow, slow_table = per_line_outcome(text)
        assert fast == slow, text
        assert fast_table == slow_table, text
        if fast[0] == "ok":
            assert fast[1][:24] == HEADER
        return fast

    return run


def _echo(line, line_num, mnemonic=None):
    tokens = [t for t in line.replace(",", " ").split(" ") if t]
    name = mnemonic if mnemonic is not None else tokens[0].lower()
    return f"in line {line_num}: {name} " + ", ".join(tokens[1:])


@pytest.fixture(scope="session")
def echo():
    """The statement echo of `line` as the line's own statement writes it."""
    return _echo


@pytest.fixture(scope="session")
def line_words():
    """Words of one statement line, through compile and through parse + bytes.

    `before` is program text put in front (labels, for instance); the line's
    words are the last words of the image.
    """

    def run(line, before=""):
        Abi = _assembler.Abi
        image = Abi.compile(before + line)
        stmt = Abi.parse(line, 3)
        own = bytes(stmt)
        assert len(own) == 8 * len(stmt) == 8 * stmt.abi_count
        assert image.endswith(own)
        if not before:
            assert image == HEADER + own
        return own

    return run


@pytest.fixture(scope="session")
def packing_error():
    """Assert that packing `line` fails with the packing error; return its reason."""

    def run(line, before="", mnemonic=None):
        Abi = _assembler.Abi
        line_num = 3 + before.count("\n")
        prefix = _echo(line, line_num, mnemonic) + " "
        with pytest.raises(_assembler.AsmSyntaxError) as err:
            Abi.compile(before + line)
        message = str(err.value)
        assert message.startswith(prefix), message
        reason = message[len(prefix):]
        assert reason and "\n" not in message, message
        # The statement is unchanged and fails the same way again.
        stmt = Abi.parse(line, line_num)
        with pytest.raises(_assembler.AsmSyntaxError) as again:
            bytes(stmt)
        assert str(again.value) == message
        with pytest.raises(_assembler.AsmSyntaxError) as again:
            bytes(stmt)
        assert str(again.value) == message
        return reason

    return run
