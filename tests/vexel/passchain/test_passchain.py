"""The pass driver: order of the passes, what each receives, and the driver's own errors."""

import copy
import inspect
import typing

import pytest

import tarvik.vexel.passchain as pc
from tests.support.kernel import Kernel


class Located(Exception):
    pass


def recorder(log, kind, name, result=None):
    """A pass class whose operation logs (name, list, keywords) and returns `result(list)`."""

    class Pass:
        def __init__(self):
            log.append(("make", name))

        def op(self, ir_list, **kw):
            log.append((kind, name, list(ir_list), kw))
            return result(ir_list) if result else ir_list

    setattr(Pass, {"rule": "order_ins", "check": "check_ir", "opt": "optimize_ir",
                   "translate": "translate_ir"}[kind], Pass.op)
    return Pass


def check_ok(ir_list):
    return ir_list, []


def test_module_namespace():
    assert pc.copy is copy
    assert (pc.TYPE_CHECKING, pc.Tuple, pc.TypeVar) == (False, typing.Tuple, typing.TypeVar)
    assert not hasattr(pc, "__all__") and not hasattr(pc, "Kernel") and not hasattr(pc, "T")
    assert pc.PassPipelineBase.__bases__ == (object,)
    assert [k for k in vars(pc.PassPipelineBase) if not k.startswith("__")] == []
    assert pc.PassPipeline.__bases__ == (pc.PassPipelineBase,)
    assert pc.run_passes.__self__ is pc.PassPipeline
    assert pc.run_passes == pc.PassPipeline.with_kernel
    # Under its own name, so help(run_passes) is titled run_passes.
    assert pc.run_passes.__name__ == "run_passes"
    assert pc.run_passes.__qualname__ == "PassPipeline.run_passes"
    assert repr(pc.run_passes).startswith("<built-in method run_passes of type object at ")
    assert str(inspect.signature(pc.run_passes)) == "(kernel)"


def test_order_of_passes_and_what_they_receive():
    log = []
    a, b = "a", "b"
    translated = object()
    k = Kernel(
        [a],
        rules=[recorder(log, "rule", "r1", lambda l: l + [b]), recorder(log, "rule", "r2")],
        checkers=[recorder(log, "check", "c1", lambda l: (l[::-1], ["E1"])),
                  recorder(log, "check", "c2", check_ok)],
        optimizers=[recorder(log, "opt", "o1", lambda l: l[:1])],
        translate=recorder(log, "translate", "t", lambda l: translated),
        base_clock=4e-9,
    )
    k.with_error = lambda error: log.append(("with_error", list(error)))
    assert pc.run_passes(k) is translated
    kw = {"base_clock": 4e-9, "kernel": k}
    assert log == [
        ("make", "r1"), ("make", "r2"),
        ("rule", "r1", [a], kw), ("rule", "r2", [a, b], kw),
        ("make", "c1"), ("make", "c2"),
        ("check", "c1", [a, b], {}), ("check", "c2", [b, a], {}),
        ("with_error", ["E1"]),
        ("make", "o1"), ("opt", "o1", [b, a], {}),
        ("make", "t"), ("translate", "t", [b], kw),
    ]
    assert k.instruction_list == [a]


def test_results_are_handed_on_unchecked():
    log = []
    listed = ["n1", "n2"]
    k = Kernel(listed, rules=[recorder(log, "rule", "r", lambda l: l[:0])],
               optimizers=[recorder(log, "opt", "o", lambda l: ("tuple",))],
               translate=recorder(log, "translate", "t"))
    k.instruction_list = listed
    assert pc.run_passes(k) == ("tuple",)
    assert k.instruction_list is listed and listed == ["n1", "n2"]


def test_no_rules_entry_and_empty_lists():
    log = []
    k = Kernel(["x"], translate=recorder(log, "translate", "t"))
    result = pc.PassPipeline(k).run()
    assert result == ["x"] and type(result) is list and result is not k.instruction_list
    assert k.reported == [[]]  # with_error is called with the empty list


