// InstructionQ: the builder's state, its constructor, `with`, clear, length, the body and
// variable tables, and the command methods (one channel command appended per call).
#include <cstring>

#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

// Each command method: a new command with a fresh tag, appended through the builder's own
// _append_ins, returned.
nb::object append_new(nb::handle self, Name& cls, std::initializer_list<Name*> kw = {},
                      std::initializer_list<nb::handle> values = {}) {
    // The command is built directly with make_cmd, then appended through a call on the object, so
    // a subclass's _append_ins runs and last_ins follows the new command.
    nb::object cmd = make_cmd(cls, fresh_tag(self), kw, values);
    call(self, n::_append_ins, {cmd});
    return cmd;
}

// Calls self.<op>(item) for each item in order; PyIter_Next returns null both at the end and on
// error, so the check after the loop tells them apart and rethrows only a real failure.
void for_each(nb::handle iterable, Name& op, nb::handle self) {
    nb::object it = host::steal(PyObject_GetIter(iterable.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object keep = nb::steal(item);
        call(self, op, {keep});
    }
    if (PyErr_Occurred()) host::rethrow();
}

constexpr Param kWaves[] = {{"freqs", "None"}, {"envelopes", "None"}};
constexpr Signature kInit{"InstructionQ.__init__", kWaves, Self::Instance};
constexpr Signature kEnter{"InstructionQ.__enter__", Self::Instance};
constexpr Param kExitParams[] = {{"exc_type"}, {"exc_val"}, {"exc_tb"}};
constexpr Signature kExit{"InstructionQ.__exit__", kExitParams, Self::Instance};
constexpr Signature kClear{"InstructionQ.clear", Self::Instance};
constexpr Param kFrameParams[] = {{"freq"}, {"idx", "None"}};
constexpr Signature kInsFrame{"InstructionQ.ins_frame", kFrameParams, Self::Instance};
constexpr Param kEnvelopeParams[] = {{"envelope"}, {"idx", "None"}};
constexpr Signature kInsEnvelope{"InstructionQ.ins_envelope", kEnvelopeParams, Self::Instance};
constexpr Param kCmdParams[] = {{"cmd"}};
constexpr Signature kAppendIns{"InstructionQ._append_ins", kCmdParams, Self::Instance};
constexpr Param kVarParams[] = {{"var"}};
constexpr Signature kMapVar{"InstructionQ._map_var", kVarParams, Self::Instance};
constexpr Signature kWaitForTrigger{"InstructionQ.wait_for_trigger", Self::Instance};
constexpr Param kRegValue[] = {{"reg"}, {"value"}};
constexpr Signature kInsVariable{"InstructionQ.ins_variable", kRegValue, Self::Instance};
constexpr Signature kInsAdd{"InstructionQ.ins_add", kRegValue, Self::Instance};
constexpr Param kResetParams[] = {{"flag"}, {"frame"}};
constexpr Signature kInsResetFrame{"InstructionQ.ins_reset_frame", kResetParams, Self::Instance};
constexpr Param kIncParams[] = {{"frame"}, {"phase"}};
constexpr Signature kIncPhase{"InstructionQ.inc_phase", kIncParams, Self::Instance};
// amp, freq and phase default to 1, 0 and 0; play_wave fills absent ones from the shared state's
// one and zero.
constexpr Param kPlayParams[] = {{"wave"}, {"amp", "1"}, {"freq", "0"}, {"phase", "0"}};
constexpr Signature kPlayWave{"InstructionQ.play_wave", kPlayParams, Self::Instance};
constexpr Param kWidth[] = {{"width"}};
constexpr Signature kPlayZero{"InstructionQ.play_zero", kWidth, Self::Instance};
constexpr Signature kWait{"InstructionQ.wait", Self::Instance};
constexpr Signature kEnd{"InstructionQ.end", Self::Instance};
constexpr Param kCaptureParams[] = {{"width"}, {"delay", "0"}};
constexpr Signature kCapture{"InstructionQ.capture", kCaptureParams, Self::Instance};

// ---- construction, `with`, clear, length
// -----------------------------------------------------------

nb::object init(nb::handle self, const Bound& b) {
    // None or an absent argument becomes a fresh empty list, so for_each has nothing to call; any
    // other iterable is used as given and walked once.
    nb::object freqs = !b.has(0) || b[0].is_none() ? nb::object(nb::list()) : nb::borrow(b[0]);
    nb::object envelopes =
        !b.has(1) || b[1].is_none() ? nb::object(nb::list()) : nb::borrow(b[1]);
    set(self, n::i_set, nb::list());
    set(self, n::f_set, nb::dict());
    set(self, n::e_set, nb::dict());
    set(self, n::symbol_set, nb::dict());
    set(self, n::symbol_idx, host::to_int(-1));
    set(self, n::is_first_trig, nb::bool_(true));
    set(self, n::last_ins, nb::none());
    // The tables and flags above are set before these calls, so an override of ins_frame or
    // ins_envelope that reads them finds them; symbol_idx starts at -1 because map_var adds 1
    // before use, giving the first variable register 0. On this base class each call raises
    // RuntimeError, so only empty freqs and envelopes pass.
    for_each(freqs, n::ins_frame, self);
    for_each(envelopes, n::ins_envelope, self);
    return nb::none();
}

// `with` returns the builder itself; nothing is set up or torn down.
nb::object enter(nb::handle self) { return nb::borrow(self); }

// Returning None keeps any exception raised in the with body propagating.
nb::object exit_(nb::handle, const Bound&) { return nb::none(); }

// A real list is emptied in place, so any holder of the same list sees it empty; another body type
// gets its own clear(). f_set and e_set are kept, so frames and envelopes made before stay usable.
nb::object clear(nb::handle self) {
    nb::object body = get(self, n::i_set);
    if (PyList_CheckExact(body.ptr())) {
        if (PyList_SetSlice(body.ptr(), 0, PyList_GET_SIZE(body.ptr()), nullptr) != 0)
            host::rethrow();
    } else {
        static Name clear_name("clear");
        call(body, clear_name);
    }
    set(self, n::symbol_set, nb::dict());
    set(self, n::symbol_idx, host::to_int(-1));
    set(self, n::is_first_trig, nb::bool_(true));
    // A stale last entry would let end() skip its wait, or ins_else() open a lost else block.
    set(self, n::last_ins, nb::none());
    return nb::none();
}

// PyObject_Length works on any sized body; a negative result is the error signal and is rethrown.
nb::object length(nb::handle self) {
    nb::object body = get(self, n::i_set);
    Py_ssize_t size = PyObject_Length(body.ptr());
    if (size < 0) host::rethrow();
    return host::to_int(size);
}

// The base refusal; InsChannel replaces both, and init reaches them through the object.
nb::object ins_frame(nb::handle, const Bound&) {
    host::raise(PyExc_RuntimeError, "Cannot create a new frame in the branch");
}

nb::object ins_envelope(nb::handle, const Bound&) {
    host::raise(PyExc_RuntimeError, "Cannot create a new envelope in the branch");
}

// ---- body and variables
// ---------------------------------------------------------------------------

nb::object append_ins(nb::handle self, const Bound& b) {
    set(self, n::last_ins, b[0]);
    nb::object body = get(self, n::i_set);
    // last_ins is already the new entry here; exact lists take PyList_Append, any other body is
    // called through its own append method.
    if (PyList_CheckExact(body.ptr())) {
        if (PyList_Append(body.ptr(), b[0].ptr()) != 0) host::rethrow();
    } else {
        call(body, n::append, {b[0]});
    }
    return nb::none();
}

// The name is looked up first, so a repeated name keeps its register. A new one takes symbol_idx +
// 1, stored before the limit test: with registers 0 to 15 taken, symbol_idx is 15, the next name
// gets 16 and raises RuntimeError before the table gets the name.
nb::object map_var(nb::handle self, const Bound& b) {
    nb::object table = get(self, n::symbol_set);
    int known = PySequence_Contains(table.ptr(), b[0].ptr());
    if (known < 0) host::rethrow();
    if (known) return host::steal(PyObject_GetItem(table.ptr(), b[0].ptr()));
    nb::object idx = host::steal(PyNumber_Add(get(self, n::symbol_idx).ptr(), state().one.ptr()));
    set(self, n::symbol_idx, idx);
    nb::object limit = host::to_int(16);
    int full = PyObject_RichCompareBool(idx.ptr(), limit.ptr(), Py_GE);
    if (full < 0) host::rethrow();
    if (full) host::raise(PyExc_RuntimeError, "Up to 16 variables can be configured");
    if (PyObject_SetItem(table.ptr(), b[0].ptr(), idx.ptr()) != 0) host::rethrow();
    return idx;
}

// ---- command methods
// -------------------------------------------------------------------------------

nb::object wait_for_trigger(nb::handle self) {
    // A wait() comes first only when is_first_trig is false; init and clear set it true, and the
    // wait goes through the object like any command.
    if (!host::truth(get(self, n::is_first_trig))) call(self, n::wait);
    return append_new(self, n::QInsWaitTrig);
}

// ins_variable / ins_add: the name maps in the table of the owning channel, the one that
// conditions and loop counters use, so a block's variable never shares a counter's register.
nb::object mov(nb::handle self, const Bound& b, const char* fname, nb::handle type) {
    // The name and value are checked before a register is mapped, so a refused argument takes none
    // of the sixteen slots; strchr keeps the method name after the dot, so InstructionQ.ins_add
    // gives ins_add in the message.
    require_str(b[0], fname, "reg");
    nb::object value = int_arg(b[1], fname, "value");
    check_register_value(self, std::strchr(fname, '.') + 1, value);
    nb::object owner = owning_channel(self);
    // A block whose channel is still None falls back to mapping in its own table.
    if (owner.is_none()) owner = nb::borrow(self);
    nb::object reg = call(owner, n::_map_var, {b[0]});
    return append_new(self, n::QInsMov, {&n::kw_reg, &n::kw_value, &n::kw_type},
                      {reg, value, type});
}

nb::object ins_variable(nb::handle self, const Bound& b) {
    // eq_text ("=") makes the QInsMov a load; ins_add passes plus_text ("+") for an add.
    return mov(self, b, kInsVariable.qualname, state().eq_text);
}

nb::object ins_add(nb::handle self, const Bound& b) {
    return mov(self, b, kInsAdd.qualname, state().plus_text);
}

nb::object ins_reset_frame(nb::handle self, const Bound& b) {
    // Only the frame's tag goes into the record; flag is passed unchanged as the record's type
    // field.
    nb::object frame = get(b[1], n::tag);
    return append_new(self, n::QInsResetF, {&n::kw_type, &n::frame}, {b[0], frame});
}

nb::object inc_phase(nb::handle self, const Bound& b) {
    // The phase goes in unchecked; the frame object is replaced by its tag.
    nb::object frame = get(b[0], n::tag);
    return append_new(self, n::QInsIncPhase, {&n::kw_phase, &n::frame}, {b[1], frame});
}

nb::object play_wave(nb::handle self, const Bound& b) {
    State& st = state();
    // Absent arguments are filled from the shared one and zero, matching the signature's defaults.
    nb::handle amp = b.get(1, st.one), freq = b.get(2, st.zero), phase = b.get(3, st.zero);
    // Checked before any attribute read, so a non-Signal raises RuntimeError rather than an
    // attribute error; a Signal gives the tags of its frame and envelope.
    if (!isinstance_of(b[0], n::Signal))
        host::raise_obj(
            PyExc_RuntimeError,
            concat({nb::str("The parameter wave should be Signal, not "), str_of_type(b[0])}));
    nb::object frame = get(get(b[0], n::frame), n::tag);
    nb::object envelope = get(get(b[0], n::envelope), n::tag);
    // Checked after the tags are read: amp 1 packs to 32768; 1.99998 gives trunc(65535.3) = 65535
    // and passes; 2 gives 65536 and raises struct.error; -0.00001 truncates to -0.0, which
    // compares equal to 0 and passes; NaN is left to the packing.
    check_amp(self, amp);
    return append_new(
        self, n::QInsPlayWave,
        {&n::frame, &n::kw_envelop, &n::kw_amp, &n::kw_attach_freq, &n::kw_attach_phase},
        {frame, envelope, amp, freq, phase});
}

nb::object play_zero(nb::handle self, const Bound& b) {
    // width goes into the record unchecked; the assembler judges it with the configuration in
    // force at that time.
    return append_new(self, n::QInsPlayZero, {&n::kw_width}, {b[0]});
}

nb::object wait(nb::handle self) { return append_new(self, n::QInsWait); }

// After clear() last_ins is None, which is not a QInsWait, so a wait() is appended before the end.
nb::object end(nb::handle self) {
    nb::object last = get(self, n::last_ins);
    if (!isinstance_of(last, n::QInsWait)) call(self, n::wait);
    return append_new(self, n::QInsEnd);
}

nb::object capture(nb::handle self, const Bound& b) {
    // delay defaults to the shared zero; neither width nor delay is checked here.
    nb::handle delay = b.get(1, state().zero);
    return append_new(self, n::QInsCapture, {&n::kw_width, &n::kw_probe_delay}, {b[0], delay});
}

}  // namespace

