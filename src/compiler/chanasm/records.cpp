// The two roots of the command records (TVKCommand, _ProbeCommand), the packing protocol
// (__bytes__, _pack_cmd, list2bytes) and record creation and copying from C++.
#include <cstring>

#include "compiler/chanasm/chanasm.hpp"
#include "host/dataclass.hpp"
#include "host/random_tag.hpp"
#include "host/typeinfo.hpp"

namespace chanasm {

namespace {

Name check_attr_name("_check_attr"), pack_cmd_name("_pack_cmd"), list2bytes_name("list2bytes");

bool is_probe_kind(Kind k) {
    return k == Kind::probe_base || k == Kind::p_trigdelay || k == Kind::p_waittrig ||
           k == Kind::p_jump;
}

// The module's own class that `obj` is exactly an instance of, unchanged since load; -1 if none.
int own_kind(PyObject* obj) {
    State& st = state();
    PyObject* cls = (PyObject*)Py_TYPE(obj);
    for (int k = 0; k < (int)Kind::count; ++k)
        if (st.mark[k].cls == cls) return st.mark[k].unchanged() ? k : -1;
    return -1;
}

// Whether the class of an own kind defines `name` along its MRO. The classes are unchanged while
// they count as own, so the answer is kept once found (for the names the split asks about).
bool class_defines(int kind, Name& name, PyTypeObject* type) {
    static Name* const asked[] = {&n::frame_idx, &n::frame,   &n::envelop_slice,
                                  &n::envelop,   &n::ins_idx, &n::target};
    static signed char known[(int)Kind::count][6];  // 0 unknown, 1 no, 2 yes
    for (int i = 0; i < 6; ++i) {
        if (asked[i] != &name) continue;
        signed char& k = known[kind][i];
        if (!k) k = host::type_lookup(type, name.ptr()).is_valid() ? 2 : 1;
        return k == 2;
    }
    return host::type_lookup(type, name.ptr()).is_valid();
}

}  // namespace

Obj own_obj(nb::handle cmd) {
    Obj o(cmd);
    o.kind = own_kind(cmd.ptr());
    return o;
}

int Obj::live() const {
    if (kind < 0) return -1;
    const host::ClassMark& mark = state().mark[kind];
    return mark.holds(self.ptr()) ? kind : -1;
}

nb::object Obj::dict() const {
    if (live() < 0) return nb::object();
    return host::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
}

nb::object Obj::get(Name& name) const {
    if (nb::object d = dict(); d.is_valid()) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    return host::getattr(self, name);
}

bool Obj::has(Name& name, nb::object& out) const {
    if (nb::object d = dict(); d.is_valid()) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), name.ptr());
        if (v) {
            out = nb::borrow(v);
            return true;
        }
        if (PyErr_Occurred()) host::rethrow();
        // Not in the instance: only the class namespace (a field default) can still have it.
        if (!class_defines(kind, name, Py_TYPE(self.ptr()))) return false;
    }
    return host::optional_attr(self, name.ptr(), out);
}

bool packs_directly(const Obj& cmd) {
    nb::object d = cmd.dict();
    if (!d.is_valid()) return false;
    for (Name* name : {&check_attr_name, &pack_cmd_name, &list2bytes_name}) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), name->ptr());
        if (v) return false;
        if (PyErr_Occurred()) host::rethrow();
    }
    return true;
}

bool keeps_list2bytes(const Obj& cmd) {
    nb::object d = cmd.dict();
    if (!d.is_valid()) return false;
    PyObject* v = PyDict_GetItemWithError(d.ptr(), list2bytes_name.ptr());
    if (!v && PyErr_Occurred()) host::rethrow();
    return !v;
}

