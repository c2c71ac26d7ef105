// Internal API of tarvik.compiler.chanasm's Python face.
//
// Every class is a real Python class made at module load: the command records by `type` and
// the host's `dataclass` decorator (host/dataclass.hpp), the others by `type`, each through the
// kit's class builder with C++ methods registered with their signatures and docstrings
// (host/register.hpp). State lives in instance dicts and is read afresh at every use;
// `global_config`, `HAS_WAVEFORM` and `wf` are read from the module's namespace at every use.
//
// Packing has one C++ body per command class (`Pack*`), used by the class's `_pack_cmd` and,
// for objects whose class is one of the module's own and unchanged since load, directly by the
// image builder (the same values `bytes(cmd)` would give, without the three method calls).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "compiler/chanasm/words.hpp"
#include "host/arith.hpp"
#include "host/classes.hpp"
#include "host/errors.hpp"
#include "host/fastpath.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace chanasm {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;

inline constexpr const char* kModuleName = "tarvik.compiler.chanasm";

namespace n {
inline Name tag{"tag"}, value{"value"}, freq{"freq"}, frame_idx{"frame_idx"}, type{"type"},
    frame{"frame"}, type2head{"type2head"}, reg{"reg"}, phase{"phase"}, width{"width"},
    envelop{"envelop"}, amp{"amp"}, attach_freq{"attach_freq"}, attach_phase{"attach_phase"},
    envelop_slice{"envelop_slice"}, target{"target"}, ins_idx{"ins_idx"}, mask{"mask"},
    probe_delay{"probe_delay"}, ch_flag{"ch_flag"}, delay{"delay"}, overhead{"overhead"},
    generate_tag{"generate_tag"}, _check_attr{"_check_attr"}, _pack_cmd{"_pack_cmd"},
    list2bytes{"list2bytes"}, lower{"lower"}, start{"start"}, stop{"stop"}, sample{"sample"},
    append{"append"}, items{"items"}, _parts{"_parts"};
// configuration keys
inline Name play_zero_step{"play_zero_step"}, OUTSrate{"OUTSrate"}, capture_step{"capture_step"},
    max_capture_width{"max_capture_width"}, envelope_dtype{"envelope_dtype"},
    envelope_step{"envelope_step"}, envelope_quant{"envelope_quant"},
    envelope_cache{"envelope_cache"}, envelope_head{"envelope_head"};
}  // namespace n

// Which packing body a class uses.
enum class Kind {
    drive_base,
    probe_base,
    envelop,
    frame,
    resetf,
    mov,
    waittrig,
    incphase,
    playzero,
    playwave,
    wait,
    jump,
    jumpreg,
    jumpjudge,
    end,
    capture,
    p_trigdelay,
    p_waittrig,
    p_jump,
    count
};

// Module state, alive for the process.
struct State {
    nb::object module;
    nb::dict ns;  // the module's namespace: global_config, HAS_WAVEFORM, wf are read from it
    nb::object np, np_ndarray, np_int16, np_uint32, np_int32, np_float64, np_zeros, np_frombuffer,
        np_asarray, np_array;
    nb::object struct_error, builtin_sum, builtin_max, numbers_Real;
    nb::object dataclass;
    nb::object AssemblyError, QNumber, QNumberSum, GenTagMixin, Assembler;
    nb::object cls[(int)Kind::count];
    host::ClassMark mark[(int)Kind::count];
    // each record class's generated __init__ and its code as loaded (a caller may replace the
    // code of the function without touching the class)
    nb::object init_fn[(int)Kind::count], init_code[(int)Kind::count];
    nb::object empty_tuple;
};
State& state();

// ---- module namespace reads ------------------------------------------------------------------
nb::object config(Name& key);                // global_config[key], read afresh
nb::object module_global(const char* name);  // KeyError-free read; null when unbound

// ---- errors ------------------------------------------------------------------------------------
[[noreturn]] void raise_assembly_error(nb::handle message);
[[noreturn]] void raise_struct_error(const char* fmt, ...);
nb::str class_name(nb::handle obj);

// ---- numbers -----------------------------------------------------------------------------------
using host::plain_double;
nb::object py_float(nb::handle x);
// A real number (numbers.Real) that is not a plain float as float(x), so that its arithmetic
// runs in double precision; anything else unchanged.
nb::object real_as_double(nb::handle x);
nb::object num(double v);
// round(x) on any number, the host's rules (an int for floats).
nb::object py_round(nb::handle x);

using host::list_items;

