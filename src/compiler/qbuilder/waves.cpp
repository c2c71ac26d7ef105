// The builder's placeholder command and the wave objects: Wave, Frame (a carrier frequency),
// Envelope (a pulse envelope) and Signal (a frame paired with an envelope, what play_wave plays).
#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

// Wave.__init__ with (ins_obj, ins_id) as the next __init__ after `own` in type(self).__mro__.
void next_init(nb::handle own, nb::handle self, nb::handle ins_obj, nb::handle ins_id) {
    PyObject* argv[3] = {ins_obj.ptr(), ins_id.ptr(), nullptr};
    host::call_next_init(own, self, Args{argv, 2, nullptr});
}

// ---- Wave
// -----------------------------------------------------------------------------------------

nb::object wave_init(nb::handle self, const Args& a) {
    auto b = bind(a, "Wave.__init__", {{"ins_obj"}, {"ins_id"}});
    require_dict(b[1], "Wave.__init__", "ins_id");
    set(self, n::instruction, b[0]);
    return nb::none();
}

nb::object wave_repr(nb::handle self) {
    nb::object ins = get(self, n::instruction);
    return concat({nb::str("<"), str_of_type(self), nb::str("::"), str_of(ins), nb::str(">")});
}

// ---- Frame and Envelope
// ------------------------------------------------------------------------------

nb::object frame_init(nb::handle self, const Args& a) {
    auto b = bind(a, "Frame.__init__", {{"ins_obj"}, {"ins_id"}, {"freq"}});
    int_arg(b[1], "Frame.__init__", "ins_id");
    nb::object freq = float_arg(b[2], "Frame.__init__", "freq");
    next_init(state().frame, self, b[0], nb::dict());
    set(self, n::tag, fresh_tag(self));
    set(self, n::freq, freq);
    return nb::none();
}

nb::object frame_freq_get(nb::handle self) { return get(self, n::_freq); }

void frame_freq_set(nb::handle self, nb::handle value) {
    set(self, n::_freq, value);
    nb::object tag = get(self, n::tag);
    set(self, n::_ins, make_cmd(n::QInsFrame, tag, {&n::freq}, {value}));
}

nb::object envelope_init(nb::handle self, const Args& a) {
    auto b = bind(a, "Envelope.__init__", {{"ins_obj"}, {"ins_id"}, {"content"}});
    int_arg(b[1], "Envelope.__init__", "ins_id");
    next_init(state().envelope, self, b[0], nb::dict());
    set(self, n::tag, fresh_tag(self));
    set(self, n::content, b[2]);
    return nb::none();
}

nb::object envelope_content_get(nb::handle self) { return get(self, n::_content); }

void envelope_content_set(nb::handle self, nb::handle value) {
    set(self, n::_content, value);
    nb::object tag = get(self, n::tag);
    nb::object content = get(self, n::_content);
    set(self, n::_ins, make_cmd(n::QInsEnvelop, tag, {&n::kw_envelop}, {content}));
}

nb::object wave_format(nb::handle self) { return get(self, n::_ins); }

// self * other for a frame (`frame_left`) or an envelope on the left.
nb::object multiply(nb::handle self, const Args& a, bool frame_left) {
    host::exact_positional(a, "__mul__", 1);
    nb::handle other = a[0];
    Name& partner = frame_left ? n::Envelope : n::Frame;
    if (!isinstance_of(other, partner) && !isinstance_of(other, n::Signal))
        host::raise_obj(PyExc_ValueError, concat({str_of_type(self), nb::str("不能与"),
                                                  str_of_type(other), nb::str("做乘法运算")}));
    nb::object mine = get(self, n::instruction);
    nb::object theirs = get(other, n::instruction);
    if (mine.ptr() != theirs.ptr())
        host::raise_obj(PyExc_ValueError,
                        nb::str(frame_left ? "隶属于的instruction不同，不能直接相乘"
                                           : "They belong to different instructions and cannot "
                                             "be directly multiplied"));
    nb::object sig = global(n::Signal)(mine, nb::dict());
    bool other_is_signal = isinstance_of(other, n::Signal);
    if (frame_left) {
        set(sig, n::frame, self);
        set(sig, n::envelope, other_is_signal ? get(other, n::envelope) : nb::borrow(other));
    } else {
        set(sig, n::frame, other_is_signal ? get(other, n::frame) : nb::borrow(other));
        set(sig, n::envelope, self);
    }
    return sig;
}

nb::object frame_mul(nb::handle self, const Args& a) { return multiply(self, a, true); }
nb::object envelope_mul(nb::handle self, const Args& a) { return multiply(self, a, false); }

// ---- Signal
// ----------------------------------------------------------------------------------------------

nb::object signal_init(nb::handle self, const Args& a) {
    auto b = bind(a, "Signal.__init__", {{"ins_obj"}, {"ins_id"}});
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
    for (int i = 0; i < 4; ++i) members.append(nb::make_tuple(names[i], i));
    return int_enum("Tag", members, nb::arg("module") = kModuleName,
                    nb::arg("qualname") = "Wave.Tag");
}

}  // namespace

void build_waves(State& st) {
    nb::object type = nb::borrow((PyObject*)&PyType_Type);
    {
        nb::dict ns;
        ns["__module__"] = kModuleName;
        ns["__qualname__"] = "QInsPlaceholder";
        nb::object base = global(n::TVKCommand);
        nb::object cls =
            host::make_class(type, "QInsPlaceholder", nb::make_tuple(base), ns, kModuleName);
        bind_global("QInsPlaceholder", cls);
    }
    nb::object mixin = global(n::GenTagMixin);
    {
        nb::dict ns;
        ns["__module__"] = kModuleName;
        ns["__qualname__"] = "Wave";
        ns["Tag"] = make_tag_enum();
        ns["__init__"] = host::method<wave_init>("__init__");
        ns["__repr__"] = host::method<wave_repr>("__repr__");
        st.wave = host::make_class(type, "Wave", nb::make_tuple(mixin), ns, kModuleName);
        bind_global("Wave", st.wave);
    }
    {
        nb::dict ns;
        ns["__module__"] = kModuleName;
        ns["__qualname__"] = "Frame";
        ns["__init__"] = host::method<frame_init>("__init__");
        ns["freq"] = host::property<frame_freq_get, frame_freq_set>("freq");
        ns["__mul__"] = host::method<frame_mul>("__mul__");
        ns["format"] = host::method<wave_format>("format");
        st.frame = host::make_class(type, "Frame", nb::make_tuple(st.wave), ns, kModuleName);
        bind_global("Frame", st.frame);
    }
    {
        nb::dict ns;
        ns["__module__"] = kModuleName;
        ns["__qualname__"] = "Envelope";
        ns["__init__"] = host::method<envelope_init>("__init__");
        ns["content"] = host::property<envelope_content_get, envelope_content_set>("content");
        ns["__mul__"] = host::method<envelope_mul>("__mul__");
        ns["format"] = host::method<wave_format>("format");
        st.envelope = host::make_class(type, "Envelope", nb::make_tuple(st.wave), ns, kModuleName);
        bind_global("Envelope", st.envelope);
    }
    {
        nb::dict ns;
        ns["__module__"] = kModuleName;
        ns["__qualname__"] = "Signal";
        ns["__init__"] = host::method<signal_init>("__init__");
        st.signal = host::make_class(type, "Signal", nb::make_tuple(st.wave), ns, kModuleName);
        bind_global("Signal", st.signal);
    }
}

}  // namespace qbuilder
