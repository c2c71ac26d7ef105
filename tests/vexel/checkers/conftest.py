"""Stand-ins for the checks: a kernel that reports records, and nodes with chosen timing."""

import types

import pytest

import tarvik.vexel.opnodes as op


class Kernel:
    """What the checks and the nodes read of a kernel, and its error report.

    `sources` maps a node's line to (first line number, statement text); a node whose line is
    not there falls back to the function itself, as the kernel's node_line does.
    """

    def __init__(self, name="kern", sources=None, function=(1, "def kern(): ..."), **params):
        self.name = name
        self.compile_params = dict(params)
        self.instr_target_map = {}
        self.sources = sources or {}
        self.function = function

    def node_line(self, ir):
        return self.sources.get(ir.line, self.function)

    def with_error(self, error):
        if not isinstance(error, list):
            raise TypeError("error must be list")
        if not error:
            return None
        record = error[0]
        code, cls, msg, node = record[5], record[4], record[0], record[2]
        lineno, source = self.node_line(node)
        raise cls("in kernel " + self.name + ", line " + str(lineno) + ', "' + source + '":'
                  + "\n" + "[error " + str(code) + "]-" + cls.__name__ + " " + str(msg))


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
                                 block=block, Kernel=Kernel)
