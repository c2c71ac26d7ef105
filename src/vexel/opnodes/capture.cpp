// The capture node (capi): channel mask, acquisition / delay / play widths in base-clock
// cycles, and the four store and mode flags.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRCapture;

Name fre{"fre"}, acq_width{"acq_width"}, delay_width{"delay_width"}, play_width{"play_width"},
    para{"para"};

// Widths above this many seconds are refused.
constexpr double kMaxWidth = 8.192e-6;

nb::object capture_init(nb::handle self, const Args& a) {
    static Name freq_list("freq_list"), raw("raw_data_store"), iq("iq_data_store"),
        judge("judge_data_store"), dfm("double_fre_mode");
    Bound b = bind(a, "IRCapture.__init__",
                   {{&freq_list, {}},
                    {&acq_width, {}},
                    {&delay_width, {}},
                    {&play_width, {}},
                    {&raw, Py_True},
                    {&iq, Py_True},
                    {&judge, Py_True},
                    {&dfm, Py_False}});
    double acq = host::to_float(b[1], "acq_width");
    double delay = host::to_float(b[2], "delay_width");
    double play = host::to_float(b[3], "play_width");
    require_exact(b[0], &PyList_Type, "freq_list");
    next_init(g_IRCapture, self, b.rest());
    if (acq > kMaxWidth)
        raise_assembly_error(state(), class_name(self),
                             nb::str("Acquisition width up to 4.096e-6s"));
    if (play > kMaxWidth)
        raise_assembly_error(state(), class_name(self), nb::str("Play width up to 4.096e-6s"));
    // (double_fre_mode << 3) | (judge << 2) | (iq << 1) | raw with the host's operators,
    // evaluated left to right so the first failing flag is the one reported.
    nb::object flags = host::shl(b[7], cint(3));
    flags = host::steal(PyNumber_Or(flags.ptr(), host::shl(b[6], cint(2)).ptr()));
    flags = host::steal(PyNumber_Or(flags.ptr(), host::shl(b[5], cint(1)).ptr()));
    flags = host::steal(PyNumber_Or(flags.ptr(), b[4].ptr()));
    host::setattr(self, fre, b[0]);
    host::setattr(self, acq_width, py_num(acq));
    host::setattr(self, delay_width, py_num(delay));
    host::setattr(self, play_width, py_num(play));
    host::setattr(self, para, flags);
    return nb::none();
}

// max(acq_width + delay_width, play_width)
nb::object longest(nb::handle self) {
    nb::object acq = host::getattr(self, acq_width);
    nb::object window = py_add(acq, host::getattr(self, delay_width));
    nb::object play = host::getattr(self, play_width);
    return compare(play, window, Py_GT) ? play : window;
}

nb::object capture_duration(nb::handle self) {
    nb::object span = longest(self);
    Params p(self);
    return round_int(py_mul(p.get(n::ad_srate, 4e9), span));
}

nb::object capture_wait(nb::handle self) {
    nb::object span = longest(self);
    Params p(self);
    return py_add(round_int(py_truediv(span, p.get(n::base_clock, 4e-9))), cint(1));
}

nb::object capture_text(nb::handle self) {
    nb::object mask = channel_mask(host::getattr(self, fre));
    Params p(self);
    nb::object clock = p.get(n::base_clock, 4e-9);
    nb::object acq = round_int(py_truediv(host::getattr(self, acq_width), clock));
    nb::object delay = round_int(py_truediv(host::getattr(self, delay_width), clock));
    nb::object play = round_int(py_truediv(host::getattr(self, play_width), clock));
    Line line("capi 0b");
    zero_padded(line, mask, 8, 2);
    line.lit(' ').operand(acq).lit(' ').operand(delay).lit(' ').operand(play).lit(" 0b");
    zero_padded(line, host::getattr(self, para), 4, 2);
    return line.str();
}

}  // namespace

nb::object build_IRCapture(Opnodes& m) {
    nb::dict ns;
    def_method<capture_init>(ns, "__init__");
    def_getter<capture_duration>(ns, "duration");
    def_getter<konst<1>>(ns, "overhead");
    def_getter<capture_wait>(ns, "wait_time");
    def_method<capture_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRCapture", {m.FixIR, m.SimulationIR}, ns);
    g_IRCapture = keep(cls);
    return cls;
}

}  // namespace opnodes
