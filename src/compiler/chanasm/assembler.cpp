// Assembler set-up: the per-channel tables, the delay setters, set_chnl_cmdq and the two
// extraction steps (envelope placement and frame numbering).
#include "compiler/chanasm/assembler.hpp"

namespace chanasm {

namespace {
host::ClassMark g_assembler_mark;
}
host::ClassMark& assembler_mark() { return g_assembler_mark; }

namespace asm_ {

nb::object table_get(nb::handle self, Name& table, nb::handle key) {
    nb::object t = host::getattr(self, table);
    return host::steal(PyObject_GetItem(t.ptr(), key.ptr()));
}

void table_set(nb::handle self, Name& table, nb::handle key, nb::handle value) {
    nb::object t = host::getattr(self, table);
    if (PyObject_SetItem(t.ptr(), key.ptr(), value.ptr()) != 0) host::rethrow();
}

void unpack(nb::handle seq, size_t n, nb::object* out) {
    nb::object it = host::steal(PyObject_GetIter(seq.ptr()));
    for (size_t i = 0; i < n; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        if (!item) {
            if (PyErr_Occurred()) host::rethrow();
            host::raise(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n,
                        i);
        }
        out[i] = nb::steal(item);
    }
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        host::raise(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
    }
    if (PyErr_Occurred()) host::rethrow();
}

namespace {

Name n_clear("_clear_drive_cache"), n_extract_envelop("extract_envelop"),
    n_extract_frame("extract_frame"), n_divide_cmd("divide_cmd");

nb::dict default_map() {
    nb::dict m;
    nb::list a, b;
    for (int d : {3, 4, 5, 6, 7, 8}) a.append(d);
    for (int d : {11, 12, 13, 14, 15, 16}) b.append(d);
    m[nb::int_(1)] = a;
    m[nb::int_(2)] = b;
    return m;
}

nb::object new_qnumber() { return host::steal(PyObject_CallNoArgs(state().QNumber.ptr())); }

nb::object init(nb::handle self, const Args& a) {
    auto b = bind(a, "Assembler.__init__", {{"ch_map", Py_None}});
    nb::object ch_map = b[0] == Py_None ? nb::object(default_map()) : nb::borrow(b[0]);
    host::setattr(self, t::ch_map, ch_map);

    // Each value is walked once: the tables are built from these lists.
    nb::object items = host::steal(PyMapping_Items(ch_map.ptr()));
    // The tables are built from the channels held here, which the keys' hooks cannot change.
    std::vector<std::pair<nb::object, std::vector<nb::object>>> lists;
    nb::dict drive_lists;
    for (const nb::object& item : list_items(items)) {
        nb::object pair[2];
        unpack(item, 2, pair);
        nb::object l = host::steal(PySequence_List(pair[1].ptr()));
        lists.emplace_back(pair[0], list_items(l));
        drive_lists[pair[0]] = l;
    }
    auto per_probe = [&](Name& name, auto make) {
        nb::dict d;
        for (auto& [p, l] : lists) d[p] = make();
        host::setattr(self, name, d);
    };
    auto per_drive = [&](Name& name, auto make) {
        nb::dict d;
        for (auto& [p, l] : lists)
            for (const nb::object& ch : l) d[ch] = make();
        host::setattr(self, name, d);
    };
    per_probe(t::ad_delay, new_qnumber);
    per_drive(t::da_delay, new_qnumber);
    per_probe(t::capture_count, [] { return nb::list(); });
    per_probe(t::capture_points, [] { return nb::list(); });
    {
        nb::dict d;
        for (auto& [p, l] : lists)
            for (const nb::object& ch : l) d[ch] = p;
        host::setattr(self, t::drive2probe, d);
    }
    per_drive(t::raw_cmdq, [] { return nb::list(); });
    per_probe(t::probe_cmdq, [] { return nb::list(); });
    per_drive(t::drive_cmdq, [] { return nb::list(); });
    per_drive(t::envelop_cache, [] {
        State& st = state();
        nb::object size = binop(config(n::envelope_cache), host::to_int(2), PyNumber_FloorDivide);
        return st.np_zeros(size, nb::arg("dtype") = st.np_int16);
    });
    per_drive(t::frame_symbol, [] { return nb::dict(); });
    per_drive(t::envelop_symbol, [] { return nb::dict(); });
    per_drive(t::drive_symbol, [] { return nb::dict(); });
    per_probe(t::probe_symbol, [] { return nb::dict(); });
    host::setattr(self, t::drive_lists, drive_lists);
    return nb::none();
}

nb::object set_delay(nb::handle self, const Args& a, const char* fname, Name& table) {
    auto b = bind(a, fname, {{"ch_id"}, {"delay"}});
    nb::object q = table_get(self, table, b[0]);
    host::setattr(q, n::value, b[1]);
    return nb::none();
}

nb::object set_drive_delay(nb::handle self, const Args& a) {
    return set_delay(self, a, "set_drive_delay", t::da_delay);
}
nb::object set_probe_delay(nb::handle self, const Args& a) {
    return set_delay(self, a, "set_probe_delay", t::ad_delay);
}

nb::object set_chnl_cmdq(nb::handle self, const Args& a) {
    auto b = bind(a, "set_chnl_cmdq", {{"ch_id"}, {"cmdq"}});
    nb::handle ch_id = b[0], cmdq = b[1];
    nb::object d2p = host::getattr(self, t::drive2probe);
    int known = PySequence_Contains(d2p.ptr(), ch_id.ptr());
    if (known < 0) host::rethrow();
    if (!known)
        raise_assembly_error(
            host::steal(PyUnicode_FromFormat("OUT channel %S does not exist", ch_id.ptr())));
    call_method(self, n_clear, {ch_id});
    table_set(self, t::raw_cmdq, ch_id, cmdq);
    nb::object extracted[2];
    unpack(call_method(self, n_extract_envelop, {ch_id, cmdq}), 2, extracted);
    table_set(self, t::envelop_symbol, ch_id, extracted[0]);
    nb::object rest = extracted[1];
    table_set(self, t::frame_symbol, ch_id, call_method(self, n_extract_frame, {rest}));
    nb::object parts[4];
    unpack(call_method(self, n_divide_cmd, {ch_id, rest}), 4, parts);
    nb::object probe_ch = table_get(self, t::drive2probe, ch_id);
    table_set(self, t::drive_cmdq, ch_id, parts[0]);
    table_set(self, t::probe_cmdq, probe_ch, parts[1]);
    table_set(self, t::drive_symbol, ch_id, parts[2]);
    table_set(self, t::probe_symbol, probe_ch, parts[3]);
    return nb::none();
}

nb::object clear_drive_cache(nb::handle self, const Args& a) {
    auto b = bind(a, "_clear_drive_cache", {{"drive_ch"}});
    nb::object probe_ch = table_get(self, t::drive2probe, b[0]);
    table_set(self, t::capture_count, probe_ch, nb::list());
    table_set(self, t::capture_points, probe_ch, nb::list());
    return nb::none();
}

void require_list(PyObject* cmdq, const char* fname) {
    if (!PyList_CheckExact(cmdq))
        host::raise(PyExc_TypeError, "%s(): argument 'cmdq' must be list, not %.200s", fname,
                    Py_TYPE(cmdq)->tp_name);
}

bool is_instance(nb::handle obj, Kind kind) {
    int r = PyObject_IsInstance(obj.ptr(), state().cls[(int)kind].ptr());
    if (r < 0) host::rethrow();
    return r != 0;
}

nb::object slice_of(nb::handle a, nb::handle b) {
    return host::steal(PySlice_New(a.ptr(), b.ptr(), nullptr));
}

nb::object extract_envelop(nb::handle self, const Args& a) {
    State& st = state();
    auto b = bind(a, "extract_envelop", {{"ch_id"}, {"cmdq"}});
    require_list(b[1], "extract_envelop");
    nb::list envelopes, rest;
    std::vector<Py_ssize_t> places;  // each envelope's place in the list
    nb::object items = nb::borrow(b[1]);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        nb::object cmd = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        if (is_instance(cmd, Kind::envelop)) {
            envelopes.append(cmd);
            places.push_back(i);
        } else {
            rest.append(shallow_copy(cmd));
        }
    }
    // The channel's memory: the head, then zeros, then the envelopes, each on a step boundary.
    nb::object mem = table_get(self, t::envelop_cache, b[0]);
    nb::object sixteen = host::to_int(16);
    if (PyObject_SetItem(mem.ptr(), slice_of(Py_None, sixteen).ptr(),
                         config(n::envelope_head).ptr()) != 0)
        host::rethrow();
    if (PyObject_SetItem(mem.ptr(), slice_of(sixteen, Py_None).ptr(), host::to_int(0).ptr()) != 0)
        host::rethrow();
    nb::object align_fn = module_global("_align_envelope_step");
    if (!align_fn.is_valid())
        host::raise(PyExc_NameError, "name '_align_envelope_step' is not defined");
    nb::object data = host::steal(PyObject_GetItem(mem.ptr(), slice_of(sixteen, Py_None).ptr()));
    nb::object start = host::to_int(0);
    nb::dict table;
    nb::object two = host::to_int(2);
    std::vector<nb::object> placing = list_items(envelopes);
    for (size_t e = 0; e < placing.size(); ++e) {
        const nb::object& env = placing[e];
        nb::object wave = host::steal(PyObject_Bytes(env.ptr()));
        nb::object length = host::to_int(PyBytes_GET_SIZE(wave.ptr()));
        nb::object end = add(start, host::steal(PyObject_CallOneArg(align_fn.ptr(), length.ptr())));
        nb::object samples = st.np_frombuffer(wave, nb::arg("dtype") = config(n::envelope_dtype));
        nb::object from = binop(start, two, PyNumber_FloorDivide);
        nb::object to = binop(add(start, length), two, PyNumber_FloorDivide);
        nb::object place = slice_of(from, to);
        // The slot as the memory has it: one beyond the end is cut short or empty, and the
        // array library would spread a single sample over any slot, an empty one included.
        Py_ssize_t have = PyObject_Length(samples.ptr());
        if (have < 0) host::rethrow();
        Py_ssize_t room =
            PyObject_Length(host::steal(PyObject_GetItem(data.ptr(), place.ptr())).ptr());
        if (room < 0) host::rethrow();
        if (room < have && have == PyBytes_GET_SIZE(wave.ptr()) / 2) {
            // The memory is full: say how full, and which envelope does not fit.
            Py_ssize_t area = PyObject_Length(data.ptr());
            if (area < 0) host::rethrow();
            nb::str cls = class_name(env);
            host::raise(PyExc_ValueError,
                        "%U at %zd in the list for channel %S does not fit the envelope memory "
                        "of channel %S: its %zd samples need %zd more than the %zd left of the "
                        "%zd samples after the envelope head",
                        cls.ptr(), places[e], b[0], b[0], have, have - room, room, area);
        }
        if (room != have)
            host::raise(PyExc_ValueError,
                        "could not broadcast input array from shape (%zd,) into shape (%zd,)", have,
                        room);
        if (PyObject_SetItem(data.ptr(), place.ptr(), samples.ptr()) != 0) host::rethrow();
        host::setattr(env, n::envelop_slice,
                      host::steal(PySlice_New(start.ptr(), end.ptr(), length.ptr())));
        start = end;
        table[host::getattr(env, n::tag)] = env;
    }
    return nb::make_tuple(table, rest);
}

nb::object extract_frame(const Args& a) {
    auto b = bind(a, "extract_frame", {{"cmdq"}}, 0);
    require_list(b[0], "extract_frame");
    nb::dict table;
    nb::object items = nb::borrow(b[0]);
    int64_t idx = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        nb::object cmd = nb::borrow(PyList_GET_ITEM(items.ptr(), i));
        if (!is_instance(cmd, Kind::frame)) continue;
        host::setattr(cmd, n::frame_idx, host::to_int(idx++));
        table[host::getattr(cmd, n::tag)] = cmd;
    }
    return table;
}

}  // namespace
}  // namespace asm_

