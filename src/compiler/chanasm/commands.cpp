// The drive commands and the probe commands: their fields, post-construction attributes,
// value lists and overheads.
#include <cmath>

#include "compiler/chanasm/chanasm.hpp"
#include "host/dataclass.hpp"

namespace chanasm {

namespace {

// x * factor + addend, as the host computes it (C integers for small ints).
void set_scaled(Vals& v, int k, nb::handle x, int64_t factor, int64_t addend) {
    // Exact ints only take the C path; an int subclass or any other number goes through the host's
    // arithmetic, so its own operators run. The bound of ±2^40 leaves room for the factors used
    // here: 2^40 * 4 + 1 still fits in 64 bits. For example, frame_idx 3 with factor 4 and addend
    // 1 gives 13.
    if (PyLong_CheckExact(x.ptr())) {
        int overflow = 0;
        long long i = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        // An overflow flag, or -1 with an error set, means the value is not a long long. A value
        // outside ±2^40 is also sent to the host path.
        if (!overflow && !(i == -1 && PyErr_Occurred()) && i > -(1LL << 40) && i < (1LL << 40)) {
            v.set(k, i * factor + addend);
            return;
        }
        // The out-of-range and overflow cases leave no error, but a failed conversion does, and
        // the host arithmetic below must start with none pending.
        PyErr_Clear();
    }
    // This path handles large ints, int subclasses and non-integers. The result is kept as an
    // object, so packing later range-checks it or refuses it the way the struct module would.
    nb::object r = host::mul(x, host::to_int(factor));
    // A zero addend skips the addition, so the result is exactly x * factor in whatever type the
    // host gives.
    if (addend) r = host::add(r, host::to_int(addend));
    v.set(k, r);
}

// int(x) of a float quotient a / b (the host's true division, then truncation).
nb::object int_of_quotient(nb::handle a, nb::handle b) {
    // The C path is taken only for two plain doubles with a non-zero divisor. A zero divisor goes
    // to the host's true division, which raises the host's error. For example, 64 / 16 gives 4.0,
    // which truncates to 4.
    double x, y;
    if (plain_double(a, x) && plain_double(b, y) && y != 0.0) return host::trunc_to_int(x / y);
    nb::object q = host::true_div(a, b);
    // A float quotient is truncated in C. Any other result type goes through int(), that is, its
    // own __int__ or __index__.
    if (PyFloat_CheckExact(q.ptr())) return host::trunc_to_int(PyFloat_AS_DOUBLE(q.ptr()));
    return host::steal(PyNumber_Long(q.ptr()));
}

// The type-to-head table lookup of QInsResetF (lower-cased type) and QInsMov (exact type).
nb::object head_of(const Obj& self, bool lower) {
    // Both the table and the type are read through Obj, so a type2head replaced on the instance is
    // the one consulted.
    nb::object table = self.get(n::type2head);
    nb::object key = self.get(n::type);
    // The type is lower-cased by calling its own lower(), so "ALL" finds the entry "all" (0x51).
    if (lower) key = host::call(key, n::lower);
    // A missing key raises AssemblyError naming the command's class and the str() of the table's
    // keys(), read from the table actually held.
    if (!host::contains(table, key)) {
        static Name keys("keys");
        nb::object view = host::call(table, keys);
        nb::str listed = host::str(view);
        raise_assembly_error(host::steal(PyUnicode_FromFormat(
            "%U.type can only be one of %U", class_name(self.self).ptr(), listed.ptr())));
    }
    return host::item(table, key);
}

// QInsPlayZero: the step count N = round(float(width) / step) and the step, step =
// play_zero_step / OUTSrate.
struct ZeroSteps {
    // `count` is set on both paths. `n` and `step` are set only when `plain` is true, and
    // `step_obj` only when it is false.
    nb::object count;  // N as an int
    double n = 0, step = 0;
    bool plain = false;
    nb::object step_obj;
};

// The configuration is read afresh at each call, so a change to global_config between packs takes
// effect.
ZeroSteps zero_steps(const Obj& self) {
    ZeroSteps z;
    nb::object pzs = config(n::play_zero_step);
    nb::object rate = config(n::OUTSrate);
    // The width passes through float() first, so a QNumber or another number is read at pack time
    // through its float conversion.
    nb::object w = py_float(self.get(n::width));
    double a, b, wd = PyFloat_AS_DOUBLE(w.ptr());
    // The C path needs plain doubles, a non-zero rate and a non-zero step. Anything else is left
    // to the host, which raises its own errors for zero or unsupported types.
    if (plain_double(pzs, a) && plain_double(rate, b) && b != 0.0 && a / b != 0.0) {
        z.step = a / b;
        // The int count and the double `n` come from the same quotient with half-even rounding, so
        // they agree. For example, width 5.0 with a step of 2.0 gives 2.5, which rounds to 2.
        z.count = host::round_half_even(wd / z.step);
        z.n = chancore::round_half_even(wd / z.step);
        z.plain = true;
        return z;
    }
    // The step object is kept so that the overhead multiplies the count by the same host value
    // that was divided by.
    z.step_obj = host::true_div(pzs, rate);
    z.count = py_round(host::true_div(w, z.step_obj));
    return z;
}

}  // namespace

// The overhead is the width snapped to whole steps, N * step. With a step of 2.0 and a width of
// 5.0, N is 2 and the overhead is 4.0, not 5.0.
nb::object playzero_overhead_of(const Obj& self) {
    ZeroSteps z = zero_steps(self);
    if (z.plain) return num(z.n * z.step);
    return host::mul(z.count, z.step_obj);
}

// QInsPlayWave: start and stop of the envelope slice.
namespace {

// A real slice is read straight from its start and stop fields with no attribute lookup. Any other
// object must answer getattr for `start` and `stop`.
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

// The overhead is (stop - start) / 2 / OUTSrate. For example, start 0, stop 2000 and a rate of 1e9
// give 1e-6.
nb::object playwave_overhead_of(const Obj& self) {
    nb::object start, stop;
    slice_ends(self, start, stop);
    nb::object rate = config(n::OUTSrate);
    nb::object span = host::sub(stop, start);
    double s, r;
    // The host path keeps the same order as the C path, dividing by the int 2 first and then by
    // the rate, so both paths divide in the same order.
    if (plain_double(span, s) && plain_double(rate, r) && r != 0.0) return num(s / 2 / r);
    return host::true_div(host::true_div(span, host::to_int(2)), rate);
}

namespace {

// These getters wrap the command with own_obj so that attribute reads can use the instance dict
// while the class is unchanged.
nb::object playzero_overhead(nb::handle self) { return playzero_overhead_of(own_obj(self)); }
nb::object playwave_overhead(nb::handle self) { return playwave_overhead_of(own_obj(self)); }

// The key is looked up by subscription on whatever ch_flag holds now, so a replaced mapping is
// honored.
nb::object ch_flag_entry(const Obj& self, const char* key) {
    nb::object flags = self.get(n::ch_flag);
    return host::steal(PyObject_GetItem(flags.ptr(), nb::str(key).ptr()));
}

}  // namespace

// Each call resets the count to 9, the drive value count. Probe kinds lower it to 8. Entries a
// kind does not set keep what the caller's Vals already holds.
void pack_values(Kind kind, const Obj& self, Vals& v) {
    v.count = 9;
    switch (kind) {
        // These kinds add no values of their own here. The capture word is made by capture_bytes
        // instead.
        case Kind::drive_base:
        case Kind::wait:
        case Kind::envelop:
        case Kind::capture:
            return;
        // Value 1 is frame_idx * 4, so frame 2 packs as 8.
        case Kind::frame:
            v.set(0, 0x11);
            set_scaled(v, 1, self.get(n::frame_idx), 4, 0);
            frequency_word(v, 2, self.get(n::freq));
            return;
        // The head comes from the lower-cased type, so "Phase" packs as head 0x31.
        case Kind::resetf:
            v.set(0, head_of(self, true));
            set_scaled(v, 1, self.get(n::frame_idx), 4, 0);
            return;
        case Kind::mov: {
            // Here the type must match exactly: "=" gives 0x38 and "+" gives 0x48. The register
            // and the value are kept as objects for packing to range-check.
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
            // Value 1 is frame_idx * 4 + 1, so frame 2 packs as 9.
            set_scaled(v, 1, self.get(n::frame_idx), 4, 1);
            phase_word(v, 2, self.get(n::phase));
            return;
        // Only the step count goes into the word, at value 3.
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
            // Value 2 is the slice start in envelope steps, and value 3 is its length. With start
            // 64, stop 192 and a step of 16, these are 4 and 8.
            v.set(2, int_of_quotient(start, step));
            v.set(3, int_of_quotient(host::sub(stop, start), step));
            // A real number that is not a plain float is multiplied in double precision, as
            // its float() (a numpy float32 would otherwise multiply in its own precision).
            nb::object amp = real_as_double(self.get(n::amp));
            // The gain is scaled by 32768 and truncated toward zero, so 0.5 packs as 16384 and 1.0
            // as 32768.
            double a;
            if (plain_double(amp, a))
                v.set(4, host::trunc_to_int(a * 32768));
            else
                v.set(4, host::steal(PyNumber_Long(host::mul(amp, host::to_int(32768)).ptr())));
            // The attached frequency and phase fill values 7 and 8 through the same word
            // conversions as the frame's own frequency and phase.
            frequency_word(v, 7, self.get(n::attach_freq));
            phase_word(v, 8, self.get(n::attach_phase));
            return;
        }
        // ins_idx stays 0 from __post_init__ until the assembler sets it.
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
        // Value 2 is mask << 16 | value, computed with host ints. For example, mask 0x3 and value
        // 0x1 give 0x30001. An oversized result is refused by packing.
        case Kind::jumpjudge: {
            v.set(0, 0x28);
            v.set(1, 16);
            nb::object value = self.get(n::value), mask = self.get(n::mask);
            nb::object shifted = host::shl(mask, host::to_int(16));
            v.set(2, host::steal(PyNumber_Or(shifted.ptr(), value.ptr())));
            v.set(3, self.get(n::ins_idx));
            return;
        }
        case Kind::end:
            v.set(0, 0xF8);
            return;
        // Probe words carry 8 values, and these two kinds set none of them.
        case Kind::probe_base:
        case Kind::p_waittrig:
            v.count = 8;
            return;
        // With the default ch_flag, value 1 is 3. Value 7 is the delay in 16 ns steps, rounded
        // half-even, so 3.2e-7 seconds gives 20.
        case Kind::p_trigdelay: {
            v.count = 8;
            v.set(0, 1);
            v.set(1, ch_flag_entry(self, "all"));
            nb::object d = py_float(self.get(n::delay));
            v.set(7, host::round_half_even(PyFloat_AS_DOUBLE(d.ptr()) / 1.6e-8));
            return;
        }
        // The probe jump has head 3 and its target index at value 3.
        case Kind::p_jump:
            v.count = 8;
            v.set(0, 3);
            v.set(3, self.get(n::ins_idx));
            return;
        // Kinds without a case leave the value list as it came.
        default:
            return;
    }
}

// ---- fields and post-construction
// ----------------------------------------------------------------

const FieldNames& fields_of(Kind kind) {
    // Entries are positional, so their order must follow the Kind enumeration. Each lists only the
    // constructor's fields, tag first. Derived attributes such as frame_idx and ins_idx are not
    // listed. No entry has more than the six slots.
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

// slice(0, None, 1) is the envelope slice a record starts with.
nb::object initial_slice() {
    return host::steal(PySlice_New(host::to_int(0).ptr(), Py_None, host::to_int(1).ptr()));
}

// A new dict is built at each call, so no two commands share one ch_flag mapping. The type2head
// tables below are also built fresh for the same reason.
nb::dict ch_flags() {
    nb::dict d;
    d["all"] = 3;
    d["ad"] = 2;
    d["da"] = 1;
    return d;
}

}  // namespace

// Attributes are set through the host's setattr, so a class's own __setattr__ runs. A single 0 int
// object is shared, which is harmless because ints are immutable.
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

// There is one instantiation per kind, so each class gets its own __post_init__ function, which
// returns None.
template <Kind K>
nb::object post_init_method(nb::handle self) {
    post_init(K, self);
    return nb::none();
}

// A builtin type object is borrowed for use as a field annotation.
nb::object type_obj(PyTypeObject* t) { return nb::borrow((PyObject*)t); }

// Each signature is an instance method with no further parameters, named by the class's qualified
// name for argument errors.
#define CHANASM_POST_SIG(K, CLS) \
    constexpr Signature kPost_##K{CLS ".__post_init__", Self::Instance};
CHANASM_POST_SIG(frame, "QInsFrame")
CHANASM_POST_SIG(resetf, "QInsResetF")
CHANASM_POST_SIG(mov, "QInsMov")
CHANASM_POST_SIG(incphase, "QInsIncPhase")
CHANASM_POST_SIG(playwave, "QInsPlayWave")
CHANASM_POST_SIG(jump, "QInsJump")
CHANASM_POST_SIG(jumpreg, "QInsJumpWithReg")
CHANASM_POST_SIG(jumpjudge, "QInsJumpWithJudge")
CHANASM_POST_SIG(p_trigdelay, "_QInsPTrigDelay")
CHANASM_POST_SIG(p_jump, "_QInsPJump")
#undef CHANASM_POST_SIG

constexpr const char* kFrameIdxDoc = "Sets the derived attribute frame_idx to 0.";
// One docstring is shared by each class whose __post_init__ only sets ins_idx.
constexpr const char* kInsIdxDoc = "Sets the derived attribute ins_idx to 0.";

// The record class of a word kind on `base`, with its own methods added by `body`.
template <typename Body>
void make_record(State& st, Kind kind, const char* name, const char* doc, nb::handle base,
                 std::initializer_list<host::Field> fields, Body body) {
    // The methods are added before the dataclass decorator runs, so the generated __init__ finds
    // __post_init__ and calls it.
    host::ClassBuilder b(kModuleName, name, doc);
    body(b);
    // The finished class is stored by kind. The builders below read their base class from this
    // same table.
    st.cls[(int)kind] = host::make_dataclass(st.dataclass, b, nb::make_tuple(base), fields);
}

}  // namespace

// st.cls[drive_base] must already be built, since each drive record uses it as its single base.
void build_drive_commands(State& st) {
    nb::object str_t = type_obj(&PyUnicode_Type), float_t = type_obj(&PyFloat_Type),
               int_t = type_obj(&PyLong_Type);
    nb::handle base = st.cls[(int)Kind::drive_base];
    // The default strings are single shared objects, which is harmless because strings are
    // immutable.
    nb::str empty("");
    nb::str eq("=");
    make_record(st, Kind::frame, "QInsFrame",
                "Sets up a frame (a carrier): QInsFrame(tag, freq).\n\n"
                "tag: the frame's tag (str), which playback and phase commands name.\n"
                "freq: the carrier frequency in hertz (float).\n\n"
                "Head 0x11; the assembler numbers the frames of a list (frame_idx).",
                base, {{"freq", float_t}}, [](host::ClassBuilder& b) {
                    b.method<kPost_frame, post_init_method<Kind::frame>>(kFrameIdxDoc);
                    add_pack_cmd(Kind::frame, b);
                });
    make_record(st, Kind::resetf, "QInsResetF",
                "Resets a frame: QInsResetF(tag, type, frame='').\n\n"
                "tag: the command's tag (str).\n"
                "type: the reset kind, \"all\", \"single\" or \"phase\" in any letter case "
                "(str); another raises AssemblyError when packed.\n"
                "frame: the tag of the frame reset (str).",
                base, {{"type", str_t}, {"frame", str_t, empty}}, [](host::ClassBuilder& b) {
                    b.method<kPost_resetf, post_init_method<Kind::resetf>>(
                        "Sets frame_idx to 0 and type2head, the reset kind to head table.");
                    add_pack_cmd(Kind::resetf, b);
                });
    make_record(st, Kind::mov, "QInsMov",
                "Loads or adds to a register: QInsMov(tag, reg, value, type='=').\n\n"
                "tag: the command's tag (str).\n"
                "reg: the register number, 0 to 255 (int).\n"
                "value: the number loaded or added, 0 to 4294967295 (int).\n"
                "type: \"=\" to load, \"+\" to add (str); another raises AssemblyError when "
                "packed.",
                base, {{"reg", int_t}, {"value", int_t}, {"type", str_t, eq}},
                [](host::ClassBuilder& b) {
                    b.method<kPost_mov, post_init_method<Kind::mov>>(
                        "Sets type2head, the type to head table.");
                    add_pack_cmd(Kind::mov, b);
                });
    make_record(st, Kind::waittrig, "QInsWaitTrig",
                "Waits for a trigger: QInsWaitTrig(tag).\n\ntag: the command's tag (str).\n\n"
                "Head 0xF4; each trigger wait opens a trigger segment of the channel.",
                base, {}, [](host::ClassBuilder& b) { add_pack_cmd(Kind::waittrig, b); });
    make_record(st, Kind::incphase, "QInsIncPhase",
                "Advances a frame's phase: QInsIncPhase(tag, phase, frame).\n\n"
                "tag: the command's tag (str).\n"
                "phase: the phase added, in radians (float).\n"
                "frame: the tag of the frame (str).",
                base, {{"phase", float_t}, {"frame", str_t}}, [](host::ClassBuilder& b) {
                    b.method<kPost_incphase, post_init_method<Kind::incphase>>(kFrameIdxDoc);
                    add_pack_cmd(Kind::incphase, b);
                });
    make_record(st, Kind::playzero, "QInsPlayZero",
                "Idles: QInsPlayZero(tag, width).\n\n"
                "tag: the command's tag (str).\n"
                "width: the idle time in seconds (a number or a QNumber read when packed), "
                "packed as a count of global_config[\"play_zero_step\"] / "
                "global_config[\"OUTSrate\"] steps (4 ns by default).",
                base, {{"width", nb::str("Union[float, QNumber]")}}, [](host::ClassBuilder& b) {
                    b.getter<playzero_overhead>(
                        "overhead", "The idle time rounded to whole steps, in seconds (a float).");
                    add_pack_cmd(Kind::playzero, b);
                });
    make_record(
        st, Kind::playwave, "QInsPlayWave",
        "Plays an envelope on a frame: QInsPlayWave(tag, frame, envelop, amp, attach_freq, "
        "attach_phase).\n\n"
        "tag: the command's tag (str).\n"
        "frame: the tag of the frame played on (str).\n"
        "envelop: the tag of the envelope played (str).\n"
        "amp: the gain, 1 for full scale; packed as amp * 32768 truncated, 0 to 65535 (float).\n"
        "attach_freq: a frequency added, in hertz (float).\n"
        "attach_phase: a phase added, in radians (float).",
        base,
        {{"frame", str_t},
         {"envelop", str_t},
         {"amp", float_t},
         {"attach_freq", float_t},
         {"attach_phase", float_t}},
        [](host::ClassBuilder& b) {
            // The overhead getter and __post_init__ are chained on the same builder.
            b.getter<playwave_overhead>("overhead",
                                        "The duration of the placed envelope in seconds (a "
                                        "float): its slice's byte span / 2 / OUTSrate.")
                .method<kPost_playwave, post_init_method<Kind::playwave>>(
                    "Sets frame_idx to 0 and envelop_slice to slice(0, None, 1).");
            add_pack_cmd(Kind::playwave, b);
        });
    make_record(st, Kind::wait, "QInsWait",
                "Waits: QInsWait(tag).\n\ntag: the command's tag (str).\n\nPacks to 32 zero "
                "bytes.",
                base, {}, [](host::ClassBuilder& b) { add_pack_cmd(Kind::wait, b); });
    make_record(st, Kind::jump, "QInsJump",
                "Jumps: QInsJump(tag, target).\n\n"
                "tag: the command's tag (str).\n"
                "target: the tag of the command jumped to (str); the assembler sets ins_idx, "
                "its index in the drive queue.",
                base, {{"target", str_t}}, [](host::ClassBuilder& b) {
                    b.method<kPost_jump, post_init_method<Kind::jump>>(kInsIdxDoc);
                    add_pack_cmd(Kind::jump, b);
                });
    make_record(st, Kind::jumpreg, "QInsJumpWithReg",
                "Jumps on a register: QInsJumpWithReg(tag, reg, value, target).\n\n"
                "tag: the command's tag (str).\n"
                "reg: the register number, 0 to 255 (int).\n"
                "value: the number the register is compared with, 0 to 4294967295 (int).\n"
                "target: the tag of the command jumped to (str).",
                base, {{"reg", int_t}, {"value", int_t}, {"target", str_t}},
                [](host::ClassBuilder& b) {
                    b.method<kPost_jumpreg, post_init_method<Kind::jumpreg>>(kInsIdxDoc);
                    add_pack_cmd(Kind::jumpreg, b);
                });
    make_record(st, Kind::jumpjudge, "QInsJumpWithJudge",
                "Jumps on judge bits: QInsJumpWithJudge(tag, value, mask, target).\n\n"
                "tag: the command's tag (str).\n"
                "value: the state each tested bit must have (int, the low 16 bits).\n"
                "mask: the judge bits tested (int, the high 16 bits).\n"
                "target: the tag of the command jumped to (str).",
                base, {{"value", int_t}, {"mask", int_t}, {"target", str_t}},
                [](host::ClassBuilder& b) {
                    b.method<kPost_jumpjudge, post_init_method<Kind::jumpjudge>>(kInsIdxDoc);
                    add_pack_cmd(Kind::jumpjudge, b);
                });
    make_record(st, Kind::end, "QInsEnd",
                "Ends the program: QInsEnd(tag).\n\ntag: the command's tag (str).\n\nHead "
                "0xF8.",
                base, {}, [](host::ClassBuilder& b) { add_pack_cmd(Kind::end, b); });
}

// st.cls[probe_base] must already be built, since it is the base of these three probe records.
void build_probe_commands(State& st) {
    nb::object str_t = type_obj(&PyUnicode_Type);
    nb::handle base = st.cls[(int)Kind::probe_base];
    make_record(st, Kind::p_trigdelay, "_QInsPTrigDelay",
                "A probe-side delay: _QInsPTrigDelay(tag, delay).\n\n"
                "tag: the command's tag (str).\n"
                "delay: the delay in seconds (a number or a QNumber read when packed), packed "
                "as a count of 16 ns steps, 0 to 65535.",
                base, {{"delay", nb::str("Union[float, QNumber]")}}, [](host::ClassBuilder& b) {
                    b.method<kPost_p_trigdelay, post_init_method<Kind::p_trigdelay>>(
                        "Sets ch_flag to {'all': 3, 'ad': 2, 'da': 1}.");
                    add_pack_cmd(Kind::p_trigdelay, b);
                });
    make_record(st, Kind::p_waittrig, "_QInsPWaitTrig",
                "A probe-side trigger wait: _QInsPWaitTrig(tag).\n\ntag: the command's tag "
                "(str).\n\nPacks to 16 zero bytes.",
                base, {}, [](host::ClassBuilder& b) { add_pack_cmd(Kind::p_waittrig, b); });
    make_record(st, Kind::p_jump, "_QInsPJump",
                "A probe-side jump: _QInsPJump(tag, target).\n\n"
                "tag: the command's tag (str).\n"
                "target: the tag of the probe command jumped to (str); the assembler sets "
                "ins_idx, its index in the probe queue.",
                base, {{"target", str_t}}, [](host::ClassBuilder& b) {
                    b.method<kPost_p_jump, post_init_method<Kind::p_jump>>(kInsIdxDoc);
                    add_pack_cmd(Kind::p_jump, b);
                });
}

}  // namespace chanasm
