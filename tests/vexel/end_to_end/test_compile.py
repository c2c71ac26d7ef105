"""Kernels compiled by the default passes and assembled: jumps land where the IR means them,
and the data tables hold each envelope's samples where its play reads them."""

import numpy as np
import pytest

import tarvik.vexel.opnodes as ops
from tarvik.vexel.passchain import run_passes

from .conftest import Program, Spy, execution_order, landing_line, line_number


def compile_(kernel, nodes):
    kernel.instruction_list = list(nodes)
    return run_passes(kernel)


def test_tables_and_play_lines(kernel, ir):
    plain = ir.envelope(np.linspace(0.1, 0.5, 64))
    i, q = np.full(64, 0.3), np.full(64, -0.2)
    cplx = ir.envelope(i, q)
    wave = ops.IRWaveform(np.array([[1e8, 2e8], [0.5, 0.25]]))
    freqs = ops.IRFreqlist([1e8, 2e8])
    demod = ops.IRDemodule(np.ones(4))
    p1, p2 = ir.play(plain, 0.5), ir.play(cplx, 0.25)
    nodes = [ir.frame, plain, cplx, wave, freqs, demod, p1, ir.wait(), p2, ir.wait()]
    cache, waveform, freqlist, demodulation, text = compile_(kernel, nodes)

    assert waveform is wave.wave and freqlist is freqs.freq_list and demodulation is demod.wave
    half = 131072 // 2
    assert cache.shape == (131072,) and cplx.q_half_offset == half
    a, b = plain.envelope_slice, cplx.envelope_slice
    assert (a.stop - a.start, b.stop - b.start) == (64, 64)
    assert np.array_equal(cache[a], np.linspace(0.1, 0.5, 64))
    assert np.array_equal(cache[b], i)
    assert np.array_equal(cache[half + b.start:half + b.stop], q)
    written = np.zeros(131072, bool)
    written[a] = written[b] = True
    written[half + b.start:half + b.stop] = True
    assert not cache[~written].any()

    program = Program(text)
    assert program.lines[program.line_of(p1)].startswith(f"plyi 0 {a.start // 32} 2 16384 ")
    assert program.lines[program.line_of(p2)].startswith(f"plyi 0 {b.start // 32} 2 8192 ")
    # The closing jump goes back to the program's first word.
    closing = [n for n in program.lines if n.startswith("jali $0 ")]
    assert len(closing) == 1
    assert (program.word(program.starts[program.lines.index(closing[0])]) >> 32) & 0xFFFF == 3


# Each layout gives the kernel's nodes and, per jump, the marker it aims at and, where the
# layout makes it plain, the node that must follow that marker in the program.


def if_else(ir, env, with_trigger):
    jc, ji = ir.conditional(), ops.IRJumpInside()
    m1, m2 = ir.marker(jc.tag), ir.marker(ji.tag)
    els, body, after = ir.play(env, 0.1), ir.play(env, 0.2), ir.play(env, 0.3)
    head = [ops.IRWaitTrig(kernel=ir.frame.kernel)] if with_trigger else []
    nodes = head + [jc, els, ir.wait(), ji, m1, body, ir.wait(), m2, after, ir.wait()]
    return nodes, [(jc, m1, body), (ji, m2, after)]


def if_without_else(ir, env):
    jc, ji = ir.conditional(), ops.IRJumpInside()
    m1, m2 = ir.marker(jc.tag), ir.marker(ji.tag)
    body, after = ir.play(env, 0.2), ir.play(env, 0.3)
    nodes = [jc, ji, m1, body, ir.wait(), m2, after, ir.wait()]
    return nodes, [(jc, m1, None), (ji, m2, None)]


def if_with_nothing_inside(ir, env):
    jc, ji = ir.conditional(), ops.IRJumpInside()
    m1, m2 = ir.marker(jc.tag), ir.marker(ji.tag)
    first, after = ir.play(env, 0.1), ir.play(env, 0.3)
    nodes = [first, ir.wait(), jc, ji, m1, m2, after, ir.wait()]
    return nodes, [(jc, m1, None), (ji, m2, None)]


