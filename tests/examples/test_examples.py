"""Every example runs, and every sequencer program it prints assembles.

Each example runs in a subprocess, as a user would run it. The program text it prints is cut out
of its output and handed to `Abi.compile`; where the example also prints the instruction words,
the words of the assembled text must be those words.
"""

import re
from pathlib import Path

import pytest

from tarvik.compiler.assembler import Abi
from tests.support.child import run_python

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def run_example(name):
    # The example imports the same tarvik as this test (a dev tree or an installed package).
    done = run_python(script=EXAMPLES / name, cwd=ROOT)
    assert done.returncode == 0, f"{name} failed:\n{done.stderr}"
    return done.stdout


def words_hex(image):
    """The image's words, each written most significant byte first."""
    return [image[i:i + 8][::-1].hex() for i in range(0, len(image), 8)]


def section(lines, first, stop):
    """The lines after the line that starts with `first`, up to the first line `stop` accepts."""
    start = next(i for i, line in enumerate(lines) if line.startswith(first)) + 1
    end = next((i for i in range(start, len(lines)) if stop(lines[i])), len(lines))
    return lines[start:end]


def ir_nodes_programs(out):
    """The IR table (assembly text, then the overhead and wait columns) and the hand-written
    program (lines shown as '  | text'), the latter with the words printed for it."""
    lines = out.splitlines()
    table = section(lines, "assembly ", lambda line: not line.strip())
    ir_program = "\n".join(line.rsplit(None, 2)[0] for line in table)
    hand = [line[4:] for line in lines if line.startswith("  | ")]
    printed = [m.group(1) for line in lines if (m := re.fullmatch(r"\s+\d+: ([0-9a-f]{16})", line))]
    return [(ir_program, None), ("\n".join(hand), printed)]


def quickstart_programs(out):
    """The kernel's program, one statement beside the first of its words; the rows without a
    statement hold the further words of a two-word statement."""
    rows = section(out.splitlines(), "word  instruction word", lambda line: False)
    statements, printed = [], []
    for row in rows:
        _, word, *statement = row.split(None, 2)
        printed.append(word)
        statements += statement
    header = words_hex(Abi.compile(""))
    return [("\n".join(statements), header + printed)]


# Each example and how to find the programs it prints; None: it prints no sequencer program.
PROGRAMS = {
    "builder.py": None,
    "ir_nodes.py": ir_nodes_programs,
    "quickstart.py": quickstart_programs,
}


def test_every_example_is_listed():
    assert sorted(p.name for p in EXAMPLES.glob("*.py")) == sorted(PROGRAMS)


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_example_programs_assemble(name):
    out = run_example(name)
    extract = PROGRAMS[name]
    if extract is None:
        return
    programs = extract(out)
    for text, printed in programs:
        assert text.strip(), f"{name}: no program found in its output"
        image = Abi.compile(text)  # raises AsmSyntaxError for a line the assembler refuses
        if printed is not None:
            assert words_hex(image) == printed


def test_ir_nodes_prints_the_rounded_play():
    # The play line carries whole numbers: the amplitude rounded as the passes round it.
    table = ir_nodes_programs(run_example("ir_nodes.py"))[0][0]
    assert "plyi 0 0 2 16384 0 0 0" in table.splitlines()
