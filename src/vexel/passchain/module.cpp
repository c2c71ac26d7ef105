// tarvik.vexel.passchain: the pass driver. It loads no module of the system: the passes to run
// arrive through the kernel object, which PassPipeline.run reads as it goes. The classes are
// ordinary Python classes whose methods are C++.
#include <string>
#include <utility>
#include <vector>

#include "host/ops.hpp"
#include "host/register.hpp"

namespace passchain {

namespace nb = nanobind;
using host::Bound;
using host::Name;

constexpr const char* kModuleName = "tarvik.vexel.passchain";

namespace n {
// Attribute, method and keyword names used to read the kernel and to call the passes.
Name kernel{"kernel"};
Name instruction_list{"instruction_list"};
Name pass_params{"pass_params"};
Name compile_params{"compile_params"};
Name with_error{"with_error"};
Name judge_compile_params{"_judge_compile_params"};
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
    // Any iterable of callables is accepted; each item is expected to be a class or factory taking
    // no arguments.
    nb::object it = host::steal(PyObject_GetIter(classes.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cls = nb::steal(raw);
        // Instances are kept in configuration order, which is the order the stage runs them.
        passes.push_back(host::steal(PyObject_CallNoArgs(cls.ptr())));
    }
    // PyIter_Next returns null both at the end and on error, so a pending error is what tells a
    // failed iteration from a finished one.
    if (PyErr_Occurred()) host::rethrow();
    return passes;
}

// A fresh plain dict of the kernel's compile parameters plus `kernel`: the keywords of every
// rule call and of the translator call.
nb::object keyword_set(nb::handle kernel) {
    nb::object params = host::getattr(kernel, n::compile_params);
    // None gets the same message form as the general non-mapping case below.
    if (params.is_none())
        host::raise(PyExc_TypeError, "compile_params must be a mapping, not NoneType");
    nb::object kw = host::steal(PyDict_New());
    // Merging into a fresh dict copies every pair, so the keywords never alias the kernel's
    // compile_params and a pass cannot change them through its keywords.
    if (PyDict_Merge(kw.ptr(), params.ptr(), 1) != 0) {
        // As the host's **: an object without keys() is not a mapping; other errors stand.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            // Only a missing keys() becomes the TypeError; an AttributeError raised inside an
            // existing keys() is restored and propagates as it was.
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
    // Every key must be a str, as for Python's **; for example {1: 2} raises TypeError before any
    // pass is called.
    while (PyDict_Next(kw.ptr(), &pos, &key, &value))
        if (!PyUnicode_Check(key)) host::raise(PyExc_TypeError, "keywords must be strings");
    // kernel is added last, so a compile parameter named kernel would collide; it is refused
    // rather than silently overwritten.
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
    // The IR list is the single positional argument; everything else goes by keyword.
    nb::object args = host::steal(PyTuple_Pack(1, ir_list.ptr()));
    return host::steal(PyObject_Call(method.ptr(), args.ptr(), kw.ptr()));
}

// kernel._judge_compile_params(), when the kernel has it: the front end's judgements that read
// compile parameters, which the caller may change between parsing and the passes, are made
// against the parameters of this run, before any pass changes a node.
void judge_compile_params(nb::handle kernel) {
    // A missing attribute means the kernel has no judge step and is skipped; any other lookup
    // error propagates.
    PyObject* judge = PyObject_GetAttr(kernel.ptr(), n::judge_compile_params.ptr());
    if (!judge) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
        PyErr_Clear();
        return;
    }
    nb::object held = nb::steal(judge);
    // The result is dropped; only whether the call raises matters.
    host::steal(PyObject_CallNoArgs(held.ptr()));
}

// What with_kernel and run_passes take, return and raise.
const char* const kRunDoc =
    "\n\nkernel: a kernel object filled by the front end.\n\nReturns what the translator's "
    "translate_ir returns; the default translator's is a tuple of five: the envelope cache (a "
    "numpy array of float64 samples, envelope_cache_points long: the kernel's compile parameter, "
    "else global_config's), the waveform (the wave of the last IRWaveform node, else []), the "
    "frequency list (of the last IRFreqlist node, else []), the demodulation wave (of the last "
    "IRDemodule node, else []) and the program text (one instruction per line, for Abi.compile). "
    "Raises whatever a pass, the kernel's with_error (the checkers' first error) or the "
    "translator raises, and, before any pass runs, the KernelParseError of a built-in call whose "
    "arguments the kernel's compile_params as they stand now do not allow (a frame frequency "
    "against da_srate, wait and capture widths against base_clock, a receive channel without "
    "intra_enable), located at the call, or of a run-time if test that only the jeqi form can "
    "test while intra_enable is off (a judge result beyond 65535, a register that no capture "
    "or receive loads), located at the test. Run it once per parse: the passes fill the kernel's timing blocks in "
    "place, so a second run over the same parse of a kernel that has one (vx.wait_trig() opens "
    "one) raises RuntimeError(\"a block already holds this node: the kernel's nodes were "
    "compiled before; call the kernel again before compiling again\"); call the kernel again "
    "first.";

constexpr host::Param kKernelParam[] = {{"kernel"}};
constexpr host::Signature kInit{"PassPipeline.__init__", kKernelParam, host::Self::Instance};
constexpr host::Signature kWithKernel{"PassPipeline.with_kernel", kKernelParam, host::Self::Cls};
constexpr host::Signature kRun{"PassPipeline.run", host::Self::Instance};

// Stores the kernel without checking it; run reads its attributes later.
nb::object pipeline_init(nb::handle self, const Bound& v) {
    host::set(self, n::kernel, v[0]);
    return nb::none();
}

nb::object pipeline_with_kernel(nb::handle cls, const Bound& v) {
    // Calling cls means a subclass's __init__ and run are the ones used.
    nb::object pipeline = host::call_fn(cls, {v[0]});
    return host::call(pipeline, n::run);
}

nb::object pipeline_run(nb::handle self) {
    nb::object kernel = host::getattr(self, n::kernel);
    nb::object work = host::getattr(kernel, n::instruction_list);
    // Shallow copy: the kernel's instruction_list object is not reordered by the passes, but its
    // nodes are shared and passes may change them in place.
    work = host::steal(PySequence_List(work.ptr()));
    // Runs before any pass reads or changes a node, so its judgements see the nodes as parsed.
    judge_compile_params(kernel);

    nb::object params = host::getattr(kernel, n::pass_params);
    nb::object empty = host::steal(PyList_New(0));
    // rules is optional, pass_params.get('rules', []) giving no rules when absent, while checkers,
    // optimizers and translate below are indexed and must be present.
    nb::object rule_classes = host::call(params, n::get, {n::rules.handle(), empty});
    for (nb::object& rule : make_passes(rule_classes))
        work = call_with_keywords(rule, n::order_ins, work, kernel);

    nb::list errors;
    // pass_params is read again before each stage, so a pass that replaces it on the kernel
    // changes which later stages run.
    params = host::getattr(kernel, n::pass_params);
    for (nb::object& checker : make_passes(host::item(params, n::checkers.handle()))) {
        // check_ir gets only the list, no keywords, and must return a pair: the list to continue
        // with and an iterable of error records.
        nb::object result = host::call(checker, n::check_ir, {work});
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
    // Called even when errors is empty, with the records of every checker in checker order; it
    // runs before any optimiser.
    host::call(kernel, n::with_error, {errors});

    params = host::getattr(kernel, n::pass_params);
    for (nb::object& optimizer : make_passes(host::item(params, n::optimizers.handle())))
        work = host::call(optimizer, n::optimize_ir, {work});

    params = host::getattr(kernel, n::pass_params);
    nb::object translator_cls = host::item(params, n::translate.handle());
    // A fresh translator is made with no arguments; its translate_ir result is the result of run.
    nb::object translator = host::steal(PyObject_CallNoArgs(translator_cls.ptr()));
    return call_with_keywords(translator, n::translate_ir, work, kernel);
}

void bind_name(nb::module_& mod, const char* name, nb::handle value) {
    // Sets a module attribute, raising on failure.
    if (PyObject_SetAttrString(mod.ptr(), name, value.ptr()) != 0) host::rethrow();
}

void load(nb::module_& mod) {
    // Exposes copy and the named typing members as attributes of the module.
    nb::object typing = nb::module_::import_("typing");
    bind_name(mod, "copy", nb::module_::import_("copy"));
    for (const char* t : {"TYPE_CHECKING", "Tuple", "TypeVar"}) bind_name(mod, t, typing.attr(t));

    // Both classes are made with the plain type metaclass; PassPipeline has PassPipelineBase as
    // its only base.
    nb::handle type((PyObject*)&PyType_Type);
    nb::object base =
        host::ClassBuilder(kModuleName, "PassPipelineBase",
                           "The base of the pass driver's class: no methods, no attributes.")
            .make(type, nb::make_tuple());
    bind_name(mod, "PassPipelineBase", base);

    nb::object pipeline =
        host::ClassBuilder(
            kModuleName, "PassPipeline",
            "The pass driver: runs a kernel's ordering rules, checkers, error report, optimisers "
            "and translator, in that order, over a shallow copy of its IR list. Which passes run "
            "is read from the kernel's pass_params while it runs.")
            .method<kInit, pipeline_init>(
                "Keeps the kernel to compile in the attribute kernel; checks nothing.\n\n"
                "kernel: a kernel object filled by the front end (instruction_list, "
                "compile_params, pass_params, with_error).")
            .class_method<kWithKernel, pipeline_with_kernel>(
                (std::string("Compiles a kernel: cls(kernel).run().") + kRunDoc).c_str())
            .method<kRun, pipeline_run>(
                "Runs the passes over a shallow copy of kernel.instruction_list: first "
                "kernel._judge_compile_params() when the kernel has it, then each rule's "
                "order_ins (the compile parameters and the kernel as keywords), each checker's "
                "check_ir (a pair: the list, its error records), kernel.with_error(records), "
                "each optimiser's optimize_ir, then the translator's translate_ir (keywords as "
                "for the rules).\n\nReturns the translator's result unchanged; raises what a "
                "pass raises (a TypeError when compile_params is not a mapping of strings or "
                "holds the key kernel).")
            .make(type, nb::make_tuple(base));
    // run_passes is the class's with_kernel under a public name, so it builds PassPipeline (not a
    // subclass) and runs it.
    bind_name(mod, "PassPipeline", pipeline);
    // PassPipeline.with_kernel, bound to the class, under its own name.
    bind_name(mod, "run_passes",
              host::public_name(pipeline.attr("with_kernel"), "run_passes",
                          (std::string("Compiles a kernel: PassPipeline(kernel).run(); "
                                       "PassPipeline.with_kernel bound to its class.") +
                           kRunDoc)
                              .c_str()));
}

}  // namespace
}  // namespace passchain

// Module entry point: loading the extension binds the classes and names.
NB_MODULE(passchain, mod) { passchain::load(mod); }
