// tarvik.vexel.passchain: the pass driver. It loads no module of the system: the passes to run
// arrive through the kernel object, which PassPipeline.run reads as it goes. The classes are
// ordinary Python classes whose methods are C++.
#include <utility>
#include <vector>

#include "host/calls.hpp"
#include "host/classes.hpp"
#include "host/functions.hpp"

namespace passchain {

namespace nb = nanobind;
using host::Args;
using host::Name;

constexpr const char* kModuleName = "tarvik.vexel.passchain";

namespace n {
Name kernel{"kernel"};
Name instruction_list{"instruction_list"};
Name pass_params{"pass_params"};
Name compile_params{"compile_params"};
Name with_error{"with_error"};
Name get{"get"};
Name rules{"rules"};
Name checkers{"checkers"};
Name optimizers{"optimizers"};
Name translate{"translate"};
Name order_ins{"order_ins"};
Name check_ir{"check_ir"};
Name optimize_ir{"optimize_ir"};
Name translate_ir{"translate_ir"};
Name run{"run"};
}  // namespace n

namespace {

// The pass objects of one kind: each configured item called with no arguments, in order.
std::vector<nb::object> make_passes(nb::handle classes) {
    std::vector<nb::object> passes;
    nb::object it = host::steal(PyObject_GetIter(classes.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cls = nb::steal(raw);
        passes.push_back(host::steal(PyObject_CallNoArgs(cls.ptr())));
    }
    if (PyErr_Occurred()) host::rethrow();
    return passes;
}

nb::object subscript(nb::handle mapping, Name& key) {
    return host::steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

// A fresh plain dict of the kernel's compile parameters plus `kernel`: the keywords of every
// rule call and of the translator call.
nb::object keyword_set(nb::handle kernel) {
    nb::object params = host::getattr(kernel, n::compile_params);
    if (params.is_none())
        host::raise(PyExc_TypeError, "compile_params must be a mapping, not NoneType");
    nb::object kw = host::steal(PyDict_New());
    if (PyDict_Merge(kw.ptr(), params.ptr(), 1) != 0) {
        // As the host's **: an object without keys() is not a mapping; other errors stand.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            if (!PyObject_HasAttrString(params.ptr(), "keys")) {
                Py_XDECREF(type);
                Py_XDECREF(value);
                Py_XDECREF(trace);
                host::raise(PyExc_TypeError, "compile_params must be a mapping, not %.200s",
                            Py_TYPE(params.ptr())->tp_name);
            }
            PyErr_Restore(type, value, trace);
        }
        host::rethrow();
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kw.ptr(), &pos, &key, &value))
        if (!PyUnicode_Check(key)) host::raise(PyExc_TypeError, "keywords must be strings");
    int has = PyDict_Contains(kw.ptr(), n::kernel.ptr());
    if (has < 0) host::rethrow();
    if (has) host::raise(PyExc_TypeError, "keyword argument 'kernel' given twice");
    if (PyDict_SetItem(kw.ptr(), n::kernel.ptr(), kernel.ptr()) != 0) host::rethrow();
    return kw;
}

// obj.name(ir_list, **keyword_set(kernel))
nb::object call_with_keywords(nb::handle obj, Name& name, nb::handle ir_list, nb::handle kernel) {
    nb::object method = host::getattr(obj, name);
    nb::object kw = keyword_set(kernel);
    nb::object args = host::steal(PyTuple_Pack(1, ir_list.ptr()));
    return host::steal(PyObject_Call(method.ptr(), args.ptr(), kw.ptr()));
}

nb::object call_one(nb::handle obj, Name& name, nb::handle ir_list) {
    return host::call_method(obj, name, {ir_list});
}

nb::object pipeline_init(nb::handle self, const Args& a) {
    static const host::Slot slots[] = {{"kernel"}};
    auto v = host::bind_slots(a, "PassPipeline.__init__", slots);
    host::setattr(self, n::kernel, v[0]);
    return nb::none();
}

nb::object pipeline_with_kernel(nb::handle cls, const Args& a) {
    static const host::Slot slots[] = {{"kernel"}};
    auto v = host::bind_slots(a, "PassPipeline.with_kernel", slots);
    nb::object pipeline = host::steal(PyObject_CallOneArg(cls.ptr(), v[0].ptr()));
    return host::call_method(pipeline, n::run, {});
}

nb::object pipeline_run(nb::handle self) {
    nb::object kernel = host::getattr(self, n::kernel);
    nb::object work = host::getattr(kernel, n::instruction_list);
    work = host::steal(PySequence_List(work.ptr()));

    nb::object params = host::getattr(kernel, n::pass_params);
    nb::object empty = host::steal(PyList_New(0));
    nb::object rule_classes = host::call_method(params, n::get, {n::rules.handle(), empty});
    for (nb::object& rule : make_passes(rule_classes))
        work = call_with_keywords(rule, n::order_ins, work, kernel);

    nb::list errors;
    params = host::getattr(kernel, n::pass_params);
    for (nb::object& checker : make_passes(subscript(params, n::checkers))) {
        nb::object result = call_one(checker, n::check_ir, work);
        // Both items are held before the previous list is let go: dropping it may run a
        // finalizer that empties `result`.
        nb::object next, records;
        host::unpack_pair(result, next, records);
        work = std::move(next);
        nb::object it = host::steal(PyObject_GetIter(records.ptr()));
        while (PyObject* raw = PyIter_Next(it.ptr())) {
            nb::object record = nb::steal(raw);
            errors.append(record);
        }
        if (PyErr_Occurred()) host::rethrow();
    }
    host::call_method(kernel, n::with_error, {errors});

    params = host::getattr(kernel, n::pass_params);
    for (nb::object& optimizer : make_passes(subscript(params, n::optimizers)))
        work = call_one(optimizer, n::optimize_ir, work);

    params = host::getattr(kernel, n::pass_params);
    nb::object translator = host::steal(PyObject_CallNoArgs(subscript(params, n::translate).ptr()));
    return call_with_keywords(translator, n::translate_ir, work, kernel);
}

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

nb::object make(const char* name, nb::handle bases, nb::dict ns) {
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    return host::make_class(type, name, bases, ns, kModuleName);
}

void load(nb::module_& mod) {
    nb::object typing = nb::module_::import_("typing");
    bind_name(mod, "copy", nb::module_::import_("copy"));
    for (const char* t : {"TYPE_CHECKING", "Tuple", "TypeVar"}) bind_name(mod, t, typing.attr(t));

    nb::object base = make("PassPipelineBase", nb::make_tuple(), nb::dict());
    bind_name(mod, "PassPipelineBase", base);

    nb::dict ns;
    ns["__init__"] = host::method<pipeline_init>("__init__");
    ns["with_kernel"] = host::class_method<pipeline_with_kernel>("with_kernel", kModuleName);
    ns["run"] = host::method<pipeline_run>("run");
    nb::object pipeline = make("PassPipeline", nb::make_tuple(base), ns);
    bind_name(mod, "PassPipeline", pipeline);
    bind_name(mod, "run_passes", pipeline.attr("with_kernel"));
}

}  // namespace
}  // namespace passchain

NB_MODULE(passchain, mod) { passchain::load(mod); }
