"""The timing rule against a plain-Python reading of its description, on random lists."""

import random

import pytest

import tarvik.vexel._rules as R
import tarvik.vexel.opnodes as ops

from tests.support.kernel import Kernel
from tests.vexel.rules.rulenodes import make

KERNEL = Kernel(base_clock=4e-9)


def random_list(seed):
    """A list of nodes of every timing category (heads with sub-lists among them), the same
    for the same seed. Each node records its recipe so two builds can be compared."""
    rng = random.Random(seed)
    kinds = [
        (ops.PreIR,), (ops.FixIR,), (ops.OverlapIR,), (ops.FakeIR,), (ops.ReconstitutionIR,),
        (ops.FixIR, ops.LoadDDRIR), (ops.IRBase,), (ops.UnfixIR, ops.FakeIR),
    ]

    def node(depth):
        if depth == 0 and rng.random() < 0.2:
            h = make(ops.UnfixIR, wait=rng.randrange(0, 30), over=rng.randrange(1, 6),
                     kernel=KERNEL, line=rng.randrange(100))
            h.irhead = rng.randrange(0, 3)
            h.ir_sub = [node(1) for _ in range(rng.randrange(0, 8))]
            if rng.random() < 0.3:
                h.ir_sub.insert(rng.randrange(len(h.ir_sub) + 1), "not a node")
            h.recipe = ("head", h.wait_time, h.overhead, h.irhead, h.line)
            return h
        bases = kinds[rng.randrange(len(kinds))]
        x = make(*bases, wait=rng.randrange(0, 30), over=rng.randrange(0, 6), kernel=KERNEL,
                 line=rng.randrange(100))
        if isinstance(x, ops.FakeIR):
            x.irhead = rng.randrange(0, 2)
        if isinstance(x, ops.UnfixIR):
            x.ir_sub = []
        x.recipe = (tuple(b.__name__ for b in bases), x.wait_time, x.overhead, x.line)
        return x

    out = [node(0) for _ in range(rng.randrange(0, 25))]
    if rng.random() < 0.3:
        out.insert(rng.randrange(len(out) + 1), None)
    # Unconditional and event jumps, placed by a generator of their own (the lists above stay
    # what they were), at the top level and in sub-lists.
    jr = random.Random(f"jumps/{seed}")
    places = [out] + [x.ir_sub for x in out if isinstance(x, ops.UnfixIR) and x.ir_sub]
    for _ in range(jr.randrange(0, 4)):
        where = jr.choice(places)
        if jr.random() < 0.7:
            jump = ops.IRJumpImmNormal(ops.IRPlaceholder(), kernel=KERNEL)
            jump.recipe = ("jump",)
        else:
            jump = ops.IRJumpEvent(1, "e", ops.IRPlaceholder(), kernel=KERNEL)
            jump.recipe = ("event jump",)
        jump.line = jr.randrange(100)
        where.insert(jr.randrange(len(where) + 1), jump)
    return out


# ---- the reference, written from the rule's description ----


def ref_real_wait(i, lst):
    cur, prev = lst[i], lst[i - 1]
    if isinstance(cur, ops.OverlapIR):
        prev.real_wait_time = prev.wait_time - cur.wait_time
    elif isinstance(cur, ops.FakeIR):
        prev.real_wait_time = prev.wait_time - cur.irhead
    else:
        prev.real_wait_time = prev.wait_time - cur.overhead


def ref_process(lst):
    for i, x in enumerate(lst):
        if isinstance(x, (ops.UnfixIR, ops.PreIR)) or i == 0:
            continue
        if i == len(lst) - 1:
            x.real_wait_time = x.wait_time
        ref_real_wait(i, lst)
    if len(lst) == 1:
        lst[0].real_wait_time = lst[0].wait_time


def ref_keep_whole_waits(lst, main_list):
    """A node that runs before something other than the node after it keeps its whole wait:
    in the main list the node before a head, anywhere an unconditional jump (not one followed
    by a set-up node or a head in a sub-list, which nothing times)."""
    for x, nxt in zip(lst, lst[1:]):
        if isinstance(x, (ops.PreIR, ops.UnfixIR)):
            continue
        if isinstance(nxt, ops.UnfixIR):
            whole = main_list
        else:
            whole = not isinstance(nxt, ops.PreIR) and isinstance(x, ops.IRJumpImmNormal)
        if whole:
            x.real_wait_time = x.wait_time


