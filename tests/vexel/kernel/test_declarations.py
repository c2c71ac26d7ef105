"""Declarations and symbol tables: parameters bound from the last to the first, annotations,
the type table and its errors."""

import numpy as np
import pytest

from tests.vexel.kernel.kit import K, build, fn, layout, located, ops

vx = fn


def test_registers_bound_from_the_last_parameter():
    k = build("""
        def k(a: vx.Reg, b: vx.Reg):
            pass
    """, (5, 7))
    assert layout(k) == ["mov0=7", "mov1=5"]
    assert k.register_symbol == {"b": 0, "feedbackchnl_b": 0, "a": 1, "feedbackchnl_a": 1}
    assert [n.line for n in k.instruction_list] == [2, 2]
    assert k.register_idx == 2


SIG = "def k(a: vx.Var, b: vx.Var = 2, *, c: vx.Var = 3, d: vx.Var):\n    pass\n"


@pytest.mark.parametrize("args, kwargs, expected", [
    (None, None, {"d": None, "c": 3, "b": 2, "a": None}),
    ((1,), None, {"d": None, "c": 3, "b": 2, "a": 1}),
    ((1, 5, 6, 7), None, {"d": 7, "c": 6, "b": 5, "a": 1}),
    ((1,), {"b": 9, "d": 4}, {"d": 4, "c": 3, "b": 9, "a": 1}),
    ((1, None), {"b": 9}, {"d": None, "c": 3, "b": 9, "a": 1}),
    ((1, 8), {"b": 9}, {"d": None, "c": 3, "b": 8, "a": 1}),
    ((None, None), None, {"d": None, "c": 3, "b": 2, "a": None}),
    (None, {"a": 0, "b": None}, {"d": None, "c": 3, "b": 2, "a": 0}),
])
def test_parameter_values(args, kwargs, expected):
    k = K.form_kernel(SIG, args, kwargs)
    assert list(k.var_symbol.items()) == list(expected.items())


def test_positional_only_and_variadic_parameters():
    k = K.form_kernel("def k(a: vx.Var, /, b: vx.Var, *rest, **kw):\n    pass\n", (1, 2))
    assert k.var_symbol == {"b": 2, "a": 1}


def test_too_many_positional_arguments_is_located_at_the_def():
    text = "def k(a: vx.Var, b: vx.Var):\n    pass\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text, (1, 2, 3))
    assert str(info.value) == located("k", 1, text.rstrip("\n"),
                                      "k() takes 2 positional arguments but 3 were given")


def amp_kernel(amp: vx.Var = 0.5, *, gain: vx.Var = 1):
    vx.wait(1e-7)


@pytest.mark.parametrize("make", [
    lambda: K.kernel(amp_kernel)(ampp=0.2),                       # the decorator's wrapper
    lambda: K.form_kernel(AMP_TEXT, None, {"gain": 2, "ampp": 0.2}),  # a text kernel
    lambda: K.form_kernel(AMP_TEXT)(0.3, ampp=0.2),               # a kernel called again
])
def test_unknown_keyword_is_refused_at_the_def(make):
    with pytest.raises(K.KernelParseError) as info:
        make()
    assert str(info.value) == located("amp_kernel", 1, AMP_TEXT.rstrip("\n"),
                                      "amp_kernel() got an unexpected keyword argument 'ampp'")


AMP_TEXT = ("def amp_kernel(amp: vx.Var = 0.5, *, gain: vx.Var = 1):\n"
            "    vx.wait(1e-7)\n")


def test_keywords_naming_parameters_of_every_kind_are_taken():
    k = K.form_kernel("def k(a: vx.Var, /, b: vx.Var, *, c: vx.Var):\n    pass\n", None,
                      {"c": 3, "b": 2, "a": 1})
    assert k.var_symbol == {"c": 3, "b": 2, "a": 1}
    # surplus positional values are still reported first, as the host reports them
    with pytest.raises(K.KernelParseError, match=r"takes 1 positional arguments but 2 were given$"):
        K.form_kernel("def k(a: vx.Var):\n    pass\n", (1, 2), {"zz": 1})


def test_defaults_without_a_visitor_are_evaluated():
    k = build("""
        def k(a: vx.Var = -1, b: 'list' = [1, 2], c: vx.Var = (1, 2), d: vx.Var = 2 * 3):
            x: vx.Var = a
            y: vx.Var = -x
            z: 'dict' = {'k': b[0]}
            w: vx.Var = x, y
    """)
    assert k.var_symbol == {"d": 6, "c": (1, 2), "b": [1, 2], "a": -1, "x": -1, "y": 1,
                            "z": {"k": 1}, "w": (-1, 1)}


@pytest.mark.parametrize("annotation, table", [
    ("vx.Var", "var_symbol"), ("'int'", "var_symbol"), ("'vx.float'", "var_symbol"),
    ("'a.b.dict'", "var_symbol"), ("list[int]", "var_symbol"), ("tuple[int, int]", "var_symbol"),
    ("np.ndarray", "var_symbol"), ("vexel.Int", "register_symbol"),
    ("anything.Waveform", "waveform_symbol"), ("vx.Freqlist", "freq_list_symbol"),
    ("vx.Demodulation", "demodulation_symbol"), ("vx.Frame", "frame_symbol"),
])
def test_type_rows(annotation, table):
    k = build(f"""
        def k():
            x: {annotation} = 7
    """)
    assert getattr(k, table) == {"x": 7}
    emitted = table in ("waveform_symbol", "freq_list_symbol", "demodulation_symbol",
                        "frame_symbol")
    assert k.instruction_list == ([7] if emitted else [])


