"""The object model callers see: the metaclass and its registration of caller
classes, overrides of op_id/op_code/loop_reg/_raw/_init, statement objects
(raw, bytes, len, iter, live operands) and the label table as a mapping."""

import collections.abc

import pytest


# --- the metaclass and its class-level operations ---------------------------------


def test_class_level_operations(asm, Abi):
    assert asm.NopAbi.compile("nop") == Abi.compile("nop")
    assert asm.StopAbi.add_header("x") == Abi.add_header("x")
    assert type(asm.JalAbi.parse("stop")) is asm.StopAbi
    stmt = Abi.parse("nop")
    for name in ["compile", "parse", "add_header", "abi_map", "jump_symbol"]:
        assert not hasattr(stmt, name), name
    # Statements reach the label table and the header through their class.
    assert asm.NopAbi.jump_symbol is Abi.jump_symbol
    assert asm.PlyiAbi.header_instructions is Abi.header_instructions


def test_keyword_arguments(asm, Abi):
    stmt = Abi.parse(raw_line="caps 2 %PDL", line_num=3)
    assert type(stmt) is asm.CapSetAbi and stmt.line_num == 3
    assert Abi.compile(program="nop") == Abi.compile("nop")
    assert Abi.add_header(program="") == Abi.add_header("")


@pytest.mark.parametrize(
    "line, cls, line_num, params",
    [
        ("nop", "NopAbi", 0, ()),
        ("# x", "CommentFlag", -1, ()),
        ("", "CommentFlag", -1, ()),
        (" , ", "CommentFlag", -1, ()),
        ("commentflag 1 2", "CommentFlag", 0, ("1", "2")),
        (".Top nop", "SectionFlag", -1, (".Top",)),
        ("sectionflag .Q r", "SectionFlag", 0, (".Q", "r")),
        ("NONE a", "BaseAbi", 0, ("a",)),
        ("caps 1,2  ,3", "CapSetAbi", 0, ("1", "2", "3")),
        ("Fmai 1 2 3", "FmaiAbi", 0, ("1", "2", "3")),
    ],
)
def test_parse_results(asm, Abi, line, cls, line_num, params):
    stmt = Abi.parse(line)
    assert type(stmt) is getattr(asm, cls)
    assert stmt.line_num == line_num
    assert stmt.abi_param == params
    assert isinstance(stmt.abi_param, tuple)


def test_label_statement(Abi):
    stmt = Abi.parse(".Top nop", 5)
    assert stmt.flag == ".Top"
    assert stmt.line_num == -1
    assert len(stmt) == 0 and bytes(stmt) == b"" and list(stmt) == []


# --- caller-defined statement classes ---------------------------------------------


def test_class_without_mnemonic_registers_its_name(asm, Abi, uname, AsmSyntaxError):
    name = uname("Foo")
    cls = asm.Abi(name, (asm.NopAbi,), {})
    key = name.lower()
    assert Abi.abi_map[key] is cls
    assert list(Abi.abi_map)[-1] == key
    assert type(cls) is Abi
    assert cls.mnemonic == "nop"
    assert Abi.compile(name.upper() + " 1") == Abi.compile("nop")
    assert type(Abi.parse(name)) is cls


def test_class_statement_registers(asm, Abi, uname, AsmSyntaxError):
    key = uname("twice")

    class Twice(asm.CapSetAbi):
        mnemonic = key.upper()

    assert Abi.abi_map[key] is Twice
    assert Abi.compile(f"{key} 0x10 %A1") == Abi.compile("caps 16 %A1")
    # Its messages name its own mnemonic as the class body wrote it.
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(key)
    assert str(err.value) == f"in line 3: {key.upper()}  \n{key.upper()} [mode], [reg]"

    # A subclass that inherits the mnemonic registers under its own name.
    sub_name = uname("Sub")
    Sub = asm.Abi(sub_name, (Twice,), {})
    assert Abi.abi_map[sub_name.lower()] is Sub
    assert Sub.mnemonic == key.upper()
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"{sub_name} 1 %x")
    assert str(err.value) == f"in line 3: {key.upper()} 1, %x \nreg %x con`t be found"


