// QInsEnvelop (envelope samples packed into the configured integer type) and QInsCapture (a
// capture, packed into one or three probe words).
#include <cmath>
#include <cstdio>

#include "compiler/chanasm/chanasm.hpp"
#include "host/dataclass.hpp"

namespace chanasm {

namespace {

// Names interned once here, so every attribute lookup below reuses the same key objects instead of
// building new strings on each call.
Name Waveform_name("Waveform"), dtype_name("dtype"), kind_name("kind"), itemsize_name("itemsize"),
    astype_name("astype"), tobytes_name("tobytes");

// Returns the UTF-8 text of a Python str. A NULL from the C API, such as for a non-str, becomes
// the pending Python exception.
std::string utf8_of(nb::handle s) {
    const char* t = PyUnicode_AsUTF8(s.ptr());
    if (!t) host::rethrow();
    return t;
}

// The samples of an envelope: the array itself, or the library expression sampled at OUTSrate.
nb::object envelope_samples(nb::handle self) {
    // HAS_WAVEFORM is checked before the type test. So when it is false, a wf.Waveform envelope
    // reaches only the ndarray test and is refused as being of the wrong type.
    State& st = state();
    nb::object env = host::getattr(self, n::envelop);
    // module_global gives an invalid object for a missing name. Raising NameError makes the
    // failure look like a plain Python lookup of that name.
    nb::object has = module_global("HAS_WAVEFORM");
    if (!has.is_valid()) host::raise(PyExc_NameError, "name 'HAS_WAVEFORM' is not defined");
    if (host::truth(has)) {
        nb::object wf = module_global("wf");
        if (!wf.is_valid()) host::raise(PyExc_NameError, "name 'wf' is not defined");
        nb::object waveform = host::getattr(wf, Waveform_name);
        // PyObject_IsInstance returns -1 with an error set, so the three outcomes must be told
        // apart before the value is used as a bool.
        int is_wave = PyObject_IsInstance(env.ptr(), waveform.ptr());
        if (is_wave < 0) host::rethrow();
        if (is_wave) {
            nb::object start = host::getattr(env, n::start);
            nb::object stop = host::getattr(env, n::stop);
            // A Waveform with no start or stop has no finite span to sample, so it is refused
            // before sample() is called.
            if (start.is_none() || stop.is_none())
                raise_assembly_error(host::steal(PyUnicode_FromFormat(
                    "When the type of %U.envelop is wf.Waveform, it must have start and stop "
                    "attributes",
                    class_name(self).ptr())));
            nb::object rate = config(n::OUTSrate);
            // Samples the expression at the configured output rate, one value per output sample
            // period.
            return host::call(env, n::sample, {rate});
        }
    }
    int is_array = PyObject_IsInstance(env.ptr(), st.np_ndarray.ptr());
    if (is_array < 0) host::rethrow();
    if (!is_array)
        raise_assembly_error(host::steal(
            PyUnicode_FromFormat("The type of %U.envelop must be one of np.ndarray or wf.Waveform",
                                 class_name(self).ptr())));
    // The array itself is returned, not a copy. envelop_bytes keeps it unchanged by scaling into a
    // new array.
    return env;
}

// Refuses the first scaled sample that the integer type `dt` cannot hold once cut toward zero
// (NaN and infinities included), or that the array's own integer product wrapped.
void check_fit(nb::handle samples, nb::handle quant, nb::handle scaled, nb::handle dt) {
    State& st = state();
    std::string kind = utf8_of(host::getattr(dt, kind_name));
    // Only integer targets have a range to check, so float and complex targets return at once.
    if (kind != "i" && kind != "u") return;
    // Bounds for the target type, with hi exclusive. For int16, itemsize 2 gives 16 bits, so lo =
    // -32768 and hi = 32768. For uint8, lo = 0 and hi = 256.
    int bits = 8 * (int)host::as_i64(host::getattr(dt, itemsize_name));
    double lo = kind == "i" ? -std::ldexp(1.0, bits - 1) : 0.0;
    double hi = std::ldexp(1.0, kind == "i" ? bits - 1 : bits);
    nb::object sdt = host::getattr(scaled, dtype_name);
    std::string skind = utf8_of(host::getattr(sdt, kind_name));
    nb::object exact, held;
    // For a complex product, only the real part is compared against the range.
    if (skind == "c") {
        exact = st.np.attr("real")(scaled);
    } else if (skind == "i" || skind == "u" || skind == "b") {
        exact = st.np.attr("multiply")(samples, quant, nb::arg("dtype") = st.np_float64);
        held = nb::borrow(scaled.ptr());
    } else {
        exact = nb::borrow(scaled.ptr());
    }
    // Both arrays are made C-contiguous float64, so their buffers can be read directly as arrays
    // of double.
    nb::object ex = st.np.attr("ascontiguousarray")(exact, st.np_float64);
    nb::object hd;
    if (held.is_valid()) hd = st.np.attr("ascontiguousarray")(held, st.np_float64);
    Py_buffer v, h;
    if (PyObject_GetBuffer(ex.ptr(), &v, PyBUF_C_CONTIGUOUS) != 0) host::rethrow();
    // If the second buffer cannot be taken, the first is released before the error propagates, so
    // no buffer is left held.
    if (hd.is_valid() && PyObject_GetBuffer(hd.ptr(), &h, PyBUF_C_CONTIGUOUS) != 0) {
        PyBuffer_Release(&v);
        host::rethrow();
    }
    const double* x = static_cast<const double*>(v.buf);
    const double* k = hd.is_valid() ? static_cast<const double*>(h.buf) : nullptr;
    Py_ssize_t count = v.len / (Py_ssize_t)sizeof(double), bad = -1;
    if (k && h.len != v.len) {
        // The array's own multiplication gave another shape than the elementwise product:
        // nothing to compare with, so the scaled values themselves are checked.
        x = k;
        k = nullptr;
        count = h.len / (Py_ssize_t)sizeof(double);
    }
    double value = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        double t = std::trunc(x[i]);
        // The trunc mirrors the cast toward zero. 32767.9 cuts to 32767 and fits int16, while
        // 32768.0 does not. The second test flags any element whose dtype product differs from the
        // float64 product, which means it wrapped.
        if (!(t >= lo && t < hi) || (k && k[i] != x[i])) {  // NaN fails the range test
            bad = i;
            value = x[i];
            break;
        }
    }
    // Both buffers are released before the error is raised, so the raise below never leaves a view
    // held.
    if (hd.is_valid()) PyBuffer_Release(&h);
    PyBuffer_Release(&v);
    if (bad >= 0) {
        std::string text = host::repr_double(value);
        nb::str dname = host::str(dt);
        // The samples that fit, when the factor is a plain positive number.
        std::string accepted;
        double q;
        // The accepted range follows from the bounds. A sample x fits when x*q lies strictly
        // between lo-1 and hi. For int16 with q = 32767, that prints as samples above about
        // -1.00003 and below about 1.00003.
        if (plain_double(quant, q) && q > 0 && std::isfinite(q)) {
            char low[32], high[32];
            std::snprintf(low, sizeof low, "%.6g", (lo - 1) / q);
            std::snprintf(high, sizeof high, "%.6g", hi / q);
            accepted = std::string("; accepted: samples above ") + low + " and below " + high +
                       " (times envelope_quant " + utf8_of(host::str(quant)) +
                       ", cut toward zero)";
        }
        // Only the first offending position is reported, and the loop stops there.
        host::raise(PyExc_ValueError,
                    "envelope sample at position %zd scales to %s, which does not fit %U%s", bad,
                    text.c_str(), dname.ptr(), accepted.c_str());
    }
}

// The steps run in order: samples, then scaling by envelope_quant, then the range check, then the
// cast, then the raw bytes. The check must come before astype so that a refused sample never
// reaches the conversion.
nb::object envelop_bytes(nb::handle self) {
    State& st = state();
    nb::object samples = envelope_samples(self);
    nb::object quant = config(n::envelope_quant);
    nb::object scaled = host::mul(samples, quant);  // a new array: the command's own never changes
    nb::object target = config(n::envelope_dtype);
    nb::object dt = st.np.attr("dtype")(target);
    check_fit(samples, quant, scaled, dt);
    nb::object packed = host::call(scaled, astype_name, {target});
    return host::call(packed, tobytes_name);
}

nb::object envelop_post_init(nb::handle self) {
    // Registers the instance through the shared post_init for the envelop kind. It returns None,
    // as a dataclass __post_init__ must.
    post_init(Kind::envelop, self);
    return nb::none();
}

// ---- capture
// --------------------------------------------------------------------------------------

nb::object round_quotient(nb::handle a, nb::handle b) {
    double x, y;
    // Fast path: two plain numbers and a nonzero divisor round with ties to even. For example, 2.5
    // gives 2 and 250.0 gives 250. Any other input falls back to the host's true division and
    // round.
    if (plain_double(a, x) && plain_double(b, y) && y != 0.0) return host::round_half_even(x / y);
    return py_round(host::true_div(a, b));
}

// The length in capture steps, computed by the same rounding that capture_bytes uses for the word
// counts.
nb::object capture_len(nb::handle self) { return capture_steps(own_obj(self)); }

nb::object capture_post_init(nb::handle self) {
    post_init(Kind::capture, self);
    return nb::none();
}

nb::object capture_bytes_method(nb::handle self) {
    std::string out;
    Obj o = own_obj(self);
    // Only an object of the capture kind whose class passes packs_directly is packed in C. Every
    // other object goes through its own list2bytes.
    capture_bytes(o, out, o.kind == (int)Kind::capture && packs_directly(o));
    return host::steal(PyBytes_FromStringAndSize(out.data(), (Py_ssize_t)out.size()));
}

void append_buffer(nb::handle b, std::string& out) {
    Py_buffer view;
    // PyBUF_SIMPLE accepts any bytes-like result, and its contents are appended exactly as they
    // are.
    if (PyObject_GetBuffer(b.ptr(), &view, PyBUF_SIMPLE) != 0) host::rethrow();
    out.append(static_cast<const char*>(view.buf), (size_t)view.len);
    PyBuffer_Release(&view);
}

// One probe word of a capture: packed here while the command packs directly (a hook run while
// its values were read may have shadowed or changed list2bytes), otherwise by its list2bytes.
void capture_word(const Obj& cmd, Vals& v, std::string& out, bool direct) {
    // Even on the direct path, the word is packed in C only while keeps_list2bytes(cmd) holds.
    // Otherwise the command's own list2bytes is used.
    if (direct && keeps_list2bytes(cmd)) {
        unsigned char w[chancore::kProbeBytes];
        pack_probe(v, w);
        out.append((const char*)w, chancore::kProbeBytes);
        return;
    }
    // The values are passed to list2bytes as a Python list, and its result may be any buffer.
    nb::object b = host::call(cmd.self, n::list2bytes, {vals_list(v)});
    append_buffer(b, out);
}

}  // namespace