def test_kernel_judges_its_compile_parameters_before_the_rules():
    # A kernel with _judge_compile_params is asked first, with the parameters of this run; one
    # without it (the double) runs as before.
    log = []
    k = Kernel(["x"], rules=[recorder(log, "rule", "r1")], translate=recorder(log, "translate", "t"),
               da_srate=8e9)
    k._judge_compile_params = lambda: log.append(("judge", dict(k.compile_params)))
    k.compile_params["da_srate"] = 16e9
    pc.run_passes(k)
    assert log[:2] == [("judge", {"da_srate": 16e9}), ("make", "r1")]
    assert [e for e in log if e[0] == "judge"] == [log[0]]

    def refuse():
        raise Located("refused")

    log.clear()
    k._judge_compile_params = refuse
    with pytest.raises(Located):
        pc.run_passes(k)
    assert log == [] and k.reported == [[]]  # no pass object made, with_error not called again


def test_first_record_is_raised_after_every_checker_ran():
    log = []
    k = Kernel(
        ["n"],
        checkers=[recorder(log, "check", "c1", check_ok),
                  recorder(log, "check", "c2", lambda l: (l, [["bad", None, "n", None, Located, "0x1000"]])),
                  recorder(log, "check", "c3", lambda l: (l, iter([["worse", None, "n", None, KeyError, "0x2000"]])))],
        optimizers=[recorder(log, "opt", "o1")],
        translate=recorder(log, "translate", "t"),
    )
    with pytest.raises(Located) as err:
        pc.run_passes(kernel=k)
    assert str(err.value) == 'in kernel k, line 0, "None":\n[error 0x1000]-Located bad'
    assert [e[1] for e in log if e[0] == "check"] == ["c1", "c2", "c3"]
    assert len(k.reported[0]) == 2
    assert ("make", "o1") not in log and ("make", "t") not in log


def test_rules_see_compile_param_changes_and_get_fresh_keywords():
    seen = []

    class Changer:
        def order_ins(self, ir_list, **kw):
            kw["kernel"].compile_params["x"] = 2
            kw["extra"] = 1
            seen.append(kw)
            return ir_list

    class Reader:
        def order_ins(self, ir_list, **kw):
            seen.append(kw)
            return ir_list

    k = Kernel(rules=[Changer, Reader], translate=recorder([], "translate", "t"), x=1)
    pc.run_passes(k)
    assert seen[1] == {"x": 2, "kernel": k}
    assert k.compile_params == {"x": 2}


def test_mapping_compile_params_are_converted():
    class Params(typing.Mapping):
        def __getitem__(self, key):
            return {"x": 1}[key]

        def __iter__(self):
            return iter(["x"])

        def __len__(self):
            return 1

    got = []

    class T:
        def translate_ir(self, ir_list, **kw):
            got.append(kw)
            return "done"

    k = Kernel(translate=T)
    k.compile_params = Params()
    assert pc.run_passes(k) == "done" and got[0]["x"] == 1


@pytest.mark.parametrize(
    "params, message",
    [(None, "compile_params"), ({"kernel": 1}, "kernel"), ({1: 2}, "strings"),
     ([("x", 1)], "mapping")],
)
def test_keyword_set_refusals_come_before_the_call(params, message):
    log = []
    k = Kernel(rules=[recorder(log, "rule", "r1"), recorder(log, "rule", "r2")],
               translate=recorder(log, "translate", "t"))
    k.compile_params = params
    with pytest.raises(TypeError, match=message):
        pc.run_passes(k)
    assert log == [("make", "r1"), ("make", "r2")]
    # With no rule, the refusal waits for the translator.
    log.clear()
    k = Kernel(optimizers=[recorder(log, "opt", "o")], translate=recorder(log, "translate", "t"))
    k.compile_params = params
    with pytest.raises(TypeError, match=message):
        pc.run_passes(k)
    assert log == [("make", "o"), ("opt", "o", [], {}), ("make", "t")]


