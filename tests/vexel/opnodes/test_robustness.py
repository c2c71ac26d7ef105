"""Nodes handed odd objects by a caller: they answer as the host would, never crash.

A case that could end the process runs in a child interpreter, so a crash fails the one test."""

import pytest

from tests.support.child import run_python


# An int64 envelope whose copy() hands back another array than itself: the packed samples are
# that array's, scaled in place, as `wave = env.copy(); wave *= quant` gives them.
SHORT_COPY = """
    import numpy as np
    import tarvik.vexel.opnodes as ops

    class Short(np.ndarray):
        def copy(self, *args, **kwargs):
            return np.array({copied}, dtype=np.int64)

    env = ops.IREnvelope(np.zeros(1))
    env.envelope = np.zeros(65536, dtype=np.int64).view(Short)
    try:
        print(bytes(env).hex())
    except ValueError as err:
        print(err)
"""


@pytest.mark.parametrize(
    "copied, shown",
    [
        ([0], "0000"),
        ([], ""),
        ([1, -2], "ff3f0280"),  # 16383, -32766
        ([0, 3], "envelope sample at position 1 does not fit int16 after scaling: 49149.0"),
    ],
)
def test_envelope_whose_copy_has_another_length(copied, shown):
    done = run_python(SHORT_COPY.format(copied=copied))
    assert (done.returncode, done.stdout) == (0, shown + "\n"), done.stderr


# A metaclass whose classes report a __name__ that is no text.
NAMELESS = """
    import numpy as np
    import tarvik.vexel.opnodes as ops

    class Meta(type(ops.IREnvelope)):
        @property
        def __name__(cls):
            return 5

    class Odd(ops.{base}, metaclass=Meta):
        pass

    node = Odd({args})
    node.tag = "t"
    try:
        print(repr(node))
    except TypeError as err:
        print(err)
"""


@pytest.mark.parametrize("base, args", [("IREnvelope", "np.zeros(2)"), ("IRNop", "")])
def test_repr_of_a_class_whose_name_is_not_text(base, args):
    # "<" + name + ": " + tag + ...: the host's error for joining an int to text.
    done = run_python(NAMELESS.format(base=base, args=args))
    assert (done.returncode, done.stdout) == (0, 'can only concatenate str (not "int") to str\n'), \
        done.stderr
