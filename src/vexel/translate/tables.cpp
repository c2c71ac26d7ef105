// The default translator's data tables (envelope cache, probe waveform, frequency list,
// demodulation wave) and its result.
#include "vexel/translate/translate.hpp"

namespace translate {

// Reads the kernel keyword both translate methods need. An absent key and an explicit None both
// raise RuntimeError, and a failing key lookup raises its own error.
nb::object kernel_of(nb::handle kwargs) {
    PyObject* kernel = PyDict_GetItemWithError(kwargs.ptr(), n::kernel.ptr());
    if (!kernel && PyErr_Occurred()) host::rethrow();
    if (!kernel || kernel == Py_None) host::raise(PyExc_RuntimeError, "kernel is None");
    return nb::borrow(kernel);
}

namespace {

// One envelope as laid out: its node, whether its Q samples also go in the cache, its start
// address and its sample count.
struct Placed {
    nb::object node;
    bool complex;
    Py_ssize_t addr, n;
};

nb::object new_slice(Py_ssize_t start, Py_ssize_t stop) {
    nb::object a = host::steal(PyLong_FromSsize_t(start));
    nb::object b = host::steal(PyLong_FromSsize_t(stop));
    nb::object step = host::to_int(1);
    return host::steal(PySlice_New(a.ptr(), b.ptr(), step.ptr()));
}

// Writes the samples into cache[start:start+n]; whatever the array assignment refuses raises here.
void store(nb::handle cache, Py_ssize_t start, Py_ssize_t n, nb::handle samples) {
    nb::object range = new_slice(start, start + n);
    if (PyObject_SetItem(cache.ptr(), range.ptr(), samples.ptr()) != 0) host::rethrow();
}

// Refuses a layout that would write past the cache or mix plain or I samples into the Q half:
// checked for every envelope before any node or sample is written.
void check_layout(const std::vector<Placed>& placed, bool any_complex, Py_ssize_t total,
                  Py_ssize_t half) {
    // Example with total 1000 and half 500: a plain envelope of 300 at 0 and a complex one of 150
    // at 300 pass every test, and the Q samples go to 800 through 949. A plain envelope of 600 at
    // 0 alongside any complex one fails the third test, since 600 exceeds 500.
    for (const Placed& p : placed) {
        if (p.addr + p.n > total)
            host::raise(PyExc_ValueError,
                        "envelope of %zd samples at %zd runs past the end of the envelope cache "
                        "(%zd points)",
                        p.n, p.addr, total);
        if (p.complex && half + p.addr + p.n > total)
            host::raise(PyExc_ValueError,
                        "Q samples of envelope at %zd (%zd samples) run past the end of the "
                        "envelope cache (%zd points)",
                        half + p.addr, p.n, total);
        // An envelope of no samples writes nothing and is exempt from this test.
        if (any_complex && p.n > 0 && p.addr + p.n > half)
            host::raise(PyExc_ValueError,
                        "envelope samples %zd to %zd reach the Q half of the envelope cache, "
                        "which starts at %zd",
                        p.addr, p.addr + p.n - 1, half);
    }
}

// The value of the last node of class `cls` (its `attr`), [] when none, and the other nodes.
nb::object take_last(nb::handle ir_list, uint32_t cat, Name& attr) {
    // The default [] is a new list per call. Each matching node replaces value, so the last one
    // wins, and matching nodes are left out of kept.
    nb::object value = host::steal(PyList_New(0));
    nb::list kept;
    nb::object it = host::steal(PyObject_GetIter(ir_list.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        if (cats_of(node) & cat)
            value = host::get(node, attr);
        else
            kept.append(node);
    }
    if (PyErr_Occurred()) host::rethrow();
    return host::steal(PyTuple_Pack(2, value.ptr(), kept.ptr()));
}

// The nodes a table getter kept (its second value) go on to the next step: a list, or None
// (which that step refuses with its own error).
void kept_nodes(nb::handle rest, const char* getter) {
    // None passes here; the next step's own list check or iteration is what rejects it.
    if (!rest.is_none() && !PyList_Check(rest.ptr()))
        host::raise(PyExc_TypeError, "%s() must return a list of the nodes it keeps, not %.200s",
                    getter, Py_TYPE(rest.ptr())->tp_name);
}

}  // namespace

nb::object get_envelope(nb::handle, const Bound& v) {
    State& st = state();
    PyObject* kernel = PyDict_GetItemWithError(v.kw().ptr(), n::kernel.ptr());
    if (!kernel && PyErr_Occurred()) host::rethrow();

    // The global_config entry is read first and used as the default of compile_params.get, so a
    // kernel without the parameter falls back to it.
    nb::object total =
        host::steal(PyObject_GetItem(st.global_config.ptr(), n::envelope_cache_points.ptr()));
    if (kernel && kernel != Py_None) {
        nb::object params = host::get(kernel, n::compile_params);
        total = host::call(params, n::get, {n::envelope_cache_points.handle(), total});
    }
    // half is total // 2 as a host integer. With 1001 points half is 500, and when complex
    // envelopes are present the checks keep every write within points 0 to 999.
    nb::object half = host::steal(PyNumber_FloorDivide(total.ptr(), host::to_int(2).ptr()));
    nb::object cache = st.np_zeros(total, st.np_float64);
    // The conversion raises OverflowError for a total too large for Py_ssize_t; check_layout works
    // on these C values.
    Py_ssize_t total_n = PyNumber_AsSsize_t(total.ptr(), PyExc_OverflowError);
    if (total_n == -1 && PyErr_Occurred()) host::rethrow();
    Py_ssize_t half_n = PyNumber_AsSsize_t(half.ptr(), PyExc_OverflowError);
    if (half_n == -1 && PyErr_Occurred()) host::rethrow();

    std::vector<Placed> placed;
    bool any_complex = false;
    nb::list kept;
    Py_ssize_t addr = 0;
    nb::object it = host::steal(PyObject_GetIter(v[0].ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        uint32_t cats = cats_of(node);
        bool complex = (cats & kComplexEnvelope) != 0;
        if (!(cats & kEnvelope)) {
            kept.append(node);
            continue;
        }
        Py_ssize_t count = PyObject_Length(node.ptr());
        if (count < 0) host::rethrow();
        placed.push_back({node, complex, addr, count});
        any_complex = any_complex || complex;
        // placed already holds this envelope's start, and addr grows only for the next one. An
        // overflowing sum is refused before check_layout sees it.
        if (__builtin_add_overflow(addr, count, &addr))
            host::raise(PyExc_ValueError, "envelopes run past the end of the envelope cache");
    }
    if (PyErr_Occurred()) host::rethrow();
    // All checks run before the loop below, so a refused layout leaves every node unmodified.
    check_layout(placed, any_complex, total_n, half_n);

    for (const Placed& p : placed) {
        host::set(p.node, n::envelope_slice, new_slice(p.addr, p.addr + p.n));
        if (p.complex) {
            host::set(p.node, n::q_half_offset, half);
            store(cache, p.addr, p.n, host::get(p.node, n::envelope_i));
            store(cache, half_n + p.addr, p.n, host::get(p.node, n::envelope_q));
        } else {
            store(cache, p.addr, p.n, host::get(p.node, n::envelope));
        }
    }
    return host::steal(PyTuple_Pack(2, cache.ptr(), kept.ptr()));
}

nb::object get_waveform(nb::handle, const Bound& v) { return take_last(v[0], kWaveform, n::wave); }

nb::object get_freqlist(nb::handle, const Bound& v) {
    return take_last(v[0], kFreqlist, n::freq_list);
}

nb::object get_demodulation(nb::handle, const Bound& v) {
    return take_last(v[0], kDemodule, n::wave);
}

nb::object translate_ir(nb::handle self, const Bound& v) {
    host::require_list(v[0], kTranslateIr.qualname, "ir_list");
    nb::object kernel = kernel_of(v.kw());

    // kernel goes to get_envelope as a keyword, through a names tuple with one matching value.
    nb::object kwnames = host::steal(PyTuple_Pack(1, n::kernel.ptr()));
    nb::object envelope, waveform, freqlist, demodulation, rest;
    PyObject* kwvalues[] = {kernel.ptr()};
    host::unpack_pair(host::call_kw(self, n::get_envelope, {v[0]}, kwvalues, kwnames.ptr()),
                      envelope, rest);
    // Each step is called through self, so subclass overrides apply, and the nodes each step keeps
    // feed the next step.
    kept_nodes(rest, "get_envelope");
    host::unpack_pair(host::call(self, n::get_waveform, {rest}), waveform, rest);
    kept_nodes(rest, "get_waveform");
    host::unpack_pair(host::call(self, n::get_freqlist, {rest}), freqlist, rest);
    kept_nodes(rest, "get_freqlist");
    host::unpack_pair(host::call(self, n::get_demodulation, {rest}), demodulation, rest);
    kept_nodes(rest, "get_demodulation");
    // gen_program receives the kernel positionally and publishes the tag map into its
    // instr_target_map.
    nb::object program = host::call(self, n::gen_program, {rest, kernel});
    return host::steal(PyTuple_Pack(5, envelope.ptr(), waveform.ptr(), freqlist.ptr(),
                                    demodulation.ptr(), program.ptr()));
}

}  // namespace translate
