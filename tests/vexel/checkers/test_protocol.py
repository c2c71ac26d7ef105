"""The module face, the checker protocol, error records and the error classes."""

import copy
import inspect

import pytest

import tarvik.vexel._checkers as ck
import tarvik.vexel._errors as errors
import tarvik.vexel.opnodes as op
from tests.support.child import python_output

EXPORTS = ["BaseChecker", "OverlapChecker", "EnvelopeChecker", "TwoCapiChecker",
           "SequenceChecker", "PlyChecker", "DrstChecker", "CapiChecker", "FmsiChecker",
           "IRNumberChecker", "WaveformChecker", "ProtChecker", "EmptyWtgChecker"]

FUNCTIONS = {
    "append_error": ["index", "ir_list", "error", "msg", "error_type", "error_code"],
    "count_nops": ["start_index", "IR_list"],
    "ir_calculate_time": ["index", "IR_list"],
    "check_wait_time": ["ir_list", "error"],
    "check_overlap_time": ["ir_list", "error"],
    "check_limit": ["index", "ir_list", "error"],
    "drst_before_check": ["ir_list", "index", "error", "ir_before", "msg"],
    "two_capi_check": ["ir_list", "index", "error", "ir_before", "msg", "error_code"],
    "check_envelope": ["ir_list", "index", "error"],
    "check_ply": ["ir_list", "index", "error"],
}


def test_exports_and_namespace():
    assert ck.__all__ == EXPORTS
    assert not set(FUNCTIONS) & set(ck.__all__)
    for name in op.__all__:
        assert getattr(ck, name) is getattr(op, name)
    assert ck.copy is copy
    for name in ("TimingError", "PlayError", "CaptureError"):
        assert getattr(ck, name) is getattr(errors, name)
    for name in FUNCTIONS:
        assert getattr(ck, name).__module__ == "tarvik.vexel._checkers"


def test_classes_are_ordinary_classes():
    assert ck.BaseChecker.__bases__ == (object,)
    for name in EXPORTS:
        cls = getattr(ck, name)
        assert type(cls) is type
        assert cls.__module__ == "tarvik.vexel._checkers" and cls.__qualname__ == name
        if name != "BaseChecker":
            assert cls.__bases__ == (ck.BaseChecker,)
            assert [k for k in cls.__dict__ if not k.startswith("__") or k == "__init__"] == [
                "__init__", "check_ir"]
    own = [k for k in ck.BaseChecker.__dict__ if k not in ("__module__", "__dict__",
                                                           "__weakref__", "__doc__")]
    assert own == ["warnings_instruction", "error_instruction", "IR_list", "__init__", "check_ir"]


def test_class_attributes_are_shared_lists():
    for attr in ("warnings_instruction", "error_instruction", "IR_list"):
        value = getattr(ck.BaseChecker, attr)
        assert value == [] and type(value) is list
        assert getattr(ck.EmptyWtgChecker(), attr) is value
        assert getattr(ck.PlyChecker, attr) is value