def two_ifs_in_a_row(ir, env):
    jc1, ji1, jc2, ji2 = ir.conditional(), ops.IRJumpInside(), ir.conditional(), ops.IRJumpInside()
    m1, m2, m3, m4 = ir.marker(jc1.tag), ir.marker(ji1.tag), ir.marker(jc2.tag), ir.marker(ji2.tag)
    b1, b2, after = ir.play(env, 0.1), ir.play(env, 0.2), ir.play(env, 0.3)
    nodes = [jc1, ji1, m1, b1, ir.wait(), m2, jc2, ji2, m3, b2, ir.wait(), m4, after, ir.wait()]
    return nodes, [(jc1, m1, None), (ji1, m2, None), (jc2, m3, None), (ji2, m4, None)]


def nested_if_ends_the_branch(ir, env):
    # The inner if is the last statement of the outer if's branch: two markers meet.
    jo, io, jn, inn = ir.conditional(), ops.IRJumpInside(), ir.conditional(), ops.IRJumpInside()
    mo1, mo2, mn1, mn2 = ir.marker(jo.tag), ir.marker(io.tag), ir.marker(jn.tag), ir.marker(inn.tag)
    inner_body, after = ir.play(env, 0.2), ir.play(env, 0.3)
    nodes = [jo, io, mo1, jn, inn, mn1, inner_body, ir.wait(), mn2, mo2, after, ir.wait()]
    return nodes, [(jo, mo1, None), (io, mo2, None), (jn, mn1, None), (inn, mn2, None)]


def while_true(ir, env):
    loop = ir.marker()
    first, second = ir.play(env, 0.5), ir.play(env, 0.25)
    back = ops.IRJumpImmNormal(target=loop, kernel=ir.frame.kernel)
    nodes = [first, ir.wait(), loop, second, ir.wait(), back]
    return nodes, [(back, loop, second)]


def loop_with_two_word_statements(ir, env):
    # prot and plyic each take two words: the loop-back target moves with them.
    kernel = ir.frame.kernel
    loop = ir.marker()

    def body(amp):
        return [ops.IRProt([0], 0.5, kernel=kernel), ops.IRPlaycImm(0, env, amp, 0, 1e8, 0, kernel=kernel),
                ir.wait()]

    first, second = body(0.5), body(0.25)
    back = ops.IRJumpImmNormal(target=loop, kernel=kernel)
    return first + [loop] + second + [back], [(back, loop, None)]


LAYOUTS = {
    "if/else": lambda ir, env: if_else(ir, env, False),
    "if/else after a trigger wait": lambda ir, env: if_else(ir, env, True),
    "if without else": if_without_else,
    "if with nothing inside": if_with_nothing_inside,
    "two ifs in a row": two_ifs_in_a_row,
    "nested if ends the branch": nested_if_ends_the_branch,
    "while True": while_true,
    "loop over two-word statements": loop_with_two_word_statements,
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_every_jump_lands_on_the_node_the_ir_means(kernel, ir, layout):
    env = ir.envelope(np.full(64, 0.5))
    body, jumps = layout(ir, env)
    program = Program(compile_(kernel, [ir.frame, env] + body)[4])
    order = execution_order(Spy.seen)
    assert len(program.lines) == len([n for n in order if not isinstance(n, ops.IRPlaceholder)])
    for jump, marker, meant in jumps:
        landing = landing_line(order, marker)
        if meant is not None:
            assert landing == line_number(order, meant)
        assert program.lands_on_line(line_number(order, jump), landing), (str(jump), program.text)


def test_free_running_loop_compiles_and_loops_onto_the_second_copy(kernel, ir):
    # `while True:` around a play and a wait, set-up declarations aside.
    env = ir.envelope(np.full(64, 0.5))
    loop = ir.marker()
    first, second = ir.play(env, 0.5), ir.play(env, 0.25)
    back = ops.IRJumpImmNormal(target=loop, kernel=kernel)
    nodes = [ir.frame, env, first, ir.wait(2e-7), loop, second, ir.wait(2e-7), back]
    program = Program(compile_(kernel, nodes)[4])
    assert program.jump_lands_on(back, second)
    second_line = program.line_of(second)
    assert all(not line.split("#")[0].strip() or line.startswith("nop")
               for line in program.lines[program.line_of(back) + 1:program.line_of(back) + 4])
    assert program.starts[second_line] > program.starts[program.line_of(first)]


def test_checker_error_is_raised_at_the_kernel(kernel, ir):
    env = ir.envelope(np.full(64, 1.5))  # peak above 1
    with pytest.raises(Exception) as err:
        compile_(kernel, [ir.frame, env, ir.play(env, 0.5), ir.wait()])
    assert type(err.value).__name__ == "PlayError"
    assert str(err.value).startswith("in kernel k, line 0, \"None\":\n[error 0x1000]-PlayError ")
