"""IR nodes with fixed timing, for the rule tests."""

import tarvik.vexel.opnodes as ops

_classes = {}


def node_class(*bases, wait=0, over=0, text="x"):
    """A node class deriving from `bases` with constant overhead and wait_time."""
    key = (bases, repr(wait), repr(over), text)
    if key not in _classes:
        body = {
            "wait_time": wait,
            "overhead": over,
            "_pack_cmd": lambda self: text,
            "_check_attr": lambda self: None,
        }
        name = "".join(b.__name__ for b in bases) + f"_{wait}_{over}"
        _classes[key] = type(name, bases, body)
    return _classes[key]


def make(*bases, wait=0, over=0, text="x", **attrs):
    """One node of node_class(...), with extra attributes set after construction."""
    node = node_class(*bases, wait=wait, over=over, text=text)(kernel=attrs.pop("kernel", None))
    for k, v in attrs.items():
        setattr(node, k, v)
    return node


def fix(wait, over, **kw):
    return make(ops.FixIR, wait=wait, over=over, **kw)


def overlap(wait, over=1, **kw):
    return make(ops.OverlapIR, wait=wait, over=over, **kw)


def pre(wait, over, **kw):
    return make(ops.PreIR, wait=wait, over=over, **kw)


def fake(wait, over, irhead=0, **kw):
    return make(ops.FakeIR, wait=wait, over=over, irhead=irhead, **kw)


def head(wait, over, irhead=1, sub=(), **kw):
    node = make(ops.UnfixIR, wait=wait, over=over, **kw)
    node.irhead = irhead
    node.ir_sub = list(sub)
    return node


def shape(nodes, kernel=None):
    """Nodes as short texts: 'nop', 'delay <cycles>', 'wnt', or the node itself."""
    out = []
    for x in nodes:
        if type(x) is ops.IRNop:
            out.append("nop")
        elif type(x) is ops.IRDelay:
            out.append(("delay", round(x.width / 4e-9, 9)))
        elif type(x) is ops.IRWaitDDR:
            out.append("wnt")
        else:
            out.append(x)
    return out
