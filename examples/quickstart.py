"""Compiles a pulse program written as a kernel: a frame, an envelope, a capture into a register,
an `if` on that register, all in a free-running `while True` loop. Prints the sequencer program
the passes produce beside the instruction words the assembler packs for each line."""

import re

import numpy as np

import tarvik.vexel._functions as vx
from tarvik.compiler.assembler import Abi
from tarvik.vexel.kernel import kernel
from tarvik.vexel.passchain import run_passes


@kernel
def probe(amp: vx.Var = 0.5):
    carrier: vx.Frame = vx.frame(100e6, 0.0, 0)
    pulse: vx.Envelope = vx.ins_envelope(np.hanning(256))
    seen: vx.Reg = 0
    while True:
        vx.wait_trig()
        vx.play(0, pulse, amp, 0, 0, 0)
        vx.wait(1e-7)
        seen = vx.capture([0], 1e-6, 0.0, 0.0)
        vx.wait(1.2e-6)
        if seen == 1:
            vx.play(0, pulse, amp, 0, 0, 0)
            vx.wait(1e-7)
        else:
            vx.wait(2e-7)


def words_of(line):
    """Number of words a line assembles to (its jump target does not change it)."""
    return len(Abi.compile(re.sub(r"\$-?\d+", "$0", line))) // 8 - 3


def main():
    *tables, program = run_passes(probe(amp=0.25))
    envelope_cache = tables[0]
    image = Abi.compile(program)
    words = [image[i:i + 8] for i in range(0, len(image), 8)]
    print(f"kernel probe: {len(program.splitlines())} lines, {len(words) - 3} words "
          f"after 3 header words; envelope cache of {envelope_cache.size} samples, "
          f"{np.count_nonzero(envelope_cache)} non-zero")
    print(f"{'word':>4}  {'instruction word':<16}  line")
    at = 3
    for line in program.splitlines():
        statement = line.split("#")[0].strip()
        count = words_of(statement)
        for k in range(count):
            text = statement if k == 0 else ""
            print(f"{at - 3:>4}  {words[at][::-1].hex():<16}  {text}")
            at += 1
    assert at == len(words)


if __name__ == "__main__":
    main()
