"""Limits that read the channel assembler's configuration (capture width and step, idle step,
envelope memory and sample scale) are judged where the assembler reads it: a vxw_config change made after the
commands were built holds for them, whichever way it goes. Each program is built under the
default configuration, the configuration is changed, then the list is set and assembled."""

import struct

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca
import tarvik.compiler.qbuilder as qb


def built(command, envelope=None):
    """A channel built under the defaults: a trigger wait, `command(channel)`, the end."""
    ch = qb.InsChannel([100e6], [np.hanning(64) if envelope is None else envelope])
    ch.wait_for_trigger()
    command(ch)
    ch.end()
    return ch


def word_values(image, k, size):
    """The k-th `size`-value word of an image, as ints."""
    return image[k * size:(k + 1) * size].tolist()


def idle_steps(drive_row, k):
    """The step count of the play-zero drive word k (bytes 6 to 9)."""
    return int.from_bytes(bytes(drive_row.view(np.uint8)[32 * k + 6:32 * k + 10]), "little")


# Each case: what to build, the key and value set afterwards, and what the assembled images hold.
ACCEPTED = [
    pytest.param(lambda ch: ch.capture(4e-6), "max_capture_width", 8e-6,
                 lambda asm, images: (
                     word_values(images[2][1], 2, 4) == [250, 250, 0, 2 << 16 | 3]
                     and asm.probe_list(1) == [250 * 1.6e-8]
                     and idle_steps(images[1][1][0], 2) == 1000),
                 id="capture-wider-than-the-default-limit"),
    pytest.param(lambda ch: ch.capture(1.6e-7, 1.7e-7), "capture_step", 1.6e-7,
                 lambda asm, images: (  # one step, delayed one step: three words
                     word_values(images[2][1], 2, 4) == [1, 0, 0, 2 << 16 | 1]
                     and word_values(images[2][1], 3, 4) == [0, 1, 0, 2 << 16 | 3]
                     and word_values(images[2][1], 4, 4) == [1, 1, 0, 2 << 16 | 2]),
                 id="capture-delay-longer-than-the-width-by-less-than-a-step"),
    pytest.param(lambda ch: ch.capture(-1e-8), "capture_step", 3.2e-8,
                 lambda asm, images: (
                     word_values(images[2][1], 2, 4) == [0, 0, 0, 2 << 16 | 3]
                     and asm.probe_count(1) == 1 and asm.probe_list(1) == []),
                 id="capture-negative-by-less-than-half-a-step"),
    pytest.param(lambda ch: ch.play_zero(-3e-9), "play_zero_step", 64,
                 lambda asm, images: (
                     images[1][1][0][16] == 0x44 and idle_steps(images[1][1][0], 2) == 0),
                 id="idle-negative-by-less-than-half-a-step"),
]


@pytest.mark.parametrize("command, key, value, holds", ACCEPTED)
def test_a_change_after_building_lets_the_program_assemble(config, command, key, value, holds):
    ch = built(command)  # refused at the command before: the default configuration
    ca.vxw_config(key, value)
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    assert holds(asm, asm.assemble())


def test_a_larger_envelope_memory_takes_a_longer_envelope(config):
    ch = built(lambda ch: None, np.full(102385, 0.25))  # one sample beyond the default memory
    ca.vxw_config("envelope_cache", 409600)  # read by the Assembler made afterwards
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    row = asm.assemble()[0][1][0]
    assert row.shape == (204800,)
    assert (row[16:16 + 102385] == 4095).all() and (row[16 + 102385:] == 0).all()


PLACE_IN_PROBE = "QInsCapture at 2 in the probe queue of channel 1"