nb::object capture_steps(const Obj& cmd) {
    return round_quotient(cmd.get(n::width), config(n::capture_step));
}

void capture_bytes(const Obj& cmd, std::string& out, bool direct) {
    nb::object step = config(n::capture_step);
    nb::object widest = config(n::max_capture_width);
    nb::object width = cmd.get(n::width);
    // The comparison is done through Python, so any numeric type works. The test is strictly
    // greater, so a width equal to max_capture_width is accepted.
    int over = PyObject_RichCompareBool(width.ptr(), widest.ptr(), Py_GT);
    if (over < 0) host::rethrow();
    if (over) {
        nb::str a = host::str(widest), b = host::str(width);
        try {
            raise_assembly_error(host::steal(PyUnicode_FromFormat(
                "Wide range %U when %U exceeds the maximum capture", a.ptr(), b.ptr())));
        } catch (const nb::python_error& e) {
            // Noted, so that assemble() can say which capture of which queue it is.
            Refusal& r = last_refusal();
            // The refusal record is reset first, so that no field from an earlier refusal leaks
            // into this one.
            r = Refusal();
            r.exc = e.value().ptr();
            r.whole = "width " + utf8_of(b) + " exceeds max_capture_width; accepted: widths of " +
                      "0 to " + utf8_of(a) + " s (max_capture_width of global_config)";
            // The same exception is re-raised unchanged. This keeps r.exc identical to the object
            // that join_queue catches.
            throw;
        }
    }
    nb::object delay = cmd.get(n::probe_delay);
    double w, d, st;
    // The C fast path needs three plain numbers and a nonzero step. Anything else falls to the
    // host arithmetic further down.
    if (direct && plain_double(width, w) && plain_double(delay, d) && plain_double(step, st) &&
        st != 0.0) {
        // Plain numbers: the counts as C integers (the host's rounding, checked conversions).
        int64_t len, dl, rest;
        auto ls = chancore::to_i64(chancore::round_half_even(w / st), len);
        auto ds = chancore::to_i64(chancore::round_half_even(d / st), dl);
        // Counts whose difference leaves 64 bits are taken by the host's integers below.
        if (ls == chancore::IntStatus::ok && ds == chancore::IntStatus::ok &&
            !__builtin_sub_overflow(len, dl, &rest)) {
            nb::object flags = cmd.get(n::ch_flag);
            Vals words[3];
            int count = 0;
            // Each word holds eight values. Value 0 is always 2, value 1 is the ch_flag selector,
            // and values 5 and 7 are counts. All other slots are left as Vals initialises them.
            auto word = [&](const char* key, int64_t v5, int64_t v7) {
                Vals& v = words[count++];
                v.count = 8;
                v.set(0, 2);
                v.set(1, host::steal(PyObject_GetItem(flags.ptr(), nb::str(key).ptr())));
                v.set(5, v5);
                v.set(7, v7);
            };
            // Take width 1e-6 and step 4e-9, so len = 250. With no delay, one word (all, 250, 250)
            // is built. With a delay of 2e-7, dl = 50, and three words are built: (da, 0, 50),
            // (all, 250, 200) and (ad, 250, 50), for 48 bytes in total.
            if (dl <= 0) {
                word("all", len, len);
            } else {
                word("da", 0, dl);
                word("all", len, rest);
                word("ad", len, dl);
            }
            for (int i = 0; i < count; ++i) capture_word(cmd, words[i], out, true);
            return;
        }
    }
    // The slow path builds the same one-word or three-word layout with Python numbers. Counts too
    // large for 16 bits surface as errors only when the words are packed.
    nb::object delay_length = round_quotient(delay, step);
    nb::object length = round_quotient(width, step);
    nb::object flags = cmd.get(n::ch_flag);
    auto flag = [&](const char* key) {
        return host::steal(PyObject_GetItem(flags.ptr(), nb::str(key).ptr()));
    };
    nb::object zero = host::to_int(0);
    // A delay that rounds to zero or below gives the single all word, exactly as in the fast path.
    int single = PyObject_RichCompareBool(delay_length.ptr(), zero.ptr(), Py_LE);
    if (single < 0) host::rethrow();
    Vals words[3];
    int count = 0;
    auto word = [&](nb::object selector, nb::handle v5, nb::handle v7) {
        Vals& v = words[count++];
        v.count = 8;
        v.set(0, 2);
        v.set(1, selector);
        v.set(5, nb::borrow(v5));
        v.set(7, nb::borrow(v7));
    };
    if (single) {
        word(flag("all"), length, length);
    } else {
        word(flag("da"), zero, delay_length);
        word(flag("all"), length, host::sub(length, delay_length));
        word(flag("ad"), length, delay_length);
    }
    // Here direct is passed through as given, unlike the fast path, which always packs directly.
    for (int i = 0; i < count; ++i) capture_word(cmd, words[i], out, direct);
}