def test_non_ascii_mnemonic(asm, Abi, uname):
    key = "ωmega" + uname()
    cls = asm.Abi("Omega", (asm.StopAbi,), {"mnemonic": key.upper()})
    assert Abi.abi_map[key.upper().lower()] is cls
    assert Abi.compile(key.upper()) == Abi.compile("stop")
    # A mnemonic whose non-ASCII capital lowers to ASCII.
    key2 = uname("kelvin")
    asm.Abi("Kelvin", (asm.WtgAbi,), {"mnemonic": key2})
    assert Abi.compile("\u212a" + key2[1:].upper()) == Abi.compile("wtg")


def test_op_id_and_op_code_overrides(asm, Abi, uname):
    key = uname("myor")

    class MyOr(asm.AddAbi):
        mnemonic = key
        op_id = 0x7E
        op_code = 0x5A

    expected = bytes.fromhex("00000000015a237e")
    assert bytes(Abi.parse(f"{key} %A1 %A2 %A3")) == expected
    image = Abi.compile(f"add %A1 %A2 %A3\n{key} %A1 %A2 %A3\nsub %A1 %A2 %A3")
    assert image[24:] == bytes.fromhex("0000000001aa2309") + expected + bytes.fromhex("0000000001552309")

    key2 = uname("myaddi")
    asm.Abi("MyAddi", (asm.SubiAbi,), {"mnemonic": key2, "op_id": 0x70})
    assert Abi.compile(f"{key2} %A1 %A2 5")[24:] == bytes.fromhex("0500000001552070")

    key3 = uname("mybr")
    asm.Abi("MyBr", (asm.BltiAbi,), {"mnemonic": key3, "op_id": 0x3F})
    assert Abi.compile(f".t\n{key3} %A1 2 .t")[24:] == bytes.fromhex("020000000300103f")

    key4 = uname("myply")
    asm.Abi("MyPly", (asm.PlyiAbi,), {"mnemonic": key4, "op_id": 0x47})
    assert Abi.compile(f"{key4} 1 2 3 4 5 6 7")[24:] == bytes.fromhex("0600000002000147" "07000300050400c0")

    key5 = uname("myfm")
    asm.Abi("MyFm", (asm.FmsiAbi,), {"mnemonic": key5, "op_id": 0x44})
    assert Abi.compile(f"{key5} 0x00010002 3 4")[24:] == bytes.fromhex("0300000001000044" "04000000020000c0")

    key6 = uname("myddr")
    asm.Abi("MyDdr", (asm.LodiDDRAbi,), {"mnemonic": key6, "op_id": 0x4B})
    assert Abi.compile(f"{key6} 1 2 3 1")[24:] == bytes.fromhex("010000000140004b" "00000000020003f0")


def test_loop_reg_override(asm, Abi, uname):
    key = uname("loop")
    asm.Abi("MyLoop", (asm.LopiAbi,), {"mnemonic": key, "loop_reg": 2})
    assert Abi.compile(f"{key} 4 $0")[24:] == bytes.fromhex("0400000003002033")
    key2 = uname("rloop")
    asm.Abi("MyRLoop", (asm.LopAbi,), {"mnemonic": key2, "loop_reg": 3})
    assert Abi.compile(f"{key2} %A1 %A2")[24:] == bytes.fromhex("0000000002000134")


def test_padding_follows_abi_count(asm, Abi, uname):
    key = uname("jr2")
    asm.Abi("Jr2", (asm.JrAbi,), {"mnemonic": key, "abi_count": 2})
    image = Abi.compile(f"{key} %A3\n.l\njali .l")
    assert image[24:] == bytes.fromhex("0000000003000021" "0000000000000000" "0000000005000020")
    key2 = uname("j4")
    asm.Abi("J4", (asm.JAbi,), {"mnemonic": key2, "abi_count": 4})
    assert Abi.compile(f"{key2} $4")[24:] == bytes.fromhex("0000000007000020" + "00" * 24)


def test_python_hooks(asm, Abi, uname, AsmSyntaxError):
    key = uname("pair")

    class Pair(asm.NopAbi):
        mnemonic = key
        bytes_fmt = "IHBB"
        abi_count = 2

        def _init(self, alpha, beta, *rest, **named):
            self.alpha = alpha
            self.beta = beta.upper()

        def _raw(self):
            return [self.get_real_value(self.alpha), self.get_reg_id(self.beta), 0, 0x7A,
                    self.get_abi_addr(".end"), 0, 0, 0xC0]

    assert Abi.compile(f"{key} 0x10 %a2\nnop\n.end")[24:] == bytes.fromhex(
        "100000000200007a" "06000000000000c0" "0000000000000000"
    )
    assert Abi.jump_symbol[".end"] == 6
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"{key} 1")
    assert str(err.value) == f"in line 3: {key} 1 \n{key} [alpha], [beta]"
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"{key} 1 %q\n.end")
    assert str(err.value) == f"in line 3: {key} 1, %q \nreg %Q con`t be found"


