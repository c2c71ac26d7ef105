// Helpers shared by the instruction-node files: constant timings, compile-parameter reads,
// host arithmetic on node attributes and channel masks. All arithmetic on values that callers
// may set goes through the host's own operators, so every result and error is the host's.
#pragma once

#include "vexel/opnodes/nodes.hpp"

namespace opnodes::instr {

// A computed attribute that always yields the integer V.
template <long long V>
nb::object konst(nb::handle) {
    return host::to_int(V);
}

// A text that never changes (a mnemonic without operands), interned once.
template <const char* S>
nb::object fixed_text(nb::handle) {
    static Name text(S);
    return nb::borrow(text.ptr());
}

// The one blank that placeholders print, and the empty text.
nb::object blank_text(nb::handle);
nb::object empty_text(nb::handle);
nb::object nothing(nb::handle);
// The _pack_cmd of the silent waits: `_pack_cmd(self, frames=None)`, `frames` ignored, the empty
// text. Bound to the Signature `S` of the class it is registered on.
template <const Signature& S>
nb::object empty_text_frames(nb::handle self, const Args& a) {
    nb::handle v[1];
    host::bind(S, a, v, nullptr);
    return empty_text(self);
}
inline constexpr Param kFramesParams[] = {{"frames", "None"}};

// Process-lifetime host constants (the few ints and float defaults the formulas use).
nb::handle cint(long long v);
nb::handle cflt(double v);

// The kernel's compile parameters, read once per computation.
class Params {
public:
    explicit Params(nb::handle self);
    // compile_params.get(key, dflt)
    nb::object get(Name& key, double dflt) const {
        return mapping_get(map_, key.handle(), cflt(dflt));
    }
    nb::object get(nb::handle key, nb::handle dflt) const { return mapping_get(map_, key, dflt); }
    // The sample rate of the target channel type: get(str(get("target_chnl_type", "da")) +
    // "_srate", 8e9).
    nb::object channel_srate() const;

private:
    nb::object map_;
};

bool compare(nb::handle a, nb::handle b, int op);  // a <op> b as a truth value
nb::object ceil(nb::handle x);                     // math.ceil(x)
// An integer result: an int passed through, another number truncated (int(x)); anything else,
// strings included, is a TypeError naming `what`.
nb::object int_count(nb::handle x, const char* what);
nb::object round_int(nb::handle x);  // int(round(x))

// Channel mask of capture, rotation and threshold nodes: OR of 1 << num over the numbers
// 0 <= num < 8 of an iterable, others skipped.
nb::object channel_mask(nb::handle fre);

// Frame mask of IRFrameAdd: OR of 1 << f over every entry, no range filter.
nb::object frame_mask(nb::handle frames);

// Appends format(x, "0<width>x") (or "X" when `upper`, "b" for base 2): written directly for
// a non-negative int, through the host's format for anything else (negative numbers keep the
// host's text, other types its errors).
void zero_padded(Line& line, nb::handle x, int width, int base, bool upper = false);

// Carrier words (dds_words.cpp), unbounded host integers computed afresh from the operands.
// Frame lines (fmsi, Fmai): round(freq / (srate / 32) * 2**32 / 32) and round(phase / (2 pi) *
// 2**32 / 32), evaluated in that order, neither masked nor wrapped (a turn is 2**27).
nb::object frame_frequency_word(nb::handle freq, nb::handle srate);
nb::object frame_phase_word(nb::handle phase);
// Playback lines (plyi, plyic): round(freq * 2**32 / (srate / 32) / 32) & 0xFFFFFFFF, and the
// phase wrapped to [-pi, pi), 2048 steps per turn, as a 16-bit word (65536 + r when negative).
nb::object play_frequency_word(nb::handle freq, nb::handle srate);
nb::object play_phase_word(nb::handle phase);

// Exact-type argument check: TypeError naming the argument, the expected type and the type
// received.
void require_exact(nb::handle value, PyTypeObject* type, const char* argname);

// A constructor with no parameters of its own (`S` is keywords_only_init): passes every
// keyword on.
inline void chain_only(const Signature& s, nb::handle cls, nb::handle self, const Args& a) {
    nb::handle none[1];
    host::bind(s, a, none, nullptr);
    host::PassOn rest(s, a, none);
    host::call_next_init(cls, self, rest.args());
}

}  // namespace opnodes::instr
