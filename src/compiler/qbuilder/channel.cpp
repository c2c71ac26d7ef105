// InsChannel: the builder of one drive channel's program, with numbered frames and envelopes.
#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"

namespace qbuilder {

// Builds super(own, self) by calling the super type with two arguments, looks up `name` on it and
// vectorcalls the result, so the method runs as defined above `own` in self's class order.
nb::object super_call(nb::handle own, nb::handle self, Name& name, const Args& a) {
    nb::object sup = host::steal(
        PyObject_CallFunctionObjArgs((PyObject*)&PySuper_Type, own.ptr(), self.ptr(), nullptr));
    nb::object fn = get(sup, name);
    return host::steal(PyObject_Vectorcall(fn.ptr(), a.args, a.nargs, a.kwnames));
}

namespace {

Name init_name("__init__"), clear_name("clear");

constexpr Param kWaves[] = {{"freqs", "None"}, {"envelopes", "None"}};
constexpr Signature kInit{"InsChannel.__init__", kWaves, Self::Instance};
constexpr Signature kClear{"InsChannel.clear", Self::Instance};
constexpr Param kFrameParams[] = {{"freq"}, {"idx", "None"}};
constexpr Signature kInsFrame{"InsChannel.ins_frame", kFrameParams, Self::Instance};
constexpr Param kEnvelopeParams[] = {{"envelope"}, {"idx", "None"}};
constexpr Signature kInsEnvelope{"InsChannel.ins_envelope", kEnvelopeParams, Self::Instance};

// Slot 2 stays null past nargs=2. Missing freqs or envelopes are passed on as None.
nb::object init(nb::handle self, const Bound& b) {
    PyObject* argv[3] = {b.get(0, Py_None).ptr(), b.get(1, Py_None).ptr(), nullptr};
    // The parent initialiser runs first; this class's own attributes are set on top of it.
    super_call(state().channel, self, init_name, Args{argv, 2, nullptr});
    set(self, n::if_stack, nb::list());
    set(self, n::looping, nb::bool_(false));
    return nb::none();
}

// Calls the parent clear with no arguments, then resets the loop flag and the if stack.
nb::object clear(nb::handle self) {
    PyObject* argv[1] = {nullptr};
    super_call(state().channel, self, clear_name, Args{argv, 0, nullptr});
    set(self, n::looping, nb::bool_(false));
    // Discarded if blocks must not take an else block after the clear.
    set(self, n::if_stack, nb::list());
    return nb::none();
}

// The channel a block hands its frames and envelopes to, or null when `self` keeps them.
nb::object forward_to(nb::handle self) {
    // Only blocks forward; a plain channel always keeps its own tables.
    if (!is_block(self)) return nb::object();
    nb::object ch;
    // A block whose channel attribute is missing or None keeps its frames and envelopes itself.
    if (!host::optional_attr(self, n::channel.ptr(), ch) || ch.is_none()) return nb::object();
    return ch;
}

// ins_frame / ins_envelope: a new wave object of `cls` under `idx` (or the next free index).
nb::object numbered(nb::handle self, const Bound& b, Name& op, Name& table_name, Name& cls,
                    const char* idx_text) {
    // Slot 0 is the frame frequency or envelope contents; slot 1 is the optional index.
    nb::handle given_idx = b.get(1, Py_None);
    // The channel receives the caller's idx unchanged, so a None index is resolved against the
    // channel's table rather than the block's.
    if (nb::object ch = forward_to(self); ch.is_valid()) return call(ch, op, {b[0], given_idx});
    nb::object table = get(self, table_name);
    nb::object idx = nb::borrow(given_idx);
    // For a None index, an empty table gives 0; otherwise the result is one above what
    // state().max_fn returns for the table. For example, entries under 0 and 3 give 4.
    if (idx.is_none()) {
        Py_ssize_t size = PyObject_Length(table.ptr());
        if (size < 0) host::rethrow();
        if (size == 0) {
            idx = host::to_int(0);
        } else {
            nb::object top = state().max_fn(table);
            idx = host::steal(PyNumber_Add(top.ptr(), state().one.ptr()));
        }
    }
    // An integer is anything whose __index__ gives one (numpy integers too), kept as that int.
    if (!PyLong_Check(idx.ptr())) {
        // A value without __index__, or one whose __index__ raises TypeError, becomes a ValueError
        // whose message is idx_text followed by str(idx). Any other error from __index__
        // propagates unchanged.
        PyObject* as_int = PyIndex_Check(idx.ptr()) ? PyNumber_Index(idx.ptr()) : nullptr;
        if (!as_int) {
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
            PyErr_Clear();
            host::raise_obj(PyExc_ValueError, concat({nb::str(idx_text), str_of(idx)}));
        }
        idx = nb::steal(as_int);
    }
    // The wave is built as cls(self, idx, value), so it knows its builder and its index.
    nb::object wave = global(cls)(nb::handle(self), idx, b[0]);
    // The table is keyed by the plain int from __index__, not by the object the caller passed.
    if (PyObject_SetItem(table.ptr(), idx.ptr(), wave.ptr()) != 0) host::rethrow();
    return wave;
}

nb::object ins_frame(nb::handle self, const Bound& b) {
    return numbered(self, b, n::ins_frame, n::f_set, n::Frame,
                    "frame的idx应为整数，而不是");
}

nb::object ins_envelope(nb::handle self, const Bound& b) {
    return numbered(self, b, n::ins_envelope, n::e_set, n::Envelope,
                    "envelop的idx应为整数，而不是");
}

}  // namespace

// Must run after st.queue is set, because the class derives from it. build_if_blocks in turn
// derives InsIF and InsElse from st.channel.
void build_channel(State& st) {
    host::ClassBuilder b(
        kModuleName, "InsChannel",
        "The builder of one drive channel's program, with numbered frames and envelopes, if "
        "blocks and loops (see InstructionQ for the command methods).\n\n"
        "freqs: frame frequencies in hertz, made into frames 0, 1, 2, ...; None for none.\n"
        "envelopes: envelope contents (sample arrays or waveform expressions), made into "
        "envelopes 0, 1, 2, ...; None for none.");
    b.method<kInit, init>("Starts an empty channel program, then makes a frame for each of "
                          "`freqs` and an envelope for each of `envelopes`.")
        .method<kClear, clear>(
            "Starts a new program as InstructionQ.clear does, and also leaves any loop and "
            "forgets the open if blocks. Returns None.")
        .method<kInsFrame, ins_frame>(
            "Makes a Frame under an index and returns it (a block hands this to its "
            "channel).\n\nfreq: the carrier frequency in hertz.\nidx: the frame index (an "
            "integer), or None for one above the largest used.\n\nRaises ValueError for an "
            "index that is not an integer.")
        .method<kInsEnvelope, ins_envelope>(
            "Makes an Envelope under an index and returns it (a block hands this to its "
            "channel).\n\nenvelope: the samples, 1 for full scale (a numpy array or a "
            "waveforms-library expression).\nidx: the envelope index (an integer), or None for "
            "one above the largest used.\n\nRaises ValueError for an index that is not an "
            "integer. The samples are packed by Assembler.set_chnl_cmdq (each multiplied by "
            "16383 and cut toward zero into 16 bits), which refuses an envelope that does not "
            "fit the channel's envelope memory or a sample beyond about +-2.");
    // ins_if and ins_else become InsChannel methods, so the InsIF and InsElse subclasses inherit
    // them too.
    add_if_ops(b);
    add_loop_op(b);
    st.channel = b.make((PyObject*)&PyType_Type, nb::make_tuple(st.queue));
    bind_global("InsChannel", st.channel);
}

}  // namespace qbuilder
