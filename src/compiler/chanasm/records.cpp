// The two roots of the command records (TVKCommand, _ProbeCommand), the packing protocol
// (__bytes__, _pack_cmd, list2bytes) and record creation and copying from C++.
#include <cstring>

#include "compiler/chanasm/chanasm.hpp"
#include "host/dataclass.hpp"
#include "host/random_tag.hpp"
#include "host/shallow.hpp"
#include "host/typeinfo.hpp"

namespace chanasm {

namespace {

// Looked up only in the instance dict, to see whether a command shadows one of its packing hooks.
Name check_attr_name("_check_attr"), pack_cmd_name("_pack_cmd"), list2bytes_name("list2bytes");

// The probe root and its three word kinds pack into 16-byte probe words; pack_own packs every
// other kind it gets as a 32-byte drive word.
bool is_probe_kind(Kind k) {
    return k == Kind::probe_base || k == Kind::p_trigdelay || k == Kind::p_waittrig ||
           k == Kind::p_jump;
}

// The module's own class that `obj` is exactly an instance of, unchanged since load; -1 if none.
int own_kind(PyObject* obj) {
    // Matches the exact type only, so an instance of a subclass gets -1. A class that has changed
    // since load also gets -1, which sends the command down the generic attribute and hook paths.
    State& st = state();
    PyObject* cls = (PyObject*)Py_TYPE(obj);
    for (int k = 0; k < (int)Kind::count; ++k)
        if (st.mark[k].cls == cls) return st.mark[k].unchanged() ? k : -1;
    return -1;
}

// Whether the class of an own kind defines `name` along its MRO. The classes are unchanged while
// they count as own, so the answer is kept once found (for the names the split asks about).
bool class_defines(int kind, Name& name, PyTypeObject* type) {
    // The six Names are matched by address, not by text, so only these static objects use the
    // cache. Any other Name does a fresh MRO lookup on each call.
    static Name* const asked[] = {&n::frame_idx, &n::frame,   &n::envelop_slice,
                                  &n::envelop,   &n::ins_idx, &n::target};
    // One cell per kind and asked name. The answer cannot go stale, because a kind counts as own
    // only while its class is unchanged.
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

// Wraps the command and records its own kind, or -1. Callers test kind >= 0 before taking a fast
// path.
Obj own_obj(nb::handle cmd) {
    Obj o(cmd);
    o.kind = own_kind(cmd.ptr());
    return o;
}

// Checks the class mark again against this object at each call, not only once in own_obj. A hook
// run in between can change the class, and the object then drops to -1.
int Obj::live() const {
    if (kind < 0) return -1;
    const host::ClassMark& mark = state().mark[kind];
    return mark.holds(self.ptr()) ? kind : -1;
}

// An empty object means "not live". Callers must then fall back to full attribute lookup.
// Otherwise this is the instance __dict__ read without going through descriptors.
nb::object Obj::dict() const {
    if (live() < 0) return nb::object();
    return host::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
}

// An instance-dict hit is returned as is. A miss, or a command that is not live, falls back to
// getattr, so class-level field defaults and properties still resolve.
nb::object Obj::get(Name& name) const {
    if (nb::object d = dict(); d.is_valid()) {
        PyObject* v = PyDict_GetItemWithError(d.ptr(), name.ptr());
        if (v) return nb::borrow(v);
        if (PyErr_Occurred()) host::rethrow();
    }
    return host::getattr(self, name);
}

// Like get, but reports absence instead of raising. For a live command, a dict miss goes on to
// optional_attr only when the class defines the name somewhere on its MRO, which skips lookups
// known to fail.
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

// True only for a live command whose instance dict shadows none of _check_attr, _pack_cmd or
// list2bytes. The class hooks are then the module's own, and packing in C++ gives the bytes they
// would.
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

// Asked again after pack_values, whose conversions can run host code. That code may have put a
// list2bytes in the instance dict or changed the class; either makes this false.
bool keeps_list2bytes(const Obj& cmd) {
    nb::object d = cmd.dict();
    if (!d.is_valid()) return false;
    PyObject* v = PyDict_GetItemWithError(d.ptr(), list2bytes_name.ptr());
    if (!v && PyErr_Occurred()) host::rethrow();
    return !v;
}

namespace {

// Packs an own command of a word kind straight into `out`; the values go to the command's
// list2bytes instead when a hook run while they were read shadowed or changed it.
void pack_own(Kind kind, const Obj& cmd, std::string& out) {
    Vals v;
    pack_values(kind, cmd, v);
    if (!keeps_list2bytes(cmd)) {
        // The values already read are handed to the command's own list2bytes, so they are not read
        // a second time. The type check and message follow what bytes() demands of __bytes__.
        nb::object b = host::call(cmd.self, n::list2bytes, {vals_list(v)});
        if (!PyBytes_Check(b.ptr()))
            host::raise(PyExc_TypeError, "__bytes__ returned non-bytes (type %.200s)",
                        Py_TYPE(b.ptr())->tp_name);
        out.append(PyBytes_AS_STRING(b.ptr()), (size_t)PyBytes_GET_SIZE(b.ptr()));
        return;
    }
    // Sized for the larger drive word; a probe word uses only its first kProbeBytes.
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
    // The fast path is taken only when packs_directly holds, which also guarantees kind >= 0.
    // Otherwise the three hooks run in this order, each looked up on self so that overrides
    // anywhere apply.
    Obj o = own_obj(self);
    if (packs_directly(o)) {
        std::string out;
        pack_own((Kind)o.kind, o, out);
        return bytes_of(out);
    }
    host::call(self, n::_check_attr);
    nb::object vals = host::call(self, n::_pack_cmd);
    return host::call(self, n::list2bytes, {vals});
}

nb::object check_attr(nb::handle) { return nb::none(); }

// One instance per word kind, registered as that class's _pack_cmd. It returns the kind's values
// as a list.
template <Kind K>
nb::object pack_cmd(nb::handle self) {
    Vals v;
    pack_values(K, Obj(self), v);
    return vals_list(v);
}

// Each read of generate_tag gives a new random tag.
nb::object generate_tag(nb::handle) { return host::random_tag(); }

nb::object drive_overhead(nb::handle) { return num(0.0); }
nb::object probe_overhead(nb::handle) { return num(1.6e-8); }

constexpr Param kCmdParams[] = {{"cmd"}};
constexpr Signature kDriveList2Bytes{"TVKCommand.list2bytes", kCmdParams};
constexpr Signature kProbeList2Bytes{"_ProbeCommand.list2bytes", kCmdParams};
constexpr Param kFreqParams[] = {{"freq"}};
constexpr Signature kFreqNorm{"TVKCommand.frequency_normalization32", kFreqParams};
constexpr Param kPhaseParams[] = {{"phase"}};
constexpr Signature kPhaseNorm{"TVKCommand.phase_normalization32", kPhaseParams};

// TVKCommand.list2bytes(cmd): eight zeros appended to cmd, then the 17 values packed.
nb::object drive_list2bytes(const Bound& b) {
    // cmd must be exactly a list. It is changed in place: for example, nine values become
    // seventeen, the count read as kDriveValues.
    host::require_list(b[0], kDriveList2Bytes.qualname, "cmd");
    nb::object zero = host::to_int(0);
    for (int i = 0; i < 8; ++i)
        if (PyList_Append(b[0].ptr(), zero.ptr()) != 0) host::rethrow();
    Vals v;
    vals_from_list(b[0], chancore::kDriveValues, v);
    unsigned char word[chancore::kDriveBytes];
    pack_drive(v, word);
    return host::steal(PyBytes_FromStringAndSize((const char*)word, chancore::kDriveBytes));
}

// Shares probe_list2bytes, passing its own qualname for error messages.
nb::object probe_command_list2bytes(const Bound& b) {
    return probe_list2bytes(b[0], kProbeList2Bytes.qualname);
}

// Slot 0 holds either an object, when one was stored, or a C integer. The integer is returned as a
// Python int.
nb::object vals_item(Vals& v) { return v.o[0].is_valid() ? v.o[0] : host::to_int(v.i[0]); }

// Reuses the word builder used in packing, writing into slot 0 of a scratch value set.
nb::object frequency_normalization32(const Bound& b) {
    Vals v;
    frequency_word(v, 0, b[0]);
    return vals_item(v);
}

nb::object phase_normalization32(const Bound& b) {
    Vals v;
    phase_word(v, 0, b[0]);
    return vals_item(v);
}

}  // namespace

// _ProbeCommand.list2bytes(cmd) and QInsCapture.list2bytes(cmd): the eight values reversed.
nb::object probe_list2bytes(nb::handle cmd, const char* qualname) {
    // Reads eight values and leaves the list as it is, unlike the drive list2bytes.
    host::require_list(cmd, qualname, "cmd");
    Vals v;
    vals_from_list(cmd, chancore::kProbeValues, v);
    unsigned char word[chancore::kProbeBytes];
    pack_probe(v, word);
    return host::steal(PyBytes_FromStringAndSize((const char*)word, chancore::kProbeBytes));
}

void append_bytes(nb::handle cmd, std::string& out) {
    Obj o = own_obj(cmd);
    // QInsEnvelop never takes this fast path and is always packed through bytes(cmd). An own
    // capture goes to capture_bytes, and other own kinds go to pack_own.
    if (o.kind >= 0 && (Kind)o.kind != Kind::envelop && packs_directly(o)) {
        if ((Kind)o.kind == Kind::capture)
            capture_bytes(o, out);
        else
            pack_own((Kind)o.kind, o, out);
        return;
    }
    // The general path: bytes(cmd), which runs whatever __bytes__ the command's class has.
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
    // The fast path requires the class to be unchanged and __init__ to still be the same function
    // holding the code seen at load. Only then does replaying its effect below match calling the
    // class.
    if (mark.unchanged() && init.is_valid() &&
        PyFunction_GET_CODE(init.ptr()) == st.init_code[(int)kind].ptr()) {
        // What the generated __init__ does: assign the fields in order, then __post_init__.
        auto* tp = reinterpret_cast<PyTypeObject*>(mark.cls);
        // Builds the instance without calling __init__. Each field is then set in the order of
        // values, and post_init runs last, as the generated __init__ would.
        nb::object obj = host::steal(PyBaseObject_Type.tp_new(tp, st.empty_tuple.ptr(), nullptr));
        size_t i = 0;
        for (nb::handle v : values) host::setattr(obj, *names.names[i++], v);
        post_init(kind, obj);
        return obj;
    }
    // Precondition: values are given in field order, at most eight of them and no more than the
    // kind has field names. The slow path passes them all as keywords named after the first
    // fields.
    nb::object kwnames = host::steal(PyTuple_New((Py_ssize_t)values.size()));
    PyObject* argv[8];
    size_t i = 0;
    for (nb::handle v : values) {
        // PyTuple_SET_ITEM takes over a reference, so the name is borrowed and released into the
        // tuple.
        PyTuple_SET_ITEM(kwnames.ptr(), i, nb::borrow(names.names[i]->handle()).release().ptr());
        argv[i] = v.ptr();
        ++i;
    }
    // Zero positional arguments; every value goes by keyword, so any __init__ the class now has
    // receives them by name.
    return host::steal(PyObject_Vectorcall(st.cls[(int)kind].ptr(), argv, 0, kwnames.ptr()));
}

nb::object shallow_copy(nb::handle obj) {
    static Name copy_name("copy");
    // Reads the module's `copy` global at each call, so rebinding it is honored. Deleting it
    // raises NameError.
    PyObject* found = PyDict_GetItemWithError(state().ns.ptr(), copy_name.ptr());
    if (!found) {
        if (PyErr_Occurred()) host::rethrow();
        host::raise(PyExc_NameError, "name 'copy' is not defined");
    }
    nb::object module = nb::borrow(found);
    // An own command class, unchanged since load, is a plain record class (no copy hook, no
    // slots, an empty slot-name cache filled at load).
    return host::shallow_copy(obj, module, own_kind(obj.ptr()) >= 0);
}

nb::object fresh_tag(nb::handle owner) {
    // An Assembler whose class mark still holds gets a random tag directly. Any other owner has
    // its generate_tag read, so an override of that attribute is used.
    static host::ClassMark& mark = assembler_mark();
    if (mark.holds(owner.ptr())) return host::random_tag();
    return host::getattr(owner, n::generate_tag);
}

// ---- the two roots ------------------------------------------------------------------------------

namespace {

constexpr Signature kDriveCheck{"TVKCommand._check_attr", Self::Instance};
constexpr Signature kDriveBytes{"TVKCommand.__bytes__", Self::Instance};
constexpr Signature kProbeCheck{"_ProbeCommand._check_attr", Self::Instance};
constexpr Signature kProbeBytes{"_ProbeCommand.__bytes__", Self::Instance};

constexpr const char* kCheckDoc =
    "The check run before every packing: does nothing and returns None.";
constexpr const char* kBytesDoc =
    "The packed command word: self._check_attr(), then self.list2bytes(self._pack_cmd()), each "
    "looked up on the command. Raises struct.error or AssemblyError for values that cannot be "
    "packed.";
constexpr const char* kPackDoc =
    "The command's value list: the integers of its word in order, value 0 the command head "
    "(nine values on the drive side, eight on the probe side). Derived attributes and "
    "late-bound numbers are read now.";

}  // namespace

// GenTagMixin is built first. The two roots follow, each a dataclass with the single field tag:
// str. Their classes go into st.cls, where later builders find the bases to subclass.
void build_bases(State& st) {
    nb::handle type = (PyObject*)&PyType_Type;
    nb::object str_t = nb::borrow((PyObject*)&PyUnicode_Type);
    st.GenTagMixin =
        host::ClassBuilder(kModuleName, "GenTagMixin",
                           "Gives its subclasses fresh tags: `generate_tag` is a new tag at "
                           "every read.")
            .getter<generate_tag>("generate_tag",
                                  "A new tag at every read: 10 lowercase hexadecimal characters "
                                  "of a fresh random UUID (str).")
            .make(type, st.empty_tuple);
    {
        host::ClassBuilder b(
            kModuleName, "TVKCommand",
            "A drive-side channel command: a record whose first field is `tag` (str, the "
            "identifier by which jumps and playback name it). bytes(cmd) packs it into a 32-byte "
            "drive command word; this base packs to 32 zero bytes.");
        b.method<kDriveCheck, check_attr>(kCheckDoc)
            .method<kDriveBytes, cmd_bytes>(kBytesDoc);
        // Adds _pack_cmd for this kind; add_pack_cmd must be called only with a kind in
        // CHANASM_PACK_KINDS.
        add_pack_cmd(Kind::drive_base, b);
        b.getter<drive_overhead>("overhead",
                                 "The time the command keeps the sequencer busy, in seconds "
                                 "(a float): 0.0 here.")
            .static_method<kDriveList2Bytes, drive_list2bytes>(
                "Packs a drive value list into a 32-byte drive command word.\n\n"
                "cmd: the nine values (a list of ints, exactly a list); eight zeros are "
                "appended to it in place.\n\nReturns the word (bytes). Raises TypeError when "
                "cmd is not a list, struct.error for a value that is not an integer or does not "
                "fit its field.")
            .static_method<kFreqNorm, frequency_normalization32>(
                "The 32-bit frequency word of a frequency.\n\nfreq: the frequency in hertz "
                "(a real number).\n\nReturns round(freq / global_config[\"OUTSrate\"] * 2**32) "
                "(ties to even) modulo 2**32, an int, computed in double precision.")
            .static_method<kPhaseNorm, phase_normalization32>(
                "The 32-bit phase word of a phase.\n\nphase: the phase in radians (a real "
                "number).\n\nReturns the phase as a fraction of a full turn in [0, 1), times "
                "2**32, rounded (ties to even) modulo 2**32, an int. Raises ValueError for an "
                "infinite phase.");
        // No bases besides object; the class builder supplies the methods, and make_dataclass adds
        // the tag field.
        st.cls[(int)Kind::drive_base] =
            host::make_dataclass(st.dataclass, b, st.empty_tuple, {{"tag", str_t}});
    }
    {
        host::ClassBuilder b(kModuleName, "_ProbeCommand",
                             "A probe-side channel command: a record whose first field is `tag` "
                             "(str). bytes(cmd) packs it into a 16-byte probe command word; this "
                             "base packs to 16 zero bytes.");
        b.method<kProbeCheck, check_attr>(kCheckDoc)
            .method<kProbeBytes, cmd_bytes>(kBytesDoc);
        add_pack_cmd(Kind::probe_base, b);
        b.getter<probe_overhead>("overhead",
                                 "The time the command keeps the probe sequencer busy, in "
                                 "seconds (a float): 1.6e-08.")
            .static_method<kProbeList2Bytes, probe_command_list2bytes>(
                "Packs a probe value list into a 16-byte probe command word, the eight values "
                "as unsigned 16-bit little-endian numbers in reverse order.\n\ncmd: the eight "
                "values (a list of ints, exactly a list; not changed).\n\nReturns the word "
                "(bytes). Raises TypeError when cmd is not a list, struct.error for a value that "
                "is not an integer or not in 0 to 65535.");
        st.cls[(int)Kind::probe_base] =
            host::make_dataclass(st.dataclass, b, st.empty_tuple, {{"tag", str_t}});
    }
}

// _pack_cmd of each word kind, registered under its class's name.
#define CHANASM_PACK_KINDS(X)                                                                  \
    X(drive_base, "TVKCommand") X(probe_base, "_ProbeCommand") X(frame, "QInsFrame")           \
    X(resetf, "QInsResetF") X(mov, "QInsMov") X(waittrig, "QInsWaitTrig")                     \
    X(incphase, "QInsIncPhase") X(playzero, "QInsPlayZero") X(playwave, "QInsPlayWave")        \
    X(wait, "QInsWait") X(jump, "QInsJump") X(jumpreg, "QInsJumpWithReg")                      \
    X(jumpjudge, "QInsJumpWithJudge") X(end, "QInsEnd") X(p_trigdelay, "_QInsPTrigDelay")      \
    X(p_waittrig, "_QInsPWaitTrig") X(p_jump, "_QInsPJump")

namespace {
// Declares one kPack_<kind> Signature for each listed kind, named after its class.
#define CHANASM_PACK_SIG(K, CLS) constexpr Signature kPack_##K{CLS "._pack_cmd", Self::Instance};
CHANASM_PACK_KINDS(CHANASM_PACK_SIG)
#undef CHANASM_PACK_SIG
}  // namespace

// Maps a runtime Kind to its compiled pack_cmd<K>. QInsEnvelop and QInsCapture are not in the list
// and reach the SystemError default.
void add_pack_cmd(Kind kind, host::ClassBuilder& b) {
    switch (kind) {
#define CHANASM_PACK(K, CLS)                           \
    case Kind::K:                                      \
        b.method<kPack_##K, pack_cmd<Kind::K>>(kPackDoc); \
        return;
        CHANASM_PACK_KINDS(CHANASM_PACK)
#undef CHANASM_PACK
        default:
            host::raise(PyExc_SystemError, "no packing body");
    }
}

}  // namespace chanasm
