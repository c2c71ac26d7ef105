"""Every example in the user guides runs, and shows what it prints.

A guide's ```python blocks run in order in one namespace per guide (a later block may use the
names an earlier one made). A ```text block that follows a python block, with only blank lines
between, is the output that block prints, compared exactly. Blocks fenced ```python no-run are
not run. Each block runs from a file of its own, so a decorated kernel can read its source.
"""

import contextlib
import io
import re
import tempfile
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[2] / "docs"
GUIDES = ("kernel-language.md", "assembly.md", "builder.md")

FENCE = re.compile(r"^```(\S*)(?:[ \t]+(\S+))?[ \t]*$")


class Block:
    def __init__(self, kind, flag, line, text):
        self.kind, self.flag, self.line, self.text = kind, flag, line, text
        self.expected = None  # the output of a python block, when a text block follows it


def blocks_of(markdown):
    """The fenced blocks of a markdown text, each python block with its expected output."""
    blocks, lines, i = [], markdown.split("\n"), 0
    blank_after = []  # per block: only blank lines between it and the next block
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        end = next((j for j in range(start, len(lines)) if lines[j].startswith("```")), None)
        if end is None:
            raise ValueError(f"line {i + 1}: a block that is never closed")
        blocks.append(Block(m.group(1), m.group(2), i + 1, "".join(l + "\n" for l in lines[start:end])))
        nxt = next((j for j in range(end + 1, len(lines)) if lines[j].strip()), len(lines))
        blank_after.append(nxt < len(lines) and lines[nxt].startswith("```"))
        i = end + 1
    for k, block in enumerate(blocks[:-1]):
        if block.kind == "python" and blank_after[k] and blocks[k + 1].kind == "text":
            block.expected = blocks[k + 1].text
    return blocks


def run_guide(name, markdown):
    """Runs the guide's python blocks; returns a list of failure texts (empty when all hold)."""
    namespace = {"__name__": "__guide__"}
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for block in blocks_of(markdown):
            if block.kind != "python" or block.flag == "no-run":
                continue
            if block.flag is not None:
                raise ValueError(f"{name}:{block.line}: unknown block flag {block.flag!r}")
            failure = run_block(name, block, namespace, Path(folder))
            if failure:
                failures.append(failure)
    return failures


def run_block(name, block, namespace, folder):
    # Each block is a file of its own, so a decorated kernel reads its source as from any file.
    path = folder / f"{Path(name).stem}_line{block.line}.py"
    path.write_text(block.text, encoding="utf-8")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(block.text, str(path), "exec"), namespace)
    if block.expected is not None and out.getvalue() != block.expected:
        return f"{name}, block at line {block.line} printed:\n{out.getvalue()}expected:\n{block.expected}"
    return None


@pytest.mark.parametrize("name", GUIDES)
def test_guide_examples(name):
    markdown = (DOCS / name).read_text(encoding="utf-8")
    assert any(b.kind == "python" and b.flag is None for b in blocks_of(markdown)), name
    failures = run_guide(name, markdown)
    assert not failures, "\n\n".join(failures)


def test_other_docs_with_python_blocks_are_guides():
    # A python block in any other doc would go unchecked: every doc that has one is listed.
    for path in DOCS.glob("*.md"):
        if any(b.kind == "python" for b in blocks_of(path.read_text(encoding="utf-8"))):
            assert path.name in GUIDES, path.name


SAMPLE = """Intro.

```python
x = 2
print(x * 21)
```

```text
{out}
```

```python no-run
raise SystemExit("never run")
```

```python
print(x)
```
Prose between the code and this block: it is not the code's output.
```text
not compared
```
"""


def test_harness_compares_output_exactly():
    assert run_guide("sample", SAMPLE.format(out="42")) == []
    failures = run_guide("sample", SAMPLE.format(out="42 "))
    assert len(failures) == 1 and "sample, block at line 3 printed:\n42\n" in failures[0]


def test_harness_shares_names_and_reads_kernel_sources():
    guide = (
        "```python\nimport tarvik.vexel._functions as vx\nfrom tarvik.vexel.kernel import kernel\n"
        "@kernel\ndef k():\n    vx.wait_trig()\n```\n\n"
        "```python\nprint(k().name, k().top_src.splitlines()[1])\n```\n\n```text\nk def k():\n```\n"
    )
    assert run_guide("sample", guide) == []


# ---- the assembly reference's statement table, checked against the assembler itself

SAMPLE_OPERAND = {"reg": "%A1", "val": "1", "addr": "$0", "cache": "&1", "event": "!E0",
                  "any": "1", "label": ".x"}


def statement_rows():
    """(mnemonics, [(operand name, kind)], [words per mnemonic] or None for refused) per row."""
    text = (DOCS / "assembly.md").read_text(encoding="utf-8")
    table = text.split("\n## Statements\n", 1)[1].split("\n## ", 1)[0]
    rows = []
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not cells[0].startswith("`"):
            continue
        names = re.findall(r"`([a-z0-9]+)`", cells[0])
        operands = []
        for op in filter(None, (o.strip() for o in cells[1].split(","))):
            parts = op.split()
            operands.append((parts[0], parts[-1]) if len(parts) == 2 else (None, parts[0]))
        words = None if cells[2] == "—" else [int(w) for w in cells[2].split(",")]
        if words is not None and len(words) == 1:
            words = words * len(names)
        rows.append((names, operands, words))
    return rows


def test_statement_table_names_every_mnemonic_once():
    from tarvik.compiler.assembler import Abi

    listed = [name for names, _, _ in statement_rows() for name in names]
    # Other tests register classes of their own in the one registry: compare the module's.
    own = [k for k, cls in Abi.abi_map.items() if cls.__module__ == "tarvik.compiler.assembler"]
    assert sorted(listed) == sorted(own)


def test_statement_table_operands_and_words():
    from tarvik.compiler.assembler import Abi

    for names, operands, words in statement_rows():
        for k, name in enumerate(names):
            line = " ".join([name] + [SAMPLE_OPERAND[kind] for _, kind in operands])
            if words is None:
                with pytest.raises(RuntimeError, match="is not supported"):
                    Abi.compile(line)
                continue
            image = Abi.compile(line)
            assert len(image) // 8 - 3 == words[k], line
            named = [n for n, _ in operands if n is not None]
            if named and name not in ("commentflag", "sectionflag"):
                # The usage text, shown when operands are missing, names them in this order.
                with pytest.raises(SyntaxError) as usage:
                    Abi.compile(name)
                assert str(usage.value).split("\n")[1] == name + " " + ", ".join(f"[{n}]" for n in named)
