"""Per-node cost of run_passes beside a pure-Python twin of gen_program's numbering and formatting.

Generates kernel-like IR lists of 1,000 and 100,000 nodes (frames, an envelope, plays, waits,
captures with their register moves, wait-for-trigger heads, conditional jumps with their inside
jumps and placeholders) and compiles each end to end with run_passes over a minimal kernel
object with the default passes: the nine rules, the checkers, the three optimisers and the
normal translator. The checker IRNumberChecker refuses ordered lists of more than 20,480 nodes
(the rules make about three of each input node here), so the 100,000-node kernel runs without
it (said in the output); every other pass is the same.

Beside it, the pure-Python twin of gen_program's loop: the list the translator's program text is
made from (the flattened list, built once outside the timing), numbered by each printed line's
words, the tag map set, the column width found and every line padded and numbered, one node's
text printed once. A ratio above 1.0 means the whole pipeline costs more per node than the twin.

Then the pipeline stage by stage (rules, checkers, optimisers, translator), each on the list the
stage before it returned, as run_passes hands it on, and the growth from 1,000 to 100,000 nodes
(linear is 100x). run_passes is also timed with the host's cycle collector switched off: the
filler nodes the rules make start full collections over the whole heap once the lists are large.
Every repeat builds a fresh list (the passes change the nodes) from a collected heap; only the
pass calls are timed. Medians over the repeats.

    PYTHONPATH=python python3 bench/bench_passes.py [--repeats R]
"""

import argparse
import gc
import statistics
import time

import numpy as np

import tarvik.vexel._checkers as checkers
import tarvik.vexel._optimizations as optimizations
import tarvik.vexel._rules as rules
import tarvik.vexel._translate as translate
import tarvik.vexel.opnodes as ops
import tarvik.vexel.passchain as passchain

from _timing import timed_without_collector

COMPILE_PARAMS = dict(
    trig_align_time=0, ddr_play_bwidth=2, envelope_type=None, envelope_cache_points=131072,
    da_srate=8e9, ad_srate=8e9, base_clock=4e-9, target_chnl_type="da", intra_enable=False,
)
RULES = [rules.SelectJumpTypeRule, rules.EnvelopeRule, rules.PreConfigRule, rules.WitiRule,
         rules.WtgAlign, rules.BranchRule, rules.PlayDDRRule, rules.TimingRule,
         rules.AddJumpRule]
CHECKERS = [checkers.OverlapChecker, checkers.EnvelopeChecker, checkers.FmsiChecker,
            checkers.PlyChecker, checkers.DrstChecker, checkers.IRNumberChecker,
            checkers.TwoCapiChecker, checkers.EmptyWtgChecker, checkers.WaveformChecker,
            checkers.ProtChecker]
OPTIMIZERS = [optimizations.JumpImmOptimizer, optimizations.PlyiAmpOptimizer,
              optimizations.PlayDDROptimizer]
NODE_LIMIT = 20_480  # IRNumberChecker's, on the ordered list
NUMBER_CHECKED = 5_000  # input nodes up to which the ordered list stays within it


class Kernel:
    """What the driver, the passes and the nodes read of a kernel."""

    def __init__(self, checker_classes):
        self.name = "bench"
        self.instruction_list = []
        self.compile_params = dict(COMPILE_PARAMS)
        self.pass_params = {"rules": list(RULES), "checkers": list(checker_classes),
                            "optimizers": list(OPTIMIZERS),
                            "translate": translate.NormalTranslator}
        self.instr_target_map = {}

    def with_error(self, error):
        if error:
            msg, _, node, _, cls, code = error[0]
            raise cls(f'in kernel {self.name}, line {node.line}, "None":\n'
                      f"[error {code}]-{cls.__name__} {msg}")


