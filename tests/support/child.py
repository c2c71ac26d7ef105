"""Runs Python in a fresh interpreter: for behaviour that may end the process (a crash fails
one test, not the run) and for state only a fresh load shows."""

import os
import subprocess
import sys
import textwrap


def child_env():
    """This process's environment (the sanitizer's LD_PRELOAD, ASAN_OPTIONS, UBSAN_OPTIONS and
    PYTHONMALLOC among it), with PYTHONPATH naming every directory this interpreter imports
    from, so the child loads the same tarvik and the same test modules."""
    return {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}


def run_python(code=None, *, script=None, cwd=None, timeout=300):
    """Runs `code` (dedented) or the file `script` in a fresh interpreter; returns the
    completed process: returncode, stdout and stderr as text."""
    if (code is None) == (script is None):
        raise TypeError("run_python takes either code or script")
    args = [sys.executable, str(script)] if code is None else [sys.executable, "-c",
                                                                textwrap.dedent(code)]
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          env=child_env())


def python_output(code=None, **kwargs):
    """The stdout of run_python(code, ...); fails unless the child exited with status 0."""
    done = run_python(code, **kwargs)
    assert done.returncode == 0, f"child exited with status {done.returncode}:\n{done.stderr}"
    return done.stdout
