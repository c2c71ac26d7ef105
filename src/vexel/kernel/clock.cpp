// calc_base_clock: the sequencer's base-clock period from the DA and AD sample rates and the
// samples one sequencer cycle spans on each; both sides must agree.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

constexpr Param kParams[] = {{"da_srate", "None"},
                             {"ad_srate", "None"},
                             {"da_cycle_points", "32"},
                             {"ad_cycle_points", "16"}};
constexpr Signature kCalc{"calc_base_clock", kParams};

nb::object calc_base_clock(const Bound& v) {
    // Fallback cycle points for parameters 2 and 3, matching the defaults in kParams.
    nb::object d32 = nb::int_(32), d16 = nb::int_(16);
    struct Entry {
        const char* chan;
        nb::handle rate, points;
    };
    // DA comes first, so when both rates are given its period is the one compared against and
    // returned.
    const Entry entries[] = {{"DA", v.get(0, Py_None), v.get(2, d32)},
                             {"AD", v.get(1, Py_None), v.get(3, d16)}};
    // These are filled only for the sides that have a rate, in entry order, so count ends as 0, 1
    // or 2.
    const char* names[2];
    nb::object periods[2];
    int count = 0;
    for (const Entry& e : entries) {
        if (e.rate.is_none()) continue;
        nb::object rate = host::steal(PyNumber_Float(e.rate.ptr()));
        // A rate of zero or below is refused before the division below could divide by zero or
        // give a negative period.
        if (PyFloat_AS_DOUBLE(rate.ptr()) <= 0.0) {
            nb::str msg = joined({cstr(e.chan), cstr("采样率必须大于0，当前为"), rate});
            host::raise_obj(PyExc_ValueError, msg);
        }
        names[count] = e.chan;
        // Period = cycle points / rate, e.g. 32 / 1e9 = 3.2e-8 s for DA and 16 / 5e8 = 3.2e-8 s
        // for AD.
        periods[count++] = host::steal(PyNumber_TrueDivide(e.points.ptr(), rate.ptr()));
    }
    // With neither rate given, the fixed 4e-9 is returned and nothing is compared.
    if (count == 0) return host::steal(PyFloat_FromDouble(4e-9));
    // For periods near 3.2e-8 s the relative bound is about 3.2e-17 s, so the 1e-15 s absolute
    // bound decides whether the sides agree.
    for (int i = 1; i < count; ++i) {
        nb::dict tol;
        tol["rel_tol"] = 1e-9;
        tol["abs_tol"] = 1e-15;
        nb::object pair = nb::make_tuple(periods[0], periods[i]);
        nb::object same = host::steal(PyObject_Call(S().isclose.ptr(), pair.ptr(), tol.ptr()));
        if (!truth(same)) {
            nb::str msg =
                joined({cstr("DA/AD采样率对应的vexel cycle不一致: "), cstr(names[0]), cstr("="),
                        periods[0], cstr("s, "), cstr(names[i]), cstr("="), periods[i], cstr("s")});
            host::raise_obj(PyExc_ValueError, msg);
        }
    }
    return periods[0];
}

}  // namespace

void add_calc_base_clock(nb::handle module) {
    // Registers calc_base_clock as a module function with the kCalc signature and this docstring.
    host::module_function<kCalc, calc_base_clock>(
        module,
        "The sequencer's base-clock period in seconds, from the sample rates and the samples one "
        "sequencer cycle spans on each side.\n\nda_srate, ad_srate: DA and AD sample rates in "
        "samples per second (anything float() takes), or None when that side is not given. "
        "da_cycle_points, ad_cycle_points: samples per sequencer cycle on each side (32 and 16). "
        "Returns cycle points / rate of the first side given, or 4e-9 with no rate. Raises "
        "ValueError for a rate of 0 or below, and when the two sides' periods differ (beyond "
        "1e-9 relative or 1e-15 s).");
}

}  // namespace kernel
