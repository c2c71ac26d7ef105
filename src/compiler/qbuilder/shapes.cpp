// Ready-made envelopes from a width alone: gaussian, cosine pulse and square. With the waveforms
// library the content is a library expression sampled later by the channel assembler; without
// it the gaussian is sampled here with numpy and the other two shapes are refused.
#include "compiler/qbuilder/qbuilder.hpp"
#include "host/arith.hpp"

namespace qbuilder {

namespace {


// wf.<shape>(width) >> (width / 2), spanning 0 to width, handed to ins_envelope.
nb::object library_shape(nb::handle self, const char* shape, nb::handle width) {
    // The waveforms module is looked up in the module globals at each call, and `shape` names one
    // of its attributes.
    nb::object wf = global(n::wf);
    nb::object expr = wf.attr(shape)(width);
    // True division, so an integer width of 4 still gives a shift of 2.0.
    nb::object half = host::true_div(width, host::to_int(2));
    // The `>>` goes to the library expression's own operator with the half width as the shift.
    nb::object shifted = host::steal(PyNumber_Rshift(expr.ptr(), half.ptr()));
    set(shifted, n::start, state().zero);
    set(shifted, n::stop, width);
    // The shifted expression itself is the envelope content; no samples are taken here.
    return call(self, n::ins_envelope, {shifted});
}

// The default appears here only as signature text; an omitted srate takes st.srate_default in
// evlp_gaussian.
constexpr Param kGaussParams[] = {{"width"}, {"srate", "8000000000.0"}};
constexpr Signature kGaussian{"InstructionQ.evlp_gaussian", kGaussParams, Self::Instance};
// Cosine pulse and square share this single-width parameter list.
constexpr Param kWidth[] = {{"width"}};
constexpr Signature kCosPulse{"InstructionQ.evlp_cospulse", kWidth, Self::Instance};
constexpr Signature kSquare{"InstructionQ.evlp_square", kWidth, Self::Instance};

nb::object evlp_gaussian(nb::handle self, const Bound& b) {
    State& st = state();
    nb::handle width = b[0], srate = b.get(1, st.srate_default);
    // A result below 0 means the comparison raised, for example a TypeError for a width that
    // cannot be ordered against zero.
    int flat = PyObject_RichCompareBool(width.ptr(), st.zero.ptr(), Py_LE);
    if (flat < 0) host::rethrow();
    // This check comes before the library branch, so both paths refuse a width of 0 or less.
    if (flat)  // no gaussian has a width of zero or less (its samples would be undefined)
        host::raise_obj(PyExc_ValueError,
                        concat({nb::str("The width of a gaussian envelope must be positive, not "),
                                str_of(width)}));
    if (host::truth(global(n::HAS_WAVEFORM))) return library_shape(self, "gaussian", width);

    nb::object np = global(n::np);
    nb::object two = host::to_int(2);
    // For example, width 10e-9 s at 8e9 samples per second gives 80 + 1 = 81 points, because
    // linspace includes both ends.
    nb::object points =
        st.round_fn(host::add(host::mul(width, srate), st.one));
    nb::object half = host::true_div(width, two);
    nb::object neg_half =
        host::true_div(host::steal(PyNumber_Negative(width.ptr())), two);
    // The times run from -width/2 to width/2 and are centred on zero, so the peak of 1 falls on
    // the middle sample.
    nb::object gaussian_time_line = np.attr("linspace")(neg_half, half, points);
    // Dividing by 4·sqrt(ln 2) makes exp(-(t/std_sq2)²) equal 2^(-16t²/width²): 0.5 at t =
    // ±width/4 and 1/16 at the edges, so the half-maximum width is width/2.
    nb::object divisor =
        host::mul(host::to_int(4), np.attr("sqrt")(np.attr("log")(two)));
    nb::object std_sq2 = host::true_div(width, divisor);
    nb::object scaled = host::true_div(gaussian_time_line, std_sq2);
    // The power is elementwise on the numpy array.
    nb::object squared = host::steal(PyNumber_Power(scaled.ptr(), two.ptr(), Py_None));
    nb::object samples = np.attr("exp")(host::steal(PyNumber_Negative(squared.ptr())));
    return call(self, n::ins_envelope, {samples});
}

nb::object needs_library(const char* fname) {
    host::raise(PyExc_RuntimeError,
                "%s needs the waveforms library, which is not installed; install it with "
                "\"pip install waveforms\"",
                fname);
}

nb::object evlp_cospulse(nb::handle self, const Bound& b) {
    // The library flag is read from the globals at each call, so changing it later changes the
    // outcome.
    if (!host::truth(global(n::HAS_WAVEFORM))) needs_library("evlp_cospulse");
    return library_shape(self, "cosPulse", b[0]);
}

nb::object evlp_square(nb::handle self, const Bound& b) {
    if (!host::truth(global(n::HAS_WAVEFORM))) needs_library("evlp_square");
    return library_shape(self, "square", b[0]);
}

}  // namespace

// Registers the three envelope methods on the builder class passed in.
void add_shapes(host::ClassBuilder& b) {
    b.method<kGaussian, evlp_gaussian>(
         "A gaussian envelope through ins_envelope: the library's gaussian when the waveforms "
         "library is present, otherwise round(width * srate + 1) samples of numpy's.\n\n"
         "width: the envelope's total width in seconds (above 0).\nsrate: the sample rate in "
         "samples per second, used only without the library.\n\nReturns what ins_envelope "
         "returns (an Envelope on a channel). Raises ValueError for a width of 0 or less.")
        .method<kCosPulse, evlp_cospulse>(
            "A cosine-pulse envelope through ins_envelope (needs the waveforms library).\n\n"
            "width: the pulse width in seconds.\n\nReturns what ins_envelope returns. Raises "
            "RuntimeError without the library.")
        .method<kSquare, evlp_square>(
            "A square-pulse envelope through ins_envelope (needs the waveforms library).\n\n"
            "width: the pulse width in seconds.\n\nReturns what ins_envelope returns. Raises "
            "RuntimeError without the library.");
}

}  // namespace qbuilder
