// Statement objects: the constructor, the operand and field hooks, the resolvers, packing.
#include "compiler/assembler/face.hpp"
#include "host/typeinfo.hpp"

namespace asmface {

using namespace asmcore;
using host::Args;
using host::Name;

namespace {

// The attribute and code-object names looked up below. n_raw is the `_raw` hook and n_raw_prop is
// the `raw` property that calls it. n_code, n_varnames and n_argcount read a Python-written
// _init's code object for the usage message.
Name n_reg_symbol("reg_symbol"), n_event_symbol("event_symbol"), n_abi_param("abi_param"),
    n_line_num("line_num"), n_init("_init"), n_raw("_raw"), n_raw_prop("raw"),
    n_mnemonic("mnemonic"), n_abi_count("abi_count"), n_bytes_fmt("bytes_fmt"), n_op_id("op_id"),
    n_op_code("op_code"), n_loop_reg("loop_reg"), n_jump_symbol("jump_symbol"),
    n_header("header_instructions"), n_upper("upper"), n_flag("flag"), n_code("__code__"),
    n_varnames("co_varnames"), n_argcount("co_argcount");

// Returns the Python str() of any object, copied into a std::string. `keep` holds whatever object
// utf8 sets to back the view it returns, so the view stays valid while the copy is made.
std::string str_of(nb::handle o) {
    nb::object s = host::steal(PyObject_Str(o.ptr()));
    nb::object keep;
    return std::string(utf8(s.ptr(), keep));
}

// Resolvers of a statement object: its own tables, the label table of its class.
struct ObjEnv : Env {
    // Borrowed. An ObjEnv is built on the stack inside one hook or resolver call and is dropped
    // before that call returns.
    nb::handle self;
    explicit ObjEnv(nb::handle s) : self(s) {}

