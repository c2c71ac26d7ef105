// Internal API of tarvik.compiler.qbuilder's Python face.
//
// Every class is a real Python class made at module load through the kit's class builder, its
// C++ methods registered with their signatures and docstrings (host/register.hpp). Builder and
// wave state lives in instance dicts and is read through the host's attribute lookup, so
// callers' subclasses and assignments are honoured.
// The command classes of chanasm, the module's own classes, `HAS_WAVEFORM` and `wf` are read
// from the module's namespace at every use, as module globals are.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "host/classes.hpp"
#include "host/errors.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/register.hpp"

namespace qbuilder {

namespace nb = nanobind;
using host::Args;
using host::Bound;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;
// The host operations, by their kit names.
using host::call;
using host::concat;
using host::get;
using host::set;

inline constexpr const char* kModuleName = "tarvik.compiler.qbuilder";

namespace n {
// attributes
inline Name i_set{"i_set"}, f_set{"f_set"}, e_set{"e_set"}, symbol_set{"symbol_set"},
    symbol_idx{"symbol_idx"}, is_first_trig{"is_first_trig"}, last_ins{"last_ins"},
    if_stack{"if_stack"}, looping{"looping"}, channel{"channel"}, key_ins{"key_ins"},
    ins_else{"ins_else"}, _if{"_if"}, times{"times"}, var{"var"}, instruction{"instruction"},
    tag{"tag"}, _freq{"_freq"}, _ins{"_ins"}, _content{"_content"}, freq{"freq"},
    content{"content"}, frame{"frame"}, envelope{"envelope"}, target{"target"}, formula{"formula"},
    ch_judge_name{"ch_judge_name"}, generate_tag{"generate_tag"}, start{"start"}, stop{"stop"};
// operations called through the object
inline Name ins_frame{"ins_frame"}, ins_envelope{"ins_envelope"}, wait{"wait"}, end{"end"},
    _append_ins{"_append_ins"}, _map_var{"_map_var"}, _compile{"_compile"}, format{"format"},
    from_channel{"from_channel"}, append{"append"}, pop{"pop"};
// module globals
inline Name QInsWait{"QInsWait"}, QInsWaitTrig{"QInsWaitTrig"}, QInsEnd{"QInsEnd"},
    QInsFrame{"QInsFrame"}, QInsEnvelop{"QInsEnvelop"}, QInsJumpWithJudge{"QInsJumpWithJudge"},
    QInsJump{"QInsJump"}, QInsJumpWithReg{"QInsJumpWithReg"}, QInsCapture{"QInsCapture"},
    QInsMov{"QInsMov"}, QInsIncPhase{"QInsIncPhase"}, QInsPlayZero{"QInsPlayZero"},
    QInsPlayWave{"QInsPlayWave"}, QInsResetF{"QInsResetF"}, QInsPlaceholder{"QInsPlaceholder"},
    Wave{"Wave"}, Frame{"Frame"}, Envelope{"Envelope"}, Signal{"Signal"},
    InstructionQ{"InstructionQ"}, InsChannel{"InsChannel"}, InsIF{"InsIF"}, InsElse{"InsElse"},
    InsLoop{"InsLoop"}, HAS_WAVEFORM{"HAS_WAVEFORM"}, wf{"wf"}, np{"np"}, IntEnum{"IntEnum"},
    TVKCommand{"TVKCommand"}, GenTagMixin{"GenTagMixin"};
// keyword names of the command records
inline Name kw_reg{"reg"}, kw_value{"value"}, kw_type{"type"}, kw_phase{"phase"},
    kw_envelop{"envelop"}, kw_amp{"amp"}, kw_attach_freq{"attach_freq"},
    kw_attach_phase{"attach_phase"}, kw_width{"width"}, kw_probe_delay{"probe_delay"},
    kw_mask{"mask"};
}  // namespace n

// Module state, alive for the process (strong references only).
struct State {
    nb::object module;
    nb::dict ns;  // the module's namespace
    nb::object round_fn, max_fn;
    nb::object gentag_descr;  // chanasm's GenTagMixin.generate_tag as loaded
    nb::object struct_error, numbers_Real;
    // the classes as made here (what a method body's __class__ would be)
    nb::object wave, frame, envelope, signal, queue, channel, if_block, else_block, loop_block;
    nb::object empty_tuple;
    // argument defaults
    nb::object one, zero, srate_default, eq_text, plus_text;
};
State& state();

// ---- module namespace ---------------------------------------------------------------------------
// The module global `name`, as code of the module would read it (NameError when unbound).
nb::object global(Name& name);

// ---- calls and records -------------------------------------------------------------------------
// cls(tag=..., <kw>=...) for the command class bound to the module global `cls`.
nb::object make_cmd(Name& cls, nb::handle tag, std::initializer_list<Name*> kw = {},
                    std::initializer_list<nb::handle> values = {});
// Records the command classes bound to these globals whose construction make_cmd may do
// directly (dataclass-generated __init__, checked once here).
void record_classes(std::initializer_list<Name*> names);
// A fresh tag: `owner.generate_tag`, read through the object.
nb::object fresh_tag(nb::handle owner);
// copy.copy(obj), through the module's `copy` global (host::shallow_copy).
nb::object shallow_copy(nb::handle obj);
bool isinstance_of(nb::handle obj, Name& global_cls);

using host::list_items;

// str(obj) and str(type(obj)).
nb::object str_of(nb::handle obj);
nb::object str_of_type(nb::handle obj);

// ---- declared argument types
// ---------------------------------------------------------------------- TypeError naming the
// argument, the expected type and the type given.
[[noreturn]] void wrong_type(const char* fname, const char* arg, const char* expected,
                             nb::handle given);
// The value exactly of type dict / str, else that TypeError.
void require_dict(nb::handle v, const char* fname, const char* arg);
void require_str(nb::handle v, const char* fname, const char* arg);
// int(v) for a number (an exact int unchanged); anything else is refused with that TypeError.
nb::object int_arg(nb::handle v, const char* fname, const char* arg);
// float(v) for a real number; strings and other objects are refused with TypeError.
nb::object float_arg(nb::handle v, const char* fname, const char* arg);

// ---- shared builder steps
// ---------------------------------------------------------------------------- The plain flattening
// of a builder's body (InstructionQ._compile).
nb::list flatten(nb::handle self);
// The channel that owns `self`: its `channel` when it is an if, else or loop block (and that
// channel is set), otherwise `self`.
nb::object owning_channel(nb::handle self);
// True when `self` is an if, else or loop block.
bool is_block(nb::handle self);

// super(own, self).name(*args)
nb::object super_call(nb::handle own, nb::handle self, Name& name, const Args& a);

// ---- arguments the channel assembler could not pack
// ------------------------------------------------------------ Each refuses, with the error the
// packing would raise and a message naming the command, its place, the field and its range,
// an argument that no configuration lets it pack. Arguments that are not real numbers are left
// to the packing (a late-bound number is read only then); so are the limits that read
// global_config, which the assembler judges when it reads the configuration.
void check_amp(nb::handle self, nb::handle amp);
void check_register_value(nb::handle self, const char* method, nb::handle value);
void check_times(nb::handle self, nb::handle times);
// The value a register condition compares with (a jump word holds 0 to 4294967295).
void check_condition_value(nb::handle block, nb::handle formula, nb::handle value);

// ---- class builders
// ----------------------------------------------------------------------------------
void build_waves(State& st);       // QInsPlaceholder, Wave, Frame, Envelope, Signal
void build_queue(State& st);       // InstructionQ
void build_channel(State& st);     // InsChannel
void build_if_blocks(State& st);   // InsIF, InsElse
void build_loop_block(State& st);  // InsLoop
// The class method from_channel(channel) of the three blocks, registered on each under `S`.
nb::object from_channel(nb::handle cls, const Bound& v);
extern const char* const kFromChannelDoc;
template <const Signature& S>
void add_from_channel(host::ClassBuilder& b) {
    b.class_method<S, from_channel>(kFromChannelDoc);
}
void add_shapes(host::ClassBuilder& b);   // evlp_gaussian, evlp_cospulse, evlp_square
void add_compile(host::ClassBuilder& b);  // _compile, compile, lookup
void add_if_ops(host::ClassBuilder& b);   // ins_if, ins_else (InsChannel)
void add_loop_op(host::ClassBuilder& b);  // ins_loop (InsChannel)
// Binds `value` to `name` in the module.
void bind_global(const char* name, nb::handle value);

}  // namespace qbuilder