def make_list(n, kernel):
    """n nodes in the order a kernel's front end lays them out."""
    k = dict(kernel=kernel)
    env = ops.IREnvelope(np.zeros(64), **k)
    out = [env]
    i = 0
    while len(out) < n:
        frame = ops.IRFrame(1e8, 0, i % 8, **k)
        out += [
            frame,
            ops.IRPlayImm(i % 8, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(100e-9, **k),
            ops.IRCapture([1], 1e-6, 0.0, 0.0, **k),
            ops.IRJmov(1, **k),
            ops.IRWaitTrig(**k),
            ops.IRPlayImm(i % 8, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(40e-9, **k),
            ops.IRCapture([1], 5e-7, 0.0, 0.0, **k),
            ops.IRJmov(2, **k),
            ops.IRJumpInside(**k),
            ops.IRJumpConditional(0, 1, 2, **k),
            ops.IRWait(0.0, **k),
            ops.IRPlaceholder(**k),
            ops.IRPlayImm(i % 8, env, 0.5, 0, 1e8, 0, **k),
            ops.IRWait(8e-9, **k),
        ]
        i += 1
    return out[:n]


def kernel_of(n):
    limit = [c for c in CHECKERS if n <= NUMBER_CHECKED or c is not checkers.IRNumberChecker]
    kernel = Kernel(limit)
    kernel.instruction_list = make_list(n, kernel)
    return kernel


# ---- the pipeline stage by stage, as run_passes runs it ---------------------------------------

def keywords(kernel):
    return dict(kernel.compile_params, kernel=kernel)


def stage_rules(kernel, work):
    for cls in kernel.pass_params["rules"]:
        work = cls().order_ins(work, **keywords(kernel))
    return work


def stage_checkers(kernel, work):
    errors = []
    for cls in kernel.pass_params["checkers"]:
        work, records = cls().check_ir(work)
        errors += records
    kernel.with_error(errors)
    return work


def stage_optimizers(kernel, work):
    for cls in kernel.pass_params["optimizers"]:
        work = cls().optimize_ir(work)
    return work


def stage_translator(kernel, work):
    return kernel.pass_params["translate"]().translate_ir(work, **keywords(kernel))


STAGES = [("rules", stage_rules), ("checkers", stage_checkers), ("optimisers", stage_optimizers),
          ("translator", stage_translator)]


# ---- the pure-Python twin of gen_program's numbering and formatting loop ----------------------

TWO = {"fmsi", "fmai", "plyi", "plyic", "gtsi", "prot", "pth", "plyiddr", "lodiddr"}
THREE = {"jr", "j", "jj", "jji"}


def words_of(text):
    parts = text.split(None, 1)
    if not parts or parts[0].startswith("#"):
        return 0
    m = parts[0].lower()
    return 2 if m in TWO else 3 if m in THREE else 1


def twin_gen_program(nodes, kernel):
    """Numbers by the printed words, shares the map, pads and numbers every line: each node's
    text printed once and reused."""
    index_map = {}
    texts = []
    word = 0
    longest = 0
    for node in nodes:
        text = str(node)
        texts.append(text)
        index_map[node.tag] = word
        word += words_of(text)
        if len(text) > longest:
            longest = len(text)
        node.index_map = index_map
    kernel.instr_target_map.update(index_map)
    spec = " <%d" % (longest + 8)
    return "\n".join(format(text, spec) + "# seq idx tag %d" % i for i, text in enumerate(texts))


def translator_input(n):
    """The flat list gen_program numbers, for a fresh n-node kernel, with the kernel."""
    kernel = kernel_of(n)
    work = kernel.instruction_list
    for _, stage in STAGES[:3]:
        work = stage(kernel, work)
    rest = [x for x in work if not isinstance(
        x, (ops.IREnvelope, ops.IRWaveform, ops.IRFreqlist, ops.IRDemodule))]
    return translate.unfold_ir(rest), kernel


# ---- measurement -----------------------------------------------------------------------------

def timed(fn, *args):
    gc.collect()
    t0 = time.perf_counter()
    result = fn(*args)
    return time.perf_counter() - t0, result


def measure(n, repeats):
    rows = {"run_passes": [], "twin": [], "run_passes, collector off": []}
    rows.update({name: [] for name, _ in STAGES})
    for _ in range(repeats):
        kernel = kernel_of(n)
        t, program = timed(passchain.run_passes, kernel)
        rows["run_passes"].append(t)
        lines = program[4].count("\n") + 1
        del program, kernel

        kernel = kernel_of(n)
        rows["run_passes, collector off"].append(
            timed_without_collector(passchain.run_passes, kernel))
        del kernel

        kernel = kernel_of(n)
        work = kernel.instruction_list
        for name, stage in STAGES:
            t, work = timed(stage, kernel, work)
            rows[name].append(t)
        del work, kernel

        flat, kernel = translator_input(n)
        t, text = timed(twin_gen_program, flat, kernel)
        rows["twin"].append(t)
        assert text.count("\n") + 1 == lines, (lines, text.count("\n") + 1)
        del flat, kernel, text
    return {k: statistics.median(v) for k, v in rows.items()}, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    res = {}
    for n in (1_000, 100_000):
        r, lines = measure(n, args.repeats)
        res[n] = r
        note = "" if n <= NUMBER_CHECKED else (
            f"  (IRNumberChecker left out of pass_params: it refuses more than {NODE_LIMIT:,} nodes)")
        print(f"{n:,} input nodes, {lines:,} program lines{note}")
        for key in ("run_passes", "run_passes, collector off", "twin"):
            s = r[key]
            print(f"  {key:<26} median {s:9.5f} s  {s / n * 1e6:7.2f} us/node  "
                  f"{n / s:12,.0f} nodes/s")
        print(f"  ratio run_passes / twin {r['run_passes'] / r['twin']:.2f} (goal <= 1.0)")
        total = sum(r[name] for name, _ in STAGES)
        for name, _ in STAGES:
            print(f"    {name:<12} {r[name]:9.5f} s  {r[name] / n * 1e6:7.2f} us/node  "
                  f"{100 * r[name] / total:5.1f}%")
    print("growth 1,000 -> 100,000 nodes (linear is 100x):")
    for key in ["run_passes", "run_passes, collector off", "twin"] + [s for s, _ in STAGES]:
        print(f"  {key:<26} {res[100_000][key] / res[1_000][key]:7.1f}x")


if __name__ == "__main__":
    main()