    // The table is fetched from the statement at every lookup, so a change made to its reg_symbol
    // or event_symbol after construction is seen. item_num decides what a name absent from the
    // table yields.
    std::optional<Num> table_lookup(Name& table, std::string_view name) {
        nb::object t = host::getattr(self, table);
        return item_num(t.ptr(), name);
    }
    std::optional<Num> reg_lookup(std::string_view name) override {
        return table_lookup(n_reg_symbol, name);
    }
    std::optional<Num> event_lookup(std::string_view name) override {
        return table_lookup(n_event_symbol, name);
    }
    // Jump labels come from the statement's class, not the instance, so all statements of one
    // class resolve targets against one jump_symbol table.
    std::optional<Num> label_lookup(std::string_view key) override {
        nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
        nb::object table = host::getattr(cls, n_jump_symbol);
        return labels_lookup(table.ptr(), key);
    }
    // An address too large for int64 (big) is never a boundary. Any other address is checked
    // against the word map held in the shared state.
    bool word_is_boundary(const Num& addr) override {
        return !addr.big && state().word_map->is_boundary(addr.v);
    }
    // The header length is len() of the class attribute header_instructions, so a header of 4
    // lines gives Num(4). A negative result means len() failed, and the pending Python error is
    // re-raised.
    Num header_len() override {
        nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
        nb::object h = host::getattr(cls, n_header);
        Py_ssize_t n = PyObject_Length(h.ptr());
        if (n < 0) host::rethrow();
        return Num(static_cast<int64_t>(n));
    }
    void lower(std::string_view in, std::string& out) override { lower_text(in, out); }
};

[[noreturn]] void raise_stmt(nb::handle self, const StmtError& e) {
    raise_syntax(object_echo(self) + e.tail());
}

// Operand text of an attribute; operands are texts.
std::string_view operand_text(nb::handle self, const char* attr, nb::object& keep) {
    // Only str operands are accepted; any other type raises TypeError naming the attribute. `keep`
    // receives the object behind the returned view: the attribute itself, or the copy utf8 made in
    // its place. The caller must keep it alive for as long as it uses the view.
    nb::object v = host::steal(PyObject_GetAttrString(self.ptr(), attr));
    if (!PyUnicode_Check(v.ptr()))
        host::raise(PyExc_TypeError, "operand '%s' must be str, not %s", attr,
                    Py_TYPE(v.ptr())->tp_name);
    keep = v;
    nb::object copy;
    std::string_view s = utf8(v.ptr(), copy);
    if (copy.is_valid()) keep = copy;
    return s;
}

// The _init in effect: the first class along the MRO whose namespace (its __dict__ as the
// class presents it) holds one; a null object when none does.
nb::object init_in_effect(nb::handle self) {
    // Owned: caller code below may give the class new bases, and with them a new MRO.
    nb::object mro = nb::borrow(Py_TYPE(self.ptr())->tp_mro);
    // An invalid mro (null tp_mro) makes the loop run zero times, and the result is a null object.
    // Classes are visited in MRO order, so a subclass's own _init wins over any base's.
    for (Py_ssize_t i = 0; mro.is_valid() && i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        nb::object ns =
            host::steal(PyObject_GetAttrString(PyTuple_GET_ITEM(mro.ptr(), i), "__dict__"));
        // The lookup goes through the mapping protocol, so __dict__ is read as the class presents
        // it. Only KeyError counts as "not defined here"; any other error propagates.
        PyObject* init = PyMapping_GetItemString(ns.ptr(), "_init");
        if (init) return nb::steal(init);
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) host::rethrow();
        PyErr_Clear();  // not defined in this class
    }
    return nb::object();
}

// The named operands of a built-in _init, told apart by its method table entry, which stays
// the same when the descriptor is remade on the class that holds it. False for any other.
bool builtin_init_names(PyObject* init, std::vector<std::string>& names) {
    // entry is null for an object that host::method_def does not see as built-in. The caller then
    // reads such an _init as Python code.
    PyMethodDef* entry = host::method_def(init);
    if (!entry) return false;
    const auto& descrs = state().init_descrs;
    // init_descr fills init_descrs in InitKind order, so position k maps back to InitKind k.
    for (size_t k = 0; k < descrs.size(); ++k) {
        if (host::method_def(descrs[k]) != entry) continue;
        const InitDef& d = init_def(static_cast<InitKind>(k));
        // params is nullptr-terminated, as Tables::derive builds it. Only bound operand names
        // appear in it, never fixed texts.
        for (int i = 0; d.params[i]; ++i) names.emplace_back(d.params[i]);
        return true;
    }
    return false;
}

// A function written in Python: its named positional parameters after self. Nothing for a
// callable without code.
void python_init_names(PyObject* init, std::vector<std::string>& names) {
    // A callable without __code__ yields no names. Only AttributeError is swallowed.
    PyObject* code = PyObject_GetAttr(init, n_code.ptr());
    if (!code) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) host::rethrow();
        PyErr_Clear();
        return;
    }
    nb::object c = nb::steal(code);
    // For def _init(self, a, b, *rest), co_argcount is 3 and co_varnames begins ('self', 'a', 'b',
    // 'rest'). The names become ["a", "b"]: index 0 is skipped as self, and *rest is not counted
    // in co_argcount.
    nb::object varnames = host::steal(PySequence_Tuple(host::getattr(c, n_varnames).ptr()));
    Py_ssize_t argc = PyLong_AsSsize_t(host::getattr(c, n_argcount).ptr());
    // A negative count with no pending error just leaves the loop empty. With an error pending,
    // the conversion failed and that error is re-raised.
    if (argc < 0 && PyErr_Occurred()) host::rethrow();
    // The loop is bounded by the tuple size as well, so a co_argcount larger than co_varnames
    // never indexes past its end.
    for (Py_ssize_t i = 1; i < argc && i < PyTuple_GET_SIZE(varnames.ptr()); ++i)
        names.push_back(str_of(PyTuple_GET_ITEM(varnames.ptr(), i)));
}

// The usage list of the _init in effect.
std::vector<std::string> usage_names(nb::handle self) {
    std::vector<std::string> names;
    // Built-in descriptors are checked first, and anything else falls back to reading its code
    // object. With no _init anywhere along the MRO, the usage list is empty.
    nb::object init = init_in_effect(self);
    if (init.is_valid() && !builtin_init_names(init.ptr(), names))
        python_init_names(init.ptr(), names);
    return names;
}