# Each case: what to build, the key and value set afterwards (None: the defaults), the step that
# refuses it, the error class, its message, and the class and text of the error it was caused by.
REFUSED = [
    pytest.param(
        lambda ch: ch.capture(2e-6), "max_capture_width", 1e-6, "assemble", ca.AssemblyError,
        f"{PLACE_IN_PROBE}: width 2e-06 exceeds max_capture_width; accepted: widths of 0 to "
        "1e-06 s (max_capture_width of global_config)",
        ca.AssemblyError, "Wide range 1e-06 when 2e-06 exceeds the maximum capture",
        id="capture-wider-than-a-lowered-limit"),
    pytest.param(
        lambda ch: ch.capture(-4e-9), "capture_step", 4e-9, "set", ValueError,
        "QInsCapture at 2 in the list for channel 3 (envelopes not counted): width -4e-09 comes "
        "to -1 capture steps; accepted: widths of 0 to 2.048e-06 s, in capture steps of 4e-09 s",
        ValueError, "__len__() should return >= 0",
        id="capture-negative-by-a-whole-smaller-step"),
    pytest.param(
        lambda ch: ch.capture(1.6e-7), "capture_step", 1e-12, "assemble", struct.error,
        f"{PLACE_IN_PROBE}: width and probe_delay packs to 160000, which its word cannot hold; "
        "accepted: 0 to 65535 capture steps each, probe_delay not longer than width",
        struct.error, "ushort format requires 0 <= number <= 65535",
        id="capture-of-too-many-smaller-steps"),
    pytest.param(
        lambda ch: ch.play_zero(1e-4), "OUTSrate", 8e15, "assemble", struct.error,
        "QInsPlayZero at 2 in the drive queue of channel 3: width 0.0001 packs to 25000000000, "
        "which its word cannot hold; accepted: 0 to 4294967295 idle steps of play_zero_step / "
        "OUTSrate seconds",
        struct.error, "'I' format requires 0 <= number <= 4294967295",
        id="idle-of-too-many-smaller-steps"),
    pytest.param(
        lambda ch: ch.play_zero(1.2e-3), None, None, "assemble", struct.error,
        "_QInsPTrigDelay at 2 in the probe queue of channel 1: delay 0.0012000000000000001 packs "
        "to 75000, which its word cannot hold; accepted: 0 to 65535 steps of 1.6e-08 s (the "
        "time of the drive commands it stands for)",
        struct.error, "ushort format requires 0 <= number <= 65535",
        id="idle-whose-probe-delay-is-too-long"),
]


@pytest.mark.parametrize("command, key, value, step, error, text, cause, cause_text", REFUSED)
def test_what_the_configuration_refuses_is_refused_by_the_assembler(
        config, command, key, value, step, error, text, cause, cause_text):
    ch = built(command)  # accepted at the command
    if key is not None:
        ca.vxw_config(key, value)
    asm = qb.Assembler()
    cmds = ch.compile()
    if step == "assemble":
        asm.set_chnl_cmdq(3, cmds)
    with pytest.raises(error) as err:
        asm.set_chnl_cmdq(3, cmds) if step == "set" else asm.assemble()
    assert str(err.value) == text
    assert type(err.value.__cause__) is cause and str(err.value.__cause__) == cause_text


def test_a_smaller_envelope_memory_refuses_an_envelope_built_before(config):
    ch = built(lambda ch: None, np.full(60000, 0.25))
    ca.vxw_config("envelope_cache", 100000)
    asm = qb.Assembler()
    with pytest.raises(ValueError) as err:
        asm.set_chnl_cmdq(3, ch.compile())
    assert str(err.value) == (
        "QInsEnvelop at 1 in the list for channel 3 does not fit the envelope memory of channel "
        "3: its 60000 samples need 10016 more than the 49984 left of the 49984 samples after the "
        "envelope head")


def test_the_issue_program_assembles(config):
    ch = qb.InsChannel(freqs=[100e6], envelopes=[np.hanning(64)])
    ch.wait_for_trigger()
    ch.capture(4e-6)
    ch.end()
    ca.vxw_config("max_capture_width", 8e-6)
    asm = qb.Assembler()
    asm.set_chnl_cmdq(3, ch.compile())
    probe = asm.assemble()[2][1]
    assert probe.tolist() == [0] * 8 + [250, 250, 0, 2 << 16 | 3] + [0, 0, 0, 3 << 16]
    ca.vxw_config("max_capture_width", 2.048e-6)  # back to the default: the same list is refused
    with pytest.raises(ca.AssemblyError, match=r"^QInsCapture at 2 in the probe queue of channel "
                                               r"1: width 4e-06 exceeds max_capture_width;"):
        asm.assemble()


@pytest.mark.parametrize("sample, quant, packed, refusal", [
    (2.5, 8191, 20477, None),  # beyond about +-2 at the default 16383; fits at 8191
    (1.0, 40000, None,
     "QInsEnvelop at 1 in the list for channel 3: envelope sample at position 0 scales to "
     "40000.0, which does not fit int16; accepted: samples above -0.819225 and below 0.8192 "
     "(times envelope_quant 40000, cut toward zero)"),
], ids=["scale-lowered", "scale-raised"])
def test_the_sample_scale_is_read_when_the_list_is_set(config, sample, quant, packed, refusal):
    ch = built(lambda ch: None, np.full(16, sample))
    ca.vxw_config("envelope_quant", quant)
    asm = qb.Assembler()
    if refusal is None:
        asm.set_chnl_cmdq(3, ch.compile())
        assert asm.assemble()[0][1][0][16:33].tolist() == [packed] * 16 + [0]
        return
    with pytest.raises(ValueError) as err:
        asm.set_chnl_cmdq(3, ch.compile())
    assert str(err.value) == refusal
