"""Callers that hand the front end odd objects or call back into it: it reports, never crashes.

Each case runs in a child interpreter, so a crash fails the one test."""

import os
import subprocess
import sys
import textwrap


def run_child(code):
    """Runs `code` in a fresh interpreter; returns (exit status, stdout)."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    return done.returncode, done.stdout


def test_definition_with_a_name_that_is_not_text_reports_surplus_arguments():
    # A hook-built definition whose name is an int: the located message shows its text.
    status, out = run_child("""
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
    assert (status, out) == (0, f"{10**30}() takes 0 positional arguments but 2 were given\n")
