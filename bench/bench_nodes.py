"""Per-node cost of the IR node classes beside pure-Python classes that do the same work.

Builds 100,000 nodes of each kind (frame, waveform, bare category, playback, capture, jumps,
delay), prints them (str, format(node, " <24")) and reads their timing attributes; prints the
median time per operation of each and the ratio to the pure-Python baseline measured in the
same run. A ratio above 1.0 means C++ is slower.

Each kind runs in a fresh interpreter, so every kind starts from the same clean heap: the
nodes of one kind are not scattered through the memory that an earlier kind freed. Within a
kind, the C++ and Python measurements alternate repeat by repeat.

    PYTHONPATH=python python3 bench/bench_nodes.py [--nodes N] [--repeats R] [--kind NAME]
"""

import argparse
import math
import statistics
import subprocess
import sys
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


class PyUnfixIR(PyPreIR):
    """Heads a block: carries the same per-node list and head count as the real category."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.ir_sub = []
        self.irhead = 0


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


class PyFixSim(PyFixIR):
    def sim_data(self, *args, **kwargs):
        return np.zeros(self.duration)


class PyEnvelope:
    def __init__(self, start, stop):
        self.envelope_type = "ndarray"
        self.envelope_slice = slice(start, stop, 1)


class PyPlayImm(PyFixSim):
    def __init__(self, frame, envelope, amp, bias, freq, phase, **kw):
        super().__init__(**kw)
        self.frame = frame
        self.freq = freq
        self.amp = amp * 32767
        self.bias = bias
        self.envelope = envelope
        self.phase = phase
        self.envelope_type = envelope.envelope_type

    @property
    def duration(self):
        s = self.envelope.envelope_slice
        return int(s.stop - s.start)

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        srate = self.kernel.compile_params.get("da_srate", 8e9)
        clock = self.kernel.compile_params.get("base_clock", 4e-9)
        block = int(round(srate * clock))
        s = self.envelope.envelope_slice
        return (s.stop - s.start) // block + 2

    def _pack_cmd(self):
        srate = self.kernel.compile_params.get("da_srate", 8e9)
        clock = self.kernel.compile_params.get("base_clock", 4e-9)
        block = int(round(srate * clock))
        s = self.envelope.envelope_slice
        fw = round(self.freq * 4294967296 / (srate / 32) / 32) & 0xFFFFFFFF
        q = ((self.phase + math.pi) % (2 * math.pi)) - math.pi
        r = round(q * 65536 / (2 * math.pi) / 32)
        pw = r if r >= 0 else 65536 + r
        ops_ = [self.frame, s.start // block, (s.stop - s.start) // block, self.amp, self.bias, fw, pw]
        return "plyi " + " ".join(str(o) for o in ops_)


class PyCapture(PyFixSim):
    def __init__(self, freq_list, acq_width, delay_width, play_width, raw_data_store=True,
                 iq_data_store=True, judge_data_store=True, double_fre_mode=False, **kw):
        acq_width, delay_width, play_width = float(acq_width), float(delay_width), float(play_width)
        if type(freq_list) is not list:
            raise TypeError("freq_list must be list")
        super().__init__(**kw)
        if acq_width > 8.192e-6:
            raise ops.AssemblyError(type(self).__name__, "Acquisition width up to 4.096e-6s")
        if play_width > 8.192e-6:
            raise ops.AssemblyError(type(self).__name__, "Play width up to 4.096e-6s")
        self.fre = freq_list
        self.acq_width = acq_width
        self.delay_width = delay_width
        self.play_width = play_width
        self.para = (double_fre_mode << 3) | (judge_data_store << 2) | (iq_data_store << 1) | raw_data_store

    @property
    def duration(self):
        _max = max(self.acq_width + self.delay_width, self.play_width)
        return round(self.kernel.compile_params.get("ad_srate", 4e9) * _max)

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        _max = max(self.acq_width + self.delay_width, self.play_width)
        return round(_max / self.kernel.compile_params.get("base_clock", 4e-9)) + 1

    def _pack_cmd(self):
        fre_u8 = 0
        for num in self.fre:
            if 0 <= num < 8:
                fre_u8 |= 1 << num
        clock = self.kernel.compile_params.get("base_clock", 4e-9)
        a = round(self.acq_width / clock)
        d = round(self.delay_width / clock)
        p = round(self.play_width / clock)
        return ("capi 0b" + format(fre_u8, "08b") + " " + str(a) + " " + str(d) + " " + str(p)
                + " 0b" + format(self.para, "04b"))


class PyJumpImmNormal(PyFixSim):
    def __init__(self, target, **kw):
        super().__init__(**kw)
        self.cmd_idx = 0
        self.target = target

    def mapping_target(self):
        if self.kernel is None:
            self.cmd_idx = 0
            return
        self.cmd_idx = self.kernel.instr_target_map.get(self.target.tag, -1)

    def _check_attr(self):
        self.mapping_target()

    @property
    def duration(self):
        return 0

    @property
    def overhead(self):
        return 1

    @property
    def wait_time(self):
        return 5

    def _pack_cmd(self):
        return "jali $" + str(self.cmd_idx)


class PyJumpConditional(PyUnfixIR):
    def __init__(self, register_idx, judge_result, feedback_chnl, jumpaddr=0, **kw):
        super().__init__(**kw)
        self.idx = register_idx
        self.result = judge_result
        self.irhead = 1
        self.jumpaddr = jumpaddr
        self.feedback_chnl = feedback_chnl
        self.intra_enable = False

    def _check_attr(self):
        self.jumpaddr = self.index_map.get(self.tag)

    @property
    def overhead(self):
        return 4 if self.intra_enable else 5

    @property
    def wait_time(self):
        return 6

    def _pack_cmd(self):
        if self.intra_enable:
            return "jeqi 0x" + format(self.result, "08X") + " $" + str(self.jumpaddr)
        return ("beqi %A" + str(self.idx) + " 0xae" + format(self.feedback_chnl, "02x")
                + format(self.result, "04x") + " $" + str(self.jumpaddr))


class PyDelay(PyFixIR):
    def __init__(self, width, **kw):
        super().__init__(**kw)
        self.width = width

    @property
    def overhead(self):
        return 2

    @property
    def wait_time(self):
        return round(float(self.width) / self.kernel.compile_params.get("base_clock", 4e-9))

    def _pack_cmd(self, frames=None):
        return "witi " + str(round(float(self.width) / self.kernel.compile_params.get("base_clock", 4e-9)))


# ---- the kinds measured ---------------------------------------------------------------------

def kinds(kernel):
    """(name, C++ factory, pure-Python twin factory) for every node kind measured."""
    wave = np.zeros((2, 16))
    envs = [PyEnvelope(64 * k, 64 * k + 1024) for k in range(16)]
    targets = [ops.IRNop() for _ in range(64)]
    for k, t in enumerate(targets):
        kernel.instr_target_map[t.tag] = k
    index_map = {}

    def conditional(cls, i):
        node = cls(i % 8, i % 3, i % 5, kernel=kernel)
        index_map[node.tag] = i
        node.index_map = index_map
        return node

    return [
        ("IRFrame", lambda i: ops.IRFrame(1e8 + i, 0.5, i % 32, kernel=kernel),
         lambda i: PyFrame(1e8 + i, 0.5, i % 32, kernel=kernel)),
        ("IRWaveform", lambda i: ops.IRWaveform(wave), lambda i: PyWaveform(wave)),
        ("FixIR", lambda i: ops.FixIR(kernel=kernel), lambda i: PyFixIR(kernel=kernel)),
        ("IRPlayImm", lambda i: ops.IRPlayImm(1, envs[i % 16], 1, 0, 1e8 + i, 0.5, kernel=kernel),
         lambda i: PyPlayImm(1, envs[i % 16], 1, 0, 1e8 + i, 0.5, kernel=kernel)),
        ("IRCapture", lambda i: ops.IRCapture([0, 3, 7], 1e-6, 2e-7, 5e-7, kernel=kernel),
         lambda i: PyCapture([0, 3, 7], 1e-6, 2e-7, 5e-7, kernel=kernel)),
        ("IRJumpImmNormal", lambda i: ops.IRJumpImmNormal(targets[i % 64], kernel=kernel),
         lambda i: PyJumpImmNormal(targets[i % 64], kernel=kernel)),
        ("IRJumpConditional", lambda i: conditional(ops.IRJumpConditional, i),
         lambda i: conditional(PyJumpConditional, i)),
        ("IRDelay", lambda i: ops.IRDelay(1e-6 + i * 4e-9, kernel=kernel),
         lambda i: PyDelay(1e-6 + i * 4e-9, kernel=kernel)),
    ]


def per_op(run_ours, run_twin, count, repeats):
    """Median seconds per node of each run (a call that handles `count` nodes), the two timed
    in turn each repeat."""
    times = ([], [])
    for _ in range(repeats):
        for run, out in zip((run_ours, run_twin), times):
            t0 = time.perf_counter()
            run()
            out.append((time.perf_counter() - t0) / count)
    return statistics.median(times[0]), statistics.median(times[1])


def build(factory, count):
    return [factory(i) for i in range(count)]


OPERATIONS = [
    ("str", lambda nodes: [str(n) for n in nodes]),
    ("format <24", lambda nodes: [format(n, " <24") for n in nodes]),
    ("overhead", lambda nodes: [n.overhead for n in nodes]),
    ("wait_time", lambda nodes: [n.wait_time for n in nodes]),
]
# Read only on the kinds whose twin has it (the simulated ones).
DURATION = ("duration", lambda nodes: [n.duration for n in nodes])


def run_kind(name, ours, twin, count, repeats):
    """Prints one row per operation: kind, operation, C++ ns, Python ns, ratio."""
    rows = [("build", *per_op(lambda: build(ours, count), lambda: build(twin, count), count,
                              repeats))]
    # Built node by node in turn, so neither side gets the better-placed memory that the
    # build rounds above left behind (whichever list came second would read ~1.5x slower).
    nodes_ours, nodes_twin = [], []
    for i in range(count):
        nodes_ours.append(ours(i))
        nodes_twin.append(twin(i))
    assert [str(n) for n in nodes_ours[:64]] == [str(n) for n in nodes_twin[:64]]
    operations = OPERATIONS + ([DURATION] if hasattr(type(nodes_twin[0]), "duration") else [])
    for op, fn in operations:
        rows.append((op, *per_op(lambda: fn(nodes_ours), lambda: fn(nodes_twin), count, repeats)))
    for op, a, b in rows:
        print(f"{name:<18} {op:<11} {a * 1e9:8.1f} {b * 1e9:10.1f} {a / b:6.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--kind", help="measure this kind only, in this interpreter")
    args = parser.parse_args()
    kernel = Kernel(da_srate=8e9, base_clock=4e-9, ad_srate=4e9)
    table = kinds(kernel)

    if args.kind:
        for name, ours, twin in table:
            if name == args.kind:
                run_kind(name, ours, twin, args.nodes, args.repeats)
        return

    print(f"{'kind':<18} {'operation':<11} {'C++ ns':>8} {'Python ns':>10} {'ratio':>6}")
    worst = 0.0
    for name, _, _ in table:
        out = subprocess.run(
            [sys.executable, __file__, "--kind", name, "--nodes", str(args.nodes),
             "--repeats", str(args.repeats)],
            check=True, capture_output=True, text=True).stdout
        print(out, end="")
        worst = max([worst] + [float(line.split()[-1]) for line in out.splitlines()])
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
