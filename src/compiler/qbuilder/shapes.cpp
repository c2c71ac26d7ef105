// Ready-made envelopes from a width alone: gaussian, cosine pulse and square. With the waveforms
// library the content is a library expression sampled later by the channel assembler; without
// it the gaussian is sampled here with numpy and the other two shapes are refused.
#include "compiler/qbuilder/qbuilder.hpp"

namespace qbuilder {

namespace {

nb::object num_op(nb::handle a, nb::handle b, binaryfunc op) {
    return host::steal(op(a.ptr(), b.ptr()));
}

// wf.<shape>(width) >> (width / 2), spanning 0 to width, handed to ins_envelope.
nb::object library_shape(nb::handle self, const char* shape, nb::handle width) {
    nb::object wf = global(n::wf);
    nb::object expr = wf.attr(shape)(width);
    nb::object half = num_op(width, host::to_int(2), PyNumber_TrueDivide);
    nb::object shifted = num_op(expr, half, PyNumber_Rshift);
    set(shifted, n::start, state().zero);
    set(shifted, n::stop, width);
    return call(self, n::ins_envelope, {shifted});
}

nb::object evlp_gaussian(nb::handle self, const Args& a) {
    State& st = state();
    auto b = bind(a, "InstructionQ.evlp_gaussian", {{"width"}, {"srate", st.srate_default.ptr()}});
    nb::handle width = b[0], srate = b[1];
    int flat = PyObject_RichCompareBool(width.ptr(), st.zero.ptr(), Py_LE);
    if (flat < 0) host::rethrow();
    if (flat)  // no gaussian has a width of zero or less (its samples would be undefined)
        host::raise_obj(PyExc_ValueError,
                        concat({nb::str("The width of a gaussian envelope must be positive, not "),
                                str_of(width)}));
    if (truthy(global(n::HAS_WAVEFORM))) return library_shape(self, "gaussian", width);

    nb::object np = global(n::np);
    nb::object two = host::to_int(2);
    nb::object points =
        st.round_fn(num_op(num_op(width, srate, PyNumber_Multiply), st.one, PyNumber_Add));
    nb::object half = num_op(width, two, PyNumber_TrueDivide);
    nb::object neg_half =
        num_op(host::steal(PyNumber_Negative(width.ptr())), two, PyNumber_TrueDivide);
    nb::object gaussian_time_line = np.attr("linspace")(neg_half, half, points);
    nb::object divisor =
        num_op(host::to_int(4), np.attr("sqrt")(np.attr("log")(two)), PyNumber_Multiply);
    nb::object std_sq2 = num_op(width, divisor, PyNumber_TrueDivide);
    nb::object scaled = num_op(gaussian_time_line, std_sq2, PyNumber_TrueDivide);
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

nb::object evlp_cospulse(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.evlp_cospulse", {{"width"}});
    if (!truthy(global(n::HAS_WAVEFORM))) needs_library("evlp_cospulse");
    return library_shape(self, "cosPulse", b[0]);
}

nb::object evlp_square(nb::handle self, const Args& a) {
    auto b = bind(a, "InstructionQ.evlp_square", {{"width"}});
    if (!truthy(global(n::HAS_WAVEFORM))) needs_library("evlp_square");
    return library_shape(self, "square", b[0]);
}

}  // namespace

void add_shapes(nb::dict& ns) {
    ns["evlp_gaussian"] = host::method<evlp_gaussian>("evlp_gaussian");
    ns["evlp_cospulse"] = host::method<evlp_cospulse>("evlp_cospulse");
    ns["evlp_square"] = host::method<evlp_square>("evlp_square");
}

}  // namespace qbuilder
