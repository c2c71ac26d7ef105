// Immediate playback of a cached envelope: plyi (start and length in base-clock cycles) and plyic
// (in fixed units of 32 samples). Slice, rates and operands are read afresh at every access.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Each builder sets its handle once the class exists. The constructors pass it to call_next_init
// as their own class, so the chain continues after that class in the instance's MRO, also for a
// subclass.
nb::handle g_IRPlayImm, g_IRPlaycImm;

// _storage_span and _play_length are read back with host::getattr, so they go through the class's
// getters, or a subclass's override. IRPlaycImm's duration is _play_length, which is
// _storage_span.
Name frame{"frame"}, bias{"bias"}, storage_span{"_storage_span"}, play_length{"_play_length"};

// Envelope slice start and stop.
struct Span {
    nb::object start, stop;
    // The slice is read afresh each time a Span is made, so a slice changed after construction
    // shows in the next duration, wait_time or text.
    explicit Span(nb::handle self) {
        nb::object env = host::getattr(self, n::envelope);
        nb::object sl = host::getattr(env, n::envelope_slice);
        start = host::getattr(sl, n::start);
        stop = host::getattr(sl, n::stop);
    }
    // host::sub gives whatever the host's stop - start gives: a slice 64..320 gives 256, and float
    // bounds give a float.
    nb::object length() const { return host::sub(stop, start); }
};

// Samples per base-clock cycle: int(round(da_srate * base_clock)).
nb::object samples_per_cycle(const Params& p) {
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object clock = p.get(n::base_clock, 4e-9);
    // With both defaults, 8e9 * 4e-9 is rounded to the int 32 samples per cycle; a da_srate of 2e9
    // with the same clock gives 8.
    return round_int(host::mul(srate, clock));
}

// The six named parameters both constructors share, in positional order; each Signature adds
// **kwargs after them.
constexpr Param kInitParams[] = {{"frame"}, {"envelope"}, {"amp"},
                                 {"bias"},  {"freq"},     {"phase"}};
constexpr Signature kPlayInit{"IRPlayImm.__init__", kInitParams, kSelf, "kwargs"};
constexpr Signature kPlayPack{"IRPlayImm._pack_cmd", kSelf};
constexpr Signature kPlaycInit{"IRPlaycImm.__init__", kInitParams, kSelf, "kwargs"};
constexpr Signature kPlaycPack{"IRPlaycImm._pack_cmd", kSelf};

// Common constructor: frame, envelope, amp, bias, freq, phase, **kwargs.
void play_init(nb::handle cls, nb::handle self, const Args& a, const Signature& s) {
    nb::handle b[6];
    host::bind(s, a, b, nullptr);
    // PassOn keeps only the keywords no parameter names, so frame, amp and the rest never reach
    // the base constructors.
    host::PassOn rest(s, a, b);
    // The chain runs before any attribute is set, so these stores replace any same-named attribute
    // a base constructor set.
    host::call_next_init(cls, self, rest.args());
    host::setattr(self, frame, b[0]);
    host::setattr(self, n::freq, b[4]);
    // amp is scaled once, here: 0.5 is stored as 16383.5 and 1 as 32767, and the text prints the
    // stored value as it is.
    host::setattr(self, n::amp, host::mul(b[2], cint(32767)));
    host::setattr(self, bias, b[3]);
    host::setattr(self, n::envelope, b[1]);
    host::setattr(self, n::phase, b[5]);
    // envelope_type is copied once at construction, unlike the slice, which Span reads at every
    // access.
    host::setattr(self, n::envelope_type, host::getattr(b[1], n::envelope_type));
}

// "<head> frame start length amp bias freqword phaseword"
nb::object play_line(nb::handle self, const char* head, nb::handle start, nb::handle length,
                     nb::handle srate) {
    // Both words are computed before the line is built, so a bad freq or phase raises before any
    // text exists; srate is the caller's da_srate or its default.
    nb::object fw = play_frequency_word(host::getattr(self, n::freq), srate);
    nb::object pw = play_phase_word(host::getattr(self, n::phase));
    Line line(head);
    line.operand(host::getattr(self, frame)).lit(' ');
    // Operands go through format(x, ""), so an int start prints as 2 and a float start as 2.0.
    line.operand(start).lit(' ').operand(length).lit(' ');
    line.operand(host::getattr(self, n::amp)).lit(' ');
    line.operand(host::getattr(self, bias)).lit(' ');
    line.operand(fw).lit(' ').operand(pw);
    return line.str();
}

// ---- IRPlayImm

nb::object playimm_init(nb::handle self, const Args& a) {
    play_init(g_IRPlayImm, self, a, kPlayInit);
    return nb::none();
}

// The slice 64..320 gives a duration of 256 samples.
nb::object playimm_duration(nb::handle self) { return int_count(Span(self).length(), "duration"); }

nb::object playimm_wait(nb::handle self) {
    Span s(self);
    nb::object block = samples_per_cycle(Params(self));
    // With the default rates, a 256-sample slice gives 256 // 32 + 2 = 10 cycles; a 100-sample
    // slice gives 3 + 2 = 5, and the remainder is dropped.
    return host::add(host::floor_div(s.length(), block), cint(2));
}