def test_init_failures(asm, Abi, uname, AsmSyntaxError):
    key = uname("fussy")

    class Fussy(asm.NopAbi):
        mnemonic = key

        def _init(self, a, *rest, **named):
            if a == "t":
                raise TypeError("wrong type")
            if a == "v":
                raise ValueError("bad value")
            if a == "k":
                raise KeyError("k")

    # A TypeError inside _init is the usage error; other failures pass unchanged.
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"{key} t")
    assert str(err.value) == f"in line 3: {key} t \n{key} [a]"
    with pytest.raises(ValueError) as err:
        Abi.compile(f"{key} v")
    assert str(err.value) == "bad value"
    with pytest.raises(KeyError):
        Abi.parse(f"{key} k")
    assert bytes(Abi.parse(f"{key} ok")) == bytes(8)


def test_raw_values_and_formats(asm, Abi, uname, AsmSyntaxError):
    outputs = {}
    key = uname("rawcheck")

    class RawCheck(asm.NopAbi):
        mnemonic = key

        def _raw(self):
            return outputs["value"]

    def pack(value):
        outputs["value"] = value
        return bytes(Abi.parse(key, 6))

    assert pack([True, 0, 0, 0, 1]) == bytes.fromhex("0100000000000001")
    numpy = pytest.importorskip("numpy")
    assert pack([numpy.int64(-2), numpy.uint8(3), 0, 0, 9]) == bytes.fromhex("feffffff03000009")
    assert pack((7, 0, 0, 0, 0)) == bytes.fromhex("0700000000000000")
    for bad in [[1.5, 0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, "1"], [0, 0, 0, 0, 256]]:
        with pytest.raises(AsmSyntaxError) as err:
            pack(bad)
        assert str(err.value).startswith(f"in line 6: {key} ")
        assert "\n" not in str(err.value)

    key2 = uname("oddfmt")
    asm.Abi("OddFmt", (asm.NopAbi,), {"mnemonic": key2, "bytes_fmt": "QB"})
    with pytest.raises(AsmSyntaxError) as err:
        bytes(Abi.parse(key2, 1))
    assert str(err.value).startswith(f"in line 1: {key2} ")


def test_modified_builtin_classes(asm, Abi, monkeypatch, AsmSyntaxError):
    monkeypatch.setattr(asm.AddAbi, "op_code", 0x77)
    assert Abi.compile("add %A0 %A1 %A2\nsub %A0 %A1 %A2")[24:] == bytes.fromhex(
        "0000000000771209" "0000000000551209"
    )
    monkeypatch.setattr(asm.NopAbi, "_raw", lambda self: [1, 2, 3, 4, 5])
    assert Abi.compile("nop\nstop")[24:] == bytes.fromhex("0100000002030405" "00000000000000ff")
    monkeypatch.setattr(asm.CapSetAbi, "mnemonic", "capset")
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("caps 1")
    assert str(err.value) == "in line 3: capset 1 \ncapset [mode], [reg]"
    monkeypatch.setattr(asm.BaseAbi, "bytes_fmt", "IBBBB")
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("witi -1")
    assert str(err.value).startswith("in line 3: witi -1 ")
    monkeypatch.setattr(asm.JrAbi, "abi_count", 2)
    assert Abi.compile("jr %A3\n.l\njali .l")[24:] == bytes.fromhex(
        "0000000003000021" "0000000000000000" "0000000005000020"
    )
    monkeypatch.undo()
    assert Abi.compile("add %A0 %A1 %A2\nnop\nwiti -1\njr %A3\ncaps 1 %A0")[24:] == bytes.fromhex(
        "0000000000aa1209" "0000000000000000" "ffffffff00000031"
        "0000000003000021" + "00" * 16 + "0000000001000080"
    )


# --- statement objects --------------------------------------------------------------


