"""Program text: word numbering as the assembler packs words, the tag maps, the layout."""

import numpy as np
import pytest

import tarvik.vexel._translate as tr
import tarvik.vexel.opnodes as ops

SUFFIX = "# seq idx tag "


def lines_of(program):
    return program.split("\n")


def test_worked_example(kernel, play):
    frame = ops.IRFrame(1e8, 0, 0, kernel=kernel)
    n1, n2 = ops.IRNop(), ops.IRNop()
    p = play()
    jump = ops.IRJumpImmNormal(target=n1, kernel=kernel)
    nodes = [frame, n1, p, n2, jump]
    program = tr.NormalTranslator().gen_program(nodes, kernel)
    L = len(str(frame))
    assert L >= len(str(p))
    lines = lines_of(program)
    assert len(lines) == 5
    assert lines[0] == str(frame) + " " * 8 + SUFFIX + "0"
    assert lines[1] == "nop" + " " * (L + 5) + SUFFIX + "1"
    assert lines[4] == "jali $2" + " " * (L + 1) + SUFFIX + "4"
    assert kernel.instr_target_map == {
        frame.tag: 0, n1.tag: 2, p.tag: 3, n2.tag: 5, jump.tag: 6}
    assert nodes == [frame, n1, p, n2, jump]
    shared = frame.index_map
    assert shared == kernel.instr_target_map and shared is not kernel.instr_target_map
    assert all(node.index_map is shared for node in nodes)


def test_words_follow_the_mnemonic_of_each_line(kernel, play):
    # plyic, prot and pth take two words, like plyi; an empty or blank text takes none.
    nodes = [
        play(cls=ops.IRPlaycImm),
        ops.IRWaitPoints(64, kernel=kernel),
        ops.IRProt([0], 0.5, kernel=kernel),
        ops.IRAdd(),
        ops.IRPth([0], 0.5, kernel=kernel),
        ops.IRTimingPlaceholder(),
        ops.IRNop(),
    ]
    target = nodes[-1]
    nodes.append(ops.IRJumpImmNormal(target=target, kernel=kernel))
    program = tr.NormalTranslator().gen_program(nodes, kernel)
    m = kernel.instr_target_map
    assert [m[n.tag] for n in nodes] == [0, 2, 2, 4, 4, 6, 6, 7]
    assert lines_of(program)[-1].startswith("jali $6 ")


def test_ddr_lines_take_two_words(kernel):
    wave = ops.IRArbWaveform("w", np.zeros(8))
    load, ply, nop = ops.IRLoadDDRImm(wave, kernel=kernel), ops.IRPlayDDRImm(wave, kernel=kernel), ops.IRNop()
    tr.NormalTranslator().gen_program([load, ply, nop], kernel)
    assert [kernel.instr_target_map[n.tag] for n in (load, ply, nop)] == [0, 2, 4]


def test_empty_text_line_and_single_line(kernel):
    wp = ops.IRWaitPoints(64, kernel=kernel)
    program = tr.NormalTranslator().gen_program([ops.IRNop(), wp], kernel)
    assert lines_of(program) == ["nop" + " " * 8 + SUFFIX + "0", " " * 11 + SUFFIX + "1"]
    assert tr.NormalTranslator().gen_program([ops.IRNop()], kernel) == "nop" + " " * 8 + SUFFIX + "0"


def test_later_carrier_of_a_tag_wins(kernel):
    a, b, c = ops.IRNop(), ops.IRNop(), ops.IRNop()
    c.tag = a.tag
    tr.NormalTranslator().gen_program([a, b, c], kernel)
    assert kernel.instr_target_map == {a.tag: 2, b.tag: 1}


def test_envelope_left_in_the_list_does_not_widen_the_column(kernel):
    env = ops.IREnvelope(np.zeros(1000), kernel=kernel)
    program = tr.NormalTranslator().gen_program([env, ops.IRNop()], kernel)
    assert lines_of(program) == [" " * 11 + SUFFIX + "0", "nop" + " " * 8 + SUFFIX + "1"]
    assert tr.NormalTranslator.get_longest_len([env]) == 0
    assert tr.NormalTranslator().get_longest_len([env, ops.IRNop()]) == 3


def test_get_longest_len_of_nothing_is_the_hosts_error():
    with pytest.raises(ValueError) as err:
        tr.NormalTranslator.get_longest_len([])
    with pytest.raises(ValueError) as host:
        max([])
    assert str(err.value) == str(host.value)


def test_empty_list_gives_empty_text_and_keeps_the_map(kernel):
    kernel.instr_target_map["x"] = 7
    assert tr.NormalTranslator().gen_program([], kernel) == ""
    assert kernel.instr_target_map == {"x": 7}


def test_translating_twice_keeps_the_union(kernel):
    a, b = ops.IRNop(), ops.IRNop()
    t = tr.NormalTranslator()
    t.gen_program([a, b], kernel)
    t.gen_program([b], kernel)
    assert kernel.instr_target_map == {a.tag: 0, b.tag: 0}


def test_gen_program_refuses_other_sequences(kernel):
    with pytest.raises(TypeError, match="ir_list"):
        tr.NormalTranslator().gen_program((ops.IRNop(),), kernel)


