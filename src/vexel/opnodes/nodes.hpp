// Internal API shared by the IR node files of tarvik.vexel.opnodes.
//
// Every node class is a real Python class, made at module load by calling the metaclass of
// IRBase (abc.ABCMeta) with a namespace that a host::ClassBuilder fills (see host/register.hpp).
// A class file supplies one builder per class:
//
//     nb::object build_IRNop(Opnodes& m);   // returns the new class, or an empty object
//
// module.cpp calls the builders in class-table order and binds each returned class in the module
// under its name; a builder stores in `Opnodes` the classes later builders derive from.
//
// Conventions for node code:
//   - State lives in the instance __dict__: write with host::setattr, read with host::getattr, by
//     interned name (the `n::` names below, or a file-local Name). Read attributes afresh on
//     every call; never cache node state in C++.
//   - Every member is registered on the class's ClassBuilder with its docstring: methods by their
//     Signature ("Class.member"), computed attributes with .getter (read-only) or .property.
//   - Constructors declare their parameters in a Signature with a `**kwargs` parameter, bind
//     with host::bind (no dict is made) and hand the keywords no parameter names up the
//     cooperative chain with host::PassOn and host::call_next_init, then set their attributes.
//   - Host arithmetic (rounding, floor division, shifts, masks, float->int) goes through
//     host/numeric.hpp or through Python objects; never through raw C++ casts and shifts.
//   - Texts are built with `Line`, which writes operands exactly as format(x, "") would.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "host/arith.hpp"
#include "host/classes.hpp"
#include "host/errors.hpp"
#include "host/numeric.hpp"
#include "host/ops.hpp"
#include "host/pass_on.hpp"
#include "host/register.hpp"

namespace opnodes {

namespace nb = nanobind;
using host::Args;
using host::Name;
using host::Param;
using host::Self;
using host::Signature;

// Dotted module name; the __module__ of every class.
inline constexpr const char* kModuleName = "tarvik.vexel.opnodes";

// Interned attribute and key names used across node files.
namespace n {
inline Name tag{"tag"};
inline Name real_wait_time{"real_wait_time"};
inline Name line{"line"};
inline Name kernel{"kernel"};
inline Name index_map{"index_map"};
inline Name compile_params{"compile_params"};
inline Name instr_target_map{"instr_target_map"};
inline Name get{"get"};
inline Name wait_time{"wait_time"};
inline Name duration{"duration"};
inline Name irhead{"irhead"};
inline Name ir_sub{"ir_sub"};
inline Name sim_ir_type{"sim_ir_type"};
inline Name SimIRType{"SimIRType"};
inline Name target{"target"};
inline Name cmd_idx{"cmd_idx"};
inline Name wait_trig{"wait_trig"};
inline Name b_width{"b_width"};
inline Name mode{"mode"};
inline Name _check_attr{"_check_attr"};
inline Name _pack_cmd{"_pack_cmd"};
inline Name mapping_target{"mapping_target"};
inline Name generate_tag{"generate_tag"};
inline Name envelope{"envelope"};
inline Name envelope_type{"envelope_type"};
inline Name envelope_slice{"envelope_slice"};
inline Name start{"start"};
inline Name stop{"stop"};
inline Name size{"size"};
inline Name shape{"shape"};
inline Name dtype{"dtype"};
inline Name waveform{"waveform"};
inline Name wave{"wave"};
inline Name step{"step"};
inline Name offset{"offset"};
inline Name freq{"freq"};
inline Name phase{"phase"};
inline Name idx{"idx"};
inline Name amp{"amp"};
inline Name width{"width"};
// compile parameter keys
inline Name da_srate{"da_srate"};
inline Name ad_srate{"ad_srate"};
inline Name base_clock{"base_clock"};
inline Name target_chnl_type{"target_chnl_type"};
}  // namespace n

// Module state: host modules, the configuration table and the classes built so far. One
// instance per process (`state()`), alive for the life of the process.
struct Opnodes {
    // Host objects
    nb::object ABCMeta, ABC;  // abc.ABCMeta, abc.ABC
    nb::object IntFlag;       // enum.IntFlag
    nb::object np;            // numpy
    nb::object np_ndarray;    // numpy.ndarray (for isinstance)
    nb::object np_asarray, np_concatenate, np_zeros;
    nb::object np_float64, np_int16;
    nb::object builtin_round;  // builtins.round, for numbers that are not plain floats

