"""Callers that hand the front end odd objects or call back into it: it reports, never crashes.

A case that could end the process runs in a child interpreter, so a crash fails the one test."""

import ast
import sys

import pytest

from tests.support.child import run_python
from tests.vexel.kernel.kit import K


def test_definition_with_a_name_that_is_not_text_reports_surplus_arguments():
    # A hook-built definition whose name is an int: the located message shows its text.
    done = run_python("""
        import ast
        import tarvik.vexel.kernel as K
        k = K.Kernel(src="def f():\\n    pass\\n")
        k.func_args = (1, 2)
        no_params = ast.arguments(posonlyargs=[], args=[], kwonlyargs=[], kw_defaults=[],
                                  defaults=[])
        node = ast.FunctionDef(name=10**30, args=no_params, body=[], decorator_list=[],
                               lineno=1, col_offset=0, end_lineno=1, end_col_offset=8)
        try:
            k.visit_FunctionDef(node)
        except K.KernelParseError as e:
            print(str(e).splitlines()[-1])
    """)
    assert (done.returncode, done.stdout) == (
        0, f"{10**30}() takes 0 positional arguments but 2 were given\n")


def _chain_case(first, raised):
    """Evaluates a call that raises `first` while `_raise_error` raises `raised`; returns the
    error that comes out."""

    class Reraising(K.Kernel):
        def _raise_error(self, error_type, node, msg):
            raise raised

    def boom():
        raise first

    k = Reraising(src="def f():\n    pass\n")
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(K, "boom", boom, raising=False)
        with pytest.raises(BaseException) as info:
            k._kernel_eval(ast.parse("boom()", mode="eval").body, [])
    return info.value


def test_error_raised_again_by_raise_error_is_not_its_own_context():
    # As `raise e` inside `except ... as e`: the error keeps the context it had.
    e = ValueError("x")
    out = _chain_case(e, e)
    assert out is e and e.__context__ is None


def test_context_chain_holding_the_new_error_is_cut_there():
    caught, raised = ValueError("caught"), TypeError("raised")
    caught.__context__ = raised
    out = _chain_case(caught, raised)
    assert out is raised and raised.__context__ is caught and caught.__context__ is None


def test_context_chain_with_a_cycle_of_its_own_is_left_as_it_is():
    caught, other, raised = ValueError("caught"), KeyError("other"), TypeError("raised")
    caught.__context__, other.__context__ = other, caught
    out = _chain_case(caught, raised)
    assert out is raised and raised.__context__ is caught and caught.__context__ is other


def test_parameter_lists_of_the_largest_length_are_counted_without_overflow():
    # Two lists that each report sys.maxsize parameters hold more than any argument tuple: the
    # definition takes the one positional value without a report.
    class Huge(list):
        def __len__(self):
            return sys.maxsize

    class NoParams(K.Kernel):
        def visit_arguments(self, node):
            self.visited = node

    k = NoParams(src="def f():\n    pass\n")
    k.func_args = (1,)
    args = ast.arguments(posonlyargs=Huge(), args=Huge(), kwonlyargs=[], kw_defaults=[],
                         defaults=[])
    node = ast.FunctionDef(name="g", args=args, body=[], decorator_list=[], lineno=1,
                           col_offset=0, end_lineno=1, end_col_offset=8)
    k.visit_FunctionDef(node)
    assert (k.name, k.visited) == ("g", args)


@pytest.mark.parametrize("tables, expected", [
    ([(("a", 1), ("b", 2))], 3),        # one table: a tuple of two pairs
    ([(("a", 1),), {"b": 5}], 6),       # a tuple of one pair, then a dict
    ([[("a", 4), ("b", 4)]], 8),        # a list of pairs
])
def test_table_that_is_a_tuple_of_pairs_is_merged_as_one_table(tables, expected):
    # As local.update(table): the table is the one argument, never spread into several.
    k = K.Kernel()
    assert k._kernel_eval(ast.parse("a + b", mode="eval").body, tables) == expected


def test_node_whose_class_is_let_go_while_it_is_copied():
    # The copy of a statement looks its class up in copyreg's dispatch table; a key whose hash
    # meets the class's runs its __eq__ there, gives the node another class and lets the first
    # one be collected at the next allocation. The copy must be made from a class still alive.
    done = run_python("""
        import ast, copyreg, gc
        import tarvik.vexel.kernel as K

        class Sub(ast.If):
            pass

        test = ast.Compare(left=ast.Name("v", ast.Load()), ops=[ast.Eq()],
                           comparators=[ast.Constant(1)])
        node = Sub(test=test, body=[], orelse=[])
        key_hash = hash(Sub)

        class Swap:
            armed = True

            def __hash__(self):
                return key_hash

            def __eq__(self, other):
                global Sub
                if Swap.armed and other is Sub:
                    Swap.armed = False
                    node.__class__ = ast.If
                    del Sub
                    gc.set_threshold(1, 1, 1)
                return False

        copyreg.dispatch_table[Swap()] = None
        k = K.form_kernel("def k():\\n    v: vx.Var = 1\\n")
        k._judgment_jump(node)
        print("copied", type(node).__name__)
    """)
    assert (done.returncode, done.stdout) == (0, "copied If\n")
