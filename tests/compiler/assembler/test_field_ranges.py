"""What a value too wide for its field does: the table of docs/assembly.md checked row by row
against the assembler (boundaries pack, one past them fails, masks keep their low bits, the
phase carries into the length), and packing errors that name the operand as written."""

import re
from pathlib import Path

import pytest

import tarvik.compiler.assembler as A

Abi, AsmSyntaxError = A.Abi, A.AsmSyntaxError

GUIDE = (Path(__file__).resolve().parents[3] / "docs" / "assembly.md").read_text(encoding="utf-8")
REFUSED = {"cse", "fms", "fma", "ply", "commentflag", "sectionflag"}


def table_after(heading_cells):
    """The rows (lists of cell texts) of the guide's table whose header is `heading_cells`."""
    lines = GUIDE.split("\n")
    header = "| " + " | ".join(heading_cells) + " |"
    start = lines.index(header) + 2
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        rows.append([c.strip() for c in re.split(r"(?<!\\)\|", line.strip()[1:-1])])
    return rows


def statement_operands():
    """mnemonic -> [(operand, kind)] from the guide's statement table."""
    out = {}
    for cells in table_after(["Mnemonic", "Operands", "Words", "What it is"]):
        operands = [tuple(p.split()) for p in cells[1].split(", ")] if cells[1] else []
        for mnemonic in re.findall(r"`([^`]+)`", cells[0]):
            out[mnemonic] = operands
    return out


STATEMENTS = statement_operands()
RANGE_ROWS = table_after(["Statements", "Operands", "Range", "Outside the range"])
# One case per statement and operand of a row: (mnemonic, operand, lo, hi, outcome).
CASES = []
for _cells in RANGE_ROWS:
    _lo, _hi = (int(x) for x in re.match(r"(-?\d+) to (-?\d+)", _cells[2]).groups())
    for _m in re.findall(r"`([^`]+)`", _cells[0]):
        for _op in _cells[1].split(", "):
            CASES.append((_m, _op, _lo, _hi, _cells[3]))

DEFAULTS = {"reg": "%A1", "val": "0", "cache": "&0", "addr": ".t"}


def written(kind, value):
    return ("&" if kind == "cache" else "") + str(value)


def line_of(mnemonic, **given):
    """The statement with `given` operand texts and a default (that fits) for the others."""
    texts = [given.get(name, DEFAULTS[kind]) for name, kind in STATEMENTS[mnemonic]]
    return " ".join([mnemonic] + texts)


def packs(line, both_roads):
    """The words of `line` (a label .t at word 3 in front), through compile and line by line."""
    outcome = both_roads(".t\n" + line)
    return outcome[1][24:] if outcome[0] == "ok" else outcome


def words_at_target(line, address):
    """The words of a statement object whose target .rng the label table maps to `address`."""
    Abi.compile("nop")
    Abi.jump_symbol[".rng"] = address
    try:
        return bytes(Abi.parse(line, 3))
    except AsmSyntaxError as error:
        return ("raise", AsmSyntaxError, str(error))


def test_guide_tables_match_the_statements():
    # The statement table names each statement's operands as its usage error lists them.
    for mnemonic, operands in STATEMENTS.items():
        if mnemonic in REFUSED or not operands:
            continue
        with pytest.raises(AsmSyntaxError) as err:
            Abi.parse(mnemonic, 3)
        usage = str(err.value).split("\n")[1]
        assert usage == mnemonic + " " + ", ".join(f"[{name}]" for name, _ in operands)
    # Every value, cache-address and jump-target operand has exactly one row, and every row
    # names operands that its statements have.
    rows = {(m, op) for m, op, *_ in CASES}
    assert len(rows) == len(CASES)
    wanted = {(m, name) for m, ops in STATEMENTS.items() if m not in REFUSED
              for name, kind in ops if kind in ("val", "cache", "addr")}
    assert rows == wanted


