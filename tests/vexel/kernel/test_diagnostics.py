"""Located errors: the message format, _raise_error, with_error and node_line."""

import ast

import pytest

from tests.vexel.kernel.kit import K, located, ops

import tarvik.vexel._errors as errors

TEXT = ("def k():\n    a: vx.Reg = 1\n    b: vx.Reg = (2 +\n        3); c: vx.Var = 4\n"
        "    if a == 1:\n        d: vx.Var = 5\n    a = vx.receive(3)\n")


@pytest.fixture
def k():
    return K.form_kernel(TEXT)


def test_raise_error_format(k):
    stmt = k.top_node.body[0].body[1]
    with pytest.raises(KeyError) as info:
        k._raise_error(KeyError, stmt, 42)
    assert info.value.args == (located("k", 3, "b: vx.Reg = (2 +\n        3)", "42"),)
    node = ast.Name("x", ast.Load())
    node.lineno = 7
    with pytest.raises(K.KernelParseError) as info:
        k._raise_error(K.KernelParseError, node, "m")
    assert str(info.value) == 'in kernel k, line 7, "None":\nm'
    k.name = 3.5
    with pytest.raises(K.KernelParseError, match=r'^in kernel 3\.5, line 3, '):
        k._raise_error(K.KernelParseError, stmt, "m")
    with pytest.raises(AttributeError):
        k._raise_error(K.KernelParseError, ast.Load(), "m")


def test_get_line_source(k):
    stmts = k.top_node.body[0].body
    assert k._get_line_source(stmts[2]) == "c: vx.Var = 4"
    assert k._get_line_source(k.top_node.body[0]) == TEXT.rstrip("\n")
    assert k._get_line_source(ast.Load()) is None


def record(node, message="too close", cls=errors.TimingError, code="0x1000"):
    return [message, None, node, None, cls, code]


@pytest.mark.parametrize("line, at_line, segment", [
    (2, 2, "a: vx.Reg = 1"),
    (3, 3, "b: vx.Reg = (2 +\n        3)"),
    (4, 4, "c: vx.Var = 4"),  # the second statement of line 4 starts there
    (6, 1, TEXT.rstrip("\n")),  # a statement inside the if: reported at the def
    (0, 1, TEXT.rstrip("\n")),
])
def test_with_error_locates_the_node(k, line, at_line, segment):
    node = ops.IRNop()
    node.line = line
    with pytest.raises(errors.TimingError) as info:
        k.with_error([record(node), record(node, "second", errors.PlayError)])
    assert str(info.value) == located("k", at_line, segment,
                                      "[error 0x1000]-TimingError too close")


def test_with_error_first_of_two_statements_on_a_line():
    k = K.form_kernel("def k():\n    a: vx.Var = 1; b: vx.Var = 2\n")
    node = ops.IRNop()
    node.line = 2
    with pytest.raises(errors.CaptureError) as info:
        k.with_error([record(node, 7, errors.CaptureError, "0x1001")])
    assert str(info.value) == located("k", 2, "a: vx.Var = 1", "[error 0x1001]-CaptureError 7")


def test_with_error_checks_its_argument(k):
    assert k.with_error([]) is None

    class Records(list):
        pass

    for bad in [(), Records(), None]:
        with pytest.raises(TypeError):
            k.with_error(bad)
    with pytest.raises(IndexError):
        k.with_error([["m", None, ops.IRNop(), None, errors.TimingError]])


def test_node_line(k):
    body = k.top_node.body[0].body
    node = ops.IRNop()
    node.line = 5
    assert k.node_line(node) is body[3]
    node.line = 5.0
    assert k.node_line(node) is body[3]
    node.line = 99
    assert k.node_line(node) is k.top_node.body[0]


def test_errors_in_nested_bodies_give_the_statement_line():
    text = "def k():\n    for i in x:\n        pass\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    assert str(info.value) == located("k", 2, "for i in x:\n        pass",
                                      "the iter variable i is not defined")
