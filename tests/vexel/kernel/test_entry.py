"""Kernel object and entry points: module namespace, classes, construction, parse and re-run,
compile and pass parameters, the decorator, text kernels and scopes."""

import ast
import inspect

import numpy as np
import pytest

from tests.vexel.kernel.kit import K, build, fn, located, ops

vx = fn  # annotations such as vx.Reg are evaluated when a test defines a kernel function


def test_module_namespace_is_the_evaluation_environment():
    import copy, inspect, itertools, functools, math, typing  # noqa: E401

    ns = vars(K)
    assert ns["copy"] is copy and ns["inspect"] is inspect and ns["ast"] is ast
    assert ns["math"] is math and ns["np"] is np and "numpy" not in ns
    assert "astor" not in ns
    for name in ["Dict", "List", "Union", "Iterable", "Any", "Generic", "TypeVar"]:
        assert ns[name] is getattr(typing, name)
    assert ns["wraps"] is functools.wraps and ns["lru_cache"] is functools.lru_cache
    assert ns["chain"] is itertools.chain and ns["zip_longest"] is itertools.zip_longest
    for name in fn.__all__:
        assert ns[name] is getattr(fn, name)
    assert ns["KernelFunction"] is fn.KernelFunction
    for name in ["IRBase", "IRWait", "IRJumpImmNormal", "IRMov", "IRJmov", "IRNop",
                 "IRJumpInside", "IRPlaceholder", "IRTimingPlaceholder"]:
        assert ns[name] is getattr(ops, name)
    import tarvik.vexel._simulator as sim

    assert ns["WaveTimingSimulator"] is sim.WaveTimingSimulator
    assert ns["SimulatorMeta"] is sim.SimulatorMeta
    try:
        import waveforms  # noqa: F401
        assert ns["HAS_WAVEFORM"] is True and ns["wf"] is waveforms
    except ImportError:
        assert ns["HAS_WAVEFORM"] is False and "wf" not in ns


def test_pass_classes_star_imported():
    import tarvik.vexel._rules as rules

    for name in rules.__all__:
        assert getattr(K, name) is getattr(rules, name)
    for name in ["SelectJumpTypeRule", "OverlapChecker", "JumpImmOptimizer",
                 "NormalTranslator", "PlayDDRTranslator", "BaseChecker"]:
        assert hasattr(K, name)


def test_exports_classes_and_aliases():
    assert K.__all__ == ["kernel", "Kernel", "SimulationKernel", "ScopeKernel", "form_kernel",
                         "calc_base_clock"]
    assert type(K.Kernel) is K.VexelKernel and K.VexelKernel.__bases__ == (type,)
    assert K.Kernel.__bases__ == (ast.NodeVisitor,)
    assert K.SimulationKernel.__bases__ == (K.SimulateMixin, K.Kernel)
    assert K.ScopeKernel.__bases__ == (K.Kernel,)
    assert type(K.SimulationKernel) is K.VexelKernel and type(K.ScopeKernel) is K.VexelKernel
    assert K.SimulateMixin.__bases__ == (object,)
    assert K.KernelParseError.__bases__ == (Exception,)
    assert K.KernelParseError.__module__ == "tarvik.vexel.kernel"
    assert K.Kernel.max_frame == 16 and K.Kernel.DefaultError is K.KernelParseError
    assert "visit" not in vars(K.Kernel) and "generic_visit" not in vars(K.Kernel)
    # The class methods bound: Kernel's wrap on SimulationKernel, form_kernel on Kernel.
    assert K.kernel.__self__ is K.SimulationKernel and K.kernel == K.SimulationKernel.wrap
    assert "wrap" not in vars(K.SimulationKernel)
    assert K.form_kernel.__self__ is K.Kernel and K.form_kernel == K.Kernel.form_kernel
    assert K.function == fn.KernelFunction.wrap
    body = list(vars(K.Kernel))
    assert body.index("__init__") < body.index("visit_Subscript") < body.index("create_scope")


STATE = ["name", "parent", "func_args", "func_kwargs", "top_src", "top_node", "var_symbol",
         "frame_symbol", "frame_idx", "envelope_symbol", "waveform_symbol", "freq_list_symbol",
         "demodulation_symbol", "register_symbol", "register_idx", "instruction_list",
         "instr_target_map", "jail_tag", "compile_params", "pass_params"]


