"""The body copies that compile() makes are what copy.copy makes: new objects of the same class
with the same instance dict, and every copy hook a caller installs is honoured."""

import copy
import copyreg

import pytest

import tarvik.compiler.qbuilder as qb


def compiled_body(*cmds):
    q = qb.InstructionQ()
    for c in cmds:
        q._append_ins(c)
    q._append_ins(qb.QInsEnd("end"))
    return q.compile()[:-1]


def test_copy_keeps_class_dict_and_order():
    class MyWait(qb.QInsWait):
        pass

    w = MyWait("w")
    w.extra = [1]
    mov = qb.QInsMov("m", 1, 2)
    env = qb.QInsEnvelop("e", None)
    out = compiled_body(w, mov, env)
    for orig, new in zip((w, mov, env), out):
        assert type(new) is type(orig) and new is not orig
        assert vars(new) == vars(orig) and list(vars(new)) == list(vars(orig))
        assert vars(new) is not vars(orig)
    assert out[0].extra is w.extra
    assert out[2].envelop_slice == slice(0, None, 1)


def test_copy_hooks_are_honoured(monkeypatch):
    log = []

    class WithCopy(qb.QInsWait):
        def __copy__(self):
            log.append("__copy__")
            return qb.QInsWait("copied")

    class WithState(qb.QInsWait):
        def __getstate__(self):
            log.append("__getstate__")
            return {"tag": "from state"}

    class Registered(qb.QInsWait):
        pass

    class Slotted(qb.QInsWait):
        __slots__ = ("s",)

    slotted = Slotted("sl")
    slotted.s = 5
    monkeypatch.setitem(copyreg.dispatch_table, Registered,
                        lambda obj: (log.append("reducer") or qb.QInsWait, ("reg",)))
    inst = qb.QInsWait("inst")
    inst.__reduce_ex__ = lambda proto: (log.append("instance reducer") or qb.QInsWait, ("i",))
    out = compiled_body(WithCopy("a"), WithState("b"), Registered("c"), slotted, inst)
    assert [c.tag for c in out] == ["copied", "from state", "reg", "sl", "i"]
    assert log == ["__copy__", "__getstate__", "reducer", "instance reducer"]
    assert out[3].s == 5


def test_replaced_copy_function_is_used(monkeypatch):
    seen = []
    real = copy.copy
    monkeypatch.setattr(copy, "copy", lambda x: seen.append(x.tag) or real(x))
    compiled_body(qb.QInsWait("a"), qb.QInsWait("b"))
    assert seen == ["a", "b", "end"]


def test_class_changed_after_first_copy():
    class Late(qb.QInsWait):
        pass

    assert compiled_body(Late("x"))[0].tag == "x"
    Late.__copy__ = lambda self: qb.QInsWait("late hook")
    assert compiled_body(Late("x"))[0].tag == "late hook"


def test_copy_errors_pass_out():
    class Uncopyable(qb.QInsWait):
        def __reduce_ex__(self, protocol):
            raise TypeError("cannot copy this command")

    q = qb.InstructionQ()
    q._append_ins(Uncopyable("u"))
    q.end()
    with pytest.raises(TypeError, match="cannot copy this command"):
        q.compile()
