// The builder's placeholder command and the wave objects: Wave, Frame (a carrier frequency),
// Envelope (a pulse envelope) and Signal (a frame paired with an envelope, what play_wave plays).
#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

// Wave.__init__ with (ins_obj, ins_id) as the next __init__ after `own` in type(self).__mro__.
void next_init(nb::handle own, nb::handle self, nb::handle ins_obj, nb::handle ins_id) {
    // Two positional arguments and no keyword names are passed on.
    PyObject* argv[3] = {ins_obj.ptr(), ins_id.ptr(), nullptr};
    host::call_next_init(own, self, Args{argv, 2, nullptr});
}

// ---- Wave
// -----------------------------------------------------------------------------------------

constexpr Param kWaveParams[] = {{"ins_obj"}, {"ins_id"}};
// Wave and Signal share one parameter list, kWaveParams.
constexpr Signature kWaveInit{"Wave.__init__", kWaveParams, Self::Instance};
constexpr Signature kWaveRepr{"Wave.__repr__", Self::Instance};
constexpr Param kFrameParams[] = {{"ins_obj"}, {"ins_id"}, {"freq"}};
constexpr Signature kFrameInit{"Frame.__init__", kFrameParams, Self::Instance};
constexpr Param kOther[] = {{"other"}};
constexpr Signature kFrameMul{"Frame.__mul__", kOther, Self::Instance};
constexpr Signature kFrameFormat{"Frame.format", Self::Instance};
constexpr Param kEnvelopeParams[] = {{"ins_obj"}, {"ins_id"}, {"content"}};
constexpr Signature kEnvelopeInit{"Envelope.__init__", kEnvelopeParams, Self::Instance};
constexpr Signature kEnvelopeMul{"Envelope.__mul__", kOther, Self::Instance};
constexpr Signature kEnvelopeFormat{"Envelope.format", Self::Instance};
constexpr Signature kSignalInit{"Signal.__init__", kWaveParams, Self::Instance};

// ins_id is only type-checked; `instruction` is the sole value stored.
nb::object wave_init(nb::handle self, const Bound& b) {
    require_dict(b[1], "Wave.__init__", "ins_id");
    set(self, n::instruction, b[0]);
    return nb::none();
}

nb::object wave_repr(nb::handle self) {
    // `instruction` is read at each call, so a reassigned builder shows up in the repr.
    nb::object ins = get(self, n::instruction);
    return concat({nb::str("<"), str_of_type(self), nb::str("::"), str_of(ins), nb::str(">")});
}

// ---- Frame and Envelope
// ------------------------------------------------------------------------------

nb::object frame_init(nb::handle self, const Bound& b) {
    // The int check only validates ins_id; the value is discarded.
    int_arg(b[1], "Frame.__init__", "ins_id");
    // freq is converted before anything is set, so a bad freq raises while self is still
    // untouched.
    nb::object freq = float_arg(b[2], "Frame.__init__", "freq");
    // An empty dict is passed as ins_id so that Wave.__init__'s dict check passes. The tag is set
    // before freq because the freq setter reads the tag to build the QInsFrame.
    next_init(state().frame, self, b[0], nb::dict());
    set(self, n::tag, fresh_tag(self));
    set(self, n::freq, freq);
    return nb::none();
}

// Returns the value exactly as the setter stored it.
nb::object frame_freq_get(nb::handle self) { return get(self, n::_freq); }

// The setter stores the value without the float conversion that __init__ applies, so `f.freq = 5`
// keeps the int 5.
void frame_freq_set(nb::handle self, nb::handle value) {
    set(self, n::_freq, value);
    // Each assignment replaces _ins with a new QInsFrame(tag=..., freq=...); that command is what
    // format returns.
    nb::object tag = get(self, n::tag);
    set(self, n::_ins, make_cmd(n::QInsFrame, tag, {&n::freq}, {value}));
}

nb::object envelope_init(nb::handle self, const Bound& b) {
    // content is not validated; only ins_id is checked.
    int_arg(b[1], "Envelope.__init__", "ins_id");
    // As with Frame, the tag must exist before content is set, because the content setter reads
    // it.
    next_init(state().envelope, self, b[0], nb::dict());
    set(self, n::tag, fresh_tag(self));
    set(self, n::content, b[2]);
    return nb::none();
}