def test_empty_kernel():
    k = K.Kernel()
    assert list(vars(k)) == STATE
    assert k.name == "" and k.top_src is None and k.parent is k
    assert isinstance(k.top_node, ast.Constant) and k.top_node.value is None
    assert repr(k) == "<Kernel:>"
    assert k.func_args is None and k.func_kwargs is None
    assert (k.frame_idx, k.register_idx, k.instruction_list) == (0, 0, [])
    with pytest.raises(TypeError):
        k.parse()


def test_text_kernel_named_program_until_parsed():
    k = K.Kernel(src="def first(): pass\ndef second(): pass\n")
    assert k.name == "program" and k.instruction_list == []
    assert k.parse() is k.instruction_list
    assert k.name == "first"
    not_a_def = K.Kernel(src="1\n")
    with pytest.raises(K.KernelParseError) as info:
        not_a_def.parse()
    assert str(info.value) == located("program", 1, "1", FIRST_NOT_DEF)
    assert not_a_def.name == "program" and not_a_def.instruction_list == []


FIRST_NOT_DEF = "Kernel source must start with the kernel's function definition, as in def k(...):"


@pytest.mark.parametrize("src, segment", [
    ("x = 1\ndef k():\n    pass\n", "x = 1"),
    ('"""doc"""\ndef k():\n    pass\n', '"""doc"""'),
    ("async def k():\n    pass\n", "async def k():\n    pass"),
    ("class k:\n    pass\n", "class k:\n    pass"),
])
def test_text_whose_first_statement_is_not_a_def_is_refused(src, segment):
    with pytest.raises(K.KernelParseError) as info:
        K.form_kernel(src)
    assert str(info.value) == located("program", 1, segment, FIRST_NOT_DEF)


def test_function_and_text_together():
    def named():
        pass

    k = K.Kernel(named, src="def other(): vx.IRNop()\n")
    assert k.name == "named" and k.top_src == "def other(): vx.IRNop()\n"
    k.parse()
    assert k.name == "other" and len(k.instruction_list) == 1


def test_decorated_nested_function_source_is_deindented():
    @K.kernel
    def nested(r: vx.Reg = 3):
        vx.IRNop()

    k = nested()
    assert isinstance(k, K.SimulationKernel) and k.name == "nested"
    assert k.top_src.startswith("@K.kernel\ndef nested(r: vx.Reg = 3):\n    vx.IRNop()")
    assert [type(n) for n in k.instruction_list] == [ops.IRMov, ops.IRNop]
    # the decorator line is line 1: the def is line 2, the body line 3
    assert k.instruction_list[0].line == 2 and k.instruction_list[1].line == 3


def test_source_that_cannot_be_fetched_is_the_hosts_error():
    with pytest.raises(TypeError):
        K.Kernel(len)
    with pytest.raises(SyntaxError):
        K.Kernel(src="def k(:\n")
    with pytest.raises(TypeError):
        K.Kernel(1, 2, 3, 4, 5)


@pytest.mark.parametrize("text, expected", [
    ("    a\n    b\n      c\n  d\n\n    e", "a\nb\n  c\n  d\n\ne"),
    ("\n    a", "\n    a"),
    ("\t    a\n    b", "\t    a\n    b"),
    ("  x\n  \n y", "x\n\n y"),
    ("    ", ""),
    ("", ""),
    ("a\n b", "a\n b"),
])
def test_remove_tabs(text, expected):
    assert K.Kernel._remove_tabs(text) == expected


def test_parse_starts_afresh_and_call_rebinds_arguments():
    k = build("""
        def k(a: vx.Var = 1):
            x: vx.Reg = a
    """)
    first = k.instruction_list
    params, target_map, jail = k.compile_params, k.instr_target_map, k.jail_tag
    tables = [k.var_symbol, k.register_symbol]
    assert [n.reg_value for n in first] == [1]
    second = k(5)
    assert second is k.instruction_list and second is not first
    assert [n.reg_value for n in first] == [1] and [n.reg_value for n in second] == [5]
    assert k.func_args == (5,) and k.func_kwargs == {}
    third = k(a=7)
    assert [n.reg_value for n in third] == [7] and k.func_args == () and k.func_kwargs == {"a": 7}
    assert k.compile_params is params and k.instr_target_map is target_map and k.jail_tag is jail
    assert k.var_symbol is not tables[0] and k.register_symbol is not tables[1]
    assert k.clear() is None and k.var_symbol == {} and k.instruction_list == []
    assert k.show() is None


