"""Per-node cost of the default rule chain beside a pure-Python twin of the timing rule.

Generates kernel-like IR lists (frames, envelopes, plays, waits, captures with their register
moves, wait-for-trigger heads and conditional jumps whose following nodes become their
sub-lists, placeholders) of 1,000 and 100,000 nodes and runs the default chain over each, in
the order of the kernel's pass parameters: SelectJumpTypeRule, EnvelopeRule, PreConfigRule,
WitiRule, WtgAlign, BranchRule, PlayDDRRule, TimingRule, AddJumpRule, with the compile
parameters and the kernel as keywords. Beside it, the same list is brought to the shape the
timing rule receives and a pure-Python twin of TimingRule.order_ins (overlap ordering, the
wait computation, the dispatch and the six expanders with their kernel stamping) runs over it.

Every repeat builds a fresh list (the rules change the nodes) and starts from a collected heap;
only the rule calls are timed. Prints the median time per input node of the chain and of the
twin and their ratio (goal: at most 1.0), and the growth from 1,000 to 100,000 nodes (goal: the
large run within 120 times the small one). Both figures are given as measured and with the
time of the host's cycle collector left out: the filler nodes a run creates (the same ones in
the chain and the twin) make the collector run full collections over the whole heap once the
lists are large, which neither the rules nor the twin control. A third figure runs the chain
with the collector switched off.

    PYTHONPATH=python python3 bench/bench_rules.py [--repeats R]
"""

import argparse
import functools
import gc
import statistics
import time

import numpy as np

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops
from tarvik.vexel.opnodes import (
    FakeIR, FixIR, IRComplexEnvelope, IRDelay, IREnvelope, IRNop, IRWaitDDR, LoadDDRIR,
    OverlapIR, PreIR, ReconstitutionIR, UnfixIR,
)

from _timing import timed_without_collector

COMPILE_PARAMS = dict(
    trig_align_time=0, ddr_play_bwidth=2, envelope_type=None, envelope_cache_points=131072,
    da_srate=8e9, ad_srate=8e9, base_clock=4e-9, target_chnl_type="da", intra_enable=False,
)

CHAIN = [R.SelectJumpTypeRule, R.EnvelopeRule, R.PreConfigRule, R.WitiRule, R.WtgAlign,
         R.BranchRule, R.PlayDDRRule, R.TimingRule, R.AddJumpRule]


class Kernel:
    def __init__(self):
        self.compile_params = dict(COMPILE_PARAMS)
        self.instr_target_map = {}


