"""DrstChecker, TwoCapiChecker, EmptyWtgChecker, drst_before_check and two_capi_check."""

import numpy as np
import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op

N = op.IRNop
DRST = "drst position is wrong"
CAPI = "Two consecutive capture is forbidden"
WTG = "There must be a 'play' between two 'wait_for_trig' statements."


def rec(msg, prev, node, nxt, code="0x1000"):
    return [msg, prev, node, nxt, ck.TimingError, code]


@pytest.fixture
def k(t):
    return t.Kernel()


def capture():
    return op.IRCapture([0], 1.6e-8, 0, 0)


def ddr_play():
    return op.IRPlayDDRImm(op.IRArbWaveform("w", np.zeros(4)))


def wtg(*members):
    head = op.IRWaitTrig()
    head.ir_sub = list(members)
    return head


@pytest.mark.parametrize("cls", [ck.DrstChecker, ck.TwoCapiChecker, ck.EmptyWtgChecker])
def test_empty_list(cls):
    empty = []
    checker = cls()
    result, found = checker.check_ir(empty)
    assert result is empty and found == []
    if cls is ck.EmptyWtgChecker:
        assert checker.enable is False


def test_drst_positions(k):
    d = op.IRFrameRst()
    nodes = [d, N()]
    assert ck.DrstChecker().check_ir(nodes)[1] == [rec(DRST, None, d, nodes[1])]
    assert ck.DrstChecker().check_ir([wtg(op.IRFrameRst(), N())])[1] == []
    wait = op.IRWait(1e-6)
    assert ck.DrstChecker().check_ir([wait, N(), op.IRDelay(1e-6), N(), op.IRFrameRst()])[1] == []
    points = op.IRWaitPoints(10)
    d = op.IRFrameRst()
    assert ck.DrstChecker().check_ir([points, d])[1] == [rec(DRST, points, d, None)]
    d1, d2 = op.IRFrameRst(), op.IRFrameRst()
    assert ck.DrstChecker().check_ir([wait, d1, d2])[1] == [rec(DRST, d1, d2, None)]
    # Elements that are no IR nodes are passed over like fillers.
    assert ck.DrstChecker().check_ir([wait, "x", 3, op.IRFrameRst()])[1] == []


def test_drst_in_a_block_is_named_in_the_block():
    d = op.IRFrameRst()
    first = op.IRCapture([0], 0, 0, 0)
    head = wtg(first, d, N())
    nodes = [head]
    assert ck.DrstChecker().check_ir(nodes)[1] == [rec(DRST, first, d, head.ir_sub[2])]


def test_previous_node_carries_out_of_a_block():
    # The block's last significant member is the previous node of the next top-level entry.
    d = op.IRFrameRst()
    assert ck.DrstChecker().check_ir([wtg(op.IRWait(1e-6), N()), d])[1] == []
    c2 = capture()
    head = wtg(N(), capture(), N())
    assert ck.TwoCapiChecker().check_ir([head, c2])[1] == [rec(CAPI, head, c2, None, "0x1001")]


def test_nested_blocks_are_not_walked():
    inner = wtg(capture(), capture())
    assert ck.TwoCapiChecker().check_ir([wtg(inner)])[1] == []


def test_two_captures():
    c1, c2 = capture(), capture()
    nodes = [c1, N(), N(), op.IRDelay(1e-6), c2]
    assert ck.TwoCapiChecker().check_ir(nodes)[1] == [rec(CAPI, nodes[3], c2, None, "0x1001")]
    assert ck.TwoCapiChecker().check_ir([c1, op.IRWait(1e-6), c2])[1] == []
    c3 = capture()
    assert ck.TwoCapiChecker().check_ir([c1, c2, c3])[1] == [rec(CAPI, c1, c2, c3, "0x1001"),
                                                              rec(CAPI, c2, c3, None, "0x1001")]


def test_captures_in_neighbouring_blocks():
    # The second block's head stands between a capture ending one block and one opening the next.
    assert ck.TwoCapiChecker().check_ir([wtg(capture()), wtg(capture())])[1] == []


