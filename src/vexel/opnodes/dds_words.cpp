// The carrier words of the frame and playback lines: a frequency scaled so that the sample rate
// is 2**32, and a phase scaled from radians. Host arithmetic throughout, in the order each line
// fixes: the frame words divide before they scale, the playback frequency word scales first.
#include "vexel/opnodes/instr.hpp"

namespace opnodes::instr {

namespace {

constexpr double kPi = 3.141592653589793;  // the double nearest to pi
constexpr long long kWordScale = 1LL << 32;

// round(((x / unit) * 2**32) / 32), halves to even, neither masked nor clipped.
nb::object frame_word(nb::handle x, nb::handle unit) {
    double xv, uv;
    // Plain doubles compute as the host would; a zero unit goes through the host, which raises
    // ZeroDivisionError.
    if (plain_double(x, xv) && plain_double(unit, uv) && uv != 0.0)
        return host::round_half_even(((xv / uv) * static_cast<double>(kWordScale)) / 32.0);
    nb::object t = host::mul(host::true_div(x, unit), cint(kWordScale));
    return round_int(host::true_div(t, cint(32)));
}

// srate / 32, as the host divides.
nb::object rate_per_32(nb::handle srate) {
    double v;
    if (plain_double(srate, v)) return py_num(v / 32.0);
    return host::true_div(srate, cint(32));
}

}  // namespace

nb::object frame_frequency_word(nb::handle freq, nb::handle srate) {
    return frame_word(freq, rate_per_32(srate));
}

nb::object frame_phase_word(nb::handle phase) { return frame_word(phase, cflt(2 * kPi)); }

nb::object play_frequency_word(nb::handle freq, nb::handle srate) {
    nb::object t = host::mul(freq, cint(kWordScale));
    t = host::true_div(t, host::true_div(srate, cint(32)));
    nb::object r = round_int(host::true_div(t, cint(32)));
    return host::steal(PyNumber_And(r.ptr(), cint(kWordScale - 1).ptr()));
}

nb::object play_phase_word(nb::handle phase) {
    nb::handle two_pi = cflt(2 * kPi), pi = cflt(kPi);
    nb::object q = host::sub(host::mod(host::add(phase, pi), two_pi), pi);
    nb::object r = round_int(host::true_div(host::true_div(host::mul(q, cint(65536)), two_pi), cint(32)));
    if (compare(r, cint(0), Py_LT)) r = host::add(cint(65536), r);
    return r;
}

}  // namespace opnodes::instr
