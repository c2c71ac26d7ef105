"""Whole-program compile against the per-line road (parse, then bytes) over
generated programs: every mnemonic, random operand forms, labels, comments,
caller-defined classes and injected errors.  Both must give the same image
(or the same exception class and message) and the same label table."""

import os
import random

import pytest

import tarvik.compiler.assembler as asm

REGS = ["%A0", "%A1", "%A2", "%A3", "%A4", "%A5", "%A6", "%A7", "%S0", "%PCD", "%PDL",
        "%PAL", "%WS", "%WL", "%WP", "%WA"]
BAD_REGS = ["%a1", "%A8", "A0", "%X", "%wa"]
EDGES = [0, 1, 2, 3, 7, 15, 16, 255, 256, 1023, 1024, 65535, 65536, 2**31 - 1, 2**31,
         2**32 - 1, 2**32, 2**63, 2**64 + 5, -1, -2, -255, -2**31, -2**31 - 1, -2**32]
BAD_VALUES = ["0X10", "1.5", "0x", "1__0", "-0x1", "%A0", "0b2", "!E0|", "!e1", "!E16", "x"]
EVENT_NAMES = [f"!E{n}" for n in range(16)] + ["!DRED", "!PLED", "!EVTG"]

# Operand kinds of every registered mnemonic, in order.
ARITY = {
    "none": "", "nop": "", "stop": "", "wtg": "", "wit": "", "wnt": "", "wjr": "",
    "frst": "", "drst": "", "ply": "",
    "caps": "vr", "mov": "RR", "movi": "Rv", "dbg": "R", "swi": "vc", "sw": "rc", "lw": "rc",
    "not": "rr", "jal": "r", "jr": "r", "jsw": "r", "cse": "r", "jali": "t", "j": "t",
    "jji": "t", "blt": "rrr", "beq": "rrr", "blti": "rvt", "beqi": "rvt", "bnqi": "rvt",
    "jeq": "rr", "jj": "rr", "jeqi": "vt", "csei": "vt", "witi": "v",
    "jmov": "r", "nlw": "r", "elw": "r", "vxw": "r", "eclr": "e",
    "cap": "vv", "capj": "vv", "capi": "vvvvv", "capij": "vvvvv", "capi16": "vvvvv",
    "pth": "vv", "prot": "vvv", "fms": "v", "fma": "v",
    "gtsi": "vvvvvvv", "plyi": "vvvvvvv", "plyic": "vvvvvvv", "fmsi": "vvv", "fmai": "vvv",
    "plyiddr": "vvvvvvv", "lodiddr": "vvvv",
    "commentflag": "vv", "sectionflag": "l",
}
for m in ["add", "sub", "mul", "sll", "srl", "and", "or", "xor", "eq", "sltu"]:
    ARITY[m] = "rrr"
for m in ["addi", "subi", "muli", "slli", "srli", "andi", "ori", "xori", "eqi", "sltiu"]:
    ARITY[m] = "rrv"
for m in ["lop", "lopd", "lopt", "lopq"]:
    ARITY[m] = "rr"
for m in ["lopi", "lopid", "lopit", "lopiq"]:
    ARITY[m] = "vt"
REFUSED = {"cse", "fms", "fma", "ply"}


# Caller-defined statement classes: they go through the statement objects.
SUFFIX = f"_d{os.getpid()}"


def _pair_init(self, value, addr, *rest, **named):
    self.value = value
    self.addr = addr


def _pair_raw(self):
    return [self.get_real_value(self.value), self.get_abi_addr(self.addr), 0, 0x7B, 0, 0, 0, 0xC0]


CUSTOM = {
    "diffor" + SUFFIX: ("rrr", (asm.AddAbi,), {"op_id": 0x7E, "op_code": 0x5A}),
    "diffpair" + SUFFIX: ("vt", (asm.NopAbi,),
                          {"abi_count": 2, "bytes_fmt": "IHBB", "_init": _pair_init, "_raw": _pair_raw}),
    "diffloop" + SUFFIX: ("vt", (asm.LopiAbi,), {"loop_reg": 2}),
}
for _key, (_kinds, _bases, _ns) in CUSTOM.items():
    asm.Abi("Diff" + _key.capitalize(), _bases, {"mnemonic": _key, **_ns})
    ARITY[_key] = _kinds
assert set(ARITY) == set(list(asm.Abi.abi_map)[:86]) | set(CUSTOM)


def number_text(rng, value):
    form = rng.randrange(8)
    if value < 0 or form < 3:
        text = str(value)
        if form == 1 and value >= 0:
            text = "+" + text
        if form == 2:
            text = ("-" if value < 0 else "") + "00" + str(abs(value))
        return text
    if form == 3:
        return hex(value)
    if form == 4:
        return "0x" + format(value, "X")
    if form == 5:
        return bin(value)
    if form == 6:
        return oct(value)
    return f"{value:_}"


def value_text(rng, errors):
    if not errors:
        return number_text(rng, rng.randrange(0, 256))
    roll = rng.random()
    if roll < 0.06:
        return rng.choice(BAD_VALUES)
    if roll < 0.16:
        return "|".join(rng.choice(EVENT_NAMES) for _ in range(rng.randint(1, 3)))
    if roll < 0.6:
        return number_text(rng, rng.choice(EDGES))
    return number_text(rng, rng.randrange(0, 300))