// BaseAbi.__init__(*operands, line_num=-1, **named)
nb::object stmt_init(nb::handle self, const Args& a) {
    // abi_param, line_num and both tables are set before _init runs. _init hooks resolve against
    // those tables, and the TypeError path's object_echo reads line_num, mnemonic and abi_param.
    State& st = state();
    nb::handle line = a.kw(n_line_num);
    // Each statement gets a shallow copy, so changing one statement's reg_symbol does not reach
    // other statements or the template kept in the shared state.
    nb::object regs = host::steal(PyDict_Copy(st.reg_template));
    host::setattr(self, n_reg_symbol, regs);
    nb::object events = host::steal(PyDict_Copy(st.event_template));
    host::setattr(self, n_event_symbol, events);
    // Only the positional operands are kept in abi_param, so only they appear in the echo of error
    // messages.
    nb::object params = host::steal(PyTuple_New(a.nargs));
    for (Py_ssize_t i = 0; i < a.nargs; ++i)
        PyTuple_SET_ITEM(params.ptr(), i, nb::borrow(a[i]).release().ptr());
    host::setattr(self, n_abi_param, params);
    // Without line_num the statement gets -1. A given value is stored as it is, with no type
    // check.
    nb::object line_val = line.is_valid() ? nb::borrow(line) : host::to_int(-1);
    host::setattr(self, n_line_num, line_val);
    nb::object init = host::getattr(self, n_init);
    // self._init is looked up through the instance, so an override in a subclass or on the
    // instance is the one called. It is called with this call's vectorcall argument arrays.
    PyObject* r = PyObject_Vectorcall(init.ptr(), a.args, a.nargs, a.kwnames);
    if (!r) {
        // Only TypeError becomes the usage error, whether a wrong argument list or code inside
        // _init raised it. Any other exception propagates as it is.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
        PyErr_Clear();
        std::string mnemonic = str_of(host::getattr(self, n_mnemonic));
        std::string echo_text = object_echo(self);
        raise_syntax(usage_message(echo_text, mnemonic, usage_names(self)));
    }
    Py_DECREF(r);
    return nb::none();
}

// The signature of a built-in _init: `_init(self, <named operands>, *args, **kw)`.
const host::Signature& init_signature(InitKind k) {
    // The signatures are built once, on first use. Each Signature keeps params[i].data(), so every
    // params vector is filled completely before any Signature is made, and the vectors are never
    // touched again. Their pointers therefore stay valid for the program's life.
    static std::vector<std::vector<host::Param>> params;
    static std::vector<host::Signature> sigs;
    if (sigs.empty()) {
        size_t n = static_cast<size_t>(InitKind::Count);
        params.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const InitDef& d = init_def(static_cast<InitKind>(i));
            int count = init_param_count(static_cast<InitKind>(i));
            // Only the first init_param_count names, the bound operands, become parameters; fixed
            // texts take no argument.
            for (int j = 0; j < count; ++j) params[i].push_back(host::Param{d.params[j]});
        }
        for (size_t i = 0; i < n; ++i)
            sigs.emplace_back("_init", params[i].data(), params[i].size(), host::Self::Instance,
                              "args", "kw");
    }
    return sigs[static_cast<size_t>(k)];
}

// Binds the named operands of kind `k` into `values`, as a Python function with those
// parameters (and *args, **kw after them) would; the other arguments are ignored.
void bind_operands(InitKind k, const Args& a, PyObject** values) {
    // Each slot of `bound` pairs with a parameter of the signature. A compile-time check sizes
    // kMaxOperands by the longest operand list, so the slots suffice. The values written are
    // borrowed from the call's arguments.
    nb::handle bound[kMaxOperands];
    const host::Signature& sig = init_signature(k);
    host::bind(sig, a, bound, nullptr);
    for (size_t i = 0; i < sig.count; ++i) values[i] = bound[i].ptr();
}

// Stores the attributes the row names: an operand, upper-cased or not, or a fixed text.
void store_operands(nb::handle self, const InitDef& d, PyObject* const* values) {
    // d.stores ends at an entry whose attr is null. A negative param marks a fixed text. upper
    // runs str.upper() on the bound operand, so a mov with operands "r1", "r2" stores target "R1"
    // and src "R2". Stores happen in the table's order, which is the InitSpec store_order when one
    // is given.
    for (const Store* s = d.stores; s->attr; ++s) {
        nb::object v;
        if (s->param < 0)
            v = host::steal(PyUnicode_FromString(s->fixed));
        else if (s->upper)
            v = host::steal(PyObject_CallMethodNoArgs(values[s->param], n_upper.ptr()));
        else
            v = nb::borrow(values[s->param]);
        if (PyObject_SetAttrString(self.ptr(), s->attr, v.ptr()) != 0) host::rethrow();
    }
}

