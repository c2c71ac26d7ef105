// Memory images (envelope, drive and probe images per probe channel) and the capture queries.
#include <cstring>
#include <vector>

#include "compiler/chanasm/assembler.hpp"
#include "host/typeinfo.hpp"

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

// Which packing body a command's word comes from: its own class's, or that of the nearest of
// the module's classes it derives from when it packs as that class does; -1 otherwise.
int word_kind(nb::handle cmd) {
    State& st = state();
    nb::object type = nb::borrow((PyObject*)Py_TYPE(cmd.ptr()));
    nb::object mro = nb::borrow(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_mro);
    if (!mro.is_valid() || !PyTuple_Check(mro.ptr())) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.ptr()); ++i) {
        PyObject* base = PyTuple_GET_ITEM(mro.ptr(), i);
        for (int k = 0; k < (int)Kind::count; ++k) {
            if (st.cls[k].ptr() != base) continue;
            static Name pack("_pack_cmd"), bytes_name("__bytes__");
            for (Name* name : {&pack, &bytes_name}) {
                nb::object mine = host::type_lookup((PyTypeObject*)type.ptr(), name->ptr());
                nb::object theirs = host::type_lookup((PyTypeObject*)base, name->ptr());
                if (mine.ptr() != theirs.ptr()) return -1;
            }
            return k;
        }
    }
    return -1;
}

// The field behind value k of a kind's word, and the values it accepts.
struct Field {
    const char* name;
    const char* accepted;
};

Field field_of(int kind, int k) {
    static const Field frame_idx{"frame_idx", "frame indices 0 to 63"},
        reg{"reg", "integers 0 to 255"}, value{"value", "integers 0 to 4294967295"},
        drive_idx{"ins_idx", "drive indices 0 to 4294967295"},
        flag{"ch_flag", "selector values 0 to 65535"};
    switch ((Kind)kind) {
        case Kind::frame:
        case Kind::resetf:
        case Kind::incphase:
            if (k == 1) return frame_idx;
            break;
        case Kind::mov:
            if (k == 1) return reg;
            if (k == 2) return value;
            break;
        case Kind::playzero:
            if (k == 3)
                return {"width", "0 to 4294967295 idle steps of play_zero_step / OUTSrate seconds"};
            break;
        case Kind::playwave:
            if (k == 1) return frame_idx;
            if (k == 2 || k == 3)
                return {"envelop_slice", "0 to 4294967295 blocks of envelope_step bytes"};
            if (k == 4) return {"amp", "amplitudes from 0 up to, not including, 2"};
            break;
        case Kind::jump:
            if (k == 3) return drive_idx;
            break;
        case Kind::jumpreg:
            if (k == 1) return reg;
            if (k == 2) return value;
            if (k == 3) return drive_idx;
            break;
        case Kind::jumpjudge:
            if (k == 2) return {"mask and value", "(mask << 16) | value from 0 to 4294967295"};
            if (k == 3) return drive_idx;
            break;
        case Kind::capture:
            if (k == 1) return flag;
            if (k == 5) return {"width", "captures of 0 to 65535 capture steps"};
            if (k == 7)
                return {"width and probe_delay",
                        "0 to 65535 capture steps each, probe_delay not longer than width"};
            break;
        case Kind::p_trigdelay:
            if (k == 1) return flag;
            if (k == 7)
                return {"delay",
                        "0 to 65535 steps of 1.6e-08 s (the time of the drive commands it "
                        "stands for)"};
            break;
        case Kind::p_jump:
            if (k == 3) return {"ins_idx", "probe indices 0 to 65535"};
            break;
        default:
            break;
    }
    return {nullptr, nullptr};
}

// A packing refusal of command i of a queue (struct.error, or a capture's width AssemblyError),
// raised again as the same class with a message that names the command, its place, the field
// and what the field accepts; the refusal itself is kept as the cause.
[[noreturn]] void located(const nb::python_error& e, nb::handle cmd, Py_ssize_t i,
                          const char* side, nb::handle ch) {
    nb::object original = nb::borrow(e.value());
    nb::object type = nb::borrow((PyObject*)Py_TYPE(original.ptr()));
    nb::str cls = class_name(cmd);
    nb::object where = host::steal(PyUnicode_FromFormat("%U at %zd in the %s queue of channel %S",
                                                        cls.ptr(), i, side, ch.ptr()));
    const Refusal& r = last_refusal();
    if (r.exc == original.ptr() && !r.whole.empty()) {
        nb::object text =
            host::steal(PyUnicode_FromFormat("%U: %s", where.ptr(), r.whole.c_str()));
        host::raise_from(type.ptr(), text, original);
    }
    Field f{nullptr, nullptr};
    int kind = r.exc == original.ptr() ? word_kind(cmd) : -1;
    if (kind >= 0) f = field_of(kind, r.k);
    // The field as the command holds it, when it is a plain number in its own dict that no
    // descriptor of its class stands in front of.
    std::string held;
    if (f.name && !std::strchr(f.name, ' ') && !r.not_int &&
        Py_TYPE(cmd.ptr())->tp_getattro == PyObject_GenericGetAttr) {
        nb::object field = host::steal(PyUnicode_FromString(f.name));
        nb::object in_class = host::type_lookup(Py_TYPE(cmd.ptr()), field.ptr());
        static Name dict_name("__dict__");
        nb::object d;
        if ((!in_class.is_valid() || !Py_TYPE(in_class.ptr())->tp_descr_set) &&
            host::optional_attr(cmd, dict_name.ptr(), d) && PyDict_CheckExact(d.ptr())) {
            PyObject* v = PyDict_GetItemWithError(d.ptr(), field.ptr());
            if (!v && PyErr_Occurred()) host::rethrow();
            if (v && (PyFloat_CheckExact(v) || PyLong_CheckExact(v)))
                held.append(" ").append(value_text(v));
        }
    }
    nb::object text;
    if (f.name && r.not_int)
        text = host::steal(PyUnicode_FromFormat("%U: %s is %s, not an integer; accepted: %s",
                                                where.ptr(), f.name, r.text.c_str(), f.accepted));
    else if (f.name)
        text = host::steal(PyUnicode_FromFormat(
            "%U: %s%s packs to %s, which its word cannot hold; accepted: %s", where.ptr(), f.name,
            held.c_str(), r.text.c_str(), f.accepted));
    else
        text = host::steal(PyUnicode_FromFormat("%U: %S", where.ptr(), original.ptr()));
    host::raise_from(type.ptr(), text, original);
}