nb::object envelope_content_get(nb::handle self) { return get(self, n::_content); }

void envelope_content_set(nb::handle self, nb::handle value) {
    set(self, n::_content, value);
    nb::object tag = get(self, n::tag);
    // The command takes the stored content under the keyword named by n::kw_envelop.
    nb::object content = get(self, n::_content);
    set(self, n::_ins, make_cmd(n::QInsEnvelop, tag, {&n::kw_envelop}, {content}));
}

// Frame.format and Envelope.format both use this, returning the command that the last freq or
// content assignment made.
nb::object wave_format(nb::handle self) { return get(self, n::_ins); }

// self * other for a frame (`frame_left`) or an envelope on the left.
nb::object multiply(nb::handle self, nb::handle other, bool frame_left) {
    // A Frame pairs with an Envelope and an Envelope with a Frame; a Signal is accepted on either
    // side.
    Name& partner = frame_left ? n::Envelope : n::Frame;
    // This raises instead of returning NotImplemented, so Python never tries the other operand's
    // reflected method.
    if (!isinstance_of(other, partner) && !isinstance_of(other, n::Signal))
        host::raise_obj(PyExc_ValueError, concat({str_of_type(self), nb::str("不能与"),
                                                  str_of_type(other), nb::str("做乘法运算")}));
    // Both operands must share the same builder object, compared by identity and not by equality.
    nb::object mine = get(self, n::instruction);
    nb::object theirs = get(other, n::instruction);
    if (mine.ptr() != theirs.ptr())
        host::raise_obj(PyExc_ValueError,
                        nb::str(frame_left ? "隶属于的instruction不同，不能直接相乘"
                                           : "They belong to different instructions and cannot "
                                             "be directly multiplied"));
    // Signal is looked up in the globals and built with an empty dict; its __init__ sets frame and
    // envelope to None, and both are overwritten below.
    nb::object sig = global(n::Signal)(mine, nb::dict());
    // Only the matching half of a Signal operand is kept: frame * signal takes the signal's
    // envelope and drops its frame.
    bool other_is_signal = isinstance_of(other, n::Signal);
    if (frame_left) {
        set(sig, n::frame, self);
        set(sig, n::envelope, other_is_signal ? get(other, n::envelope) : nb::borrow(other));
    } else {
        set(sig, n::frame, other_is_signal ? get(other, n::frame) : nb::borrow(other));
        set(sig, n::envelope, self);
    }
    // Each product is a new Signal; neither operand is changed.
    return sig;
}

nb::object frame_mul(nb::handle self, const Bound& b) { return multiply(self, b[0], true); }
nb::object envelope_mul(nb::handle self, const Bound& b) { return multiply(self, b[0], false); }

// ---- Signal
// ----------------------------------------------------------------------------------------------

nb::object signal_init(nb::handle self, const Bound& b) {
    // The same dict is passed on, and Wave.__init__ checks it again.
    require_dict(b[1], "Signal.__init__", "ins_id");
    next_init(state().signal, self, b[0], b[1]);
    set(self, n::frame, nb::none());
    set(self, n::envelope, nb::none());
    return nb::none();
}

nb::object make_tag_enum() {
    nb::object int_enum = global(n::IntEnum);
    nb::list members;
    const char* names[] = {"none", "frame", "envelope", "signal"};
    // The values follow list position: none 0, frame 1, envelope 2, signal 3.
    for (int i = 0; i < 4; ++i) members.append(nb::make_tuple(names[i], i));
    // module and qualname make the enum name itself Wave.Tag within kModuleName.
    return int_enum("Tag", members, nb::arg("module") = kModuleName,
                    nb::arg("qualname") = "Wave.Tag");
}

}  // namespace

