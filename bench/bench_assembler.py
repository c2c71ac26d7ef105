"""Abi.compile throughput on generated programs, against str.splitlines() of the same text.

Programs mix the statements the kernel compiler writes (plyi, fmsi/Fmai, witi, wtg, jali and
jeqi to $N word targets, beqi, lopi, capi, movi, register and event statements, each line with
its "# seq idx tag" comment) with every other family, labels and comment lines.
Prints, per size: median seconds over 5 runs, statements per second, peak memory growth
(resident peak over one compile) and the ratio to splitlines measured in the same run.
Then long number literals: a `pth` threshold of 100,000 digits against the host's int() of
the same digits (hexadecimal, then decimal).
The compile keeps its image buffer for the next one (up to 64 MiB); the growth shown is
measured after the timed runs, so it counts the image and the compile's own tables only.
"""

import gc
import random
import statistics
import sys
import time
import tracemalloc

from tarvik.compiler.assembler import Abi

KERNEL = [
    ("plyi 1 {a} 100 16383 0 {f} {p}", 2),
    ("Fmai 0b00000000000000000000000000000011 {f} {p}", 2),
    ("fmsi 0b00000000000000000000000000000001 {f} 0", 2),
    ("witi {n}", 1),
    ("wtg", 1),
    ("nop", 1),
    ("jali ${t}", 1),
    ("jeqi 0x0000{r:04X} ${t}", 1),
    ("beqi %A{reg} 0xae01{r:04x} ${t}", 1),
    ("lopi {n} ${t}", 1),
    ("capi 0b10001001 250 50 125 0b0111", 1),
    ("movi %A{reg} {n}", 1),
    ("jmov %A{reg}", 1),
    ("nlw %A{reg}", 1),
    ("vxw %A{reg}", 1),
    ("elw %A{reg}", 1),
    ("eclr !E0|!E3", 1),
    ("drst", 1),
    ("pth 2 {big}", 2),
    ("prot 1 -2 3", 2),
    ("plyiddr 0, 3392, 7, 0, 0, 0, 0", 2),
    ("lodiddr 0, 3392, 1, 0", 2),
]
OTHERS = [
    ("add %A0, %A1, %A2", 1), ("subi %A3 %A4 -7", 1), ("xori %WA %PAL 0x7fffffff", 1),
    ("mov %a1 %a2", 1), ("not %A0 %A1", 1), ("sw %A2 &7", 1), ("lw %A2 &0x10", 1),
    ("swi 5 &3", 1), ("dbg %S0", 1), ("jal %A3", 1), ("jr %A3", 3), ("j .L{lab}", 3),
    ("blt %A1 %A2 %A3", 1), ("bnqi %A1 5 .L{lab}", 1), ("jeq %A1 %A2", 1),
    ("csei 7 .L{lab}", 1), ("jsw %A3", 1), ("wit", 1), ("wnt", 1), ("lop %A1 %A2", 1),
    ("lopiq 9 .L{lab}", 1), ("wjr", 1), ("frst", 1), ("cap 5 2", 1),
    ("capi16 3 100 200 300 1", 1), ("gtsi 1 0x1234 100 0x0203 4 1000 2000", 2),
    ("caps 4 %PAL", 1), ("stop", 1),
]


def program(lines, seed=1):
    rnd = random.Random(seed)
    # Targets stay below word 65536, the reach of the 16-bit target fields.
    out, words, labels, starts, low_labels = [], 0, 0, [0], []
    while len(out) < lines:
        roll = rnd.random()
        if roll < 0.02:
            out.append(f".L{labels}")
            if words < 65000:
                low_labels.append(labels)
            labels += 1
            continue
        if roll < 0.04:
            out.append("# block %d" % len(out))
            continue
        table = KERNEL if roll < 0.8 or not low_labels else OTHERS
        text, size = table[rnd.randrange(len(table))]
        line = text.format(
            a=rnd.randrange(65536), f=rnd.randrange(1 << 32), p=rnd.randrange(65536),
            n=rnd.randrange(1, 100000), t=starts[rnd.randrange(len(starts))], r=rnd.randrange(65536),
            reg=rnd.randrange(8), big=rnd.randrange(1 << 64),
            lab=low_labels[rnd.randrange(len(low_labels))] if low_labels else 0)
        if table is KERNEL:
            line += " # seq idx tag %d" % len(out)
        out.append(line)
        words += size
        if words < 65000:
            starts.append(words)
    return "\n".join(out) + "\n"


def median_time(fn, repeats=5):
    times = []
    for _ in range(repeats):
        gc.collect()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def _status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def peak_growth(fn):
    """Growth of the resident peak over the call (C++ buffers included); tracemalloc, which
    sees only the host's allocator, where the peak cannot be reset."""
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current resident size
        base = _status("VmRSS:")
        fn()
        return _status("VmHWM:") - base, "resident"
    except OSError:
        tracemalloc.start()
        base = tracemalloc.get_traced_memory()[0]
        fn()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return peak - base, "tracemalloc"


def main(sizes):
    for n in sizes:
        text = program(n)
        statements = sum(1 for ln in text.splitlines() if ln and ln[0] not in "#.")
        compile_s = median_time(lambda: Abi.compile(text))
        split_s = median_time(lambda: text.splitlines())
        image = Abi.compile(text)
        mem, how = peak_growth(lambda: Abi.compile(text))
        print(f"{n:>9} lines  {statements:>9} statements  {len(image) // 8:>9} words")
        print(f"  Abi.compile        median {compile_s:.4f} s   {statements / compile_s / 1e6:.2f} M statements/s")
        print(f"  str.splitlines()   median {split_s:.4f} s   ratio compile/splitlines {compile_s / split_s:.2f}")
        print(f"  peak memory growth {mem / 1e6:.1f} MB ({mem / max(n, 1):.0f} bytes per line, {how};"
              f" image itself {len(image) / 1e6:.1f} MB)")


def literals(digits=100_000):
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)  # the host's decimal reading, unlimited, as the baseline
    rnd = random.Random(2)
    for name, prefix, alphabet, base in [("hex", "0x", "0123456789abcdef", 16),
                                         ("decimal", "", "0123456789", 10)]:
        text = rnd.choice(alphabet[1:]) + "".join(rnd.choice(alphabet) for _ in range(digits - 1))
        line = f"pth 2 {prefix}{text}"
        compile_s = median_time(lambda: Abi.compile(line))
        int_s = median_time(lambda: int(text, base))
        print(f"pth threshold of {digits} {name} digits")
        print(f"  Abi.compile        median {compile_s:.5f} s")
        print(f"  int(text, {base:<2})      median {int_s:.5f} s   ratio compile/int {compile_s / int_s:.2f}")


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10_000, 1_000_000])
    literals()
