// AssemblyError, GenTagMixin and the abstract node IRBase: tag, bookkeeping attributes, kernel
// link and the text protocol (str, format, len, repr).
#include "host/random_tag.hpp"
#include "host/typeinfo.hpp"
#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

// Creates the exception class as a subclass of RuntimeError, keeps it in m.AssemblyError and
// returns that same object. The docstring opens with the "AssemblyError(*args)\n--\n\n" header,
// which the next call works on.
nb::object build_AssemblyError(Opnodes& m) {
    // The signature header gives the class its __text_signature__ (inspect finds none on the
    // host's exception classes).
    m.AssemblyError = host::steal(PyErr_NewExceptionWithDoc(
        "tarvik.vexel.opnodes.AssemblyError",
        "AssemblyError(*args)\n--\n\n"
        "A node cannot be built or packed as given. The arguments are the raiser's: a message, or "
        "the node's class name and a message (a capture width above its limit, I and Q envelope "
        "arrays of different shapes, an envelope that is not a numpy array).",
        PyExc_RuntimeError, nullptr));
    host::split_signature_header(m.AssemblyError);
    return m.AssemblyError;
}

namespace {

// Declared ahead because base_repr below needs str(self) before the definition of text_of further
// down.
nb::object text_of(nb::handle self);

// A fresh tag: 10 lowercase hexadecimal digits carrying 40 random bits.
nb::object generate_tag(nb::handle) { return host::random_tag(); }

// The starting value of real_wait_time and line. base_init makes one int object and sets it on
// both attributes.
nb::object zero() { return host::to_int(0); }

constexpr Signature kInit = keywords_only_init("IRBase.__init__");
constexpr Signature kRepr{"IRBase.__repr__", kSelf}, kStr{"IRBase.__str__", kSelf},
    kLen{"IRBase.__len__", kSelf};
constexpr Param kFormatParams[] = {{"format_spec"}};
constexpr Signature kFormat{"IRBase.__format__", kFormatParams, kSelf};

// bind has no parameter slots to fill, so it only checks the call shape; a positional argument
// fails there before any attribute is set. The tag is read through getattr, so it comes from
// whichever generate_tag the instance's class resolves. With GenTagMixin's getter, each read gives
// a new tag. index_map is a new dict on each call, so no two nodes share one.
nb::object base_init(nb::handle self, const Args& a) {
    nb::handle none[1];
    host::bind(kInit, a, none, nullptr);
    nb::object tag = host::getattr(self, n::generate_tag);
    host::setattr(self, n::tag, tag);
    nb::object z = zero();
    host::setattr(self, n::real_wait_time, z);
    host::setattr(self, n::line, z);
    // a.kw gives an empty handle when the keyword is absent, and that case becomes None.
    nb::handle kernel = a.kw(n::kernel);
    host::setattr(self, n::kernel, kernel ? kernel : nb::none());
    host::setattr(self, n::index_map, nb::dict());
    return nb::none();
}

// Joins six pieces with an empty separator. For a node whose str is empty, the result ends in ">:
// " and nothing follows.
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

// Built once and reused by every text_of lookup of __str__ on the type.
Name dunder_str("__str__");

// str(self): straight to node_str when type(self).__str__, found along the MRO, is a node_str
// descriptor that applies to self (the host would call exactly that), else through the host.
nb::object text_of(nb::handle self) {
    nb::object found = host::type_lookup(Py_TYPE(self.ptr()), dunder_str.ptr());
    // Any other __str__ found on the MRO, such as a subclass override, makes the host dispatch
    // below run it instead.
    if (found.is_valid() && host::runs_method<node_str>(found.ptr(), self.ptr())) {
        nb::object text = node_str(self);
        // Calling node_str directly skips PyObject_Str's own result check, so the same TypeError
        // is raised here.
        if (!PyUnicode_Check(text.ptr()))
            host::raise(PyExc_TypeError, "__str__ returned non-string (type %.200s)",
                        Py_TYPE(text.ptr())->tp_name);
        return text;
    }
    return host::steal(PyObject_Str(self.ptr()));
}

// str(self) is computed before the spec is checked. An error from _check_attr or _pack_cmd
// therefore wins over a bad spec.
nb::object base_format(nb::handle self, const Args& a) {
    nb::handle spec;
    host::bind(kFormat, a, &spec, nullptr);
    nb::object text = text_of(self);
    // format(text, spec): a spec that is not text gets format()'s own TypeError.
    if (!PyUnicode_Check(spec.ptr()))
        host::raise(PyExc_TypeError, "format() argument 2 must be str, not %.200s",
                    spec.is_none() ? "None" : Py_TYPE(spec.ptr())->tp_name);
    // The spec applies to the text. For example, ">10" on "abc" gives seven spaces and then "abc".
    return host::steal(PyObject_Format(text.ptr(), spec.ptr()));
}

// Counts code points of str(self). A node that prints "" has length 0, so truth testing gives
// False.
nb::object base_len(nb::handle self) {
    nb::object text = text_of(self);
    return host::to_int(PyUnicode_GET_LENGTH(text.ptr()));
}

}  // namespace

