// Playback streamed from DDR memory: lodiddr (load one page), plyiddr (play a waveform page by
// page) and wnt (wait for the transfer).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

// Class handles stored by the build functions. The constructors pass them to call_next_init to run
// the rest of the chain.
nb::handle g_IRLoadDDRImm, g_IRPlayDDRImm;

Name fifo_id{"fifo_id"}, wave_delay{"wave_delay"}, pre_load{"pre_load"};

// Page arithmetic of a waveform: nbytes = size * b_width; last_data = nbytes % step (step when
// that is 0); times = ceil(nbytes / step). The play line reads step before nbytes and counts
// pages; the load line reads nbytes first and needs no count.
struct Pages {
    nb::object step, last_data, times;
    // Example: 40000 samples at b_width 2 give nbytes 80000. With step 32768, last_data is 80000 %
    // 32768 = 14464 and times is ceil(2.44...) = 3. At 32768 samples nbytes is 65536 and the
    // remainder is 0, so last_data becomes a full page of 32768 and times is 2.
    Pages(nb::handle self, nb::handle wave, bool play) {
        if (play) step = host::getattr(wave, n::step);
        nb::object size = host::getattr(host::getattr(wave, n::waveform), n::size);
        nb::object nbytes = host::mul(size, host::getattr(self, n::b_width));
        if (!play) step = host::getattr(wave, n::step);
        last_data = host::mod(nbytes, step);
        if (play) times = ceil(host::true_div(nbytes, step));
        if (compare(last_data, cint(0), Py_EQ)) last_data = step;
    }
};

// ---- IRLoadDDRImm

constexpr Param kWaveParams[] = {{"wave"}};
constexpr Signature kLoadInit{"IRLoadDDRImm.__init__", kWaveParams, kSelf, "kwargs"};
constexpr Signature kLoadPack{"IRLoadDDRImm._pack_cmd", kSelf};
constexpr Signature kPlayInit{"IRPlayDDRImm.__init__", kWaveParams, kSelf, "kwargs"};
// There are no named parameters but both args and kwargs are present, so sim_data accepts any
// call.
constexpr Signature kPlaySimData{"IRPlayDDRImm.sim_data", nullptr, 0, kSelf, "args", "kwargs"};
constexpr Signature kPlayPack{"IRPlayDDRImm._pack_cmd", kSelf};
constexpr Signature kWntPack{"IRWaitDDR._pack_cmd", kSelf};

// wave is kept as given; its size, step and offset are read only when the node prints.
nb::object load_init(nb::handle self, const Args& a) {
    nb::handle wave;
    host::bind(kLoadInit, a, &wave, nullptr);
    host::PassOn rest(kLoadInit, a, &wave);
    host::call_next_init(g_IRLoadDDRImm, self, rest.args());
    host::setattr(self, n::wave, wave);
    // b_width is the byte count per sample that Pages multiplies the waveform size by.
    host::setattr(self, n::b_width, cint(2));
    host::setattr(self, fifo_id, cint(0));
    return nb::none();
}

// The page-count operand is always the literal 1. Example with offset 0, 40000 samples, b_width 2
// and step 32768: "lodiddr 0, 14464, 1, 0".
nb::object load_text(nb::handle self) {
    nb::object wave = host::getattr(self, n::wave);
    Pages pg(self, wave, false);
    Line line("lodiddr ");
    line.operand(host::getattr(wave, n::offset)).lit(", ").operand(pg.last_data).lit(", 1, ");
    line.operand(host::getattr(self, fifo_id));
    return line.str();
}

// ---- IRPlayDDRImm