// There is one hook per InitKind. Operands are bound first, so a wrong operand list fails at
// binding before the fail mode is looked at.
template <InitKind K>
nb::object stmt_init_hook(nb::handle self, const Args& a) {
    const InitDef& d = init_def(K);
    PyObject* values[kMaxOperands] = {};  // the table is checked at load to name at most these
    bind_operands(K, a, values);
    if (d.fail == InitDef::FirstOperand) {
        // A section line keeps its first positional operand as `flag`. With none given, this
        // raises IndexError with the message tuple indexing would give.
        if (a.nargs == 0) host::raise(PyExc_IndexError, "tuple index out of range");
        host::setattr(self, n_flag, a[0]);
        return nb::none();
    }
    // A refusing kind always raises RuntimeError once its operands bind, and its store list is
    // empty.
    if (d.fail == InitDef::Refuse) {
        std::string mnemonic = str_of(host::getattr(self, n_mnemonic));
        host::raise_obj(PyExc_RuntimeError, text(refusal_message(object_echo(self), mnemonic)));
    }
    store_operands(self, d, values);
    return nb::none();
}

// Converts a Python integer to int64, raising OverflowError for a value that from_py marks big.
int64_t index_i64(nb::handle v) {
    Num n = from_py(v);
    if (n.big) host::raise(PyExc_OverflowError, "value too large");
    return n.v;
}

// The class attributes a field hook reads.
ClassVals class_values_of(nb::handle self, unsigned needs) {
    ClassVals values;
    if (needs & kNeedLoopReg) values.loop_reg = from_py(host::getattr(self, n_loop_reg));
    if (needs & kNeedOpCode) values.op_code = from_py(host::getattr(self, n_op_code));
    if (needs & kNeedOpId) values.op_id = from_py(host::getattr(self, n_op_id));
    return values;
}

// The zeros after the fields of a multi-word form: (abi_count - 1) x the letters of
// bytes_fmt. False when they cannot be counted.
bool padding_of(nb::handle self, int64_t& pad) {
    pad = 0;
    int64_t count = index_i64(host::getattr(self, n_abi_count));
    Py_ssize_t letters = PyObject_Length(host::getattr(self, n_bytes_fmt).ptr());
    if (letters < 0) host::rethrow();
    if (count <= 1) return true;
    return !__builtin_mul_overflow(count - 1, static_cast<int64_t>(letters), &pad) &&
           pad <= PY_SSIZE_T_MAX - kMaxFields;
}

// The list holds the computed fields first, then `pad` zeros. count + pad stays within Py_ssize_t
// because count is at most kMaxFields and padding_of bounded pad.
nb::object field_list(const Num* fields, int count, int64_t pad) {
    nb::object list = host::steal(PyList_New(count + pad));
    for (int i = 0; i < count; ++i)
        PyList_SET_ITEM(list.ptr(), i, to_py(fields[i]).release().ptr());
    for (int64_t i = 0; i < pad; ++i) {
        PyObject* zero = PyLong_FromLong(0);
        if (!zero) host::rethrow();
        PyList_SET_ITEM(list.ptr(), count + i, zero);
    }
    return list;
}

template <RawKind K>
nb::object stmt_raw_hook(nb::handle self) {
    // The statement table is checked at load to read at most kMaxOperands attributes.
    std::string_view texts[kMaxOperands];
    nb::object keep[kMaxOperands];
    const char* const* attrs = raw_attrs(K);
    // attrs ends at a null entry. keep[i] holds the object behind texts[i], because compute_fields
    // reads the views after this loop.
    for (int i = 0; attrs[i]; ++i) texts[i] = operand_text(self, attrs[i], keep[i]);
    unsigned needs = raw_needs(K);
    ClassVals class_values = class_values_of(self, needs);
    int64_t pad = 0;
    // padding_of runs only when the hook needs padding, so a form without kNeedPad never reads
    // abi_count or bytes_fmt here.
    bool pad_counts = !(needs & kNeedPad) || padding_of(self, pad);
    ObjEnv env(self);
    Num fields[kMaxFields];
    int count;
    try {
        // compute_fields fills `fields` and returns how many it wrote. A StmtError becomes a
        // syntax error that starts with the statement echo.
        count = compute_fields(K, texts, class_values, env, fields);
    } catch (const StmtError& e) {
        raise_stmt(self, e);
    }
    // After the operand errors, as for any other word count.
    if (!pad_counts) host::raise(PyExc_OverflowError, "abi_count too large");
    return field_list(fields, count, pad);
}