namespace {

constexpr Signature kEnvPost{"QInsEnvelop.__post_init__", Self::Instance};
constexpr Signature kEnvBytes{"QInsEnvelop.__bytes__", Self::Instance};
constexpr Signature kCapLen{"QInsCapture.__len__", Self::Instance};
constexpr Signature kCapPost{"QInsCapture.__post_init__", Self::Instance};
constexpr Signature kCapBytes{"QInsCapture.__bytes__", Self::Instance};
constexpr Param kCmdParams[] = {{"cmd"}};
constexpr Signature kCapList2Bytes{"QInsCapture.list2bytes", kCmdParams};

// The static list2bytes delegates to probe_list2bytes and passes its qualname, so error messages
// name QInsCapture.list2bytes.
nb::object capture_list2bytes(const Bound& b) {
    return probe_list2bytes(b[0], kCapList2Bytes.qualname);
}

}  // namespace

void build_envelope_capture(State& st) {
    // Both classes derive from the drive_base class and are stored in st.cls under their Kind,
    // where the rest of the module looks them up.
    nb::object base = nb::make_tuple(st.cls[(int)Kind::drive_base]);
    {
        host::ClassBuilder b(
            kModuleName, "QInsEnvelop",
            "An envelope's samples: QInsEnvelop(tag, envelop).\n\n"
            "tag: the envelope's tag (str), which playback commands name.\n"
            "envelop: the samples, one real value per output sample period, 1 for full scale: "
            "a numpy array, or a waveforms-library expression with start and stop set "
            "(seconds).\n\n"
            "The assembler writes bytes(cmd) into the channel's envelope memory and sets "
            "envelop_slice.");
        b.method<kEnvPost, envelop_post_init>("Sets envelop_slice to slice(0, None, 1).")
            .method<kEnvBytes, envelop_bytes>(
                "The samples times global_config[\"envelope_quant\"], converted to "
                "global_config[\"envelope_dtype\"] (bytes, two per sample by default). Raises "
                "AssemblyError for an envelope of another type, ValueError for a sample that "
                "does not fit the type.");
        // The envelop field's annotation is a string, so it is never evaluated when the dataclass
        // is built.
        st.cls[(int)Kind::envelop] = host::make_dataclass(
            st.dataclass, b, base, {{"envelop", nb::str("Union[np.ndarray, wf.Waveform]")}});
    }
    {
        host::ClassBuilder b(
            kModuleName, "QInsCapture",
            "A capture on the probe channel: QInsCapture(tag, width, probe_delay=0).\n\n"
            "tag: the command's tag (str).\n"
            "width: the capture length in seconds (float), at most "
            "global_config[\"max_capture_width\"].\n"
            "probe_delay: the delay of the probe side within the capture, in seconds "
            "(float).\n\n"
            "bytes(cmd) gives one or three 16-byte probe words; len(cmd) is the length in "
            "capture steps.");
        b.method<kCapLen, capture_len>(
             "round(width / global_config[\"capture_step\"]), ties to even: the length in "
             "capture steps (int).")
            .method<kCapPost, capture_post_init>("Sets ch_flag to {'all': 3, 'ad': 2, 'da': 1}.")
            .method<kCapBytes, capture_bytes_method>(
                "The capture's probe words (16 or 48 bytes). Raises AssemblyError for a width "
                "above global_config[\"max_capture_width\"], struct.error for a count that does "
                "not fit 16 bits.")
            .static_method<kCapList2Bytes, capture_list2bytes>(
                "Packs a probe value list into a 16-byte probe command word, the eight values "
                "as unsigned 16-bit little-endian numbers in reverse order.\n\ncmd: the eight "
                "values (a list of ints, exactly a list; not changed).\n\nReturns the word "
                "(bytes). Raises TypeError when cmd is not a list, struct.error for a value that "
                "is not an integer or not in 0 to 65535.");
        nb::object float_t = nb::borrow((PyObject*)&PyFloat_Type);
        // width has no default and so is required. probe_delay defaults to the int 0 even though
        // it is annotated as float.
        st.cls[(int)Kind::capture] = host::make_dataclass(
            st.dataclass, b, base, {{"width", float_t}, {"probe_delay", float_t, host::to_int(0)}});
    }
}

}  // namespace chanasm
