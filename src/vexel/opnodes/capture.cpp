// The capture node (capi): channel mask, acquisition / delay / play widths in base-clock
// cycles, and the four store and mode flags.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// The IRCapture class, set by build_IRCapture. capture_init passes it to call_next_init to find
// the next __init__ after IRCapture on the instance's MRO, so it must be set before any instance
// is built.
nb::handle g_IRCapture;

Name fre{"fre"}, acq_width{"acq_width"}, delay_width{"delay_width"}, play_width{"play_width"},
    para{"para"};

// Widths above this many seconds are refused.
constexpr double kMaxWidth = 8.192e-6;

// The order here fixes the slots of the b array in capture_init: 0 freq_list, 1 to 3 the widths, 4
// raw, 5 iq, 6 judge, 7 double_fre_mode.
constexpr Param kInitParams[] = {{"freq_list"},
                                 {"acq_width"},
                                 {"delay_width"},
                                 {"play_width"},
                                 {"raw_data_store", "True"},
                                 {"iq_data_store", "True"},
                                 {"judge_data_store", "True"},
                                 {"double_fre_mode", "False"}};
// Keywords not named above are collected as kwargs and handed on up the chain.
constexpr Signature kInit{"IRCapture.__init__", kInitParams, kSelf, "kwargs"};
constexpr Signature kPack{"IRCapture._pack_cmd", kSelf};

nb::object capture_init(nb::handle self, const Args& a) {
    nb::handle b[8];
    host::bind(kInit, a, b, nullptr);
    host::PassOn rest(kInit, a, b);
    // Slots left empty by bind get their defaults here: True for the three store flags and False
    // for double_fre_mode.
    for (int i = 4; i < 7; ++i)
        if (!b[i].is_valid()) b[i] = Py_True;
    if (!b[7].is_valid()) b[7] = Py_False;
    // The widths are converted before anything else. A width that cannot become a float fails
    // before freq_list is checked and before the chain runs.
    double acq = host::to_float(b[1], "acq_width");
    double delay = host::to_float(b[2], "delay_width");
    double play = host::to_float(b[3], "play_width");
    require_exact(b[0], &PyList_Type, "freq_list");
    // The chain runs before the limits are checked. A node refused with AssemblyError already has
    // its tag, kernel and other base attributes.
    host::call_next_init(g_IRCapture, self, rest.args());
    // The comparison is strict: 8.192e-6 passes and 8.2e-6 is refused. delay_width has no limit.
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
    // freq_list is stored as given, not copied, and is read back by capture_text.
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
    nb::object window = host::add(acq, host::getattr(self, delay_width));
    nb::object play = host::getattr(self, play_width);
    return compare(play, window, Py_GT) ? play : window;
}

nb::object capture_duration(nb::handle self) {
    nb::object span = longest(self);
    Params p(self);
    // With the default rate, a 3e-6 span gives round(4e9 * 3e-6) = 12000 samples.
    return round_int(host::mul(p.get(n::ad_srate, 4e9), span));
}

nb::object capture_wait(nb::handle self) {
    nb::object span = longest(self);
    Params p(self);
    // With the default clock, a 3e-6 span is about 750 cycles, which rounds to 750, and the result
    // is 751.
    return host::add(round_int(host::true_div(span, p.get(n::base_clock, 4e-9))), cint(1));
}

nb::object capture_text(nb::handle self) {
    nb::object mask = channel_mask(host::getattr(self, fre));
    Params p(self);
    nb::object clock = p.get(n::base_clock, 4e-9);
    nb::object acq = round_int(host::true_div(host::getattr(self, acq_width), clock));
    nb::object delay = round_int(host::true_div(host::getattr(self, delay_width), clock));
    nb::object play = round_int(host::true_div(host::getattr(self, play_width), clock));
    Line line("capi 0b");
    zero_padded(line, mask, 8, 2);
    line.lit(' ').operand(acq).lit(' ').operand(delay).lit(' ').operand(play).lit(" 0b");
    zero_padded(line, host::getattr(self, para), 4, 2);
    return line.str();
}

}  // namespace

nb::object build_IRCapture(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRCapture",
        "Captures input on a set of channels, printed as \"capi 0b<mask> <acq> <delay> <play> "
        "0b<flags>\" (the widths in base-clock cycles). A fixed-duration, simulated node.\n\n"
        "freq_list: list of channel numbers (0 to 7 count in the mask); acq_width, delay_width, "
        "play_width: acquisition, delay and play widths in seconds (stored as floats; "
        "acquisition and play above 8.192e-6 raise AssemblyError); raw_data_store, "
        "iq_data_store, judge_data_store, double_fre_mode: flags packed into para (bits 0 to "
        "3). Other keywords go up the chain (`kernel`).");
    b.method<kInit, capture_init>(
         "Converts the three widths (seconds) to floats and checks that freq_list is a list "
         "(TypeError), runs the chain with the other keywords, refuses an acquisition or play "
         "width above 8.192e-6 s (AssemblyError), then stores fre, the widths and para.")
        .getter<capture_duration>("duration",
                                  "Samples at the AD rate: round(ad_srate * max(acq_width + "
                                  "delay_width, play_width)), ad_srate 4e9 when absent.")
        .getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<capture_wait>("wait_time",
                              "round(max(acq_width + delay_width, play_width) / base_clock) + 1 "
                              "base-clock cycles (base_clock 4e-9 s when absent).")
        .method<kPack, capture_text>(
            "\"capi 0b\", the channel mask (8 binary digits), the acquisition, delay and play "
            "widths in base-clock cycles (each rounded, halves to even), \" 0b\" and para (4 "
            "binary digits).");
    // The bases are FixIR then SimulationIR, so both categories' constructors run in the chain
    // after IRCapture's.
    nb::object cls = make_node_class(m, b, {m.FixIR, m.SimulationIR});
    g_IRCapture = keep(cls);
    return cls;
}

}  // namespace opnodes
