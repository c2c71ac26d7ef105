// Loop blocks: ins_loop on a channel and the counted loop (InsLoop) with its layout: counter set
// to 0, the body, the increment, the exit jump, the jump back and the closing waits.
#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

// The name looked up on the classes after InsLoop when loop_init hands freqs and envelopes on to
// its base's constructor.
Name init_name("__init__");

// Appends through PyList_Append, so `list` must be a real list; a failed append becomes the
// pending Python exception, rethrown.
void append_to(nb::handle list, nb::handle item) {
    if (PyList_Append(list.ptr(), item.ptr()) != 0) host::rethrow();
}

// ---- ins_loop (InsChannel)
// -------------------------------------------------------------------------

constexpr Param kTimes[] = {{"times"}};
constexpr Signature kInsLoop{"InsChannel.ins_loop", kTimes, Self::Instance};
constexpr Param kWaves[] = {{"freqs", "None"}, {"envelopes", "None"}};
constexpr Signature kInit{"InsLoop.__init__", kWaves, Self::Instance};
constexpr Signature kEnter{"InsLoop.__enter__", Self::Instance};
constexpr Param kExitParams[] = {{"exc_type"}, {"exc_val"}, {"exc_tb"}};
constexpr Signature kExit{"InsLoop.__exit__", kExitParams, Self::Instance};
constexpr Param kChannel[] = {{"channel"}};
constexpr Signature kFromChannel{"InsLoop.from_channel", kChannel, Self::Cls};
constexpr Param kCaptureParams[] = {{"width"}, {"delay", "0"}};
constexpr Signature kCapture{"InsLoop.capture", kCaptureParams, Self::Instance};
constexpr Signature kCompile{"InsLoop._compile", Self::Instance};

// Refuses while looping is set (loop_enter sets it on the channel, loop_exit clears it), and
// refuses the count before anything is built, so a refused call leaves the body unchanged; then
// the new InsLoop is made for the owning channel, given its count and appended to this builder.
nb::object ins_loop(nb::handle self, const Bound& b) {
    nb::handle times = b[0];
    if (host::truth(get(self, n::looping)))
        host::raise(PyExc_RuntimeError, "The current object is already in the loop");
    // The counter is compared after its increment: a count below 1 would run until the
    // register wraps.
    PyNumberMethods* nm = Py_TYPE(times.ptr())->tp_as_number;
    // Only numbers reach the comparison: 0.5 compares below 1 and raises ValueError, while 2.5
    // passes here and check_times refuses it with struct.error as not an integer; a string skips
    // straight to that refusal.
    if (nm && (nm->nb_index || nm->nb_float)) {
        int below = PyObject_RichCompareBool(times.ptr(), state().one.ptr(), Py_LT);
        if (below < 0) host::rethrow();
        if (below)
            host::raise_obj(
                PyExc_ValueError,
                concat({nb::str("The loop times should be at least 1, not "), str_of(times)}));
    }
    check_times(self, times);
    // For a loop opened inside an if or else block this is the block's channel, so the counter
    // maps in that channel's variable table.
    nb::object owner = owning_channel(self);
    nb::object loop = call(global(n::InsLoop), n::from_channel, {owner});
    set(loop, n::times, times);
    // Appended through _append_ins like any command, so last_ins becomes the loop and a subclass's
    // override sees it.
    call(self, n::_append_ins, {loop});
    return loop;
}

// ---- InsLoop
// -------------------------------------------------------------------------------------------

nb::object loop_init(nb::handle self, const Bound& b) {
    // freqs and envelopes, None when absent, passed on as exactly two positional arguments.
    PyObject* argv[3] = {b.get(0, Py_None).ptr(), b.get(1, Py_None).ptr(), nullptr};
    // super(InsLoop, self).__init__: the base classes' setup runs before the loop's own attributes
    // are set below.
    super_call(state().loop_block, self, init_name, Args{argv, 2, nullptr});
    set(self, n::channel, nb::none());
    set(self, n::times, nb::none());
    set(self, n::var, fresh_tag(self));
    return nb::none();
}

// Needs `channel` set; with None the flag cannot be set on it and the with statement fails on
// entry.
nb::object loop_enter(nb::handle self) {
    set(get(self, n::channel), n::looping, nb::bool_(true));
    return nb::borrow(self);
}

// Clears the flag whether the body ended normally or raised; returning None lets any exception
// propagate.
nb::object loop_exit(nb::handle self, const Bound&) {
    set(get(self, n::channel), n::looping, nb::bool_(false));
    return nb::none();
}

// Overrides capture for loops; the arguments are taken only to be refused.
nb::object loop_capture(nb::handle, const Bound&) {
    host::raise(PyExc_RuntimeError, "Calling capture in a loop construct is not allowed");
}

