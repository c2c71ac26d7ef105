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
    nb::object cmd = make_cmd(cls, fresh_tag(self), kw, values);
    call(self, n::_append_ins, {cmd});
    return cmd;
}

void for_each(nb::handle iterable, Name& op, nb::handle self) {
    nb::object it = host::steal(PyObject_GetIter(iterable.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object keep = nb::steal(item);
        call(self, op, {keep});
    }
    if (PyErr_Occurred()) host::rethrow();
}

// ---- construction, `with`, clear, length
// -----------------------------------------------------------

nb::object init(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.__init__", {{"freqs", Py_None}, {"envelopes", Py_None}});
    nb::object freqs = b[0].is_none() ? nb::object(nb::list()) : nb::borrow(b[0]);
    nb::object envelopes = b[1].is_none() ? nb::object(nb::list()) : nb::borrow(b[1]);
    set(self, n::i_set, nb::list());
    set(self, n::f_set, nb::dict());
    set(self, n::e_set, nb::dict());
    set(self, n::symbol_set, nb::dict());
    set(self, n::symbol_idx, host::to_int(-1));
    set(self, n::is_first_trig, nb::bool_(true));
    set(self, n::last_ins, nb::none());
    for_each(freqs, n::ins_frame, self);
    for_each(envelopes, n::ins_envelope, self);
    return nb::none();
}

nb::object enter(nb::handle self) { return nb::borrow(self); }

nb::object exit_(nb::handle, const Args& a) {
    bind(a, "InstructionQ.__exit__", {{"exc_type"}, {"exc_val"}, {"exc_tb"}});
    return nb::none();
}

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

nb::object length(nb::handle self) {
    nb::object body = get(self, n::i_set);
    Py_ssize_t size = PyObject_Length(body.ptr());
    if (size < 0) host::rethrow();
    return host::to_int(size);
}

nb::object ins_frame(nb::handle, const Args& a) {
    bind(a, "InstructionQ.ins_frame", {{"freq"}, {"idx", Py_None}});
    host::raise(PyExc_RuntimeError, "Cannot create a new frame in the branch");
}

nb::object ins_envelope(nb::handle, const Args& a) {
    bind(a, "InstructionQ.ins_envelope", {{"envelope"}, {"idx", Py_None}});
    host::raise(PyExc_RuntimeError, "Cannot create a new envelope in the branch");
}

// ---- body and variables
// ---------------------------------------------------------------------------

nb::object append_ins(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ._append_ins", {{"cmd"}});
    set(self, n::last_ins, b[0]);
    nb::object body = get(self, n::i_set);
    if (PyList_CheckExact(body.ptr())) {
        if (PyList_Append(body.ptr(), b[0].ptr()) != 0) host::rethrow();
    } else {
        call(body, n::append, {b[0]});
    }
    return nb::none();
}

nb::object map_var(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ._map_var", {{"var"}});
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
    if (!truthy(get(self, n::is_first_trig))) call(self, n::wait);
    return append_new(self, n::QInsWaitTrig);
}

// ins_variable / ins_add: the name maps in the table of the owning channel, the one that
// conditions and loop counters use, so a block's variable never shares a counter's register.
nb::object mov(nb::handle self, const Args& a, const char* fname, nb::handle type) {
    auto b = bind(a, fname, {{"reg"}, {"value"}});
    require_str(b[0], fname, "reg");
    nb::object value = int_arg(b[1], fname, "value");
    check_register_value(self, std::strchr(fname, '.') + 1, value);
    nb::object owner = owning_channel(self);
    if (owner.is_none()) owner = nb::borrow(self);
    nb::object reg = call(owner, n::_map_var, {b[0]});
    return append_new(self, n::QInsMov, {&n::kw_reg, &n::kw_value, &n::kw_type},
                      {reg, value, type});
}

nb::object ins_variable(nb::handle self, const Args& a) {
    return mov(self, a, "InstructionQ.ins_variable", state().eq_text);
}

nb::object ins_add(nb::handle self, const Args& a) {
    return mov(self, a, "InstructionQ.ins_add", state().plus_text);
}

nb::object ins_reset_frame(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.ins_reset_frame", {{"flag"}, {"frame"}});
    nb::object frame = get(b[1], n::tag);
    return append_new(self, n::QInsResetF, {&n::kw_type, &n::frame}, {b[0], frame});
}

nb::object inc_phase(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.inc_phase", {{"frame"}, {"phase"}});
    nb::object frame = get(b[0], n::tag);
    return append_new(self, n::QInsIncPhase, {&n::kw_phase, &n::frame}, {b[1], frame});
}

nb::object play_wave(nb::handle self, const Args& a) {
    State& st = state();
    auto b =
        bind(a, "InstructionQ.play_wave",
             {{"wave"}, {"amp", st.one.ptr()}, {"freq", st.zero.ptr()}, {"phase", st.zero.ptr()}});
    if (!isinstance_of(b[0], n::Signal))
        host::raise_obj(
            PyExc_RuntimeError,
            concat({nb::str("The parameter wave should be Signal, not "), str_of_type(b[0])}));
    nb::object frame = get(get(b[0], n::frame), n::tag);
    nb::object envelope = get(get(b[0], n::envelope), n::tag);
    check_amp(self, b[1]);
    return append_new(
        self, n::QInsPlayWave,
        {&n::frame, &n::kw_envelop, &n::kw_amp, &n::kw_attach_freq, &n::kw_attach_phase},
        {frame, envelope, b[1], b[2], b[3]});
}

nb::object play_zero(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.play_zero", {{"width"}});
    check_idle(self, b[0]);
    return append_new(self, n::QInsPlayZero, {&n::kw_width}, {b[0]});
}

nb::object wait(nb::handle self) { return append_new(self, n::QInsWait); }

nb::object end(nb::handle self) {
    nb::object last = get(self, n::last_ins);
    if (!isinstance_of(last, n::QInsWait)) call(self, n::wait);
    return append_new(self, n::QInsEnd);
}

nb::object capture(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.capture", {{"width"}, {"delay", state().zero.ptr()}});
    check_capture(self, b[0], b[1]);
    return append_new(self, n::QInsCapture, {&n::kw_width, &n::kw_probe_delay}, {b[0], b[1]});
}

}  // namespace

