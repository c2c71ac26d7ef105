"""Random command lists through both roads of the assembler: the module's own Assembler with the
module's own command classes (split, merge, copies and packing done in C++) and a subclass of
the Assembler with a subclass of every command class (each step called through the object). The
images, the capture queries and every error agree."""

import copy

import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tarvik.compiler.chanasm as ca

settings.register_profile(
    "chanasm-paths",
    max_examples=150,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow],
)
PATHS = settings.get_profile("chanasm-paths")

TAGS = st.sampled_from([f"t{i}" for i in range(6)])
WIDTHS = st.sampled_from([0, 0.0, 1e-8, 1.6e-8, 2.4e-8, 4e-8, 1e-7, 2.048e-6, 3e-6, -1e-8, 5,
                          2**40, float("nan"), float("inf")])
COMMANDS = st.one_of(
    st.builds(ca.QInsFrame, TAGS, st.sampled_from([1e9, 0.0, -3e9, 1e20])),
    st.builds(lambda t, n, v: ca.QInsEnvelop(t, np.full(n, v)), TAGS, st.integers(0, 70),
              st.sampled_from([0.5, -1.0, 0.25, 3.0])),
    st.builds(ca.QInsWaitTrig, TAGS),
    st.builds(ca.QInsCapture, TAGS, WIDTHS, st.sampled_from([0, 1.6e-8, 3.2e-8, -1e-8])),
    st.builds(ca.QInsPlayZero, TAGS, WIDTHS),
    st.builds(ca.QInsPlayWave, TAGS, TAGS, TAGS, st.sampled_from([0.5, 1.0, -0.5]),
              st.sampled_from([0.0, 1e6]), st.sampled_from([0.0, 1.0])),
    st.builds(ca.QInsWait, TAGS),
    st.builds(ca.QInsJump, TAGS, TAGS),
    st.builds(ca.QInsJumpWithReg, TAGS, st.integers(0, 2), st.integers(0, 4), TAGS),
    st.builds(ca.QInsJumpWithJudge, TAGS, st.integers(0, 2), st.integers(0, 4), TAGS),
    st.builds(ca.QInsMov, TAGS, st.integers(0, 2), st.integers(-1, 4),
              st.sampled_from(["=", "+", "x"])),
    st.builds(ca.QInsResetF, TAGS, st.sampled_from(["all", "single", "PHASE", "no"]),
              st.one_of(TAGS, st.just(""))),
    st.builds(ca.QInsIncPhase, TAGS, st.sampled_from([0.0, 1.0, -7.5, 1e300]), TAGS),
    st.builds(ca.QInsEnd, TAGS),
)
DELAYS = st.sampled_from([0, 1e-8, 3.2e-8])


class StepByStep(ca.Assembler):
    pass


SUBCLASSES = {}


def step_by_step(cmd):
    """A copy of `cmd` whose class is a subclass of the same name."""
    cls = type(cmd)
    if cls not in SUBCLASSES:
        SUBCLASSES[cls] = type(cls.__name__, (cls,), {})
    dup = copy.copy(cmd)
    dup.__class__ = SUBCLASSES[cls]
    return dup


def outcome(assembler_cls, cmds, delays):
    asm = assembler_cls()
    asm.set_drive_delay(3, delays[0])
    asm.set_probe_delay(1, delays[1])
    try:
        asm.set_chnl_cmdq(3, cmds)
    except Exception as e:
        return ("set", type(e).__name__, str(e))
    queries = [getattr(asm, q)(1) for q in ("probe_points", "longest_points", "probe_count",
                                            "probe_list", "trigger_count")]
    try:
        envelopes, drive, probe = asm.assemble()
    except Exception as e:
        return ("assemble", type(e).__name__, str(e), queries)
    return ("images", envelopes[1].tobytes(), drive[1].tobytes(), probe[1].tobytes(), queries)


@PATHS
@given(cmds=st.lists(COMMANDS, max_size=24), delays=st.tuples(DELAYS, DELAYS))
def test_both_roads_agree(cmds, delays):
    fast = outcome(ca.Assembler, [copy.copy(c) for c in cmds], delays)
    slow = outcome(StepByStep, [step_by_step(c) for c in cmds], delays)
    assert repr(fast) == repr(slow)  # repr: a NaN width compares equal to itself