// Like the queue's command methods, a new command with a fresh tag, but not appended: loop_compile
// places these itself in the list it returns.
nb::object new_cmd(nb::handle self, Name& cls, std::initializer_list<Name*> kw = {},
                   std::initializer_list<nb::handle> values = {}) {
    return make_cmd(cls, fresh_tag(self), kw, values);
}

// The counter's register, mapped in the owning channel's variable table.
nb::object counter(nb::handle channel, nb::handle var) { return call(channel, n::_map_var, {var}); }

// Layout for times 3: counter = 0, body, counter += 1, wait, register jump comparing the counter
// with 3 towards the exit placeholder, two waits, jump back to the first body command,
// placeholder, two waits; the counter is 1 at the first test, so 3 is reached on the third pass.
nb::object loop_compile(nb::handle self) {
    State& st = state();
    nb::object channel = get(self, n::channel);
    nb::object var = get(self, n::var);
    nb::list body = flatten(self);
    // Each counter() call maps the same var, and _map_var returns the register it already has
    // after the first, so all three commands name one register.
    nb::object setup = new_cmd(self, n::QInsMov, {&n::kw_reg, &n::kw_value, &n::kw_type},
                               {counter(channel, var), st.zero, st.eq_text});
    // The increment goes at the end of the body list, so it repeats with the body on every pass
    // and body_cmds is never empty.
    append_to(body, new_cmd(self, n::QInsMov, {&n::kw_reg, &n::kw_value, &n::kw_type},
                            {counter(channel, var), st.one, st.plus_text}));
    // The body is held as it stands: the records and reads below run host code, which may find
    // the list and change it.
    std::vector<nb::object> body_cmds = list_items(body);
    // Its tag is the exit jump's target; it is placed after the jump back, so leaving the loop
    // lands on the closing waits.
    nb::object exit_ph = new_cmd(self, n::QInsPlaceholder);
    nb::object times = get(self, n::times);
    nb::list out;
    append_to(out, setup);
    for (const nb::object& cmd : body_cmds) append_to(out, cmd);
    append_to(out, new_cmd(self, n::QInsWait));
    append_to(out, new_cmd(self, n::QInsJumpWithReg, {&n::kw_reg, &n::kw_value, &n::target},
                           {counter(channel, var), times, get(exit_ph, n::tag)}));
    append_to(out, new_cmd(self, n::QInsWait));
    append_to(out, new_cmd(self, n::QInsWait));
    // front() cannot fail: body_cmds holds at least the increment, which is also the jump target
    // of a loop with no commands of its own.
    nb::object first = get(body_cmds.front(), n::tag);
    append_to(out, new_cmd(self, n::QInsJump, {&n::target}, {first}));
    append_to(out, exit_ph);
    append_to(out, new_cmd(self, n::QInsWait));
    append_to(out, new_cmd(self, n::QInsWait));
    return out;
}

}  // namespace

// Registers ins_loop on the builder passed in, with a docstring naming its three refusals.
void add_loop_op(host::ClassBuilder& b) {
    b.method<kInsLoop, ins_loop>(
        "Opens a counted loop and appends it to this builder; returns it (an InsLoop).\n\n"
        "times: the number of iterations (an integer, at least 1; a register counts them).\n\n"
        "Raises RuntimeError inside a loop of the same channel, ValueError for a count "
        "below 1, struct.error for one the register cannot hold.");
}

// InsLoop derives from st.channel, so build_channel must run first; it is bound as a module global
// so ins_loop and is_block find it.
void build_loop_block(State& st) {
    host::ClassBuilder b(
        kModuleName, "InsLoop",
        "A counted loop: its commands run `times` times. Made by InsChannel.ins_loop and used "
        "as a context manager; takes commands like any builder, except captures.\n\n"
        "freqs, envelopes: passed on to InsChannel (blocks are made with None).");
    b.method<kInit, loop_init>(
         "Builds the loop with no channel and no count, and a fresh tag naming its counter.")
        .method<kEnter, loop_enter>("Marks the channel as looping; returns the loop.")
        .method<kExit, loop_exit>(
            "Marks the channel as no longer looping; returns None (an exception passes on).");
    // The class method shared by the three blocks; ins_loop builds every InsLoop through it.
    add_from_channel<kFromChannel>(b);
    b.method<kCapture, loop_capture>(
         "Refused: raises RuntimeError, no capture can be placed in a loop.\n\n"
         "width: a capture length in seconds.\ndelay: a probe delay in seconds.")
        .method<kCompile, loop_compile>(
            "The loop's layout (a new list): the counter set to 0, the body, the counter "
            "incremented, the exit jump, the jump back, the closing waits.");
    st.loop_block = b.make((PyObject*)&PyType_Type, nb::make_tuple(st.channel));
    bind_global("InsLoop", st.loop_block);
}

}  // namespace qbuilder
