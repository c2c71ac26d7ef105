// Playback streamed from DDR memory: lodiddr (load one page), plyiddr (play a waveform page by
// page) and wnt (wait for the transfer).
#include "vexel/opnodes/instr.hpp"

namespace opnodes {

using namespace instr;

namespace {

nb::handle g_IRLoadDDRImm, g_IRPlayDDRImm;

Name fifo_id{"fifo_id"}, wave_delay{"wave_delay"}, pre_load{"pre_load"};

// Page arithmetic of a waveform: nbytes = size * b_width; last_data = nbytes % step (step when
// that is 0); times = ceil(nbytes / step). The play line reads step before nbytes and counts
// pages; the load line reads nbytes first and needs no count.
struct Pages {
    nb::object step, last_data, times;
    Pages(nb::handle self, nb::handle wave, bool play) {
        if (play) step = host::getattr(wave, n::step);
        nb::object size = host::getattr(host::getattr(wave, n::waveform), n::size);
        nb::object nbytes = py_mul(size, host::getattr(self, n::b_width));
        if (!play) step = host::getattr(wave, n::step);
        last_data = py_mod(nbytes, step);
        if (play) times = ceil(py_truediv(nbytes, step));
        if (compare(last_data, cint(0), Py_EQ)) last_data = step;
    }
};

// ---- IRLoadDDRImm

nb::object load_init(nb::handle self, const Args& a) {
    Bound b = bind(a, "IRLoadDDRImm.__init__", {{&n::wave, {}}});
    next_init(g_IRLoadDDRImm, self, b.rest());
    host::setattr(self, n::wave, b[0]);
    host::setattr(self, n::b_width, cint(2));
    host::setattr(self, fifo_id, cint(0));
    return nb::none();
}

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
    Bound b = bind(a, "IRPlayDDRImm.__init__", {{&n::wave, {}}});
    next_init(g_IRPlayDDRImm, self, b.rest());
    host::setattr(self, n::wave, b[0]);
    host::setattr(self, wave_delay, cint(0));
    host::setattr(self, n::b_width, cint(2));
    host::setattr(self, n::mode, cint(0));
    host::setattr(self, fifo_id, cint(0));
    host::setattr(self, pre_load, nb::bool_(false));
    return nb::none();
}

nb::object play_sim_data(nb::handle self, const Args&) {
    return host::getattr(host::getattr(self, n::wave), n::waveform);
}

nb::object play_duration(nb::handle self) {
    return host::getattr(host::getattr(host::getattr(self, n::wave), n::waveform), n::size);
}

// Whole base-clock cycles of the waveform: size // round(da_srate * base_clock).
nb::object play_wait(nb::handle self) {
    Params p(self);
    nb::object srate = p.get(n::da_srate, 8e9);
    nb::object clock = p.get(n::base_clock, 3.2e-8);
    nb::object block = round_int(py_mul(srate, clock));
    return py_floordiv(play_duration(self), block);
}

// The delay operand: wave_delay in ns floor-divided by the delay unit. The unit is the base
// clock in ns over the samples per ns, rounded; where that rounds to 0 (a base clock of at most
// half a sample, as with 4 ns at 8 samples per ns) the unrounded ratio is the unit, so the
// default rates print a delay instead of dividing by zero.
nb::object delay_operand(nb::handle self, const Params& p) {
    nb::object srate = round_int(py_mul(p.get(n::da_srate, 4e9), cflt(1e-9)));
    nb::object clock_ns = round_int(py_mul(p.get(n::base_clock, 3.2e-8), cflt(1e9)));
    nb::object ratio = py_truediv(clock_ns, srate);
    nb::object unit = round_int(ratio);
    if (compare(unit, cint(0), Py_EQ)) unit = ratio;
    nb::object ns = py_mul(host::getattr(self, wave_delay), cflt(1e9));
    return py_int(py_floordiv(ns, unit));
}

nb::object play_text(nb::handle self) {
    Params p(self);
    nb::object delay = delay_operand(self, p);
    nb::object wave = host::getattr(self, n::wave);
    Pages pg(self, wave, true);
    nb::object offset = host::getattr(wave, n::offset);
    nb::object preload = host::getattr(self, pre_load);
    nb::object times = pg.times;
    if (truth(preload)) {
        offset = py_add(offset, pg.step);
        times = py_sub(times, cint(1));
    }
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
    nb::dict ns;
    def_method<load_init>(ns, "__init__");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<konst<6>>(ns, "wait_time");
    def_method<load_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRLoadDDRImm", {m.OverlapIR}, ns);
    g_IRLoadDDRImm = keep(cls);
    return cls;
}

nb::object build_IRPlayDDRImm(Opnodes& m) {
    nb::dict ns;
    def_method<play_init>(ns, "__init__");
    def_method<play_sim_data>(ns, "sim_data");
    def_getter<play_duration>(ns, "duration");
    def_getter<konst<2>>(ns, "overhead");
    def_getter<play_wait>(ns, "wait_time");
    def_method<play_text>(ns, "_pack_cmd");
    nb::object cls = make_node_class(m, "IRPlayDDRImm", {m.FixIR, m.LoadDDRIR, m.SimulationIR}, ns);
    g_IRPlayDDRImm = keep(cls);
    return cls;
}

nb::object build_IRWaitDDR(Opnodes& m) {
    nb::dict ns;
    def_getter<konst<1>>(ns, "overhead");
    def_getter<konst<3>>(ns, "wait_time");
    def_method<fixed_text<kWnt>>(ns, "_pack_cmd");
    return make_node_class(m, "IRWaitDDR", {m.OverlapIR}, ns);
}

}  // namespace opnodes