void build_queue(State& st) {
    nb::dict ns;
    ns["__module__"] = kModuleName;
    ns["__qualname__"] = "InstructionQ";
    ns["__init__"] = host::method<init>("__init__");
    ns["__enter__"] = host::method<enter>("__enter__");
    ns["__exit__"] = host::method<exit_>("__exit__");
    ns["clear"] = host::method<clear>("clear");
    ns["length"] = host::getter<length>("length");
    ns["ins_frame"] = host::method<ins_frame>("ins_frame");
    ns["ins_envelope"] = host::method<ins_envelope>("ins_envelope");
    add_shapes(ns);
    ns["_append_ins"] = host::method<append_ins>("_append_ins");
    ns["_map_var"] = host::method<map_var>("_map_var");
    ns["wait_for_trigger"] = host::method<wait_for_trigger>("wait_for_trigger");
    ns["ins_variable"] = host::method<ins_variable>("ins_variable");
    ns["ins_add"] = host::method<ins_add>("ins_add");
    ns["ins_reset_frame"] = host::method<ins_reset_frame>("ins_reset_frame");
    ns["inc_phase"] = host::method<inc_phase>("inc_phase");
    ns["play_wave"] = host::method<play_wave>("play_wave");
    ns["play_zero"] = host::method<play_zero>("play_zero");
    ns["wait"] = host::method<wait>("wait");
    ns["end"] = host::method<end>("end");
    ns["capture"] = host::method<capture>("capture");
    add_compile(ns);
    nb::object mixin = global(n::GenTagMixin);
    st.queue = host::make_class((PyObject*)&PyType_Type, "InstructionQ", nb::make_tuple(mixin), ns,
                                kModuleName);
    bind_global("InstructionQ", st.queue);
}

}  // namespace qbuilder
