// Envelope nodes: sample arrays of pulse envelopes, packed into the configured integer type.
#include <cmath>

#include "vexel/opnodes/nodes.hpp"

namespace opnodes {

namespace {

PyObject* envelope_cls = nullptr;  // IREnvelope, alive for the process

Name envelope_i{"envelope_i"};
Name envelope_q{"envelope_q"};
Name q_half_offset{"q_half_offset"};
Name iq_length{"iq_length"};
Name nbytes{"nbytes"};
// _get_envelope is looked up on self by name, so if a subclass defines its own _get_envelope,
// env_init calls that one.
Name _get_envelope{"_get_envelope"};

// Builds a new slice(0, 2, 1) on each call. It serves as the envelope_slice until the envelope is
// placed.
nb::object initial_slice() {
    return host::steal(
        PySlice_New(host::to_int(0).ptr(), host::to_int(2).ptr(), host::to_int(1).ptr()));
}

// np.concatenate([i, q]): the I samples, then the Q samples.
nb::object concat_iq(nb::handle i, nb::handle q) {
    // For 1-D arrays of n and m samples the result has n + m samples, in numpy's common type of
    // the two.
    nb::list parts;
    parts.append(i);
    parts.append(q);
    return host::steal(PyObject_CallOneArg(state().np_concatenate.ptr(), parts.ptr()));
}

constexpr Param kEnvParams[] = {{"envelope_i"}, {"envelope_q", "None"}, {"amp", "1"}};
constexpr Signature kEnvInit{"IREnvelope.__init__", kEnvParams, kSelf, "kwargs"};
constexpr Signature kEnvLen{"IREnvelope.__len__", kSelf}, kEnvBytes{"IREnvelope.__bytes__", kSelf},
    kEnvRepr{"IREnvelope.__repr__", kSelf};
constexpr Param kGetParams[] = {{"envelope_i"}, {"envelope_q", "None"}};
constexpr Signature kGetEnvelope{"IREnvelope._get_envelope", kGetParams, kSelf};
constexpr Param kCenvParams[] = {{"envelope_i"}, {"envelope_q"}};
constexpr Signature kCenvInit{"IRComplexEnvelope.__init__", kCenvParams, kSelf, "kwargs"};
constexpr Signature kCenvLen{"IRComplexEnvelope.__len__", kSelf};

nb::object env_init(nb::handle self, const Args& a) {
    nb::handle b[3];
    host::bind(kEnvInit, a, b, nullptr);
    host::PassOn rest(kEnvInit, a, b);
    // An omitted envelope_q leaves its slot empty. It becomes None here, so _get_envelope takes
    // the single-array branch.
    if (!b[1].is_valid()) b[1] = Py_None;
    host::call_next_init(envelope_cls, self, rest.args());
    // Vectorcall with self as argv[0] and a count of 3 that includes self. The result is dropped
    // because _get_envelope works by setting attributes.
    PyObject* argv[3] = {self.ptr(), b[0].ptr(), b[1].ptr()};
    host::steal(PyObject_VectorcallMethod(_get_envelope.ptr(), argv,
                                          3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    // The slice is set after _get_envelope has run, so this value is the one that stays.
    host::setattr(self, n::envelope_slice, initial_slice());
    return nb::none();
}

nb::object env_len(nb::handle self) {
    // size counts every element, so a 2 x 100 array gives 200.
    return host::getattr(host::getattr(self, n::envelope), n::size);
}

// The position and value of the first sample of `scaled` (float64 values of the exact
// products) that is NaN, infinite, or outside [lo, hi_excl) once cut toward zero. With `held`
// (the products as the array's own type computed them), a sample whose held value differs from
// the exact one (an integer product that wrapped) is a misfit too. Returns -1 when all fit.
Py_ssize_t first_misfit(Opnodes& m, nb::handle scaled, nb::handle held, double lo, double hi_excl,
                        double& bad) {
    // Both inputs become contiguous float64 arrays, so their buffers can be read as plain doubles.
    nb::object exact = m.np.attr("ascontiguousarray")(scaled, m.np_float64);
    nb::object kept;
    if (held.is_valid()) kept = m.np.attr("ascontiguousarray")(held, m.np_float64);
    Py_buffer view, kview;
    if (PyObject_GetBuffer(exact.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) host::rethrow();
    // When the second buffer cannot be taken, the first is released before the error is raised
    // again.
    if (kept.is_valid() && PyObject_GetBuffer(kept.ptr(), &kview, PyBUF_C_CONTIGUOUS) != 0) {
        PyBuffer_Release(&view);
        host::rethrow();
    }
    const double* v = static_cast<const double*>(view.buf);
    const double* k = kept.is_valid() ? static_cast<const double*>(kview.buf) : nullptr;
    // count comes from the byte length: 800 bytes give 100 samples.
    Py_ssize_t count = view.len / (Py_ssize_t)sizeof(double), found = -1;
    if (kept.is_valid() && kview.len != view.len) {
        // The array's own product has another length than the exact one (its copy() gave
        // another array): nothing to compare with, so the held values, the ones packed, are
        // checked themselves.
        v = k;
        k = nullptr;
        count = kview.len / (Py_ssize_t)sizeof(double);
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        // trunc mirrors the cut toward zero of the final astype. For int16 (lo -32768, hi_excl
        // 32768), 32767.9 becomes 32767 and fits, -32768.7 becomes -32768 and fits, and 32768.0
        // does not fit.
        double t = std::trunc(v[i]);
        if (!(t >= lo && t < hi_excl) || (k && k[i] != v[i])) {  // NaN fails the range test
            found = i;
            bad = v[i];
            break;
        }
    }
    if (kept.is_valid()) PyBuffer_Release(&kview);
    PyBuffer_Release(&view);
    return found;
}

std::string text_of(nb::handle s) {
    // The UTF-8 buffer belongs to the str object, so it is copied into a std::string before
    // returning.
    const char* t = PyUnicode_AsUTF8(s.ptr());
    if (!t) host::rethrow();
    return t;
}

nb::object env_bytes(nb::handle self) {
    Opnodes& m = state();
    nb::object env = host::getattr(self, n::envelope);
    // PyObject_IsInstance gives -1 on error, and 0 or 1 otherwise.
    int is_array = PyObject_IsInstance(env.ptr(), m.np_ndarray.ptr());
    if (is_array < 0) host::rethrow();
    if (!is_array) {
        nb::str msg = nb::str("The type of {}.envelop must be one of np.ndarray or wf.Waveform")
                          .format(class_name(self));
        raise_assembly_error(m, msg);
    }
    // The copy keeps the in-place multiply from changing the stored envelope.
    nb::object wave = env.attr("copy")();
    nb::object quant = config(m, "envelope_quant");
    wave = host::steal(PyNumber_InPlaceMultiply(wave.ptr(), quant.ptr()));
    nb::object target = config(m, "envelope_dtype");

    // A sample that does not fit the integer type is refused, never wrapped.
    nb::object dt = m.np.attr("dtype")(target);
    std::string kind = text_of(dt.attr("kind"));
    nb::object wdt = wave.attr("dtype");
    std::string wkind = text_of(wdt.attr("kind"));
    const bool int_samples = wkind == "i" || wkind == "u";
    // The range check runs only for an integer target with float, complex or integer samples. Any
    // other combination goes straight to astype.
    if ((kind == "i" || kind == "u") && (wkind == "f" || wkind == "c" || int_samples)) {
        // The bounds come from the item size: int16 gives [-32768, 32768) and uint8 gives [0,
        // 256).
        int bits = 8 * (int)host::as_i64(dt.attr("itemsize"));
        double lo = kind == "i" ? -std::ldexp(1.0, bits - 1) : 0.0;
        double hi_excl = std::ldexp(1.0, kind == "i" ? bits - 1 : bits);
        // Complex samples convert through their real part. Integer samples: the exact product
        // is checked, and so is the in-place product, which wraps in the array's own type.
        nb::object scaled = wave, held;
        if (wkind == "c") {
            scaled = m.np.attr("real")(wave);
        } else if (int_samples) {
            // The exact product is recomputed from the original envelope in float64, while held is
            // the in-place product that will actually be packed.
            scaled = m.np.attr("multiply")(env, quant, nb::arg("dtype") = m.np_float64);
            held = wave;
        }
        double bad = 0;
        Py_ssize_t pos = first_misfit(m, scaled, held, lo, hi_excl, bad);
        if (pos >= 0) {
            // The type the product did not fit: the target's, or the array's own when the
            // in-place product wrapped although the target could hold it.
            double t = std::trunc(bad);
            // Example: int8 samples scaled by 100 toward an int16 target. An exact 200 fits int16,
            // so a mismatch with a wrapped int8 product is reported against int8.
            nb::object named = (t >= lo && t < hi_excl) ? wdt : dt;
            host::raise(PyExc_ValueError,
                        "envelope sample at position %zd does not fit %S after scaling: %S", pos,
                        named.ptr(), py_num(bad).ptr());
        }
    }
    // astype uses numpy's default unsafe casting, so floats are cut toward zero, as the range
    // check assumed.
    nb::object packed = wave.attr("astype")(target);
    return packed.attr("tobytes")();
}

nb::object env_repr(nb::handle self) {
    nb::object name = repr_name(self);
    nb::object tag = repr_tag(self);
    // nbytes is the array's byte size: 100 float64 samples show 800.
    nb::object count = host::getattr(host::getattr(self, n::envelope), nbytes);
    return host::steal(PyUnicode_FromFormat("<%U: %U>: %S", name.ptr(), tag.ptr(), count.ptr()));
}

nb::object env_get_envelope(nb::handle self, const Args& a) {
    nb::handle b[2];
    host::bind(kGetEnvelope, a, b, nullptr);
    if (!b[1].is_valid()) b[1] = Py_None;
    // The type names are built once and reused on every call.
    static Name ndarray{"ndarray"}, complex{"complex"};
    if (b[1].is_none()) {
        host::setattr(self, n::envelope_type, ndarray.handle());
        host::setattr(self, n::envelope, b[0]);
    } else {
        host::setattr(self, n::envelope_type, complex.handle());
        host::setattr(self, n::envelope, concat_iq(b[0], b[1]));
    }
    return nb::none();
}

nb::object as_float64(nb::handle x) {
    Opnodes& m = state();
    PyObject* argv[2] = {x.ptr(), m.np_float64.ptr()};
    // This is np.asarray(x, float64). Lists and integer arrays become float64 arrays, while a
    // float64 array passes through as it is.
    return host::steal(PyObject_Vectorcall(m.np_asarray.ptr(), argv, 2, nullptr));
}

nb::object cenv_init(nb::handle self, const Args& a) {
    Opnodes& m = state();
    nb::handle b[2];
    host::bind(kCenvInit, a, b, nullptr);
    host::PassOn rest(kCenvInit, a, b);
    nb::object i = as_float64(b[0]);
    host::setattr(self, envelope_i, i);
    nb::object q = as_float64(b[1]);
    host::setattr(self, envelope_q, q);
    // The shape check runs before the PreIR constructor, so a mismatch raises before any base
    // set-up. Shapes (100,) and (1, 100) differ even though the sizes match.
    nb::object si = host::getattr(i, n::shape), sq = host::getattr(q, n::shape);
    int differ = PyObject_RichCompareBool(si.ptr(), sq.ptr(), Py_NE);
    if (differ < 0) host::rethrow();
    if (differ)
        raise_assembly_error(m, class_name(self),
                             nb::str("I and Q envelope arrays must have the same shape"));
    // The set-up category's constructor, not IREnvelope's: _get_envelope never runs here.
    call_init_of(m.PreIR, self, rest.args());
    static Name complex{"complex"};
    host::setattr(self, n::envelope_type, complex.handle());
    host::setattr(self, n::envelope_slice, initial_slice());
    nb::object points = config(m, "envelope_cache_points");
    // This is half the configured cache points, rounded down: 4096 gives 2048 and 4095 gives 2047.
    host::setattr(self, q_half_offset, host::floor_div(points, host::to_int(2)));
    return nb::none();
}

nb::object cenv_envelope(nb::handle self) {
    nb::object i = host::getattr(self, envelope_i);
    return concat_iq(i, host::getattr(self, envelope_q));
}

nb::object cenv_iq_length(nb::handle self) {
    // py_int gives a plain integer from the numpy size.
    return py_int(host::getattr(host::getattr(self, envelope_i), n::size));
}

nb::object cenv_len(nb::handle self) { return host::getattr(self, iq_length); }

}  // namespace

nb::object build_IREnvelope(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IREnvelope",
        "The samples of a pulse envelope (values in [-1, 1]), laid out in the envelope memory "
        "and played by IRPlayImm / IRPlaycImm. A set-up node that prints nothing.\n\n"
        "envelope_i: the numpy array of samples (kept, not copied, when envelope_q is None); "
        "envelope_q: an optional second array, joined after envelope_i; amp: accepted and "
        "ignored. Other keywords go up the chain (`kernel`). Sets envelope, envelope_type "
        "(\"ndarray\" or \"complex\") and envelope_slice (its place in the envelope memory, in "
        "samples; slice(0, 2, 1) until placed).");
    b.method<kEnvInit, env_init>(
         "Runs the chain with the keywords, calls self._get_envelope(envelope_i, envelope_q), "
         "then sets envelope_slice to slice(0, 2, 1).")
        .method<kEnvLen, env_len>("The number of samples: envelope.size.")
        .method<kEnvBytes, env_bytes>(
            "The samples multiplied by global_config[\"envelope_quant\"] and converted to "
            "global_config[\"envelope_dtype\"] (cut toward zero), as raw bytes. Raises "
            "AssemblyError when envelope is not a numpy array and ValueError when a scaled "
            "sample does not fit the type.")
        .method<kEnvRepr, env_repr>(
            "\"<Class: tag>: \" and the byte count of envelope (numpy nbytes).")
        .method<kGetEnvelope, env_get_envelope>(
            "Sets envelope and envelope_type: envelope_i itself and \"ndarray\" when envelope_q "
            "is None, else numpy.concatenate([envelope_i, envelope_q]) and \"complex\". Returns "
            "None.");
    // Kept in module state because IRComplexEnvelope is built on it. envelope_cls points at the
    // same class for env_init.
    m.IREnvelope = make_node_class(m, b, {m.PreIR});
    envelope_cls = m.IREnvelope.ptr();
    return m.IREnvelope;
}

nb::object build_IRComplexEnvelope(Opnodes& m) {
    host::ClassBuilder b(
        kModuleName, "IRComplexEnvelope",
        "A pulse envelope with separate I and Q samples of equal shape, placed in the two halves "
        "of the envelope memory. A set-up node that prints nothing.\n\n"
        "envelope_i, envelope_q: the I and Q samples (values in [-1, 1]), stored as float64 "
        "numpy arrays; shapes that differ raise AssemblyError. Other keywords go up the chain "
        "(`kernel`). Sets envelope_type \"complex\", envelope_slice slice(0, 2, 1) and "
        "q_half_offset (half of global_config[\"envelope_cache_points\"], in samples).");
    b.method<kCenvInit, cenv_init>(
         "Stores envelope_i and envelope_q as float64 arrays, raises AssemblyError when their "
         "shapes differ, runs PreIR's constructor with the keywords, then sets envelope_type, "
         "envelope_slice and q_half_offset.")
        .getter<cenv_envelope>("envelope",
                               "A new float64 array: the I samples followed by the Q samples.")
        .getter<cenv_iq_length>("iq_length", "The number of I samples (envelope_i.size).")
        .method<kCenvLen, cenv_len>("The number of I samples: self.iq_length.");
    // IRComplexEnvelope derives from IREnvelope and inherits __bytes__, __repr__ and
    // _get_envelope. Its own constructor bypasses _get_envelope.
    return make_node_class(m, b, {m.IREnvelope});
}

}  // namespace opnodes