namespace {

nb::object call0(nb::handle self, Name& name) {
    PyObject* argv[1] = {self.ptr()};
    return host::steal(
        PyObject_VectorcallMethod(name.ptr(), argv, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}
nb::object call1(nb::handle self, Name& name, nb::handle arg) {
    PyObject* argv[2] = {self.ptr(), arg.ptr()};
    return host::steal(
        PyObject_VectorcallMethod(name.ptr(), argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Packs an own command of a word kind straight into `out`; the values go to the command's
// list2bytes instead when a hook run while they were read shadowed or changed it.
void pack_own(Kind kind, const Obj& cmd, std::string& out) {
    Vals v;
    pack_values(kind, cmd, v);
    if (!keeps_list2bytes(cmd)) {
        nb::object b = call1(cmd.self, n::list2bytes, vals_list(v));
        if (!PyBytes_Check(b.ptr()))
            host::raise(PyExc_TypeError, "__bytes__ returned non-bytes (type %.200s)",
                        Py_TYPE(b.ptr())->tp_name);
        out.append(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
        return;
    }
    unsigned char word[chancore::kDriveBytes];
    if (is_probe_kind(kind)) {
        pack_probe(v, word);
        out.append((const char*)word, chancore::kProbeBytes);
    } else {
        pack_drive(v, word);
        out.append((const char*)word, chancore::kDriveBytes);
    }
}

nb::object bytes_of(const std::string& s) {
    return host::steal(PyBytes_FromStringAndSize(s.data(), (Py_ssize_t)s.size()));
}

// __bytes__ of both roots: _check_attr, _pack_cmd, list2bytes, each looked up on the command.
nb::object cmd_bytes(nb::handle self) {
    Obj o = own_obj(self);
    if (packs_directly(o)) {
        std::string out;
        pack_own((Kind)o.kind, o, out);
        return bytes_of(out);
    }
    call0(self, n::_check_attr);
    nb::object vals = call0(self, n::_pack_cmd);
    return call1(self, n::list2bytes, vals);
}

nb::object check_attr(nb::handle) { return nb::none(); }

template <Kind K>
nb::object pack_cmd(nb::handle self) {
    Vals v;
    pack_values(K, Obj(self), v);
    return vals_list(v);
}

nb::object generate_tag(nb::handle) { return host::random_tag(); }

nb::object drive_overhead(nb::handle) { return num(0.0); }
nb::object probe_overhead(nb::handle) { return num(1.6e-8); }

PyObject* exact_list(const Args& a, const char* fname) {
    auto b = bind(a, fname, {{"cmd"}}, 0);
    if (!PyList_CheckExact(b[0]))
        host::raise(PyExc_TypeError, "%s(): argument 'cmd' must be list, not %.200s", fname,
                    Py_TYPE(b[0])->tp_name);
    return b[0];
}

// TVKCommand.list2bytes(cmd): eight zeros appended to cmd, then the 17 values packed.
nb::object drive_list2bytes(const Args& a) {
    PyObject* list = exact_list(a, "list2bytes");
    nb::object zero = host::to_int(0);
    for (int i = 0; i < 8; ++i)
        if (PyList_Append(list, zero.ptr()) != 0) host::rethrow();
    Vals v;
    vals_from_list(list, chancore::kDriveValues, v);
    unsigned char word[chancore::kDriveBytes];
    pack_drive(v, word);
    return host::steal(PyBytes_FromStringAndSize((const char*)word, chancore::kDriveBytes));
}

}  // namespace

// _ProbeCommand.list2bytes(cmd) and QInsCapture.list2bytes(cmd): the eight values reversed.
nb::object probe_list2bytes(const Args& a) {
    PyObject* list = exact_list(a, "list2bytes");
    Vals v;
    vals_from_list(list, chancore::kProbeValues, v);
    unsigned char word[chancore::kProbeBytes];
    pack_probe(v, word);
    return host::steal(PyBytes_FromStringAndSize((const char*)word, chancore::kProbeBytes));
}

namespace {

nb::object one_number(const Args& a, const char* fname, const char* pname) {
    host::Slot slots[1] = {{pname}};
    nb::handle b[1];
    host::bind_slots(a, fname, slots, 1, b, 0);
    return nb::borrow(b[0]);
}

nb::object vals_item(Vals& v) { return v.o[0].is_valid() ? v.o[0] : host::to_int(v.i[0]); }

nb::object frequency_normalization32(const Args& a) {
    nb::object f = one_number(a, "frequency_normalization32", "freq");
    Vals v;
    frequency_word(v, 0, f);
    return vals_item(v);
}

nb::object phase_normalization32(const Args& a) {
    nb::object p = one_number(a, "phase_normalization32", "phase");
    Vals v;
    phase_word(v, 0, p);
    return vals_item(v);
}

}  // namespace

void append_bytes(nb::handle cmd, std::string& out) {
    Obj o = own_obj(cmd);
    if (o.kind >= 0 && (Kind)o.kind != Kind::envelop && packs_directly(o)) {
        if ((Kind)o.kind == Kind::capture)
            capture_bytes(o, out);
        else
            pack_own((Kind)o.kind, o, out);
        return;
    }
    nb::object b = host::steal(PyObject_Bytes(cmd.ptr()));
    out.append(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
}

// ---- records
// -------------------------------------------------------------------------------------

nb::object new_record(Kind kind, std::initializer_list<nb::handle> values) {
    State& st = state();
    const FieldNames& names = fields_of(kind);
    const host::ClassMark& mark = st.mark[(int)kind];
    const nb::object& init = st.init_fn[(int)kind];
    if (mark.unchanged() && init.is_valid() &&
        PyFunction_GET_CODE(init.ptr()) == st.init_code[(int)kind].ptr()) {
        // What the generated __init__ does: assign the fields in order, then __post_init__.
        auto* tp = reinterpret_cast<PyTypeObject*>(mark.cls);
        nb::object obj = host::steal(PyBaseObject_Type.tp_new(tp, st.empty_tuple.ptr(), nullptr));
        size_t i = 0;
        for (nb::handle v : values) host::setattr(obj, *names.names[i++], v);
        post_init(kind, obj);
        return obj;
    }
    nb::object kwnames = host::steal(PyTuple_New((Py_ssize_t)values.size()));
    PyObject* argv[8];
    size_t i = 0;
    for (nb::handle v : values) {
        PyTuple_SET_ITEM(kwnames.ptr(), i, nb::borrow(names.names[i]->handle()).release().ptr());
        argv[i] = v.ptr();
        ++i;
    }
    return host::steal(PyObject_Vectorcall(st.cls[(int)kind].ptr(), argv, 0, kwnames.ptr()));
}

namespace {

// module.<name> is `expected` (read from the module's dict, as a global is).
bool attr_is(nb::handle module, Name& name, nb::handle expected) {
    PyObject* dict = PyModule_GetDict(module.ptr());
    if (!dict) host::rethrow();
    PyObject* v = PyDict_GetItemWithError(dict, name.ptr());
    if (!v && PyErr_Occurred()) host::rethrow();
    return v == expected.ptr();
}

Name copy_name("copy"), reconstruct_name("_reconstruct"), copy_dispatch_name("_copy_dispatch"),
    newobj_name("__newobj__"), dispatch_table_name("dispatch_table");

// Names copy.copy and object.__reduce_ex__ look up on the instance: a command whose dict has one
// of them is copied the host's way.
Name copy_hooks[] = {Name("__reduce_ex__"), Name("__getstate__"), Name("__getnewargs_ex__"),
                     Name("__getnewargs__")};

}  // namespace

nb::object shallow_copy(nb::handle obj) {
    State& st = state();
    PyObject* found = PyDict_GetItemWithError(st.ns.ptr(), copy_name.ptr());
    if (!found) {
        if (PyErr_Occurred()) host::rethrow();
        host::raise(PyExc_NameError, "name 'copy' is not defined");
    }
    nb::object module = nb::borrow(found);
    int k = own_kind(obj.ptr());
    if (k >= 0 && module.ptr() == st.copy_module.ptr() && attr_is(module, copy_name, st.copy_fn) &&
        attr_is(module, reconstruct_name, st.copy_reconstruct) &&
        attr_is(module, copy_dispatch_name, st.copy_dispatch) &&
        attr_is(st.copyreg, newobj_name, st.copyreg_newobj) &&
        attr_is(st.copyreg, dispatch_table_name, st.copyreg_table) &&
        PyDict_CheckExact(st.copy_dispatch.ptr()) && PyDict_CheckExact(st.copyreg_table.ptr())) {
        PyObject* cls = (PyObject*)Py_TYPE(obj.ptr());
        int in_copy = PyDict_Contains(st.copy_dispatch.ptr(), cls);
        int in_reg = in_copy ? 0 : PyDict_Contains(st.copyreg_table.ptr(), cls);
        if (in_copy < 0 || in_reg < 0) host::rethrow();
        nb::object src = host::steal(PyObject_GenericGetDict(obj.ptr(), nullptr));
        bool hooks = false;
        for (Name& name : copy_hooks) {
            int r = PyDict_Contains(src.ptr(), name.ptr());
            if (r < 0) host::rethrow();
            hooks = hooks || r;
        }
        if (!in_copy && !in_reg && !hooks) {
            // copy.copy of a plain instance: cls.__new__(cls), then its __dict__ updated with the
            // original's.
            nb::object y = host::steal(
                PyBaseObject_Type.tp_new(Py_TYPE(obj.ptr()), st.empty_tuple.ptr(), nullptr));
            nb::object dst = host::steal(PyObject_GenericGetDict(y.ptr(), nullptr));
            if (PyDict_Update(dst.ptr(), src.ptr()) != 0) host::rethrow();
            return y;
        }
    }
    nb::object fn = host::getattr(module, copy_name);
    return host::steal(PyObject_CallOneArg(fn.ptr(), obj.ptr()));
}

nb::object fresh_tag(nb::handle owner) {
    static host::ClassMark& mark = assembler_mark();
    if (mark.holds(owner.ptr())) return host::random_tag();
    return host::getattr(owner, n::generate_tag);
}

// ---- the two roots ------------------------------------------------------------------------------

void build_bases(State& st) {
    nb::object str_t = nb::borrow((PyObject*)&PyUnicode_Type);
    {
        nb::dict ns;
        ns["generate_tag"] = host::getter<generate_tag>("generate_tag");
        st.GenTagMixin = host::make_class((PyObject*)&PyType_Type, "GenTagMixin", st.empty_tuple,
                                          ns, kModuleName);
    }
    {
        nb::dict ns;
        ns["_check_attr"] = host::method<check_attr>("_check_attr");
        ns["__bytes__"] = host::method<cmd_bytes>("__bytes__");
        ns["_pack_cmd"] = host::method<pack_cmd<Kind::drive_base>>("_pack_cmd");
        ns["overhead"] = host::getter<drive_overhead>("overhead");
        ns["list2bytes"] = static_method<drive_list2bytes>("list2bytes");
        ns["frequency_normalization32"] =
            static_method<frequency_normalization32>("frequency_normalization32");
        ns["phase_normalization32"] = static_method<phase_normalization32>("phase_normalization32");
        st.cls[(int)Kind::drive_base] = host::make_dataclass(
            st.dataclass, "TVKCommand", st.empty_tuple, {{"tag", str_t}}, ns, kModuleName);
    }
    {
        nb::dict ns;
        ns["_check_attr"] = host::method<check_attr>("_check_attr");
        ns["__bytes__"] = host::method<cmd_bytes>("__bytes__");
        ns["_pack_cmd"] = host::method<pack_cmd<Kind::probe_base>>("_pack_cmd");
        ns["overhead"] = host::getter<probe_overhead>("overhead");
        ns["list2bytes"] = static_method<probe_list2bytes>("list2bytes");
        st.cls[(int)Kind::probe_base] = host::make_dataclass(
            st.dataclass, "_ProbeCommand", st.empty_tuple, {{"tag", str_t}}, ns, kModuleName);
    }
}

// _pack_cmd of a word kind, for the class builders.
nb::object pack_cmd_method(Kind kind) {
    switch (kind) {
#define CHANASM_PACK(K) \
    case Kind::K:       \
        return host::method<pack_cmd<Kind::K>>("_pack_cmd");
        CHANASM_PACK(frame)
        CHANASM_PACK(resetf)
        CHANASM_PACK(mov)
        CHANASM_PACK(waittrig)
        CHANASM_PACK(incphase)
        CHANASM_PACK(playzero)
        CHANASM_PACK(playwave)
        CHANASM_PACK(wait)
        CHANASM_PACK(jump)
        CHANASM_PACK(jumpreg)
        CHANASM_PACK(jumpjudge)
        CHANASM_PACK(end)
        CHANASM_PACK(p_trigdelay)
        CHANASM_PACK(p_waittrig)
        CHANASM_PACK(p_jump)
#undef CHANASM_PACK
        default:
            host::raise(PyExc_SystemError, "no packing body");
    }
}

}  // namespace chanasm
