// The drive commands and the probe commands: their fields, post-construction attributes,
// value lists and overheads.
#include <cmath>

#include "compiler/chanasm/chanasm.hpp"
#include "host/dataclass.hpp"

namespace chanasm {

namespace {

// x * factor + addend, as the host computes it (C integers for small ints).
void set_scaled(Vals& v, int k, nb::handle x, int64_t factor, int64_t addend) {
    if (PyLong_CheckExact(x.ptr())) {
        int overflow = 0;
        long long i = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        if (!overflow && !(i == -1 && PyErr_Occurred()) && i > -(1LL << 40) && i < (1LL << 40)) {
            v.set(k, i * factor + addend);
            return;
        }
        PyErr_Clear();
    }
    nb::object r = mul(x, host::to_int(factor));
    if (addend) r = add(r, host::to_int(addend));
    v.set(k, r);
}

// int(x) of a float quotient a / b (the host's true division, then truncation).
nb::object int_of_quotient(nb::handle a, nb::handle b) {
    double x, y;
    if (plain_double(a, x) && plain_double(b, y) && y != 0.0) return host::trunc_to_int(x / y);
    nb::object q = div(a, b);
    if (PyFloat_CheckExact(q.ptr())) return host::trunc_to_int(PyFloat_AS_DOUBLE(q.ptr()));
    return host::steal(PyNumber_Long(q.ptr()));
}

// The type-to-head table lookup of QInsResetF (lower-cased type) and QInsMov (exact type).
nb::object head_of(const Obj& self, bool lower) {
    nb::object table = self.get(n::type2head);
    nb::object key = self.get(n::type);
    if (lower) {
        PyObject* argv[1] = {key.ptr()};
        key = host::steal(PyObject_VectorcallMethod(n::lower.ptr(), argv,
                                                    1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }
    int has = PySequence_Contains(table.ptr(), key.ptr());
    if (has < 0) host::rethrow();
    if (!has) {
        static Name keys("keys");
        PyObject* argv[1] = {table.ptr()};
        nb::object view = host::steal(PyObject_VectorcallMethod(
            keys.ptr(), argv, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        nb::str listed = host::str(view);
        raise_assembly_error(host::steal(PyUnicode_FromFormat(
            "%U.type can only be one of %U", class_name(self.self).ptr(), listed.ptr())));
    }
    return host::steal(PyObject_GetItem(table.ptr(), key.ptr()));
}

// QInsPlayZero: the step count N = round(float(width) / step) and the step, step =
// play_zero_step / OUTSrate.
struct ZeroSteps {
    nb::object count;  // N as an int
    double n = 0, step = 0;
    bool plain = false;
    nb::object step_obj;
};

ZeroSteps zero_steps(const Obj& self) {
    ZeroSteps z;
    nb::object pzs = config(n::play_zero_step);
    nb::object rate = config(n::OUTSrate);
    nb::object w = py_float(self.get(n::width));
    double a, b, wd = PyFloat_AS_DOUBLE(w.ptr());
    if (plain_double(pzs, a) && plain_double(rate, b) && b != 0.0 && a / b != 0.0) {
        z.step = a / b;
        z.count = host::round_half_even(wd / z.step);
        z.n = chancore::round_half_even(wd / z.step);
        z.plain = true;
        return z;
    }
    z.step_obj = div(pzs, rate);
    z.count = py_round(div(w, z.step_obj));
    return z;
}

}  // namespace

nb::object playzero_overhead_of(const Obj& self) {
    ZeroSteps z = zero_steps(self);
    if (z.plain) return num(z.n * z.step);
    return mul(z.count, z.step_obj);
}

// QInsPlayWave: start and stop of the envelope slice.
namespace {

void slice_ends(const Obj& self, nb::object& start, nb::object& stop) {
    nb::object s = self.get(n::envelop_slice);
    if (PySlice_Check(s.ptr())) {
        auto* sl = reinterpret_cast<PySliceObject*>(s.ptr());
        start = nb::borrow(sl->start);
        stop = nb::borrow(sl->stop);
        return;
    }
    start = host::getattr(s, n::start);
    stop = host::getattr(s, n::stop);
}

}  // namespace

nb::object playwave_overhead_of(const Obj& self) {
    nb::object start, stop;
    slice_ends(self, start, stop);
    nb::object rate = config(n::OUTSrate);
    nb::object span = sub(stop, start);
    double s, r;
    if (plain_double(span, s) && plain_double(rate, r) && r != 0.0) return num(s / 2 / r);
    return div(div(span, host::to_int(2)), rate);
}

namespace {

nb::object playzero_overhead(nb::handle self) { return playzero_overhead_of(own_obj(self)); }
nb::object playwave_overhead(nb::handle self) { return playwave_overhead_of(own_obj(self)); }

nb::object ch_flag_entry(const Obj& self, const char* key) {
    nb::object flags = self.get(n::ch_flag);
    return host::steal(PyObject_GetItem(flags.ptr(), nb::str(key).ptr()));
}

}  // namespace

void pack_values(Kind kind, const Obj& self, Vals& v) {
    v.count = 9;
    switch (kind) {
        case Kind::drive_base:
        case Kind::wait:
        case Kind::envelop:
        case Kind::capture:
            return;
        case Kind::frame:
            v.set(0, 0x11);
            set_scaled(v, 1, self.get(n::frame_idx), 4, 0);
            frequency_word(v, 2, self.get(n::freq));
            return;
        case Kind::resetf:
            v.set(0, head_of(self, true));
            set_scaled(v, 1, self.get(n::frame_idx), 4, 0);
            return;
        case Kind::mov: {
            v.set(0, head_of(self, false));
            v.set(1, self.get(n::reg));
            v.set(2, self.get(n::value));
            return;
        }
        case Kind::waittrig:
            v.set(0, 0xF4);
            return;
        case Kind::incphase:
            v.set(0, 0x21);
            set_scaled(v, 1, self.get(n::frame_idx), 4, 1);
            phase_word(v, 2, self.get(n::phase));
            return;
        case Kind::playzero: {
            ZeroSteps z = zero_steps(self);
            v.set(0, 0x44);
            v.set(3, z.count);
            return;
        }
        case Kind::playwave: {
            v.set(0, 0x04);
            set_scaled(v, 1, self.get(n::frame_idx), 4, 0);
            nb::object start, stop;
            slice_ends(self, start, stop);
            nb::object step = config(n::envelope_step);
            v.set(2, int_of_quotient(start, step));
            v.set(3, int_of_quotient(sub(stop, start), step));
            nb::object amp = self.get(n::amp);
            double a;
            if (plain_double(amp, a))
                v.set(4, host::trunc_to_int(a * 32768));
            else
                v.set(4, host::steal(PyNumber_Long(mul(amp, host::to_int(32768)).ptr())));
            frequency_word(v, 7, self.get(n::attach_freq));
            phase_word(v, 8, self.get(n::attach_phase));
            return;
        }
        case Kind::jump:
            v.set(0, 0x18);
            v.set(3, self.get(n::ins_idx));
            return;
        case Kind::jumpreg:
            v.set(0, 0x28);
            v.set(1, self.get(n::reg));
            v.set(2, self.get(n::value));
            v.set(3, self.get(n::ins_idx));
            return;
        case Kind::jumpjudge: {
            v.set(0, 0x28);
            v.set(1, 16);
            nb::object value = self.get(n::value), mask = self.get(n::mask);
            nb::object shifted = host::shl(mask, host::to_int(16));
            v.set(2, binop(shifted, value, PyNumber_Or));
            v.set(3, self.get(n::ins_idx));
            return;
        }
        case Kind::end:
            v.set(0, 0xF8);
            return;
        case Kind::probe_base:
        case Kind::p_waittrig:
            v.count = 8;
            return;
        case Kind::p_trigdelay: {
            v.count = 8;
            v.set(0, 1);
            v.set(1, ch_flag_entry(self, "all"));
            nb::object d = py_float(self.get(n::delay));
            v.set(7, host::round_half_even(PyFloat_AS_DOUBLE(d.ptr()) / 1.6e-8));
            return;
        }
        case Kind::p_jump:
            v.count = 8;
            v.set(0, 3);
            v.set(3, self.get(n::ins_idx));
            return;
        default:
            return;
    }
}

// ---- fields and post-construction
// ----------------------------------------------------------------

const FieldNames& fields_of(Kind kind) {
    static const FieldNames tag_only{1, {&n::tag}};
    static const FieldNames table[(int)Kind::count] = {
        /* drive_base */ tag_only,
        /* probe_base */ tag_only,
        /* envelop */ {2, {&n::tag, &n::envelop}},
        /* frame */ {2, {&n::tag, &n::freq}},
        /* resetf */ {3, {&n::tag, &n::type, &n::frame}},
        /* mov */ {4, {&n::tag, &n::reg, &n::value, &n::type}},
        /* waittrig */ tag_only,
        /* incphase */ {3, {&n::tag, &n::phase, &n::frame}},
        /* playzero */ {2, {&n::tag, &n::width}},
        /* playwave */
        {6, {&n::tag, &n::frame, &n::envelop, &n::amp, &n::attach_freq, &n::attach_phase}},
        /* wait */ tag_only,
        /* jump */ {2, {&n::tag, &n::target}},
        /* jumpreg */ {4, {&n::tag, &n::reg, &n::value, &n::target}},
        /* jumpjudge */ {4, {&n::tag, &n::value, &n::mask, &n::target}},
        /* end */ tag_only,
        /* capture */ {3, {&n::tag, &n::width, &n::probe_delay}},
        /* p_trigdelay */ {2, {&n::tag, &n::delay}},
        /* p_waittrig */ tag_only,
        /* p_jump */ {2, {&n::tag, &n::target}},
    };
    return table[(int)kind];
}

namespace {

nb::object initial_slice() {
    return host::steal(PySlice_New(host::to_int(0).ptr(), Py_None, host::to_int(1).ptr()));
}

nb::dict ch_flags() {
    nb::dict d;
    d["all"] = 3;
    d["ad"] = 2;
    d["da"] = 1;
    return d;
}

}  // namespace

void post_init(Kind kind, nb::handle obj) {
    nb::object zero = host::to_int(0);
    switch (kind) {
        case Kind::frame:
        case Kind::incphase:
            host::setattr(obj, n::frame_idx, zero);
            return;
        case Kind::resetf: {
            host::setattr(obj, n::frame_idx, zero);
            nb::dict t;
            t["all"] = 0x51;
            t["single"] = 0x41;
            t["phase"] = 0x31;
            host::setattr(obj, n::type2head, t);
            return;
        }
        case Kind::mov: {
            nb::dict t;
            t["="] = 0x38;
            t["+"] = 0x48;
            host::setattr(obj, n::type2head, t);
            return;
        }
        case Kind::playwave:
            host::setattr(obj, n::frame_idx, zero);
            host::setattr(obj, n::envelop_slice, initial_slice());
            return;
        case Kind::envelop:
            host::setattr(obj, n::envelop_slice, initial_slice());
            return;
        case Kind::jump:
        case Kind::jumpreg:
        case Kind::jumpjudge:
        case Kind::p_jump:
            host::setattr(obj, n::ins_idx, zero);
            return;
        case Kind::capture:
        case Kind::p_trigdelay:
            host::setattr(obj, n::ch_flag, ch_flags());
            return;
        default:
            return;
    }
}

namespace {

template <Kind K>
nb::object post_init_method(nb::handle self) {
    post_init(K, self);
    return nb::none();
}

nb::object type_obj(PyTypeObject* t) { return nb::borrow((PyObject*)t); }

struct ClassDef {
    Kind kind;
    const char* name;
    bool has_post_init;
    nb::object (*post)(nb::handle);
};

}  // namespace

void build_drive_commands(State& st) {
    nb::object str_t = type_obj(&PyUnicode_Type), float_t = type_obj(&PyFloat_Type),
               int_t = type_obj(&PyLong_Type);
    nb::object base = nb::make_tuple(st.cls[(int)Kind::drive_base]);
    auto make = [&](Kind kind, const char* name, std::initializer_list<host::Field> fields,
                    nb::dict ns) {
        st.cls[(int)kind] = host::make_dataclass(st.dataclass, name, base, fields, ns, kModuleName);
    };
    nb::str empty("");
    nb::str eq("=");
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::frame>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::frame);
        make(Kind::frame, "QInsFrame", {{"freq", float_t}}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::resetf>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::resetf);
        make(Kind::resetf, "QInsResetF", {{"type", str_t}, {"frame", str_t, empty}}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::mov>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::mov);
        make(Kind::mov, "QInsMov", {{"reg", int_t}, {"value", int_t}, {"type", str_t, eq}}, ns);
    }
    {
        nb::dict ns;
        ns["_pack_cmd"] = pack_cmd_method(Kind::waittrig);
        make(Kind::waittrig, "QInsWaitTrig", {}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::incphase>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::incphase);
        make(Kind::incphase, "QInsIncPhase", {{"phase", float_t}, {"frame", str_t}}, ns);
    }
    {
        nb::dict ns;
        ns["overhead"] = host::getter<playzero_overhead>("overhead");
        ns["_pack_cmd"] = pack_cmd_method(Kind::playzero);
        make(Kind::playzero, "QInsPlayZero", {{"width", nb::str("Union[float, QNumber]")}}, ns);
    }
    {
        nb::dict ns;
        ns["overhead"] = host::getter<playwave_overhead>("overhead");
        ns["__post_init__"] = host::method<post_init_method<Kind::playwave>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::playwave);
        make(Kind::playwave, "QInsPlayWave",
             {{"frame", str_t},
              {"envelop", str_t},
              {"amp", float_t},
              {"attach_freq", float_t},
              {"attach_phase", float_t}},
             ns);
    }
    {
        nb::dict ns;
        ns["_pack_cmd"] = pack_cmd_method(Kind::wait);
        make(Kind::wait, "QInsWait", {}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::jump>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::jump);
        make(Kind::jump, "QInsJump", {{"target", str_t}}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::jumpreg>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::jumpreg);
        make(Kind::jumpreg, "QInsJumpWithReg",
             {{"reg", int_t}, {"value", int_t}, {"target", str_t}}, ns);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::jumpjudge>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::jumpjudge);
        make(Kind::jumpjudge, "QInsJumpWithJudge",
             {{"value", int_t}, {"mask", int_t}, {"target", str_t}}, ns);
    }
    {
        nb::dict ns;
        ns["_pack_cmd"] = pack_cmd_method(Kind::end);
        make(Kind::end, "QInsEnd", {}, ns);
    }
}

void build_probe_commands(State& st) {
    nb::object str_t = type_obj(&PyUnicode_Type);
    nb::object base = nb::make_tuple(st.cls[(int)Kind::probe_base]);
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::p_trigdelay>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::p_trigdelay);
        st.cls[(int)Kind::p_trigdelay] =
            host::make_dataclass(st.dataclass, "_QInsPTrigDelay", base,
                                 {{"delay", nb::str("Union[float, QNumber]")}}, ns, kModuleName);
    }
    {
        nb::dict ns;
        ns["_pack_cmd"] = pack_cmd_method(Kind::p_waittrig);
        st.cls[(int)Kind::p_waittrig] =
            host::make_dataclass(st.dataclass, "_QInsPWaitTrig", base, {}, ns, kModuleName);
    }
    {
        nb::dict ns;
        ns["__post_init__"] = host::method<post_init_method<Kind::p_jump>>("__post_init__");
        ns["_pack_cmd"] = pack_cmd_method(Kind::p_jump);
        st.cls[(int)Kind::p_jump] = host::make_dataclass(st.dataclass, "_QInsPJump", base,
                                                         {{"target", str_t}}, ns, kModuleName);
    }
}

}  // namespace chanasm
