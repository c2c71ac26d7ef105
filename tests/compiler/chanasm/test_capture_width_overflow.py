"""A capture too wide for len() to count its steps is refused naming the capture, not bare."""
import pytest

from tarvik.compiler import qbuilder as qb


@pytest.mark.parametrize("width, steps", [
    (1e18, "62499999999999992240537600"),
    (2.0 ** 63 * 1.6e-8, "9223372036854775808"),
])
def test_a_capture_of_more_steps_than_an_index_holds_is_named(width, steps):
    ch = qb.InsChannel()
    ch.wait_for_trigger()
    ch.capture(width)
    ch.end()
    asm = qb.Assembler()
    with pytest.raises(OverflowError) as caught:
        asm.set_chnl_cmdq(3, ch.compile())
    assert str(caught.value) == (
        f"QInsCapture at 1 in the list for channel 3 (envelopes not counted): width {width!r} "
        f"comes to {steps} capture steps; accepted: widths of 0 to 2.048e-06 s, in capture "
        "steps of 1.6e-08 s")
    assert type(caught.value.__cause__) is OverflowError
    assert str(caught.value.__cause__) == "cannot fit 'int' into an index-sized integer"


def test_the_widest_countable_capture_still_reaches_the_assembler_judgement():
    ch = qb.InsChannel()
    ch.wait_for_trigger()
    ch.capture(1e10)                    # countable: judged later, by its packed words
    ch.end()
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    assert len(asm.probe_cmdq[1]) > 0