// Wave must be built first because the other three classes use st.wave as their base. st.frame,
// st.envelope and st.signal are kept so that their __init__ methods can call next_init.
void build_waves(State& st) {
    nb::handle type = (PyObject*)&PyType_Type;
    // The placeholder is a TVKCommand subclass with no members of its own.
    nb::object placeholder =
        host::ClassBuilder(kModuleName, "QInsPlaceholder",
                           "A jump-target mark inside a block's layout: QInsPlaceholder(tag). "
                           "compile() removes it and aims the jumps that name its tag at the "
                           "command after it.\n\ntag: the mark's tag (str).")
            .make(type, nb::make_tuple(global(n::TVKCommand)));
    // Bound into the module globals, where global(...) lookups such as global(n::Signal) in
    // multiply find these classes at call time.
    bind_global("QInsPlaceholder", placeholder);
    nb::object mixin = global(n::GenTagMixin);
    st.wave =
        host::ClassBuilder(kModuleName, "Wave",
                           "A wave object of a builder: the base of Frame, Envelope and "
                           "Signal.\n\nins_obj: the owning builder (kept as `instruction`).\n"
                           "ins_id: a dict (required, not used otherwise).")
            .attr("Tag", make_tag_enum())
            .method<kWaveInit, wave_init>(
                "Sets `instruction` to ins_obj. Raises TypeError when ins_id is not a dict.")
            .method<kWaveRepr, wave_repr>("\"<\", str(type(self)), \"::\", str(self.instruction), "
                                          "\">\".")
            .make(type, nb::make_tuple(mixin));
    bind_global("Wave", st.wave);
    st.frame =
        host::ClassBuilder(kModuleName, "Frame",
                           "A frame of a channel: a carrier frequency, with its tag and its "
                           "QInsFrame command.\n\nins_obj: the owning builder.\nins_id: the "
                           "frame's index in its channel (int; not stored).\nfreq: the carrier "
                           "frequency in hertz (converted with float()).\n\nframe * envelope "
                           "gives the Signal that play_wave plays.")
            .method<kFrameInit, frame_init>(
                "Sets `instruction`, a fresh `tag` and `freq`. Raises TypeError when ins_id is "
                "not an integer or freq not a real number.")
            .property<frame_freq_get, frame_freq_set>(
                "freq",
                "The carrier frequency in hertz. Assigning it stores the value as given and "
                "makes a new QInsFrame with the frame's tag.")
            .method<kFrameMul, frame_mul>(
                "A new Signal of this frame and `other`, an Envelope (or the envelope of a "
                "Signal) of the same builder. Raises ValueError otherwise.")
            .method<kFrameFormat, wave_format>("The frame's QInsFrame command.")
            .make(type, nb::make_tuple(st.wave));
    bind_global("Frame", st.frame);
    st.envelope =
        host::ClassBuilder(kModuleName, "Envelope",
                           "An envelope of a channel, with its tag and its QInsEnvelop "
                           "command.\n\nins_obj: the owning builder.\nins_id: the envelope's "
                           "index in its channel (int; not stored).\ncontent: the samples, one "
                           "real value per output sample period, 1 for full scale (a numpy array "
                           "or a waveforms-library expression with start and stop in seconds).")
            .method<kEnvelopeInit, envelope_init>(
                "Sets `instruction`, a fresh `tag` and `content`. Raises TypeError when ins_id "
                "is not an integer.")
            .property<envelope_content_get, envelope_content_set>(
                "content",
                "The envelope's samples. Assigning it makes a new QInsEnvelop with the "
                "envelope's tag.")
            .method<kEnvelopeMul, envelope_mul>(
                "A new Signal of `other`, a Frame (or the frame of a Signal) of the same "
                "builder, and this envelope. Raises ValueError otherwise.")
            .method<kEnvelopeFormat, wave_format>("The envelope's QInsEnvelop command.")
            .make(type, nb::make_tuple(st.wave));
    bind_global("Envelope", st.envelope);
    st.signal =
        host::ClassBuilder(kModuleName, "Signal",
                           "A frame paired with an envelope (frame * envelope): what play_wave "
                           "plays.\n\nins_obj: the owning builder.\nins_id: a dict.")
            .method<kSignalInit, signal_init>(
                "Sets `instruction`, and `frame` and `envelope` to None. Raises TypeError when "
                "ins_id is not a dict.")
            .make(type, nb::make_tuple(st.wave));
    bind_global("Signal", st.signal);
}

}  // namespace qbuilder