nb::object playimm_text(nb::handle self) {
    Params p(self);
    nb::object block = samples_per_cycle(p);
    Span s(self);
    // Start and length are divided separately, so a start that is not a multiple of the block is
    // truncated: start 40, stop 296 with block 32 gives start 1 and length 8.
    nb::object start = host::floor_div(s.start, block), length = host::floor_div(s.length(), block);
    // da_srate is read again with the same default, so the frequency word uses the rate that sized
    // the block.
    return play_line(self, "plyi ", start, length, p.get(n::da_srate, 8e9));
}

// ---- IRPlaycImm

nb::object playc_init(nb::handle self, const Args& a) {
    play_init(g_IRPlaycImm, self, a, kPlaycInit);
    return nb::none();
}

nb::object playc_span(nb::handle self) { return int_count(Span(self).length(), "_storage_span"); }

nb::object playc_length(nb::handle self) {
    return int_count(host::getattr(self, storage_span), "_play_length");
}

nb::object playc_duration(nb::handle self) {
    return int_count(host::getattr(self, play_length), "duration");
}

nb::object playc_wait(nb::handle self) {
    // The unit is a fixed 32 samples, whatever da_srate and base_clock are: 100 samples give 100
    // // 32 + 2 = 5 cycles.
    return host::add(host::floor_div(host::getattr(self, play_length), cint(32)), cint(2));
}

nb::object playc_text(nb::handle self) {
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    Span s(self);
    // Start comes from the slice and length from _play_length, each floor-divided by 32: the slice
    // 64..320 gives start 2 and length 8.
    nb::object start = host::floor_div(s.start, cint(32));
    nb::object length = host::floor_div(host::getattr(self, play_length), cint(32));
    // The frequency word still takes da_srate from the parameters (8e9 when absent), even though
    // the units here are fixed.
    return play_line(self, "plyic ", start, length, srate);
}

}  // namespace

// Appended to each class's docstring after its first paragraph.
const char* const kArgsDoc =
    "frame: index of the frame played on; envelope: the IREnvelope played (its envelope_slice "
    "is read at every use); amp: amplitude as a fraction of full scale (stored times 32767); "
    "bias: the bias operand; freq: carrier frequency in hertz; phase: carrier phase in radians. "
    "Other keywords go up the chain (`kernel`).\n\nThe constructor raises TypeError for "
    "arguments that do not bind (a missing or surplus positional argument, an argument given "
    "twice) and for an amp that cannot be multiplied by an int, AttributeError for an envelope "
    "without envelope_type, and what the chain's constructors raise.";
const char* const kInitDoc =
    "Runs the chain with the other keywords, then stores frame, freq, amp * 32767, bias, "
    "envelope, phase and the envelope's envelope_type.";

nb::object build_IRPlayImm(Opnodes& m) {
    std::string doc = std::string(
        "Plays an envelope from the envelope cache on a frame, printed as \"plyi <frame> <start> "
        "<length> <amp> <bias> <frequency word> <phase word>\", start and length in base-clock "
        "cycles (da_srate * base_clock samples each). A fixed-duration, simulated node.\n\n") +
        kArgsDoc;
    host::ClassBuilder b(kModuleName, "IRPlayImm", doc.c_str());
    b.method<kPlayInit, playimm_init>(kInitDoc)
        .getter<playimm_duration>("duration",
                                  "Samples played: stop - start of envelope.envelope_slice.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<playimm_wait>("wait_time",
                              "(stop - start) // round(da_srate * base_clock) + 2 base-clock "
                              "cycles (8e9 and 4e-9 s when absent).")
        .method<kPlayPack, playimm_text>(
            "The \"plyi\" line: start and length floor-divided by the samples per cycle, the "
            "frequency word round(freq * 2**32 / (da_srate / 32) / 32) & 0xFFFFFFFF and the phase "
            "wrapped to [-pi, pi) as a 16-bit word of 2048 steps per turn.");
    // With FixIR listed before SimulationIR, the MRO puts FixIR's constructors first in the chain
    // that call_next_init continues.
    nb::object cls = make_node_class(m, b, {m.FixIR, m.SimulationIR});
    // The constructor reads g_IRPlayImm only when it runs, which is after this store.
    g_IRPlayImm = keep(cls);
    return cls;
}

nb::object build_IRPlaycImm(Opnodes& m) {
    std::string doc = std::string(
        "Plays an envelope from the envelope cache on a frame, printed as \"plyic <frame> "
        "<start> <length> <amp> <bias> <frequency word> <phase word>\", start and length in "
        "units of 32 samples. A fixed-duration, simulated node.\n\n") +
        kArgsDoc;
    host::ClassBuilder b(kModuleName, "IRPlaycImm", doc.c_str());
    // _storage_span, _play_length and duration form a chain of getters, each reading the one
    // before it by attribute name.
    b.method<kPlaycInit, playc_init>(kInitDoc)
        .getter<playc_span>("_storage_span", "Samples stored: stop - start of the slice.")
        .getter<playc_length>("_play_length", "Samples played: _storage_span.")
        .getter<playc_duration>("duration", "Samples played: _play_length.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<playc_wait>("wait_time", "_play_length // 32 + 2 base-clock cycles.")
        .method<kPlaycPack, playc_text>(
            "The \"plyic\" line: start and _play_length floor-divided by 32, the frequency word "
            "round(freq * 2**32 / (da_srate / 32) / 32) & 0xFFFFFFFF and the phase wrapped to "
            "[-pi, pi) as a 16-bit word of 2048 steps per turn.");
    nb::object cls = make_node_class(m, b, {m.FixIR, m.SimulationIR});
    g_IRPlaycImm = keep(cls);
    return cls;
}

}  // namespace opnodes
