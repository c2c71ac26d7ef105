"""Test kit of the kernel front end. Loads the kernel module; pass modules that are not built
yet are replaced, for the front-end tests only, by modules exporting classes of the same names
(the end-to-end tests need the real ones and are skipped without them)."""

import importlib
import sys
import types

import pytest

PASS_MODULES = {
    "tarvik.vexel._rules": [
        "BaseRule", "BranchRule", "TimingRule", "EnvelopeRule", "AddJumpRule", "WitiRule",
        "ReTagRule", "PreConfigRule", "WtgAlign", "PlayDDRRule", "SelectJumpTypeRule"],
    "tarvik.vexel._checkers": [
        "BaseChecker", "OverlapChecker", "EnvelopeChecker", "TwoCapiChecker", "SequenceChecker",
        "PlyChecker", "DrstChecker", "CapiChecker", "FmsiChecker", "IRNumberChecker",
        "WaveformChecker", "ProtChecker", "EmptyWtgChecker"],
    "tarvik.vexel._optimizations": [
        "BaseOptimizer", "JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"],
    "tarvik.vexel._translate": ["NormalTranslator", "PlayDDRTranslator"],
}

MISSING = []
for path, names in PASS_MODULES.items():
    try:
        importlib.import_module(path)
    except ImportError:
        MISSING.append(path)
        stand_in = types.ModuleType(path)
        for name in names:
            setattr(stand_in, name, type(name, (), {"__module__": path}))
        stand_in.__all__ = list(names)
        sys.modules[path] = stand_in

try:
    importlib.import_module("tarvik.vexel.passchain")
except ImportError:
    MISSING.append("tarvik.vexel.passchain")

needs_passes = pytest.mark.skipif(
    bool(MISSING), reason="pass modules not built: " + ", ".join(MISSING))

import textwrap  # noqa: E402

import tarvik.vexel._functions as fn  # noqa: E402
import tarvik.vexel.kernel as K  # noqa: E402
import tarvik.vexel.opnodes as ops  # noqa: E402


def mark(value):
    """Test built-in: a fresh no-op node carrying a label."""
    node = ops.IRNop()
    node.mark = value
    return node


def pair(a, b):
    """Test built-in returning a tuple of two marked nodes."""
    return (mark(a), mark(b))


def boxed(value):
    """Test built-in returning a list."""
    return [mark(value)]


def fails(text):
    raise ValueError(text)


def label(node):
    """A short name of a list element for layout tables."""
    if isinstance(node, ops.IRMov):
        return f"mov{node.idx}={node.reg_value}"
    if isinstance(node, ops.IRJmov):
        return f"jmov{node.idx}"
    if isinstance(node, ops.IRJumpConditional):
        return f"jc{node.idx}=={node.result}"
    short = {ops.IRJumpInside: "ji", ops.IRPlaceholder: "ph", ops.IRJumpImmNormal: "jmp"}
    if type(node) in short:
        return short[type(node)]
    if hasattr(node, "mark"):
        return node.mark
    if isinstance(node, ops.IRBase):
        return type(node).__name__
    return node


def layout(k):
    return [label(n) for n in k.instruction_list]


def build(src, args=None, kwargs=None):
    """A parsed text kernel from an indented source text."""
    return K.form_kernel(textwrap.dedent(src), args, kwargs)


def located(name, line, segment, msg):
    return f'in kernel {name}, line {line}, "{segment}":\n{msg}'
