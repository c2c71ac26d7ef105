// EnvelopeRule: envelope nodes first, each given a provisional envelope_slice packed from 0 in
// list order.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

// Envelope nodes get back-to-back slices in list order: envelopes of lengths 3 and 5 get slice(0,
// 3, 1) and slice(3, 8, 1); every other node goes after all the envelopes, keeping its relative
// order.
nb::object envelope_order_ins(nb::handle, const Bound& v) {
    nb::handle input = v[0];
    host::require_list(input, "EnvelopeRule.order_ins", "ir_list");
    nb::list envelopes, others;
    nb::object address = steal(PyLong_FromLong(0));
    nb::object one = steal(PyLong_FromLong(1));
    for_each(input, [&](nb::handle node) {
        if (!(cats_of(node) & kEnvelope)) {
            append(others, node);
            return;
        }
        // len(node) is the envelope's size in samples; a negative result means the host raised,
        // and that error is re-raised.
        Py_ssize_t len = PyObject_Size(node.ptr());
        if (len < 0) host::rethrow();
        nb::object size = steal(PyLong_FromSsize_t(len));
        nb::object stop = steal(PyNumber_Add(address.ptr(), size.ptr()));
        nb::object slice = steal(PySlice_New(address.ptr(), stop.ptr(), one.ptr()));
        host::setattr(node, n::envelope_slice, slice);
        // The next envelope starts where this one stops, so slices never overlap.
        address = stop;
        append(envelopes, node);
    });
    // Splicing the others onto the end of the envelope list joins both groups without building a
    // third list.
    if (PyList_SetSlice(envelopes.ptr(), PyList_GET_SIZE(envelopes.ptr()),
                        PyList_GET_SIZE(envelopes.ptr()), others.ptr()) != 0)
        host::rethrow();
    return envelopes;
}

}  // namespace

nb::object build_EnvelopeRule(Rules& m) {
    // The built class is also kept in m.EnvelopeRule through the Slot parameter.
    return rule_class<&Rules::EnvelopeRule, kEnvelopeRuleInit, kEnvelopeRuleOrder,
                      envelope_order_ins>(
        m, "EnvelopeRule",
        "The envelope placement rule: envelope nodes first, each given its place in envelope "
        "memory.",
        "Puts the IREnvelope nodes first and gives each an envelope_slice, slice(start, start + "
        "len(node), 1) in samples, packed from 0 in list order.\n\nir_list: the working list, "
        "exactly a list (TypeError otherwise). Other keywords are ignored.\n\nReturns a new "
        "list: the envelopes, then the other nodes, each group in its own order.");
}

}  // namespace rules