def test_overridden_get_longest_len_sets_the_width(kernel):
    class Wide(tr.NormalTranslator):
        @staticmethod
        def get_longest_len(ir_list):
            return 2

    assert Wide().gen_program([ops.IRNop()], kernel) == "nop" + " " * 7 + SUFFIX + "0"


# ---- jump targets through placeholders


def conditional(kernel):
    return ops.IRJumpConditional(register_idx=1, judge_result=1, feedback_chnl=0, kernel=kernel)


def marker(tag):
    p = ops.IRPlaceholder()
    p.tag = tag
    return p


def jump_text(node):
    return str(node).split("$")[1]


def test_if_else_layout_lands_both_jumps(kernel):
    jc = conditional(kernel)
    ji = ops.IRJumpInside()
    else_nop, if_nop, after = ops.IRNop(), ops.IRNop(), ops.IRNop()
    nodes = [jc, else_nop, ji, marker(jc.tag), if_nop, marker(ji.tag), after]
    program = tr.NormalTranslator().gen_program(nodes, kernel)
    lines = lines_of(program)
    assert len(lines) == 5
    assert jump_text(jc) == "3" and lines[0].startswith(str(jc) + " ")
    assert jump_text(ji) == "4"


def test_if_without_else_and_with_empty_body(kernel):
    # Adjacent placeholders: both jumps land on the node after them.
    jc = conditional(kernel)
    ji = ops.IRJumpInside()
    after = ops.IRNop()
    tr.NormalTranslator().gen_program([jc, ji, marker(jc.tag), marker(ji.tag), after], kernel)
    assert jump_text(jc) == "2" and jump_text(ji) == "2"


def test_placeholder_at_the_end_lands_past_the_last_word(kernel, play):
    jc = conditional(kernel)
    ji = ops.IRJumpInside()
    p = play()
    tr.NormalTranslator().gen_program([jc, ji, marker(jc.tag), p, marker(ji.tag)], kernel)
    assert jump_text(jc) == "2" and jump_text(ji) == "4"


def test_two_ifs_in_a_row(kernel):
    jc1, ji1 = conditional(kernel), ops.IRJumpInside()
    jc2, ji2 = conditional(kernel), ops.IRJumpInside()
    a, b, c = ops.IRNop(), ops.IRNop(), ops.IRNop()
    nodes = [jc1, ji1, marker(jc1.tag), a, marker(ji1.tag),
             jc2, ji2, marker(jc2.tag), b, marker(ji2.tag), c]
    tr.NormalTranslator().gen_program(nodes, kernel)
    # words: jc1 0, ji1 1, a 2, jc2 3, ji2 4, b 5, c 6
    assert [jump_text(j) for j in (jc1, ji1, jc2, ji2)] == ["2", "3", "5", "6"]


def test_loop_back_jump_lands_on_the_second_copy(kernel, play):
    a, b = play(), ops.IRNop()
    a2, b2 = play(), ops.IRNop()
    loop = ops.IRPlaceholder()
    jump = ops.IRJumpImmNormal(target=loop, kernel=kernel)
    tr.NormalTranslator().gen_program([a, b, loop, a2, b2, jump], kernel)
    assert jump_text(jump) == "3"  # a: 0-1, b: 2, a2: 3
    assert kernel.instr_target_map[loop.tag] == 3


def test_node_after_a_placeholder_stays_reachable_by_its_own_tag(kernel):
    p = ops.IRPlaceholder()
    y = ops.IRNop()
    own = y.tag
    jump = ops.IRJumpImmNormal(target=y, kernel=kernel)
    tr.NormalTranslator().gen_program([ops.IRNop(), p, y, jump], kernel)
    assert kernel.instr_target_map[own] == 1
    assert kernel.instr_target_map[p.tag] == 1
    assert jump_text(jump) == "1"


class Tag(str):
    """A tag of another type than str that compares and hashes as its text."""


@pytest.mark.parametrize("retag", ["none", "all", "last"])
def test_tags_of_other_types_count_as_their_text(kernel, retag):
    # A node after a marker takes the marker's tag, its own staying reachable, unless its own
    # tag pairs it with another node: the conditional jump after the loop marker shares its tag
    # with its own marker, and keeps it.
    jc = conditional(kernel)
    ji = ops.IRJumpInside()
    a, b, c = ops.IRNop(), ops.IRNop(), ops.IRNop()
    nodes = [marker("00000000aa"), jc, a, ji, marker(jc.tag), b, marker(ji.tag), c]
    if retag != "none":
        for node in nodes if retag == "all" else [c]:
            node.tag = Tag(node.tag)
    own_b, own_c = b.tag, c.tag
    tr.NormalTranslator().gen_program(nodes, kernel)
    # words: jc 0, a 1, ji 2, b 3, c 4
    assert jump_text(jc) == "3" and jump_text(ji) == "4"
    assert b.tag == jc.tag and c.tag == ji.tag and jc.tag != "00000000aa"
    assert kernel.instr_target_map[own_b] == 3 and kernel.instr_target_map[own_c] == 4
    assert kernel.instr_target_map["00000000aa"] == 0


