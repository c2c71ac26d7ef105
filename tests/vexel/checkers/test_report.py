"""Records through the pass driver's loop to the kernel's report, and hooks that call back."""

import numpy as np
import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

DEFAULT = [ck.OverlapChecker, ck.EnvelopeChecker, ck.FmsiChecker, ck.PlyChecker,
           ck.DrstChecker, ck.IRNumberChecker, ck.TwoCapiChecker, ck.EmptyWtgChecker,
           ck.WaveformChecker, ck.ProtChecker]


def run_checkers(classes, ir_list):
    """What the pass driver does with the checkers of a kernel."""
    checkers = [cls() for cls in classes]
    error = []
    for checker in checkers:
        ir_list, records = checker.check_ir(ir_list)
        error.extend(records)
    return ir_list, error


def test_first_record_is_raised_with_its_statement(t):
    kernel = t.Kernel(name="pulse", sources={7: (7, "vx.capture(a)"), 9: (9, "vx.rot(2)")})
    c1 = op.IRCapture([0], 1.6e-8, 0, 0, kernel=kernel)
    c2 = op.IRCapture([0], 1.6e-8, 0, 0, kernel=kernel)
    prot = op.IRProt([0], 2.0)
    c2.line, prot.line = 7, 9
    nodes = [c1, c2, prot, op.IRNop()]
    ir_list, error = run_checkers(DEFAULT, nodes)
    # TwoCapiChecker runs before ProtChecker: its record comes first.
    assert [r[0] for r in error] == ["Two consecutive capture is forbidden",
                                     "Rotation factor exceed 1"]
    with pytest.raises(ck.TimingError) as info:
        kernel.with_error(error)
    assert str(info.value) == ('in kernel pulse, line 7, "vx.capture(a)":\n'
                               "[error 0x1001]-TimingError Two consecutive capture is forbidden")
    with pytest.raises(ck.PlayError) as info:
        kernel.with_error(error[1:])
    assert str(info.value) == ('in kernel pulse, line 9, "vx.rot(2)":\n'
                               "[error 0x1000]-PlayError Rotation factor exceed 1")


def test_clean_list_reports_nothing(t):
    kernel = t.Kernel()
    env = op.IREnvelope(np.full(64, 0.5))
    nodes = [env, op.IRFrame(1e8, 0, 0), op.IRWait(1e-6, kernel=kernel), op.IRFrameRst(),
             op.IRNop(), op.IRNop()]
    ir_list, error = run_checkers(DEFAULT + [ck.BaseChecker, ck.SequenceChecker, ck.CapiChecker],
                                  nodes)
    assert ir_list == nodes and error == []
    assert kernel.with_error(error) is None


def test_capture_record_names_its_class(t):
    kernel = t.Kernel(name="k")
    node = op.IRCapture([0], 2e-8, 0, 0)
    _, error = run_checkers([ck.CapiChecker], [node])
    with pytest.raises(ck.CaptureError) as info:
        kernel.with_error(error)
    assert str(info.value) == ('in kernel k, line 1, "def kern(): ...":\n'
                               "[error 0x1000]-CaptureError capi acq_time is not divisible")


def test_hooks_that_change_the_list_do_not_break_the_walk(t):
    nodes = []

    class Greedy(op.PreIR):
        """Empties the list it stands in when asked for its wait time."""

        @property
        def wait_time(self):
            nodes.clear()
            return 0

    nodes.extend([t.Fixed(10), Greedy(), t.Fixed(0, 20), op.IRNop()])
    # The window walk of the copy goes on; the walk of the emptied list ends.
    copied, found = ck.OverlapChecker().check_ir(nodes)
    assert len(found) == 1 and found[0][2] is copied[2]
    nodes.extend([t.Fixed(10), Greedy(), t.Fixed(0, 20), op.IRNop()])
    assert ck.check_overlap_time(nodes, []) == [] and nodes == []
    # Emptied between the two reads of the node whose window opens: the host's IndexError.
    nodes.extend([Greedy(), op.IRNop()])
    with pytest.raises(IndexError, match="list index out of range"):
        ck.check_limit(0, nodes, [])


def test_hooks_that_call_the_checkers_again(t):
    inner_results = []

    class Reentrant(op.FixIR):
        @property
        def wait_time(self):
            inner = [t.Fixed(3, 2), t.Fixed(0, 5), op.IRNop()]
            inner_results.append(ck.OverlapChecker().check_ir(inner)[1])
            return 4

        overhead = property(lambda self: 2)

    nodes = [Reentrant(), t.Fixed(0, 3), op.IRNop()]
    _, found = ck.OverlapChecker().check_ir(nodes)
    assert [r[2] for r in found] == [nodes[1]]
    assert len(inner_results) == 1 and len(inner_results[0]) == 1


def test_errors_of_node_reads_propagate():
    class Broken(op.FixIR):
        @property
        def wait_time(self):
            raise KeyError("wait")

        @property
        def overhead(self):
            raise KeyError("overhead")

    with pytest.raises(KeyError, match="wait"):
        ck.OverlapChecker().check_ir([Broken(), op.IRNop()])
    with pytest.raises(KeyError, match="overhead"):
        ck.check_wait_time([Broken(), op.IRNop()], [])


def test_class_tests_are_the_host_isinstance(t):
    class Virtual:
        """Registered as a fixed node after a first check has seen its type."""
        wait_time, overhead = 4, 2

    class Posing:
        """Says it is a no-operation node through __class__."""
        wait_time, overhead = 1, 1

        @property
        def __class__(self):
            return op.IRNop

    v = Virtual()
    nodes = [v, t.Fixed(0, 3), op.IRNop()]
    assert ck.OverlapChecker().check_ir(nodes)[1] == []
    op.FixIR.register(Virtual)
    assert [r[2] for r in ck.OverlapChecker().check_ir(nodes)[1]] == [nodes[1]]
    assert ck.count_nops(0, [t.Other(), Posing(), Posing(), t.Other()]) == 3
