// InsChannel: the builder of one drive channel's program, with numbered frames and envelopes.
#include "compiler/qbuilder/qbuilder.hpp"
#include "host/fastpath.hpp"

namespace qbuilder {

nb::object super_call(nb::handle own, nb::handle self, Name& name, const Args& a) {
    nb::object sup = host::steal(
        PyObject_CallFunctionObjArgs((PyObject*)&PySuper_Type, own.ptr(), self.ptr(), nullptr));
    nb::object fn = get(sup, name);
    return host::steal(PyObject_Vectorcall(fn.ptr(), a.args, a.nargs, a.kwnames));
}

namespace {

Name init_name("__init__"), clear_name("clear");

nb::object init(nb::handle self, const Args& a) {
    auto b = bind(a, "InsChannel.__init__", {{"freqs", Py_None}, {"envelopes", Py_None}});
    PyObject* argv[3] = {b[0].ptr(), b[1].ptr(), nullptr};
    super_call(state().channel, self, init_name, Args{argv, 2, nullptr});
    set(self, n::if_stack, nb::list());
    set(self, n::looping, nb::bool_(false));
    return nb::none();
}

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
    if (!is_block(self)) return nb::object();
    nb::object ch;
    if (!host::optional_attr(self, n::channel.ptr(), ch) || ch.is_none()) return nb::object();
    return ch;
}

// ins_frame / ins_envelope: a new wave object of `cls` under `idx` (or the next free index).
nb::object numbered(nb::handle self, const Args& a, const char* fname, const char* value_name,
                    Name& op, Name& table_name, Name& cls, const char* idx_text) {
    auto b = bind(a, fname, {{value_name}, {"idx", Py_None}});
    if (nb::object ch = forward_to(self); ch.is_valid()) return call(ch, op, {b[0], b[1]});
    nb::object table = get(self, table_name);
    nb::object idx = nb::borrow(b[1]);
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
        PyObject* as_int = PyIndex_Check(idx.ptr()) ? PyNumber_Index(idx.ptr()) : nullptr;
        if (!as_int) {
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
            PyErr_Clear();
            host::raise_obj(PyExc_ValueError, concat({nb::str(idx_text), str_of(idx)}));
        }
        idx = nb::steal(as_int);
    }
    if (&table_name == &n::e_set) check_envelope(self, b[0], idx);
    nb::object wave = global(cls)(nb::handle(self), idx, b[0]);
    if (PyObject_SetItem(table.ptr(), idx.ptr(), wave.ptr()) != 0) host::rethrow();
    return wave;
}

nb::object ins_frame(nb::handle self, const Args& a) {
    return numbered(self, a, "InsChannel.ins_frame", "freq", n::ins_frame, n::f_set, n::Frame,
                    "frame的idx应为整数，而不是");
}

nb::object ins_envelope(nb::handle self, const Args& a) {
    return numbered(self, a, "InsChannel.ins_envelope", "envelope", n::ins_envelope, n::e_set,
                    n::Envelope, "envelop的idx应为整数，而不是");
}

}  // namespace

void build_channel(State& st) {
    nb::dict ns;
    ns["__module__"] = kModuleName;
    ns["__qualname__"] = "InsChannel";
    ns["__init__"] = host::method<init>("__init__");
    ns["clear"] = host::method<clear>("clear");
    ns["ins_frame"] = host::method<ins_frame>("ins_frame");
    ns["ins_envelope"] = host::method<ins_envelope>("ins_envelope");
    add_if_ops(ns);
    add_loop_op(ns);
    st.channel = host::make_class((PyObject*)&PyType_Type, "InsChannel", nb::make_tuple(st.queue),
                                  ns, kModuleName);
    bind_global("InsChannel", st.channel);
}

}  // namespace qbuilder
