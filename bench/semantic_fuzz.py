"""Random kernels through the default passes, each program run by the sequencer model beside
the kernel-language model (tests/vexel/end_to_end/semantics.py) for several register-value
choices. Prints how many kernels compiled, how many the passes refused (by error class and
message), how many programs differ from their kernel, and the same counts for the kernels that
hold each feature of the generator (chains, element tests, frames, vx.range loops, text
annotations, twin envelopes, short nodes).

A difference in a program that holds a stranded load (a register load right after an
unconditional jump, where no jump lands) is counted as such; every other difference is printed
with its kernel, and so are the first refusals of each kind.

    PYTHONPATH=python python3 bench/semantic_fuzz.py [--kernels N] [--seeds 1,2,3]
        [--values V] [--limit E] [--show K]
"""

import argparse
import collections
import random
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests/vexel/end_to_end"))
import semantics as S  # noqa: E402

from tarvik.compiler.assembler import Abi  # noqa: E402


def stranded_load(text):
    """Whether a load follows a "jali" line directly and no jump lands on it."""
    lines = [row.split("#")[0].strip() for row in text.splitlines()]
    targets = {int(t) for t in re.findall(r"\$(\d+)", text)}
    at = 0
    for before, line in zip([""] + lines, lines):
        if line.split(" ")[0] in ("nlw", "jmov") and before.startswith("jali") \
                and at not in targets:
            return True
        at += len(Abi.parse(line))
    return False


def refusal(error):
    """An error's class and the last line of its text (the message, without the location)."""
    return f"{type(error).__name__}: {str(error).strip().splitlines()[-1][:70]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernels", type=int, default=1000, help="kernels per seed")
    parser.add_argument("--seeds", default="1,2,3,4,5")
    parser.add_argument("--values", type=int, default=6, help="register-value choices per kernel")
    parser.add_argument("--limit", type=int, default=60, help="events per run")
    parser.add_argument("--show", type=int, default=3, help="kernels of each kind to print")
    args = parser.parse_args()

    counts, shown = collections.Counter(), collections.Counter()
    features = collections.defaultdict(collections.Counter)
    start = time.perf_counter()
    for seed in [int(s) for s in args.seeds.split(",")]:
        rng = random.Random(seed)
        for _ in range(args.kernels):
            generator = S.Generator(rng)
            source = generator.kernel()
            outcome = "kernels"
            counts[outcome] += 1
            try:
                cache, text = S.compile_kernel(source)
            except Exception as error:  # noqa: BLE001 (counted and shown)
                kind = refusal(error)
                counts[f"refused: {kind}"] += 1
                for feature in generator.features:
                    features[feature]["refused"] += 1
                if shown[kind] < args.show:
                    shown[kind] += 1
                    print(f"--- refused ({kind})\n{source}")
                continue
            counts["compiled"] += 1
            values = range(args.values)
            difference = S.compare_program(source, cache, text, values, args.limit)
            result = "agree" if difference is None else "differ"
            for feature in generator.features:
                features[feature][result] += 1
                features[feature]["kernels"] += 1
            if difference is None:
                counts["agree"] += 1
                continue
            counts["differ"] += 1
            if stranded_load(text):
                counts["differ: a stranded load"] += 1
                continue
            counts["differ: other"] += 1
            if shown["differ"] < args.show:
                shown["differ"] += 1
                print(f"--- differs\n{source}{S.describe(difference)}\n")
    seconds = time.perf_counter() - start
    for key, value in counts.items():
        print(f"{key:>60}: {value}")
    for feature, tally in sorted(features.items()):
        print(f"{feature:>60}: {tally['agree']} agree, {tally['differ']} differ, "
              f"{tally['refused']} refused")
    print(f"{'seconds':>60}: {seconds:.1f}")


if __name__ == "__main__":
    main()