def test_block_list_must_be_a_list():
    head = op.IRWaitTrig()
    head.ir_sub = (op.IRFrameRst(),)
    for cls in (ck.DrstChecker, ck.TwoCapiChecker):
        with pytest.raises(TypeError, match="ir_list"):
            cls().check_ir([head])
    head.ir_sub = ()
    assert ck.DrstChecker().check_ir([head])[1] == []


def test_drst_before_check():
    wait, d = op.IRWait(1e-6), op.IRFrameRst()
    error = []
    result = ck.drst_before_check(ir_list=[d], index=0, error=error, ir_before=[], msg="m")
    assert result == (error, d) and result[0] is error
    assert error == [rec("m", None, d, None)]
    assert ck.drst_before_check([d], 0, [], wait, "m") == ([], d)
    # Fillers and non-nodes leave the previous node as it was.
    for filler in (N(), op.IRDelay(1e-6), "text"):
        assert ck.drst_before_check([filler], 0, [], wait, "m")[1] is wait
    assert ck.drst_before_check([N(), d], 1.9, [], wait, "m") == ([], d)
    with pytest.raises(IndexError):
        ck.drst_before_check([d], 1, [], wait, "m")


def test_two_capi_check_codes():
    c1, c2 = capture(), capture()
    error = []
    assert ck.two_capi_check([c2], 0, error, c1, "m") == (error, c2)
    ck.two_capi_check([c2], 0, error, c1, "m", "0x1001")
    ck.two_capi_check([c2], 0, error, c1, "m", error_code="0x2000")
    ck.two_capi_check(ir_list=[c1, c2], index=1, error=error, ir_before=c1, msg="n",
                      error_code="0x1001")
    assert [r[5] for r in error] == [None, "0x1001", "0x2000", "0x1001"]
    assert error[3] == ["n", c1, c2, None, ck.TimingError, "0x1001"]


@pytest.mark.parametrize("fn", [ck.drst_before_check, ck.two_capi_check])
@pytest.mark.parametrize("args, name", [
    (((N(),), 0, [], [], "m"), "ir_list"),
    (([N()], 0, (), [], "m"), "error"),
    (([N()], 0, [], [], b"m"), "msg"),
    (([N()], "0", [], [], "m"), "index"),
])
def test_step_refusals(fn, args, name):
    with pytest.raises(TypeError, match=name):
        fn(*args)


def test_empty_wtg_reports_only_with_ddr_playback():
    checker = ck.EmptyWtgChecker()
    assert checker.enable is False
    nodes = [wtg(), wtg(N()), wtg(op.IRLoadDDRImm(op.IRArbWaveform("w", np.zeros(4))))]
    assert checker.check_ir(nodes) == (nodes, [])
    assert checker.enable is False


def test_empty_wtg_record_for_the_empty_block():
    first = wtg()
    second = wtg(N(), ddr_play())
    nodes = [first, second]
    checker = ck.EmptyWtgChecker()
    result, found = checker.check_ir(nodes)
    assert result is nodes and checker.enable is True
    assert found == [rec(WTG, None, first, second, "0x2000")]


def test_empty_wtg_top_level_ddr_play_enables_every_block():
    a, b = wtg(capture()), wtg()
    nodes = [ddr_play(), a, N(), b]
    assert ck.EmptyWtgChecker().check_ir(nodes)[1] == [
        rec(WTG, nodes[0], a, nodes[2], "0x2000"), rec(WTG, nodes[2], b, None, "0x2000")]


def test_empty_wtg_other_blocks_do_not_count():
    cond = op.IRJumpConditional(0, 1, 0)
    cond.ir_sub = [ddr_play()]
    assert ck.EmptyWtgChecker().check_ir([cond, wtg()])[1] == []


def test_empty_wtg_enable_survives_calls():
    checker = ck.EmptyWtgChecker()
    checker.check_ir([ddr_play()])
    empty = wtg()
    assert checker.check_ir([empty]) == ([empty], [rec(WTG, None, empty, None, "0x2000")])