PARSED = "def k(a: vx.Var = 1):\n    x: vx.Reg = a\n    if a == 1:\n        vx.wait(1e-7)\n"


def dump(tree):
    return ast.dump(tree, include_attributes=True)


@pytest.mark.parametrize("make", [
    lambda: K.Kernel(src=PARSED),
    lambda: K.Kernel(test_default_compile_params, None, None, PARSED),
], ids=["text", "function and text"])
def test_every_parse_walks_a_tree_of_its_own(make):
    # The constructor's tree, the first parse's and the second's are three trees, each what
    # ast.parse makes of top_src.
    k = make()
    made = k.top_node
    assert dump(made) == dump(ast.parse(k.top_src))
    k.parse()
    first = k.top_node
    assert first is not made and dump(first) == dump(made)
    k.parse()
    assert k.top_node is not first and dump(k.top_node) == dump(made)
    assert [type(n) for n in k.instruction_list] == [ops.IRMov, ops.IRWait]


@pytest.mark.parametrize("touch", [
    lambda tree: tree.body[0].body.clear(),
    lambda tree: setattr(tree.body[0].body[0].value, "id", "undeclared"),
    lambda tree: tree.body.insert(0, ast.parse("x = 1").body[0]),
])
def test_changes_to_the_constructors_tree_do_not_reach_the_first_parse(touch):
    k = K.Kernel(src=PARSED)
    touch(k.top_node)
    assert [type(n) for n in k.parse()] == [ops.IRMov, ops.IRWait]
    assert dump(k.top_node) == dump(ast.parse(k.top_src))


def test_the_first_parse_reads_top_src_as_it_is_then():
    k = K.Kernel(src=PARSED)
    k.top_src = "def other():\n    vx.wait(2e-7)\n"
    k.parse()
    assert k.name == "other" and [n.width for n in k.instruction_list] == [2e-7]


def test_kernels_made_before_either_is_parsed_each_parse_their_own_text():
    texts = [f"def k{i}():\n    vx.wait({i + 1}e-7)\n" for i in range(3)]
    kernels = [K.Kernel(src=t) for t in texts]
    for k, i in zip(reversed(kernels), reversed(range(3))):
        k.parse()
        assert k.name == f"k{i}" and [n.width for n in k.instruction_list] == [(i + 1) * 1e-7]


def test_deep_trees_parse_as_they_always_did():
    deep = "def k(v: vx.Var = 1):\n    x: vx.Var = " + " + ".join(["v"] * 600) + "\n"
    k = K.form_kernel(deep)
    assert k.var_symbol["x"] == 600 and dump(k.top_node) == dump(ast.parse(k.top_src))


def test_a_kernel_dropped_before_its_first_parse_takes_its_tree_with_it():
    import gc
    import weakref

    k = K.Kernel(src=PARSED)
    alive = weakref.ref(k)
    del k
    gc.collect()
    assert alive() is None
    # Another kernel is unaffected by it.
    assert [type(n) for n in K.form_kernel(PARSED).instruction_list] == [ops.IRMov, ops.IRWait]


def test_default_compile_params():
    k = K.Kernel()
    d = k.default_compile_params
    assert list(d.items()) == [
        ("trig_align_time", 0), ("ddr_play_bwidth", 2), ("envelope_type", None),
        ("envelope_cache_points", 131072), ("da_srate", 8e9), ("ad_srate", 8e9),
        ("base_clock", 4e-9), ("target_chnl_type", "da"), ("intra_enable", False)]
    assert d is not k.default_compile_params and k.compile_params == d
    assert k.compile_params is not K.Kernel().compile_params
    with pytest.raises(AttributeError):
        k.default_compile_params = {}


