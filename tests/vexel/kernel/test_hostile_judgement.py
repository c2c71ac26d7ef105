"""Hostile callers of the judgement that waits for run_passes and of the first parse's tree copy:
hooks that call back into the front end or the pass driver, nodes and kernels freed at awkward
times, and a text that changes in place between construction and parse."""

import ast
import gc

import pytest

import tarvik.vexel._functions as fn
import tarvik.vexel.kernel as K
import tarvik.vexel.opnodes as op
from tarvik.vexel.passchain import run_passes
from tests.vexel.kernel.kit import located

SRC = "def k():\n    vx.wait_trig()\n    vx.wait(1e-7)\n"
WAIT_10 = ("Function Parse Error, Wait width 10 is longer than one wait holds: at most 2147483652 "
           "cycles of the base clock (8.589934608 s at 4e-09 s a cycle); split it into several "
           "vx.wait calls")


def witi(text):
    return [line.split("#")[0].strip() for line in text.splitlines() if line.startswith("witi")]


def tick():
    """A test built-in: a wait of 100 ns."""
    return op.IRWait(1e-7)


@pytest.fixture
def hooked(monkeypatch, registry):
    """Registers tick under an entry class whose post_call the test gives."""
    monkeypatch.setattr(K, "tick", tick, raising=False)

    def register(post_call):
        type("Hooked", (fn.KernelFunction,), {"post_call": post_call}).wrap(tick)

    return register


class ByteText(K.Kernel):
    """A kernel whose de-indented text is a bytearray, which can change in place."""

    def _remove_tabs(self, source):
        return bytearray(K.Kernel._remove_tabs(source).encode())


def test_first_parse_reads_a_text_changed_in_place_after_construction():
    k = ByteText(src=SRC)
    k.top_src[:] = k.top_src.replace(b"1e-7", b"3e-7")
    k.parse()
    assert witi(run_passes(k)[-1]) == ["witi 70"]


def test_first_parse_ignores_a_caller_edit_of_the_constructors_tree():
    k = K.Kernel(src=SRC)
    k.top_node.body[0].body[1].value.args[0] = ast.Constant(3e-7)
    k.parse()
    assert witi(run_passes(k)[-1]) == ["witi 20"]
    assert k.top_node is not None and ast.unparse(k.top_node).endswith("vx.wait(1e-07)")


@pytest.mark.parametrize("hook", ["compile another kernel", "empty the list", "parse again"])
def test_a_post_call_that_calls_back_leaves_the_judgement_whole(hooked, hook):
    # The judgement walks the list as run_passes found it, whatever the hook does to the kernel
    # or to the kept nodes; the wait after the built-in is still refused at its call.
    def post_call(self, kernel, call, node):
        if hook == "compile another kernel":
            other = K.form_kernel(SRC + "    vx.frame(9e9, 0.0, 0)\n    vx.wait(10)\n")
            with pytest.raises(K.KernelParseError):
                run_passes(other)
        elif hook == "empty the list":
            kernel.instruction_list.clear()
        elif not getattr(self, "again", False):
            self.again = True
            kernel.parse()
        gc.collect()

    hooked(post_call)
    k = K.form_kernel(SRC + "    vx.tick()\n    vx.wait(10)\n")
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value) == located("k", 5, "vx.wait(10)", WAIT_10)


def test_a_post_call_that_runs_the_passes_again_ends_in_an_error(hooked):
    def post_call(self, kernel, call, node):
        run_passes(kernel)

    hooked(post_call)
    k = K.form_kernel(SRC + "    vx.tick()\n")
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    error = info.value
    while isinstance(error, K.KernelParseError):
        error = error.__context__
    assert isinstance(error, RecursionError)


def test_nodes_freed_and_made_again_are_judged_by_their_own_call():
    # Kept nodes of kernels freed (in a cycle, by gc) leave no entry behind for the nodes that
    # later take their place: each later kernel compiles what it says.
    for width in range(20, 60):
        dead = K.form_kernel(SRC + f"    vx.wait({width})\n    vx.frame(9e9, 0.0, 0)\n")
        del dead
        gc.collect()
        k = K.form_kernel(SRC + "    vx.wait(2e-7)\n")
        assert witi(run_passes(k)[-1]) == ["witi 20", "witi 45"]


def test_a_jump_whose_register_read_visits_another_if_of_the_kernel(monkeypatch):
    # Reading the jump's register runs the caller's code, which compiles more if tests of the
    # same kernel function while its tests are judged: they are recorded and judged too.
    made = K.jump_conditional
    visits = []

    def jump_conditional(reg, literal, channel):
        node = made(reg, literal, channel)

        class Reading(type(node)):
            @property
            def idx(self):
                if not visits:
                    visits.append(self)
                    for _ in range(64):
                        self.kernel.visit(ast.parse("if s == 1:\n    pass\n").body[0])
                return reg

        node.__class__ = Reading
        return node

    monkeypatch.setattr(K, "jump_conditional", jump_conditional)
    k = K.form_kernel("def k():\n    r: vx.Reg = 0\n    s: vx.Reg = 0\n    vx.wait_trig()\n"
                      "    r = vx.receive(2)\n    if r == 1:\n        vx.wait(1e-7)\n")
    assert len(visits) == 1
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert "\nUnallowed test of register s: " in str(info.value)