// The packed words of a queue, joined; a packing refusal names the command and its place.
// `placed`, when given, receives each command with the offset where its bytes end.
using Placed = std::vector<std::pair<size_t, nb::object>>;
std::string join_queue(nb::handle queue, const char* side, nb::handle ch,
                       Placed* placed = nullptr) {
    std::string out;
    nb::object it = host::steal(PyObject_GetIter(queue.ptr()));
    Py_ssize_t i = 0;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        last_refusal() = Refusal();
        try {
            append_bytes(cmd, out);
        } catch (const nb::python_error& e) {
            bool noted = last_refusal().exc == e.value().ptr() && !last_refusal().whole.empty();
            if (!noted && !e.matches(state().struct_error)) throw;
            located(e, cmd, i, side, ch);
        }
        if (placed) placed->emplace_back(out.size(), cmd);
        ++i;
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
                Placed placed;
                std::string words =
                    join_queue(table_get(self, t::drive_cmdq, ch), "drive", ch, &placed);
                require_words(words);
                Py_ssize_t values = (Py_ssize_t)words.size() / 4;
                if (values > kDriveRow) {
                    size_t first = 0;  // the first command that does not fit
                    while (placed[first].first <= (size_t)kDriveRow * 4) ++first;
                    nb::str cls = class_name(placed[first].second);
                    host::raise(PyExc_ValueError,
                                "the drive memory of channel %S is full: its drive queue packs to "
                                "%zd values, %zd more than the %zd (%zd command words) it holds; "
                                "the first command left over is %U at %zu",
                                ch.ptr(), values, values - kDriveRow, kDriveRow, kDriveRow / 8,
                                cls.ptr(), first);
                }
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
                host::floor_div(config(n::envelope_cache), host::to_int(2));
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
        std::string words = join_queue(pair[1], "probe", pair[0]);
        require_words(words);
        nb::object joined =
            host::steal(PyBytes_FromStringAndSize(words.data(), (Py_ssize_t)words.size()));
        probe_images[pair[0]] = st.np_frombuffer(joined, nb::arg("dtype") = st.np_int32);
    }
    return nb::make_tuple(envelop_images, drive_images, probe_images);
}

// The capture widths of a probe channel, flattened in segment order.
nb::list flat_points(nb::handle self, const Bound& b) {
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

nb::object counts_of(nb::handle self, const Bound& b) {
    return table_get(self, t::capture_count, b[0]);
}

}  // namespace

nb::object assemble(nb::handle self, const Bound&) {
    return assemble_impl(self);
}

nb::object probe_points(nb::handle self, const Bound& b) {
    nb::list flat = flat_points(self, b);
    return host::steal(PyObject_CallOneArg(state().builtin_sum.ptr(), flat.ptr()));
}

nb::object longest_points(nb::handle self, const Bound& b) {
    nb::list flat = flat_points(self, b);
    PyObject* r = PyObject_CallOneArg(state().builtin_max.ptr(), flat.ptr());
    if (r) return nb::steal(r);
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) host::rethrow();
    PyErr_Clear();
    return host::to_int(0);
}

nb::object probe_count(nb::handle self, const Bound& b) {
    nb::object counts = counts_of(self, b);
    return host::steal(PyObject_CallOneArg(state().builtin_sum.ptr(), counts.ptr()));
}

nb::object probe_list(nb::handle self, const Bound& b) {
    nb::list flat = flat_points(self, b), kept;
    nb::object zero = host::to_int(0);
    for (const nb::object& w : list_items(flat)) {
        int nz = PyObject_RichCompareBool(w.ptr(), zero.ptr(), Py_NE);
        if (nz < 0) host::rethrow();
        if (nz) kept.append(w);
    }
    return kept;
}

nb::object trigger_count(nb::handle self, const Bound& b) {
    nb::object counts = counts_of(self, b);
    Py_ssize_t n = PyObject_Length(counts.ptr());
    if (n < 0) host::rethrow();
    return host::to_int(n - 1);
}

}  // namespace chanasm::asm_
