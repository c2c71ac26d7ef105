// Waits, delays and no-operations: nop, wtg, the silent timed waits (seconds or samples) and the
// witi delay. Cycle counts come from the kernel's base clock at every read.
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Builds five node classes: IRNop, IRWaitTrig, IRWait, IRWaitPoints and IRDelay. Each constructor
// passes the other arguments to the next __init__ through the class handle that its build function
// kept here, then stores its own parameter unchanged; IRNop has no constructor of its own.
// Durations and cycle counts are never stored. Getters compute them on each read from width or
// points and the kernel parameters read through Params: base_clock, with a default of 4e-9, and
// the target channel's sample rate. Only IRDelay prints a number; the timed waits print empty
// text, and IRNop and IRWaitTrig print fixed words.
nb::handle g_IRWaitTrig, g_IRWait, g_IRWaitPoints, g_IRDelay;

// _wait_time backs IRWaitTrig's writable wait_time property; points holds IRWaitPoints' sample
// count as given.
Name _wait_time{"_wait_time"};
Name points{"points"};

// round(float(width) / base_clock): the width is made a float (text included, as float()
// takes it) before the kernel is read.
nb::object width_cycles(nb::handle self) {
    nb::object width = host::getattr(self, n::width);
    double w = PyFloat_AS_DOUBLE(py_float(width).ptr());
    nb::object clock = Params(self).get(n::base_clock, 4e-9);
    return round_int(host::true_div(py_num(w), clock));
}

constexpr Signature kNopPack{"IRNop._pack_cmd", kSelf};
// IRWaitTrig's constructor takes keywords only; the _pack_cmd of IRWait, IRWaitPoints and IRDelay
// accepts frames, which their bodies never use.
constexpr Signature kTrigInit = keywords_only_init("IRWaitTrig.__init__");
constexpr Signature kTrigPack{"IRWaitTrig._pack_cmd", kSelf};
constexpr Param kWidthParams[] = {{"width"}};
constexpr Signature kWaitInit{"IRWait.__init__", kWidthParams, kSelf, "kwargs"};
constexpr Signature kWaitPack{"IRWait._pack_cmd", instr::kFramesParams, kSelf};
constexpr Param kPointsParams[] = {{"points"}};
constexpr Signature kPointsInit{"IRWaitPoints.__init__", kPointsParams, kSelf, "kwargs"};
constexpr Signature kPointsPack{"IRWaitPoints._pack_cmd", instr::kFramesParams, kSelf};
constexpr Signature kDelayInit{"IRDelay.__init__", kWidthParams, kSelf, "kwargs"};
constexpr Signature kDelayPack{"IRDelay._pack_cmd", instr::kFramesParams, kSelf};

// ---- IRNop

constexpr char kNop[] = "nop";

// ---- IRWaitTrig

nb::object waittrig_init(nb::handle self, const Args& a) {
    // The chain gets every keyword and runs first, so the three values set below replace any that
    // the parent constructors stored under the same names.
    chain_only(kTrigInit, g_IRWaitTrig, self, a);
    host::setattr(self, n::sim_ir_type, state().sim_WAIT);
    host::setattr(self, n::irhead, cint(1));
    // 20 is only the starting value; the wait_time property reads and writes this attribute
    // without conversion.
    host::setattr(self, _wait_time, cint(20));
    return nb::none();
}

nb::object waittrig_wait_get(nb::handle self) { return host::getattr(self, _wait_time); }
void waittrig_wait_set(nb::handle self, nb::handle value) {
    host::setattr(self, _wait_time, value);
}

constexpr char kWtg[] = "wtg";

// ---- IRWait

nb::object wait_init(nb::handle self, const Args& a) {
    nb::handle width;
    host::bind(kWaitInit, a, &width, nullptr);
    // PassOn hands on what bind left, and the chain runs before width is stored.
    host::PassOn rest(kWaitInit, a, &width);
    host::call_next_init(g_IRWait, self, rest.args());
    host::setattr(self, n::width, width);
    return nb::none();
}

