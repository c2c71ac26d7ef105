// Conditional blocks: ins_if / ins_else on a channel, the if block (InsIF) with its formula and
// jump layout, and the else block (InsElse).
#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

Name init_name("__init__");

constexpr Param kWaves[] = {{"freqs", "None"}, {"envelopes", "None"}};
constexpr Param kFormula[] = {{"formula"}};
constexpr Signature kInsIf{"InsChannel.ins_if", kFormula, Self::Instance};
constexpr Signature kInsElse{"InsChannel.ins_else", Self::Instance};
constexpr Signature kIfInit{"InsIF.__init__", kWaves, Self::Instance};
constexpr Param kChannel[] = {{"channel"}};
constexpr Signature kIfFromChannel{"InsIF.from_channel", kChannel, Self::Cls};
constexpr Signature kIfCompile{"InsIF._compile", Self::Instance};
constexpr Param kCaptureParams[] = {{"width"}, {"delay", "0"}};
constexpr Signature kIfCapture{"InsIF.capture", kCaptureParams, Self::Instance};
constexpr Signature kElseInit{"InsElse.__init__", kWaves, Self::Instance};
constexpr Signature kElseFromChannel{"InsElse.from_channel", kChannel, Self::Cls};
constexpr Signature kElseCapture{"InsElse.capture", kCaptureParams, Self::Instance};

// Forwards freqs and envelopes to the initialiser above `own` in self's class order, via
// super_call.
nb::object pass_init(nb::handle own, nb::handle self, const Bound& b) {
    PyObject* argv[3] = {b.get(0, Py_None).ptr(), b.get(1, Py_None).ptr(), nullptr};
    return super_call(own, self, init_name, Args{argv, 2, nullptr});
}

void append_to(nb::handle list, nb::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) != 0) host::rethrow();
}

// ---- ins_if / ins_else (InsChannel)
// ---------------------------------------------------------------

nb::object ins_if(nb::handle self, const Bound& b) {
    // The new block belongs to the channel owner_channel finds, not necessarily to `self`, so an
    // if opened inside a block still reads the owner's variables.
    nb::object owner = owning_channel(self);
    nb::object block = call(global(n::InsIF), n::from_channel, {owner});
    set(block, n::formula, b[0]);
    // The if block is appended to this builder's body. The if stack remembers it so a later
    // ins_else can pair with it.
    call(self, n::_append_ins, {block});
    call(get(self, n::if_stack), n::append, {block});
    return block;
}

nb::object ins_else(nb::handle self) {
    // ins_else is valid only right after ins_if: the builder's last entry must be an InsIF.
    nb::object last = get(self, n::last_ins);
    if (!isinstance_of(last, n::InsIF))
        host::raise_obj(
            PyExc_RuntimeError,
            concat({nb::str("The last call of ins_else must be ins_if, not "), str_of_type(last)}));
    nb::object stack = get(self, n::if_stack);
    if (!host::truth(stack)) host::raise(PyExc_RuntimeError, "Please call if before calling else");
    nb::object owner = owning_channel(self);
    // The else block is not appended to the body. It is reached only through the if block's
    // ins_else attribute, which if_compile reads.
    nb::object else_block = call(global(n::InsElse), n::from_channel, {owner});
    // Popping pairs the else block with the most recently opened if block that has no else block
    // yet.
    nb::object if_block = call(stack, n::pop);
    set(else_block, n::_if, if_block);
    set(if_block, n::ins_else, else_block);
    return else_block;
}

// ---- InsIF
// ---------------------------------------------------------------------------------------

nb::object if_init(nb::handle self, const Bound& b) {
    pass_init(state().if_block, self, b);
    set(self, n::channel, nb::none());
    set(self, n::key_ins, nb::none());
    set(self, n::ins_else, nb::none());
    return nb::none();
}

// Reading the property always raises, naming the runtime class, for example "InsIF.formula is a
// static property".
nb::object formula_get(nb::handle self) {
    static Name name("__name__");
    nb::object cls_name = get((PyObject*)Py_TYPE(self.ptr()), name);
    host::raise_obj(PyExc_RuntimeError,
                    concat({cls_name, nb::str(".formula is a static property")}));
}

