// Making rule classes and running their constructor chain.
#include "vexel/rules/rules.hpp"

namespace rules {

nb::object make_rule_class(const char* name, nb::handle base, nb::dict ns) {
    nb::dict body;
    body["__module__"] = kModuleName;
    body["__qualname__"] = name;
    if (PyDict_Update(body.ptr(), ns.ptr()) != 0) host::rethrow();
    nb::object bases = base.is_valid() ? nb::make_tuple(base) : nb::tuple();
    nb::handle meta = nb::handle((PyObject*)&PyType_Type);
    if (base.is_valid()) meta = nb::handle((PyObject*)Py_TYPE(base.ptr()));
    return host::make_class(meta, name, bases, body, kModuleName);
}

void init_chain(nb::handle own_cls, nb::handle self, const Args& a, const char* fname) {
    bind(a, fname, {}, nullptr);
    static PyObject* const no_args[1] = {nullptr};
    host::call_next_init(own_cls, self, Args{no_args, 0, nullptr});
}

}  // namespace rules
