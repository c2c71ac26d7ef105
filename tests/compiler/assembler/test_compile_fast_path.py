"""The C++ compile path against the statement objects it stands in for.

These cases aim at the places where the fast path could drift from the objects: class
changes it must notice, label-table reads and writes made by caller code in the middle of a
compile, exact big values, host case mapping, and the $N word map after a failed compile.
"""

import pytest

import tarvik.compiler.assembler as A
from tarvik.compiler.assembler import Abi, AsmSyntaxError

# Class attributes the fast path must notice, set on the class itself, on a base class, or
# through type.__setattr__ (no Abi hook sees that one). Each changes the word of `line`.
@pytest.mark.parametrize(
    "owner, attr, value, line, expected",
    [
        ("AddAbi", "op_id", 0x7F, "add %A0 %A1 %A2", "0000000000aa12" "7f"),
        ("SubAbi", "op_code", 0x11, "sub %A0 %A1 %A2", "00000000001112" "09"),
        ("LopiAbi", "loop_reg", 2, "lopi 5 $0", "0500000003002033"),
        ("PlyiAbi", "op_id", 0x47, "plyic 0 0 0 0 0 0 0", "0000000000000046" "00000000000000c0"),
        ("PlyiAbi", "op_id", 0x47, "plyi 0 0 0 0 0 0 0", "0000000000000047" "00000000000000c0"),
        ("JAbi", "abi_count", 2, "j $0", "0000000003000020" "0000000000000000"),
        ("BaseAbi", "bytes_fmt", "IBBBB", "drst", "ffffffff00000049"),
        ("JrAbi", "abi_count", 2, "jr %A3", "0000000003000021" "0000000000000000"),
    ],
)
@pytest.mark.parametrize("how", ["setattr", "type.__setattr__"])
def test_modified_class_reaches_the_compile(owner, attr, value, line, expected, how, body,
                                           per_object):
    cls = getattr(A, owner)
    missing = object()
    old = cls.__dict__.get(attr, missing)
    (setattr if how == "setattr" else type.__setattr__)(cls, attr, value)
    try:
        got = body(line)
        assert got.hex() == expected
        assert per_object(line) == got
    finally:
        if old is missing:
            type.__delattr__(cls, attr)
        else:
            type.__setattr__(cls, attr, old)


def test_restored_class_assembles_as_before(monkeypatch, body):
    before = body("add %A0 %A1 %A2")
    with monkeypatch.context() as m:
        m.setattr(A.AddAbi, "op_id", 0x70)
        assert body("add %A0 %A1 %A2")[7] == 0x70
    assert body("add %A0 %A1 %A2") == before == bytes.fromhex("0000000000aa1209")


def test_replaced_hook_on_a_base_reaches_every_subclass(monkeypatch, body):
    monkeypatch.setattr(A.NopAbi, "_raw", lambda self: [7, 0, 0, 0, 0])
    # stop, wtg and the header's caps keep their own _raw; nop and none-derived do not.
    got = body("nop\nstop\nwtg")
    assert got.hex() == "07000000" "00000000" "00000000000000ff" "0000000000000030"


def test_registry_entry_replaced_and_removed(monkeypatch, uname, body):
    name = uname("Wtg")
    Loud = type(A.WtgAbi)(name, (A.WtgAbi,), {"_raw": lambda self: [1, 2, 3, 4, 48]})
    monkeypatch.setitem(Abi.abi_map, "wtg", Loud)
    assert body("wtg").hex() == "0100000002030430"
    monkeypatch.delitem(Abi.abi_map, "wtg")
    with pytest.raises(AsmSyntaxError) as e:
        Abi.compile("WTG")
    assert str(e.value) == "in line 3: WTG \nWTG con`t be found"


def test_caller_code_runs_in_sweep_order(uname, body):
    calls = []
    name = uname("Trace")

    def _init(self, tag, *args, **kw):
        calls.append(("init", tag))
        self.tag = tag

    def _raw(self):
        calls.append(("raw", self.tag))
        return [int(self.tag), 0, 0, 0, 0x3F]

    type(A.NopAbi)(name, (A.NopAbi,), {"_init": _init, "_raw": _raw})
    got = body(f"{name} 1\nnop\n{name} 2\nwtg\n{name} 3")
    assert calls == [("init", "1"), ("init", "2"), ("init", "3"),
                     ("raw", "1"), ("raw", "2"), ("raw", "3")]
    assert got.hex() == ("010000000000003f" "0000000000000000" "020000000000003f"
                         "0000000000000030" "030000000000003f")


def test_label_table_read_while_the_first_sweep_runs(uname, body):
    seen = {}
    name = uname("Peek")

    def _init(self, *args, **kw):
        seen.update(Abi.jump_symbol)

    type(A.NopAbi)(name, (A.NopAbi,), {"_init": _init})
    body(f"nop\n.a\nwtg\n{name}\n.b\nnop")
    # Entries written before the line, and nothing after it.
    assert seen == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4}
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".a": 4,
                                     "$5": 5, "$6": 6, ".b": 6}


def test_label_written_by_caller_code_in_the_second_sweep(uname, body):
    # The caller's statement packs first and plants a label; the built-in jump after it
    # must read the table as it then stands, as its statement object would.
    name = uname("Plant")

    def _raw(self):
        Abi.jump_symbol[".planted"] = 77
        return [0, 0, 0, 0, 0]

    type(A.NopAbi)(name, (A.NopAbi,), {"_raw": _raw})
    lbl = "." + uname("lab")
    got = body(f"{name}\njali .planted\n{lbl}\njali {lbl}")
    assert got.hex() == "0000000000000000" "000000004d000020" "0000000005000020"
    with pytest.raises(AsmSyntaxError) as e:
        Abi.compile("jali .planted\n" + name)
    assert str(e.value) == "in line 3: jali .planted \nabi addr .planted con`t be format"