    // The live configuration table `global_config` (read afresh at every use).
    nb::dict global_config;

    // Classes, set by their builders as they are created.
    nb::object AssemblyError, GenTagMixin, IRBase;
    nb::object PreIR, UnfixIR, FixIR, LoadDDRIR, OverlapIR, FakeIR, SimulationIR, ReconstitutionIR,
        JumpImmIR;
    nb::object IREnvelope;
    // SimulationIR.SimIRType and the members that nodes set.
    nb::object SimIRType;
    nb::object sim_WAIT, sim_LOOP, sim_JUMP, sim_IGNORE;

    // The metaclass of the node classes: type(IRBase).
    nb::handle meta() const { return nb::handle((PyObject*)Py_TYPE(IRBase.ptr())); }
};

// The module state (valid once the module body has started).
Opnodes& state();

// ---------------------------------------------------------------------------------------------
// Classes

// A node class made from its builder: metaclass type(IRBase) (or `meta`, for the classes made
// before IRBase exists), the given bases in order.
nb::object make_node_class(Opnodes& m, host::ClassBuilder& b,
                           std::initializer_list<nb::handle> bases);
nb::object make_node_class(nb::handle meta, host::ClassBuilder& b,
                           std::initializer_list<nb::handle> bases);

// A class that a node file keeps (for its constructor's place in the chain): a strong reference,
// never released, so the class outlives any rebinding or deletion of its module attribute.
inline nb::handle keep(nb::handle cls) { return cls.inc_ref(); }

// The signature of a method of `Class` without arguments: Signature{"Class.member", kSelf}.
inline constexpr Self kSelf = Self::Instance;

// Constructors. A constructor that takes only keywords: `Class.__init__(self, **kwargs)`.
constexpr Signature keywords_only_init(const char* qualname) {
    return Signature(qualname, nullptr, 0, Self::Instance, nullptr, "kwargs");
}

// The base constructors of the chain with no keywords at all.
inline void next_init_bare(nb::handle own_cls, nb::handle self) {
    static PyObject* const no_args[1] = {nullptr};  // empty, but not a null array
    host::call_next_init(own_cls, self, Args{no_args, 0, nullptr});
}
// Runs `cls.__init__(self, **kw)` directly (a direct call of a category constructor, which then
// continues the chain after `cls` in the node's MRO).
void call_init_of(nb::handle cls, nb::handle self, const Args& kw);

// The node's text: self._check_attr() (result dropped), then self._pack_cmd(). This is the
// __str__ of IRBase, PreIR, IRFrame and IRMov.
nb::object node_str(nb::handle self);
// Its docstring, for every class that registers it as __str__.
extern const char* const kStrDoc;

// ---------------------------------------------------------------------------------------------
// Reading the kernel and the configuration table

// compile_params.get(key, dflt) on an already read compile_params mapping (see instr::Params).
nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle dflt);

// global_config[key], read afresh (KeyError when the entry was removed).
nb::object config(Opnodes& m, const char* key);

// Raises AssemblyError(*args): one argument (a message) or two (class name, message).
[[noreturn]] void raise_assembly_error(Opnodes& m, nb::handle arg0);
[[noreturn]] void raise_assembly_error(Opnodes& m, nb::handle arg0, nb::handle arg1);