def nops(n, line, kernel):
    out = []
    for _ in range(max(n, 0)):
        out.append(("nop", line, kernel))
    return out


def delay_group(gap, line, kernel):
    return [("delay", gap - 5, line, kernel)] + nops(3, line, kernel)


def ref_expand(x, kernel=None):
    k = x.kernel if kernel is None else kernel
    if isinstance(x, ops.PreIR):
        return [x] + (nops(x.wait_time - x.overhead, x.line, k))
    if isinstance(x, ops.OverlapIR):
        return [x] + nops(x.real_wait_time - x.overhead, x.line, k)
    if isinstance(x, (ops.FixIR, ops.FakeIR)):
        clk = x.real_wait_time - x.overhead
        if isinstance(x, ops.LoadDDRIR):
            return [x, ("wnt",), ("nop", 0, k), ("nop", 0, k), ("nop", 0, k)]
        over = clk > 5 if isinstance(x, ops.FixIR) else clk >= 5
        return [x] + (delay_group(clk, x.line, k) if over else nops(clk, x.line, k))
    return []


def ref_timing(lst):
    lst = [x for x in lst if isinstance(x, ops.IRBase)]
    for h in lst:
        if isinstance(h, ops.UnfixIR):
            h.ir_sub = [x for x in h.ir_sub if isinstance(x, ops.IRBase)]
    for h in lst:  # overlap ordering
        if isinstance(h, ops.UnfixIR):
            for group in R.acq_olp_index(h.ir_sub):
                keys = group
                for j in range(len(keys)):
                    m = j
                    for k in range(j + 1, len(keys)):
                        if h.ir_sub[keys[k]].wait_time >= h.ir_sub[keys[m]].wait_time:
                            m = k
                    a, b = keys[j], keys[m]
                    h.ir_sub[a], h.ir_sub[b] = h.ir_sub[b], h.ir_sub[a]
    ref_process(lst)
    ref_keep_whole_waits(lst, True)
    for h in lst:
        if isinstance(h, ops.UnfixIR):
            ref_process(h.ir_sub)
            ref_keep_whole_waits(h.ir_sub, False)
            if h.ir_sub:
                f = h.ir_sub[0]
                d = f.wait_time if isinstance(f, ops.OverlapIR) else f.overhead
                h.real_wait_time = h.wait_time - d
    out = []
    for x in lst:
        if isinstance(x, ops.PreIR) or not isinstance(x, ops.UnfixIR):
            if isinstance(x, (ops.PreIR, ops.OverlapIR, ops.FixIR, ops.FakeIR)):
                out += ref_expand(x)
            continue
        sub = []
        for s in x.ir_sub:
            if isinstance(s, (ops.PreIR, ops.FixIR, ops.OverlapIR, ops.FakeIR)):
                sub += ref_expand(s, kernel=x.kernel)
            elif not isinstance(s, ops.ReconstitutionIR):
                sub.append(s)
        x.ref_sub = sub
        gap = x.real_wait_time - x.overhead
        out += [x] + nops(x.overhead - x.irhead, x.line, x.kernel)
        out += delay_group(gap, x.line, x.kernel) if gap > 5 else nops(gap, x.line, x.kernel)
    return out


def signature(items, heads_sub, top=True):
    """Nodes as comparable values; top-level heads with their sub-lists."""
    sig = []
    for x in items:
        if isinstance(x, tuple):
            sig.append(x)
        elif type(x) is ops.IRNop:
            sig.append(("nop", x.line, x.kernel))
        elif type(x) is ops.IRDelay:
            sig.append(("delay", round(x.width / 4e-9), x.line, x.kernel))
        elif type(x) is ops.IRWaitDDR:
            sig.append(("wnt",))
        else:
            sub = None
            if top and isinstance(x, ops.UnfixIR):
                sub = signature(heads_sub(x), heads_sub, top=False)
            sig.append((x.recipe, x.real_wait_time, sub))
    return sig


def ref_sub(x):
    return x.ref_sub


def real_sub(x):
    return x.ir_sub


@pytest.mark.parametrize("seed", range(200))
def test_random_lists_match_the_description(seed):
    expected = ref_timing(random_list(seed))
    got = R.TimingRule().order_ins(random_list(seed))
    exp_sig = signature(expected, ref_sub)
    got_sig = signature(got, real_sub)
    assert got_sig == exp_sig
