// Immediate playback of a cached envelope: plyi (start and length in base-clock cycles) and plyic
// (in fixed units of 32 samples). Slice, rates and operands are read afresh at every access.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRPlayImm, g_IRPlaycImm;

Name frame{"frame"}, bias{"bias"}, storage_span{"_storage_span"}, play_length{"_play_length"};

// Envelope slice start and stop.
struct Span {
    nb::object start, stop;
    explicit Span(nb::handle self) {
        nb::object env = host::getattr(self, n::envelope);
        nb::object sl = host::getattr(env, n::envelope_slice);
        start = host::getattr(sl, n::start);
        stop = host::getattr(sl, n::stop);
    }
    nb::object length() const { return py_sub(stop, start); }
};

// Samples per base-clock cycle: int(round(da_srate * base_clock)).
nb::object samples_per_cycle(const Params& p) {
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object clock = p.get(n::base_clock, 4e-9);
    return round_int(py_mul(srate, clock));
}

// Common constructor: frame, envelope, amp, bias, freq, phase, **kwargs.
void play_init(nb::handle cls, nb::handle self, const Args& a, const char* fname) {
    static Name envelope("envelope"), amp("amp"), freq("freq"), phase("phase");
    Bound b =
        bind(a, fname,
             {{&frame, {}}, {&envelope, {}}, {&amp, {}}, {&bias, {}}, {&freq, {}}, {&phase, {}}});
    next_init(cls, self, b.rest());
    host::setattr(self, frame, b[0]);
    host::setattr(self, n::freq, b[4]);
    host::setattr(self, n::amp, py_mul(b[2], cint(32767)));
    host::setattr(self, bias, b[3]);
    host::setattr(self, n::envelope, b[1]);
    host::setattr(self, n::phase, b[5]);
    host::setattr(self, n::envelope_type, host::getattr(b[1], n::envelope_type));
}

// "<head> frame start length amp bias freqword phaseword"
nb::object play_line(nb::handle self, const char* head, nb::handle start, nb::handle length,
                     nb::handle srate) {
    nb::object fw = play_frequency_word(host::getattr(self, n::freq), srate);
    nb::object pw = play_phase_word(host::getattr(self, n::phase));
    Line line(head);
    line.operand(host::getattr(self, frame)).lit(' ');
    line.operand(start).lit(' ').operand(length).lit(' ');
    line.operand(host::getattr(self, n::amp)).lit(' ');
    line.operand(host::getattr(self, bias)).lit(' ');
    line.operand(fw).lit(' ').operand(pw);
    return line.str();
}

// ---- IRPlayImm

nb::object playimm_init(nb::handle self, const Args& a) {
    play_init(g_IRPlayImm, self, a, "IRPlayImm.__init__");
    return nb::none();
}

nb::object playimm_duration(nb::handle self) { return int_count(Span(self).length(), "duration"); }

nb::object playimm_wait(nb::handle self) {
    Span s(self);
    nb::object block = samples_per_cycle(Params(self));
    return py_add(py_floordiv(s.length(), block), cint(2));
}

nb::object playimm_text(nb::handle self) {
    Params p(self);
    nb::object block = samples_per_cycle(p);
    Span s(self);
    nb::object start = py_floordiv(s.start, block), length = py_floordiv(s.length(), block);
    return play_line(self, "plyi ", start, length, p.get(n::da_srate, 8e9));
}

// ---- IRPlaycImm

nb::object playc_init(nb::handle self, const Args& a) {
    play_init(g_IRPlaycImm, self, a, "IRPlaycImm.__init__");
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
    return py_add(py_floordiv(host::getattr(self, play_length), cint(32)), cint(2));
}

nb::object playc_text(nb::handle self) {
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    Span s(self);
    nb::object start = py_floordiv(s.start, cint(32));
    nb::object length = py_floordiv(host::getattr(self, play_length), cint(32));
    return play_line(self, "plyic ", start, length, srate);
}

}  // namespace

nb::object build_IRPlayImm(Opnodes& m) {
    nb::dict ns;
    def_method<playimm_init>(ns, "__init__");
    def_getter<playimm_duration>(ns, "duration");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<playimm_wait>(ns, "wait_time");
    def_method<playimm_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRPlayImm", {m.FixIR, m.SimulationIR}, ns);
    g_IRPlayImm = keep(cls);
    return cls;
}

nb::object build_IRPlaycImm(Opnodes& m) {
    nb::dict ns;
    def_method<playc_init>(ns, "__init__");
    def_getter<playc_span>(ns, "_storage_span");
    def_getter<playc_length>(ns, "_play_length");
    def_getter<playc_duration>(ns, "duration");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<playc_wait>(ns, "wait_time");
    def_method<playc_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRPlaycImm", {m.FixIR, m.SimulationIR}, ns);
    g_IRPlaycImm = keep(cls);
    return cls;
}

}  // namespace opnodes
