"""IRBase and GenTagMixin: tags, bookkeeping attributes, abstract refusal, text protocol."""

import abc
import re

import numpy as np

import pytest

import tarvik.vexel.opnodes as ops

TAG = re.compile(r"[0-9a-f]{10}\Z")


class Text(ops.FixIR):
    """A node whose text and check are set per instance; records the calls it gets."""

    def __init__(self, text="", **kw):
        super().__init__(**kw)
        self.text = text
        self.calls = []

    def _check_attr(self):
        self.calls.append("check")

    def _pack_cmd(self):
        self.calls.append("pack")
        return self.text


def test_tags_are_ten_fresh_lowercase_hex_digits():
    a, b = ops.FixIR(), ops.FixIR()
    assert TAG.match(a.tag) and TAG.match(b.tag) and a.tag != b.tag
    first, second = a.generate_tag, a.generate_tag
    assert TAG.match(first) and first != second
    assert a.tag == a.tag  # stored once, not re-drawn on read


def test_tags_spread_over_every_hex_digit():
    # 40 random bits: over many tags every digit shows in every position.
    tags = [ops.FixIR().tag for _ in range(2000)]
    assert len(set(tags)) == len(tags)
    for pos in range(10):
        assert {t[pos] for t in tags} == set("0123456789abcdef")


def test_generate_tag_is_read_only():
    with pytest.raises(AttributeError):
        ops.FixIR().generate_tag = "0123456789"


def test_base_attributes_in_order(kernel):
    node = ops.FixIR(kernel=kernel, unused=1)
    assert list(vars(node)) == ["tag", "real_wait_time", "line", "kernel", "index_map"]
    assert node.real_wait_time == 0 and node.line == 0
    assert node.kernel is kernel and node.index_map == {}
    assert ops.FixIR().kernel is None


@pytest.mark.parametrize(
    "build",
    [
        lambda kw: ops.FixIR(**kw),
        lambda kw: ops.IRFrame(1e8, 0, 0, **kw),
        lambda kw: ops.IREnvelope(np.zeros(2), None, 1, **kw),
        lambda kw: ops.IRComplexEnvelope([0.0], [0.0], **kw),
        lambda kw: ops.IRArbWaveform("w", np.zeros(2), **kw),
    ],
)
def test_any_number_of_unread_keywords_reaches_the_base(kernel, build):
    unread = {f"option_{i}": i for i in range(40)}
    node = build({**unread, "kernel": kernel, **{f"more_{i}": i for i in range(5)}})
    assert node.kernel is kernel
    assert not set(unread) & set(vars(node))


def test_each_node_has_its_own_index_map():
    a, b = ops.FixIR(), ops.FixIR()
    a.index_map["t"] = 1
    assert b.index_map == {}


def test_generate_tag_override_is_read_once():
    class Fixed(ops.FixIR):
        reads = 0

        @property
        def generate_tag(self):
            type(self).reads += 1
            return "fixedtag00"

    assert Fixed().tag == "fixedtag00" and Fixed.reads == 1


def test_class_shapes():
    assert ops.GenTagMixin.__bases__ == (object,)
    assert ops.IRBase.__bases__ == (ops.GenTagMixin, abc.ABC)
    assert type(ops.IRBase) is abc.ABCMeta
    assert ops.IRBase.__module__ == "tarvik.vexel.opnodes"
    assert vars(ops.IRBase)["__doc__"].startswith("Abstract base of every IR node")
    members = [k for k in vars(ops.IRBase) if k != "_abc_impl"]
    assert [k for k in members if not k.startswith("__") or k in (
        "__init__", "__repr__", "__str__", "__format__", "__len__")] == [
        "__init__", "__repr__", "__str__", "__format__", "__len__",
        "_pack_cmd", "_check_attr", "overhead", "wait_time"]
    assert "__bool__" not in vars(ops.IRBase)


@pytest.mark.parametrize("cls", [ops.GenTagMixin, ops.IRBase, ops.PreIR, ops.IRFrame])
def test_class_namespace_opens_with_module(cls):
    # As a class statement leaves it: __module__ first, then the body in order.
    assert list(vars(cls))[0] == "__module__"


def test_irbase_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        ops.IRBase()


OPERATIONS = {
    "_pack_cmd": lambda self: "",
    "_check_attr": lambda self: None,
    "overhead": property(lambda self: 0),
    "wait_time": property(lambda self: 0),
}


@pytest.mark.parametrize("left_out", sorted(OPERATIONS))
def test_subclass_missing_an_operation_is_refused(left_out):
    ns = {k: v for k, v in OPERATIONS.items() if k != left_out}
    cls = type(ops.IRBase)("Partial", (ops.IRBase,), ns)
    with pytest.raises(TypeError, match=left_out):
        cls()
    assert type(ops.IRBase)("Whole", (ops.IRBase,), dict(OPERATIONS))().tag


def test_constructor_is_keyword_only():
    with pytest.raises(TypeError, match=r"takes 1 positional argument but 2 were given"):
        ops.IRBase.__init__(ops.FixIR(), 1)