class Line(ops.IRAdd):
    """A node printing whatever line it is given (a stand-in for a caller's own node class)."""

    def __init__(self, text):
        super().__init__()
        self.text = text

    def _pack_cmd(self):
        return self.text(self) if callable(self.text) else self.text


def test_nodes_of_one_class_may_print_different_statements(kernel):
    one, two, target = Line("nop"), Line("prot 0x1 1 1"), ops.IRNop()
    jump = ops.IRJumpImmNormal(target=target, kernel=kernel)
    program = tr.NormalTranslator().gen_program([one, two, target, jump], kernel)
    assert [kernel.instr_target_map[n.tag] for n in (one, two, target, jump)] == [0, 1, 3, 4]
    assert lines_of(program)[3].startswith("jali $3 ")


def test_words_that_follow_the_targets_are_refused(kernel):
    later = ops.IRNop()
    # Two words while the next node sits at an odd word, one word otherwise: no layout holds.
    flip = Line(lambda self: "prot 0x1 1 1" if self.index_map.get(later.tag, 1) % 2 else "nop")
    with pytest.raises(RuntimeError, match="jump targets"):
        tr.NormalTranslator().gen_program([flip, later], kernel)


def test_a_node_may_translate_another_program_while_it_prints(kernel, make_kernel):
    other = make_kernel()
    inner_nop = ops.IRNop()
    inner = []

    def text(self):
        inner.append(tr.NormalTranslator().gen_program([inner_nop, ops.IRNop()], other))
        return "prot 0x1 1 1"

    outer, after = Line(text), ops.IRNop()
    program = tr.NormalTranslator().gen_program([outer, after], kernel)
    assert kernel.instr_target_map == {outer.tag: 0, after.tag: 2}
    assert other.instr_target_map[inner_nop.tag] == 0 and inner_nop.index_map is not after.index_map
    assert lines_of(program)[1].startswith("nop ") and inner and all(t.count("\n") == 1 for t in inner)


# ---- lines printed once per node, and the layout through len() and format() of other nodes


class Measured(tr.NormalTranslator):
    """The width through an override that answers as the class does: every node is printed by
    len() and by format()."""

    def get_longest_len(self, ir_list):
        return tr.NormalTranslator.get_longest_len(ir_list)


def mixed_nodes(kernel, play):
    frame = ops.IRFrame(1e8, 0.5, 3, kernel=kernel)
    first = ops.IRNop()
    nodes = [frame, first, play(), ops.IRDelay(400e-9, kernel=kernel),
             ops.IRCapture([1, 2], 1e-6, 0.0, 0.0, kernel=kernel), ops.IRNop(),
             ops.IRJumpImmNormal(target=first, kernel=kernel)]
    # 9 words a copy; the last copy of nodes[5] (the later carrier of its tag) is word 34
    return nodes * 4 + [ops.IRJumpImmNormal(target=nodes[5], kernel=kernel)]


def test_plain_nodes_print_as_through_len_and_format(kernel, make_kernel, play):
    ours = tr.NormalTranslator().gen_program(mixed_nodes(kernel, play), kernel)
    other = make_kernel()
    theirs = Measured().gen_program(mixed_nodes(other, play), other)
    assert ours == theirs
    width = len(str(ops.IRFrame(1e8, 0.5, 3, kernel=kernel))) + 8
    lines = lines_of(ours)
    assert len(lines) == 29 and lines[-1] == "jali $34".ljust(width) + SUFFIX + "28"
    assert sorted(kernel.instr_target_map.values()) == sorted(other.instr_target_map.values())


@pytest.mark.parametrize("text", ["été", "汉字 1", "\U0001f600"])
def test_texts_beyond_ascii_are_padded_by_characters(kernel, text):
    odd = ops.IRNop()
    odd._pack_cmd = lambda: text
    program = tr.NormalTranslator().gen_program([ops.IRNop(), odd], kernel)
    width = max(3, len(text)) + 8
    assert program == "nop".ljust(width) + SUFFIX + "0\n" + text.ljust(width) + SUFFIX + "1"


def test_a_changed_node_class_prints_through_its_own_format(kernel, monkeypatch):
    class Nop(ops.IRNop):
        pass

    monkeypatch.setattr(Nop, "__format__", lambda self, spec: "<" + format(str(self), spec))
    monkeypatch.setattr(Nop, "__len__", lambda self: 1)
    program = tr.NormalTranslator().gen_program([ops.IRNop(), Nop()], kernel)
    assert program == "nop" + " " * 8 + SUFFIX + "0\n" + "<nop" + " " * 8 + SUFFIX + "1"


def test_a_changed_opnodes_class_prints_through_its_own_format(kernel, monkeypatch):
    # Run last in this file: the class stays changed (to equal attributes) after the test.
    monkeypatch.setattr(ops.IRNop, "__format__", lambda self, spec: "<" + format(str(self), spec))
    program = tr.NormalTranslator().gen_program([ops.IRNop()], kernel)
    assert program == "<nop" + " " * 8 + SUFFIX + "0"
