"""Limits that read a compile parameter (a frame's frequency and da_srate, wait and capture widths
and base_clock, a receive channel and intra_enable, a run-time if's judge result and
intra_enable) are judged when run_passes runs, with compile_params as they stand then: a caller
may parse first and set the parameters afterwards. The refusal keeps the text and place it had
at the call, and comes before any pass touches a node."""

import gc
import weakref

import numpy as np  # noqa: F401 (the decorated kernels below read it)
import pytest

import tarvik.vexel._functions as fn
import tarvik.vexel.kernel as K
from tarvik.compiler.assembler import Abi
from tarvik.vexel.passchain import run_passes
from tests.vexel.kernel.kit import located

vx = fn  # the decorated kernels' annotations

HEAD = ("def k():\n    env: vx.Envelope = vx.ins_envelope(np.hanning(64))\n"
        "    r: vx.Reg = 0\n    i: vx.Var = 0\n    vx.wait_trig()\n")
FRAME_FREQ = ("is outside what the fmsi word holds: give a frequency from 0 up to, not including, "
              "the DA sample rate da_srate")
RECEIVE = ("give the feedback channel as an integer from 0 to 255 (the channel byte of the beqi "
           "test), as in r = vx.receive(3)")

# (call, the built-in's message at the default compile parameters)
REFUSED = [
    ("vx.frame(9e9, 0.0, 0)",
     f"Frame frequency 9000000000.0 {FRAME_FREQ} (8000000000 Hz in this kernel)"),
    ("vx.frame(-100e6, 0.0, 0)",
     f"Frame frequency -100000000.0 {FRAME_FREQ} (8000000000 Hz in this kernel)"),
    ("vx.wait(100)",
     "Wait width 100 is longer than one wait holds: at most 2147483652 cycles of the base clock "
     "(8.589934608 s at 4e-09 s a cycle); split it into several vx.wait calls"),
    ("vx.receive(256)", f"Receive channel 256 is outside 0 to 255: {RECEIVE}"),
    ("vx.receive(2.5)", f"Receive channel 2.5 is no integer: {RECEIVE}"),
    ("vx.capture([0], 1e-6, 1e-3, 0.0)",
     "Capture delay width 0.001 is longer than the capi line holds: at most 65535 cycles of the "
     "base clock (0.00026214 s at 4e-09 s a cycle)"),
    ("vx.capture([0], -1e-6, 0.0, 0.0)",
     "Capture acquisition width -1e-06 is negative: give a width of 0 or more seconds"),
]
FORMS = ["{call}", "for i in range(2):\n        {call}", "while True:\n        {call}",
         "if i == 0:\n        {call}"]


def lines(text):
    return [line.split("#")[0].strip() for line in text.splitlines()]


@pytest.mark.parametrize("call, msg", REFUSED)
@pytest.mark.parametrize("form", FORMS)
def test_refused_by_run_passes_at_the_call(call, msg, form):
    k = K.form_kernel(HEAD + "    " + form.format(call=call) + "\n")  # parsing accepts it
    before = [vars(node).copy() for node in k.instruction_list]
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value) == located(
        "k", 6 + form.count("\n"), call, "Function Parse Error, " + msg)
    assert type(info.value.__context__) is ValueError and str(info.value.__context__) == msg
    # Refused before any pass ran: the nodes are as the front end left them.
    assert [vars(node) for node in k.instruction_list] == before


@pytest.mark.parametrize("stmt, parsed_with, run_with, msg", [
    ("vx.frame(9e9, 0.0, 0)", {"da_srate": 16e9}, {"da_srate": 8e9},
     f"Frame frequency 9000000000.0 {FRAME_FREQ} (8000000000 Hz in this kernel)"),
    ("vx.wait(10)", {"base_clock": 8e-9}, {"base_clock": 4e-9},
     "Wait width 10 is longer than one wait holds: at most 2147483652 cycles of the base clock "
     "(8.589934608 s at 4e-09 s a cycle); split it into several vx.wait calls"),
    ("r = vx.receive(256)", {"intra_enable": True}, {"intra_enable": False},
     f"Receive channel 256 is outside 0 to 255: {RECEIVE}"),
    ("r = vx.capture([0], 1e-6, 3e-4, 0.0)", {"base_clock": 8e-9}, {"base_clock": 2e-9},
     "Capture delay width 0.0003 is longer than the capi line holds: at most 65535 cycles of the "
     "base clock (0.00013107 s at 2e-09 s a cycle)"),
])
def test_parameters_changed_after_parsing_can_refuse(stmt, parsed_with, run_with, msg):
    k = K.Kernel(src=HEAD + "    " + stmt + "\n")
    k.compile_params.update(parsed_with)
    k.parse()
    k.compile_params.update(run_with)
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    call = stmt.split("= ")[-1]
    assert str(info.value) == located("k", 6, call, "Function Parse Error, " + msg)


