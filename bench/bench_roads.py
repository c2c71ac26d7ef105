"""What each guarded fast road saves: the same call timed with its guard holding and with the
guard turned off from Python, each in a fresh interpreter; the two alternate over several rounds
and the fastest median of each is shown (the machine's noise only ever adds time).

A guard is turned off the way a caller's change turns it off, without changing the work: an
attribute written on the watched classes (their version tag moves), a tag of another type, an
array subclass. The general road then computes the same result.

  gen_program   NormalTranslator.gen_program over 3,000 nodes; IRBase gets a class attribute
                (every node class's tag moves): the general road prints each node twice
  tag_counts    unfold_ir over 30,000 nodes with a placeholder in every 30th place; one node's
                tag is a str subclass: the tags are counted in a dict of every tag
  abi_compile   Abi.compile of 3,000 lines; the statement base class gets an attribute: every
                line goes through its statement object
  chanasm       Assembler.set_chnl_cmdq and assemble of 8 x 1,250 commands; the command classes
                get an attribute: the commands are read, copied and packed through the host
  qbuilder      building and compiling 5,000 commands; the same classes changed: the records
                are made through their __init__ and copied through copy.copy
  envelope_peak check_envelope of a 100,000-sample envelope; the samples are an ndarray
                subclass: the peak is found by the host's iteration

    PYTHONPATH=python python3 bench/bench_roads.py [--repeats R] [--rounds N] [--road NAME]
"""

import argparse
import os
import subprocess
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))

COMMON = r"""
import sys
sys.path.insert(0, {bench!r})
from _timing import median_time
R, OFF = {repeats}, {off}
"""

ROADS = {
    "gen_program": r"""
import tarvik.vexel.opnodes as op
import tarvik.vexel._translate as tr
class Kernel:
    def __init__(self):
        self.compile_params, self.instr_target_map = {}, {}
k = Kernel()
kinds = [lambda: op.IRNop(kernel=k), lambda: op.IRDelay(1e-7, kernel=k),
         lambda: op.IRWaitTrig(kernel=k)]
nodes = [kinds[i % 3]() for i in range(3000)]
t = tr.NormalTranslator()
run = lambda: t.gen_program(nodes, k)
expected = run()
if OFF:
    op.IRBase.bench_mark = None
assert run() == expected
""",
    "tag_counts": r"""
import tarvik.vexel.opnodes as op
import tarvik.vexel._translate as tr
nodes = [op.IRPlaceholder() if i % 30 == 1 else op.IRNop() for i in range(30000)]
if OFF:
    nodes[0].tag = type("Tag", (str,), {})(nodes[0].tag)
run = lambda: tr.unfold_ir(nodes)
""",
    "abi_compile": r"""
from bench_assembler import program
import tarvik.compiler.assembler as A
text = program(3000)
run = lambda: A.Abi.compile(text)
expected = run()
if OFF:
    A.BaseAbi.bench_mark = None
assert run() == expected
""",
    "chanasm": r"""
from bench_chanasm import CH_MAP, channel_list, run_assembler
import tarvik.compiler.chanasm as ca
lists = {ch: channel_list(1250) for chs in CH_MAP.values() for ch in chs}
run = lambda: run_assembler(lists)[1]
expected = repr(run())
if OFF:
    for name in dir(ca):
        cls = getattr(ca, name)
        if isinstance(cls, type) and name.startswith("QIns"):
            cls.bench_mark = None
assert repr(run()) == expected
""",
    "qbuilder": r"""
from bench_qbuilder import build_and_compile
import tarvik.compiler.chanasm as ca
import tarvik.compiler.qbuilder as qb
run = lambda: build_and_compile(qb.InsChannel, 5000)
if OFF:
    for name in dir(ca):
        cls = getattr(ca, name)
        if isinstance(cls, type) and name.startswith("QIns"):
            cls.bench_mark = None
""",
    "envelope_peak": r"""
import numpy as np
import tarvik.vexel._checkers as ck
import tarvik.vexel.opnodes as op
samples = np.linspace(-0.5, 0.5, 100_000)
class Sub(np.ndarray):
    pass
env = op.IREnvelope(samples.view(Sub) if OFF else samples)
run = lambda: ck.check_envelope([env], 0, [])
assert run() == ([], 100_000)
""",
}

TAIL = r"""
print(median_time(run, False, R))
"""


def child(road, repeats, off):
    code = COMMON.format(bench=BENCH, repeats=repeats, off=off) + ROADS[road] + TAIL
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ))
    if out.returncode != 0:
        raise RuntimeError(out.stderr.strip().splitlines()[-1])
    return float(out.stdout)


def run(road, repeats, rounds):
    """The fastest median of each road over the rounds, the two roads' children alternating."""
    fast, slow = [], []
    try:
        for _ in range(rounds):
            fast.append(child(road, repeats, False))
            slow.append(child(road, repeats, True))
    except RuntimeError as e:
        return None, str(e)
    return (min(fast), min(slow)), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--road", choices=sorted(ROADS))
    args = parser.parse_args()
    print(f"{'road':<14} {'guard holds':>12} {'guard off':>12} {'gain':>7}")
    for road in [args.road] if args.road else ROADS:
        result, error = run(road, args.repeats, args.rounds)
        if error:
            print(f"{road:<14} failed: {error}")
            continue
        fast, slow = result
        print(f"{road:<14} {fast * 1e3:9.3f} ms {slow * 1e3:9.3f} ms {slow / fast:6.2f}x")


if __name__ == "__main__":
    main()
