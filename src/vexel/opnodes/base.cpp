// AssemblyError, GenTagMixin and the abstract node IRBase: tag, bookkeeping attributes, kernel
// link and the text protocol (str, format, len, repr).
#include "host/random_tag.hpp"
#include "host/typeinfo.hpp"
#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

nb::object build_AssemblyError(Opnodes& m) {
    m.AssemblyError = host::steal(
        PyErr_NewException("tarvik.vexel.opnodes.AssemblyError", PyExc_RuntimeError, nullptr));
    return m.AssemblyError;
}

namespace {

nb::object text_of(nb::handle self);

// A fresh tag: 10 lowercase hexadecimal digits carrying 40 random bits.
nb::object generate_tag(nb::handle) { return host::random_tag(); }

nb::object zero() { return host::to_int(0); }

nb::object base_init(nb::handle self, const Args& a) {
    a.no_positional("IRBase.__init__");
    nb::object tag = host::getattr(self, n::generate_tag);
    host::setattr(self, n::tag, tag);
    nb::object z = zero();
    host::setattr(self, n::real_wait_time, z);
    host::setattr(self, n::line, z);
    nb::handle kernel = a.kw(n::kernel);
    host::setattr(self, n::kernel, kernel ? kernel : nb::none());
    host::setattr(self, n::index_map, nb::dict());
    return nb::none();
}

nb::object base_repr(nb::handle self) {
    nb::object name = repr_name(self);
    nb::object tag = repr_tag(self);
    nb::object text = text_of(self);
    nb::object parts =
        host::steal(PyTuple_Pack(6, nb::str("<").ptr(), name.ptr(), nb::str(": ").ptr(), tag.ptr(),
                                 nb::str(">: ").ptr(), text.ptr()));
    nb::object empty = host::steal(PyUnicode_FromStringAndSize("", 0));
    return host::steal(PyUnicode_Join(empty.ptr(), parts.ptr()));
}

Name dunder_str("__str__");

// str(self): straight to node_str when type(self).__str__, found along the MRO, is a node_str
// descriptor that applies to self (the host would call exactly that), else through the host.
nb::object text_of(nb::handle self) {
    nb::object found = host::type_lookup(Py_TYPE(self.ptr()), dunder_str.ptr());
    if (found.is_valid() && host::runs_method<node_str>(found.ptr(), self.ptr())) {
        nb::object text = node_str(self);
        if (!PyUnicode_Check(text.ptr()))
            host::raise(PyExc_TypeError, "__str__ returned non-string (type %.200s)",
                        Py_TYPE(text.ptr())->tp_name);
        return text;
    }
    return host::steal(PyObject_Str(self.ptr()));
}

nb::object base_format(nb::handle self, const Args& a) {
    static Name format_spec("format_spec");
    nb::handle spec;
    if (a.nargs == 1 && !a.nkw()) {
        spec = a[0];  // format(node, spec): the usual call
    } else {
        Bound b = bind(a, "IRBase.__format__", {{&format_spec, {}}}, false);
        spec = b[0];
    }
    nb::object text = text_of(self);
    // format(text, spec): a spec that is not text gets format()'s own TypeError.
    if (!PyUnicode_Check(spec.ptr()))
        host::raise(PyExc_TypeError, "format() argument 2 must be str, not %.200s",
                    spec.is_none() ? "None" : Py_TYPE(spec.ptr())->tp_name);
    return host::steal(PyObject_Format(text.ptr(), spec.ptr()));
}

nb::object base_len(nb::handle self) {
    nb::object text = text_of(self);
    return host::to_int(PyUnicode_GET_LENGTH(text.ptr()));
}

}  // namespace

nb::object node_str(nb::handle self) {
    call_method(self, n::_check_attr);
    return call_method(self, n::_pack_cmd);
}

nb::object build_GenTagMixin(Opnodes& m) {
    nb::dict ns;
    def_getter<generate_tag>(ns, "generate_tag");
    m.GenTagMixin = make_node_class((PyObject*)&PyType_Type, "GenTagMixin", {}, ns);
    return m.GenTagMixin;
}

nb::object build_IRBase(Opnodes& m) {
    nb::dict ns;
    def_method<base_init>(ns, "__init__");
    def_method<base_repr>(ns, "__repr__");
    def_method<node_str>(ns, "__str__");
    def_method<base_format>(ns, "__format__");
    def_method<base_len>(ns, "__len__");
    ns["_pack_cmd"] = host::abstract_method("_pack_cmd");
    ns["_check_attr"] = host::abstract_method("_check_attr");
    ns["overhead"] = host::abstract_property("overhead");
    ns["wait_time"] = host::abstract_property("wait_time");
    m.IRBase = make_node_class(m.ABCMeta, "IRBase", {m.GenTagMixin, m.ABC}, ns);
    return m.IRBase;
}

}  // namespace opnodes
