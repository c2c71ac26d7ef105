"""The driver holds what it reads from a pass before it lets go of anything a caller made.

Each case runs in a child interpreter, so a crash fails the one test."""

from tests.support.child import run_python


def test_checker_result_emptied_when_the_previous_list_is_dropped():
    # The checker returns a list it keeps; a node it left in the list it was given empties that
    # result when the driver drops the old list. `work, records = result` still takes both.
    done = run_python("""
        import tarvik.vexel.passchain as pc
        from tests.support.kernel import Kernel

        result = None

        class Bomb:
            def __del__(self):
                result.clear()

        class Checker:
            def check_ir(self, ir_list):
                global result
                ir_list.append(Bomb())
                result = [["checked"], ["record"]]
                return result

        class Translator:
            def translate_ir(self, ir_list, **kw):
                return ir_list

        k = Kernel(["a"], rules=[], checkers=[Checker], translate=Translator)
        k.with_error = k.reported.append  # keeps the records, raises nothing
        print(pc.run_passes(k), *k.reported, result)
    """)
    assert (done.returncode, done.stdout) == (0, "['checked'] ['record'] []\n")
