"""Random programs of statements of every length, placeholders and jumps, translated and
assembled: every jump's target field holds the word address where its target's statement
starts, the word count of each line being the assembler's own."""

import random

import numpy as np
import pytest

import tarvik.vexel._translate as tr
import tarvik.vexel.opnodes as ops
from tarvik.compiler.assembler import Abi

from .conftest import Program, default_kernel


def statement(kernel, rnd, env):
    kind = rnd.randrange(9)
    if kind == 0:
        return ops.IRFrame(1e8, 0, 0, kernel=kernel)
    if kind == 1:
        return ops.IRPlayImm(0, env, 1, 0, 1e8, 0, kernel=kernel)
    if kind == 2:
        return ops.IRPlaycImm(0, env, 1, 0, 1e8, 0, kernel=kernel)
    if kind == 3:
        return ops.IRProt([0], 0.5, kernel=kernel)
    if kind == 4:
        return ops.IRPth([0], 0.5, kernel=kernel)
    if kind == 5:
        return ops.IRWaitPoints(64, kernel=kernel)  # prints nothing
    if kind == 6:
        return ops.IRAdd()  # prints nothing
    return ops.IRNop()


@pytest.mark.parametrize("seed", range(40))
def test_random_programs(seed):
    rnd = random.Random(seed)
    kernel = default_kernel()
    env = ops.IREnvelope(np.full(64, 0.5), kernel=kernel)
    env.envelope_slice = slice(0, 64, 1)
    nodes = []
    for _ in range(rnd.randrange(1, 30)):
        nodes.append(ops.IRPlaceholder() if rnd.random() < 0.25 else statement(kernel, rnd, env))
    jumps = []
    for _ in range(rnd.randrange(1, 6)):
        target = rnd.choice(nodes)
        jump = ops.IRJumpImmNormal(target=target, kernel=kernel)
        nodes.insert(rnd.randrange(len(nodes) + 1), jump)
        jumps.append((jump, target))
    program = Program(tr.NormalTranslator().gen_program(list(nodes), kernel))

    printed = [n for n in nodes if not isinstance(n, ops.IRPlaceholder)]
    assert len(program.lines) == len(printed)
    end = program.starts[-1] + len(Abi.parse(program.lines[-1]))
    for jump, target in jumps:
        at = nodes.index(target)
        after = [n for n in nodes[at:] if not isinstance(n, ops.IRPlaceholder)]
        address = program.starts[printed.index(after[0])] if after else end
        line = printed.index(jump)
        assert program.field_of(line) == address, (seed, program.text)
