"""Stand-ins for the checks: a kernel that reports records, and nodes with chosen timing."""

import functools
import types

import pytest

import tarvik.vexel.opnodes as op
from tests.support.kernel import Kernel

# The checks' kernel: named "kern", its nodes located at the function line unless `sources`
# names their line.
CheckKernel = functools.partial(Kernel, name="kern", function=(1, "def kern(): ..."))


class Fixed(op.FixIR):
    """A fixed-duration node (not a delay) with the given wait time and overhead."""

    def __init__(self, wait, over=2):
        super().__init__()
        self.w, self.o = wait, over

    wait_time = property(lambda self: self.w)
    overhead = property(lambda self: self.o)


class Overlap(op.OverlapIR):
    def __init__(self, wait, over=1):
        super().__init__()
        self.w, self.o = wait, over

    wait_time = property(lambda self: self.w)
    overhead = property(lambda self: self.o)


class Delay(op.IRDelay):
    """A delay whose wait time is given in cycles."""

    def __init__(self, wait):
        super().__init__(wait * 4e-9)
        self.w = wait

    wait_time = property(lambda self: self.w)


class Other(op.IRBase):
    """A node of no timing category, with a chosen wait time."""

    def __init__(self, wait=0, over=0):
        super().__init__()
        self.w, self.o = wait, over

    wait_time = property(lambda self: self.w)
    overhead = property(lambda self: self.o)

    def _pack_cmd(self):
        return ""

    def _check_attr(self):
        return None


def block(head, *members):
    """A block head whose ir_sub holds `members`."""
    head.ir_sub = list(members)
    return head


@pytest.fixture
def t():
    """The stand-ins: t.Fixed(wait, over), t.Overlap(wait), t.Delay(wait), t.Other(wait),
    t.block(head, *members), t.Kernel(...)."""
    return types.SimpleNamespace(Fixed=Fixed, Overlap=Overlap, Delay=Delay, Other=Other,
                                 block=block, Kernel=CheckKernel)
