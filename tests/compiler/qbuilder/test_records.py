"""Commands made by the builder are what calling their class by keyword makes: same class,
same instance dict in the same order, __post_init__ run; a class a caller changed or rebound
is called as it stands."""

import numpy as np
import pytest

import tarvik.compiler.qbuilder as qb


def made_by_builder():
    ch = qb.InsChannel([1e9], [np.ones(2)])
    f = ch.f_set[0]
    s = f * ch.e_set[0]
    return [
        ch.wait_for_trigger(), ch.ins_variable("x", 1), ch.ins_add("x", 2),
        ch.ins_reset_frame("all", f), ch.inc_phase(f, 0.5), ch.play_wave(s, 0.5, 1e6, 0.1),
        ch.play_zero(1e-8), ch.capture(1.6e-7, 1.6e-8), ch.wait(), ch.end(), f.format(),
        ch.e_set[0].format(),
    ] + [c for c in (lambda blk: blk._compile())(ch.ins_if("x == 1"))] + \
        ch.ins_loop(2)._compile()


def test_same_as_calling_the_class():
    for cmd in made_by_builder():
        cls = type(cmd)
        fields = {k: v for k, v in vars(cmd).items()
                  if k in cls.__dataclass_fields__}
        again = cls(**fields)
        assert list(vars(cmd)) == list(vars(again)), cls
        assert repr(cmd) == repr(again)
        for k, v in vars(again).items():
            if isinstance(v, dict):
                assert vars(cmd)[k] == v and vars(cmd)[k] is not v  # made afresh per command


def test_changed_class_is_called(monkeypatch):
    log = []
    real = qb.QInsWait.__init__

    def init(self, tag):
        log.append(tag)
        real(self, tag)

    monkeypatch.setattr(qb.QInsWait, "__init__", init)
    w = qb.InstructionQ().wait()
    assert log == [w.tag]


def test_changed_post_init_is_called(monkeypatch):
    real = qb.QInsMov.__post_init__
    monkeypatch.setattr(qb.QInsMov, "__post_init__",
                        lambda self: (real(self), setattr(self, "seen", True)))
    assert qb.InstructionQ().ins_variable("x", 1).seen is True


def test_rebound_class_is_used(monkeypatch):
    class MyMov(qb.QInsMov):
        pass

    monkeypatch.setattr(qb, "QInsMov", MyMov)
    assert type(qb.InstructionQ().ins_add("x", 1)) is MyMov


def test_missing_class_raises_name_error(monkeypatch):
    monkeypatch.delattr(qb, "QInsEnd")
    with pytest.raises(NameError, match="QInsEnd"):
        qb.InstructionQ().end()