// The values of the fields (a tuple, which no caller code can change while a value's __index__
// runs) as integers (__index__); a value that is none is named.
std::vector<Num> field_values(nb::handle self, nb::handle fields) {
    Py_ssize_t n = PyTuple_GET_SIZE(fields.ptr());
    std::vector<Num> nums;
    nums.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyTuple_GET_ITEM(fields.ptr(), i);
        PyObject* index = PyNumber_Index(v);
        if (!index) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
            PyErr_Clear();
            nb::object repr = host::steal(PyObject_Repr(v));
            nb::object keep;
            raise_syntax(object_echo(self) + " field " + std::to_string(i) + " value " +
                         std::string(utf8(repr.ptr(), keep)) + " is not an integer");
        }
        nums.push_back(from_py(nb::steal(index)));
    }
    return nums;
}

// Declared here because builtin_raw_kind, above the definition, compares against the shared
// field-hook descriptors.
nb::object raw_descr(RawKind k);

// The built-in field hook that `_raw` of `self` runs, if it is one.
std::optional<RawKind> builtin_raw_kind(nb::handle self) {
    nb::object raw = host::getattr(self, n_raw);
    // Only a built-in method bound to this very statement counts. A Python override, or another
    // object's bound method stored on this one, gives nullopt. The method table entry then
    // identifies the kind, as with _init.
    if (!PyCFunction_Check(raw.ptr()) || PyCFunction_GET_SELF(raw.ptr()) != self.ptr())
        return std::nullopt;
    PyMethodDef* entry = reinterpret_cast<PyCFunctionObject*>(raw.ptr())->m_ml;
    for (size_t k = 0; k < static_cast<size_t>(RawKind::Count); ++k)
        if (host::method_def(raw_descr(static_cast<RawKind>(k)).ptr()) == entry)
            return static_cast<RawKind>(k);
    return std::nullopt;
}

// A packing error that names the operand behind the field: when the statement's _raw is a
// built-in hook and the values packed are the ones it computes from the operands stored now.
// Empty otherwise (the field is then named by its place).
std::string operand_packing_reason(nb::handle self, const std::vector<Num>& nums,
                                   std::string_view fmt, int64_t count) {
    // The fields are recomputed from the operands stored now and compared with the values that
    // failed to pack. Only an exact match, including the trailing zeros, lets the failure be
    // blamed on an operand.
    std::optional<RawKind> kind = builtin_raw_kind(self);
    if (!kind) return {};
    std::string_view texts[kMaxOperands];
    nb::object keep[kMaxOperands];
    const char* const* attrs = raw_attrs(*kind);
    for (int i = 0; attrs[i]; ++i) texts[i] = operand_text(self, attrs[i], keep[i]);
    unsigned needs = raw_needs(*kind);
    ClassVals class_values = class_values_of(self, needs);
    int64_t pad = 0;
    // If the padding cannot be counted, no operand is named.
    if ((needs & kNeedPad) && !padding_of(self, pad)) return {};
    ObjEnv env(self);
    Num fields[kMaxFields];
    int n;
    try {
        n = compute_fields(*kind, texts, class_values, env, fields);
    } catch (const StmtError&) {
        return {};  // the operands changed since raw was read: name no operand
    }
    // The lengths must agree first: computed fields plus padding zeros, against the packed values.
    if (static_cast<size_t>(n) + static_cast<size_t>(pad) != nums.size()) return {};
    for (size_t i = 0; i < nums.size(); ++i)
        if (!same_num(nums[i], i < static_cast<size_t>(n) ? fields[i] : Num(0))) return {};
    std::vector<uint8_t> out;
    std::string reason;
    FieldSource source{*kind, texts};
    // Packing is repeated only for the reason text, which FieldSource lets pack_words phrase by
    // operand; the bytes are discarded.
    pack_words(nums.data(), nums.size(), fmt, count, out, reason, &source);
    return reason;
}

