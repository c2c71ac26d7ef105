// Assembler set-up: the per-channel tables, the delay setters, set_chnl_cmdq and the two
// extraction steps (envelope placement and frame numbering).
#include "compiler/chanasm/assembler.hpp"

namespace chanasm {

namespace {
// Class mark for the Assembler type. build_assembler records the built class in it, and
// assembler_mark hands out this same object.
host::ClassMark g_assembler_mark;
}
host::ClassMark& assembler_mark() { return g_assembler_mark; }

namespace asm_ {

// Reads the attribute named by `table` on self, then subscripts it with `key`. A lookup error
// comes from the table's own subscript; for the dicts built in init, an unknown channel raises
// KeyError.
nb::object table_get(nb::handle self, Name& table, nb::handle key) {
    nb::object t = host::getattr(self, table);
    return host::steal(PyObject_GetItem(t.ptr(), key.ptr()));
}

// Sets `table[key] = value` on the table attribute of self. A failing assignment (nonzero status)
// is rethrown as the pending Python error.
void table_set(nb::handle self, Name& table, nb::handle key, nb::handle value) {
    nb::object t = host::getattr(self, table);
    if (PyObject_SetItem(t.ptr(), key.ptr(), value.ptr()) != 0) host::rethrow();
}

// Python-style unpacking of exactly n items from any iterable into out[0..n-1], with the
// interpreter's own messages. Example: n = 2 and a 3-tuple fills both slots, then the extra pull
// below finds a third item and raises "too many values". A 1-tuple raises "expected 2, got 1".
void unpack(nb::handle seq, size_t n, nb::object* out) {
    nb::object it = host::steal(PyObject_GetIter(seq.ptr()));
    for (size_t i = 0; i < n; ++i) {
        PyObject* item = PyIter_Next(it.ptr());
        // PyIter_Next returns null both at the end and on an error. Only PyErr_Occurred tells them
        // apart, so a failing iterator is rethrown rather than reported as too few values.
        if (!item) {
            if (PyErr_Occurred()) host::rethrow();
            host::raise(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n,
                        i);
        }
        out[i] = nb::steal(item);
    }
    // One more pull detects surplus items. The surplus item is released before raising, and an
    // error raised by that pull is rethrown below.
    PyObject* extra = PyIter_Next(it.ptr());
    if (extra) {
        Py_DECREF(extra);
        host::raise(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
    }
    if (PyErr_Occurred()) host::rethrow();
}

namespace {

// Method names that set_chnl_cmdq calls on the instance with host::call, in the order clear,
// extract envelopes, extract frames, divide.
Name n_clear("_clear_drive_cache"), n_extract_envelop("extract_envelop"),
    n_extract_frame("extract_frame"), n_divide_cmd("divide_cmd");

// Builds a new dict and new lists on every call, so instances never share the default map: probe 1
// to drives 3–8, probe 2 to drives 11–16.
nb::dict default_map() {
    nb::dict m;
    nb::list a, b;
    for (int d : {3, 4, 5, 6, 7, 8}) a.append(d);
    for (int d : {11, 12, 13, 14, 15, 16}) b.append(d);
    m[nb::int_(1)] = a;
    m[nb::int_(2)] = b;
    return m;
}

// One new QNumber per channel. Every delay table entry is its own object, and set_delay changes
// its value in place.
nb::object new_qnumber() { return host::steal(PyObject_CallNoArgs(state().QNumber.ptr())); }

// A missing or None first operand selects the default map. Any other mapping is stored as given,
// and all tables are built from one pass over its items.
nb::object init(nb::handle self, const Bound& b) {
    nb::object ch_map = !b.has(0) || b[0].is_none() ? nb::object(default_map()) : nb::borrow(b[0]);
    host::set(self, t::ch_map, ch_map);

    // Each value is walked once: the tables are built from these lists.
    nb::object items = host::steal(PyMapping_Items(ch_map.ptr()));
    // The tables are built from the channels held here, which the keys' hooks cannot change.
    std::vector<std::pair<nb::object, std::vector<nb::object>>> lists;
    nb::dict drive_lists;
    for (const nb::object& item : list_items(items)) {
        nb::object pair[2];
        // Each item must unpack to exactly (probe, drives). The drives are copied into a list
        // once, so any iterable works and a generator is not read twice.
        unpack(item, 2, pair);
        nb::object l = host::steal(PySequence_List(pair[1].ptr()));
        lists.emplace_back(pair[0], list_items(l));
        // A probe key that appears twice in the items replaces its earlier drive list here. The
        // `lists` vector keeps both entries.
        drive_lists[pair[0]] = l;
    }
    // make is called once per probe, so each probe gets its own list, dict or QNumber rather than
    // one shared object.
    auto per_probe = [&](Name& name, auto make) {
        nb::dict d;
        for (auto& [p, l] : lists) d[p] = make();
        host::setattr(self, name, d);
    };
    // Keyed by drive channel. A drive listed under two probes keeps only the last entry made for
    // it, and a drive repeated in one list gets one entry.
    auto per_drive = [&](Name& name, auto make) {
        nb::dict d;
        for (auto& [p, l] : lists)
            for (const nb::object& ch : l) d[ch] = make();
        host::setattr(self, name, d);
    };
    // ad_delay is keyed by probe channel and da_delay by drive channel, matching which side each
    // delay applies to.
    per_probe(t::ad_delay, new_qnumber);
    per_drive(t::da_delay, new_qnumber);
    per_probe(t::capture_count, [] { return nb::list(); });
    per_probe(t::capture_points, [] { return nb::list(); });
    {
        // Inverse of ch_map, from drive to probe. set_chnl_cmdq uses it to reject unknown channels
        // and to find where the probe results go. For a drive listed under two probes, the later
        // probe wins.
        nb::dict d;
        for (auto& [p, l] : lists)
            for (const nb::object& ch : l) d[ch] = p;
        host::setattr(self, t::drive2probe, d);
    }
    per_drive(t::raw_cmdq, [] { return nb::list(); });
    per_probe(t::probe_cmdq, [] { return nb::list(); });
    per_drive(t::drive_cmdq, [] { return nb::list(); });
    // Each drive channel gets its own int16 zero array of envelope_cache // 2 samples; a config of
    // 4096 gives 2048 samples. The config is read here, at construction, so a later change does
    // not resize existing arrays.
    per_drive(t::envelop_cache, [] {
        State& st = state();
        nb::object size = host::floor_div(config(n::envelope_cache), host::to_int(2));
        return st.np_zeros(size, nb::arg("dtype") = st.np_int16);
    });
    per_drive(t::frame_symbol, [] { return nb::dict(); });
    per_drive(t::envelop_symbol, [] { return nb::dict(); });
    per_drive(t::drive_symbol, [] { return nb::dict(); });
    per_probe(t::probe_symbol, [] { return nb::dict(); });
    host::setattr(self, t::drive_lists, drive_lists);
    return nb::none();
}

// The delay is stored into the existing QNumber's value, not swapped for a new object, so anything
// already holding that QNumber sees the new delay. An unknown channel fails in table_get.
nb::object set_delay(nb::handle self, const Bound& b, Name& table) {
    nb::object q = table_get(self, table, b[0]);
    host::set(q, n::value, b[1]);
    return nb::none();
}

nb::object set_drive_delay(nb::handle self, const Bound& b) {
    return set_delay(self, b, t::da_delay);
}
nb::object set_probe_delay(nb::handle self, const Bound& b) {
    return set_delay(self, b, t::ad_delay);
}

// Order matters. The channel is validated first, then the probe's capture statistics are reset,
// and the raw list is stored. Envelopes are then placed, which returns copies of the other
// commands; frames are numbered on those copies; and the copies are split. The caller's frame
// objects therefore do not get frame_idx.
nb::object set_chnl_cmdq(nb::handle self, const Bound& b) {
    nb::handle ch_id = b[0], cmdq = b[1];
    nb::object d2p = host::get(self, t::drive2probe);
    // Membership in drive2probe is the only channel check. The message formats ch_id with str().
    if (!host::contains(d2p, ch_id))
        raise_assembly_error(
            host::steal(PyUnicode_FromFormat("OUT channel %S does not exist", ch_id.ptr())));
    host::call(self, n_clear, {ch_id});
    // raw_cmdq keeps the list object passed in, not a copy.
    table_set(self, t::raw_cmdq, ch_id, cmdq);
    nb::object extracted[2];
    unpack(host::call(self, n_extract_envelop, {ch_id, cmdq}), 2, extracted);
    table_set(self, t::envelop_symbol, ch_id, extracted[0]);
    nb::object rest = extracted[1];
    table_set(self, t::frame_symbol, ch_id, host::call(self, n_extract_frame, {rest}));
    nb::object parts[4];
    // divide_cmd must return exactly four items: drive queue, probe queue, drive symbols, probe
    // symbols.
    unpack(host::call(self, n_divide_cmd, {ch_id, rest}), 4, parts);
    nb::object probe_ch = table_get(self, t::drive2probe, ch_id);
    table_set(self, t::drive_cmdq, ch_id, parts[0]);
    // Probe results are keyed by the probe channel. A later set_chnl_cmdq for another drive
    // channel of the same probe replaces this probe queue and symbol dict.
    table_set(self, t::probe_cmdq, probe_ch, parts[1]);
    table_set(self, t::drive_symbol, ch_id, parts[2]);
    table_set(self, t::probe_symbol, probe_ch, parts[3]);
    return nb::none();
}

// Replaces both statistics lists of the drive's probe channel with new empty lists rather than
// clearing them in place. A reference taken earlier keeps the old contents, and every drive
// channel of that probe shares the reset.
nb::object clear_drive_cache(nb::handle self, const Bound& b) {
    nb::object probe_ch = table_get(self, t::drive2probe, b[0]);
    table_set(self, t::capture_count, probe_ch, nb::list());
    table_set(self, t::capture_points, probe_ch, nb::list());
    return nb::none();
}

// Checks against the class held in the state table for `kind`. The -1 error status of
// PyObject_IsInstance is rethrown, not treated as false.
bool is_instance(nb::handle obj, Kind kind) {
    int r = PyObject_IsInstance(obj.ptr(), state().cls[(int)kind].ptr());
    if (r < 0) host::rethrow();
    return r != 0;
}

// Equivalent of a[b:c] slicing with no step. Passing Py_None gives an open end, so slice_of(None,
// 16) is [:16].
nb::object slice_of(nb::handle a, nb::handle b) {
    return host::steal(PySlice_New(a.ptr(), b.ptr(), nullptr));
}

// bytes(env) of the envelope at `place` in the list for drive channel `ch`: a sample that does
// not fit (ValueError) is raised again naming the envelope, its place and its channel, the
// error itself kept as the cause.
nb::object envelope_bytes(nb::handle env, Py_ssize_t place, nb::handle ch) {
    // Only ValueError is reworded, for example into "QInsEnvelop at 3 in the list for channel 5:
    // …". Any other error from bytes() passes through unchanged.
    try {
        return host::steal(PyObject_Bytes(env.ptr()));
    } catch (const nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        nb::object original = nb::borrow(e.value());
        nb::str cls = class_name(env);
        nb::object text = host::steal(PyUnicode_FromFormat(
            "%U at %zd in the list for channel %S: %S", cls.ptr(), place, ch.ptr(),
            original.ptr()));
        host::raise_from(PyExc_ValueError, text, original);
    }
}

// The list must be exactly a list. Envelopes are collected as the same objects with their index in
// the list. Every other command is shallow-copied, so later steps change the copies, not the
// caller's commands.
nb::object extract_envelop(nb::handle self, const Bound& b) {
    State& st = state();
    host::require_list(b[1], "Assembler.extract_envelop", "cmdq");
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
    // Every call rewrites the first 16 entries with envelope_head and zeroes the rest, so a second
    // call for a channel drops the envelopes placed by the first.
    nb::object sixteen = host::to_int(16);
    if (PyObject_SetItem(mem.ptr(), slice_of(Py_None, sixteen).ptr(),
                         config(n::envelope_head).ptr()) != 0)
        host::rethrow();
    if (PyObject_SetItem(mem.ptr(), slice_of(sixteen, Py_None).ptr(), host::to_int(0).ptr()) != 0)
        host::rethrow();
    // The alignment function is looked up in the module globals on each call. When it is absent,
    // NameError is raised as Python would.
    nb::object align_fn = module_global("_align_envelope_step");
    if (!align_fn.is_valid())
        host::raise(PyExc_NameError, "name '_align_envelope_step' is not defined");
    // mem[16:]. With a NumPy array this is a view, so writes into `data` land in the channel's
    // memory after the head.
    nb::object data = host::steal(PyObject_GetItem(mem.ptr(), slice_of(sixteen, Py_None).ptr()));
    // start is a byte offset into `data`. Sample indices are byte offsets // 2, so each stored
    // sample is taken as two bytes.
    nb::object start = host::to_int(0);
    nb::dict table;
    nb::object two = host::to_int(2);
    std::vector<nb::object> placing = list_items(envelopes);
    for (size_t e = 0; e < placing.size(); ++e) {
        const nb::object& env = placing[e];
        nb::object wave = envelope_bytes(env, places[e], b[0]);
        nb::object length = host::to_int(PyBytes_GET_SIZE(wave.ptr()));
        // end is start plus the aligned length, while the write below covers only the unaligned
        // length. Example: a 100-byte envelope at start 0 whose length the alignment function
        // rounds to 128 fills data[0:50], and the next envelope starts at byte 128, sample 64.
        nb::object end = host::add(start, host::call_fn(align_fn, {length}));
        nb::object samples = st.np_frombuffer(wave, nb::arg("dtype") = config(n::envelope_dtype));
        nb::object from = host::floor_div(start, two);
        nb::object to = host::floor_div(host::add(start, length), two);
        nb::object place = slice_of(from, to);
        // The slot as the memory has it: one beyond the end is cut short or empty, and the
        // array library would spread a single sample over any slot, an empty one included.
        Py_ssize_t have = PyObject_Length(samples.ptr());
        if (have < 0) host::rethrow();
        Py_ssize_t room =
            PyObject_Length(host::steal(PyObject_GetItem(data.ptr(), place.ptr())).ptr());
        if (room < 0) host::rethrow();
        // Reported as a full memory only when room is short and the sample count equals bytes / 2.
        // Example: 300 samples with 200 left gives "need 100 more than the 200 left". Other
        // mismatches get the broadcast-style error below.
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
        // An exact length match is required, so a one-sample envelope is not spread over a larger
        // slot.
        if (room != have)
            host::raise(PyExc_ValueError,
                        "could not broadcast input array from shape (%zd,) into shape (%zd,)", have,
                        room);
        if (PyObject_SetItem(data.ptr(), place.ptr(), samples.ptr()) != 0) host::rethrow();
        // envelop_slice holds byte offsets: start, the aligned end, and the unaligned byte length
        // in the third field.
        host::setattr(env, n::envelop_slice,
                      host::steal(PySlice_New(start.ptr(), end.ptr(), length.ptr())));
        // The next envelope starts at the aligned end, so every placement stays on an alignment
        // boundary.
        start = end;
        // Keyed by tag. With duplicate tags both envelopes take memory, but only the later one
        // stays in the table.
        table[host::getattr(env, n::tag)] = env;
    }
    return nb::make_tuple(table, rest);
}

// Static, with no instance. Frames are numbered from 0 by their order among frames only; in [cmd,
// frame, cmd, frame] they get frame_idx 0 and 1. Nothing is copied or removed, and a repeated tag
// keeps the later frame in the table.
nb::object extract_frame(const Bound& b) {
    host::require_list(b[0], "Assembler.extract_frame", "cmdq");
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

namespace {

// Operand lists for the signatures below. ch_map carries the default text "None", which init reads
// as a missing operand.
constexpr Param kChMap[] = {{"ch_map", "None"}};
constexpr Param kProbeCh[] = {{"probe_ch"}};
constexpr Param kChDelay[] = {{"ch_id"}, {"delay"}};
constexpr Param kChCmdq[] = {{"ch_id"}, {"cmdq"}};
constexpr Param kDriveCh[] = {{"drive_ch"}};
constexpr Param kCmdq[] = {{"cmdq"}};
constexpr Param kDriveChCmdq[] = {{"drive_ch"}, {"cmdq"}};
constexpr Param kQueues[] = {{"drive_queue"}, {"probe_queue"}, {"drive_symbol"}, {"probe_symbol"}};
constexpr Param kQueue[] = {{"queue"}};
constexpr Param kQueueSymbol[] = {{"queue"}, {"symbol"}};

// Each signature pairs a qualified name with its operand list. Self::Instance marks methods that
// take self; kExtractFrame lacks it and is registered with static_method.
constexpr Signature kInit{"Assembler.__init__", kChMap, Self::Instance};
constexpr Signature kProbePoints{"Assembler.probe_points", kProbeCh, Self::Instance};
constexpr Signature kLongestPoints{"Assembler.longest_points", kProbeCh, Self::Instance};
constexpr Signature kProbeCount{"Assembler.probe_count", kProbeCh, Self::Instance};
constexpr Signature kProbeList{"Assembler.probe_list", kProbeCh, Self::Instance};
constexpr Signature kTriggerCount{"Assembler.trigger_count", kProbeCh, Self::Instance};
constexpr Signature kSetDriveDelay{"Assembler.set_drive_delay", kChDelay, Self::Instance};
constexpr Signature kSetProbeDelay{"Assembler.set_probe_delay", kChDelay, Self::Instance};
constexpr Signature kSetChnlCmdq{"Assembler.set_chnl_cmdq", kChCmdq, Self::Instance};
constexpr Signature kClearDriveCache{"Assembler._clear_drive_cache", kDriveCh, Self::Instance};
constexpr Signature kExtractEnvelop{"Assembler.extract_envelop", kChCmdq, Self::Instance};
constexpr Signature kExtractFrame{"Assembler.extract_frame", kCmdq};
constexpr Signature kDivideCmd{"Assembler.divide_cmd", kChCmdq, Self::Instance};
constexpr Signature kLinkWave{"Assembler._link_wave", kDriveChCmdq, Self::Instance};
constexpr Signature kLinkJump{"Assembler._link_jump", kQueues, Self::Instance};
constexpr Signature kOptimizeProbeQ{"Assembler._optimize_probe_q", kQueue, Self::Instance};
constexpr Signature kOptimizeDriveQ{"Assembler._optimize_drive_q", kQueueSymbol, Self::Instance};
// assemble takes no operands beyond self.
constexpr Signature kAssemble{"Assembler.assemble", Self::Instance};

}  // namespace

// Creates the Assembler type with type as metaclass and GenTagMixin as its only base, binding each
// signature to its hook and docstring. The type is stored in the state, then recorded in the mark.
void build_assembler(State& st) {
    using namespace asm_;
    st.Assembler =
        host::ClassBuilder(
            kModuleName, "Assembler",
            "The channel assembler: takes one channel command list per drive channel, places "
            "its envelopes, splits it into a drive queue and a probe queue, links jumps by tag, "
            "and packs the queues into memory images.\n\n"
            "ch_map: a mapping from each probe (acquisition) channel to the drive (output) "
            "channels it serves; None for the default {1: [3, 4, 5, 6, 7, 8], 2: [11, 12, 13, "
            "14, 15, 16]}. Kept as given; every per-channel table is built from it once.\n\n"
            "Use: set_drive_delay and set_probe_delay, set_chnl_cmdq once per drive channel, "
            "then assemble() and the capture queries.")
            .method<kInit, init>("Builds the per-channel tables from `ch_map` (see the class).")
            .method<kProbePoints, probe_points>(
                "The sum of the capture widths of the probe channel's last split list, in "
                "seconds (0 when there is none).\n\nprobe_ch: a probe channel of ch_map.\n\n"
                "Raises KeyError for another channel.")
            .method<kLongestPoints, longest_points>(
                "The largest capture width of the probe channel's last split list, in seconds "
                "(0 when there is none).\n\nprobe_ch: a probe channel of ch_map.\n\nRaises "
                "KeyError for another channel.")
            .method<kProbeCount, probe_count>(
                "The number of captures of the probe channel's last split list (an int).\n\n"
                "probe_ch: a probe channel of ch_map.\n\nRaises KeyError for another channel.")
            .method<kProbeList, probe_list>(
                "The capture widths of the probe channel's last split list that are not 0, in "
                "seconds, segment after segment (a new list).\n\nprobe_ch: a probe channel of "
                "ch_map.\n\nRaises KeyError for another channel.")
            .method<kTriggerCount, trigger_count>(
                "The number of trigger waits of the probe channel's last split list (an int; "
                "-1 before any list was split).\n\nprobe_ch: a probe channel of ch_map.\n\n"
                "Raises KeyError for another channel.")
            .method<kSetDriveDelay, set_drive_delay>(
                "Sets a drive channel's delay: an idle of that length after each trigger wait "
                "of its drive queue.\n\nch_id: a drive channel of ch_map.\ndelay: the delay in "
                "seconds (a number).\n\nWhether the idles are there is decided when "
                "set_chnl_cmdq splits the channel's list: a delay that is 0 then adds none, and "
                "a later call adds or removes none, so set both delays first. The idles hold "
                "the delay itself: a value set between set_chnl_cmdq and assemble() is the one "
                "packed.\n\nReturns None. Raises KeyError for another channel.")
            .method<kSetProbeDelay, set_probe_delay>(
                "Sets a probe channel's delay: a probe delay of that length after each trigger "
                "wait of its probe queue.\n\nch_id: a probe channel of ch_map.\ndelay: the "
                "delay in seconds (a number).\n\nWhether the delays are there is decided when "
                "set_chnl_cmdq splits a list of one of its drive channels: a delay that is 0 "
                "then adds none, and a later call adds or removes none, so set both delays "
                "first. The probe delays hold the delay itself (added to the time of the drive "
                "commands next to them): a value set between set_chnl_cmdq and assemble() is "
                "the one packed.\n\nReturns None. Raises KeyError for another channel.")
            .method<kSetChnlCmdq, set_chnl_cmdq>(
                "Takes a drive channel's command list: places its envelopes in the channel's "
                "envelope memory, numbers its frames and splits it into the drive queue and the "
                "probe queue of its probe channel (divide_cmd).\n\nch_id: a drive channel of "
                "ch_map.\ncmdq: the channel command list (a list, as compile() returns it).\n\n"
                "Returns None. Raises AssemblyError for an unknown channel or a tag that names "
                "nothing, ValueError when the envelopes do not fit the memory.")
            .method<kClearDriveCache, clear_drive_cache>(
                "Resets the capture statistics of the drive channel's probe channel.\n\n"
                "drive_ch: a drive channel of ch_map.\n\nReturns None.")
            .method<kExtractEnvelop, extract_envelop>(
                "Lays the list's envelopes out in the drive channel's envelope memory, each "
                "on a global_config[\"envelope_step\"] boundary after the head, and sets their "
                "envelop_slice.\n\nch_id: a drive channel of ch_map.\ncmdq: the command list "
                "(exactly a list).\n\nReturns (tag to QInsEnvelop dict, list of the other "
                "commands, copied). Raises TypeError when cmdq is not a list, ValueError when "
                "the envelopes do not fit.")
            .static_method<kExtractFrame, extract_frame>(
                "Numbers the list's frames 0, 1, 2, ... in order (their frame_idx).\n\ncmdq: "
                "the command list (exactly a list; nothing is removed).\n\nReturns a tag to "
                "QInsFrame dict. Raises TypeError when cmdq is not a list.")
            .method<kDivideCmd, divide_cmd>(
                "Splits a drive channel's list into its two queues: _link_wave, "
                "_optimize_drive_q, _optimize_probe_q, _link_jump, each looked up on the "
                "assembler.\n\nch_id: a drive channel of ch_map.\ncmdq: the command list, "
                "envelopes taken out and frames numbered.\n\nReturns (drive queue, probe "
                "queue, drive symbol dict, probe symbol dict).")
            .method<kLinkWave, link_wave>(
                "Builds both queues of a drive channel's list: captures go to the probe side "
                "with an idle of their length on the drive side, every other command gets a "
                "probe delay of its overhead; records the capture statistics.\n\ndrive_ch: a "
                "drive channel of ch_map.\ncmdq: the command list.\n\nReturns (drive queue, "
                "probe queue, drive symbol dict, probe symbol dict). Raises AssemblyError for a "
                "frame or envelope tag that names nothing.")
            .method<kLinkJump, link_jump>(
                "Sets ins_idx of every jump in both queues from its target tag.\n\n"
                "drive_queue: the drive queue (exactly a list).\nprobe_queue: the probe "
                "queue.\ndrive_symbol: tag to index in the drive queue.\nprobe_symbol: tag to "
                "index in the probe queue.\n\nReturns (drive_queue, probe_queue). Raises "
                "TypeError when drive_queue is not a list, AssemblyError for a target that "
                "names nothing.")
            .method<kOptimizeProbeQ, optimize_probe_q>(
                "Merges each run of probe delays of a probe queue into one.\n\nqueue: the "
                "probe queue.\n\nReturns (new probe queue, its tag to index dict).")
            .method<kOptimizeDriveQ, optimize_drive_q>(
                "The drive queue as it is.\n\nqueue: the drive queue.\nsymbol: its tag to "
                "index dict.\n\nReturns (queue, symbol), the same objects.")
            .method<kAssemble, assemble>(
                "Packs every queue into the memory images.\n\nReturns (envelope images, "
                "drive images, probe images): dicts keyed by probe channel, one row per drive "
                "channel of ch_map (16-bit samples, 32-bit drive words); the probe images are "
                "the probe words as 32-bit integers. Raises AssemblyError, ValueError or "
                "struct.error, naming the command and its place, for a command that cannot be "
                "packed.")
            .make((PyObject*)&PyType_Type, nb::make_tuple(st.GenTagMixin));
    // Recorded only after make has returned, so the mark holds a fully built class.
    g_assembler_mark.record(st.Assembler);
}

}  // namespace chanasm
