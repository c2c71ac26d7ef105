"""What callers can do to the channel assembler's inputs and still get the exact results or a
Python exception: extreme numbers, array types with their own arithmetic, envelopes beyond the
memory, and hooks that change a command while the assembler reads it. Cases that used to end the
process under the sanitizer run in a fresh interpreter."""

import numpy as np
import pytest

import tarvik.compiler.chanasm as ca


def test_capture_counts_whose_difference_leaves_64_bits(python):
    # length about -2**63 steps and a delay of about +2**63 steps: the first word already holds a
    # delay count beyond 16 bits, so packing ends with the packer's range error
    out = python(r'''
import struct
import tarvik.compiler.chanasm as ca
cmd = ca.QInsCapture("c", -1.47e11, 1.47e11)
try:
    bytes(cmd)
except struct.error as e:
    print(e)
''')
    assert out == ["ushort format requires 0 <= number <= 65535"]


def test_envelope_array_whose_product_has_another_shape(python):
    # the samples' own multiplication returns one integer: that array is what gets packed
    out = python(r'''
import numpy as np
import tarvik.compiler.chanasm as ca
class Samples(np.ndarray):
    def __mul__(self, other):
        return np.array([5], dtype=np.int64)
env = ca.QInsEnvelop("e", np.linspace(0, 0.5, 100000).view(Samples))
print(bytes(env).hex())
''')
    assert out == ["0500"]


@pytest.fixture
def filled():
    """An assembler whose channel 3 gets one envelope filling the whole data area (102384
    samples, aligned to 204800 bytes), so the next envelope starts beyond the memory."""
    return ca.QInsEnvelop("big", np.zeros(102384))


@pytest.mark.parametrize("samples", [1, 2, 40])
def test_envelope_beyond_the_memory_is_refused(filled, samples):
    late = ca.QInsEnvelop("late", np.full(samples, 0.5))
    asm = ca.Assembler()
    with pytest.raises(ValueError) as err:
        asm.set_chnl_cmdq(3, [ca.QInsWait("w"), filled, late])
    assert str(err.value) == (
        f"QInsEnvelop at 2 in the list for channel 3 does not fit the envelope memory of "
        f"channel 3: its {samples} samples need {samples} more than the 0 left of the 102384 "
        f"samples after the envelope head")
    assert filled.envelop_slice == slice(0, 204800, 204768)
    assert late.envelop_slice == slice(0, None, 1)


def test_single_byte_samples_do_not_fit_the_slot(config):
    # one 1-byte sample: its slot of 2-byte memory samples is empty
    config["envelope_dtype"] = np.int8
    env = ca.QInsEnvelop("e", np.array([0.001]))
    asm = ca.Assembler()
    with pytest.raises(ValueError, match=r"from shape \(1,\) into shape \(0,\)"):
        asm.set_chnl_cmdq(3, [env])
    assert env.envelop_slice == slice(0, None, 1)


def test_jump_whose_dict_a_later_hook_replaces_is_linked():
    # the idle's width is read after the jump was queued; its __float__ gives the jump a new
    # __dict__, and the link must land in that one
    jump = ca.QInsJump("j", "w1")

    class Width:
        def __float__(self):
            jump.__dict__ = dict(jump.__dict__)
            return 0.0

    cmds = [ca.QInsWait("w0"), ca.QInsWait("w1"), jump, ca.QInsPlayZero("p", Width())]
    drive, probe, drive_symbol, probe_symbol = ca.Assembler().divide_cmd(3, cmds)
    assert drive == cmds
    assert drive[2] is jump and jump.ins_idx == 1


def test_class_patched_while_a_command_is_read(python):
    # resolving the playback's frame runs a property that gives QInsPlayWave a plain overhead:
    # the overhead read after it is that value
    out = python(r'''
import tarvik.compiler.chanasm as ca
class Frame(ca.QInsFrame):
    @property
    def frame_idx(self):
        ca.QInsPlayWave.overhead = 7.0
        return 0
    @frame_idx.setter
    def frame_idx(self, value):
        pass
asm = ca.Assembler()
env = ca.QInsEnvelop("e", None)
env.envelop_slice = slice(0, 64, 32)
asm.frame_symbol[3] = {"f": Frame("f", 1e9)}
asm.envelop_symbol[3] = {"e": env}
drive, probe, _, _ = asm.divide_cmd(3, [ca.QInsPlayWave("p", "f", "e", 0.5, 0.0, 0.0)])
print([type(c).__name__ for c in probe], probe[1].delay)
''')
    assert out == ["['_QInsPWaitTrig', '_QInsPTrigDelay', '_QInsPJump'] 7.0"]