def test_envelope_rows_append_ir_nodes_only():
    k = build("""
        def k():
            e: vx.Envelope = vx.ins_envelope(np.ones(64))
            c: vx.ComplexEnvelope = vx.ins_complex_envelope(np.ones(32), np.zeros(32))
            p: vx.Envelope
            q: vx.ComplexEnvelope = 5
    """)
    e, c = k.envelope_symbol["e"], k.envelope_symbol["c"]
    assert isinstance(e, ops.IREnvelope) and type(c) is ops.IRComplexEnvelope
    assert k.instruction_list == [e, c]
    assert k.envelope_symbol["p"] == 1 and k.envelope_symbol["q"] == 5
    assert (e.line, e.kernel, c.line) == (3, k, 4)


def test_arbwave_appends_and_enters_var_symbol():
    k = build("""
        def k():
            w: vx.ArbWave = [1, 2]
    """)
    assert k.var_symbol == {"w": [1, 2]} and k.instruction_list == [[1, 2]]


def test_declarations_without_value_take_the_simple_flag():
    k = build("""
        def k():
            r: vx.Reg
            (s): vx.Reg
            f: vx.Frame
            v: vx.Var
    """)
    assert layout(k) == ["mov0=1", "mov1=0", 1]
    assert k.frame_symbol == {"f": 1} and k.var_symbol == {"v": 1}


# A register parameter without a value is refused (it printed movi %A0 None): test_registers.py.


def test_int_enters_value_and_allocates_no_register():
    k = build("""
        def k():
            n: vx.Int = 5
            r: vx.Reg = 0
    """)
    assert k.register_symbol == {"n": 5, "r": 0, "feedbackchnl_r": 0}
    assert layout(k) == ["mov0=0"]


def test_marker_name_is_read_at_the_moment(monkeypatch):
    class Renamed:
        pass

    Renamed.__name__ = "Register"
    monkeypatch.setattr(K, "Reg", Renamed)
    k = build("""
        def k():
            r: vx.Register = 3
    """)
    assert layout(k) == ["mov0=3"]


def test_return_and_further_top_level_statements():
    k = build("""
        def k():
            a: vx.Reg = 1
            return a
            b: vx.Reg = 2
        c: vx.Reg = 3
        def other():
            d: vx.Reg = 4
    """)
    assert layout(k) == ["mov0=1", "mov1=2"]


def test_waveform_names_may_be_declared_again():
    k = build("""
        def k():
            w: vx.Waveform = 1
            w: vx.Waveform = 2
    """)
    assert k.waveform_symbol == {"w": 2} and k.instruction_list == [1, 2]


@pytest.mark.parametrize("body, line, segment, msg", [
    ("a.b: vx.Var = 1", 3, "a.b: vx.Var = 1", "Unallowed variable declaration xxx a.b"),
    ("x[0]: vx.Var = 1", 3, "x[0]: vx.Var = 1", "Unallowed variable declaration xxx x[0]"),
    ("x: vx.Var = 1\n    x: vx.Reg = 2", 4, "x: vx.Reg = 2", 'Variable "x" has been defined'),
    ("r: vx.Reg\n    r: vx.Var", 4, "r: vx.Var", 'Variable "r" has been defined'),
    ("x: int = 1", 3, "x: int = 1", "Unallowed variable declaration"),
    ("x: vx.Reg[0] = 1", 3, "x: vx.Reg[0] = 1", "Unallowed variable declaration"),
    ("x: 5 = 1", 3, "x: 5 = 1", "Unallowed variable declaration"),
    ("x: f() = 1", 3, "x: f() = 1", "Unallowed variable declaration"),
    ("x: vx.Float = 1.0", 3, "x: vx.Float = 1.0", "Unknown variable type Float"),
    ("x: 'Var.'= 1", 3, "x: 'Var.'= 1", "Unknown variable type "),
])
def test_declaration_errors(body, line, segment, msg):
    text = "\ndef k():\n    " + body + "\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    assert str(info.value) == located("k", line, segment, msg)


def test_annotation_error_comes_before_the_value():
    text = "def k():\n    x: int = vx.fails('never')\n"
    with pytest.raises(K.KernelParseError, match="\nUnallowed variable declaration$"):
        K.form_kernel(text)


@pytest.mark.parametrize("params, segment", [
    ("a", "a"), ("a: int", "a: int"), ("a: vx.Var, b", "b")])
def test_parameter_annotation_errors(params, segment):
    text = f"def k({params}):\n    pass\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    assert str(info.value) == located("k", 1, segment, "Unallowed variable declaration")


def test_empty_text_is_located():
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel("")
    assert str(info.value) == located("program", 1, None,
                                      "Kernel source holds no function definition")


def test_state_kept_up_to_the_error():
    k = K.Kernel(src="def k():\n    r: vx.Reg = 1\n    x: vx.Nope = 2\n")
    with pytest.raises(K.KernelParseError):
        k.parse()
    assert layout(k) == ["mov0=1"] and k.register_idx == 1


def test_ndarray_value():
    k = build("""
        def k():
            a: np.ndarray = np.arange(3)
    """)
    assert np.array_equal(k.var_symbol["a"], [0, 1, 2])
