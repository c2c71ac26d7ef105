"""Per-node cost of the IR node classes beside pure-Python classes that do the same work.

Builds 100,000 nodes of a few kinds, prints them (str, format(node, " <24")) and reads their
timing attributes; prints the median time per operation of each and the ratio to the
pure-Python baseline measured in the same run. A ratio above 1.0 means C++ is slower.

    PYTHONPATH=python python3 bench/bench_nodes.py [--nodes N] [--repeats R]
"""

import argparse
import math
import statistics
import time
import uuid
from abc import ABC, abstractmethod

import numpy as np

import tarvik.vexel.opnodes as ops


class Kernel:
    def __init__(self, **compile_params):
        self.compile_params = compile_params
        self.instr_target_map = {}


# ---- the pure-Python baseline: same formulas, same attribute reads --------------------------

class PyBase(ABC):
    @property
    def generate_tag(self):
        return uuid.uuid4().hex[:10]

    def __init__(self, **kw):
        self.tag = self.generate_tag
        self.real_wait_time = 0
        self.line = 0
        self.kernel = kw.get("kernel")
        self.index_map = {}

    def __repr__(self):
        return "<" + type(self).__name__ + ": " + self.tag + ">: " + str(self)

    def __str__(self):
        self._check_attr()
        return self._pack_cmd()

    def __format__(self, spec):
        return format(str(self), spec)

    def __len__(self):
        return len(str(self))

    @abstractmethod
    def _pack_cmd(self): ...

    @abstractmethod
    def _check_attr(self): ...

    @property
    @abstractmethod
    def overhead(self): ...

    @property
    @abstractmethod
    def wait_time(self): ...


class PyPreIR(PyBase):
    def __init__(self, **kw):
        super().__init__(**kw)

    def __str__(self):
        self._check_attr()
        return self._pack_cmd()

    @property
    def overhead(self):
        return 0

    @property
    def wait_time(self):
        return 0

    def _pack_cmd(self):
        return ""

    def _check_attr(self):
        pass


class PyFixIR(PyPreIR):
    pass


class PyFrame(PyPreIR):
    def __init__(self, freq, phase, idx, **kw):
        super().__init__(**kw)
        self.freq = freq
        self.phase = phase
        self.idx = idx
        self.real_wait_time = 6

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        return 6

    def _pack_cmd(self):
        idx = 1 << self.idx
        srate = self.kernel.compile_params.get("da_srate", 8e9)
        f = round(((self.freq / (srate / 32)) * 4294967296) / 32)
        p = round(((self.phase / (2 * math.pi)) * 4294967296) / 32)
        return "fmsi 0b" + format(idx, "032b") + " " + str(f) + " " + str(p)


class PyWaveform(PyPreIR):
    def __init__(self, wave):
        super().__init__()
        self.wave = wave

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 1

    def _pack_cmd(self):
        return str(self.wave.shape)


# ---- the kinds measured ---------------------------------------------------------------------

def kinds(kernel):
    wave = np.zeros((2, 16))
    return [
        ("IRFrame", lambda i: ops.IRFrame(1e8 + i, 0.5, i % 32, kernel=kernel),
         lambda i: PyFrame(1e8 + i, 0.5, i % 32, kernel=kernel)),
        ("IRWaveform", lambda i: ops.IRWaveform(wave), lambda i: PyWaveform(wave)),
        ("FixIR", lambda i: ops.FixIR(kernel=kernel), lambda i: PyFixIR(kernel=kernel)),
    ]


def per_op(fn, nodes, repeats):
    """Median seconds per node of fn over the list, across repeats."""
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn(nodes)
        times.append((time.perf_counter() - t0) / len(nodes))
    return statistics.median(times)


def build(factory, count):
    return [factory(i) for i in range(count)]


OPERATIONS = [
    ("str", lambda nodes: [str(n) for n in nodes]),
    ("format <24", lambda nodes: [format(n, " <24") for n in nodes]),
    ("overhead", lambda nodes: [n.overhead for n in nodes]),
    ("wait_time", lambda nodes: [n.wait_time for n in nodes]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    kernel = Kernel(da_srate=8e9, base_clock=4e-9)

    print(f"{'kind':<12} {'operation':<11} {'C++ ns':>8} {'Python ns':>10} {'ratio':>6}")
    worst = 0.0
    for name, ours, twin in kinds(kernel):
        rows = []
        t_ours = per_op(lambda _: build(ours, args.nodes), [None] * args.nodes, args.repeats)
        t_twin = per_op(lambda _: build(twin, args.nodes), [None] * args.nodes, args.repeats)
        rows.append(("build", t_ours, t_twin))
        nodes_ours, nodes_twin = build(ours, args.nodes), build(twin, args.nodes)
        assert [str(n) for n in nodes_ours[:64]] == [str(n) for n in nodes_twin[:64]]
        for op, fn in OPERATIONS:
            rows.append((op, per_op(fn, nodes_ours, args.repeats),
                         per_op(fn, nodes_twin, args.repeats)))
        for op, a, b in rows:
            worst = max(worst, a / b)
            print(f"{name:<12} {op:<11} {a * 1e9:8.1f} {b * 1e9:10.1f} {a / b:6.2f}")
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
