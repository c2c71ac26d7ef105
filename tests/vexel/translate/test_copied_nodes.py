"""A caller's copy.copy of a node leaves the translator's one-print-per-node road open.

Each case runs in a fresh interpreter: the road depends on the node classes being unchanged
since load, which other tests in this process may have changed and restored."""

import pytest

from tests.support.child import python_output

# How many times the delay's width is read while a program is printed: the one-print road
# prints each node once; the general road prints it again for len() and format().
CHILD = """
    import copy
    import tarvik.vexel.opnodes as op
    import tarvik.vexel._translate as tr
    from tests.support.kernel import Kernel

    class Width:
        reads = 0

        def __float__(self):
            Width.reads += 1
            return 1e-8

    def print_program():
        k = Kernel()
        Width.reads = 0
        nodes = [op.IRDelay(Width(), kernel=k), op.IRNop(), op.IRWait(2e-8, kernel=k)]
        text = tr.NormalTranslator().gen_program(nodes, k)
        return Width.reads, text

    before = print_program()
    {action}
    after = print_program()
    print(before[0], after[0], before[1] == after[1])
"""


def run(action):
    before, after, same_text = python_output(CHILD.replace("{action}", action)).split()
    return int(before), int(after), same_text == "True"


@pytest.mark.parametrize("action", [
    "copy.copy(op.IRDelay(1e-8)); copy.copy(op.IRNop()); copy.copy(op.IRWait(1e-8))",
    "copy.deepcopy([op.IRDelay(1e-8), op.IRNop()])",
    "import pickle; pickle.loads(pickle.dumps(op.IRNop()))",
])
def test_copies_keep_the_one_print_road(action):
    before, after, same_text = run(action)
    assert same_text and after == before


def test_a_changed_class_takes_the_general_road():
    # The count above tells the roads apart: a class changed by a caller prints more often.
    before, after, same_text = run("op.IRDelay.overhead = op.IRDelay.overhead")
    assert same_text and after > before