def test_subclass_overrides_and_construction():
    calls = []

    class Mine(ck.OverlapChecker):
        def __init__(self):
            super().__init__()
            self.enable = "mine"

        def check_ir(self, ir_list):
            calls.append(ir_list)
            return super().check_ir(ir_list)

    nodes = [op.IRNop(), op.IRNop()]
    mine = Mine()
    assert mine.enable == "mine"
    copied, records = mine.check_ir(nodes)
    assert calls == [nodes] and copied == nodes and records == []
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        ck.PlyChecker(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        ck.BaseChecker(x=1)


@pytest.mark.parametrize("cls, param", [(ck.BaseChecker, "IR_list"),
                                        (ck.SequenceChecker, "ir_list")])
def test_checkers_that_check_nothing(cls, param):
    nodes = [op.IRNop(), op.IRCapture([0], 2e-8, 0, 0)]
    copied, records = cls().check_ir(**{param: nodes})
    assert copied == nodes and copied is not nodes
    assert all(a is b for a, b in zip(copied, nodes))
    assert records == []
    copied.append(op.IRNop())
    assert len(nodes) == 2
    with pytest.raises(TypeError, match="must be list, not tuple"):
        cls().check_ir(tuple(nodes))
    # A subclass of list copies to the subclass, which is a list.
    class L(list):
        pass
    copied, _ = cls().check_ir(L(nodes))
    assert type(copied) is L and copied == nodes


@pytest.fixture
def abc_nodes():
    return op.IRNop(), op.IRNop(), op.IRNop()


def test_append_error_positions(abc_nodes):
    a, b, c = abc_nodes
    e = []
    m = "message"
    assert ck.append_error(0, [a, b, c], e, m, ck.PlayError) is e
    assert e[0] == [m, None, a, b, ck.PlayError, "0x1000"]
    assert all(x is y for x, y in zip(e[0], [m, None, a, b, ck.PlayError, "0x1000"]))
    ck.append_error(1, [a, b, c], e, m, ck.PlayError)
    ck.append_error(2, [a, b, c], e, m, ck.PlayError)
    assert e[1][1:4] == [a, b, c] and e[2][1:4] == [b, c, None]
    assert ck.append_error(3, [a, b, c], e, m, ck.PlayError) is e and len(e) == 3
    ck.append_error(0, [a], e, m, ck.TimingError)
    assert e[3] == [m, None, a, None, ck.TimingError, "0x1000"]
    assert ck.append_error(0, [], e, m, ck.PlayError) is e and len(e) == 4


def test_append_error_codes_and_keywords(abc_nodes):
    a, b, c = abc_nodes
    e = []
    ck.append_error(1, [a, b, c], e, "m", ck.TimingError, "0x2000")
    ck.append_error(error_code=None, error_type=ck.CaptureError, msg="n", error=e,
                    ir_list=[a, b], index=1)
    assert e == [["m", a, b, c, ck.TimingError, "0x2000"],
                 ["n", a, b, None, ck.CaptureError, None]]


@pytest.mark.parametrize("index, expected", [
    (1.9, 1),        # truncated toward zero
    (True, 1),
    (10 ** 30, None),  # past the end: nothing
])
def test_append_error_index_numbers(abc_nodes, index, expected):
    e = []
    ck.append_error(index, list(abc_nodes), e, "m", ck.PlayError)
    if expected is None:
        assert e == []
    else:
        assert e[0][2] is abc_nodes[expected]


@pytest.mark.parametrize("args, name", [
    (("1", [], []), "index"),
    ((None, [], []), "index"),
    ((0, (1,), []), "ir_list"),
    ((0, [1], ()), "error"),
])
def test_append_error_refusals(args, name):
    class L(list):
        pass
    with pytest.raises(TypeError, match=name):
        ck.append_error(*args, "m", ck.PlayError)
    if name != "index":
        bad = list(args)
        bad[1 if name == "ir_list" else 2] = L([1])
        with pytest.raises(TypeError, match=name):
            ck.append_error(*bad, "m", ck.PlayError)


def test_append_error_negative_index_is_host_indexing(abc_nodes):
    a, b, c = abc_nodes
    e = []
    ck.append_error(-1, [a, b, c], e, "m", ck.PlayError)
    assert e[0][1:4] == [b, c, a]
    with pytest.raises(IndexError, match="list index out of range"):
        ck.append_error(-3, [a, b, c], e, "m", ck.PlayError)


@pytest.mark.parametrize("name, params", sorted(FUNCTIONS.items()))
def test_function_signatures(name, params):
    fn = getattr(ck, name)
    with pytest.raises(TypeError, match=f"{name}\\(\\) missing"):
        fn()
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        fn(bogus=1)
    with pytest.raises(TypeError, match=f"got multiple values for argument '{params[0]}'"):
        fn(0, **{params[0]: 0})


@pytest.mark.parametrize("name, params", sorted(FUNCTIONS.items()))
def test_functions_show_their_parameters(name, params):
    fn = getattr(ck, name)
    assert list(inspect.signature(fn).parameters) == params
    assert repr(fn) == f"<built-in function {name}>" and fn.__module__ == "tarvik.vexel._checkers"
    assert fn.__doc__ and "Returns" in fn.__doc__


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ck.check_ply((), 0, []), "check_ply() argument 'ir_list' must be list, not tuple"),
        (lambda: ck.check_envelope([], 0, None),
         "check_envelope() argument 'error' must be list, not NoneType"),
        (lambda: ck.check_wait_time([], ()), "check_wait_time() argument 'error' must be list, "
                                             "not tuple"),
        (lambda: ck.ir_calculate_time(0, ()), "ir_calculate_time() argument 'IR_list' must be "
                                              "list, not tuple"),
        (lambda: ck.append_error(0, (), [], "m", ck.PlayError),
         "append_error() argument 'ir_list' must be list, not tuple"),
        (lambda: ck.OverlapChecker().check_ir(()),
         "OverlapChecker.check_ir() argument 'ir_list' must be list, not tuple"),
        (lambda: ck.drst_before_check((), 0, [], None, "m"),
         "drst_before_check() argument 'ir_list' must be list, not tuple"),
        (lambda: ck.PlyChecker(1), "PlyChecker.__init__() takes 1 positional argument but 2 were "
                                   "given"),
        (lambda: ck.BaseChecker().check_ir([], self=1),
         "BaseChecker.check_ir() got multiple values for argument 'self'"),
    ],
)
def test_argument_refusals_name_the_function(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_check_ir_parameter_names():
    assert ck.BaseChecker().check_ir(IR_list=[]) == ([], [])
    for name in EXPORTS[1:]:
        assert getattr(ck, name)().check_ir(ir_list=[])[1] == []
        with pytest.raises(TypeError, match="IR_list" if name == "BaseChecker" else "ir_list"):
            getattr(ck, name)().check_ir()


def test_missing_error_class_fails_the_import():
    code = (
        "import sys, types\n"
        "m = types.ModuleType('tarvik.vexel._errors')\n"
        "m.TimingError = m.PlayError = type('E', (Exception,), {})\n"
        "sys.modules['tarvik.vexel._errors'] = m\n"
        "try:\n"
        "    import tarvik.vexel._checkers\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, e, '|', repr(e.__cause__))\n"
    )
    out = python_output(code)
    # The module loader reports the failure as an ImportError caused by the one that names the
    # missing class.
    assert out.startswith("ImportError ")
    assert out.endswith("""ImportError("cannot import name 'CaptureError' from """
                        """'tarvik.vexel._errors'")\n""")
