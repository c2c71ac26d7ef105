"""Channel assembler throughput: 8 drive channels x 10,000 commands of every kind through
set_chnl_cmdq and assemble, beside a pure-Python twin of the drive-word packing loop (attribute
reads plus struct.pack) over the same drive queues. Prints medians of several repeats, commands
per second, the ratio to the twin, and the time per command at three list lengths (linearity).

Both are timed twice: with the host's cyclic garbage collector running (full collections are
triggered by the copies and probe commands that set_chnl_cmdq keeps, and scan the whole heap),
and with it paused during the timed call, as `timeit` times by default.
"""

import math
import struct

import numpy as np

import tarvik.compiler.chanasm as ca

from _timing import median_time

CH_MAP = {1: [3, 4, 5, 6], 2: [11, 12, 13, 14]}


def channel_list(n):
    """n commands: two frames and two envelopes, then a cycle of every other kind."""
    cmds = [ca.QInsFrame("f0", 100e6), ca.QInsFrame("f1", 250e6),
            ca.QInsEnvelop("e0", np.hanning(64)), ca.QInsEnvelop("e1", np.ones(128) * 0.5)]
    i = 0
    while len(cmds) < n - 2:
        k = f"{i:06d}"
        cmds += [
            ca.QInsWaitTrig("t" + k),
            ca.QInsResetF("r" + k, "phase", "f0"),
            ca.QInsMov("m" + k, 1, i & 0xFFFF),
            ca.QInsIncPhase("i" + k, 0.5, "f1"),
            ca.QInsPlayWave("p" + k, "f0", "e0", 0.5, 1e6, 0.25),
            ca.QInsPlayZero("z" + k, 8e-9),
            ca.QInsCapture("c" + k, 3.2e-7, 3.2e-8 if i % 2 else 0),
            ca.QInsPlayWave("q" + k, "f1", "e1", 0.25, 0, 0),
            ca.QInsJumpWithReg("g" + k, 1, 3, "p" + k),
            ca.QInsJumpWithJudge("h" + k, 1, 1, "q" + k),
            ca.QInsJump("j" + k, "c" + k),
        ]
        i += 1
    del cmds[n - 2:]
    return cmds + [ca.QInsWait("wait"), ca.QInsEnd("end")]


def run_assembler(lists):
    a = ca.Assembler(CH_MAP)
    a.set_probe_delay(1, 3.2e-8)
    for ch, cmds in lists.items():
        a.set_chnl_cmdq(ch, cmds)
    images = a.assemble()
    return a, images


# ---- the pure-Python twin of the drive-word packing loop -------------------------------------

DRIVE = struct.Struct("<BBIIHHHII8B")
Z8 = (0,) * 8


def fword(freq):
    return round(freq / 8e9 * 2**32) % 2**32


def pword(phase):
    return round(math.fmod(math.fmod(phase / math.pi / 2, 1) + 1, 1) * 2**32) % 2**32


def twin_pack(queue):
    out = []
    pack = DRIVE.pack
    for c in queue:
        t = type(c)
        if t is ca.QInsPlayWave:
            s = c.envelop_slice
            out.append(pack(0x04, c.frame_idx * 4, int(s.start / 64), int((s.stop - s.start) / 64),
                            int(c.amp * 32768), 0, 0, fword(c.attach_freq),
                            pword(c.attach_phase), *Z8))
        elif t is ca.QInsPlayZero:
            out.append(pack(0x44, 0, 0, round(float(c.width) / 4e-9), 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsMov:
            out.append(pack(c.type2head[c.type], c.reg, c.value, 0, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsResetF:
            out.append(pack(c.type2head[c.type.lower()], c.frame_idx * 4, 0, 0, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsIncPhase:
            out.append(pack(0x21, c.frame_idx * 4 + 1, pword(c.phase), 0, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsJumpWithReg:
            out.append(pack(0x28, c.reg, c.value, c.ins_idx, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsJumpWithJudge:
            out.append(pack(0x28, 16, (c.mask << 16) | c.value, c.ins_idx, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsJump:
            out.append(pack(0x18, 0, 0, c.ins_idx, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsFrame:
            out.append(pack(0x11, c.frame_idx * 4, fword(c.freq), 0, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsWaitTrig:
            out.append(pack(0xF4, 0, 0, 0, 0, 0, 0, 0, 0, *Z8))
        elif t is ca.QInsEnd:
            out.append(pack(0xF8, 0, 0, 0, 0, 0, 0, 0, 0, *Z8))
        else:
            out.append(pack(0, 0, 0, 0, 0, 0, 0, 0, 0, *Z8))
    return b"".join(out)


def measure(n, collect=True):
    lists = {ch: channel_list(n) for chs in CH_MAP.values() for ch in chs}
    commands = sum(len(v) for v in lists.values())
    ours = median_time(lambda: run_assembler(lists), collect)
    a, images = run_assembler(lists)
    queues = [a.drive_cmdq[ch] for ch in lists]
    # The twin packs the same words the assembler wrote.
    for k, (ch, q) in enumerate(zip(lists, queues)):
        row = images[1][a.drive2probe[ch]][CH_MAP[a.drive2probe[ch]].index(ch)]
        data = twin_pack(q)
        assert row[:len(data) // 4].tobytes() == data, ch
    twin_commands = sum(len(q) for q in queues)
    twin = median_time(lambda: [twin_pack(q) for q in queues], collect)
    packing = median_time(a.assemble, collect)
    return commands, ours, twin_commands, twin, packing


def main():
    for collect in (True, False):
        label = "collector running" if collect else "collector paused"
        commands, ours, twin_commands, twin, packing = measure(10_000, collect)
        per_ours = ours / commands
        per_twin = twin / twin_commands
        print(f"[{label}]")
        print(f"  set_chnl_cmdq + assemble: {commands} commands on 8 channels, median {ours:.4f} s, "
              f"{commands / ours:,.0f} commands/s, {per_ours * 1e9:.0f} ns per command")
        print(f"  pure-Python twin (drive-word packing only): {twin_commands} drive words, median "
              f"{twin:.4f} s, {twin_commands / twin:,.0f} words/s, {per_twin * 1e9:.0f} ns per word")
        print(f"  ratio twin / chanasm per command: {per_twin / per_ours:.2f}x (goal: at least 2x)")
        print(f"  assemble alone (packing the queues set above): median {packing:.4f} s, "
              f"{packing / commands * 1e9:.0f} ns per command, ratio twin / assemble "
              f"{per_twin / (packing / commands):.2f}x")
        print("  linearity (ns per command):", ", ".join(
            f"{n} per channel {t / c * 1e9:.0f}"
            for n in (2_500, 5_000, 10_000) for c, t, _, _, _ in [measure(n, collect)]))


if __name__ == "__main__":
    main()
