"""Programs one drive channel with the instruction-queue builder (frames, envelopes, playback, a
capture, an if/else on a variable and a counted loop), compiles it into channel commands,
assembles them into memory images and prints a short summary.

The cosine-pulse envelope comes from the optional `waveforms` library; without the library the
gaussian is sampled with numpy and the cosine pulse is given as a numpy array instead."""

from collections import Counter

import numpy as np

from tarvik.compiler import qbuilder as qb

DRIVE_CHANNEL = 3  # served by probe channel 1 in the default channel map
PROBE_CHANNEL = 1


def build():
    ch = qb.InsChannel(freqs=[1e9, 1.25e9])
    carrier, readout = ch.f_set[0], ch.f_set[1]

    flat = ch.ins_envelope(np.full(64, 0.8))  # from a numpy array
    gauss = ch.evlp_gaussian(20e-9)  # a library expression, or numpy samples without it
    if qb.HAS_WAVEFORM:
        pulse = ch.evlp_cospulse(16e-9)
    else:
        pulse = ch.ins_envelope(np.hanning(128))

    drive = carrier * gauss
    ch.ins_variable("shots", 0)
    ch.wait_for_trigger()
    ch.play_wave(drive, amp=0.5)
    ch.play_wave(readout * flat)
    ch.capture(1.6e-7)
    with ch.ins_if("shots == 1") as yes:
        yes.play_wave(readout * pulse, amp=0.8)
    with ch.ins_else() as no:
        no.play_zero(2e-8)
    with ch.ins_loop(3) as loop:
        loop.play_wave(drive, amp=0.25, phase=np.pi / 2)
        loop.ins_add("shots", 1)
    ch.end()
    return ch


def main():
    ch = build()
    cmds = ch.compile()
    asm = qb.Assembler()
    asm.set_chnl_cmdq(DRIVE_CHANNEL, cmds)
    envelopes, drive, probe = asm.assemble()

    kinds = Counter(type(c).__name__.removeprefix("QIns") for c in cmds)
    used_words = len(asm.drive_cmdq[DRIVE_CHANNEL])
    row = list(asm.ch_map[PROBE_CHANNEL]).index(DRIVE_CHANNEL)
    print(f"waveforms library: {'yes' if qb.HAS_WAVEFORM else 'no'}")
    print(f"compiled commands: {len(cmds)}")
    print("  " + ", ".join(f"{k} x{n}" for k, n in sorted(kinds.items())))
    slices = [c.envelop_slice for c in cmds if isinstance(c, qb.QInsEnvelop)]
    print("envelopes (data-area bytes): " + ", ".join(f"{s.start}-{s.stop}" for s in slices))
    print(f"envelope image: {envelopes[PROBE_CHANNEL].shape}, "
          f"{np.count_nonzero(envelopes[PROBE_CHANNEL][row])} non-zero samples")
    print(f"drive image: {drive[PROBE_CHANNEL].shape}, {used_words} command words, "
          f"first word {drive[PROBE_CHANNEL][row][:8].tolist()}")
    print(f"probe image: {probe[PROBE_CHANNEL].size // 4} probe words")
    print(f"captures: {asm.probe_count(PROBE_CHANNEL)} in {asm.trigger_count(PROBE_CHANNEL)} "
          f"trigger(s), widths {asm.probe_list(PROBE_CHANNEL)}")


if __name__ == "__main__":
    main()