// round(float(width * srate)) at the target channel's rate
nb::object wait_duration(nb::handle self) {
    // A width of 1e-6 s at srate 8e9 gives 8000.0, rounded to 8000 samples; the product is formed
    // before float(), so width only needs to multiply by srate.
    Params p(self);
    nb::object srate = p.channel_srate();
    nb::object prod = host::mul(host::getattr(self, n::width), srate);
    return round_int(py_float(prod));
}

// ---- IRWaitPoints

nb::object points_init(nb::handle self, const Args& a) {
    nb::handle p;
    host::bind(kPointsInit, a, &p, nullptr);
    host::PassOn rest(kPointsInit, a, &p);
    host::call_next_init(g_IRWaitPoints, self, rest.args());
    host::setattr(self, points, p);
    return nb::none();
}

nb::object points_duration(nb::handle self) {
    nb::object p = host::getattr(self, points);
    // None is returned as is, so the duration can stay unset; any other value is made an int by
    // int_count under the name points.
    if (p.is_none()) return p;
    return int_count(p, "points");
}

// ceil(points / round(srate * base_clock))
nb::object points_wait(nb::handle self) {
    // srate 8e9 times base_clock 4e-9 is about 32 samples per cycle, and rounding absorbs the
    // float error in that product. 100 points then need ceil(100 / 32) = 4 cycles, so a partial
    // cycle counts as a whole one.
    Params p(self);
    nb::object clock = p.get(n::base_clock, 4e-9);
    nb::object srate = p.channel_srate();
    nb::object block = round_int(host::mul(srate, clock));
    return ceil(host::true_div(host::getattr(self, points), block));
}

// ---- IRDelay

nb::object delay_init(nb::handle self, const Args& a) {
    nb::handle width;
    host::bind(kDelayInit, a, &width, nullptr);
    host::PassOn rest(kDelayInit, a, &width);
    host::call_next_init(g_IRDelay, self, rest.args());
    host::setattr(self, n::width, width);
    return nb::none();
}

nb::object delay_text(nb::handle self, const Args& a) {
    nb::handle frames;
    // frames is bound only to check the call; the text is "witi " with the same count as
    // wait_time, e.g. "witi 250" for 1e-6 s at 4e-9 s.
    host::bind(kDelayPack, a, &frames, nullptr);
    nb::object cycles = width_cycles(self);
    return Line("witi ").operand(cycles).str();
}

}  // namespace

// IRNop defines no constructor, so the inherited one runs; its overhead and wait_time are both 1
// and it keeps no class handle.
nb::object build_IRNop(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRNop",
                         "One no-operation instruction, printed as \"nop\"; the ordering rules "
                         "fill timing gaps with runs of them. A set-up node.\n\n"
                         "Keyword arguments only, handed up the chain (`kernel`).");
    b.getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<1>>("wait_time", "Base-clock cycles until the next node: 1.")
        .method<kNopPack, fixed_text<kNop>>("\"nop\".");
    return make_node_class(m, b, {m.PreIR});
}

// Unlike the timed waits, IRWaitTrig has a writable wait_time backed by _wait_time and a constant
// duration of 0 samples.
nb::object build_IRWaitTrig(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRWaitTrig",
        "Waits for the external trigger, printed as \"wtg\". Heads a timing block (UnfixIR) "
        "and is a simulated node.\n\n"
        "Keyword arguments only, handed up the chain (`kernel`). Sets sim_ir_type WAIT, irhead "
        "1 and the stored wait_time, 20 base-clock cycles.");
    b.method<kTrigInit, waittrig_init>(
         "Runs the chain with the keywords, then sets sim_ir_type WAIT, irhead 1 and "
         "_wait_time 20.")
        .getter<konst<0>>("duration", "Samples for the timing simulator: 0.")
        .getter<konst<4>>("overhead", "Issue cost in base-clock cycles: 4.")
        .property<waittrig_wait_get, waittrig_wait_set>(
            "wait_time",
            "Base-clock cycles until the next node: the stored _wait_time (20 at first; the "
            "ordering rules set the trigger alignment time). Assigning stores the value "
            "unchanged.")
        .method<kTrigPack, fixed_text<kWtg>>("\"wtg\".");
    nb::object cls = make_node_class(m, b, {m.UnfixIR, m.SimulationIR});
    g_IRWaitTrig = keep(cls);
    return cls;
}