nb::object play_init(nb::handle self, const Args& a) {
    // These attributes are set after the chain and read by play_text, so a caller may change
    // wave_delay, mode, fifo_id or pre_load between construction and printing.
    nb::handle wave;
    host::bind(kPlayInit, a, &wave, nullptr);
    host::PassOn rest(kPlayInit, a, &wave);
    host::call_next_init(g_IRPlayDDRImm, self, rest.args());
    host::setattr(self, n::wave, wave);
    host::setattr(self, wave_delay, cint(0));
    host::setattr(self, n::b_width, cint(2));
    host::setattr(self, n::mode, cint(0));
    host::setattr(self, fifo_id, cint(0));
    host::setattr(self, pre_load, nb::bool_(false));
    return nb::none();
}

nb::object play_sim_data(nb::handle self, const Args&) {
    // The arguments are ignored, and the stored waveform array itself is returned.
    return host::getattr(host::getattr(self, n::wave), n::waveform);
}

nb::object play_duration(nb::handle self) {
    // duration is a sample count, not a time.
    return host::getattr(host::getattr(host::getattr(self, n::wave), n::waveform), n::size);
}

// Whole base-clock cycles of the waveform: size // round(da_srate * base_clock).
nb::object play_wait(nb::handle self) {
    // Example at the defaults: 8e9 * 3.2e-8 = 256 samples per base-clock cycle, so 40000 samples
    // give 40000 // 256 = 156.
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object clock = p.get(n::base_clock, 3.2e-8);
    nb::object block = round_int(host::mul(srate, clock));
    return host::floor_div(play_duration(self), block);
}

// The delay operand: wave_delay in ns floor-divided by the delay unit. The unit is the base
// clock in ns over the samples per ns, rounded; where that rounds to 0 (a base clock of at most
// half a sample, as with 4 ns at 8 samples per ns) the unrounded ratio is the unit, so the
// default rates print a delay instead of dividing by zero.
nb::object delay_operand(nb::handle self, const Params& p) {
    // Example at the defaults: srate is round(4e9 * 1e-9) = 4 and clock_ns is round(3.2e-8 * 1e9)
    // = 32, so the ratio is 8.0 and the unit 8. A wave_delay of 1e-7 s is about 100 ns and gives
    // 100 // 8 = 12.
    nb::object srate = round_int(host::mul(p.get(n::da_srate, 4e9), cflt(1e-9)));
    nb::object clock_ns = round_int(host::mul(p.get(n::base_clock, 3.2e-8), cflt(1e9)));
    nb::object ratio = host::true_div(clock_ns, srate);
    nb::object unit = round_int(ratio);
    if (compare(unit, cint(0), Py_EQ)) unit = ratio;
    nb::object ns = host::mul(host::getattr(self, wave_delay), cflt(1e9));
    // The floor division is a float here because ns is a float; py_int turns it into an integer
    // operand.
    return py_int(host::floor_div(ns, unit));
}

nb::object play_text(nb::handle self) {
    Params p(self);
    // The delay is worked out before the pages, so a bad sample rate or base clock raises before
    // the waveform is read.
    nb::object delay = delay_operand(self, p);
    nb::object wave = host::getattr(self, n::wave);
    Pages pg(self, wave, true);
    nb::object offset = host::getattr(wave, n::offset);
    nb::object preload = host::getattr(self, pre_load);
    nb::object times = pg.times;
    // With pre_load the first page is skipped: playback starts one page later and plays one page
    // fewer. Example with offset 0, 40000 samples, step 32768 and the defaults: "plyiddr 32768,
    // 14464, 2, 0, 0, 0, 1".
    if (host::truth(preload)) {
        offset = host::add(offset, pg.step);
        times = host::sub(times, cint(1));
    }
    // This is the int of pre_load: 1 when it is set, else 0.
    nb::object flag = py_int(preload);
    Line line("plyiddr ");
    line.operand(offset).lit(", ").operand(pg.last_data).lit(", ").operand(times).lit(", ");
    line.operand(delay).lit(", ").operand(host::getattr(self, n::mode)).lit(", ");
    line.operand(host::getattr(self, fifo_id)).lit(", ").operand(flag);
    return line.str();
}

// ---- IRWaitDDR