// Spaces are removed and the text is split on "==", so "a == 3" becomes ["a", "3"]. Anything other
// than exactly two parts, such as "a==3==4", is refused.
void formula_set(nb::handle self, nb::handle value) {
    State& st = state();
    require_str(value, "InsIF.formula", "formula");
    nb::object blank = nb::str(" "), nothing = nb::str("");
    nb::object text = host::steal(PyUnicode_Replace(value.ptr(), blank.ptr(), nothing.ptr(), -1));
    nb::object op = nb::str("==");
    nb::object parts = host::steal(PyUnicode_Split(text.ptr(), op.ptr(), -1));
    if (PyList_GET_SIZE(parts.ptr()) != 2)
        host::raise(PyExc_RuntimeError, "The format of formula should be [name] == [value]");
    nb::object name = nb::borrow(PyList_GET_ITEM(parts.ptr(), 0));
    nb::object value_text = nb::borrow(PyList_GET_ITEM(parts.ptr(), 1));

    // A name in the channel's symbol_set is a register variable; otherwise it must be one of the
    // judge bits in ch_judge_name.
    nb::object table = get(get(self, n::channel), n::symbol_set);
    int is_var = PySequence_Contains(table.ptr(), name.ptr());
    if (is_var < 0) host::rethrow();
    nb::object key;
    if (is_var) {
        nb::object reg = host::steal(PyObject_GetItem(table.ptr(), name.ptr()));
        nb::object tag = fresh_tag(self);
        // The value text is parsed as a base-10 integer, so text like "3x" fails here before any
        // range check.
        nb::object v = host::steal(PyLong_FromUnicodeObject(value_text.ptr(), 10));
        check_condition_value(self, value, v);
        // The target stays None until if_compile aims it at the first command of the if body.
        key = make_cmd(n::QInsJumpWithReg, tag, {&n::kw_reg, &n::kw_value, &n::target},
                       {reg, v, nb::none()});
    } else {
        nb::object judges = get(self, n::ch_judge_name);
        int is_judge = PySequence_Contains(judges.ptr(), name.ptr());
        if (is_judge < 0) host::rethrow();
        if (!is_judge)
            host::raise_obj(PyExc_RuntimeError, concat({nb::str("The specified variable "), name,
                                                        nb::str(" does not exist")}));
        nb::object v = host::steal(PyLong_FromUnicodeObject(value_text.ptr(), 10));
        // For a judge bit, the value must equal 0 or 1. The second comparison runs only when the
        // first is false.
        int zero = PyObject_RichCompareBool(v.ptr(), st.zero.ptr(), Py_EQ);
        int one = zero ? 0 : PyObject_RichCompareBool(v.ptr(), st.one.ptr(), Py_EQ);
        if (zero < 0 || one < 0) host::rethrow();
        if (!zero && !one)
            host::raise_obj(
                PyExc_RuntimeError,
                concat({nb::str("The format of formula [name] == [value], value should in [0, 1], "
                                "not "),
                        value_text}));
        nb::object entry = host::steal(PyObject_GetItem(judges.ptr(), name.ptr()));
        nb::object mask, bit;
        host::unpack_pair(entry, mask, bit);
        // The 0 or 1 is shifted into the judge bit's position. FREQ_3 == 1 gives value 8 with mask
        // 8; FREQ_3 == 0 gives value 0 with mask 8.
        nb::object shifted = host::steal(PyNumber_Lshift(v.ptr(), bit.ptr()));
        key = make_cmd(n::QInsJumpWithJudge, fresh_tag(self),
                       {&n::kw_value, &n::kw_mask, &n::target}, {shifted, mask, nb::none()});
    }
    set(self, n::key_ins, key);
}

// Each wait gets its own fresh tag, so no two commands in the layout share a jump target.
nb::object new_wait(nb::handle self) { return make_cmd(n::QInsWait, fresh_tag(self)); }

// The if layout: wait, conditional jump, 2 waits, the else part (at least 3 commands), wait,
// jump over the if body, 2 waits, the if body, the end placeholder.
nb::object if_compile(nb::handle self) {
    nb::list if_group = flatten(self);
    nb::object else_block = get(self, n::ins_else);
    nb::object else_group;
    // Any else_block value that is not an InsElse, including None, gives an empty else part.
    if (isinstance_of(else_block, n::InsElse))
        else_group = host::steal(PySequence_List(call(else_block, n::_compile).ptr()));
    else
        else_group = nb::list();
    while (PyList_GET_SIZE(else_group.ptr()) <= 2) append_to(else_group, new_wait(self));
    // Each group is held as it stands once complete: the reads and records below run host
    // code, which may find the lists and change them.
    std::vector<nb::object> else_cmds = list_items(else_group);
    // The end placeholder makes sure the if group is never empty. compile() later drops it and
    // moves jumps aimed at it onto the command that follows it.
    nb::object end_ph = make_cmd(n::QInsPlaceholder, fresh_tag(self));
    append_to(if_group, end_ph);
    std::vector<nb::object> if_cmds = list_items(if_group);
    nb::object key_ins = get(self, n::key_ins);
    set(key_ins, n::target, get(if_cmds.front(), n::tag));
    // The unconditional jump after the else part aims at the end placeholder, skipping the whole
    // if body.
    nb::object jump =
        make_cmd(n::QInsJump, fresh_tag(self), {&n::target}, {get(if_cmds.back(), n::tag)});
    nb::list out;
    // With empty if and else parts, the layout holds 12 commands: wait, key jump, two waits, three
    // padding waits, wait, jump, two waits and the placeholder.
    append_to(out, new_wait(self));
    append_to(out, key_ins);
    append_to(out, new_wait(self));
    append_to(out, new_wait(self));
    for (const nb::object& cmd : else_cmds) append_to(out, cmd);
    append_to(out, new_wait(self));
    append_to(out, jump);
    append_to(out, new_wait(self));
    append_to(out, new_wait(self));
    for (const nb::object& cmd : if_cmds) append_to(out, cmd);
    return out;
}

