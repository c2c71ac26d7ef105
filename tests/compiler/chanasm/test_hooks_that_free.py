"""Caller hooks that empty or drop, while the assembler is working, the very lists and tables
it is walking (found through the garbage collector, or released with a caught error): each
program runs in a fresh interpreter, so a use after free fails its own test and no other."""

import pytest

LEN_RAISES_AND_DROPS_THE_WALKED_LIST = r'''
import tarvik.compiler.chanasm as ca
class Bomb:
    def __del__(self):
        if armed:
            junk = [[] for _ in range(200)]; del junk
            asm._drive_lists.clear()
class Channels:
    def __iter__(self): return iter([3, 4])
    def __len__(self):
        bomb = Bomb(); raise TypeError("no length")
armed = False
asm = ca.Assembler({1: Channels()})
armed = True
e, d, p = asm.assemble()
print(d[1].shape, e[1].shape, asm._drive_lists)
'''

SUM_PART_EMPTIES_THE_PARTS = r'''
import gc
import tarvik.compiler.chanasm as ca
q = ca.QNumber(); q.value = 1e-7
class Evil(float):
    @property
    def __class__(self):
        for r in gc.get_referrers(self):
            if type(r) is list:
                r.clear()
        total._parts = ()
        return float
total = ca._QNumberSum.__new__(ca._QNumberSum)
total._parts = (Evil(1e-8), q, 2e-8)
print(total.value)
'''

ENVELOPE_EMPTIES_THE_ENVELOPE_LIST = r'''
import gc
import numpy as np
import tarvik.compiler.chanasm as ca
class Evil(ca.QInsEnvelop):
    def __bytes__(self):
        for r in gc.get_referrers(self):
            if type(r) is list and r and all(isinstance(c, ca.QInsEnvelop) for c in r):
                r.clear()
        return super().__bytes__()
cmds = [Evil(tag="a", envelop=np.ones(4) * 0.5), ca.QInsEnvelop(tag="b", envelop=np.ones(8) * 0.5)]
table, rest = ca.Assembler().extract_envelop(3, list(cmds))
del cmds
print(sorted(table), [t.envelop_slice for t in table.values()], rest)
'''

CHANNEL_HASH_EMPTIES_THE_CHANNEL_LIST = r'''
import gc
import tarvik.compiler.chanasm as ca
class Ch:
    def __init__(self, n): self.n = n
    def __hash__(self):
        for r in gc.get_referrers(self):
            if type(r) is list and len(r) == 3:
                r.clear()
        return self.n
    def __eq__(self, other): return self is other
    def __repr__(self): return "Ch%d" % self.n
a = ca.Assembler({1: [Ch(3), Ch(4), Ch(5)]})
print(list(a.da_delay), list(a.drive_cmdq), list(a.drive2probe.values()))
'''

ITEMS_LIST_EMPTIED_WHILE_A_PAIR_IS_UNPACKED = r'''
import tarvik.compiler.chanasm as ca
from collections.abc import Mapping
class Pair:
    def __init__(self, k, v): self.k, self.v = k, v
    def __iter__(self):
        kept.clear()
        return iter((self.k, self.v))
class Map(Mapping):
    def __init__(self, d): self.d = d
    def __getitem__(self, k): return self.d[k]
    def __iter__(self): return iter(self.d)
    def __len__(self): return len(self.d)
    def items(self):
        kept[:] = [Pair(k, v) for k, v in self.d.items()]
        return kept
kept = []
a = ca.Assembler(Map({1: [3], 2: [4]}))
e, d, p = a.assemble()
print(sorted(d), sorted(a.drive2probe.items()))
'''

TAG_HASH_EMPTIES_THE_DRIVE_QUEUE = r'''
import gc
import tarvik.compiler.chanasm as ca
class Tag(str):
    fired = False
    def __hash__(self):
        if not Tag.fired:
            Tag.fired = True
            holders = gc.get_referrers(self)
            owners = [o for o in holders if isinstance(o, ca.QInsJump)]
            for d in holders:
                if type(d) is dict:
                    owners += [o for o in gc.get_referrers(d) if isinstance(o, ca.QInsJump)]
            for cmd in tuple(owners):
                for r in gc.get_referrers(cmd):
                    if type(r) is list and r is not owners:
                        r.clear()
        return str.__hash__(self)
a = ca.Assembler()
a.set_chnl_cmdq(3, [ca.QInsWait(tag="w"), ca.QInsJump(tag=Tag("j"), target="w"),
                    ca.QInsEnd(tag="e")])
junk = [[0] * 8 for _ in range(1000)]
print(Tag.fired, a.drive_cmdq[3], sorted(a.drive_symbol[3]))
'''


@pytest.mark.parametrize("program, expected", [
    # the list walked at construction is held once found: its two rows are packed
    (LEN_RAISES_AND_DROPS_THE_WALKED_LIST, "(2, 81920) (2, 102400) {}"),
    # the parts are summed as they were when the total was read
    (SUM_PART_EMPTIES_THE_PARTS, "1.3e-07"),
    # every envelope found in the list is placed
    (ENVELOPE_EMPTIES_THE_ENVELOPE_LIST,
     "['a', 'b'] [slice(0, 64, 8), slice(64, 128, 16)] []"),
    # every table gets all three channels walked
    (CHANNEL_HASH_EMPTIES_THE_CHANNEL_LIST, "[Ch3, Ch4, Ch5] [Ch3, Ch4, Ch5] [1, 1, 1]"),
    (ITEMS_LIST_EMPTIED_WHILE_A_PAIR_IS_UNPACKED, "[1, 2] [(3, 1), (4, 2)]"),
    # the walk stops with the emptied list; what was split is kept and linked
    (TAG_HASH_EMPTIES_THE_DRIVE_QUEUE, "True [] ['j', 'w']"),
], ids=["len-error-finalizer", "sum-parts", "envelope-list", "channel-list", "items-list",
        "drive-queue"])
def test_hook_that_empties_a_walked_list(python, program, expected):
    assert python(program) == [expected]