def make_list(n, kernel):
    """About n nodes in the order a kernel's front end lays them out."""
    k = dict(kernel=kernel)
    env = ops.IREnvelope(np.zeros(64), **k)
    out = [env]
    i = 0
    while len(out) < n:
        frame = ops.IRFrame(1e8, 0, i % 8, **k)
        part = [
            frame,
            ops.IRPlayImm(frame, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(100e-9, **k),
            ops.IRCapture([1e8], 1e-6, 0.0, 0.0, **k),
            ops.IRJmov(1, **k),
            ops.IRWaitTrig(**k),
            ops.IRPlayImm(frame, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(40e-9, **k),
            ops.IRCapture([1e8], 5e-7, 0.0, 0.0, **k),
            ops.IRJmov(2, **k),
            ops.IRJumpInside(**k),
            ops.IRJumpConditional(0, 1, 2, **k),
            ops.IRWait(0.0, **k),
            ops.IRPlaceholder(**k),
            ops.IRPlayImm(frame, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(8e-9, **k),
        ]
        out.extend(part)
        i += 1
    return out[:n]


def run_chain(nodes, kernel):
    kw = dict(COMPILE_PARAMS, kernel=kernel)
    for rule in CHAIN:
        nodes = rule().order_ins(nodes, **kw)
    return nodes


# ---- the pure-Python twin of TimingRule.order_ins --------------------------------------------

def set_kernel(func):
    @functools.wraps(func)
    def wrapper(*args, **kw):
        source = args[0] if len(args) == 1 else args[1]
        result = func(*args, **kw)
        for ir in result:
            if isinstance(ir, UnfixIR):
                for sub in ir.ir_sub:
                    if isinstance(sub, (IRNop, IRDelay)):
                        sub.kernel = source.kernel
            if isinstance(ir, (IRNop, IRDelay)):
                ir.kernel = source.kernel
        return result
    return wrapper


def acq_olp_index(ir_list):
    groups, current = [], []
    for i, ir in enumerate(ir_list):
        if isinstance(ir, OverlapIR):
            current.append(i)
        else:
            if len(current) >= 2:
                groups.append(current)
            current = []
    return groups


def calculate_real_wait_time(index, ir_list):
    cur = ir_list[index]
    if isinstance(cur, OverlapIR):
        ir_list[index - 1].real_wait_time = ir_list[index - 1].wait_time - cur.wait_time
    elif isinstance(cur, FakeIR):
        ir_list[index - 1].real_wait_time = ir_list[index - 1].wait_time - cur.irhead
    else:
        ir_list[index - 1].real_wait_time = ir_list[index - 1].wait_time - cur.overhead
    return ir_list


def order_process(ir_list):
    n = len(ir_list)
    for idx in range(n):
        ir = ir_list[idx]
        if isinstance(ir, UnfixIR) or isinstance(ir, PreIR) or idx == 0:
            continue
        if idx == n - 1:
            ir.real_wait_time = ir.wait_time
        calculate_real_wait_time(idx, ir_list)
    if n == 1:
        ir_list[0].real_wait_time = ir_list[0].wait_time
    return ir_list


class PyTimingRule:
    def order_ins(self, ir_list, **kw):
        ir_list_temp = list(ir_list)
        ir_list_olp = self.order_overlap(ir_list_temp)
        ir_list_ordered = order_process(ir_list_olp)
        for ir in ir_list_ordered:
            if isinstance(ir, UnfixIR):
                order_process(ir.ir_sub)
                if ir.ir_sub:
                    first = ir.ir_sub[0]
                    if isinstance(first, OverlapIR):
                        ir.real_wait_time = ir.wait_time - first.wait_time
                    else:
                        ir.real_wait_time = ir.wait_time - first.overhead
        return self.insert_ir(ir_list_ordered)

    def insert_ir(self, ir_list_ordered):
        out = []
        for ir in ir_list_ordered:
            if isinstance(ir, PreIR):
                ir_add = self.append_preir(ir)
            elif isinstance(ir, UnfixIR):
                ir_add = self.append_unfixir(ir)
            elif isinstance(ir, OverlapIR):
                ir_add = self.append_overlapir(ir)
            elif isinstance(ir, FixIR):
                ir_add = self.append_fixir(ir)
            elif isinstance(ir, ReconstitutionIR):
                ir_add = self.append_reconstitutionir(ir)
            elif isinstance(ir, FakeIR):
                ir_add = self.append_fakeir(ir)
            else:
                continue
            for x in ir_add:
                out.append(x)
        return out

    @staticmethod
    def _nops(ir, count):
        """count nops on ir's line."""
        out = []
        for _ in range(count):
            nop = IRNop()
            nop.line = ir.line
            out.append(nop)
        return out

    @classmethod
    def _fill(cls, ir, clk_number, threshold_ge):
        """What fills clk_number clocks after ir: a delay and three nops when the wait is long,
        else a nop a clock."""
        if clk_number >= 5 if threshold_ge else clk_number > 5:
            delay = IRDelay((clk_number - 5) * ir.kernel.compile_params["base_clock"])
            delay.line = ir.line
            return [delay] + cls._nops(ir, 3)
        return cls._nops(ir, clk_number)

    @classmethod
    def _timed(cls, ir, threshold_ge):
        ir_add = [ir]
        clk_number = ir.real_wait_time - ir.overhead
        if isinstance(ir, LoadDDRIR):
            ir_add += [IRWaitDDR(), IRNop(), IRNop(), IRNop()]
        else:
            ir_add += cls._fill(ir, clk_number, threshold_ge)
        return ir_add

    @set_kernel
    def append_fakeir(self, ir):
        return self._timed(ir, True)

    @set_kernel
    def append_preir(self, ir):
        ir_add = [ir]
        nop_number = ir.wait_time - ir.overhead
        if nop_number > 0 and not isinstance(ir, (IREnvelope, IRComplexEnvelope)):
            ir_add += self._nops(ir, nop_number)
        return ir_add

    @set_kernel
    def append_unfixir(self, ir):
        nop_number = ir.real_wait_time - ir.overhead
        nop_before_ir = ir.overhead - ir.irhead
        new_ir_sub = []
        for sub_ir in ir.ir_sub:
            ir_add = []
            if isinstance(sub_ir, PreIR):
                ir_add = self.append_preir(sub_ir)
            elif isinstance(sub_ir, FixIR):
                ir_add = self.append_fixir(sub_ir)
            elif isinstance(sub_ir, OverlapIR):
                ir_add = self.append_overlapir(sub_ir)
            elif isinstance(sub_ir, ReconstitutionIR):
                ir_add = self.append_reconstitutionir(sub_ir)
            elif isinstance(sub_ir, FakeIR):
                ir_add = self.append_fakeir(sub_ir)
            new_ir_sub.extend(ir_add)
        ir.ir_sub = new_ir_sub
        return [ir] + self._nops(ir, nop_before_ir) + self._fill(ir, nop_number, False)

    @set_kernel
    def append_fixir(self, ir):
        return self._timed(ir, False)

    @set_kernel
    def append_overlapir(self, ir):
        ir_add = [ir]
        nop_number = ir.real_wait_time - ir.overhead
        if nop_number > 0:
            ir_add += self._nops(ir, nop_number)
        return ir_add

    @set_kernel
    def append_reconstitutionir(self, ir):
        return []

    def order_overlap(self, ir_list_ordered):
        for ir in ir_list_ordered:
            if isinstance(ir, UnfixIR):
                for group in acq_olp_index(ir.ir_sub):
                    n = len(group)
                    for j in range(n):
                        max_idx = j
                        for k in range(j + 1, n):
                            if ir.ir_sub[group[k]].wait_time >= ir.ir_sub[group[max_idx]].wait_time:
                                max_idx = k
                        a, b = group[j], group[max_idx]
                        ir.ir_sub[a], ir.ir_sub[b] = ir.ir_sub[b], ir.ir_sub[a]
        return ir_list_ordered


def timing_input(nodes, kernel):
    """The list as the timing rule receives it in the chain."""
    kw = dict(COMPILE_PARAMS, kernel=kernel)
    for rule in CHAIN[:7]:
        nodes = rule().order_ins(nodes, **kw)
    return nodes


# ---- measurement -----------------------------------------------------------------------------

class Collector:
    """Time spent in the host's cycle collector while timing (gc.callbacks)."""

    def __init__(self):
        self.total = 0.0
        self._start = 0.0
        gc.callbacks.append(self._callback)

    def _callback(self, phase, info):
        if phase == "start":
            self._start = time.perf_counter()
        else:
            self.total += time.perf_counter() - self._start


def timed(collector, fn, *args, **kw):
    """(seconds, seconds of it in the cycle collector, result), from a collected heap."""
    gc.collect()
    before = collector.total
    t0 = time.perf_counter()
    result = fn(*args, **kw)
    elapsed = time.perf_counter() - t0
    return elapsed, collector.total - before, result


def measure(n, repeats, collector):
    kernel = Kernel()
    rows = {"chain": [], "chain_nogc": [], "twin": [], "twin_nogc": [], "chain_off": []}
    for _ in range(repeats):
        rows["chain_off"].append(
            timed_without_collector(run_chain, make_list(n, kernel), kernel))
        t, g, out = timed(collector, run_chain, make_list(n, kernel), kernel)
        rows["chain"].append(t)
        rows["chain_nogc"].append(t - g)
        out_len = len(out)
        del out

        shaped = timing_input(make_list(n, kernel), kernel)
        t, g, twin_out = timed(collector, PyTimingRule().order_ins, shaped, **COMPILE_PARAMS,
                               kernel=kernel)
        rows["twin"].append(t)
        rows["twin_nogc"].append(t - g)
        # the same gaps are filled: the chain's list is the twin's plus the 4-node footer
        assert out_len == len(twin_out) + 4, (out_len, len(twin_out))
        del twin_out, shaped
    return {k: statistics.median(v) / n for k, v in rows.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    collector = Collector()
    res = {}
    print("median ns per input node; 'rules only' leaves out the time the host's cycle "
          "collector ran during the call")
    print(f"{'nodes':>8} {'chain':>8} {'twin':>8} {'chain/twin':>10}   "
          f"{'chain, rules only':>17} {'twin, rules only':>16} {'chain/twin':>10}")
    for n in (1_000, 100_000):
        r = res[n] = measure(n, args.repeats, collector)
        print(f"{n:>8} {r['chain'] * 1e9:>8.0f} {r['twin'] * 1e9:>8.0f} "
              f"{r['chain'] / r['twin']:>10.2f}   {r['chain_nogc'] * 1e9:>17.0f} "
              f"{r['twin_nogc'] * 1e9:>16.0f} {r['chain_nogc'] / r['twin_nogc']:>10.2f}")
    print(f"chain with the collector switched off: "
          + ", ".join(f"{n:,} nodes {res[n]['chain_off'] * 1e9:.0f}" for n in res) + " ns/node")
    for key, label in (("chain", "chain"), ("chain_nogc", "chain, rules only"),
                       ("chain_off", "chain, collector off")):
        growth = res[100_000][key] * 100_000 / (res[1_000][key] * 1_000)
        print(f"growth 1,000 -> 100,000 nodes ({label}): {growth:.1f}x (goal <= 120x)")


if __name__ == "__main__":
    main()
