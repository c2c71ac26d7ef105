"""Assignments from the four built-ins that give a declared name a value, and the refusals."""

import pytest

from tests.vexel.kernel.kit import K, build, layout, located, ops


def test_capture_appends_the_node_then_a_register_move():
    k = build("""
        def k():
            r: vx.Reg
            r = vx.capture([0], 1e-6, 0.0, 0.0)
    """)
    assert layout(k) == ["mov0=1", "IRCapture", "jmov0"]
    cap, move = k.instruction_list[1:]
    assert (cap.line, cap.kernel) == (4, k)
    assert (move.line, move.kernel) == (0, k)


def test_receive_sets_index_and_feedback_channel():
    k = build("""
        def k():
            q: vx.Reg = 0
            r: vx.Reg = 0
            r = vx.receive(3)
    """)
    assert layout(k) == ["mov0=0", "mov1=0", "IRNlw"]
    nlw = k.instruction_list[2]
    assert str(nlw) == "nlw %A1" and nlw.line == 5
    assert k.register_symbol == {"q": 0, "feedbackchnl_q": 0, "r": 1, "feedbackchnl_r": 3}


@pytest.mark.parametrize("builtin, cls", [
    ("ins_envelope(np.ones(8))", ops.IREnvelope),
    ("ins_complex_envelope(np.ones(8), np.ones(8))", ops.IRComplexEnvelope),
])
def test_envelope_assignments(builtin, cls):
    k = build(f"""
        def k():
            e: vx.Envelope
            x: vx.Var = 0
            e = vx.{builtin}
            x = vx.{builtin}
    """)
    e, x = k.envelope_symbol["e"], k.envelope_symbol["x"]
    assert type(e) is cls and type(x) is cls and e is not x
    assert k.instruction_list == [e, x] and k.var_symbol == {"x": 0}


def test_envelope_assignment_of_a_non_node_appends_nothing(monkeypatch):
    def ins_envelope(v):
        return v

    monkeypatch.setattr(K, "ins_envelope", ins_envelope)
    k = build("""
        def k():
            e: vx.Envelope
            e = vx.ins_envelope(4)
    """)
    assert k.envelope_symbol == {"e": 4} and k.instruction_list == []
    # the kind is chosen by the built-in's own name, read at the moment
    ins_envelope.__name__ = "renamed"
    with pytest.raises(K.KernelParseError, match="\nUnallowed exp declaration$"):
        build("""
            def k():
                e: vx.Envelope
                e = vx.ins_envelope(4)
        """)




def test_call_is_evaluated_once_before_refusal(builtins):
    seen = []
    import tests.vexel.kernel.kit as kit

    def count(v):
        seen.append(v)
        return kit.mark(v)

    K.count = count
    try:
        with pytest.raises(K.KernelParseError, match="\nUnallowed exp declaration$"):
            build("""
                def k():
                    r: vx.Reg
                    r = vx.count(1)
            """)
    finally:
        del K.count
    assert seen == [1]


@pytest.mark.parametrize("lines, segment, msg", [
    (["r: vx.Reg", "a = r = vx.capture([0], 1e-6, 0, 0)"], "a = r = vx.capture([0], 1e-6, 0, 0)",
     "assign must have only one target"),
    (["r: vx.Reg", "a, r = vx.capture([0], 1e-6, 0, 0)"], "a, r = vx.capture([0], 1e-6, 0, 0)",
     "Defining a variable requires a variable type"),
    (["e = vx.ins_envelope(1)"], "e = vx.ins_envelope(1)",
     "Defining a variable requires a variable type"),
    (["f: vx.Frame = 1", "f = vx.capture(1)"], "f = vx.capture(1)",
     "Defining a variable requires a variable type"),
    (["x: vx.Var = 1", "x = 5"], "x = 5", "Unallowed variable declaration"),
    (["x: vx.Var = 1", "x += 1"], "x += 1", "Unallowed variable declaration"),
    (["y += 1"], "y += 1", "Defining a variable requires a variable type"),
    (["x: vx.Var = 1", "x = foo()"], "x = foo()", "Unallowed exp declaration"),
    (["x: vx.Var = 1", "x = vx.IRNop()"], "x = vx.IRNop()", "Unallowed exp declaration"),
    (["x: vx.Var = 1", "x = vx.capture([0], 1e-6, 0, 0)"], "x = vx.capture([0], 1e-6, 0, 0)",
     "Unallowed capture into x: its target must be a register, declared as in x: vx.Reg = 0"),
    (["e: vx.Envelope", "e = vx.receive(3)"], "e = vx.receive(3)",
     "Unallowed receive into e: its target must be a register, declared as in e: vx.Reg = 0"),
    (["c: vx.Var = 3", "r: vx.Reg", "r = vx.receive(c)"], "r = vx.receive(c)",
     "Unallowed receive channel: write the feedback channel as a number, as in "
     "r = vx.receive(3)"),
    (["r: vx.Reg", "r = vx.receive(-3)"], "r = vx.receive(-3)",
     "Unallowed receive channel: write the feedback channel as a number, as in "
     "r = vx.receive(3)"),
])
def test_assignment_errors(lines, segment, msg):
    text = "def k():\n" + "".join("    " + s + "\n" for s in lines)
    k = K.Kernel(src=text)
    before = K.form_kernel("def k():\n" + "".join("    " + s + "\n" for s in lines[:-1])
                           + "    pass\n")
    with pytest.raises(K.KernelParseError) as info:
        k.parse()
    assert str(info.value) == located("k", len(lines) + 1, segment, msg)
    # the refused statement emits nothing and changes no table
    assert layout(k) == layout(before) and k.register_symbol == before.register_symbol


def test_augmented_assignment_is_reported_at_its_own_text():
    text = "def k():\n    x: vx.Var = 1\n    x  -=  (2 +\n      3)\n"
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(text)
    assert str(info.value) == located("k", 3, "x  -=  (2 +\n      3)",
                                      "Unallowed variable declaration")