constexpr char kWnt[] = "wnt";

}  // namespace

nb::object build_IRLoadDDRImm(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRLoadDDRImm",
        "Loads one page of a waveform from DDR memory, printed as \"lodiddr <offset>, "
        "<last_data>, 1, <fifo_id>\". An overlapping node.\n\n"
        "wave: the IRArbWaveform to load (its waveform, step and offset are read when the node "
        "prints). Other keywords go up the chain (`kernel`). Sets b_width 2 (bytes per point) "
        "and fifo_id 0.");
    b.method<kLoadInit, load_init>(
         "Runs the chain with the keywords, then stores wave, b_width 2 and fifo_id 0.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<konst<6>>("wait_time", "Base-clock cycles until the next node: 6.")
        .method<kLoadPack, load_text>(
            "\"lodiddr \", wave.offset, the bytes of the last page (size * b_width modulo "
            "step, step when that is 0), the page count 1 and fifo_id, separated by \", \".");
    // The load node joins the overlapping category only, and its handle is stored for load_init.
    nb::object cls = make_node_class(m, b, {m.OverlapIR});
    g_IRLoadDDRImm = keep(cls);
    return cls;
}

nb::object build_IRPlayDDRImm(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRPlayDDRImm",
        "Plays a waveform streamed from DDR memory page by page, printed as \"plyiddr <offset>, "
        "<last_data>, <pages>, <delay>, <mode>, <fifo_id>, <pre_load>\". A fixed-duration, "
        "DDR-load and simulated node.\n\n"
        "wave: the IRArbWaveform to play (its waveform, step and offset are read when the node "
        "prints). Other keywords go up the chain (`kernel`). Sets wave_delay 0 (seconds), "
        "b_width 2 (bytes per point), mode 0 (mode bits), fifo_id 0 and pre_load False.");
    b.method<kPlayInit, play_init>(
         "Runs the chain with the keywords, then stores wave, wave_delay 0, b_width 2, mode 0, "
         "fifo_id 0 and pre_load False.")
        .method<kPlaySimData, play_sim_data>(
            "The samples for the timing simulator: self.wave.waveform. Any arguments are "
            "accepted and ignored.")
        .getter<play_duration>("duration", "The number of samples: wave.waveform.size.")
        .getter<konst<2>>("overhead", "Issue cost in base-clock cycles: 2.")
        .getter<play_wait>("wait_time",
                           "Whole base-clock cycles the waveform lasts: size // round(da_srate * "
                           "base_clock) (8e9 and 3.2e-8 s when absent).")
        .method<kPlayPack, play_text>(
            "\"plyiddr \" and seven operands separated by \", \": wave.offset (plus step when "
            "pre_load), the bytes of the last page, the page count (one fewer when pre_load), "
            "wave_delay in delay units, mode, fifo_id and int(pre_load).");
    nb::object cls = make_node_class(m, b, {m.FixIR, m.LoadDDRIR, m.SimulationIR});
    // play_init reads this handle, so it must be stored before any instance is made.
    g_IRPlayDDRImm = keep(cls);
    return cls;
}

nb::object build_IRWaitDDR(Opnodes& m) {
    host::ClassBuilder b(kModuleName, "IRWaitDDR",
                         "Waits for the DDR transfer, printed as \"wnt\". An overlapping node "
                         "that the ordering rules put after every DDR playback.\n\n"
                         "Keyword arguments only, handed up the chain (`kernel`).");
    // IRWaitDDR defines no constructor, so its keywords go straight up the chain; its class handle
    // is not kept.
    b.getter<konst<1>>("overhead", "Issue cost in base-clock cycles: 1.")
        .getter<konst<3>>("wait_time", "Base-clock cycles until the next node: 3.")
        .method<kWntPack, fixed_text<kWnt>>("\"wnt\".");
    return make_node_class(m, b, {m.OverlapIR});
}

}  // namespace opnodes