nb::object stmt_bytes(nb::handle self) {
    // raw is copied into a tuple, so any iterable works and its values cannot change while they
    // are converted below.
    nb::object fields = host::steal(PySequence_Tuple(host::getattr(self, n_raw_prop).ptr()));
    nb::object fmt_obj = host::getattr(self, n_bytes_fmt);
    nb::object count_obj = host::getattr(self, n_abi_count);
    if (!PyUnicode_Check(fmt_obj.ptr()))
        host::raise(PyExc_TypeError, "bytes_fmt must be str, not %s",
                    Py_TYPE(fmt_obj.ptr())->tp_name);
    nb::object keep;
    std::string_view fmt = utf8(fmt_obj.ptr(), keep);
    Num count_num = from_py(count_obj);
    // An abi_count outside int64 is clamped, negative to 0 and positive to INT64_MAX. check_layout
    // then receives an out-of-range count instead of the conversion failing.
    int64_t count = count_num.big ? (count_num.neg ? 0 : INT64_MAX) : count_num.v;
    Py_ssize_t n = PyTuple_GET_SIZE(fields.ptr());
    std::string reason;
    // The layout is checked against the number of fields before any value is converted, so a count
    // mismatch is reported ahead of a non-integer value.
    if (!check_layout(fmt, count, static_cast<size_t>(n), reason))
        raise_syntax(object_echo(self) + " " + reason);
    std::vector<Num> nums = field_values(self, fields);
    std::vector<uint8_t> out;
    // On a packing failure the operand-named reason is preferred. When it is empty, the pack_words
    // reason, which names the field by its place, is used.
    if (!pack_words(nums.data(), nums.size(), fmt, count, out, reason)) {
        std::string named = operand_packing_reason(self, nums, fmt, count);
        raise_syntax(object_echo(self) + " " + (named.empty() ? reason : named));
    }
    return host::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()),
                                                 static_cast<Py_ssize_t>(out.size())));
}

nb::object stmt_len(nb::handle self) {
    // len() returns abi_count through __index__, so any integer-like abi_count is accepted;
    // Python's len() then rejects a negative result.
    return host::steal(PyNumber_Index(host::getattr(self, n_abi_count).ptr()));
}

nb::object stmt_iter(nb::handle self) {
    // Iteration and packing both go through the raw property and so through self._raw. An
    // overriding _raw in a subclass or on the instance is therefore what they see.
    nb::object raw = host::getattr(self, n_raw_prop);
    return host::steal(PyObject_GetIter(raw.ptr()));
}

nb::object stmt_raw_prop(nb::handle self) {
    // _raw is looked up by an ordinary method call each time, and nothing is cached.
    return host::steal(PyObject_CallMethodNoArgs(self.ptr(), n_raw.ptr()));
}

// Each resolver takes one named parameter after self, and the names here are the ones its
// signature shows.
constexpr host::Param kRegTag[] = {{"reg_tag"}}, kValueTag[] = {{"value_tag"}},
                       kAddrTag[] = {{"addr_tag"}}, kEventSyx[] = {{"event_syx"}};
constexpr host::Signature kGetRegId{"BaseAbi.get_reg_id", kRegTag, host::Self::Instance},
    kGetRealValue{"BaseAbi.get_real_value", kValueTag, host::Self::Instance},
    kGetCacheAddr{"BaseAbi.get_cache_addr", kAddrTag, host::Self::Instance},
    kGetAbiAddr{"BaseAbi.get_abi_addr", kAddrTag, host::Self::Instance},
    kGetEventId{"BaseAbi.get_event_id", kEventSyx, host::Self::Instance};

// A resolver: its one text argument, resolved against the statement's tables.
template <const host::Signature& S, Num (*F)(Env&, std::string_view)>
nb::object resolve_with(nb::handle self, const host::Bound& v) {
    // The error names the method through S.name(). F resolves the text with this statement's
    // tables, and a StmtError from it becomes a syntax error prefixed with the echo.
    if (!PyUnicode_Check(v[0].ptr()))
        host::raise(PyExc_TypeError, "%s() argument must be str, not %s", S.name(),
                    Py_TYPE(v[0].ptr())->tp_name);
    nb::object keep;
    std::string_view s = utf8(v[0].ptr(), keep);
    ObjEnv env(self);
    try {
        return to_py(F(env, s));
    } catch (const StmtError& e) {
        raise_stmt(self, e);
    }
}

