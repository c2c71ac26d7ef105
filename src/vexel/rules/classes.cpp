// Making rule classes.
#include "vexel/rules/rules.hpp"

namespace rules {

nb::object make_rule(Rules& m, host::ClassBuilder& b, nb::object Rules::* slot) {
    // Every rule class has BaseRule as its one base, and BaseRule none.
    bool base = m.BaseRule.is_valid();
    nb::object bases = base ? nb::make_tuple(m.BaseRule) : nb::tuple();
    nb::handle meta = base ? nb::handle((PyObject*)Py_TYPE(m.BaseRule.ptr()))
                           : nb::handle((PyObject*)&PyType_Type);
    return m.*slot = b.make(meta, bases);
}

}  // namespace rules
