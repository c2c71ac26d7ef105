// The DDR playback optimiser: wait-for-trigger blocks opened into the list, each wait's width
// carried by the next DDR play node as its wave_delay (mode bit 2), waits and delays dropped.
#include "vexel/optimizations/optimizations.hpp"

namespace optimizations {

nb::object ddr_init(nb::handle self, const Bound& v) {
    host::call_next_init(state().PlayDDROptimizer, self, *v.args);
    host::setattr(self, n::enable, nb::bool_(false));
    return nb::none();
}

namespace {

// Every node, with the sub-list of each IRWaitTrig in place of the head.
std::vector<nb::object> open_trigger_blocks(nb::handle ir_list) {
    std::vector<nb::object> out;
    nb::object it = host::steal(PyObject_GetIter(ir_list.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        if (!(cats_of(node) & kWaitTrig)) {
            out.push_back(node);
            continue;
        }
        nb::object sub = host::getattr(node, n::ir_sub);
        nb::object sub_it = host::steal(PyObject_GetIter(sub.ptr()));
        while (PyObject* s = PyIter_Next(sub_it.ptr())) out.push_back(nb::steal(s));
        if (PyErr_Occurred()) host::rethrow();
    }
    if (PyErr_Occurred()) host::rethrow();
    return out;
}

}  // namespace

nb::object ddr_optimize_ir(nb::handle self, const Bound& v) {
    std::vector<nb::object> nodes = open_trigger_blocks(v[0]);

    // The DDR play node that each position's wait would reach: the first at or after it.
    std::vector<uint32_t> cats(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) cats[i] = cats_of(nodes[i]);
    std::vector<size_t> next_play(nodes.size() + 1, nodes.size());
    for (size_t i = nodes.size(); i-- > 0;)
        next_play[i] = (cats[i] & kLoadDDR) ? i : next_play[i + 1];

    nb::list reduced;
    nb::object two = host::to_int(2);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nb::object& node = nodes[i];
        if (cats[i] & kWait) {
            size_t p = next_play[i];
            if (p < nodes.size()) {
                host::setattr(nodes[p], n::wave_delay, host::getattr(node, n::width));
                nb::object mode = host::getattr(nodes[p], n::mode);
                host::setattr(nodes[p], n::mode, host::steal(PyNumber_Or(mode.ptr(), two.ptr())));
            }
            continue;
        }
        if (cats[i] & kDelay) continue;
        if (cats[i] & kLoadDDR) host::setattr(self, n::enable, nb::bool_(true));
        reduced.append(node);
    }
    nb::object enable = host::getattr(self, n::enable);
    int on = PyObject_IsTrue(enable.ptr());
    if (on < 0) host::rethrow();
    if (on) return reduced;
    if (!PyList_Check(v[0].ptr()))
        host::raise(PyExc_TypeError, "optimize_ir() must return list, not %.200s",
                    Py_TYPE(v[0].ptr())->tp_name);
    return nb::borrow(v[0]);
}

}  // namespace optimizations