void build_assembler(State& st) {
    using namespace asm_;
    nb::dict ns;
    ns["__init__"] = host::method<init>("__init__");
    ns["probe_points"] = host::method<probe_points>("probe_points");
    ns["longest_points"] = host::method<longest_points>("longest_points");
    ns["probe_count"] = host::method<probe_count>("probe_count");
    ns["probe_list"] = host::method<probe_list>("probe_list");
    ns["trigger_count"] = host::method<trigger_count>("trigger_count");
    ns["set_drive_delay"] = host::method<set_drive_delay>("set_drive_delay");
    ns["set_probe_delay"] = host::method<set_probe_delay>("set_probe_delay");
    ns["set_chnl_cmdq"] = host::method<set_chnl_cmdq>("set_chnl_cmdq");
    ns["_clear_drive_cache"] = host::method<clear_drive_cache>("_clear_drive_cache");
    ns["extract_envelop"] = host::method<extract_envelop>("extract_envelop");
    ns["extract_frame"] = static_method<extract_frame>("extract_frame");
    ns["divide_cmd"] = host::method<divide_cmd>("divide_cmd");
    ns["_link_wave"] = host::method<link_wave>("_link_wave");
    ns["_link_jump"] = host::method<link_jump>("_link_jump");
    ns["_optimize_probe_q"] = host::method<optimize_probe_q>("_optimize_probe_q");
    ns["_optimize_drive_q"] = host::method<optimize_drive_q>("_optimize_drive_q");
    ns["assemble"] = host::method<assemble>("assemble");
    st.Assembler = host::make_class((PyObject*)&PyType_Type, "Assembler",
                                    nb::make_tuple(st.GenTagMixin), ns, kModuleName);
    g_assembler_mark.record(st.Assembler);
}

}  // namespace chanasm
