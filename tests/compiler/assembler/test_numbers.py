"""Number literals of any length: exact values on either side of the sizes where the reading
changes method (64 bits, the limbs of the power-of-two bases, the decimal split and its fast
products), and the low bits that a field keeps of a long literal."""

import decimal as dec
import random
import struct

import pytest


@pytest.fixture
def stmt(Abi):
    return Abi.parse("nop 1 2", 9)


def decimal(text):
    """int() of a decimal text of any length, below the host's limit on decimal text."""
    sign, digits = (-1, text[1:]) if text[:1] == "-" else (1, text)
    value = 0
    for i in range(0, len(digits), 1000):
        chunk = digits[i : i + 1000]
        value = value * 10 ** len(chunk) + int(chunk)
    return sign * value


def random_digits(n, alphabet, seed):
    rnd = random.Random(seed)
    return rnd.choice(alphabet[1:]) + "".join(rnd.choice(alphabet) for _ in range(n - 1))


DECIMAL_LENGTHS = [18, 19, 20, 38, 39, 40, 600, 1000, 3799, 3800, 3801, 7600, 7601, 15201, 40000]


@pytest.mark.parametrize("n", DECIMAL_LENGTHS)
def test_long_decimals_are_exact(stmt, n):
    # Random digits, all nines (carries through every limb) and a power of ten.
    for text in (random_digits(n, "0123456789", n), "9" * n, "1" + "0" * (n - 1)):
        assert stmt.get_real_value(text) == decimal(text)
        assert stmt.get_real_value("-" + text) == -decimal(text)
    nines = "9" * n
    assert stmt.get_real_value(nines) == 10**n - 1
    assert stmt.get_real_value("000" + nines) == 10**n - 1


@pytest.mark.parametrize("k", [63, 64, 65, 128, 2048, 6400, 12600, 12700, 25300, 60000, 130000])
def test_decimal_powers_of_two(stmt, k):
    # 2^k - 1 and 2^k in decimal: carries and borrows run through whole limbs of the result.
    with dec.localcontext() as ctx:
        ctx.prec = k // 3 + 10
        power = dec.Decimal(2) ** k
        for text, value in [(str(power), 2**k), (str(power - 1), 2**k - 1), (str(power + 1), 2**k + 1)]:
            assert stmt.get_real_value(text) == value
            assert stmt.get_real_value("-" + text) == -value


@pytest.mark.parametrize(
    "prefix, base, alphabet, lengths",
    [
        ("0x", 16, "0123456789abcdefABCDEF", [15, 16, 17, 31, 32, 33, 1000, 10001]),
        ("0o", 8, "01234567", [10, 11, 21, 22, 32, 33, 100, 10001]),
        ("0b", 2, "01", [62, 63, 64, 65, 96, 97, 1000, 10001]),
    ],
)
def test_long_power_of_two_literals_are_exact(stmt, prefix, base, alphabet, lengths):
    for n in lengths:
        digits = random_digits(n, alphabet, n)
        assert stmt.get_real_value(prefix + digits) == int(digits, base)
        top = alphabet[base - 1]
        assert stmt.get_real_value(prefix + top * n) == base**n - 1
        assert stmt.get_real_value(prefix + "1" + "0" * n) == base**n


def test_underscores_and_white_space_in_long_literals(stmt):
    groups = "_".join(["123"] * 3000)  # 9000 digits in groups of three
    assert stmt.get_real_value(groups) == decimal("123" * 3000)
    assert stmt.get_real_value("\t-" + groups + "\t\n") == -decimal("123" * 3000)
    hex_groups = "_".join(["fF"] * 3000)
    assert stmt.get_real_value("0x_" + hex_groups) == 16**6000 - 1
    assert stmt.get_real_value("0o_" + "7_" * 4000 + "7\t") == 8**4001 - 1
    assert stmt.get_cache_addr("&0b" + "1" * 5000) == 2**5000 - 1
    assert stmt.get_cache_addr("&-" + "1" * 5000) == -decimal("1" * 5000)