@pytest.mark.parametrize(
    "result, error, text",
    [
        (["only"], ValueError, "not enough values"),
        ([1, 2, 3], ValueError, "too many values"),
        (5, TypeError, "non-iterable"),
        ((["a"], 7), TypeError, "int"),  # records that cannot be iterated
    ],
)
def test_checker_results_must_split_into_two(result, error, text):
    k = Kernel(checkers=[recorder([], "check", "c", lambda l: result)], translate=object)
    with pytest.raises(error, match=text):
        pc.run_passes(k)


def test_errors_of_a_mapping_are_its_own():
    class Broken(typing.Mapping):
        def keys(self):
            raise AttributeError("inside keys")

        __getitem__ = __iter__ = __len__ = None

    k = Kernel(translate=recorder([], "translate", "t"))
    k.compile_params = Broken()
    with pytest.raises(AttributeError, match="inside keys"):
        pc.run_passes(k)


def test_a_checker_result_that_fails_to_iterate_keeps_its_error():
    class Odd:
        def __iter__(self):
            raise TypeError("odd iteration")

    k = Kernel(checkers=[recorder([], "check", "c", lambda l: Odd())], translate=object)
    with pytest.raises(TypeError, match="^odd iteration$"):
        pc.run_passes(k)


def test_checker_pair_from_any_iterable():
    records = [["m", None, None, None, Located, "0x1000"]]
    k = Kernel(["n"], checkers=[recorder([], "check", "c", lambda l: iter([l, records]))],
               translate=recorder([], "translate", "t"))
    with pytest.raises(Located):
        pc.run_passes(k)


def test_missing_entries_and_attributes():
    k = Kernel(translate=recorder([], "translate", "t"))
    del k.pass_params["optimizers"]
    with pytest.raises(KeyError, match="optimizers"):
        pc.run_passes(k)
    with pytest.raises(AttributeError):
        pc.run_passes(None)
    k = Kernel(checkers=[1], translate=object)
    with pytest.raises(TypeError):
        pc.run_passes(k)
    k = Kernel(rules=[object], translate=object)
    with pytest.raises(AttributeError):
        pc.run_passes(k)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: pc.run_passes(), "PassPipeline.with_kernel() missing 1 required positional "
                                  "argument: 'kernel'"),
        (lambda: pc.run_passes(Kernel(), Kernel()),
         "PassPipeline.with_kernel() takes 2 positional arguments but 3 were given"),
        (lambda: pc.run_passes(Kernel(), kernel=Kernel()),
         "PassPipeline.with_kernel() got multiple values for argument 'kernel'"),
        (lambda: pc.PassPipeline(), "PassPipeline.__init__() missing 1 required positional "
                                    "argument: 'kernel'"),
        (lambda: pc.PassPipeline(Kernel()).run(1), "PassPipeline.run() takes no arguments (1 given)"),
    ],
)
def test_argument_counts(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_with_kernel_builds_the_class_it_is_called_on():
    made = []

    class Mine(pc.PassPipeline):
        def run(self):
            made.append(type(self))
            return self.kernel

    k = Kernel()
    assert Mine.with_kernel(k) is k and made == [Mine]
    p = pc.PassPipeline(kernel=k)
    assert vars(p) == {"kernel": k}


def test_a_pipeline_runs_again_with_new_pass_objects():
    log = []
    k = Kernel(["n"], rules=[recorder(log, "rule", "r")], translate=recorder(log, "translate", "t"))
    p = pc.PassPipeline(k)
    p.run()
    p.run()
    assert [e for e in log if e[0] == "make"] == [("make", "r"), ("make", "t")] * 2


def test_caller_hook_may_run_the_driver_again():
    inner = Kernel(["i"], translate=recorder([], "translate", "t"))

    class Reentrant:
        def order_ins(self, ir_list, **kw):
            assert pc.run_passes(inner) == ["i"]
            return ir_list + ["outer"]

    outer = Kernel(["o"], rules=[Reentrant], translate=recorder([], "translate", "t"))
    assert pc.run_passes(outer) == ["o", "outer"]
