"""The assembler's Python face: signatures, argument texts and the metaclass entry."""

import inspect

import pytest

from tarvik.compiler.assembler import Abi, BaseAbi
from tests.support.child import python_output


class Twin:
    """Defs with the signatures of Abi's class methods and BaseAbi's resolvers."""

    @classmethod
    def compile(cls, program):
        pass

    @classmethod
    def parse(cls, raw_line, line_num=0):
        pass

    def get_reg_id(self, reg_tag):
        pass


def texts(fn, calls):
    out = []
    for args, kwargs in calls:
        try:
            fn(*args, **kwargs)
        except TypeError as e:
            out.append(str(e).split("() ", 1)[1])
    return out


@pytest.mark.parametrize("name, calls", [
    ("compile", [((), {}), (("a", "b"), {}), (("a",), {"program": "b"}), ((), {"text": "a"})]),
    ("parse", [((), {}), (("a", 1, 2), {}), (("a",), {"raw_line": "b"}), ((), {"line": 1})]),
])
def test_class_methods_bind_as_a_def(name, calls):
    assert texts(getattr(Abi, name), calls) == texts(getattr(Twin, name), calls)


def test_resolver_binds_as_a_def():
    stmt = Abi.parse("movi %A1 5", 3)
    calls = [((), {}), (("%A1", "%A2"), {}), ((), {"tag": "%A1"})]
    assert texts(stmt.get_reg_id, calls) == texts(Twin().get_reg_id, calls)
    assert stmt.get_reg_id(reg_tag="%A1") == 1


def test_signatures_and_names():
    assert str(inspect.signature(Abi)) == "(name, bases, namespace, /, **kwds)"
    assert str(inspect.signature(Abi.compile)) == "(program)"
    assert str(inspect.signature(Abi.parse)) == "(raw_line, line_num=0)"
    assert str(inspect.signature(BaseAbi)) == "(*operands, line_num=-1, **named)"
    assert Abi.compile.__qualname__ == "Abi.compile"
    assert BaseAbi.get_abi_addr.__qualname__ == "BaseAbi.get_abi_addr"
    assert vars(Abi)["compile"].__doc__.startswith("Assembles `program`")


def test_new_with_a_first_argument_that_is_no_type_raises():
    # The metaclass entry is type.__new__ itself for its checks; run apart in case it is not.
    code = ("from tarvik.compiler.assembler import Abi\n"
            "try:\n    Abi.__new__(5, 'X', (), {})\n"
            "except TypeError as e:\n    print(e)\n")
    assert python_output(code) == "type.__new__(X): X is not a type object (int)\n"


def _init(self, target, src, *args, **kw):
    return (target, src)


@pytest.mark.parametrize("args, kwargs", [
    ((), {}), (("%A2",), {}), (("%A2",), {"target": "%A3"}), (("%A2", "7", "x"), {"zz": 1}),
    ((), {"src": "7"}), ((), {"src": "7", "target": "%A2", "other": 0}),
])
def test_builtin_init_binds_as_a_def(args, kwargs):
    stmt = Abi.parse("movi %A1 5", 3)
    ours = texts(stmt._init, [(args, kwargs)])
    theirs = texts(lambda *a, **k: _init(stmt, *a, **k), [(args, kwargs)])
    assert ours == theirs
    if not theirs:
        assert (stmt.target, stmt.src) == _init(stmt, *args, **kwargs)
