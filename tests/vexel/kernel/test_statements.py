"""Statement kinds a kernel gives no meaning to: each is refused at the statement, in the
kernel body and in every body nested in it, instead of being walked into; a with block's
statements compile where the block stands, and import, global and nonlocal compile to nothing."""

import pytest

from tests.vexel.kernel.kit import K, layout, located

BODY = ("a kernel body holds declarations, assignments, built-in calls, for, while True, if, "
        "with and pass")
NESTED = ("Unallowed nested definition: a kernel holds one function definition, define nothing "
          "inside it")


@pytest.mark.parametrize("stmt, segment, msg", [
    ("try:\n    vx.mark('t')\nexcept Exception:\n    vx.mark('e')",
     "try:\n    vx.mark('t')\nexcept Exception:\n    vx.mark('e')", "Unallowed try statement"),
    ("break", "break", "Unallowed break statement"),
    ("continue", "continue", "Unallowed continue statement"),
    ("match v:\n    case 1:\n        vx.mark('m')", "match v:\n    case 1:\n        vx.mark('m')",
     "Unallowed match statement"),
    ("raise ValueError", "raise ValueError", "Unallowed raise statement"),
    ("del v", "del v", "Unallowed del statement"),
    ("assert v == 1", "assert v == 1", "Unallowed assert statement"),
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


WHERE = ["top", "if", "for", "while"]


def placed(stmt, where):
    """A kernel whose body holds `stmt` at `where`, between two marked statements."""
    indent = "    " if where == "top" else "        "
    head = {"top": "", "if": "    if v == 1:\n", "for": "    for i in w:\n",
            "while": "    while True:\n"}[where]
    lines = "".join(indent + line + "\n" for line in stmt.split("\n"))
    return ("def k():\n    v: vx.Var = 1\n    w: vx.Var = [1]\n    i: vx.Var = 0\n"
            "    vx.mark('before')\n" + head + lines + "    vx.mark('after')\n")


@pytest.mark.parametrize("block, inside", [
    ("with np.errstate(all='ignore'):\n    vx.mark('w')", ["w"]),
    ("with np.errstate(all='ignore') as state, np.errstate(divide='warn'):\n    vx.mark('w')\n"
     "    vx.mark('x')", ["w", "x"]),
    ("with np.errstate(all='ignore'):\n    with np.errstate():\n        vx.mark('w')", ["w"]),
    ("with v:\n    if v == 1:\n        vx.mark('w')", ["w"]),
    ("with np.errstate():\n    pass", []),
])
@pytest.mark.parametrize("where", WHERE)
def test_with_block_statements_compile_in_place_of_the_block(builtins, block, inside, where):
    k = K.form_kernel(placed(block, where))
    bare = "\n".join(line[4:] for line in block.split("\n")[1:])
    without = K.form_kernel(placed(bare, where))
    assert layout(k) == layout(without)
    once = ["before"] + inside + ["after"]
    assert layout(k) == (once if where != "while" else
                         ["before"] + inside + ["ph"] + inside + ["jmp", "after"])


ITEM = ("Unallowed with item {0}: the node of a built-in call that opens a with block would be "
        "dropped; call it on a line of its own, as in {0}")


@pytest.mark.parametrize("block, item", [
    ("with vx.mark('w'):\n    vx.mark('x')", "vx.mark('w')"),
    ("with np.errstate(), vexel.mark('w') as m:\n    pass", "vexel.mark('w')"),
])
@pytest.mark.parametrize("where", WHERE)
def test_with_item_calling_a_built_in_is_refused_at_the_call(builtins, block, item, where):
    k = K.Kernel(src=placed(block, where))
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    line = 6 if where == "top" else 7
    assert str(info.value) == located("k", line, item, ITEM.format(item))
    assert layout(k) == ["before"]


@pytest.mark.parametrize("where", WHERE)
def test_statements_in_a_with_block_are_checked_where_they_stand(builtins, where):
    k = K.Kernel(src=placed("with np.errstate():\n    vx.mark('w')\n    del v", where))
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    line = 8 if where == "top" else 9
    assert str(info.value) == located("k", line, "del v", f"Unallowed del statement: {BODY}")


@pytest.mark.parametrize("stmt", ["import os", "from os import sep", "import numpy as np",
                                  "global g", "nonlocal n", "global g, h\nimport os"])
@pytest.mark.parametrize("where", WHERE)
def test_import_global_and_nonlocal_compile_to_nothing(builtins, stmt, where):
    k = K.form_kernel(placed(stmt, where))
    assert layout(k) == layout(K.form_kernel(placed("pass", where)))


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
