"""The label table's dict stays alive while an operation on it runs caller code.

A compile that starts while another one writes the table gives the table a dict of its own
and, when it ends, gives back the earlier one and lets its own go. A reader in another thread
that is comparing with the table at that moment must go on with the dict it started with."""

from tests.support.child import python_output

CHILD = """
    import threading
    import tarvik.compiler.assembler as A

    in_inner, comparing, inner_done = threading.Event(), threading.Event(), threading.Event()
    depth = 0
    keep = []

    class Hook(A.NopAbi):
        mnemonic = "hookn"

        def _raw(self):
            global depth
            depth += 1
            if depth == 1:    # the outer compile starts an inner one
                A.Abi.compile("nop\\n" * 40 + "hookn")
            elif depth == 2:  # inside the inner one: the reader starts comparing
                in_inner.set()
                comparing.wait()
            return super()._raw()

    class Equal:
        calls = 0

        def __eq__(self, other):
            Equal.calls += 1
            if Equal.calls == 1:
                comparing.set()
                inner_done.wait()  # the inner compile ends meanwhile
                keep.extend({i: -i for i in range(200)} for _ in range(50))  # memory reused
            return True

        __hash__ = None

    result = []

    def reader():
        in_inner.wait()
        table = A.Abi.jump_symbol
        other = {k: Equal() for k in list(table)}
        result.append((len(other), table == other))

    t = threading.Thread(target=reader)
    t.start()
    A.Abi.compile("hookn\\nnop")
    inner_done.set()
    t.join()
    print(*result[0], Equal.calls)
"""


def test_comparison_keeps_the_dict_it_started_with():
    out = python_output(CHILD).split()
    # The inner compile's 44 entries (3 header lines, 40 nops, the hook), each compared once.
    assert out == ["44", "True", "44"]