// InstructionQ's base is the GenTagMixin bound from chanasm's exports, so load must bind those
// before this runs; its generate_tag is what fresh_tag reads for each command's tag.
void build_queue(State& st) {
    host::ClassBuilder b(
        kModuleName, "InstructionQ",
        "The builder of a channel program: each command method appends one channel command "
        "(with a fresh tag) to the body, and compile() turns the body into the command list "
        "that Assembler.set_chnl_cmdq takes. Units: times in seconds, frequencies in hertz, "
        "phases in radians, amplitudes 1 for full scale.\n\n"
        "freqs: frequencies (hertz) handed to ins_frame one by one; None for none.\n"
        "envelopes: envelope contents handed to ins_envelope one by one; None for none.\n\n"
        "This base refuses frames and envelopes (InsChannel makes them).");
    // Methods are registered in one chain; add_shapes and add_compile add their groups onto the
    // same builder between and after.
    b.method<kInit, init>("Starts an empty program, then calls ins_frame for each of `freqs` "
                          "and ins_envelope for each of `envelopes`.")
        .method<kEnter, enter>("Returns the builder itself.")
        .method<kExit, exit_>("Does nothing and returns None: an exception passes on.")
        .method<kClear, clear>(
            "Starts a new program on the same builder: empties the body and the variable "
            "table; frames and envelopes stay. Returns None.")
        .getter<length>("length", "The number of entries of the body (a block counts as one).")
        .method<kInsFrame, ins_frame>(
            "Refused here: raises RuntimeError (InsChannel.ins_frame makes frames).\n\n"
            "freq: a frequency in hertz.\nidx: a frame index, or None.")
        .method<kInsEnvelope, ins_envelope>(
            "Refused here: raises RuntimeError (InsChannel.ins_envelope makes envelopes).\n\n"
            "envelope: an envelope's samples.\nidx: an envelope index, or None.");
    add_shapes(b);
    b.method<kAppendIns, append_ins>(
         "Appends `cmd` (a channel command or a block) to the body and makes it the last "
         "entry. Returns None.")
        .method<kMapVar, map_var>(
            "The register number of the variable named `var` (str): the one it has, or the "
            "next of 0 to 15. Raises RuntimeError past 16 variables.")
        .method<kWaitForTrigger, wait_for_trigger>(
            "Appends a QInsWaitTrig (after a wait() when it is not the first) and returns it.")
        .method<kInsVariable, ins_variable>(
            "Sets a variable: appends a QInsMov that loads `value` into the variable's "
            "register, and returns it.\n\nreg: the variable's name (str).\nvalue: the value, "
            "0 to 4294967295 (an int; another number is converted with int()).\n\nRaises "
            "TypeError for a name that is not a str or a value that is not a number, "
            "struct.error for a value the register cannot hold.")
        .method<kInsAdd, ins_add>(
            "Adds to a variable: appends a QInsMov that adds `value` to the variable's "
            "register, and returns it.\n\nreg: the variable's name (str).\nvalue: the amount, "
            "0 to 4294967295 (an int; another number is converted with int()).\n\nRaises "
            "TypeError for a name that is not a str or a value that is not a number, "
            "struct.error for a value the register cannot hold.")
        .method<kInsResetFrame, ins_reset_frame>(
            "Appends a QInsResetF and returns it.\n\nflag: the reset kind, \"all\", "
            "\"single\" or \"phase\".\nframe: the Frame reset (its tag is read).")
        .method<kIncPhase, inc_phase>(
            "Appends a QInsIncPhase and returns it.\n\nframe: the Frame (its tag is read).\n"
            "phase: the phase added, in radians.")
        .method<kPlayWave, play_wave>(
            "Appends a QInsPlayWave and returns it.\n\nwave: the Signal played (frame * "
            "envelope).\namp: the gain, 1 for full scale, from 0 up to (not including) 2.\n"
            "freq: a frequency added, in hertz.\nphase: a phase added, in radians.\n\nRaises "
            "RuntimeError when wave is not a Signal, struct.error for an amplitude that "
            "cannot be packed.")
        .method<kPlayZero, play_zero>(
            "Appends a QInsPlayZero (an idle) and returns it.\n\nwidth: the idle time in "
            "seconds, packed as a whole number of steps of play_zero_step / OUTSrate (4e-09 "
            "by default), rounded half to even.\n\nThe width is judged by Assembler.assemble() "
            "with the configuration then in force: struct.error for a width that comes to "
            "fewer than 0 or more than 4294967295 steps, or whose probe delay passes 65535 "
            "steps of 1.6e-08 s (about 1.0486e-03 s).")
        .method<kWait, wait>("Appends a QInsWait and returns it.")
        .method<kEnd, end>("Appends a QInsEnd (after a wait() unless the last entry is a "
                           "QInsWait) and returns it.")
        .method<kCapture, capture>(
            "Appends a QInsCapture and returns it.\n\nwidth: the capture length in seconds "
            "(at most max_capture_width, 2.048e-06 by default).\ndelay: the delay of the probe "
            "side within the capture, in seconds (at or below half a capture step it has no "
            "effect).\n\nThe width and delay are judged by the assembler with the "
            "configuration then in force: Assembler.set_chnl_cmdq raises ValueError for a "
            "width that comes to fewer than 0 capture steps (OverflowError for more than an "
            "index holds); Assembler.assemble() raises "
            "AssemblyError for a width above max_capture_width, struct.error for a delay that "
            "comes to more capture steps than the width.");
    add_compile(b);
    // Made with type as the metaclass, kept in the state as the class made here and bound as the
    // module global InstructionQ.
    st.queue = b.make((PyObject*)&PyType_Type, nb::make_tuple(global(n::GenTagMixin)));
    bind_global("InstructionQ", st.queue);
}

}  // namespace qbuilder
