"""tarvik._hostcheck is installed with the package: wrong calls raise, they never end the process.

Each case runs in a fresh interpreter, so a call that crashes shows as a signal, not as a lost
test run.
"""

import pytest

from tests.support.child import python_output

PARAMS = {"round": "x", "trunc": "x", "ceil": "x", "to_float": "value", "repr_double": "x",
          "floordiv": "a, b", "floormod": "a, b", "float_floordiv": "a, b", "float_mod": "a, b",
          "shl": "a, b", "low_bits": "a, b", "format": "value, spec"}

SCRIPT = """
import tarvik._hostcheck as h
for call in {calls!r}:
    try:
        print(repr(eval("h." + call)))
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
"""


def run_calls(*calls):
    """The output lines of the calls, one each; fails when the interpreter did not end cleanly."""
    return python_output(SCRIPT.format(calls=calls)).splitlines()


@pytest.mark.parametrize("name, params", PARAMS.items())
def test_wrong_argument_counts_and_keywords(name, params):
    # The helpers take positional-only parameters: the texts are those of the same `def`.
    arity = params.count(",") + 1
    too_many = ", ".join(["1"] * (arity + 1))
    first = params.split(",")[0]
    calls = [f"{name}()", f"{name}({too_many})", f"{name}({first}=1)"]
    twin = {}
    exec(f"def {name}({params}, /): pass", twin)
    expected = []
    for call in calls:
        try:
            eval(call, twin)
        except TypeError as e:
            expected.append("TypeError: " + str(e))
    assert len(expected) == 3
    assert run_calls(*calls) == expected


def test_wrong_argument_types():
    assert run_calls(
        "format(1.5, 3)",
        "format(1.5, None)",
        "format(1, '\\ud800')",
        "format(1, 'x\\0')",
        "round('1')",
        "floordiv(1, '2')",
        "shl(1.5, 2)",
        "low_bits(1, None)",
    ) == [
        "TypeError: format() argument 2 must be str, not int",
        "TypeError: format() argument 2 must be str, not NoneType",
        "UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in position 0: "
        "surrogates not allowed",
        "ValueError: embedded null character",
        "TypeError: x must be a real number, not str",
        "TypeError: 'str' object cannot be interpreted as an integer",
        "TypeError: 'float' object cannot be interpreted as an integer",
        "TypeError: 'NoneType' object cannot be interpreted as an integer",
    ]


def test_good_calls_still_answer():
    assert run_calls("format(255, '08b')", "round(2.5)", "shl(1, 70)") == [
        "'11111111'", "2", repr(1 << 70)]
