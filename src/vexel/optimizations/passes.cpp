// The optimiser protocol's base operation, the copying jump optimiser and the amplitude
// optimiser, which rounds play amplitudes to integers before the program is printed.
#include "vexel/optimizations/optimizations.hpp"

namespace optimizations {

namespace {

// The bound `ir_list`, refused unless it is exactly a list.
template <const host::Signature& S>
nb::handle list_param(const Bound& v) {
    host::require_list(v[0], S.qualname, "ir_list");
    return v[0];
}

nb::object at(nb::handle seq, Py_ssize_t i) {
    return host::steal(PySequence_GetItem(seq.ptr(), i));
}

bool is_play(uint32_t cats) { return (cats & (kPlayImm | kPlaycImm)) != 0; }

nb::object rounded_amp(nb::handle node) {
    nb::object amp = host::getattr(node, n::amp);
    if (PyFloat_CheckExact(amp.ptr())) return host::round_half_even(PyFloat_AS_DOUBLE(amp.ptr()));
    return state().builtin_round(amp);
}

}  // namespace

// Checks its argument and hands the list back unchanged.
nb::object base_optimize_ir(nb::handle, const Bound& v) {
    return nb::borrow(list_param<kBaseOptimize>(v));
}

nb::object jump_optimize_ir(nb::handle, const Bound& v) {
    nb::handle list = list_param<kJumpOptimize>(v);
    return host::steal(PyList_GetSlice(list.ptr(), 0, PyList_GET_SIZE(list.ptr())));
}

// amp := round(amp) on the play nodes of the list and of the sub-lists of its block heads.
nb::object amp_optimize_ir(nb::handle, const Bound& v) {
    nb::handle list = list_param<kAmpOptimize>(v);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        uint32_t cats = cats_of(node);
        if (is_play(cats)) {
            nb::object amp = rounded_amp(at(list, i));
            host::setattr(at(list, i), n::amp, amp);
            continue;
        }
        if (!(cats & kUnfix)) continue;
        nb::object sub = host::getattr(node, n::ir_sub);
        nb::object it = host::steal(PyObject_GetIter(sub.ptr()));
        Py_ssize_t j = 0;
        while (PyObject* raw = PyIter_Next(it.ptr())) {
            nb::object sub_node = nb::steal(raw);
            if (is_play(cats_of(sub_node))) {
                nb::object amp = rounded_amp(at(host::getattr(node, n::ir_sub), j));
                host::setattr(at(host::getattr(node, n::ir_sub), j), n::amp, amp);
            }
            ++j;
        }
        if (PyErr_Occurred()) host::rethrow();
    }
    return nb::borrow(list);
}

}  // namespace optimizations
