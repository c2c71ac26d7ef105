"""Test kit of the kernel front end: the module, the test built-ins and layout helpers."""

import textwrap

import tarvik.vexel._functions as fn  # noqa: F401 (the fixtures use it)
import tarvik.vexel.kernel as K
import tarvik.vexel.opnodes as ops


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