// ---- values of a command word
// -------------------------------------------------------------------- One entry per value: a C
// integer, or an object that packing converts as the host's struct module would (an integer or an
// object with __index__, range-checked).
struct Vals {
    int count = 9;
    int64_t i[chancore::kDriveValues] = {};
    nb::object o[chancore::kDriveValues];
    void set(int k, int64_t v) { i[k] = v, o[k] = nb::object(); }
    void set(int k, nb::object v);  // kept as a C integer when it is a small int
};
// The value list as a host list.
nb::list vals_list(const Vals& v);
// Packs into `out` (32 or 16 bytes); the host's struct.error for a value that is not an
// integer or does not fit.
void pack_drive(Vals& v, unsigned char* out);
void pack_probe(Vals& v, unsigned char* out);
// The value that the last refused word could not hold: its index in the value list, whether it
// was not an integer at all, and its text (an int or float as the host prints it, otherwise
// its type). `exc` is the error raised for it, compared by identity only, to tell that a
// caught error is this refusal. `whole`, when set, is the refusal told in full (field, problem
// and accepted range), for a limit that is no word's field (the capture width limit).
struct Refusal {
    const void* exc = nullptr;
    int k = -1;
    bool not_int = false;
    std::string text;
    std::string whole;
};
Refusal& last_refusal();
// An int or float as the host prints it, anything else by its type (runs no host code).
std::string value_text(PyObject* o);
// Reads a host list of values (exactly `count` items; struct.error otherwise).
void vals_from_list(nb::handle list, int count, Vals& v);

// Frequency and phase words of a number (as Python int objects or C integers in `v[k]`).
void frequency_word(Vals& v, int k, nb::handle freq);
void phase_word(Vals& v, int k, nb::handle phase);

// A command whose attributes are read: straight from its instance dict when it is exactly of
// one of the module's own classes, unchanged since load (then the dict and the class namespace
// are all there is to find), otherwise through the host's attribute lookup. Both facts are
// checked again at every read, since a caller's hook run in between (a number's __float__, a
// key's __eq__) may assign the command's __class__ or __dict__ or change its class.
struct Obj {
    nb::handle self;
    int kind = -1;    // the own class's Kind when the command was met, or -1
    nb::object keep;  // holds `self` when nothing else does
    explicit Obj(nb::handle s) : self(s) {}
    int live() const;                             // `kind` while it still holds, else -1
    nb::object dict() const;                      // the instance dict while `kind` holds, else null
    nb::object get(Name& name) const;             // getattr(self, name)
    bool has(Name& name, nb::object& out) const;  // hasattr, with the value when present
};
// Obj of `cmd` with its own kind filled in when it has one.
Obj own_obj(nb::handle cmd);

// The packing body of each kind: fills the value list of the command.
void pack_values(Kind kind, const Obj& cmd, Vals& v);

// Appends bytes(cmd) to `out`: the word straight from the C++ body when cmd's class is one of
// the module's own, unchanged, and cmd's dict shadows none of the packing methods; otherwise
// through bytes(cmd).
void append_bytes(nb::handle cmd, std::string& out);

// ---- records
// ------------------------------------------------------------------------------------- Field names
// of each kind's record, in declaration order (`tag` first).
struct FieldNames {
    int count;
    Name* names[6];
};
const FieldNames& fields_of(Kind kind);
// What the class's __post_init__ sets (nothing for classes without one).
void post_init(Kind kind, nb::handle obj);
// bytes() of a QInsCapture: one or three probe words appended to `out`; `direct` packs each
// word in C++ instead of calling the command's list2bytes.
void capture_bytes(const Obj& cmd, std::string& out, bool direct = true);
// round(width / capture_step) of a QInsCapture: its length in capture steps, an int.
nb::object capture_steps(const Obj& cmd);
// The overhead of QInsPlayZero and QInsPlayWave.
nb::object playzero_overhead_of(const Obj& cmd);
nb::object playwave_overhead_of(const Obj& cmd);
// An own command whose dict shadows none of the packing operations: its words can be made in
// C++ without the method calls.
bool packs_directly(const Obj& cmd);
// After its values are read, a command that packs directly still does: its class unchanged and
// its dict without a list2bytes (a hook run while the values were read may have set one).
bool keeps_list2bytes(const Obj& cmd);
// The Assembler class as recorded at load.
host::ClassMark& assembler_mark();
// The body of a probe word's list2bytes(cmd) (_ProbeCommand's, and QInsCapture's own static):
// the eight values of the list `cmd` packed; `qualname` names the static in a refusal.
nb::object probe_list2bytes(nb::handle cmd, const char* qualname);
// Adds the class's _pack_cmd for a word kind to its builder.
void add_pack_cmd(Kind kind, host::ClassBuilder& b);
// A new record of one of the module's classes, as `cls(tag=..., field=...)` would make it.
nb::object new_record(Kind kind, std::initializer_list<nb::handle> values);
// copy.copy(obj), through the module's `copy` global (host::shallow_copy, an own command class
// vouched for while unchanged).
nb::object shallow_copy(nb::handle obj);
// A fresh tag through obj.generate_tag.
nb::object fresh_tag(nb::handle owner);

// Class builders, in the module's class order.
void build_qnumber(State& st);
void build_bases(State& st);
void build_drive_commands(State& st);
void build_envelope_capture(State& st);
void build_probe_commands(State& st);
void build_assembler(State& st);

}  // namespace chanasm
