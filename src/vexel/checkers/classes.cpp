// The checker protocol: BaseChecker, whose check_ir hands back a shallow copy of the list and no
// records, the constructors every checker shares, and SequenceChecker, which checks nothing.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

// copy.copy(value), declared a list: a copy that is no list raises TypeError. The pair carries
// an empty record list, as the pass driver takes a pair from every checker.
nb::object copy_and_no_records(nb::handle value, const char* argname) {
    nb::object copied =
        PyList_CheckExact(value.ptr())
            ? host::steal(PyList_GetSlice(value.ptr(), 0, PY_SSIZE_T_MAX))
            : host::steal(PyObject_CallOneArg(state().copy_copy.ptr(), value.ptr()));
    if (!PyList_Check(copied.ptr()))
        host::raise(PyExc_TypeError, "the copy of %s must be list, not %.200s", argname,
                    Py_TYPE(copied.ptr())->tp_name);
    return pair(copied, host::steal(PyList_New(0)));
}

constexpr host::Param kBaseCheckParams[] = {{"IR_list"}};
constexpr host::Signature kBaseInit{"BaseChecker.__init__", host::Self::Instance};
constexpr host::Signature kBaseCheck{"BaseChecker.check_ir", kBaseCheckParams,
                                     host::Self::Instance};

nb::object base_init(nb::handle, const Bound&) { return nb::none(); }

nb::object base_check_ir(nb::handle, const Bound& v) {
    return copy_and_no_records(v[0], "IR_list");
}

nb::object sequence_check_ir(nb::handle, const Bound& v) {
    return copy_and_no_records(v[0], "ir_list");
}

}  // namespace

void base_checker_members(host::ClassBuilder& b) {
    // Shared by the class, its subclasses and all instances; nothing reads them.
    b.attr("warnings_instruction", nb::list());
    b.attr("error_instruction", nb::list());
    b.attr("IR_list", nb::list());
    b.method<kBaseInit, base_init>("Makes the checker; it takes no arguments and does nothing.");
    b.method<kBaseCheck, base_check_ir>(
        "The checker protocol's operation, which checks nothing.\n\nIR_list: the working list "
        "of IR nodes.\n\nReturns the pair (copy.copy(IR_list), a new empty record list); "
        "TypeError when the copy is no list.");
}

void sequence_checker_members(host::ClassBuilder& b) {
    add_members<kSequenceCheckerInit, checker_init<&State::SequenceChecker>,
                kSequenceCheckerCheck, sequence_check_ir>(
        b, kInitDoc,
        "Checks nothing.\n\nir_list: the working list of IR nodes.\n\nReturns the pair "
        "(copy.copy(ir_list), a new empty record list); TypeError when the copy is no list.");
}

}  // namespace checkers
