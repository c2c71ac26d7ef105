"""The fast paths after a caller's copy.copy of a node or statement.

copy.copy of an object caches its class's slot names on the class the first time; a class
changed after load loses the fast paths that watch its version tag. The node and statement
classes have that cache filled at load. Three roads, each timed in a fresh interpreter:

  fresh     no copy made
  copied    copy.copy of each node kind and statement kind first
  as before the same copies, after deleting the classes' load-time __slotnames__ (which is what
            a build without the load-time cache gives: the copy writes it, the tag moves)

Timed: the translator's gen_program over 3,000 nodes, unfold_ir over the same nodes (the
category table), and Abi.compile of 3,000 lines. Prints medians and the ratio to "fresh".

    PYTHONPATH=python python3 bench/bench_copied_nodes.py [--repeats R]
"""

import argparse
import os
import subprocess
import sys

CHILD = r"""
import copy, sys
sys.path.insert(0, {bench!r})
from _timing import median_time
import tarvik.vexel.opnodes as op
import tarvik.vexel._translate as tr
import tarvik.compiler.assembler as A

class Kernel:
    def __init__(self):
        self.compile_params, self.instr_target_map = {{}}, {{}}

k = Kernel()
KINDS = [lambda: op.IRNop(kernel=k), lambda: op.IRDelay(1e-7, kernel=k),
         lambda: op.IRWaitTrig(kernel=k)]
LINES = ["add %A0 %A1 %A2", "nop", "wtg"]
road = {road!r}
if road != "fresh":
    if road == "as before":
        for cls in (op.IRNop, op.IRDelay, op.IRWaitTrig, A.AddAbi, A.NopAbi, A.WtgAbi):
            if "__slotnames__" in vars(cls):
                delattr(cls, "__slotnames__")
    for make in KINDS:
        copy.copy(make())
    for n, line in enumerate(LINES):
        copy.copy(A.Abi.parse(line, n))

nodes = [KINDS[i % 3]() for i in range(3000)]
text = "\n".join(LINES[i % 3] for i in range(3000))
t = tr.NormalTranslator()
print(median_time(lambda: t.gen_program(list(nodes), k), False, {repeats}),
      median_time(lambda: tr.unfold_ir(list(nodes)), False, {repeats}),
      median_time(lambda: A.Abi.compile(text), False, {repeats}))
"""

ROADS = ["fresh", "copied", "as before"]
NAMES = ["gen_program", "unfold_ir", "Abi.compile"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=15)
    args = ap.parse_args()
    bench = os.path.dirname(os.path.abspath(__file__))
    times = {}
    for road in ROADS:
        code = CHILD.format(bench=bench, road=road, repeats=args.repeats)
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
        times[road] = [float(x) for x in out.stdout.split()]
    print(f"{'':14}" + "".join(f"{r:>23}" for r in ROADS))
    for i, name in enumerate(NAMES):
        base = times["fresh"][i]
        cells = "".join(f"{times[r][i] * 1e3:>12.3f} ms ({times[r][i] / base:4.2f}x)" for r in ROADS)
        print(f"{name:14}{cells}")


if __name__ == "__main__":
    main()