// Serves as capture for both InsIF and InsElse and always raises, whatever the width and delay.
nb::object branch_capture(nb::handle, const Bound&) {
    host::raise(PyExc_RuntimeError, "Capture is not allowed to call in a branch structure");
}

// ---- InsElse
// ------------------------------------------------------------------------------------------

nb::object else_init(nb::handle self, const Bound& b) {
    pass_init(state().else_block, self, b);
    set(self, n::channel, nb::none());
    set(self, n::_if, nb::none());
    return nb::none();
}

// Maps FREQ_0 to FREQ_5 to (mask, bit) pairs, for example FREQ_5 to (32, 5). formula_set unpacks
// each entry in that order.
nb::dict judge_table() {
    nb::dict table;
    for (int bit = 0; bit < 6; ++bit) {
        nb::object key = host::steal(PyUnicode_FromFormat("FREQ_%d", bit));
        table[key] = nb::make_tuple(1 << bit, bit);
    }
    return table;
}

}  // namespace

// cls.from_channel(channel): cls() with its channel set.
nb::object from_channel(nb::handle cls, const Bound& b) {
    // cls() runs with no arguments, so the block's freqs and envelopes are None and its own tables
    // start empty.
    nb::object block = host::steal(PyObject_CallNoArgs(cls.ptr()));
    set(block, n::channel, b[0]);
    return block;
}

const char* const kFromChannelDoc =
    "A new block of this class, made without arguments, with its `channel` set.\n\n"
    "channel: the InsChannel that owns the block (its frames, envelopes and variables).";

// Called from build_channel while InsChannel is being built.
void add_if_ops(host::ClassBuilder& b) {
    b.method<kInsIf, ins_if>(
         "Opens an if block and appends it to this builder; returns it (an InsIF).\n\n"
         "formula: the condition, \"name == value\" (str): a variable of the channel and an "
         "integer 0 to 4294967295, or a judge bit FREQ_0 to FREQ_5 and 0 or 1.\n\nRaises "
         "RuntimeError for a formula of another shape or a name that is neither.")
        .method<kInsElse, ins_else>(
            "Opens the else block of the if block appended last to this builder; returns it "
            "(an InsElse). Raises RuntimeError when the last entry is not an if block.");
}

// Both classes derive from st.channel, so this must run after build_channel.
void build_if_blocks(State& st) {
    nb::handle type = (PyObject*)&PyType_Type;
    {
        host::ClassBuilder b(
            kModuleName, "InsIF",
            "An if block: its commands run when the condition set through `formula` holds. "
            "Made by InsChannel.ins_if; takes commands like any builder.\n\n"
            "freqs, envelopes: passed on to InsChannel (blocks are made with None).");
        // ch_judge_name is a class attribute; formula_set reads it through the instance.
        b.attr("ch_judge_name", judge_table())
            .method<kIfInit, if_init>("Builds the block with no channel, condition or else "
                                      "block.");
        add_from_channel<kIfFromChannel>(b);
        b.property<formula_get, formula_set>(
             "formula",
             "The condition, write only: \"name == value\" (str) makes the block's conditional "
             "jump. Reading it raises RuntimeError.")
            .method<kIfCompile, if_compile>(
                "The block's layout (a new list): the conditional jump, the else part, a jump "
                "over the if part, the if part.")
            .method<kIfCapture, branch_capture>(
                "Refused: raises RuntimeError, no capture can be placed in a branch.\n\n"
                "width: a capture length in seconds.\ndelay: a probe delay in seconds.");
        // InsIF subclasses InsChannel, so blocks accept every builder method, including nested
        // ins_if.
        st.if_block = b.make(type, nb::make_tuple(st.channel));
        bind_global("InsIF", st.if_block);
    }
    {
        host::ClassBuilder b(kModuleName, "InsElse",
                             "The else block of an if block: its commands run when the "
                             "condition does not hold. Made by InsChannel.ins_else.\n\n"
                             "freqs, envelopes: passed on to InsChannel (blocks are made with "
                             "None).");
        b.method<kElseInit, else_init>("Builds the block with no channel and no if block.");
        add_from_channel<kElseFromChannel>(b);
        b.method<kElseCapture, branch_capture>(
            "Refused: raises RuntimeError, no capture can be placed in a branch.\n\n"
            "width: a capture length in seconds.\ndelay: a probe delay in seconds.");
        st.else_block = b.make(type, nb::make_tuple(st.channel));
        bind_global("InsElse", st.else_block);
    }
}

}  // namespace qbuilder
