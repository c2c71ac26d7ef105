"""Statement kinds a kernel gives no meaning to: each is refused at the statement, in the
kernel body and in every body nested in it, instead of being walked into."""

import pytest

from tests.vexel.kernel.kit import K, layout, located

BODY = ("a kernel body holds declarations, assignments, built-in calls, for, while True, if "
        "and pass")
NESTED = ("Unallowed nested definition: a kernel holds one function definition, define nothing "
          "inside it")


@pytest.mark.parametrize("stmt, segment, msg", [
    ("try:\n    vx.mark('t')\nexcept Exception:\n    vx.mark('e')",
     "try:\n    vx.mark('t')\nexcept Exception:\n    vx.mark('e')", "Unallowed try statement"),
    ("break", "break", "Unallowed break statement"),
    ("continue", "continue", "Unallowed continue statement"),
    ("match v:\n    case 1:\n        vx.mark('m')", "match v:\n    case 1:\n        vx.mark('m')",
     "Unallowed match statement"),
    ("with v:\n    vx.mark('w')", "with v:\n    vx.mark('w')", "Unallowed with statement"),
    ("global g", "global g", "Unallowed global statement"),
    ("raise ValueError", "raise ValueError", "Unallowed raise statement"),
    ("del v", "del v", "Unallowed del statement"),
    ("assert v == 1", "assert v == 1", "Unallowed assert statement"),
    ("import os", "import os", "Unallowed import statement"),
    ("from os import sep", "from os import sep", "Unallowed import statement"),
    ("async with v:\n    pass", "async with v:\n    pass", "Unallowed async with statement"),
    ("async for v in w:\n    pass", "async for v in w:\n    pass", "Unallowed async for statement"),
])
@pytest.mark.parametrize("where", ["top", "if", "for", "while"])
def test_statement_kinds_without_a_visitor_are_refused(builtins, stmt, segment, msg, where):
    check(stmt, segment, f"{msg}: {BODY}", where)


@pytest.mark.parametrize("stmt", ["def g():\n    vx.mark('g')", "async def g():\n    pass",
                                  "class C:\n    x = 1"])
@pytest.mark.parametrize("where", ["top", "if", "for", "while"])
def test_nested_definitions_are_refused_and_keep_the_kernel_name(builtins, stmt, where):
    k = check(stmt, stmt, NESTED, where)
    assert k.name == "k"


def check(stmt, segment, msg, where):
    """Parses `stmt` placed at `where` after one marked statement; checks the located report
    and that nothing of the refused statement was emitted."""
    indent = {"top": "    ", "if": "        ", "for": "        ", "while": "        "}[where]
    head = {"top": "", "if": "    if v == 1:\n", "for": "    for i in w:\n",
            "while": "    while True:\n"}[where]
    lines = "".join(indent + line + "\n" for line in stmt.split("\n"))
    text = ("def k():\n    v: vx.Var = 1\n    w: vx.Var = [1]\n    i: vx.Var = 0\n"
            "    vx.mark('before')\n" + head + lines + "    vx.mark('after')\n")
    k = K.Kernel(src=text)
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    line = 6 if where == "top" else 7
    # the segment's later lines keep their indentation in the source
    shown = "\n".join((indent if i else "") + s for i, s in enumerate(segment.split("\n")))
    assert str(info.value) == located("k", line, shown, msg)
    assert layout(k) == ["before"]
    return k


def test_pass_and_return_keep_their_meaning(builtins):
    k = K.form_kernel("def k():\n    pass\n    vx.mark(1)\n    return 5\n    vx.mark(2)\n")
    assert layout(k) == [1, 2]


def test_a_subclass_visitor_gives_a_statement_kind_its_meaning(builtins):
    class WithKernel(K.Kernel):
        def visit_With(self, node):
            self.instruction_list.append("with")

    k = WithKernel(src="def k():\n    with x:\n        vx.mark(1)\n")
    k.parse()
    assert layout(k) == ["with"]