def test_str_checks_then_packs_every_time():
    node = Text("nop")
    assert str(node) == "nop" and str(node) == "nop"
    assert node.calls == ["check", "pack", "check", "pack"]


def test_printing_reads_current_attributes():
    node = Text("a")
    assert str(node) == "a"
    node.text = "witi 5"
    assert str(node) == "witi 5" and len(node) == 6


@pytest.mark.parametrize(
    "text, spec, expected",
    [
        ("nop", " <12", "nop         "),
        ("a longer line here", " <12", "a longer line here"),
        ("nop", ">5", "  nop"),
        ("", " <3", "   "),
    ],
)
def test_format_pads_the_text(text, spec, expected):
    assert format(Text(text), spec) == expected
    assert f"{Text(text):{spec}}" == expected


def test_format_spec_by_keyword_and_argument_errors():
    node = Text("nop")
    assert node.__format__(format_spec=">5") == "  nop"
    for call, message in [
        (lambda: node.__format__(), "missing 1 required positional argument: 'format_spec'"),
        (lambda: node.__format__("", ""), "takes 2 positional arguments but 3 were given"),
        (lambda: node.__format__("", format_spec=""),
         "got multiple values for argument 'format_spec'"),
        (lambda: node.__format__(spec=""), "got an unexpected keyword argument 'spec'"),
    ]:
        with pytest.raises(TypeError) as err:
            call()
        assert str(err.value) == "IRBase.__format__() " + message


class Spec(str):
    pass


@pytest.mark.parametrize("spec, message", [
    (5, "format() argument 2 must be str, not int"),
    (None, "format() argument 2 must be str, not None"),
    (b" <5", "format() argument 2 must be str, not bytes"),
])
def test_format_spec_that_is_not_text(spec, message):
    node = Text("nop")
    with pytest.raises(TypeError) as err:
        node.__format__(spec)
    assert str(err.value) == message
    with pytest.raises(TypeError) as err:
        node.__format__(format_spec=spec)
    assert str(err.value) == message
    # A text node's spec may be a subclass of str.
    assert node.__format__(Spec(">5")) == "  nop"


def test_len_counts_code_points_and_gives_truth():
    assert len(Text("脉冲 x")) == 4
    assert len(Text(" ")) == 1 and bool(Text(" ")) is True
    assert len(Text("")) == 0 and bool(Text("")) is False


def test_repr_shows_class_tag_and_text():
    node = Text("nop")
    node.tag = "0123456789"
    assert repr(node) == "<Text: 0123456789>: nop"
    node.text = ""
    assert repr(node) == "<Text: 0123456789>: "


class Boom(Exception):
    pass


@pytest.mark.parametrize("op", [str, len, repr, bool, lambda n: format(n, " <9")])
def test_check_errors_propagate_unchanged(op):
    class Failing(ops.FixIR):
        def _check_attr(self):
            raise Boom("bad target")

    with pytest.raises(Boom, match="bad target"):
        op(Failing())


def test_pack_cmd_must_return_text():
    class Number(ops.FixIR):
        def _pack_cmd(self):
            return 5

    with pytest.raises(TypeError, match="non-string"):
        str(Number())


def test_nodes_take_any_attribute():
    node = ops.FixIR()
    node.amp = 3
    node.envelope_slice = slice(0, 4)
    node.tag = "x"
    assert (node.amp, node.envelope_slice, node.tag) == (3, slice(0, 4), "x")


# Each text operation, and what it gives for a node whose str() is `text`.
TEXT_OPERATIONS = {
    "format": (lambda n: format(n, ""), lambda text: text),
    "len": (len, len),
    "repr": (lambda n: repr(n).partition(">: ")[2], lambda text: text),
}


@pytest.mark.parametrize("name", TEXT_OPERATIONS)
def test_text_follows_the_str_in_effect(name, monkeypatch, kernel):
    op, want = TEXT_OPERATIONS[name]

    class Own(Text):
        def __str__(self):
            return "own"

    class Inherited(Own):
        pass

    frame = ops.IRFrame(1e8, 0, 0, kernel=kernel)
    assert op(frame) == want("fmsi 0b" + "0" * 31 + "1 53687091 0")
    monkeypatch.setattr(ops.IRFrame, "__str__", lambda self: "patched")
    for node, text in [(Own(), "own"), (Inherited(), "own"), (frame, "patched")]:
        assert str(node) == text
        assert op(node) == want(text)


@pytest.mark.parametrize("name", TEXT_OPERATIONS)
@pytest.mark.parametrize("owner", ["PreIR", "IRFrame"])
def test_text_through_a_str_borrowed_from_an_unrelated_node_class(name, owner):
    # The host refuses a method descriptor on an object outside its class; so does the text.
    class Borrowed(ops.FixIR):
        __str__ = vars(getattr(ops, owner))["__str__"]

    message = f"descriptor '__str__' for '{owner}' objects doesn't apply to a 'Borrowed' object"
    for call in (str, TEXT_OPERATIONS[name][0]):
        with pytest.raises(TypeError) as err:
            call(Borrowed())
        assert str(err.value) == message
