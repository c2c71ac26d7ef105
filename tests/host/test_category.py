"""The shared isinstance memo (host/category) against answers that change while it computes one.

The cases run in a fresh interpreter: they register classes with abc and leave a subclass with
a hook on a node category, both for the life of the process."""

import pytest

from tests.support.child import python_output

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
    out = python_output(CHILD.replace("{nested}", NESTED[nested])).split()
    # The first call answers as X stood when its bits were computed; every later one sees the
    # registration, as isinstance does.
    assert out == ["1", "True", "2", "3"]


# A hook met in the FixIR check (after the IRNop one) gives the object another class.
CLASS_CHANGE = """
    import gc
    import tarvik.vexel.opnodes as op
    import tarvik.vexel._translate as tr

    class A:
        pass

    class NopLike(op.IRNop):
        pass

    obj = A()
    step = 0

    class Swap(op.FixIR):
        @classmethod
        def __subclasshook__(cls, sub):
            global step
            if step == 0 and sub.__name__ == "A":
                step = 1
                obj.__class__ = NopLike
            return NotImplemented

    class Collect(op.IRDelay):  # met in the third check
        @classmethod
        def __subclasshook__(cls, sub):
            global step
            if step == 1:
                step = 2
                {collect}
            return NotImplemented

    {del_a}
    first = tr.ir_calculate_time(0, [obj, op.IRNop(), op.IRNop()])
    print(first, type(obj).__name__, {then})
"""


def test_class_changed_while_answering_is_not_stored():
    # The bits were read partly from A and partly from NopLike: none of them is A's answer.
    out = python_output(
        CLASS_CHANGE.replace("{collect}", "pass").replace("{del_a}", "")
        .replace("{then}", "tr.ir_calculate_time(0, [A(), op.IRNop(), op.IRNop()])")).split()
    assert out == ["3", "NopLike", "0"]


def test_class_freed_while_answering():
    # A loses its last instance to the class change and the collector frees it before the
    # answer is complete (a read of the freed class under the sanitizers).
    out = python_output(
        CLASS_CHANGE.replace("{collect}", "gc.collect()").replace("{del_a}", "del A")
        .replace("{then}", "step")).split()
    assert out == ["3", "NopLike", "2"]
