"""Kernels whose fixed nodes stand before block heads go through the default passes: a window
opened before a trigger wait or a branch is not overrun by what the program does after it."""

import pytest

from tarvik.vexel import kernel as K
from tarvik.vexel.passchain import run_passes

HEAD = ["def k():",
        "    e: vx.Envelope = vx.ins_envelope(np.hanning(256))",
        "    r: vx.Reg = 0"]
GROUP = ["    vx.play(0, e, 0.5, 0, 0, 0)", "    vx.wait(1e-7)", "    vx.wait_trig()"]
IF_ELSE = ["    if r == 1:", "        vx.wait(2e-7)", "    else:", "        vx.wait(3e-7)"]
LOAD = ["    r = vx.receive(1)"]  # the branches test a judge result that a load gives r


def program(lines, **params):
    k = K.form_kernel("\n".join(lines) + "\n")
    k.compile_params.update(params)
    text = run_passes(k)[-1]
    return [row.split("#")[0].split()[0] for row in text.splitlines()]


@pytest.mark.parametrize("groups", [8, 9, 30])
def test_play_wait_trigger_groups(groups):
    # The play (256 samples: 8 cycles + 2) is followed by the wait (25 cycles, no word of its
    # own): witi 3 and three nops, then the wait's 25 cycles as witi 20 and three nops, the
    # first group before the first trigger wait as every other group. Each trigger wait takes
    # three nops; under it the next group. The last trigger wait holds nothing. Then the
    # closing jump and its three nops.
    nops = ["nop"] * 3
    group = ["plyi", "witi"] + nops + ["witi"] + nops
    body = ["movi"] + group
    body += (["wtg"] + nops + group) * (groups - 1)
    body += ["wtg"] + nops + ["jali"] + nops
    assert program(HEAD + GROUP * groups) == body


@pytest.mark.parametrize("lines, params", [
    (HEAD + LOAD + GROUP[:2] + IF_ELSE * 3, {}),
    (HEAD + LOAD + GROUP * 40 + IF_ELSE * 40, {}),
    (HEAD + GROUP + GROUP[:1], {"trig_align_time": 30}),
])
def test_wait_before_heads_compiles(lines, params):
    assert program(lines, **params)[-4:] == ["jali", "nop", "nop", "nop"]