def test_raw_is_a_fresh_read_only_view(Abi):
    stmt = Abi.parse("movi %A1 5")
    assert list(stmt.raw) == [5, 1, 0, 0, 1]
    stmt.src = "6"
    assert list(stmt.raw) == [6, 1, 0, 0, 1]
    with pytest.raises(AttributeError):
        stmt.raw = [0]


def test_live_operand_attributes(Abi):
    stmt = Abi.parse("mov %A0 %A1")
    stmt.src = "%A2"
    assert bytes(stmt) == bytes.fromhex("0000000000002002")
    stmt = Abi.parse("add %A0 %A1 %A2", 3)
    stmt.op_id = 5
    assert bytes(stmt) == bytes.fromhex("0000000000aa1205")
    stmt = Abi.parse("lopi 1 $0")
    stmt.loop_reg = 1
    Abi.compile("nop")
    assert bytes(stmt) == bytes.fromhex("0100000003001033")
    stmt = Abi.parse("nop")
    stmt._raw = lambda: [9, 0, 0, 0, 0]
    assert bytes(stmt) == bytes.fromhex("0900000000000000")


def test_named_operands(asm):
    stmt = asm.MovAbi(target="%A0", src="%A1", line_num=4)
    assert stmt.abi_param == () and stmt.line_num == 4
    assert stmt.target == "%A0" and stmt.src == "%A1"
    assert bytes(stmt) == bytes.fromhex("0000000000001002")
    stmt = asm.CapiAbi("1", "2", "3", ply_len="4", mode="5")
    assert stmt.abi_param == ("1", "2", "3") and stmt.line_num == -1
    assert bytes(stmt) == bytes.fromhex("04000300020001b5")


def test_length_and_truth(Abi):
    assert len(Abi.parse("none")) == 0 and not Abi.parse("none")
    assert not Abi.parse("# c")
    assert len(Abi.parse("nop")) == 1 and Abi.parse("nop")
    assert len(Abi.parse("jj %A0 %A1")) == 3
    assert len(Abi.parse("plyiddr 0 0 0 0 0 0 0")) == 2


def test_iteration(Abi, AsmSyntaxError):
    stmt = Abi.parse("pth 2 0x123456789")
    assert list(stmt) == [1, 0, 2, 131, 0x23456789, 0, 0, 192]
    stmt = Abi.parse("jal %a3")
    with pytest.raises(AsmSyntaxError):
        iter(stmt)
    stmt = Abi.parse("movi %A1 7")
    it = iter(stmt)
    stmt.src = "8"
    assert list(it) == [7, 1, 0, 0, 1]


# --- the label table ----------------------------------------------------------------


def test_label_table_is_a_mutable_mapping(Abi, AsmSyntaxError):
    table = Abi.jump_symbol
    assert isinstance(table, collections.abc.MutableMapping)
    Abi.compile(".a\nnop\n.B\nnop")
    assert len(table) == 7
    assert list(table) == ["$0", "$1", "$2", "$3", ".a", "$4", ".b"]
    assert list(table.keys()) == list(table)
    assert list(table.values()) == [0, 1, 2, 3, 3, 4, 4]
    assert list(table.items())[4] == (".a", 3)
    assert ".b" in table and ".B" not in table and "$5" not in table
    assert table[".b"] == 4 and table.get(".zz") is None and table.get(".zz", 9) == 9
    with pytest.raises(KeyError):
        table[".zz"]
    assert table == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".a": 3, "$4": 4, ".b": 4}
    table[".c"] = 40
    del table[".a"]
    assert list(table)[-1] == ".c" and ".a" not in table and len(table) == 7
    assert bytes(Abi.parse("jali .C")) == bytes.fromhex("0000000028000020")
    with pytest.raises(AsmSyntaxError):
        bytes(Abi.parse("jali .a"))
    with pytest.raises(KeyError):
        del table[".a"]
    table.clear()
    assert len(table) == 0 and dict(table) == {}
    with pytest.raises(AsmSyntaxError):
        bytes(Abi.parse("jali .b"))
    Abi.compile("nop")
    assert Abi.jump_symbol is table and dict(table) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3}


def test_caller_comment_and_label_classes(asm, Abi, uname):
    rem = uname("rem")
    lbl = uname("lbl")
    asm.Abi("MyComment", (asm.CommentFlag,), {"mnemonic": rem})
    asm.Abi("MyLabel", (asm.SectionFlag,), {"mnemonic": lbl})
    image = Abi.compile(f"{rem} 1 2\n{lbl.upper()} .Here x\nnop\njali .here")
    assert image[24:] == bytes.fromhex("0000000000000000" "0000000003000020")
    assert dict(Abi.jump_symbol) == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, ".here": 3, "$4": 4}


