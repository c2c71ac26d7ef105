"""The statement registry: its 86 keys in definition order, the class of each
key, its base and the class attributes the packing reads."""

import pytest

from tests.support.child import python_output

# key, class name, base class name, in definition order.
REGISTRY = [
    ("none", "BaseAbi", None),
    ("commentflag", "CommentFlag", "BaseAbi"),
    ("sectionflag", "SectionFlag", "BaseAbi"),
    ("nop", "NopAbi", "BaseAbi"),
    ("stop", "StopAbi", "NopAbi"),
    ("mov", "MovAbi", "NopAbi"),
    ("movi", "MoviAbi", "NopAbi"),
    ("dbg", "DbgAbi", "NopAbi"),
    ("swi", "SwiAbi", "NopAbi"),
    ("sw", "SwAbi", "NopAbi"),
    ("lw", "LwAbi", "NopAbi"),
    ("add", "AddAbi", "NopAbi"),
    ("addi", "AddiAbi", "NopAbi"),
    ("sub", "SubAbi", "AddAbi"),
    ("subi", "SubiAbi", "AddiAbi"),
    ("mul", "MulAbi", "AddAbi"),
    ("muli", "MuliAbi", "AddiAbi"),
    ("sll", "SllAbi", "AddAbi"),
    ("slli", "SlliAbi", "AddiAbi"),
    ("srl", "SrlAbi", "AddAbi"),
    ("srli", "SrliAbi", "AddiAbi"),
    ("not", "NotAbi", "NopAbi"),
    ("and", "AndAbi", "AddAbi"),
    ("andi", "AndiAbi", "AddiAbi"),
    ("or", "OrAbi", "AddAbi"),
    ("ori", "OriAbi", "AddiAbi"),
    ("xor", "XorAbi", "AddAbi"),
    ("xori", "XoriAbi", "AddiAbi"),
    ("eq", "EqAbi", "AddAbi"),
    ("eqi", "EqiAbi", "AddiAbi"),
    ("sltu", "SltuAbi", "AddAbi"),
    ("sltiu", "SltiuAbi", "AddiAbi"),
    ("jal", "JalAbi", "NopAbi"),
    ("jali", "JaliAbi", "NopAbi"),
    ("jr", "JrAbi", "JalAbi"),
    ("j", "JAbi", "JaliAbi"),
    ("blt", "BltAbi", "NopAbi"),
    ("blti", "BltiAbi", "NopAbi"),
    ("beq", "BeqAbi", "BltAbi"),
    ("beqi", "BeqiAbi", "BltiAbi"),
    ("bnqi", "BnqiAbi", "BltiAbi"),
    ("jeq", "JeqAbi", "NopAbi"),
    ("jeqi", "JeqiAbi", "NopAbi"),
    ("jj", "JjAbi", "JeqAbi"),
    ("jji", "JjiAbi", "JaliAbi"),
    ("cse", "CseAbi", "NopAbi"),
    ("csei", "CseiAbi", "NopAbi"),
    ("jsw", "JswAbi", "NopAbi"),
    ("wtg", "WtgAbi", "NopAbi"),
    ("gtsi", "GtsiAbi", "NopAbi"),
    ("wit", "WitAbi", "NopAbi"),
    ("witi", "WitiAbi", "NopAbi"),
    ("wnt", "WntAbi", "NopAbi"),
    ("lop", "LopAbi", "NopAbi"),
    ("lopi", "LopiAbi", "NopAbi"),
    ("lopd", "LopdAbi", "LopAbi"),
    ("lopid", "LopidAbi", "LopiAbi"),
    ("lopt", "LoptAbi", "LopAbi"),
    ("lopit", "LopitAbi", "LopiAbi"),
    ("lopq", "LopqAbi", "LopAbi"),
    ("lopiq", "LopiqAbi", "LopiAbi"),
    ("jmov", "JmovAbi", "NopAbi"),
    ("elw", "ElwAbi", "NopAbi"),
    ("eclr", "EclrAbi", "NopAbi"),
    ("nlw", "NlwAbi", "NopAbi"),
    ("vxw", "VxwAbi", "NopAbi"),
    ("wjr", "WjrAbi", "NopAbi"),
    ("caps", "CapSetAbi", "NopAbi"),
    ("cap", "CapAbi", "NopAbi"),
    ("capi", "CapiAbi", "NopAbi"),
    ("capi16", "Capi16Abi", "NopAbi"),
    ("capj", "CapjAbi", "CapAbi"),
    ("capij", "CapijAbi", "CapiAbi"),
    ("pth", "PthAbi", "NopAbi"),
    ("prot", "ProtAbi", "NopAbi"),
    ("fms", "FmsAbi", "NopAbi"),
    ("fmsi", "FmsiAbi", "NopAbi"),
    ("fma", "FmaAbi", "FmsAbi"),
    ("fmai", "FmaiAbi", "FmsiAbi"),
    ("ply", "PlyAbi", "NopAbi"),
    ("plyi", "PlyiAbi", "NopAbi"),
    ("plyic", "PlyicAbi", "PlyiAbi"),
    ("plyiddr", "PlyiDDRAbi", "NopAbi"),
    ("lodiddr", "LodiDDRAbi", "PlyiDDRAbi"),
    ("frst", "FrstAbi", "NopAbi"),
    ("drst", "DrstAbi", "NopAbi"),
]