// The docstring shared by the silent _pack_cmd methods of IRWait and IRWaitPoints.
const char* const kSilentPack =
    "The empty text: the wait prints nothing itself. `frames` is accepted and ignored.";

nb::object build_IRWait(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRWait",
        "A timed wait that prints no instruction: the ordering rules fill its wait_time with "
        "no-operations and delays. A fixed-duration, simulated node.\n\n"
        "width: the wait in seconds, stored unchanged. Other keywords go up the chain "
        "(`kernel`).");
    b.method<kWaitInit, wait_init>("Runs the chain with the other keywords, then stores width.")
        .getter<wait_duration>("duration",
                               "Samples at the target channel's rate: round(float(width * "
                               "srate)), srate the kernel's <target_chnl_type>_srate (8e9).")
        .getter<konst<0>>("overhead", "Issue cost in base-clock cycles: 0.")
        .getter<width_cycles>("wait_time",
                              "round(float(width) / base_clock) base-clock cycles (4e-9 s when "
                              "absent).")
        .method<kWaitPack, empty_text_frames<kWaitPack>>(kSilentPack);
    // The class is kept in g_IRWait so that wait_init can find the constructor that follows
    // IRWait's in the chain.
    nb::object cls = make_node_class(m, b, {m.FixIR, m.SimulationIR});
    g_IRWait = keep(cls);
    return cls;
}

nb::object build_IRWaitPoints(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRWaitPoints",
        "A wait given in output samples that prints no instruction: the ordering rules fill "
        "its wait_time with no-operations and delays. A fixed-duration, simulated node.\n\n"
        "points: the wait in samples, stored unchanged. Other keywords go up the chain "
        "(`kernel`).");
    b.method<kPointsInit, points_init>("Runs the chain with the other keywords, then stores "
                                       "points.")
        .getter<points_duration>("duration", "Samples: points as an int (None stays None).")
        .getter<konst<0>>("overhead", "Issue cost in base-clock cycles: 0.")
        .getter<points_wait>("wait_time",
                             "ceil(points / round(srate * base_clock)) base-clock cycles, srate "
                             "the target channel's rate (8e9, 4e-9 s when absent).")
        .method<kPointsPack, empty_text_frames<kPointsPack>>(kSilentPack);
    // Kept in g_IRWaitPoints for points_init, with the same bases as IRWait.
    nb::object cls = make_node_class(m, b, {m.FixIR, m.SimulationIR});
    g_IRWaitPoints = keep(cls);
    return cls;
}

nb::object build_IRDelay(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRDelay",
        "The delay instruction, printed as \"witi <cycles>\"; the ordering rules build it for "
        "long gaps. A fixed-duration node.\n\n"
        "width: the delay in seconds, stored unchanged. Other keywords go up the chain "
        "(`kernel`).");
    b.method<kDelayInit, delay_init>("Runs the chain with the other keywords, then stores width.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<width_cycles>("wait_time",
                              "round(float(width) / base_clock) base-clock cycles (4e-9 s when "
                              "absent).")
        .method<kDelayPack, delay_text>(
            "\"witi \" and round(float(width) / base_clock), the wait_time in cycles. `frames` "
            "is accepted and ignored.");
    // IRDelay has FixIR as its only base, without SimulationIR, and no duration getter; it is kept
    // in g_IRDelay for delay_init.
    nb::object cls = make_node_class(m, b, {m.FixIR});
    g_IRDelay = keep(cls);
    return cls;
}

}  // namespace opnodes