def test_default_pass_params():
    k = K.Kernel()
    names = {key: [c.__name__ for c in v] if isinstance(v, list) else v.__name__
             for key, v in k.pass_params.items()}
    assert names == {
        "rules": ["SelectJumpTypeRule", "EnvelopeRule", "PreConfigRule", "WitiRule", "WtgAlign",
                  "BranchRule", "PlayDDRRule", "TimingRule", "AddJumpRule"],
        "checkers": ["OverlapChecker", "EnvelopeChecker", "FmsiChecker", "PlyChecker",
                     "DrstChecker", "IRNumberChecker", "TwoCapiChecker", "EmptyWtgChecker",
                     "WaveformChecker", "ProtChecker"],
        "optimizers": ["JumpImmOptimizer", "PlyiAmpOptimizer", "PlayDDROptimizer"],
        "translate": "NormalTranslator"}
    assert list(names) == ["rules", "checkers", "optimizers", "translate"]
    other = K.Kernel()
    assert other.pass_params is not k.pass_params
    assert other.pass_params["rules"] is not k.pass_params["rules"]
    assert k.pass_params["rules"][0] is K.SelectJumpTypeRule


def test_pass_classes_looked_up_at_construction(monkeypatch):
    class Mine:
        pass

    monkeypatch.setattr(K, "NormalTranslator", Mine)
    assert K.Kernel().pass_params["translate"] is Mine
    monkeypatch.delattr(K, "TimingRule")
    with pytest.raises(NameError, match="TimingRule"):
        K.Kernel()


def test_plain_kernel_has_no_simulator():
    k = K.Kernel()
    for attr in ("Simulator", "simulator"):
        with pytest.raises(NotImplementedError) as info:
            getattr(k, attr)
        assert info.value.args == ()


def test_wrap_builds_the_class_it_is_called_on():
    def plain(n: 'int' = 1):
        "documented"

    wrapper = K.Kernel.wrap(plain)
    assert wrapper.__name__ == "plain" and wrapper.__doc__ == "documented"
    assert wrapper.__wrapped__ is plain and wrapper.__qualname__ == plain.__qualname__
    a, b = wrapper(), wrapper(n=4)
    assert type(a) is K.Kernel and a is not b
    assert a.var_symbol == {"n": 1} and b.var_symbol == {"n": 4}
    assert a.func_args == () and a.func_kwargs == {} and b.func_kwargs == {"n": 4}
    assert type(K.kernel(plain)(2)) is K.SimulationKernel


def test_form_kernel():
    k = K.form_kernel("def k(a: vx.Var, b: vx.Var = 2):\n    pass\n", [1])
    assert type(k) is K.Kernel and k.var_symbol == {"b": 2, "a": 1}
    k = K.form_kernel(func_str="def k(a: vx.Var):\n    pass\n", kwargs={"a": 3})
    assert k.var_symbol == {"a": 3}
    with pytest.raises(TypeError):
        K.SimulationKernel.form_kernel("def k(): pass\n")
    with pytest.raises(TypeError):
        K.form_kernel()


def test_create_scope_looks_scope_kernel_up_at_call(monkeypatch):
    k = build("def k(r: vx.Reg = 0): pass")
    scope = k.create_scope()
    assert type(scope) is K.ScopeKernel and scope.parent is k

    class Other(K.ScopeKernel):
        pass

    monkeypatch.setattr(K, "ScopeKernel", Other)
    assert type(k.create_scope()) is Other


vx = fn


class Device:
    """A kernel defined in a class body, as a method."""

    scale = 2

    @K.kernel
    def pulse(self: vx.Var, amp: vx.Var = 0.5):
        "one pulse"
        vx.wait(1e-7)

    @K.Kernel.wrap
    def plain(self: vx.Var, amp: vx.Var = 0.5):
        vx.wait(1e-7)


def test_kernel_called_on_an_instance_receives_the_instance():
    d = Device()
    k = d.pulse(0.25)
    assert type(k) is K.SimulationKernel
    assert k.func_args == (d, 0.25) and k.var_symbol == {"amp": 0.25, "self": d}
    k = d.plain(amp=0.75)
    assert type(k) is K.Kernel and k.func_args == (d,) and k.func_kwargs == {"amp": 0.75}
    assert k.var_symbol == {"amp": 0.75, "self": d}
    # called on the class, the first argument is whatever the caller gives
    assert Device.pulse(5).var_symbol == {"amp": 0.5, "self": 5}


