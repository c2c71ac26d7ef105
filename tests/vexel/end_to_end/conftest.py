"""A kernel stand-in with the default passes, and an assembler-side reading of the program."""

import numpy as np
import pytest

import tarvik.vexel._checkers as checkers
import tarvik.vexel._optimizations as optimizations
import tarvik.vexel._rules as rules
import tarvik.vexel._translate as translate
import tarvik.vexel.opnodes as ops
from tarvik.compiler.assembler import Abi
from tests.support.kernel import Kernel

RULES = ["SelectJumpTypeRule", "EnvelopeRule", "PreConfigRule", "WitiRule", "WtgAlign",
         "BranchRule", "PlayDDRRule", "TimingRule", "AddJumpRule"]
CHECKERS = ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker", "DrstChecker",
            "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker", "WaveformChecker",
            "ProtChecker"]


COMPILE_PARAMS = {
    "trig_align_time": 0, "ddr_play_bwidth": 2, "envelope_type": None,
    "envelope_cache_points": 131072, "da_srate": 8e9, "ad_srate": 8e9,
    "base_clock": 4e-9, "target_chnl_type": "da", "intra_enable": False,
}


def default_kernel(name="k"):
    """A kernel double with the default compile parameters and the default passes (the
    optimisers end with Spy)."""
    return Kernel(name=name,
                  rules=[getattr(rules, n) for n in RULES],
                  checkers=[getattr(checkers, n) for n in CHECKERS],
                  optimizers=[optimizations.JumpImmOptimizer, optimizations.PlyiAmpOptimizer,
                              optimizations.PlayDDROptimizer, Spy],
                  translate=translate.NormalTranslator,
                  **COMPILE_PARAMS)


class Program:
    """The program text assembled, with every line's word address counted by the assembler."""

    def __init__(self, text):
        self.text = text
        self.image = Abi.compile(text)
        self.lines = text.split("\n")
        self.starts = []
        address = 3  # the three header words
        for line in self.lines:
            self.starts.append(address)
            address += len(Abi.parse(line))
        assert len(self.image) == 8 * address

    def word(self, address):
        return int.from_bytes(self.image[8 * address:8 * address + 8], "little")

    def line_of(self, node):
        """The one line that prints this node's text."""
        text = str(node)
        found = [i for i, line in enumerate(self.lines)
                 if line.split("#")[0].rstrip() == text]
        assert len(found) == 1, (text, found)
        return found[0]

    def field_of(self, line):
        """The target field (bits 32-47) of the first word of a line's statement."""
        return (self.word(self.starts[line]) >> 32) & 0xFFFF

    def jump_lands_on(self, jump, target):
        """The jump's target field names the first word of the target's statement."""
        return self.lands_on_line(self.line_of(jump), self.line_of(target))

    def lands_on_line(self, jump_line, target_line):
        start = self.starts[target_line]
        first = bytes(Abi.parse(self.lines[target_line]))[:8]
        return (self.field_of(jump_line) == start
                and self.image[8 * start:8 * start + 8] == first)


DATA = (ops.IREnvelope, ops.IRWaveform, ops.IRFreqlist, ops.IRDemodule)


def execution_order(nodes):
    """The translator's input in execution order, read plainly: each block head, the main-list
    nodes up to the next head or jump, then the head's block; waits print nothing."""
    nodes = [n for n in nodes if not isinstance(n, DATA)]
    out, i = [], 0
    while i < len(nodes):
        node = nodes[i]
        i += 1
        if not isinstance(node, ops.UnfixIR):
            if not isinstance(node, ops.IRWait):
                out.append(node)
            continue
        out.append(node)
        while i < len(nodes) and not isinstance(nodes[i], (ops.UnfixIR, ops.JumpImmIR)):
            out.append(nodes[i])
            i += 1
        out += [s for s in node.ir_sub if not isinstance(s, ops.IRWait)]
    return out


class Spy:
    """A last optimiser that keeps the list the translator receives."""

    seen = None

    def optimize_ir(self, ir_list):
        Spy.seen = list(ir_list)
        return ir_list


def landing_line(order, marker):
    """The program line of the first instruction after `marker` (markers print no line)."""
    at = next(i for i, n in enumerate(order) if n is marker)
    lines = [n for n in order if not isinstance(n, ops.IRPlaceholder)]
    after = [n for n in order[at + 1:] if not isinstance(n, ops.IRPlaceholder)]
    return lines.index(after[0]) if after else len(lines)


def line_number(order, node):
    return [n for n in order if not isinstance(n, ops.IRPlaceholder)].index(node)


@pytest.fixture
def kernel():
    return default_kernel()


@pytest.fixture
def ir(kernel):
    """Node factories stamped with the kernel, as built-in calls stamp them."""

    class Factory:
        frame = ops.IRFrame(1e8, 0, 0, kernel=kernel)

        @staticmethod
        def envelope(samples, q=None):
            if q is None:
                return ops.IREnvelope(np.asarray(samples, float), kernel=kernel)
            return ops.IRComplexEnvelope(np.asarray(samples, float), np.asarray(q, float),
                                         kernel=kernel)

        @staticmethod
        def play(envelope, amp):
            return ops.IRPlayImm(0, envelope, amp, 0, 1e8, 0, kernel=kernel)

        @staticmethod
        def wait(width=1e-6):
            return ops.IRWait(width, kernel=kernel)

        @staticmethod
        def conditional():
            return ops.IRJumpConditional(register_idx=1, judge_result=1, feedback_chnl=0,
                                         kernel=kernel)

        @staticmethod
        def marker(tag=None):
            p = ops.IRPlaceholder()
            if tag is not None:
                p.tag = tag
            return p

    return Factory