@pytest.mark.parametrize("mnemonic, operand, lo, hi, outcome", CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_guide_row_holds(both_roads, mnemonic, operand, lo, hi, outcome):
    kind = dict(STATEMENTS[mnemonic])[operand]
    if kind == "addr":
        # Word addresses below 3 or past the program come from the label table alone.
        assert outcome == "fails"
        line = line_of(mnemonic, **{operand: ".rng"})
        for address in (lo, hi):
            assert isinstance(words_at_target(line, address), bytes)
        for address in (lo - 1, hi + 1):
            failed = words_at_target(line, address)
            assert failed[0] == "raise", (line, address)
            assert f" does not fit: {operand} .rng (word {address}) is outside {lo} to {hi}" in failed[2]
        return

    def at(value, **other):
        return packs(line_of(mnemonic, **{operand: written(kind, value)}, **other), both_roads)

    for value in (lo, hi):
        assert isinstance(at(value), bytes), (mnemonic, operand, value)
    if outcome == "fails":
        for value in (lo - 1, hi + 1):
            failed = at(value)
            assert failed[0] == "raise" and failed[1] is AsmSyntaxError
            text = written(kind, value)
            shown = text if text == str(value) else f"{text} ({value})"
            assert failed[2].endswith(f" does not fit: {operand} {shown} is outside {lo} to {hi}")
        return
    low = re.fullmatch(r"keeps the low (\d+) bits?", outcome)
    if low:
        bits = int(low.group(1))
        mask = (1 << bits) - 1
        assert (lo, hi) == (0, mask)
        assert at(1) != at(0)  # the operand reaches the word
        for value in (mask + 1, -1, 3 << bits | 2, -(1 << (bits + 3)) + 5):
            assert at(value) == at(value & mask), value
        return
    carry = re.fullmatch(r"carries into (\w+) .*", outcome)
    if carry:
        into = carry.group(1)
        assert at(65536, **{into: "0"}) == at(0, **{into: "1"})
        assert at(-1, **{into: "1"}) == at(65535, **{into: "0"})
        assert at(1 << 20, **{into: "3"}) == at(0, **{into: "19"})
        return
    joint = re.fullmatch(r"fails once (\w+) × 65536 \+ (\w+) leaves 0 to 4294967295", outcome)
    assert joint and joint.group(1) == operand, outcome
    phase = joint.group(2)
    assert isinstance(at(65535, **{phase: "65535"}), bytes)
    assert isinstance(at(-1, **{phase: "65536"}), bytes)  # -65536 + 65536 is 0
    for value, other in ((hi + 1, "0"), (lo - 1, "0"), (65535, "65536"), (0, "-1")):
        failed = at(value, **{phase: other})
        assert failed[0] == "raise"
        total = (value << 16) + int(other)
        assert failed[2].endswith(
            f" does not fit: {operand} * 65536 + {phase} = {total} ({operand} {value}, "
            f"{phase} {other}) is outside 0 to 4294967295")


# Whole messages: the operand as written, its value where the text is another form of it.
NAMED = [
    ("cap 256 0", "in line 3: cap 256, 0 does not fit: chnl 256 is outside 0 to 255"),
    ("cap 0x100, 0", "in line 3: cap 0x100, 0 does not fit: chnl 0x100 (256) is outside 0 to 255"),
    ("capi !E8|!E0 1 2 3 1 9",
     "in line 3: capi !E8|!E0, 1, 2, 3, 1, 9 does not fit: chnl !E8|!E0 (257) is outside 0 to 255"),
    ("capi 3 1 2 0o200000 1",
     "in line 3: capi 3, 1, 2, 0o200000, 1 does not fit: ply_len 0o200000 (65536) is outside 0 to 65535"),
    ("plyi 0 0 0 -1 0 0 0",
     "in line 3: plyi 0, 0, 0, -1, 0, 0, 0 does not fit: amp -1 is outside 0 to 65535"),
    ("plyi 0 0 0 0x1_0000 0 0 0",
     "in line 3: plyi 0, 0, 0, 0x1_0000, 0, 0, 0 does not fit: amp 0x1_0000 (65536) is outside 0 to 65535"),
    ("gtsi 1 -257 0 0 0 0 0",
     "in line 3: gtsi 1, -257, 0, 0, 0, 0, 0 does not fit: addr -257 is outside 0 to 65535"),
    ("plyic 0 0 0 0 0 +5 -70000 9",
     "in line 3: plyic 0, 0, 0, 0, 0, +5, -70000, 9 does not fit: length * 65536 + phase = "
     "-70000 (length 0, phase -70000) is outside 0 to 4294967295"),
    ("plyic 0 0 0 0 0 -5 0",
     "in line 3: plyic 0, 0, 0, 0, 0, -5, 0 does not fit: freq -5 is outside 0 to 4294967295"),
    ("plyic 0 0 0 0 0 +5 0", None),
    ("fmai 1 -1 0", "in line 3: fmai 1, -1, 0 does not fit: freq -1 is outside 0 to 4294967295"),
    ("lodiddr 0 0x10000 0 0", "in line 3: lodiddr 0, 0x10000, 0, 0 does not fit: last_page 0x10000 "
     "(65536) is outside 0 to 65535"),
    ("lw %A1 &0x80000000", "in line 3: lw %A1, &0x80000000 does not fit: offset &0x80000000 "
     "(2147483648) is outside -2147483648 to 2147483647"),
    ("movi %a1 007", None),  # packs: the value fits
    ("MOVI %a1 2147483648",
     "in line 3: movi %a1, 2147483648 does not fit: src 2147483648 is outside -2147483648 to 2147483647"),
    ("witi 2147483648 # seq idx tag 4",
     "in line 3: witi 2147483648, #, seq, idx, tag, 4 does not fit: num 2147483648 is outside "
     "-2147483648 to 2147483647"),
    ("beqi %A1 4294967296 $0",
     "in line 3: beqi %A1, 4294967296, $0 does not fit: imm 4294967296 is outside 0 to 4294967295"),
]


@pytest.mark.parametrize("line, message", NAMED)
def test_packing_error_names_the_operand(both_roads, line, message):
    outcome = both_roads(line)
    if message is None:
        assert outcome[0] == "ok"
    else:
        assert outcome == ("raise", AsmSyntaxError, message)


def test_plyic_length_and_phase_message(both_roads):
    assert both_roads("plyic 0 0 65535 0 0 0 65536") == (
        "raise", AsmSyntaxError,
        "in line 3: plyic 0, 0, 65535, 0, 0, 0, 65536 does not fit: length * 65536 + phase = "
        "4294967296 (length 65535, phase 65536) is outside 0 to 4294967295")


@pytest.mark.parametrize(
    "base, attrs, line, reason",
    [
        # Class attributes packed unmasked are named by their attribute.
        ("AddAbi", {"op_id": 256}, "{} %A1 %A2 %A3", "op_id 256 is outside 0 to 255"),
        ("AddiAbi", {"op_code": -1}, "{} %A1 %A2 5", "op_code -1 is outside 0 to 255"),
        ("LopiAbi", {"loop_reg": 16}, "{} 1 $0", "loop_reg 16 is outside 0 to 15"),
        ("PlyiAbi", {"op_id": 300}, "{} 0 0 0 0 0 0 0", "op_id 300 is outside 0 to 255"),
        # A layout of other letters: the operand is named with its letter's range.
        ("CapAbi", {"bytes_fmt": "iBBHB"}, "{} 70000 0", "chnl 70000 is outside 0 to 65535"),
        ("WitiAbi", {"bytes_fmt": "IBBBB"}, "{} -1", "num -1 is outside 0 to 4294967295"),
    ],
)
def test_named_on_a_subclass(both_roads, uname, base, attrs, line, reason):
    name = uname("Sub")
    type(getattr(A, base))(name, (getattr(A, base),), dict(attrs))
    text = line.format(name)
    outcome = both_roads(text)
    assert outcome[0] == "raise" and outcome[2].endswith(" does not fit: " + reason), outcome


def test_fields_of_another_hook_are_named_by_their_place(uname):
    # A field hook written in Python, or a raw that changes the built-in hook's values: the
    # packer cannot tell which operand a field holds and names the field.
    own = uname("Own")
    type(A.CapAbi)(own, (A.CapAbi,), {"_raw": lambda self: [0, 0, 0, 256, 144]})
    with pytest.raises(AsmSyntaxError) as err:
        bytes(Abi.parse(f"{own} 1 0", 3))
    assert str(err.value) == "in line 3: cap 1, 0 field 3 ('B') value 256 is outside 0 to 255"

    changed = uname("Changed")
    type(A.CapAbi)(changed, (A.CapAbi,), {"raw": property(lambda self: [0, 0, 0, 300, 144])})
    with pytest.raises(AsmSyntaxError) as err:
        bytes(Abi.parse(f"{changed} 1 0", 3))
    assert str(err.value) == "in line 3: cap 1, 0 field 3 ('B') value 300 is outside 0 to 255"

    # The built-in hook on the operands stored now: named, with the stored text.
    stmt = Abi.parse("cap 1 0", 3)
    stmt.chnl = "0x1ff"
    with pytest.raises(AsmSyntaxError) as err:
        bytes(stmt)
    assert str(err.value) == "in line 3: cap 1, 0 does not fit: chnl 0x1ff (511) is outside 0 to 255"