@pytest.mark.parametrize(
    "line, expected",
    [
        # Bits above 63 dropped, exactly, from a literal far beyond 64 bits.
        ("pth 2 " + str(2**200 + 0x123456789), "0100000000000283" "89674523000000c0"),
        ("pth 2 -" + str(2**130 - 1), "0000000000000283" "01000000000000c0"),
        ("pth 2 " + "0x1" + "0" * 40 + "5", "0000000000000283" "05000000000000c0"),
        ("capi16 " + str(2**90 + 3) + " 0 0 0 " + str(2**77 + 1), "00000000000300b1"),
        ("fmsi " + str(-(2**100) - 1) + " 0 0", "00000000ffff0040" "00000000ffff00c0"),
        # The phase borrow: a huge length and a huge negative phase that cancel exactly.
        ("plyi 0 0 " + str(2**80) + " 0 0 0 -" + str(2**96 - 5), "0000000000000045" "05000000000000c0"),
        ("plyiddr 0 0 " + str(2**70 + 0x1234) + " 0 0 0 0", "000000000000124a" "00000000000034f0"),
        # Around 128 bits, where the compile's wide fast values hand over to exact ones.
        ("pth 2 " + str(2**127 - 1), "ffffffff00000283" "ffffffff000000c0"),
        ("pth 2 " + str(2**127), "0000000000000283" "00000000000000c0"),
        ("pth 2 -" + str(2**127), "0000000000000283" "00000000000000c0"),
        ("pth 2 0x" + "f" * 31, "ffffffff00000283" "ffffffff000000c0"),
        ("pth 2 0x" + "f" * 32 + "e", "ffffffff00000283" "feffffff000000c0"),
        ("plyi 0 0 " + str(2**120) + " 0 0 0 -" + str(2**136 - 7), "0000000000000045" "07000000000000c0"),
        ("plyi 0 0 " + str(2**110) + " 0 0 0 -" + str(2**126 - 7), "0000000000000045" "07000000000000c0"),
    ],
)
def test_exact_values_beyond_64_bits(line, expected, body, per_object):
    got = body(line)
    assert got.hex() == expected
    assert per_object(line) == got


def test_decimal_literal_of_thousands_of_digits(body, per_object):
    big = 10**5000 + 42
    digits = "1" + "0" * 4998 + "42"  # str(big) would hit the host's digit limit
    text = "movi %A0 " + digits
    with pytest.raises(AsmSyntaxError) as e:
        Abi.compile(text)
    message = str(e.value)
    assert message.startswith("in line 3: movi %A0, " + digits + " ")
    # The reason names the operand, whose value's decimal text (the host's digit limit does
    # not apply) is the literal itself, so it is not repeated.
    assert message.endswith(" does not fit: src " + digits + " is outside -2147483648 to 2147483647")
    assert Abi.parse(text).raw[0] == big
    assert body("pth 0 " + digits) == per_object("pth 0 " + digits)
    low = big % 2**64
    assert body("pth 0 " + digits)[:4] == (low >> 32).to_bytes(4, "little")
    assert body("pth 0 " + digits)[8:12] == (low & 0xFFFFFFFF).to_bytes(4, "little")


@pytest.mark.parametrize(
    "line, register",
    [
        ("mov %\u017f0 %A1", 8),   # long s upper-cases to S: %S0
        ("mov %a\u0661 %A1", None),  # an Arabic-Indic digit stays itself
        ("dbg %w\u0251", None),
    ],
)
def test_upper_casing_beyond_ascii(line, register, body, per_object):
    if register is None:
        with pytest.raises(AsmSyntaxError) as e:
            Abi.compile(line)
        target = line.split()[1].upper()
        assert str(e.value).endswith(f"\nreg {target} con`t be found")
        return
    got = body(line)
    assert got == bytes([0, 0, 0, 0, register, 0, 0x10, 0x02])
    assert per_object(line) == got
    assert Abi.parse(line).target == "%S0"


def test_label_case_mapping_beyond_ascii(uname, body):
    a = "." + uname("\u00c4l")
    assert body(f"nop\n{a}\njali {a.lower()}\njali {a.upper()}") == bytes.fromhex(
        "0000000000000000" "0000000004000020" "0000000004000020")
    assert a.lower() in Abi.jump_symbol


def test_word_map_of_a_failed_compile_serves_later_packing():
    with pytest.raises(AsmSyntaxError):
        Abi.compile("plyi 0 0 0 0 0 0 0\nnop\nbogus_mnemonic_x")
    jump = Abi.parse("jali $2")
    assert bytes(jump) == bytes.fromhex("0000000005000020")
    with pytest.raises(AsmSyntaxError) as e:
        bytes(Abi.parse("jali $1"))
    assert str(e.value) == "in line 0: jali $1 \nabi addr $1 con`t be format"
    # $3 is the address just past the last word written before the failure.
    assert bytes(Abi.parse("jali $3")) == bytes.fromhex("0000000006000020")


@pytest.mark.parametrize(
    "text",
    [
        "nop\r\nstop\r\n",
        "jali .e\n.e\n",
        "\n\n# only comments\n,,, ,\n",
        "sectionflag .s\njali .S\ncommentflag a b\nnone x\nnop",
        "NOP,,%A1\n  Jali   $0  \n",
    ],
)
def test_fast_path_agrees_with_objects(text, body, per_object):
    assert body(text) == per_object(text)