// The signature is given as text: self is positional-only, followed by any positional operands,
// line_num with default -1, and any other keywords.
constexpr host::Signature kStmtInit = host::Signature::given(
    "BaseAbi.__init__", "($self, /, *operands, line_num=-1, **named)", host::Self::Instance);
constexpr host::Signature kIter{"BaseAbi.__iter__", host::Self::Instance},
    kBytes{"BaseAbi.__bytes__", host::Self::Instance}, kLen{"BaseAbi.__len__", host::Self::Instance};

// The hooks of the statement table: one descriptor per kind, shared by the classes of that kind
// (a built-in _init binds its own operand list, see init_signature).
constexpr host::Signature kInitHook = host::Signature::given(
    "_init", "($self, /, *operands, **named)", host::Self::Instance);
// The field hook takes no argument but self.
constexpr host::Signature kRawHook{"_raw", host::Self::Instance};

template <size_t... I>
nb::object init_descr_of(InitKind k, std::index_sequence<I...>) {
    // The fold visits every kind, instantiating stmt_init_hook for each one, but assigns only for
    // the kind equal to k. For a k outside the kinds, r stays null.
    nb::object r;
    ((k == static_cast<InitKind>(I)
          ? (void)(r = host::method<kInitHook, stmt_init_hook<static_cast<InitKind>(I)>>(
                       "Binds the statement's named operands (texts) and stores them as its "
                       "attributes; other arguments are accepted and ignored."))
          : (void)0),
     ...);
    return r;
}

template <size_t... I>
nb::object raw_descr_of(RawKind k, std::index_sequence<I...>) {
    // The same selection as init_descr_of, for the field hooks.
    nb::object r;
    ((k == static_cast<RawKind>(I)
          ? (void)(r = host::method<kRawHook, stmt_raw_hook<static_cast<RawKind>(I)>>(
                       "The statement's field values, a list of ints, resolved from its "
                       "operand attributes. Raises AsmSyntaxError for an operand it cannot "
                       "resolve."))
          : (void)0),
     ...);
    return r;
}

nb::object init_descr(InitKind k) {
    // The descriptors are made once and stored in the shared state in InitKind order, holding the
    // released references for the program's life; builtin_init_names depends on that order. Each
    // call returns a new reference to the same descriptor, so every class of a kind shares one
    // object.
    auto& d = state().init_descrs;
    if (d.empty()) {
        for (size_t i = 0; i < static_cast<size_t>(InitKind::Count); ++i)
            d.push_back(
                init_descr_of(static_cast<InitKind>(i),
                              std::make_index_sequence<static_cast<size_t>(InitKind::Count)>())
                    .release()
                    .ptr());
    }
    return nb::borrow(d[static_cast<size_t>(k)]);
}

nb::object raw_descr(RawKind k) {
    // Works like init_descr but keeps the descriptors in a function-local static rather than the
    // shared state. builtin_raw_kind depends on the RawKind order.
    static std::vector<PyObject*> d;
    if (d.empty()) {
        for (size_t i = 0; i < static_cast<size_t>(RawKind::Count); ++i)
            d.push_back(
                raw_descr_of(static_cast<RawKind>(i),
                             std::make_index_sequence<static_cast<size_t>(RawKind::Count)>())
                    .release()
                    .ptr());
    }
    return nb::borrow(d[static_cast<size_t>(k)]);
}

}  // namespace

std::string statement_doc(int id) {
    // BaseAbi, CommentFlag and SectionFlag get texts of their own. Every other statement gets a
    // generic text built from its class name and key, such as "MovAbi(*operands, line_num=-1)" for
    // key "mov".
    const StmtDef& d = statement(id);
    if (id == kBaseAbi)
        return std::string(d.cls) +
               "(*operands, line_num=-1)\n\nThe base of the sequencer's statements: keeps the "
               "operand texts, resolves registers, values, events and jump targets, and packs "
               "its fields (raw) into bytes.";
    if (id == kCommentFlag)
        return std::string(d.cls) + "()\n\nA comment or empty line: no word.";
    if (id == kSectionFlag)
        return std::string(d.cls) + "(flag)\n\nA section or label line: no word; flag is its text.";
    std::string doc = std::string(d.cls) + "(*operands, line_num=-1)\n\nThe statement \"" +
                      d.key + "\" of the sequencer's assembly language";
    return doc + ": Abi.parse makes it from a line, bytes() packs it.";
}

