"""Random calls and attribute assignments on builders and blocks with odd values (run in a
fresh interpreter): every failure is a Python exception, never a crash. Also chanasm's classes
changed by a caller before or after the builder is loaded: the builder follows them."""

import pytest

PROGRAM = r'''
import random, sys
import numpy as np
import tarvik.compiler.qbuilder as qb

rnd = random.Random(7)
odd = [None, 0, -1, 1.5, float("nan"), "x", "x == 1", "FREQ_1 == 1", [], {}, (), object(),
       np.ones(3), 2**70, True, b"b", qb.QInsWait("w"), qb.QInsPlaceholder("p")]
attrs = ["i_set", "f_set", "e_set", "symbol_set", "symbol_idx", "is_first_trig", "last_ins",
         "if_stack", "looping", "channel", "key_ins", "ins_else", "times", "var", "_if"]
# the envelope shapes are left out: a huge width asks numpy for a huge array
methods = ["clear", "ins_frame", "ins_envelope", "_append_ins", "_map_var", "wait_for_trigger",
           "ins_variable", "ins_add", "ins_reset_frame", "inc_phase", "play_wave", "play_zero",
           "wait", "end", "capture", "_compile", "compile", "ins_if", "ins_else", "ins_loop",
           "__enter__", "__exit__", "formula", "length"]
failures = set()
for trial in range(400):
    ch = qb.InsChannel([1e9], [np.ones(4)])
    ch.ins_variable("x", 0)
    objs = [ch]
    signal = ch.f_set[0] * ch.e_set[0]
    for step in range(30):
        o = rnd.choice(objs)
        try:
            if rnd.random() < 0.15:
                setattr(o, rnd.choice(attrs), rnd.choice(odd + objs))
                continue
            m = rnd.choice(methods)
            if m == "length":
                o.length
                continue
            if m == "formula":
                o.formula = rnd.choice(odd)
                continue
            args = [rnd.choice(odd + objs + [ch.f_set.get(0), signal])
                    for _ in range(rnd.randint(0, 3))]
            res = getattr(o, m)(*args)
            if isinstance(res, qb.InstructionQ):
                objs.append(res)
            if m == "compile" and isinstance(res, list) and rnd.random() < 0.3:
                a = qb.Assembler()
                a.set_chnl_cmdq(3, res)
                a.assemble()
        except Exception as e:
            failures.add(type(e).__name__)
print(sorted(failures))
'''


def test_random_use_never_crashes(python):
    out = python(PROGRAM)
    assert len(out) == 1
    assert {"TypeError", "AttributeError", "RuntimeError"} <= set(eval(out[0]))


def test_record_init_whose_code_was_replaced_runs(python):
    # the builder's commands are made as the class makes them, also after a caller replaced the
    # code of the class's __init__ (the class itself is not touched by that)
    out = python(r'''
import tarvik.compiler.qbuilder as qb
def init(self, tag):
    self.tag = tag
    self.seen = "yes"
qb.QInsWait.__init__.__code__ = init.__code__
ch = qb.InsChannel()
print(getattr(ch.wait(), "seen", None), getattr(ch.compile()[-2], "seen", None))
''')
    assert out == ["yes yes"]


def test_record_init_replaced_before_load_with_fewer_names(python):
    # an __init__ that names fewer globals than the record has fields, put on chanasm's class
    # before the builder is loaded: the builder calls it, as for any class of the caller's
    out = python(r'''
import tarvik.compiler.chanasm as ca
def __init__(self, tag, reg, value, type):
    pass
__init__.__qualname__ = "QInsMov.__init__"
ca.QInsMov.__init__ = __init__
import tarvik.compiler.qbuilder as qb
print(vars(qb.InsChannel().ins_variable("x", 3)))
''')
    assert out == ["{}"]


@pytest.mark.parametrize("patch, expected", [
    # another tag property on the mixin, put there before the builder is loaded, makes the tags
    ("ca.GenTagMixin.generate_tag = property(lambda self: 'mine')", "mine"),
    # a mixin that is no class at all ends the load with the error of making the classes
    ("ca.GenTagMixin = 5", "TypeError"),
])
def test_tag_mixin_changed_before_load(python, patch, expected):
    out = python(r'''
import tarvik.compiler.chanasm as ca
%s
try:
    import tarvik.compiler.qbuilder as qb
    print(qb.InsChannel().wait().tag)
except ImportError as e:
    print(type(e.__cause__).__name__)
''' % patch)
    assert out == [expected]
