// QNumber: a mutable number cell read when it is converted; and _QNumberSum, the late-bound
// total of a merged probe delay, whose value adds its parts (a QNumber counting with its
// value as a float) at the moment it is read.
#include "compiler/chanasm/chanasm.hpp"

namespace chanasm {

namespace {

nb::object value_of(nb::handle self) { return host::getattr(self, n::value); }

constexpr Signature kInit{"QNumber.__init__", Self::Instance};
constexpr Signature kInt{"QNumber.__int__", Self::Instance};
constexpr Signature kFloat{"QNumber.__float__", Self::Instance};
constexpr Signature kStr{"QNumber.__str__", Self::Instance};
constexpr Signature kBool{"QNumber.__bool__", Self::Instance};
constexpr Signature kRepr{"QNumber.__repr__", Self::Instance};

nb::object q_init(nb::handle self, const Bound&) {
    host::set(self, n::value, host::to_int(0));
    return nb::none();
}

nb::object q_int(nb::handle self) {
    nb::object v = value_of(self);
    if (PyLong_CheckExact(v.ptr())) return v;
    return host::steal(PyNumber_Long(v.ptr()));
}

nb::object q_float(nb::handle self) { return py_float(value_of(self)); }

nb::object q_str(nb::handle self) { return host::str(value_of(self)); }

nb::object q_bool(nb::handle self) { return nb::bool_(host::truth(value_of(self))); }

nb::object q_repr(nb::handle self) {
    nb::str text = host::format(value_of(self), "");
    return host::steal(PyUnicode_FromFormat("%U(%U)", class_name(self).ptr(), text.ptr()));
}

// The host's sum of the parts, a QNumber counting as float(q).
nb::object sum_value(nb::handle self) {
    State& st = state();
    nb::object parts = host::getattr(self, n::_parts);
    // The parts are held and converted into a list of our own: the tests and conversions run
    // host code, which must find nothing of ours to change.
    nb::object seq = host::steal(PySequence_List(parts.ptr()));
    std::vector<nb::object> items = list_items(seq);
    nb::list terms;
    for (nb::object term : items) {
        int is_q = PyObject_IsInstance(term.ptr(), st.QNumber.ptr());
        if (is_q < 0) host::rethrow();
        if (is_q) term = host::steal(PyNumber_Float(term.ptr()));
        if (PyList_Append(terms.ptr(), term.ptr()) != 0) host::rethrow();
    }
    return host::steal(PyObject_CallOneArg(st.builtin_sum.ptr(), terms.ptr()));
}

}  // namespace

void build_qnumber(State& st) {
    nb::handle type = (PyObject*)&PyType_Type;
    st.QNumber =
        host::ClassBuilder(kModuleName, "QNumber",
                           "A mutable number cell, read when it is converted: a channel delay "
                           "(seconds) that the assembler places in the commands it makes, so "
                           "that the value set before packing is the one packed.\n\n"
                           "Takes no argument; `value` starts at the integer 0 and is changed "
                           "by assignment. int(), float(), str() and bool() convert `value`; "
                           "there is no arithmetic, ordering or equality of its own.")
            .method<kInit, q_init>("Sets `value` to the integer 0.")
            .method<kInt, q_int>("int(self.value): an int is returned as it is.")
            .method<kFloat, q_float>("float(self.value).")
            .method<kStr, q_str>("str(self.value).")
            .method<kBool, q_bool>("bool(self.value).")
            .method<kRepr, q_repr>("The class name and format(self.value, '') in parentheses.")
            .make(type, st.empty_tuple);
    st.QNumberSum =
        host::ClassBuilder(kModuleName, "_QNumberSum",
                           "A QNumber whose value is the sum of its `_parts` (numbers and "
                           "QNumber cells, each counted as its float()), taken when it is "
                           "read: the merged delay of a run of probe delays.")
            .getter<sum_value>("value",
                               "sum(self._parts), a QNumber part counted as float(part); "
                               "seconds.")
            .make(type, nb::make_tuple(st.QNumber));
}

}  // namespace chanasm