KEYS = [key for key, _, _ in REGISTRY]

# Words and layout of every class: key -> (abi_count, bytes_fmt, mnemonic).
LAYOUT = {
    "none": (0, "iBBBB", "none"),
    "commentflag": (0, "iBBBB", "none"),
    "sectionflag": (0, "iBBBB", "none"),
    "nop": (1, "iBBBB", "nop"),
    "stop": (1, "iBBBB", "stop"),
    "caps": (1, "iHBB", "caps"),
    "jali": (1, "IHBB", "jali"),
    "jr": (3, "iBBBB", "jr"),
    "j": (3, "IHBB", "j"),
    "jj": (3, "iBBBB", "jj"),
    "jji": (3, "IHBB", "jji"),
    "blti": (1, "IHBB", "blti"),
    "beqi": (1, "IHBB", "beqi"),
    "bnqi": (1, "IHBB", "bnqi"),
    "jeqi": (1, "IHBB", "jeqi"),
    "csei": (1, "IHBB", "csei"),
    "lopi": (1, "IHBB", "lopi"),
    "lopid": (1, "IHBB", "lopid"),
    "lopit": (1, "IHBB", "lopit"),
    "lopiq": (1, "IHBB", "lopiq"),
    "drst": (1, "IBBBB", "drst"),
    "capi": (1, "HHHBB", "capi"),
    "capij": (1, "HHHBB", "capij"),
    "capi16": (1, "BBBBBHB", "capi16"),
    "pth": (2, "IHBB", "pth"),
    "prot": (2, "iHBB", "prot"),
    "gtsi": (2, "IBBBB", "gtsi"),
    "plyi": (2, "IBBBB", "plyi"),
    "plyic": (2, "IBBBB", "plyic"),
    "fmsi": (2, "IHBB", "fmsi"),
    "fmai": (2, "IHBB", "fmai"),
    "plyiddr": (2, "IHBB", "plyiddr"),
    "lodiddr": (2, "IHBB", "lodiddr"),
}

OP_IDS = {
    "add": (9, 170), "addi": (8, 170), "sub": (9, 85), "subi": (8, 85),
    "mul": (11, 0), "muli": (10, 0), "sll": (13, 170), "slli": (12, 170),
    "srl": (13, 85), "srli": (12, 85), "and": (16, 170), "andi": (15, 170),
    "or": (16, 85), "ori": (15, 85), "xor": (16, 165), "xori": (15, 165),
    "eq": (18, 0), "eqi": (17, 0), "sltu": (20, 0), "sltiu": (19, 0),
    "blt": (36, None), "blti": (34, None), "beq": (37, None), "beqi": (43, None),
    "bnqi": (35, None), "gtsi": (69, None), "fms": (65, None), "fmsi": (64, None),
    "fma": (67, None), "fmai": (66, None), "plyi": (69, None), "plyic": (70, None),
    "plyiddr": (74, None), "lodiddr": (74, None),
}

LOOP_REGS = {
    "lop": 0, "lopd": 1, "lopt": 2, "lopq": 3,
    "lopi": 0, "lopid": 1, "lopit": 2, "lopiq": 3,
}