def test_record_init_whose_code_was_replaced_runs(python):
    # the drive idle after a trigger is a QInsPlayZero made by the assembler: the code a caller
    # put into the class's __init__ runs for it as for any other construction
    out = python(r'''
import tarvik.compiler.chanasm as ca
def init(self, tag, width):
    self.tag = tag
    self.width = width
    self.seen = "yes"
ca.QInsPlayZero.__init__.__code__ = init.__code__
asm = ca.Assembler()
asm.set_drive_delay(3, 1e-8)
asm.set_chnl_cmdq(3, [ca.QInsWaitTrig("t")])
idle = asm.drive_cmdq[3][1]
print(type(idle).__name__, getattr(idle, "seen", None))
''')
    assert out == ["QInsPlayZero yes"]


def test_copies_are_made_as_copy_copy_makes_them(monkeypatch):
    # an instance's own __reduce_ex__ decides its copy; a rebound `copy` global is the one called
    odd = ca.QInsWait("w")
    odd.__reduce_ex__ = lambda protocol: (ca.QInsEnd, ("e",))
    asm = ca.Assembler()
    asm.set_chnl_cmdq(3, [odd, ca.QInsWait("v")])
    assert [(type(c).__name__, c.tag) for c in asm.drive_cmdq[3]] == [("QInsEnd", "e"),
                                                                       ("QInsWait", "v")]
    seen = []

    class Copier:
        @staticmethod
        def copy(cmd):
            seen.append(cmd.tag)
            return ca.QInsWait(cmd.tag + "'")

    monkeypatch.setattr(ca, "copy", Copier)
    asm.set_chnl_cmdq(3, [ca.QInsWait("a"), ca.QInsEnvelop("e", np.ones(2)), ca.QInsWait("b")])
    assert seen == ["a", "b"]
    assert [c.tag for c in asm.drive_cmdq[3]] == ["a'", "b'"]


def test_split_step_patched_by_a_hook_in_the_walk_is_called(python):
    # the idle's width patches Assembler._optimize_probe_q while the list is walked: the merge
    # that follows is the patched one, given the five-entry queue of the walk (the opening wait,
    # three zero delays, the closing jump)
    out = python(r'''
import tarvik.compiler.chanasm as ca
seen = []
class Width:
    def __float__(self):
        merge = ca.Assembler._optimize_probe_q
        def spy(self, queue):
            seen.append([type(c).__name__ for c in queue])
            return merge(self, queue)
        ca.Assembler._optimize_probe_q = spy
        return 0.0
asm = ca.Assembler()
asm.set_chnl_cmdq(3, [ca.QInsWait("w"), ca.QInsPlayZero("p", Width()), ca.QInsWait("v")])
print(seen, [type(c).__name__ for c in asm.probe_cmdq[1]])
''')
    delay = "'_QInsPTrigDelay'"
    assert out == [f"[['_QInsPWaitTrig', {delay}, {delay}, {delay}, '_QInsPJump']] "
                   "['_QInsPWaitTrig', '_QInsPJump']"]


class _Freq(float):
    """A frequency whose conversion to float gives its command a list2bytes of its own."""

    def __float__(self):
        self.cmd.list2bytes = lambda values: b"X" * 32
        return float.__float__(self)


class _Flags(dict):
    """Capture selectors whose reading gives their command a list2bytes of its own."""

    def __getitem__(self, key):
        self.cmd.list2bytes = lambda values: b"Y" * 16
        return dict.__getitem__(self, key)


def _frame():
    freq = _Freq(1e9)
    freq.cmd = ca.QInsFrame("f", freq)
    return freq.cmd


def _capture():
    cmd = ca.QInsCapture("c", 1.6e-7)
    cmd.ch_flag = _Flags(cmd.ch_flag)
    cmd.ch_flag.cmd = cmd
    return cmd


@pytest.mark.parametrize("make, packed", [(_frame, b"X" * 32), (_capture, b"Y" * 16)])
def test_list2bytes_shadowed_while_values_are_read(make, packed):
    # the command's list2bytes is looked up after its values are made, as __bytes__ does
    assert bytes(make()) == packed
    asm = ca.Assembler()
    asm.drive_cmdq[3] = [make()]
    asm.probe_cmdq[1] = [make()]
    envelopes, drive, probe = asm.assemble()
    word = np.frombuffer(packed, dtype=np.uint32)
    if len(packed) == 32:
        assert (drive[1][0][:8] == word).all()
    else:
        assert (probe[1].view(np.uint32) == word).all()
