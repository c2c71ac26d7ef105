// calc_base_clock: the sequencer's base-clock period from the DA and AD sample rates and the
// samples one sequencer cycle spans on each; both sides must agree.
#include "vexel/kernel/kernel.hpp"

namespace kernel {

namespace {

nb::object calc_base_clock(const Args& a) {
    nb::object d32 = nb::int_(32), d16 = nb::int_(16);
    auto v = host::bind_slots(a, "calc_base_clock",
                              {{"da_srate", Py_None},
                               {"ad_srate", Py_None},
                               {"da_cycle_points", d32.ptr()},
                               {"ad_cycle_points", d16.ptr()}},
                              0);
    struct Entry {
        const char* chan;
        nb::handle rate, points;
    };
    const Entry entries[] = {{"DA", v[0], v[2]}, {"AD", v[1], v[3]}};
    const char* names[2];
    nb::object periods[2];
    int count = 0;
    for (const Entry& e : entries) {
        if (e.rate.is_none()) continue;
        nb::object rate = host::steal(PyNumber_Float(e.rate.ptr()));
        if (PyFloat_AS_DOUBLE(rate.ptr()) <= 0.0) {
            nb::str msg = concat({cstr(e.chan), cstr("采样率必须大于0，当前为"), rate});
            host::raise_obj(PyExc_ValueError, msg);
        }
        names[count] = e.chan;
        periods[count++] = host::steal(PyNumber_TrueDivide(e.points.ptr(), rate.ptr()));
    }
    if (count == 0) return host::steal(PyFloat_FromDouble(4e-9));
    for (int i = 1; i < count; ++i) {
        nb::dict tol;
        tol["rel_tol"] = 1e-9;
        tol["abs_tol"] = 1e-15;
        nb::object pair = nb::make_tuple(periods[0], periods[i]);
        nb::object same = host::steal(PyObject_Call(S().isclose.ptr(), pair.ptr(), tol.ptr()));
        if (!truth(same)) {
            nb::str msg =
                concat({cstr("DA/AD采样率对应的vexel cycle不一致: "), cstr(names[0]), cstr("="),
                        periods[0], cstr("s, "), cstr(names[i]), cstr("="), periods[i], cstr("s")});
            host::raise_obj(PyExc_ValueError, msg);
        }
    }
    return periods[0];
}

}  // namespace

nb::object make_calc_base_clock() {
    return host::function<calc_base_clock>("calc_base_clock", kModule);
}

}  // namespace kernel
