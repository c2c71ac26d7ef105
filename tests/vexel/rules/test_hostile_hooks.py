"""Hooks that empty the lists a rule or a check is walking, and free what they held, while the
walk runs: the walk stops with an error or goes on over what is left, never crashes.

Each case runs in a child interpreter, so a crash fails the one test."""

from tests.support.child import run_python

PRELUDE = """
    import gc
    import tarvik.vexel._checkers as ck, tarvik.vexel._rules as R, tarvik.vexel.opnodes as op
    from tests.vexel.rules.rulenodes import fix, head

    def churn():
        junk = [[object()] for _ in range(1000)]
        del junk
        gc.collect()
"""


def test_overlap_run_with_a_jump_emptied_while_sorted():
    # Each key read empties the sub-list being sorted: the short and the long sorting path both
    # find the places gone.
    done = run_python(PRELUDE + """
    sub = None

    class Wiper(op.OverlapIR):
        overhead = 1
        _pack_cmd = lambda self: "x"
        _check_attr = lambda self: None

        @property
        def wait_time(self):
            if sub is not None:
                sub.clear()
                churn()
            return 3

    for n in (3, 40):
        h = head(20, 4)
        h.ir_sub = sub = ([Wiper() for _ in range(n)] + [op.IRJumpInside()]
                          + [Wiper() for _ in range(n)] + [fix(1, 1)])
        try:
            R.TimingRule().order_overlap([h])
        except IndexError as e:
            print("IndexError", e)
    """)
    assert (done.returncode, done.stdout + done.stderr) == (
        0, "IndexError list index out of range\n" * 2)


def test_window_and_block_lists_replaced_while_walked():
    done = run_python(PRELUDE + """
    walked = []

    class Mark(op.FakeIR):
        overhead, wait_time = 1, 3
        _pack_cmd = lambda self: "x"
        _check_attr = lambda self: None

        @property
        def irhead(self):
            walked.clear()
            churn()
            return 10

    # The landing mark's irhead empties the walked list before its record is made.
    walked[:] = [fix(6, 2), op.IRNop(), Mark(), fix(6, 2), op.IRNop()]
    print(ck.check_overlap_time(walked, []), walked)

    class Head(op.UnfixIR):
        overhead, wait_time, irhead = 1, 1, 0
        _pack_cmd = lambda self: "x"
        _check_attr = lambda self: None
        reads = 0

        @property
        def ir_sub(self):
            # The first block read is dropped at once by everyone but the rule's snapshot.
            Head.reads += 1
            if Head.reads == 1:
                return [fix(1, 1) for _ in range(50)]
            churn()
            return self.kept

        @ir_sub.setter
        def ir_sub(self, value):
            pass

    h = Head()
    h.kept = []
    nodes = [fix(1, 1) for _ in range(5)]
    print(R.BranchRule().order_ins([h] + nodes) == [h], h.kept == nodes[1:], Head.reads)
    """)
    assert (done.returncode, done.stdout + done.stderr) == (0, "[] []\nTrue True 5\n")