@pytest.mark.parametrize(
    "text",
    [
        "9" * 10000 + "a",
        "9" * 5000 + "__" + "9" * 5000,
        "9" * 10000 + "_",
        "0x" + "f" * 10000 + "g",
        "0o" + "7" * 10000 + "8",
        "0b" + "1" * 10000 + "2",
        "-" + "1" * 10000 + "-",
    ],
)
def test_malformed_long_literals(stmt, AsmSyntaxError, text):
    with pytest.raises(AsmSyntaxError) as err:
        stmt.get_real_value(text)
    assert str(err.value) == f"in line 9: nop 1, 2 \nreg {text} con`t be format"


def pth_words(chnl, threshold):
    low = threshold & (2**64 - 1)
    return struct.pack("<IHBB", low >> 32, 0, chnl, 0x83) + struct.pack(
        "<IHBB", low & 0xFFFFFFFF, 0, 0, 0xC0
    )


@pytest.mark.parametrize(
    "literal, value",
    [
        ("0x" + "0123456789abcdef" * 6250, int("0123456789abcdef" * 6250, 16)),
        ("0b1" + "01" * 50000, int("1" + "01" * 50000, 2)),
        ("0o" + "7" * 30000, 8**30000 - 1),
        ("1234567890" * 2000, decimal("1234567890" * 2000)),
        ("-" + "9" * 20000, -(10**20000 - 1)),
    ],
    ids=["hex", "bin", "oct", "dec", "negative"],
)
def test_threshold_keeps_the_low_64_bits_of_a_long_literal(Abi, header, literal, value):
    expect = pth_words(2, value)
    assert Abi.compile(f"pth 2 {literal}") == header + expect
    assert bytes(Abi.parse(f"pth 2 {literal}", 3)) == expect


def test_long_value_outside_its_field(Abi, AsmSyntaxError):
    literal = "0x1" + "0" * 40
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"movi %A0 {literal}")
    assert str(err.value) == (
        f"in line 3: movi %A0, {literal} does not fit: src {literal} ({16**40}) is outside"
        " -2147483648 to 2147483647"
    )


@pytest.mark.parametrize("k", [64, 2047, 2048, 2049, 4096, 8191, 30000, 70000])
def test_long_value_outside_its_field_is_written_in_full(Abi, AsmSyntaxError, k):
    # The decimal text of the value in the packing error, written from the binary form: 2^k - 1,
    # 2^k and 2^k + 1 carry through every limb; a hexadecimal literal of random digits.
    with dec.localcontext() as ctx:
        ctx.prec = k // 3 + 10
        power = dec.Decimal(2) ** k
        texts = [str(power - 1), str(power), "-" + str(power + 1)]
    # Powers of ten and their neighbours: groups of nines and of zeros.
    texts += ["1" + "0" * (k // 3), "9" * (k // 3), "1" + "0" * (k // 6) + "1" + "0" * (k // 6)]
    digits = random_digits(k // 4, "0123456789abcdef", k)
    cases = [(t, t) for t in texts] + [("0x" + digits, str(dec.Decimal(int(digits, 16))))]
    for literal, value in cases:
        with pytest.raises(AsmSyntaxError) as err:
            Abi.compile(f"swi {literal} &3")
        # A decimal literal is its own decimal text; a hexadecimal one is followed by it.
        shown = literal if literal == value else f"{literal} ({value})"
        assert str(err.value) == (
            f"in line 3: swi {literal}, &3 does not fit: value {shown} is outside"
            " -2147483648 to 2147483647"
        )


@pytest.mark.parametrize("target", ["$" + "9" * 5000, "$" + "9" * 30 + "_9", "$1" + "0" * 40 + "x"])
def test_long_statement_number_is_no_target(Abi, AsmSyntaxError, target):
    with pytest.raises(AsmSyntaxError) as err:
        Abi.compile(f"jali {target}")
    assert str(err.value) == f"in line 3: jali {target} \nabi addr {target} con`t be format"