class Program:
    def __init__(self, rng, length, errors):
        self.rng = rng
        self.errors = errors
        self.labels = [f".L{n}" for n in range(4)]
        self.length = length

    def reg(self, upper_ok):
        rng = self.rng
        if rng.random() < 0.03 * self.errors:
            return rng.choice(BAD_REGS)
        name = rng.choice(REGS)
        return name.lower() if upper_ok and rng.random() < 0.3 else name

    def target(self):
        rng = self.rng
        roll = rng.random()
        if roll < 0.45:
            label = rng.choice(self.labels)
            return label.lower() if rng.random() < 0.3 else label
        if not self.errors:
            return rng.choice(self.labels)
        if roll < 0.5:
            return rng.choice([".nowhere", "$05", "5", "$", "$" + str(self.length + 40)])
        return "$" + str(rng.randrange(0, self.length + 3))

    def operand(self, kind):
        rng = self.rng
        if kind in "rR":
            return self.reg(kind == "R")
        if kind == "v":
            return value_text(rng, self.errors)
        if kind == "c":
            choices = [0, 1, 7, 255, 256, -1, 2**31] if self.errors else [0, 1, 7, 200, 255]
            text = "&" + number_text(rng, rng.choice(choices))
            return text if rng.random() > 0.03 * self.errors else text[1:]
        if kind == "t":
            return self.target()
        if kind == "e":
            pieces = [rng.choice(EVENT_NAMES) for _ in range(rng.randint(1, 3))]
            if rng.random() < 0.04 * self.errors:
                pieces.append(rng.choice(["", "E1", "!X"]))
            return "|".join(pieces)
        if kind == "l":
            return rng.choice(self.labels)
        raise AssertionError(kind)

    def separator(self):
        return self.rng.choice([" ", " ", " ", ",", ", ", " , ", "  "])

    def statement(self):
        rng = self.rng
        mnemonic = rng.choice(sorted(ARITY))
        if mnemonic in REFUSED and rng.random() > 0.1 * self.errors:
            mnemonic = "nop"
        kinds = ARITY[mnemonic]
        operands = [self.operand(k) for k in kinds]
        if operands and rng.random() < 0.02 * self.errors:
            operands.pop()  # usage error
        if rng.random() < 0.1:
            operands.append(rng.choice(["9", "extra", "#", "%Q"]))  # surplus, ignored
        written = mnemonic.upper() if rng.random() < 0.2 else mnemonic
        if rng.random() < 0.01 * self.errors:
            written = rng.choice(["bogus", "no p", "nop\t"])
        line = written
        for op in operands:
            line += self.separator() + op
        if rng.random() < 0.1:
            line += " # note"
        return (" " if rng.random() < 0.1 else "") + line

    def lines(self):
        rng = self.rng
        out = []
        for _ in range(self.length):
            roll = rng.random()
            if roll < 0.08:
                out.append(rng.choice(self.labels) + rng.choice(["", " nop", "  "]))
            elif roll < 0.13:
                out.append(rng.choice(["# comment", "", "   ", ",,", "#nop", "  # x"]))
            else:
                out.append(self.statement())
        if not self.errors:
            for label in self.labels:
                out.insert(rng.randrange(len(out) + 1), label)
        return out

    def text(self):
        lines = self.lines()
        ends = [self.rng.choice(["\n", "\n", "\n", "\r\n"]) for _ in lines]
        return "".join(l + e for l, e in zip(lines, ends))[: -1 if self.rng.random() < 0.5 else None]


@pytest.mark.parametrize("seed", range(120))
def test_generated_programs(both_roads, seed):
    rng = random.Random(seed)
    errors = 0 if seed % 3 == 0 else 1
    program = Program(rng, rng.randint(1, 40), errors)
    both_roads(program.text())


def test_clean_programs_assemble(both_roads):
    # Without injected errors most programs must assemble: guards the generator itself.
    succeeded = 0
    for seed in range(1000, 1040):
        rng = random.Random(seed)
        outcome = both_roads(Program(rng, 25, 0).text())
        succeeded += outcome[0] == "ok"
    assert succeeded >= 10


def test_every_mnemonic_on_both_roads(both_roads):
    rng = random.Random(7)
    program = Program(rng, 1, 0)
    lines = [".L0", ".L1", ".L2", ".L3"]
    for mnemonic, kinds in sorted(ARITY.items()):
        if mnemonic in REFUSED:
            continue
        ops = []
        for k in kinds:
            if k in "rR":
                ops.append(rng.choice(REGS))
            elif k == "t":
                ops.append(rng.choice(program.labels))
            elif k == "c":
                ops.append("&" + str(rng.randrange(256)))
            elif k == "e":
                ops.append("!E1|!E4")
            else:
                ops.append(str(rng.randrange(256)))
        lines.append(" ".join([mnemonic] + ops))
    outcome = both_roads("\n".join(lines))
    assert outcome[0] == "ok"


def test_long_program_on_both_roads(both_roads):
    rng = random.Random(99)
    assert both_roads(Program(rng, 3000, 0).text())[0] == "ok"


@pytest.mark.parametrize("seed", range(200, 215))
def test_generated_programs_with_modified_classes(both_roads, monkeypatch, seed):
    # Built-in classes changed by the caller must behave as their statement objects do.
    monkeypatch.setattr(asm.AddiAbi, "op_code", 0x33)
    monkeypatch.setattr(asm.BltAbi, "op_id", 0x3C)
    monkeypatch.setattr(asm.WitiAbi, "mnemonic", "wait_i")
    monkeypatch.setattr(asm.StopAbi, "_raw", lambda self: [self.line_num, 0, 0, 0, 0xEE])
    monkeypatch.setattr(asm.CapAbi, "bytes_fmt", "IBBBB")
    monkeypatch.setattr(asm.JjAbi, "abi_count", 2)
    rng = random.Random(seed)
    both_roads(Program(rng, rng.randint(1, 40), seed % 2).text())