def test_judge_result_is_refused_at_the_test_by_run_passes():
    k = K.form_kernel(HEAD + "    r = vx.receive(2)\n    if r == 70000:\n        vx.wait(1e-7)\n")
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value).startswith(
        'in kernel k, line 7, "r == 70000":\nUnsupported judge result 70000 for register r: ')


# One decorated kernel per limit, each beyond it at the default compile parameters.
@K.kernel
def fast_frame():
    carrier: vx.Frame = vx.frame(9e9, 0.0, 0)
    vx.wait_trig()
    vx.wait(1e-7)


@K.kernel
def long_wait():
    vx.wait_trig()
    vx.wait(10)


@K.kernel
def wide_channel():
    r: vx.Reg = 0
    vx.wait_trig()
    r = vx.receive(256)
    vx.wait(1e-7)
    if r == 1:
        vx.wait(1e-7)


@K.kernel
def wide_result():
    r: vx.Reg = 0
    vx.wait_trig()
    r = vx.receive(2)
    vx.wait(1e-7)
    if r == 70000:
        vx.wait(1e-7)


@K.kernel
def unloaded_test():
    r: vx.Reg = 0
    vx.wait_trig()
    vx.wait(1e-7)
    if r == 1:
        vx.wait(1e-7)


@K.kernel
def long_delay():
    r: vx.Reg = 0
    vx.wait_trig()
    r = vx.capture([0], 1e-6, 3e-4, 0.0)


def source_of(decorated):
    """The kernel text of a decorated kernel above, for form_kernel."""
    import inspect
    return K.Kernel._remove_tabs(inspect.getsource(decorated).split("\n", 1)[1])


ACCEPTED = [
    (fast_frame, {"da_srate": 16e9}, "fmsi 0b00000000000000000000000000000001 2415919104 0"),
    (long_wait, {"base_clock": 8e-9}, "witi 1249999995"),
    (wide_channel, {"intra_enable": True}, "jeqi 0x00000001 $20"),
    (wide_result, {"intra_enable": True}, "jeqi 0x00011170 $20"),
    (unloaded_test, {"intra_enable": True}, "jeqi 0x00000001 $17"),
    (long_delay, {"base_clock": 8e-9}, "capi 0b00000001 125 37500 0 0b0111"),
]


@pytest.mark.parametrize("decorated, params, expected", ACCEPTED,
                         ids=[case[0].__name__ for case in ACCEPTED])
@pytest.mark.parametrize("make", ["decorator", "form_kernel"])
def test_parameters_set_after_parsing_are_the_ones_judged(decorated, params, expected, make):
    k = decorated() if make == "decorator" else K.form_kernel(source_of(decorated))
    with pytest.raises(K.KernelParseError):
        run_passes(k)  # beyond the limit at the default parameters...
    k = decorated() if make == "decorator" else K.form_kernel(source_of(decorated))
    k.compile_params.update(params)  # ...within it at those set after parsing
    text = run_passes(k)[-1]
    Abi.compile(text)
    assert expected in lines(text)


@pytest.mark.parametrize("decorated, params, expected", ACCEPTED,
                         ids=[case[0].__name__ for case in ACCEPTED])
def test_after_a_refusal_the_same_parse_compiles_with_the_parameter_set(decorated, params,
                                                                        expected):
    # Nothing ran before the refusal, so the parse needs no second call of the kernel (each
    # kernel has a block, which a second run over compiled nodes would refuse).
    k = decorated()
    before = [vars(node).copy() for node in k.instruction_list]
    with pytest.raises(K.KernelParseError):
        run_passes(k)
    assert [vars(node) for node in k.instruction_list] == before
    k.compile_params.update(params)
    text = run_passes(k)[-1]
    Abi.compile(text)
    assert expected in lines(text)


