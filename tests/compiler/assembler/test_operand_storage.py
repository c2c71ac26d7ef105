"""What each _init stores: the attributes in the order it sets them, under their own names,
renamed, upper-cased or as fixed texts, and nothing for the statements that refuse."""

import pytest

# Set by the constructor before _init runs.
CONSTRUCTOR = {"reg_symbol", "event_symbol", "abi_param", "line_num"}


def stored(statement):
    return [(k, v) for k, v in vars(statement).items() if k not in CONSTRUCTOR]


@pytest.mark.parametrize(
    "line, attrs",
    [
        ("mov %a1 %wa", [("target", "%A1"), ("src", "%WA")]),
        ("movi %a1 0xab", [("target", "%A1"), ("src", "0xab")]),
        ("dbg %s0", [("target", "%S0")]),
        ("swi 5 &3", [("value", "5"), ("offset", "&3")]),
        ("lw %A2 &7", [("target", "%A2"), ("offset", "&7")]),
        ("subi %A3 %A4 -7", [("target", "%A3"), ("src", "%A4"), ("value", "-7")]),
        ("beq %A1 %A2 %A3", [("a", "%A1"), ("b", "%A2"), ("c", "%A3")]),
        ("bnqi %A1 5 .x", [("reg_a", "%A1"), ("imm", "5"), ("addr", ".x")]),
        ("jj %A1 %A2", [("reg", "%A1"), ("addr_reg", "%A2")]),
        ("lopiq 9 .x", [("value", "9"), ("addr", ".x")]),
        ("capij 1 2 3 4 5",
         [("chnl", "1"), ("delay", "2"), ("cap_len", "3"), ("ply_len", "4"), ("mode", "5")]),
        ("plyic 1 2 3 4 5 6 7",
         [("frame", "1"), ("addr", "2"), ("length", "3"), ("amp", "4"), ("bias", "5"),
          ("freq", "6"), ("phase", "7")]),
        ("fmai d f p", [("freq", "f"), ("phase", "p"), ("dds_id", "d")]),
        ("plyiddr a b c d e f g",
         [("last_page", "b"), ("times", "c"), ("addr", "a"), ("delay", "d"), ("mode", "e"),
          ("is_load", "0"), ("fifo", "f"), ("has_load", "g")]),
        ("lodiddr a b c d",
         [("last_page", "b"), ("times", "c"), ("addr", "a"), ("delay", "0"), ("mode", "0b0"),
          ("is_load", "0b1"), ("fifo", "d"), ("has_load", "0")]),
        ("wtg 1 2", []),
        ("wjr", []),
    ],
)
def test_stored_attributes_in_order(Abi, line, attrs):
    assert stored(Abi.parse(line, 1)) == attrs


@pytest.mark.parametrize(
    "cls_name, operands", [("CseAbi", ["%A1"]), ("FmsAbi", ["1"]), ("FmaAbi", ["1"]), ("PlyAbi", [])]
)
def test_refusing_init_stores_nothing(asm, cls_name, operands):
    cls = getattr(asm, cls_name)
    statement = cls.__new__(cls)
    statement.line_num, statement.abi_param = 1, tuple(operands)
    with pytest.raises(RuntimeError):
        cls._init(statement, *operands)
    assert stored(statement) == []