// _check_attr runs first so that values it resolves exist before _pack_cmd prints. JumpImmIR sets
// cmd_idx this way. Its return value is dropped.
nb::object node_str(nb::handle self) {
    host::call(self, n::_check_attr);
    return host::call(self, n::_pack_cmd);
}

// Shared by IRBase.__str__ and PreIR.__str__.
const char* const kStrDoc =
    "The node's line of sequencer assembly: runs self._check_attr(), then returns "
    "self._pack_cmd() (the empty text for a node that prints nothing).";

namespace {
// An abstract computed attribute with its docstring.
nb::object abstract_property(const char* name, const char* doc) {
    // The docstring goes on the property object itself, so it shows through the class attribute.
    nb::object prop = host::abstract_property(name);
    static Name doc_name("__doc__");
    host::setattr(prop, doc_name, nb::str(doc));
    return prop;
}
}  // namespace

nb::object build_GenTagMixin(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "GenTagMixin",
                         "Mixin that gives an object identity tags through generate_tag. It takes "
                         "no arguments and keeps no state.");
    b.getter<generate_tag>("generate_tag",
                           "A new tag at every read: 10 lowercase hexadecimal digits (40 random "
                           "bits, the start of a fresh random UUID).");
    // Has plain type as its metaclass and no listed bases. It has to be built before IRBase, which
    // names it as a base.
    m.GenTagMixin = make_node_class((PyObject*)&PyType_Type, b, {});
    return m.GenTagMixin;
}

nb::object build_IRBase(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRBase",
        "Abstract base of every IR node of the kernel-language compiler.\n\n"
        "Keyword arguments only: `kernel` is the kernel object that made the node (None when "
        "absent); every other keyword is accepted and ignored. A node has a `tag` (10 hex "
        "digits), `real_wait_time` (base-clock cycles allotted after it, 0), `line` (its source "
        "line, 0), `kernel` and `index_map` (tag -> instruction word index, empty). Subclasses "
        "supply _pack_cmd(), _check_attr(), `overhead` and `wait_time` (base-clock cycles). "
        "str(node) is its line of sequencer assembly; repr(node) is \"<Class: tag>: \" and that "
        "line; len(node) its length, so a node that prints nothing is false.");
    b.method<kInit, base_init>(
         "Sets tag (one read of generate_tag), real_wait_time 0, line 0, kernel (the keyword "
         "`kernel`, else None) and a new empty index_map. Other keywords are ignored; a positional "
         "argument raises TypeError.")
        .method<kRepr, base_repr>("\"<\", the class name, \": \", the tag, \">: \" and str(self).")
        .method<kStr, node_str>(kStrDoc)
        .method<kFormat, base_format>(
            "str(self) formatted with `format_spec` (fill, alignment, width), as format() formats "
            "text.")
        .method<kLen, base_len>("The number of characters of str(self).")
        .attr("_pack_cmd", host::abstract_method("_pack_cmd"))
        .attr("_check_attr", host::abstract_method("_check_attr"))
        .attr("overhead", abstract_property("overhead", "Issue cost of the node, in base-clock cycles."))
        .attr("wait_time",
              abstract_property("wait_time",
                                "Base-clock cycles from the start of the node until the next node "
                                "may start."));
    // Uses ABCMeta with bases GenTagMixin then ABC. build_GenTagMixin has to have filled
    // m.GenTagMixin first.
    m.IRBase = make_node_class(m.ABCMeta, b, {m.GenTagMixin, m.ABC});
    return m.IRBase;
}

}  // namespace opnodes
