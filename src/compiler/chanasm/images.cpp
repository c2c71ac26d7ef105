// Memory images (envelope, drive and probe images per probe channel) and the capture queries.
#include <cstring>

#include "compiler/chanasm/assembler.hpp"

namespace chanasm::asm_ {

namespace {

constexpr Py_ssize_t kDriveRow = 81920;  // 32-bit values per drive image row

// The drive channels of a probe channel: the value of ch_map as it stands now, or, for a value
// without a length (an iterator the constructor used up), the list walked at construction.
nb::object drive_channels(nb::handle self, nb::handle probe_ch, nb::handle value) {
    Py_ssize_t n = PyObject_Length(value.ptr());
    if (n >= 0) return nb::borrow(value);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) host::rethrow();
    PyObject *type, *exc, *tb;
    PyErr_Fetch(&type, &exc, &tb);  // kept to be raised when nothing was walked for the key
    // The list found is held before the kept error goes: letting it go may run a finalizer
    // (of its traceback's frame) that changes or drops the table.
    nb::object kept;
    nb::object lists;
    bool ok = true;
    try {
        if (host::optional_attr(self, t::drive_lists.ptr(), lists) && PyDict_Check(lists.ptr())) {
            PyObject* found = PyDict_GetItemWithError(lists.ptr(), probe_ch.ptr());
            if (found) kept = nb::borrow(found);
            ok = found || !PyErr_Occurred();
        }
    } catch (...) {
        Py_XDECREF(type), Py_XDECREF(exc), Py_XDECREF(tb);
        throw;
    }
    if (!ok) {
        Py_XDECREF(type), Py_XDECREF(exc), Py_XDECREF(tb);
        host::rethrow();
    }
    if (!kept.is_valid()) {
        PyErr_Restore(type, exc, tb);
        host::rethrow();
    }
    Py_XDECREF(type), Py_XDECREF(exc), Py_XDECREF(tb);
    return kept;
}

// The packed words of a queue, joined.
std::string join_queue(nb::handle queue) {
    std::string out;
    nb::object it = host::steal(PyObject_GetIter(queue.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        append_bytes(cmd, out);
    }
    if (PyErr_Occurred()) host::rethrow();
    return out;
}

void require_words(const std::string& bytes) {
    if (bytes.size() % 4 != 0)
        host::raise(PyExc_ValueError, "buffer size must be a multiple of element size");
}

nb::object assemble_impl(nb::handle self) {
    State& st = state();
    nb::dict envelop_images, drive_images, probe_images;
    nb::object ch_map = host::getattr(self, t::ch_map);
    nb::object items = host::steal(PyMapping_Items(ch_map.ptr()));
    // items() may hand back a list the mapping keeps: each pair is held while it is used.
    for (const nb::object& item : list_items(items)) {
        nb::object pair[2];
        unpack(item, 2, pair);
        nb::object chans = drive_channels(self, pair[0], pair[1]);
        Py_ssize_t rows = PyObject_Length(chans.ptr());
        if (rows < 0) host::rethrow();
        nb::object image =
            st.np_zeros(nb::make_tuple(rows, kDriveRow), nb::arg("dtype") = st.np_uint32);
        Py_buffer view;
        if (PyObject_GetBuffer(image.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) != 0)
            host::rethrow();
        auto release = [&] { PyBuffer_Release(&view); };
        nb::list memories;
        try {
            Py_ssize_t k = 0;
            nb::object it = host::steal(PyObject_GetIter(chans.ptr()));
            while (PyObject* raw = PyIter_Next(it.ptr())) {
                nb::object ch = nb::steal(raw);
                if (k >= rows) break;  // the list grew while it was walked
                std::string words = join_queue(table_get(self, t::drive_cmdq, ch));
                require_words(words);
                Py_ssize_t values = (Py_ssize_t)words.size() / 4;
                if (values > kDriveRow)
                    host::raise(PyExc_ValueError,
                                "could not broadcast input array from shape (%zd,) into shape "
                                "(%zd,)",
                                values, kDriveRow);
                std::memcpy(static_cast<char*>(view.buf) + k * kDriveRow * 4, words.data(),
                            words.size());
                memories.append(table_get(self, t::envelop_cache, ch));
                ++k;
            }
            if (PyErr_Occurred()) host::rethrow();
        } catch (...) {
            release();
            throw;
        }
        release();
        drive_images[pair[0]] = image;
        if (PyList_GET_SIZE(memories.ptr()) == 0) {
            nb::object size =
                binop(config(n::envelope_cache), host::to_int(2), PyNumber_FloorDivide);
            envelop_images[pair[0]] =
                st.np_zeros(nb::make_tuple(0, size), nb::arg("dtype") = st.np_int16);
        } else {
            envelop_images[pair[0]] = st.np_array(memories, nb::arg("dtype") = st.np_int16);
        }
    }
    nb::object probe_queues = host::getattr(self, t::probe_cmdq);
    nb::object pitems = host::steal(PyMapping_Items(probe_queues.ptr()));
    for (const nb::object& item : list_items(pitems)) {
        nb::object pair[2];
        unpack(item, 2, pair);
        std::string words = join_queue(pair[1]);
        require_words(words);
        nb::object joined =
            host::steal(PyBytes_FromStringAndSize(words.data(), (Py_ssize_t)words.size()));
        probe_images[pair[0]] = st.np_frombuffer(joined, nb::arg("dtype") = st.np_int32);
    }
    return nb::make_tuple(envelop_images, drive_images, probe_images);
}

// The capture widths of a probe channel, flattened in segment order.
nb::list flat_points(nb::handle self, const Args& a, const char* fname) {
    auto b = bind(a, fname, {{"probe_ch"}});
    nb::object segments = table_get(self, t::capture_points, b[0]);
    nb::list flat;
    nb::object it = host::steal(PyObject_GetIter(segments.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object seg = nb::steal(raw);
        nb::object inner = host::steal(PyObject_GetIter(seg.ptr()));
        while (PyObject* w = PyIter_Next(inner.ptr())) {
            nb::object keep = nb::steal(w);
            flat.append(keep);
        }
        if (PyErr_Occurred()) host::rethrow();
    }
    if (PyErr_Occurred()) host::rethrow();
    return flat;
}

nb::object counts_of(nb::handle self, const Args& a, const char* fname) {
    auto b = bind(a, fname, {{"probe_ch"}});
    return table_get(self, t::capture_count, b[0]);
}

}  // namespace

nb::object assemble(nb::handle self, const Args& a) {
    host::exact_positional(a, "assemble", 0);
    return assemble_impl(self);
}

nb::object probe_points(nb::handle self, const Args& a) {
    nb::list flat = flat_points(self, a, "probe_points");
    return host::steal(PyObject_CallOneArg(state().builtin_sum.ptr(), flat.ptr()));
}

nb::object longest_points(nb::handle self, const Args& a) {
    nb::list flat = flat_points(self, a, "longest_points");
    PyObject* r = PyObject_CallOneArg(state().builtin_max.ptr(), flat.ptr());
    if (r) return nb::steal(r);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) host::rethrow();
    PyErr_Clear();
    return host::to_int(0);
}

nb::object probe_count(nb::handle self, const Args& a) {
    nb::object counts = counts_of(self, a, "probe_count");
    return host::steal(PyObject_CallOneArg(state().builtin_sum.ptr(), counts.ptr()));
}

nb::object probe_list(nb::handle self, const Args& a) {
    nb::list flat = flat_points(self, a, "probe_list"), kept;
    nb::object zero = host::to_int(0);
    for (const nb::object& w : list_items(flat)) {
        int nz = PyObject_RichCompareBool(w.ptr(), zero.ptr(), Py_NE);
        if (nz < 0) host::rethrow();
        if (nz) kept.append(w);
    }
    return kept;
}

nb::object trigger_count(nb::handle self, const Args& a) {
    nb::object counts = counts_of(self, a, "trigger_count");
    Py_ssize_t n = PyObject_Length(counts.ptr());
    if (n < 0) host::rethrow();
    return host::to_int(n - 1);
}

}  // namespace chanasm::asm_
