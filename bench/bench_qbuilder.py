"""Instruction-queue builder throughput: one channel of 10,000 commands built command by command
(trigger waits, variables, plays, idles, phase steps, frame resets, captures, waits), compiled,
then set and assembled by the channel assembler. Beside it, a pure-Python twin of the builder's
append-and-compile loop (the same command methods creating the same chanasm records, fresh tags
from uuid4 as the tag mixin defines them, compile's shallow copies, closing and placeholder
pass) over the same program. Prints medians of several repeats, the time per command, the ratio
to the twin, and the time per command at three lengths (linearity).

Timed twice: with the host's cyclic garbage collector running and with it paused during the
timed call, as `timeit` times by default.
"""

import copy
import uuid

import numpy as np

import tarvik.compiler.qbuilder as qb

from _timing import median_time

CYCLE = 10  # commands appended per round of `program`


def program(q, n):
    """Appends about n commands to builder `q` (which has frames 0, 1 and envelopes 0, 1)."""
    f0, f1 = q.f_set[0], q.f_set[1]
    a = f0 * q.e_set[0]
    b = f1 * q.e_set[1]
    for i in range(n // CYCLE):
        q.wait_for_trigger()
        q.ins_variable("count", i & 0xFFFF)
        q.play_wave(a, 0.5, 1e6, 0.25)
        q.play_zero(8e-9)
        q.ins_add("count", 1)
        q.inc_phase(f1, 0.5)
        q.play_wave(b, 0.25)
        q.ins_reset_frame("phase", f0)
        q.capture(3.2e-7)
        q.wait()


def build_and_compile(make, n):
    q = make([100e6, 250e6], [np.hanning(64), np.ones(128) * 0.5])
    program(q, n)
    return q.compile()


# ---- the pure-Python twin of the builder's append-and-compile loop ------------------------------


class TwinWave:
    def __init__(self, ins_obj, cmd_cls, field, value):
        self.instruction = ins_obj
        self.tag = uuid.uuid4().hex[:10]
        self._ins = cmd_cls(tag=self.tag, **{field: value})

    def format(self):
        return self._ins

    def __mul__(self, other):
        s = TwinSignal()
        s.frame, s.envelope = (self, other) if self._ins.__class__ is qb.QInsFrame else (other, self)
        return s


class TwinSignal:
    frame = envelope = None


class TwinQ:
    def __init__(self, freqs=None, envelopes=None):
        self.i_set, self.f_set, self.e_set, self.symbol_set = [], {}, {}, {}
        self.symbol_idx, self.is_first_trig, self.last_ins = -1, True, None
        for f in freqs or []:
            self.f_set[len(self.f_set)] = TwinWave(self, qb.QInsFrame, "freq", float(f))
        for e in envelopes or []:
            self.e_set[len(self.e_set)] = TwinWave(self, qb.QInsEnvelop, "envelop", e)

    @property
    def generate_tag(self):
        return uuid.uuid4().hex[:10]

    def _append_ins(self, cmd):
        self.last_ins = cmd
        self.i_set.append(cmd)

    def _map_var(self, var):
        if var in self.symbol_set:
            return self.symbol_set[var]
        self.symbol_idx += 1
        if self.symbol_idx >= 16:
            raise RuntimeError("Up to 16 variables can be configured")
        self.symbol_set[var] = self.symbol_idx
        return self.symbol_idx

    def _add(self, cmd):
        self._append_ins(cmd)
        return cmd

    def wait_for_trigger(self):
        if not self.is_first_trig:
            self.wait()
        return self._add(qb.QInsWaitTrig(tag=self.generate_tag))

    def ins_variable(self, reg, value):
        if type(reg) is not str or not isinstance(value, (int, float)):
            raise TypeError("reg must be str and value a number")
        return self._add(qb.QInsMov(tag=self.generate_tag, reg=self._map_var(reg),
                                    value=int(value), type="="))

    def ins_add(self, reg, value):
        if type(reg) is not str or not isinstance(value, (int, float)):
            raise TypeError("reg must be str and value a number")
        return self._add(qb.QInsMov(tag=self.generate_tag, reg=self._map_var(reg),
                                    value=int(value), type="+"))

    def ins_reset_frame(self, flag, frame):
        return self._add(qb.QInsResetF(tag=self.generate_tag, type=flag, frame=frame.tag))

    def inc_phase(self, frame, phase):
        return self._add(qb.QInsIncPhase(tag=self.generate_tag, phase=phase, frame=frame.tag))

    def play_wave(self, wave, amp=1, freq=0, phase=0):
        if not isinstance(wave, TwinSignal):
            raise RuntimeError(f"The parameter wave should be Signal, not {type(wave)}")
        return self._add(qb.QInsPlayWave(tag=self.generate_tag, frame=wave.frame.tag,
                                         envelop=wave.envelope.tag, amp=amp, attach_freq=freq,
                                         attach_phase=phase))

    def play_zero(self, width):
        return self._add(qb.QInsPlayZero(tag=self.generate_tag, width=width))

    def wait(self):
        return self._add(qb.QInsWait(tag=self.generate_tag))

    def end(self):
        if not isinstance(self.last_ins, qb.QInsWait):
            self.wait()
        return self._add(qb.QInsEnd(tag=self.generate_tag))

    def capture(self, width, delay=0):
        return self._add(qb.QInsCapture(tag=self.generate_tag, width=width, probe_delay=delay))

    def _compile(self):
        out = []
        for item in self.i_set:
            if isinstance(item, TwinQ):
                out.extend(item._compile())
            else:
                out.append(copy.copy(item))
        return out

    def compile(self):
        queue = [self.f_set[k].format() for k in sorted(self.f_set)]
        queue += [self.e_set[k].format() for k in sorted(self.e_set)]
        queue.extend(self._compile())
        if not isinstance(queue[-1], (qb.QInsWait, qb.QInsEnd)):
            queue.append(self.wait())
        if not isinstance(queue[-1], qb.QInsEnd):
            queue.append(self.end())
        result = []
        for i, cmd in enumerate(queue):
            if isinstance(cmd, qb.QInsPlaceholder):
                old, new = cmd.tag, queue[i + 1].tag
                for other in queue:
                    if getattr(other, "target", "") == old:
                        other.target = new
            else:
                result.append(cmd)
        return result


class TwinCheapTags(TwinQ):
    """The twin with the cheapest possible tags (a counter), to show the cost of the loop alone."""

    _count = 0

    @property
    def generate_tag(self):
        TwinCheapTags._count += 1
        return f"{TwinCheapTags._count:010x}"


# ---- timing -----------------------------------------------------------------------------------


def assemble(cmds):
    a = qb.Assembler()
    a.set_chnl_cmdq(3, cmds)
    return a.assemble()


def measure(n, collect=True):
    ours_cmds = build_and_compile(qb.InsChannel, n)
    twin_cmds = build_and_compile(TwinQ, n)
    kinds = lambda cmds: [type(c) for c in cmds]
    assert kinds(ours_cmds) == kinds(twin_cmds)  # the same program on both sides
    count = len(ours_cmds)
    ours = median_time(lambda: build_and_compile(qb.InsChannel, n), collect)
    twin = median_time(lambda: build_and_compile(TwinQ, n), collect)
    cheap = median_time(lambda: build_and_compile(TwinCheapTags, n), collect)
    whole = median_time(lambda: assemble(build_and_compile(qb.InsChannel, n)), collect)
    return count, ours, twin, cheap, whole


def main():
    for collect in (True, False):
        label = "collector running" if collect else "collector paused"
        count, ours, twin, cheap, whole = measure(10_000, collect)
        print(f"[{label}]")
        print(f"  qbuilder build + compile: {count} commands, median {ours:.4f} s, "
              f"{ours / count * 1e9:.0f} ns per command")
        print(f"  pure-Python twin build + compile: median {twin:.4f} s, "
              f"{twin / count * 1e9:.0f} ns per command")
        print(f"  ratio twin / qbuilder per command: {twin / ours:.2f}x (goal: at least 1x)")
        print(f"  twin with counter tags instead of uuid4: median {cheap:.4f} s, "
              f"{cheap / count * 1e9:.0f} ns per command, ratio {cheap / ours:.2f}x")
        print(f"  build + compile + set_chnl_cmdq + assemble: median {whole:.4f} s, "
              f"{whole / count * 1e9:.0f} ns per command")
        print("  linearity, build + compile (ns per command):", ", ".join(
            f"{c} commands {t / c * 1e9:.0f}"
            for n in (1_000, 3_000, 10_000) for c, t, *_ in [measure(n, collect)]))


if __name__ == "__main__":
    main()
