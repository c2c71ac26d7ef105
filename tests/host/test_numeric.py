"""The C++ host helpers agree with the host's own arithmetic and text on awkward values."""

import math

import pytest

from tarvik import _hostcheck as h

HALVES = [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1e15 + 0.5, -(2.0**52) - 0.5, 2.0**53 + 2]
AWKWARD = HALVES + [0.0, -0.0, 0.49999999999999994, 1e300, -1e300, 123.456, -7.999999999]
NON_FINITE = [math.nan, math.inf, -math.inf]


def outcome(fn, *args):
    """The value, or the exception class and message, so errors compare like results."""
    try:
        return fn(*args)
    except Exception as e:  # noqa: BLE001 - any host error is part of the comparison
        return type(e), str(e)


@pytest.mark.parametrize("x", AWKWARD + NON_FINITE)
@pytest.mark.parametrize(
    "ours, host",
    [(h.round, round), (h.trunc, int), (h.ceil, math.ceil)],
    ids=["round", "int", "ceil"],
)
def test_float_to_int_matches_host(ours, host, x):
    assert outcome(ours, x) == outcome(host, x)


INT_PAIRS = [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (5, 0), (-(2**63), -1), (-(2**63), 1),
             (2**63 - 1, -3), (-1, 2**63 - 1)]


@pytest.mark.parametrize("a, b", INT_PAIRS)
def test_integer_floor_division_and_modulo(a, b):
    div = outcome(h.floordiv, a, b)
    if (a, b) == (-(2**63), -1):
        assert div[0] is OverflowError  # the quotient leaves int64: refused, never wrapped
    else:
        assert div == outcome(lambda x, y: x // y, a, b)
    assert type(outcome(h.floormod, a, b)) is type(outcome(lambda x, y: x % y, a, b))
    if b != 0:
        assert h.floormod(a, b) == a % b


FLOAT_PAIRS = [(7.5, 2.0), (-7.5, 2.0), (7.5, -2.0), (-0.0, 3.0), (0.0, -3.0), (1e308, 1e-308),
               (5.0, math.inf), (-5.0, math.inf), (math.nan, 2.0), (3.0, 0.0), (-1e-300, 1.0)]


@pytest.mark.parametrize("a, b", FLOAT_PAIRS)
def test_float_floor_division_and_modulo(a, b):
    for ours, host in [(h.float_floordiv, lambda x, y: x // y), (h.float_mod, lambda x, y: x % y)]:
        got, want = outcome(ours, a, b), outcome(host, a, b)
        if isinstance(want, float):
            assert repr(got) == repr(want)  # sign of zero and NaN included
        else:
            assert got == want


@pytest.mark.parametrize("value, count", [(1, 0), (1, 63), (1, 64), (3, 200), (-5, 3), (2**40, 30),
                                          (1, -1)])
def test_shift_is_unbounded(value, count):
    assert outcome(h.shl, value, count) == outcome(lambda v, c: v << c, value, count)


@pytest.mark.parametrize("value, bits", [(2**70 + 5, 64), (-1, 8), (0xABCD, 4), (-(2**65), 70)])
def test_low_bits(value, bits):
    assert h.low_bits(value, bits) == value & ((1 << bits) - 1)


@pytest.mark.parametrize("x", [0.1, 2.0, 1e-6, 1e16, 16383.5, -0.0, 5e-324, 1.7976931348623157e308]
                         + NON_FINITE)
def test_float_text_is_shortest_round_trip(x):
    assert h.repr_double(x) == repr(x)


@pytest.mark.parametrize("value, spec", [(255, "08X"), (-1, "08X"), (2**70, "032b"), (5, "04b"),
                                         (10, "#x"), (3.0, ""), (None, ""), ("ab", " <6")])
def test_format_specs_are_the_hosts(value, spec):
    assert h.format(value, spec) == format(value, spec)


class WithIndex:
    def __index__(self):
        return 7


@pytest.mark.parametrize("value, expected", [(3, 3.0), (True, 1.0), (2.5, 2.5), (WithIndex(), 7.0)])
def test_float_conversion_accepts_numbers(value, expected):
    assert h.to_float(value) == expected


@pytest.mark.parametrize("value", ["1.0", b"1", None, [1.0]])
def test_float_conversion_refuses_the_rest_naming_the_argument(value):
    with pytest.raises(TypeError, match=rf"^value must be a real number, not {type(value).__name__}$"):
        h.to_float(value)


def test_float_conversion_of_a_huge_int_raises_the_hosts_overflow():
    with pytest.raises(OverflowError):
        h.to_float(10**400)