def test_packing_reads_the_table_as_it_stands(asm, Abi, uname):
    # A caller's statement that writes the label table while it is packed:
    # statements packed after it see the new value.
    key = uname("poke")

    class Poke(asm.NopAbi):
        mnemonic = key

        def _raw(self):
            Abi.jump_symbol[".x"] = 42
            return [0, 0, 0, 0, 0x7D]

    image = Abi.compile(f".x\njali .x\n{key}\njali .x\nlopi 1 .X")
    assert image[24:] == bytes.fromhex(
        "0000000003000020" "000000000000007d" "000000002a000020" "010000002a000033"
    )
    assert Abi.jump_symbol[".x"] == 42


def test_word_count_is_read_from_the_statement(asm, Abi, uname):
    key = uname("var")

    class Var(asm.NopAbi):
        mnemonic = key

        def _init(self, count, *rest, **named):
            self.abi_count = int(count)

        def _raw(self):
            return [self.abi_count, 0, 0, 0, 0x7C] * self.abi_count

    image = Abi.compile(f"{key} 2\n.a\n{key} 0\n{key} 1\njali .a")
    assert image[24:] == bytes.fromhex(
        "020000000000007c" "020000000000007c" "010000000000007c" "0000000005000020"
    )
    assert Abi.jump_symbol["$4"] == 5 and Abi.jump_symbol["$5"] == 5


def test_failures_of_a_callers_raw_pass_unchanged(asm, Abi, uname):
    key = uname("boom")

    class Boom(asm.NopAbi):
        mnemonic = key

        def _raw(self):
            raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError):
        Abi.compile(f"nop\n{key}")
    with pytest.raises(ZeroDivisionError):
        bytes(Abi.parse(key))
    with pytest.raises(ZeroDivisionError):
        iter(Abi.parse(key))


def test_rebound_label_table(Abi, monkeypatch):
    mine = {".old": 1}
    monkeypatch.setattr(Abi, "jump_symbol", mine)
    Abi.compile("nop\n.e\njali .e")
    assert mine == {"$0": 0, "$1": 1, "$2": 2, "$3": 3, "$4": 4, ".e": 4}
    mine[".e"] = 9
    assert bytes(Abi.parse("jali .e")) == bytes.fromhex("0000000009000020")


def test_more_mapping_operations(Abi):
    Abi.compile(".a\nnop")
    table = Abi.jump_symbol
    assert table.pop(".a") == 3 and ".a" not in table
    assert table.pop(".a", None) is None
    assert table.setdefault(".b", 8) == 8 and table[".b"] == 8
    assert table.setdefault(".b", 9) == 8
    table.update({".c": 10}, d=11)
    assert table[".c"] == 10 and table["d"] == 11
    assert list(table) == ["$0", "$1", "$2", "$3", ".b", ".c", "d"]
    assert bytes(Abi.parse("jali .C")) == bytes.fromhex("000000000a000020")


def test_failing_header_line(Abi, monkeypatch, AsmSyntaxError):
    monkeypatch.setattr(Abi, "header_instructions", ["caps 1 %PCD", "caps 1 %XX"])
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile("nop")
    assert str(err.value) == "in line 1: caps 1, %XX \nreg %XX con`t be found"


def test_init_receives_operands_and_named_arguments(asm, Abi, uname):
    key = uname("spy")

    class Spy(asm.NopAbi):
        mnemonic = key

        def _init(self, *operands, **named):
            self.seen = (operands, named)

    assert Abi.parse(f"{key} a,b", 4).seen == (("a", "b"), {"line_num": 4})
    assert Spy("x", flag=1).seen == (("x",), {"flag": 1})
    stmt = Spy(line_num=2)
    assert stmt.seen == ((), {"line_num": 2}) and stmt.line_num == 2 and stmt.abi_param == ()
    # Built-in statements ignore surplus operands and named arguments alike.
    assert bytes(asm.MovAbi("%A0", "%A1", "%A2", extra="x")) == bytes.fromhex("0000000000001002")
    assert bytes(asm.NopAbi(1, 2, foo=3)) == bytes(8)
