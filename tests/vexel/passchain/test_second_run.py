"""run_passes twice over one parsed kernel: the same program, or an error that says to parse the
kernel again; never a different program."""

import textwrap

import pytest

import tarvik.vexel.kernel as K
from tarvik.vexel.passchain import run_passes

AGAIN = ("a block already holds this node: the kernel's nodes were compiled before; call the "
         "kernel again before compiling again")


def parse(src):
    return K.form_kernel(textwrap.dedent(src))


BLOCKS = {
    "capture and branch": """
        def k():
            e: vx.Envelope = vx.ins_envelope(np.hanning(64))
            r: vx.Reg = 0
            vx.wait_trig()
            r = vx.capture([0], 1e-6, 0.0, 0.0)
            vx.wait(1.2e-6)
            if r == 1:
                vx.play(0, e, 0.5, 0, 0, 0)
                vx.wait(1e-7)
        """,
    "trigger waits": """
        def k():
            vx.wait_trig()
            vx.wait(1e-6)
            vx.wait_trig()
            vx.wait(2e-7)
        """,
}


@pytest.mark.parametrize("src", BLOCKS.values(), ids=BLOCKS.keys())
def test_second_run_over_blocks_says_to_parse_again(src):
    k = parse(src)
    first = run_passes(k)[-1]
    with pytest.raises(RuntimeError) as err:
        run_passes(k)
    assert str(err.value) == AGAIN
    # A fresh parse compiles to the first program.
    assert run_passes(parse(src))[-1] == first


def test_second_run_without_blocks_gives_the_same_program():
    k = parse("""
        def k():
            e: vx.Envelope = vx.ins_envelope(np.hanning(64))
            while True:
                vx.play(0, e, 0.5, 0, 0, 0)
                vx.wait(1e-7)
        """)
    first = run_passes(k)
    second = run_passes(k)
    assert second[-1] == first[-1]
    assert (second[0] == first[0]).all()