// type(self).__name__, whatever the class reports (a metaclass may make it any object).
nb::object class_name(nb::handle self);
// type(self).__name__ and self.tag for a repr, which joins them to text: a value that is not a
// str is the host's TypeError for concatenating it to a str.
nb::object repr_name(nb::handle self);
nb::object repr_tag(nb::handle self);

// ---------------------------------------------------------------------------------------------
// Numbers

using host::plain_double;

nb::object py_float(nb::handle x);  // float(x)
nb::object py_int(nb::handle x);    // int(x): an int unchanged, else truncation
nb::object py_round(nb::handle x);  // round(x): half to even, an int
inline nb::object py_num(double v) { return host::steal(PyFloat_FromDouble(v)); }

// ---------------------------------------------------------------------------------------------
// Texts

// A line of assembly, built from literal pieces and operands written as format(x, "") writes
// them (an int in decimal, a float in its shortest round-trip form, a str unchanged, None as
// "None", any other object through its own __format__).
class Line {
public:
    Line() = default;
    explicit Line(const char* head) : buf_(head) {}
    Line& lit(const char* s) {
        buf_ += s;
        return *this;
    }
    Line& lit(char c) {
        buf_ += c;
        return *this;
    }
    Line& operand(nb::handle x);                      // format(x, "")
    Line& formatted(nb::handle x, const char* spec);  // format(x, spec)
    // format(v, "0<width>b") for a non-negative C integer (no sign, at least `width` digits).
    Line& binary(uint64_t v, int width);
    nb::str str();

private:
    void flush();
    void piece(nb::handle s);
    std::string buf_;   // pending ASCII/UTF-8 text
    nb::object parts_;  // list of str pieces once a piece is not plain ASCII
};

}  // namespace opnodes

// Builders, one per class, in class-table order. A builder returns the new class, or an empty
// object while its class is not built yet (then the module leaves the name out).
namespace opnodes {
#define OPNODES_CLASSES(X) \
    X(AssemblyError)       \
    X(GenTagMixin)         \
    X(IRBase)              \
    X(PreIR)               \
    X(UnfixIR)             \
    X(FixIR)               \
    X(LoadDDRIR)           \
    X(OverlapIR)           \
    X(FakeIR)              \
    X(SimulationIR)        \
    X(ReconstitutionIR)    \
    X(JumpImmIR)           \
    X(IRFrame)             \
    X(IRArbWaveform)       \
    X(IREnvelope)          \
    X(IRComplexEnvelope)   \
    X(IRNop)               \
    X(IRProt)              \
    X(IRPth)               \
    X(IRDemodule)          \
    X(IRWaveform)          \
    X(IRFreqlist)          \
    X(IRWaitTrig)          \
    X(IRJumpImmediate)     \
    X(IRJumpImmTiming)     \
    X(IRTimingPlaceholder) \
    X(IRJumpConditional)   \
    X(IRJumpInside)        \
    X(IRLoadDDRImm)        \
    X(IRPlayDDRImm)        \
    X(IRPlayImm)           \
    X(IRPlaycImm)          \
    X(IRCapture)           \
    X(IRWait)              \
    X(IRWaitPoints)        \
    X(IRDelay)             \
    X(IRFrameAdd)          \
    X(IRFrameRst)          \
    X(IRAdd)               \
    X(IRMov)               \
    X(IRVxw)               \
    X(IRNlw)               \
    X(IRJmov)              \
    X(IRWaitDDR)           \
    X(IRLoadEvent)         \
    X(IRClearEvent)        \
    X(IRJumpEvent)         \
    X(IRNativeLoop)        \
    X(IRLoop)              \
    X(IRPlaceholder)       \
    X(IRJumpImmNormal)

#define OPNODES_DECLARE_BUILDER(name) nb::object build_##name(Opnodes& m);
OPNODES_CLASSES(OPNODES_DECLARE_BUILDER)
#undef OPNODES_DECLARE_BUILDER
}  // namespace opnodes
