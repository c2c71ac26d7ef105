// tarvik.compiler.qbuilder: the instruction-queue builder of one drive channel. The module body
// binds its host modules, tries the optional waveforms library, binds the export list of
// chanasm, then makes its ten classes in order.
#include "compiler/qbuilder/qbuilder.hpp"
#include "host/random_tag.hpp"
#include "host/shallow.hpp"
#include "host/typeinfo.hpp"

namespace qbuilder {

namespace {
State* g_state = nullptr;  // never freed: the module stays loaded for the process
}
State& state() { return *g_state; }

void bind_global(const char* name, nb::handle value) {
    if (PyObject_SetAttrString(state().module.ptr(), name, value.ptr()) != 0) host::rethrow();
}

nb::object global(Name& name) {
    PyObject* v = PyDict_GetItemWithError(state().ns.ptr(), name.ptr());
    if (v) return nb::borrow(v);
    if (PyErr_Occurred()) host::rethrow();
    host::raise(PyExc_NameError, "name '%s' is not defined", name.c_str());
}

bool isinstance_of(nb::handle obj, Name& global_cls) {
    return host::isinstance(obj, global(global_cls));
}

// ---- tags --------------------------------------------------------------------------------------

nb::object fresh_tag(nb::handle owner) {
    // chanasm's own property, found unchanged on a class with the generic attribute lookup,
    // makes a random tag and nothing else: make it here without the lookup through the object.
    PyTypeObject* tp = Py_TYPE(owner.ptr());
    if (tp->tp_getattro == PyObject_GenericGetAttr) {
        nb::object found = host::type_lookup(tp, n::generate_tag.ptr());
        if (found.is_valid() && found.ptr() == state().gentag_descr.ptr())
            return host::random_tag();
    }
    return get(owner, n::generate_tag);
}

nb::object shallow_copy(nb::handle obj) {
    static Name copy_global("copy");
    return host::shallow_copy(obj, global(copy_global));
}

nb::object str_of(nb::handle obj) { return host::steal(PyObject_Str(obj.ptr())); }

nb::object str_of_type(nb::handle obj) {
    nb::object type = nb::borrow((PyObject*)Py_TYPE(obj.ptr()));  // held while its text is made
    return str_of(type);
}

// ---- declared argument types
// ---------------------------------------------------------------------

void wrong_type(const char* fname, const char* arg, const char* expected, nb::handle given) {
    host::raise(PyExc_TypeError, "%s(): argument '%s' must be %s, not %.200s", fname, arg, expected,
                Py_TYPE(given.ptr())->tp_name);
}

void require_dict(nb::handle v, const char* fname, const char* arg) {
    if (!PyDict_CheckExact(v.ptr())) wrong_type(fname, arg, "dict", v);
}

void require_str(nb::handle v, const char* fname, const char* arg) {
    if (!PyUnicode_CheckExact(v.ptr())) wrong_type(fname, arg, "str", v);
}

nb::object int_arg(nb::handle v, const char* fname, const char* arg) {
    PyObject* o = v.ptr();
    if (PyLong_CheckExact(o)) return nb::borrow(v);
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    if (!nm || (!nm->nb_int && !nm->nb_index)) wrong_type(fname, arg, "int", v);
    return host::steal(PyNumber_Long(o));
}

nb::object float_arg(nb::handle v, const char* fname, const char* arg) {
    PyObject* o = v.ptr();
    if (PyFloat_CheckExact(o)) return nb::borrow(v);
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    if (!nm || (!nm->nb_float && !nm->nb_index)) wrong_type(fname, arg, "float", v);
    return host::steal(PyNumber_Float(o));
}

// ---- builder roles ------------------------------------------------------------------------------

bool is_block(nb::handle self) {
    return isinstance_of(self, n::InsIF) || isinstance_of(self, n::InsElse) ||
           isinstance_of(self, n::InsLoop);
}

nb::object owning_channel(nb::handle self) {
    if (is_block(self)) return get(self, n::channel);
    return nb::borrow(self);
}

namespace {

void load(nb::module_& mod) {
    g_state = new State();
    State& st = *g_state;
    st.module = mod;
    st.ns = nb::borrow<nb::dict>(PyModule_GetDict(mod.ptr()));
    st.empty_tuple = host::steal(PyTuple_New(0));
    st.one = host::to_int(1);
    st.zero = host::to_int(0);
    st.srate_default = host::steal(PyFloat_FromDouble(8e9));
    st.eq_text = host::steal(PyUnicode_InternFromString("="));
    st.plus_text = host::steal(PyUnicode_InternFromString("+"));

    // 1. Host modules: copy, IntEnum, numpy.
    nb::object copy = nb::module_::import_("copy");
    bind_global("copy", copy);
    bind_global("IntEnum", nb::module_::import_("enum").attr("IntEnum"));
    bind_global("np", nb::module_::import_("numpy"));
    nb::object builtins = nb::module_::import_("builtins");
    st.round_fn = builtins.attr("round");
    st.max_fn = builtins.attr("max");

    // 2. The optional waveforms library: an ImportError (or subclass) leaves `wf` unbound.
    PyObject* wf = PyImport_ImportModule("waveforms");
    if (wf) {
        nb::object keep = nb::steal(wf);
        bind_global("wf", keep);
        bind_global("HAS_WAVEFORM", nb::bool_(true));
    } else {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) host::rethrow();
        PyErr_Clear();
        bind_global("HAS_WAVEFORM", nb::bool_(false));
    }

    // 3. chanasm's export list.
    nb::object chanasm = nb::module_::import_("tarvik.compiler.chanasm");
    nb::object all = host::steal(PySequence_List(chanasm.attr("__all__").ptr()));
    for (const nb::object& name : list_items(all)) {
        nb::object value = host::steal(PyObject_GetAttr(chanasm.ptr(), name.ptr()));
        if (PyObject_SetAttr(mod.ptr(), name.ptr(), value.ptr()) != 0) host::rethrow();
    }
    st.struct_error = nb::module_::import_("struct").attr("error");
    st.numbers_Real = nb::module_::import_("numbers").attr("Real");
    // chanasm's own property, kept only when it is still the one chanasm made (a caller may
    // have put another generate_tag on the mixin before this module was loaded).
    nb::object mixin = chanasm.attr("GenTagMixin");
    if (PyType_Check(mixin.ptr())) {
        auto* tp = (PyTypeObject*)mixin.ptr();
        nb::object descr = host::type_lookup(tp, n::generate_tag.ptr());
        if (descr.is_valid() && host::getset_class(descr.ptr()) == tp)
            st.gentag_descr = descr;
    }

    // The record classes as loaded, for direct construction.
    record_classes({&n::QInsWait, &n::QInsWaitTrig, &n::QInsEnd, &n::QInsFrame, &n::QInsEnvelop,
                    &n::QInsJumpWithJudge, &n::QInsJump, &n::QInsJumpWithReg, &n::QInsCapture,
                    &n::QInsMov, &n::QInsIncPhase, &n::QInsPlayZero, &n::QInsPlayWave,
                    &n::QInsResetF});

    // 4. The classes, in order.
    build_waves(st);
    build_queue(st);
    build_channel(st);
    build_if_blocks(st);
    build_loop_block(st);
}

}  // namespace
}  // namespace qbuilder

NB_MODULE(qbuilder, mod) { qbuilder::load(mod); }
