"""Random and mutated lines and programs: every input assembles or raises one of the
exceptions a program can meet (AsmSyntaxError or RuntimeError naming its line, IndexError
for a sectionflag without operand), and the whole-program compile agrees with the
per-line statement objects."""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tarvik.compiler.assembler as asm


MNEMONICS = list(asm.Abi.abi_map)[:86]
REGISTERS = ["%A0", "%A7", "%S0", "%PCD", "%PDL", "%PAL", "%WS", "%WL", "%WP", "%WA", "%a1", "%A8"]
EDGES = [0, 1, 15, 16, 255, 256, 1023, 1024, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32,
         2**63, 2**64, 2**64 + 5, 10**40]
EVENTS = ["!E0", "!E15", "!E16", "!DRED", "!PLED", "!EVTG", "!e1", "E2", ""]
JUNK = ["#", ".", "$", "&", "!", "%", "|", "_", "0x", "0b", "0o", "-", "+", "0X1", "1.5",
        "é", "ü", "Σ", "İ", "中文", "\u00a0", "\u2003", "\x00", "\x7f", "\ufeff", "𝟙", "٣"]
SEPARATORS = [" ", ",", ", ", " , ", "  ", "\t", "\r", " \t", ",,"]

settings.register_profile(
    "assembler-fuzz",
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)
FUZZ = settings.get_profile("assembler-fuzz")


def notations(value):
    out = [str(value), str(-value), f"{value:_}", "00" + str(value)]
    out += [hex(value), "0x" + format(value, "X"), bin(value), oct(value), "0x_" + format(value, "x")]
    return out


numbers = st.sampled_from(EDGES).flatmap(lambda v: st.sampled_from(notations(v)))
numbers = st.one_of(numbers, st.integers(-(2**70), 2**70).map(str))
events = st.lists(st.sampled_from(EVENTS), min_size=1, max_size=4).map("|".join)
registers = st.sampled_from(REGISTERS)
targets = st.one_of(
    st.integers(0, 60).map(lambda n: f"${n}"),
    st.sampled_from([".a", ".B", ".c", ".nowhere", "$05", "$", "$-1", "$1_0"]),
)
caches = st.one_of(numbers, registers).map(lambda t: "&" + t)
mnemonics = st.sampled_from(MNEMONICS).flatmap(
    lambda m: st.sampled_from([m, m.upper(), m.capitalize()])
)
texts = st.text(
    alphabet=st.characters(blacklist_categories=("Cs",)), min_size=0, max_size=8
)
tokens = st.one_of(numbers, events, registers, targets, caches, mnemonics,
                   st.sampled_from(JUNK), texts)


@st.composite
def lines(draw):
    head = draw(st.one_of(mnemonics, mnemonics, mnemonics, tokens,
                          st.sampled_from([".a", ".B", ".c", "#", "# c"])))
    parts = [head] + draw(st.lists(tokens, max_size=8))
    line = ""
    for index, part in enumerate(parts):
        if index or draw(st.booleans()):
            line += draw(st.sampled_from(SEPARATORS))
        line += part
    if draw(st.booleans()):
        line += draw(st.sampled_from(SEPARATORS))
    return line


programs = st.lists(lines(), min_size=0, max_size=12).flatmap(
    lambda ls: st.lists(st.sampled_from(["\n", "\r\n", "\r", "\n\n"]), min_size=len(ls), max_size=len(ls))
    .map(lambda ends: "".join(l + e for l, e in zip(ls, ends)))
)

# Well-formed lines to mutate: one or more per family.
SEEDS = [
    "nop", "stop", "caps 1 %PCD", "mov %A1 %A2", "movi %a3 0x10", "dbg %S0", "swi 5 &3",
    "sw %A2 &7", "lw %A2 &7", "add %A0 %A1 %A2", "xori %WA %PAL 0x7fffffff", "not %A0 %A1",
    "jal %A3", "jr %A3", "jali $0", "j $0", "jji $0", "blt %A1 %A2 %A3", "blti %A1 5 $0",
    "beqi %A1 5 $0", "jeq %A1 %A2", "jj %A1 %A2", "jeqi 0xFFFFFFFF $0", "csei 7 $0",
    "jsw %A3", "wtg", "wit", "witi 100", "wnt", "lop %A1 %A2", "lopi 10 $0", "lopiq 1 $0",
    "jmov %A3", "nlw %A3", "elw %A3", "vxw %WA", "eclr !E0|!E3", "wjr", "frst", "drst",
    "cap 5 2", "capi 3 100 200 300 1", "capi16 3 100 200 300 1", "pth 2 0x123456789",
    "prot 1 -2 3", "plyi 1 0x1234 100 0x0203 4 1000 2000", "fmsi 0x00030001 1000 2000",
    "Fmai 0x00030001 1000 2000", "plyiddr 0x100 7 0x1234 50 1 2 1", "lodiddr 0x100 7 0x1234 3",
    ".a", "# note", "sectionflag .c", "none",
]


@st.composite
def mutated(draw):
    chosen = draw(st.lists(st.sampled_from(SEEDS), min_size=1, max_size=6))
    text = list("\n".join(chosen))
    for _ in range(draw(st.integers(1, 4))):
        action = draw(st.sampled_from(["insert", "delete", "replace"]))
        position = draw(st.integers(0, len(text)))
        piece = draw(st.one_of(st.sampled_from(["\r", "\t", " ", ",", "\n", "|", "_", "0", "9", "!",
                                                "$", ".", "#", "&", "%", "x", "é", "中"]),
                               texts))
        if action == "insert" or not text:
            text.insert(position, piece)
        elif action == "delete":
            del text[min(position, len(text) - 1)]
        else:
            text[min(position, len(text) - 1)] = piece
    return "".join(text)


def check(both_roads, text):
    outcome = both_roads(text)  # checks the header words of an image too
    if outcome[0] == "ok":
        image = outcome[1]
        assert isinstance(image, bytes)
        assert len(image) % 8 == 0
        return
    _, kind, message = outcome
    if kind is asm.AsmSyntaxError or kind is RuntimeError:
        assert message.startswith("in line "), (kind, message)
    elif kind is IndexError:
        assert "sectionflag" in text.lower()
    else:
        pytest.fail(f"unexpected exception {kind.__name__}: {message!r} for {text!r}")


@FUZZ
@given(text=lines())
def test_random_lines(both_roads, text):
    check(both_roads, text)


@FUZZ
@given(text=programs)
def test_random_programs(both_roads, text):
    check(both_roads, text)


@FUZZ
@given(text=mutated())
def test_mutated_programs(both_roads, text):
    check(both_roads, text)


@FUZZ
@given(line=lines(), line_num=st.integers(-5, 10**6))
def test_parse_alone(line, line_num):
    try:
        stmt = asm.Abi.parse(line, line_num)
    except (asm.AsmSyntaxError, RuntimeError) as exc:
        assert str(exc).startswith(f"in line {line_num}: ")
        return
    except IndexError:
        assert "sectionflag" in line.lower()
        return
    try:
        data = bytes(stmt)
    except asm.AsmSyntaxError as exc:
        assert str(exc).startswith("in line ")
        return
    assert len(data) == 8 * len(stmt)