def test_wrapper_keeps_the_attributes_of_the_function():
    def plain(n: 'int' = 1):
        "documented"

    plain.extra = "kept"
    wrapper = K.kernel(plain)
    for attr in ("__module__", "__name__", "__qualname__", "__doc__", "__annotations__"):
        assert getattr(wrapper, attr) == getattr(plain, attr)
    assert wrapper.__wrapped__ is plain and wrapper.extra == "kept"
    assert Device.pulse.__qualname__ == "Device.pulse" and Device.pulse.__doc__ == "one pulse"
    import inspect
    assert inspect.signature(wrapper) == inspect.signature(plain)


@pytest.mark.parametrize("entry, title", [
    (K.kernel, "kernel(func)"),
    (K.form_kernel, "form_kernel(func_str, args=None, kwargs=None)"),
    ("run_passes", "run_passes(kernel)"),
])
def test_help_titles_the_entry_points_by_the_names_users_call(entry, title):
    # Still the class methods bound to their classes, under the names the modules bind.
    import pydoc

    from tarvik.vexel import passchain

    if entry == "run_passes":
        entry = passchain.run_passes
        assert entry == passchain.PassPipeline.with_kernel
    text = pydoc.render_doc(entry, renderer=pydoc.plaintext).splitlines()
    # "<title> method of ..." (3.13: "<title> class method of ..."), then the docstring
    assert text[2].startswith(title + " ") and " method of " in text[2] and len(text[3]) > 40


@pytest.mark.parametrize("name, qualname, signature", [
    # The module's two entry points are class methods bound to their class.
    ("kernel", "SimulationKernel.kernel", "(func)"),
    ("form_kernel", "Kernel.form_kernel", "(func_str, args=None, kwargs=None)"),
    ("calc_base_clock", "calc_base_clock",
     "(da_srate=None, ad_srate=None, da_cycle_points=32, ad_cycle_points=16)"),
    ("Kernel", "Kernel", "(func=None, args=None, kwargs=None, src=None)"),
    ("SimulationKernel", "SimulationKernel", "(func=None, args=None, kwargs=None)"),
    ("ScopeKernel", "ScopeKernel", "(_kernel)"),
    ("VexelKernel", "VexelKernel", "(name, bases, attrs)"),
    ("KernelParseError", "KernelParseError", "(*args)"),
])
def test_entry_points_show_their_signature_and_docstring(name, qualname, signature):
    obj = getattr(K, name)
    assert (obj.__qualname__, str(inspect.signature(obj))) == (qualname, signature)
    assert obj.__doc__ and obj.__doc__ != type.__doc__


@pytest.mark.parametrize("member, signature", [
    (K.Kernel.__call__, "(self, /, *args, **kwargs)"),
    (K.Kernel._vx_func_on_if, "(self, /, call_node, if_node, *args)"),
    (K.Kernel._set_judge_symbol, "(self, /, left_node, right_node, node)"),
    (K.Kernel.visit_Compare, "(self, /, node)"),
    (K.Kernel._remove_tabs, "(source)"),
    (K.SimulateMixin.__init__, "(self, /, *args, **kwargs)"),
    (K.SimulateMixin._simulator, "(self, /)"),
    (K.ScopeKernel.from_kernel, "(_kernel)"),
])
def test_members_show_their_signature(member, signature):
    assert str(inspect.signature(member)) == signature
    assert "str." not in member.__qualname__
    assert getattr(member, "__module__", None) in (None, K.__name__)


@pytest.mark.parametrize("call, text", [
    (lambda: K.form_kernel(), "Kernel.form_kernel() missing 1 required positional argument: "
                              "'func_str'"),
    (lambda: K.Kernel().parse(1), "Kernel.parse() takes 1 positional argument but 2 were given"),
    (lambda: K.Kernel().visit_If(), "Kernel.visit_If() missing 1 required positional argument: "
                                    "'node'"),
    (lambda: K.Kernel()._vx_func_on_for(call_node=1),
     "Kernel._vx_func_on_for() missing 1 required positional argument: 'for_node'"),
    (lambda: K.Kernel(source="x"), "Kernel.__init__() got an unexpected keyword argument "
                                   "'source'"),
])
def test_argument_errors_name_the_method(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
