// QNumber: a mutable number cell read when it is converted; and _QNumberSum, the late-bound
// total of a merged probe delay, whose value adds its parts (a QNumber counting with its
// value as a float) at the moment it is read.
#include "compiler/chanasm/chanasm.hpp"

namespace chanasm {

namespace {

nb::object value_of(nb::handle self) { return host::getattr(self, n::value); }

nb::object q_init(nb::handle self, const Args& a) {
    host::exact_positional(a, "QNumber.__init__", 0);
    host::setattr(self, n::value, host::to_int(0));
    return nb::none();
}

nb::object q_int(nb::handle self) {
    nb::object v = value_of(self);
    if (PyLong_CheckExact(v.ptr())) return v;
    return host::steal(PyNumber_Long(v.ptr()));
}

nb::object q_float(nb::handle self) { return py_float(value_of(self)); }

nb::object q_str(nb::handle self) { return host::str(value_of(self)); }

nb::object q_bool(nb::handle self) { return nb::bool_(truthy(value_of(self))); }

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
    nb::dict ns;
    ns["__init__"] = host::method<q_init>("__init__");
    ns["__int__"] = host::method<q_int>("__int__");
    ns["__float__"] = host::method<q_float>("__float__");
    ns["__str__"] = host::method<q_str>("__str__");
    ns["__bool__"] = host::method<q_bool>("__bool__");
    ns["__repr__"] = host::method<q_repr>("__repr__");
    st.QNumber =
        host::make_class((PyObject*)&PyType_Type, "QNumber", st.empty_tuple, ns, kModuleName);
    nb::dict sum_ns;
    sum_ns["value"] = host::getter<sum_value>("value");
    st.QNumberSum = host::make_class((PyObject*)&PyType_Type, "_QNumberSum",
                                     nb::make_tuple(st.QNumber), sum_ns, kModuleName);
}

}  // namespace chanasm
