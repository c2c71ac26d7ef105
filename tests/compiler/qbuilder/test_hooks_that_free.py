"""Caller hooks that empty, while a channel is compiled, the very lists that compilation is
walking (found through the garbage collector): each program runs in a fresh interpreter, so a
use after free fails its own test and no other."""

import pytest

TARGET_READ_EMPTIES_THE_QUEUE = r'''
import gc
from tarvik.compiler.qbuilder import InsChannel, QInsWait
class Evil(QInsWait):
    @property
    def target(self):
        for r in gc.get_referrers(self):
            if type(r) is list and len(r) > 10:
                r.clear()
        return ""
ch = InsChannel()
block = ch.ins_if("FREQ_0 == 1")
block.wait()
for _ in range(20): ch.wait()
ch.compile()
ch.i_set[-5].__class__ = Evil
out = ch.compile()
print(len(out), sum(type(c) is Evil for c in out), type(out[-1]).__name__)
'''

TAG_READ_EMPTIES_THE_IF_BODY = r'''
import gc
from tarvik.compiler.qbuilder import InsChannel, QInsWait
class Evil(QInsWait):
    @property
    def tag(self):
        for r in gc.get_referrers(self):
            if type(r) is list:
                r.clear()
        return self.__dict__["_tag"]
    @tag.setter
    def tag(self, value):
        self.__dict__["_tag"] = value
ch = InsChannel()
block = ch.ins_if("FREQ_0 == 1")
block._append_ins(Evil(tag="first"))
block.wait()
out = ch.compile()
print(out[1].target, [type(c).__name__ for c in out][-5:])
'''

TAG_MAKING_EMPTIES_THE_LOOP_BODY = r'''
import gc
from tarvik.compiler.qbuilder import InsChannel, InsLoop, QInsWait
class EvilLoop(InsLoop):
    calls = 0
    @property
    def generate_tag(self):
        EvilLoop.calls += 1
        if EvilLoop.calls == 3:  # the body has its increment by now
            for o in gc.get_objects():
                if type(o) is list and any(getattr(c, "tag", None) == "mark" for c in o):
                    o.clear()
        return InsLoop.generate_tag.__get__(self)
ch = InsChannel()
loop = ch.ins_loop(2)
loop._append_ins(QInsWait(tag="mark"))
loop.__class__ = EvilLoop
out = ch.compile()
print(len(out), out[1].tag, out[7].target)
'''


@pytest.mark.parametrize("program, expected", [
    # the queue is re-aimed and copied as it stood when the placeholder pass began
    (TARGET_READ_EMPTIES_THE_QUEUE, "33 1 QInsEnd"),
    # the conditional jump lands on the first body command as it stood
    (TAG_READ_EMPTIES_THE_IF_BODY, "first ['QInsWait', 'Evil', 'QInsWait', 'QInsWait', 'QInsEnd']"),
    # the back jump aims at the body's first command
    (TAG_MAKING_EMPTIES_THE_LOOP_BODY, "11 mark mark"),
], ids=["placeholder-pass", "if-layout", "loop-layout"])
def test_hook_that_empties_a_walked_list(python, program, expected):
    assert python(program) == [expected]