def test_calls_and_if_tests_are_judged_in_one_walk_in_list_order():
    k = K.form_kernel(HEAD + "    r = vx.receive(2)\n    if r == 70000:\n        vx.wait(10)\n"
                      "    vx.frame(9e9, 0.0, 0)\n")
    steps = [({}, 'line 7, "r == 70000":\nUnsupported judge result 70000 for register r: '),
             ({"intra_enable": True}, 'line 8, "vx.wait(10)":\nFunction Parse Error, Wait width'),
             ({"base_clock": 8e-9}, 'line 9, "vx.frame(9e9, 0.0, 0)":\nFunction Parse Error, '),
             ({"intra_enable": False, "da_srate": 16e9}, 'line 7, "r == 70000":\n')]
    for params, refusal in steps:
        k.compile_params.update(params)
        with pytest.raises(K.KernelParseError) as info:
            run_passes(k)
        assert str(info.value).startswith("in kernel k, " + refusal)
    k.compile_params["intra_enable"] = True
    assert "jeqi 0x00011170" in [line.split(" $")[0] for line in lines(run_passes(k)[-1])]


def test_only_the_nodes_left_in_instruction_list_are_judged():
    k = K.form_kernel(HEAD + "    vx.wait(100)\n    vx.wait(1e-7)\n")
    far = k.instruction_list[-2]
    assert far.width == 100
    k.instruction_list.remove(far)  # a caller's edit of the front end's list
    assert "witi 20" in lines(run_passes(k)[-1])


def test_a_parsed_kernel_is_freed_with_its_kept_nodes():
    k = K.form_kernel(HEAD + "    vx.frame(9e9, 0.0, 0)\n    vx.wait(100)\n")
    kernel_ref, node_ref = weakref.ref(k), weakref.ref(k.instruction_list[-1])
    del k
    gc.collect()
    assert kernel_ref() is None and node_ref() is None


def test_judgement_is_a_kernel_operation_the_driver_calls():
    k = K.form_kernel(HEAD + "    vx.wait(10)\n")
    with pytest.raises(K.KernelParseError) as info:
        k._judge_compile_params()
    assert str(info.value).endswith("split it into several vx.wait calls")
    k.compile_params["base_clock"] = 8e-9
    assert k._judge_compile_params() is None


def test_a_node_is_located_in_the_kernel_that_made_it():
    # Judged with the compile parameters of the kernel run, located at the call that made it.
    maker = K.form_kernel("def maker():\n    vx.wait_trig()\n    vx.wait(10)\n")
    k = K.form_kernel("def k():\n    vx.wait_trig()\n")
    k.instruction_list.append(maker.instruction_list[-1])
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value).startswith('in kernel maker, line 3, "vx.wait(10)":\n')
    k.compile_params["base_clock"] = 8e-9
    assert "witi 1249999998" in lines(run_passes(k)[-1])


@pytest.mark.parametrize("body, line", [
    ("    if r == 70000:\n        vx.wait(1e-7)\n", 5),
    ("    while True:\n        r = vx.receive(2)\n        vx.wait(1e-7)\n        if r == 70000:\n"
     "            vx.wait(1e-7)\n", 8),
])
def test_an_if_test_is_judged_by_the_kernel_run_and_located_where_it_was_made(body, line):
    # The jump of a test that needs the jeqi form, moved into another kernel's list: the
    # intra_enable of the kernel run decides, the refusal names the test in its own kernel.
    maker = K.form_kernel("def maker():\n    r: vx.Reg = 0\n    vx.wait_trig()\n"
                          "    r = vx.receive(2)\n" + body)
    maker.compile_params["intra_enable"] = True
    k = K.form_kernel("def k():\n    vx.wait_trig()\n")
    k.instruction_list[1:] = maker.instruction_list[2:]
    with pytest.raises(K.KernelParseError) as info:
        run_passes(k)
    assert str(info.value).startswith(
        f'in kernel maker, line {line}, "r == 70000":\nUnsupported judge result 70000 for register '
        'r: ')
    k.compile_params["intra_enable"] = True
    assert "jeqi 0x00011170" in [line.split(" $")[0] for line in lines(run_passes(k)[-1])]
