// The DDR playback translator: arbitrary waveforms laid out back to back in DDR memory, their
// names, and the program text of the other nodes.
#include "vexel/translate/translate.hpp"

namespace translate {

nb::object get_arb(const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}, {"b_width"}};
    auto v = host::bind_slots(a, "PlayDDRTranslator.get_arb", slots, 0);
    nb::list names, kept;
    nb::object offset = host::to_int(0);
    nb::object it = host::steal(PyObject_GetIter(v[0].ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object node = nb::steal(raw);
        if (!(cats_of(node) & kArb)) {
            kept.append(node);
            continue;
        }
        host::setattr(node, n::offset, offset);
        nb::object size = host::getattr(host::getattr(node, n::waveform), n::size);
        nb::object span = host::steal(PyNumber_Multiply(size.ptr(), v[1].ptr()));
        offset = host::steal(PyNumber_Add(offset.ptr(), span.ptr()));
        names.append(host::getattr(node, n::name));
    }
    if (PyErr_Occurred()) host::rethrow();
    return host::steal(PyTuple_Pack(2, names.ptr(), kept.ptr()));
}

nb::object ddr_translate_ir(nb::handle self, const Args& a) {
    static const host::Slot slots[] = {{"ir_list"}};
    nb::dict kwargs;
    auto v = host::bind_slots_kwargs(a, "PlayDDRTranslator.translate_ir", slots, kwargs);
    host::require_list(v[0], "ir_list");
    nb::object kernel = kernel_of(kwargs);
    PyObject* width = PyDict_GetItemWithError(kwargs.ptr(), n::ddr_play_bwidth.ptr());
    if (!width && PyErr_Occurred()) host::rethrow();
    nb::object b_width = width ? nb::borrow(width) : host::to_int(2);

    nb::object names, rest;
    host::unpack_pair(host::call_method(self, n::get_arb, {v[0], b_width}), names, rest);
    nb::object program = host::call_method(self, n::gen_program, {rest, kernel});
    return host::steal(PyTuple_Pack(2, names.ptr(), program.ptr()));
}

}  // namespace translate