ENABLE_JUDG = {"cap": 0, "capi": 0, "capi16": 0, "capj": 1, "capij": 1}


def test_registry_order(Abi):
    # Read in a fresh interpreter: the order is the one the load leaves, before
    # any test has touched the registry.
    assert len(KEYS) == 86 and len(set(KEYS)) == 86
    assert isinstance(Abi.abi_map, dict)
    code = "import tarvik.compiler.assembler as a; print(' '.join(a.Abi.abi_map))"
    assert python_output(code).split() == KEYS


@pytest.mark.parametrize("key, name, base", REGISTRY)
def test_class_of_key(asm, Abi, key, name, base):
    cls = Abi.abi_map[key]
    assert cls.__name__ == name
    assert getattr(asm, name) is cls
    assert type(cls) is Abi
    if base is None:
        assert cls.__bases__ == (object,)
    else:
        assert cls.__bases__ == (getattr(asm, base),)
        assert issubclass(cls, asm.BaseAbi)


@pytest.mark.parametrize("key", KEYS)
def test_layout_of_key(Abi, key):
    count, fmt, mnemonic = LAYOUT.get(key, (1, "iBBBB", key))
    cls = Abi.abi_map[key]
    assert (cls.abi_count, cls.bytes_fmt, cls.mnemonic) == (count, fmt, mnemonic)


@pytest.mark.parametrize("key, ids", sorted(OP_IDS.items()))
def test_op_ids(Abi, key, ids):
    cls = Abi.abi_map[key]
    op_id, op_code = ids
    assert cls.op_id == op_id
    if op_code is not None:
        assert cls.op_code == op_code


@pytest.mark.parametrize("key, loop_reg", sorted(LOOP_REGS.items()))
def test_loop_regs(Abi, key, loop_reg):
    assert Abi.abi_map[key].loop_reg == loop_reg


@pytest.mark.parametrize("key, flag", sorted(ENABLE_JUDG.items()))
def test_enable_judg(Abi, key, flag):
    assert Abi.abi_map[key].enable_judg == flag


def test_subclasses_set_only_their_own_attributes(asm):
    # Family members take their hooks from the head of the family.
    for name, head in [("SubAbi", "AddAbi"), ("SltiuAbi", "AddiAbi"), ("BeqAbi", "BltAbi"),
                       ("BnqiAbi", "BltiAbi"), ("LopqAbi", "LopAbi"), ("LopidAbi", "LopiAbi"),
                       ("CapjAbi", "CapAbi"), ("CapijAbi", "CapiAbi"), ("PlyicAbi", "PlyiAbi"),
                       ("FmaiAbi", "FmsiAbi"), ("JjAbi", "JeqAbi")]:
        cls = getattr(asm, name)
        assert "_init" not in vars(cls), name
        assert cls._init is getattr(asm, head)._init
    for name in ["SubAbi", "SltiuAbi", "BeqAbi", "BnqiAbi", "LopqAbi", "LopidAbi",
                 "CapjAbi", "CapijAbi", "PlyicAbi", "FmaiAbi"]:
        assert "_raw" not in vars(getattr(asm, name)), name
    assert "_raw" not in vars(asm.LodiDDRAbi) and "_init" in vars(asm.LodiDDRAbi)
    assert "_raw" in vars(asm.JrAbi) and "_init" not in vars(asm.JrAbi)
    assert asm.CommentFlag._init is asm.BaseAbi._init
    assert "_init" in vars(asm.SectionFlag) and "_raw" not in vars(asm.SectionFlag)
    assert "_init" not in vars(asm.NopAbi) and "_raw" in vars(asm.NopAbi)


def test_the_error_class(asm):
    err = asm.AsmSyntaxError("in line 3: x")
    assert isinstance(err, SyntaxError)
    assert asm.AsmSyntaxError.__bases__ == (SyntaxError,)
    assert str(err) == "in line 3: x"
    assert err.args == ("in line 3: x",)


def test_abi_is_a_metaclass(asm):
    assert asm.Abi.__bases__ == (type,)
    assert isinstance(asm.NopAbi, type)
    assert type(asm.CommentFlag) is asm.Abi and type(asm.SectionFlag) is asm.Abi
