"""Times each stage of the whole road (source and parse, visit, rules, checkers, optimisers,
translator, assembler) for kernels of 20, 200 and 2,000 statements, beside ast.parse of the same
source measured in the same run. Medians over several runs of the whole road. The kernel text is
parsed once: the constructor's parse serves the first parse() too (the "visit" stage is the walk
alone)."""

import ast
import gc
import statistics
import time

from tarvik.compiler.assembler import Abi
from tarvik.vexel import kernel as K

STAGES = ["source+parse", "visit", "rules", "checkers", "optimisers", "translator", "assembler"]


def source(n):
    lines = ["def bench(amp: 'float' = 0.5):",
             "    e: vx.Envelope = vx.ins_envelope(np.hanning(256))",
             "    r: vx.Reg = 0"]
    body = ["    vx.play(0, e, amp, 0, 0, 0)", "    vx.wait(1.2e-6)",
            "    if r == 1:\n        vx.wait(2e-7)\n    else:\n        vx.wait(3e-7)",
            "    r = vx.capture([0], 1e-6, 0.0, 0.0)", "    vx.wait(1.2e-6)",
            "    vx.wait_trig()", "    vx.wait(1e-7)"]
    i = 0
    while len(lines) < n:  # statements of the body, the last one a wait
        lines.append(body[i % len(body)])
        i += 1
    lines.append("    vx.wait(1e-7)")
    return "\n".join(lines) + "\n"


def one_road(text, times):
    clock = time.perf_counter
    t = clock()
    k = K.Kernel(src=text)
    t, times["source+parse"] = clock(), clock() - t
    k.parse()
    t, times["visit"] = clock(), clock() - t
    kw = dict(k.compile_params, kernel=k)
    lst = list(k.instruction_list)
    for rule in k.pass_params["rules"]:
        lst = rule().order_ins(lst, **kw)
    t, times["rules"] = clock(), clock() - t
    records = []
    for checker in k.pass_params["checkers"]:
        lst, found = checker().check_ir(lst)
        records += found
    try:
        k.with_error(records)
    except Exception as err:  # the passes go on: the figures are the point here
        times["reported"] = type(err).__name__ + ": " + str(err).splitlines()[-1]
    t, times["checkers"] = clock(), clock() - t
    for opt in k.pass_params["optimizers"]:
        lst = opt().optimize_ir(lst)
    t, times["optimisers"] = clock(), clock() - t
    result = k.pass_params["translate"]().translate_ir(lst, **kw)
    t, times["translator"] = clock(), clock() - t
    Abi.compile(result[-1])
    times["assembler"] = clock() - t


def main():
    for n, repeat in [(20, 30), (200, 15), (2000, 5)]:
        text = source(n)
        base_runs = []
        runs = {s: [] for s in STAGES}
        for _ in range(repeat):
            gc.collect()
            t = time.perf_counter()
            ast.parse(text)
            base_runs.append(time.perf_counter() - t)
            gc.collect()
            times = {}
            one_road(text, times)
            for s in STAGES:
                runs[s].append(times[s])
        base = statistics.median(base_runs)
        if "reported" in times:
            print("  (the checkers reported " + times["reported"] + ")")
        print(f"kernel of {n} statements ({len(text)} chars): ast.parse {base * 1e3:.3f} ms")
        total = 0.0
        for s in STAGES:
            m = statistics.median(runs[s])
            total += m
            print(f"  {s:<13} {m * 1e3:10.3f} ms  {m / base:8.2f} x ast.parse")
        print(f"  {'whole road':<13} {total * 1e3:10.3f} ms  {total / base:8.2f} x ast.parse")


if __name__ == "__main__":
    main()
