"""CMake configuration: the nanobind lookup names the interpreter it asked and fails loudly."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake is not installed")


def test_missing_nanobind_stops_configure_with_the_interpreter_named(tmp_path):
    # An interpreter that works but answers `-m nanobind` as if nanobind were not installed.
    python = tmp_path / "python3"
    python.write_text(
        "#!/bin/sh\n"
        '[ "$1" = "-m" ] && [ "$2" = "nanobind" ] && { echo "No module named nanobind" >&2; exit 1; }\n'
        f'exec "{sys.executable}" "$@"\n'
    )
    python.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_")}
    result = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), f"-DPython_EXECUTABLE={python}"],
        capture_output=True, text=True, env=env, timeout=120,
    )
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    assert f"nanobind is not installed for {python}" in message
    assert "No module named nanobind" in message
    assert "install the build requirements of pyproject.toml" in message
