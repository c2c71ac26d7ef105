"""The shared isinstance memo (host/category) against answers that change while it computes one.

The cases run in a fresh interpreter: they register classes with abc and leave a subclass with
a hook on a node category, both for the life of the process."""

import os
import subprocess
import sys
import textwrap

import pytest

# The translator's count_nops counts the IRNop nodes after the start through its category
# table, whose first two classes are IRNop and FixIR. While the table computes X's bits, a
# caller's __subclasshook__ (met in the FixIR check, after the IRNop bit is known) registers X
# as an IRNop, and a nested call, made by this thread or by another one, renews the table.
CHILD = """
    import threading
    import tarvik.vexel.opnodes as op
    import tarvik.vexel._translate as mod

    class X:
        pass

    armed = True

    def register_and_renew():
        op.IRNop.register(X)
        mod.count_nops(0, [None, op.IRNop()])

    class Hook(op.FixIR):
        @classmethod
        def __subclasshook__(cls, sub):
            global armed
            if armed and sub is X:
                armed = False
                {nested}
            return NotImplemented

    first = mod.count_nops(0, [None, X()])
    print(first, isinstance(X(), op.IRNop), mod.count_nops(0, [None, X()]),
          mod.count_nops(0, [None, X(), X()]))
"""

NESTED = {
    "same thread": "register_and_renew()",
    "other thread": "t = threading.Thread(target=register_and_renew); t.start(); t.join()",
}


@pytest.mark.parametrize("nested", NESTED)
def test_no_answer_stored_across_a_registration(nested):
    code = textwrap.dedent(CHILD).replace("{nested}", NESTED[nested])
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    # The first call answers as X stood when its bits were computed; every later one sees the
    # registration, as isinstance does.
    assert done.stdout.split() == ["1", "True", "2", "3"]