std::string object_echo(nb::handle self) {
    nb::object line = host::getattr(self, n_line_num);
    nb::object mnemonic = host::getattr(self, n_mnemonic);
    nb::object params = host::getattr(self, n_abi_param);
    nb::object sep = host::steal(PyUnicode_FromString(", "));
    nb::object joined = host::steal(PyUnicode_Join(sep.ptr(), params.ptr()));
    nb::object keep;
    return "in line " + str_of(line) + ": " + str_of(mnemonic) + " " +
           std::string(utf8(joined.ptr(), keep));
}

void add_statement_methods(int id, host::ClassBuilder& b) {
    // Class attributes are set only for what the row itself gives, skipping kUnset and null. The
    // rest come from the base class through Python inheritance.
    const StmtDef& d = statement(id);
    if (d.mnemonic) b.attr("mnemonic", text(d.mnemonic));
    if (d.abi_count != kUnset) b.attr("abi_count", host::to_int(d.abi_count));
    if (d.bytes_fmt) b.attr("bytes_fmt", text(d.bytes_fmt));
    if (d.op_id != kUnset) b.attr("op_id", host::to_int(d.op_id));
    if (d.op_code != kUnset) b.attr("op_code", host::to_int(d.op_code));
    if (d.loop_reg != kUnset) b.attr("loop_reg", host::to_int(d.loop_reg));
    if (d.enable_judg != kUnset) b.attr("enable_judg", host::to_int(d.enable_judg));
    // Only BaseAbi receives the methods, the `raw` getter and the base hooks. Subclasses inherit
    // them and add just the hooks their row defines.
    if (id == kBaseAbi) {
        b.method<kStmtInit, stmt_init>(
            "Keeps the operands (texts) in abi_param and line_num (the program line, counted "
            "with the header lines) and calls self._init(*operands, **named); fresh copies of "
            "the register and event tables go to reg_symbol and event_symbol. An _init that "
            "raises TypeError becomes AsmSyntaxError with the statement's usage.");
        // The Base kind binds no named operand and has no stores, so BaseAbi accepts and ignores
        // any operands given to _init.
        b.attr("_init", init_descr(InitKind::Base));
        b.method<kIter, stmt_iter>("iter(self.raw): the field values.");
        b.method<kBytes, stmt_bytes>(
            "The statement's words: the fields of raw packed by bytes_fmt, abi_count words of "
            "8 bytes, little-endian. Raises AsmSyntaxError for a field that does not fit.");
        b.method<kLen, stmt_len>("abi_count: the statement's length in words.");
        b.method<kGetRegId, resolve_with<kGetRegId, get_reg_id>>(
            "The number of register `reg_tag` (text such as \"%A1\"), looked up in "
            "reg_symbol. Raises AsmSyntaxError for an unknown register.");
        b.method<kGetRealValue, resolve_with<kGetRealValue, get_real_value>>(
            "The integer written as `value_tag` (decimal, 0x, 0b or 0o text). Raises "
            "AsmSyntaxError for a text that is no number.");
        b.method<kGetCacheAddr, resolve_with<kGetCacheAddr, get_cache_addr>>(
            "The memory address written as `addr_tag` (\"&N\"). Raises AsmSyntaxError for "
            "another text.");
        b.method<kGetAbiAddr, resolve_with<kGetAbiAddr, get_abi_addr>>(
            "The word address of jump target `addr_tag`: a label of the class's jump_symbol "
            "or \"$N\" (the N-th statement's word). Raises AsmSyntaxError for an unknown "
            "target.");
        b.method<kGetEventId, resolve_with<kGetEventId, get_event_id>>(
            "The event mask written as `event_syx` (event names such as \"!E0|!E3\", looked "
            "up in event_symbol). Raises AsmSyntaxError for an unknown event.");
        b.getter<stmt_raw_prop>("raw", "self._raw(): the statement's field values, a list of ints.");
        b.attr("_raw", raw_descr(RawKind::Base));
        return;
    }
    // A class whose row defines no hook inherits its base's. The descriptors set here are the
    // shared per-kind objects.
    if (d.defines_init) b.attr("_init", init_descr(d.init));
    if (d.defines_raw) b.attr("_raw", raw_descr(d.raw));
}

}  // namespace asmface
