// The DDR playback translator: arbitrary waveforms laid out back to back in DDR memory, their
// names, and the program text of the other nodes.
#include "vexel/translate/translate.hpp"

namespace translate {

// Walks ir_list once. Each node whose categories include kArb gets the running offset, which then
// grows by its waveform's size times v[1]; every other node is kept in order. With v[1] = 2 and
// sizes 100 then 50, the offsets are 0 and 200.
nb::object get_arb(const Bound& v) {
    nb::list names, kept;
    nb::object offset = host::to_int(0);
    nb::object it = host::steal(PyObject_GetIter(v[0].ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        if (!(cats_of(node) & kArb)) {
            kept.append(node);
            continue;
        }
        host::set(node, n::offset, offset);
        nb::object size = host::get(host::get(node, n::waveform), n::size);
        offset = host::add(offset, host::mul(size, v[1]));
        names.append(host::get(node, n::name));
    }
    // PyIter_Next returns null both at the end and on an error; this tells the two apart.
    if (PyErr_Occurred()) host::rethrow();
    return host::steal(PyTuple_Pack(2, names.ptr(), kept.ptr()));
}

nb::object ddr_translate_ir(nb::handle self, const Bound& v) {
    host::require_list(v[0], kDdrTranslateIr.qualname, "ir_list");
    nb::object kernel = kernel_of(v.kw());
    // A null result with no error set means the keyword is absent, and the width falls back to 2.
    PyObject* width = PyDict_GetItemWithError(v.kw().ptr(), n::ddr_play_bwidth.ptr());
    if (!width && PyErr_Occurred()) host::rethrow();
    nb::object b_width = width ? nb::borrow(width) : host::to_int(2);

    nb::object names, rest;
    host::unpack_pair(host::call(self, n::get_arb, {v[0], b_width}), names, rest);
    nb::object program = host::call(self, n::gen_program, {rest, kernel});
    return host::steal(PyTuple_Pack(2, names.ptr(), program.ptr()));
}

}  // namespace translate
