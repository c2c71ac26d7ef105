// The checker protocol: BaseChecker, whose check_ir hands back a shallow copy of the list and no
// records, the constructors every checker shares, and SequenceChecker, which checks nothing.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

PyObject* const kNoArgs[1] = {nullptr};  // an empty argument array (never a null one)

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

nb::object base_init(nb::handle, const Args& a) {
    host::bind_slots(a, "BaseChecker.__init__", nullptr, 0, nullptr, 1);
    return nb::none();
}

nb::object base_check_ir(nb::handle, const Args& a) {
    static const host::Slot slots[] = {{"IR_list"}};
    auto v = host::bind_slots(a, "BaseChecker.check_ir", slots, 1);
    return copy_and_no_records(v[0], "IR_list");
}

nb::object sequence_init(nb::handle self, const Args& a) {
    checker_init(state().SequenceChecker, self, a, "SequenceChecker.__init__");
    return nb::none();
}

nb::object sequence_check_ir(nb::handle, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    auto v = host::bind_slots(a, "SequenceChecker.check_ir", slots, 1);
    return copy_and_no_records(v[0], "ir_list");
}

}  // namespace

void checker_init(nb::handle own_cls, nb::handle self, const Args& a, const char* fname) {
    host::bind_slots(a, fname, nullptr, 0, nullptr, 1);
    host::call_next_init(own_cls, self, Args{kNoArgs, 0, nullptr});
}

nb::dict checker_ns(nb::object init, nb::object check_ir) {
    nb::dict ns;
    ns["__init__"] = init;
    ns["check_ir"] = check_ir;
    return ns;
}

nb::dict base_checker_ns() {
    nb::dict ns;
    // Shared by the class, its subclasses and all instances; nothing reads them.
    ns["warnings_instruction"] = nb::list();
    ns["error_instruction"] = nb::list();
    ns["IR_list"] = nb::list();
    ns["__init__"] = host::method<base_init>("__init__");
    ns["check_ir"] = host::method<base_check_ir>("check_ir");
    return ns;
}

nb::dict sequence_checker_ns() {
    return checker_ns(host::method<sequence_init>("__init__"),
                      host::method<sequence_check_ir>("check_ir"));
}

}  // namespace checkers
