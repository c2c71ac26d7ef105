// Queue splitting and linking: one drive channel's list becomes a drive queue and a probe queue
// (captures moved to the probe side, a probe delay per drive command, trigger segments with
// their capture statistics), the runs of probe delays are merged and jump targets linked.
//
// For an Assembler whose class is exactly the module's own, unchanged, divide_cmd walks the
// list once and merges the probe delays as it goes, without making the per-command delay
// records that the merge would drop: the queues, tables and statistics are the same.
#include <vector>

#include "compiler/chanasm/assembler.hpp"

namespace chanasm::asm_ {

namespace {

Name n_link_wave("_link_wave"), n_optimize_drive_q("_optimize_drive_q"),
    n_optimize_probe_q("_optimize_probe_q"), n_link_jump("_link_jump");

bool is_instance(nb::handle obj, nb::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) host::rethrow();
    return r != 0;
}

void list_append(nb::handle list, nb::handle item) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), item.ptr()) != 0) host::rethrow();
        return;
    }
    call_method(list, n::append, {item});
}

// An entry of the probe queue while it is built: a command, or (fused walk) a bare delay.
struct ProbeEntry {
    nb::object cmd;    // null for a bare delay
    nb::object delay;  // the delay of a bare entry
};

struct Split {
    bool fused = false;
    nb::list drive;
    nb::dict drive_symbol;
    std::vector<ProbeEntry> probe;
    nb::list probe_list;  // unfused: the queue itself
    nb::dict probe_symbol;
};

void map_tag(nb::handle symbol, nb::handle cmd, Py_ssize_t index) {
    nb::object tag = host::getattr(cmd, n::tag);
    if (PyDict_SetItem(symbol.ptr(), tag.ptr(), host::to_int(index).ptr()) != 0) host::rethrow();
}

void push_drive(Split& s, nb::handle cmd) {
    s.drive.append(cmd);
    map_tag(s.drive_symbol, cmd, PyList_GET_SIZE(s.drive.ptr()) - 1);
}

void push_probe(Split& s, nb::handle cmd) {
    if (s.fused) {
        s.probe.push_back({nb::borrow(cmd), nb::object()});
        return;
    }
    s.probe_list.append(cmd);
    map_tag(s.probe_symbol, cmd, PyList_GET_SIZE(s.probe_list.ptr()) - 1);
}

void push_delay(Split& s, nb::handle owner, nb::handle delay) {
    if (s.fused) {
        s.probe.push_back({nb::object(), nb::borrow(delay)});
        return;
    }
    push_probe(s, new_record(Kind::p_trigdelay, {fresh_tag(owner), delay}));
}

// The frame table first, then the envelope table, as a ChainMap looks keys up.
bool view_get(nb::handle frames, nb::handle envs, nb::handle key, nb::object& out) {
    for (nb::handle m : {frames, envs}) {
        if (PyDict_CheckExact(m.ptr())) {
            PyObject* v = PyDict_GetItemWithError(m.ptr(), key.ptr());
            if (v) {
                out = nb::borrow(v);
                return true;
            }
            if (PyErr_Occurred()) host::rethrow();
            continue;
        }
        PyObject* v = PyObject_GetItem(m.ptr(), key.ptr());
        if (v) {
            out = nb::steal(v);
            return true;
        }
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) host::rethrow();
        PyErr_Clear();
    }
    return false;
}

[[noreturn]] void missing_tag(const char* what, nb::handle cmd, nb::handle drive_ch) {
    raise_assembly_error(host::steal(PyUnicode_FromFormat(
        "The %s tag required by instruction %R does not exist in the instruction queue of "
        "channel %S",
        what, cmd.ptr(), drive_ch.ptr())));
}

// Resolves cmd.<name> in the view and copies the found command's <idx_name> onto cmd, when cmd
// has both attributes.
void resolve(nb::handle cmd, Name& idx_name, Name& name, const char* what, nb::handle frames,
             nb::handle envs, nb::handle drive_ch) {
    nb::object idx, key, found;
    if (!host::optional_attr(cmd, idx_name.ptr(), idx)) return;
    if (!host::optional_attr(cmd, name.ptr(), key)) return;
    if (!view_get(frames, envs, key, found)) missing_tag(what, cmd, drive_ch);
    host::setattr(cmd, idx_name, host::getattr(found, idx_name));
}

void new_segment(nb::handle self, nb::handle probe_ch) {
    list_append(table_get(self, t::capture_count, probe_ch), host::to_int(0));
    list_append(table_get(self, t::capture_points, probe_ch), nb::list());
}

void record_capture(nb::handle self, nb::handle probe_ch, nb::handle width) {
    nb::object minus_one = host::to_int(-1);
    nb::object counts = table_get(self, t::capture_count, probe_ch);
    nb::object last = host::steal(PyObject_GetItem(counts.ptr(), minus_one.ptr()));
    nb::object bumped = host::steal(PyNumber_InPlaceAdd(last.ptr(), host::to_int(1).ptr()));
    if (PyObject_SetItem(counts.ptr(), minus_one.ptr(), bumped.ptr()) != 0) host::rethrow();
    nb::object points = table_get(self, t::capture_points, probe_ch);
    list_append(host::steal(PyObject_GetItem(points.ptr(), minus_one.ptr())), width);
}

nb::object capture_width(nb::handle cmd) {
    Py_ssize_t steps = PyObject_Length(cmd.ptr());
    if (steps < 0) host::rethrow();
    nb::object step = config(n::capture_step);
    double d;
    if (plain_double(step, d) && steps < (Py_ssize_t{1} << 53)) return num((double)steps * d);
    return mul(host::to_int(steps), step);
}

// The walk of _link_wave over one list.
void walk(nb::handle self, nb::handle drive_ch, nb::handle cmdq, Split& s) {
    State& st = state();
    nb::object frames = table_get(self, t::frame_symbol, drive_ch);
    nb::object envs = table_get(self, t::envelop_symbol, drive_ch);
    push_probe(s, new_record(Kind::p_waittrig, {fresh_tag(self)}));
    nb::object probe_ch = table_get(self, t::drive2probe, drive_ch);
    nb::object drive_delay = table_get(self, t::da_delay, drive_ch);
    nb::object probe_delay = table_get(self, t::ad_delay, probe_ch);
    new_segment(self, probe_ch);

    nb::handle capture_cls = st.cls[(int)Kind::capture], trig_cls = st.cls[(int)Kind::waittrig];
    nb::object it = host::steal(PyObject_GetIter(cmdq.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        resolve(cmd, n::frame_idx, n::frame, "frame", frames, envs, drive_ch);
        resolve(cmd, n::envelop_slice, n::envelop, "envelop", frames, envs, drive_ch);
        if (is_instance(cmd, capture_cls)) {
            nb::object width = capture_width(cmd);
            nb::object idle = new_record(Kind::playzero, {host::getattr(cmd, n::tag), width});
            host::setattr(cmd, n::tag, fresh_tag(self));
            push_drive(s, idle);
            push_probe(s, cmd);
            record_capture(self, probe_ch, width);
        } else if (is_instance(cmd, trig_cls)) {
            new_segment(self, probe_ch);
            nb::object wait = new_record(Kind::p_waittrig, {fresh_tag(self)});
            push_drive(s, cmd);
            push_probe(s, wait);
            if (truthy(drive_delay))
                push_drive(s, new_record(Kind::playzero, {fresh_tag(self), drive_delay}));
            if (truthy(probe_delay)) push_delay(s, self, probe_delay);
        } else {
            nb::object overhead = host::getattr(cmd, n::overhead);
            push_drive(s, cmd);
            push_delay(s, self, overhead);
        }
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object first = s.fused ? s.probe[0].cmd : nb::borrow(PyList_GET_ITEM(s.probe_list.ptr(), 0));
    push_probe(s, new_record(Kind::p_jump, {fresh_tag(self), host::getattr(first, n::tag)}));
}

// ---- probe delay merge --------------------------------------------------------------------------

// The run's total as the merge adds it (a QNumber counting with its float value) and the delay
// the merged command carries: the total itself, the QNumber when it is the only non-zero part,
// or a _QNumberSum that adds the parts again when it is packed.
bool run_delay(const std::vector<nb::object>& parts, nb::object& delay) {
    State& st = state();
    std::vector<nb::object> values;
    values.reserve(parts.size());
    bool has_q = false, all_float = true;
    size_t nonzero = 0, last_nonzero = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const nb::object& p = parts[i];
        nb::object v = p;
        if (is_instance(p, st.QNumber)) {
            has_q = true;
            v = host::steal(PyNumber_Float(p.ptr()));
        }
        if (!PyFloat_CheckExact(v.ptr())) all_float = false;
        else if (PyFloat_AS_DOUBLE(v.ptr()) != 0.0) {
            ++nonzero;
            last_nonzero = i;
        }
        values.push_back(v);
    }
    nb::object total;
    if (all_float && nonzero <= 1) {
        // The host's sum adds zeros to a single non-zero float exactly.
        total = nonzero ? values[last_nonzero] : (values.empty() ? host::to_int(0) : num(0.0));
    } else {
        nb::object list = host::steal(PyList_New((Py_ssize_t)values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            PyList_SET_ITEM(list.ptr(), (Py_ssize_t)i, nb::object(values[i]).release().ptr());
        total = host::steal(PyObject_CallOneArg(st.builtin_sum.ptr(), list.ptr()));
    }
    int nz = PyObject_RichCompareBool(total.ptr(), host::to_int(0).ptr(), Py_NE);
    if (nz < 0) host::rethrow();
    if (!nz) return false;
    if (!has_q) {
        delay = total;
    } else if (all_float && nonzero == 1 && is_instance(parts[last_nonzero], st.QNumber)) {
        delay = parts[last_nonzero];
    } else {
        nb::object tuple = host::steal(PyTuple_New((Py_ssize_t)parts.size()));
        for (size_t i = 0; i < parts.size(); ++i)
            PyTuple_SET_ITEM(tuple.ptr(), (Py_ssize_t)i, nb::object(parts[i]).release().ptr());
        auto* tp = reinterpret_cast<PyTypeObject*>(st.QNumberSum.ptr());
        delay = host::steal(PyBaseObject_Type.tp_new(tp, st.empty_tuple.ptr(), nullptr));
        host::setattr(delay, n::_parts, tuple);
    }
    return true;
}

// Merges the runs of delays of `entries` into a new queue and its symbol table.
void merge(nb::handle owner, const std::vector<ProbeEntry>& entries, nb::list& queue,
           nb::dict& symbol) {
    std::vector<nb::object> run;
    auto emit = [&](nb::handle cmd) {
        queue.append(cmd);
        map_tag(symbol, cmd, PyList_GET_SIZE(queue.ptr()) - 1);
    };
    for (const ProbeEntry& e : entries) {
        if (!e.cmd.is_valid()) {
            run.push_back(e.delay);
            continue;
        }
        nb::object delay;
        if (!run.empty() && run_delay(run, delay))
            emit(new_record(Kind::p_trigdelay, {fresh_tag(owner), delay}));
        emit(e.cmd);
        run.clear();
    }
    // A queue that does not end with a command leaves its last run out, as the merge closes runs
    // only at commands.
}

// The jump linking: ins_idx of every command with ins_idx and target, from its side's table.
void link(nb::handle queue, nb::handle symbol) {
    nb::object it = host::steal(PyObject_GetIter(queue.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw), idx, target;
        if (!host::optional_attr(cmd, n::ins_idx.ptr(), idx)) continue;
        if (!host::optional_attr(cmd, n::target.ptr(), target)) continue;
        host::setattr(cmd, n::ins_idx,
                      host::steal(PyObject_GetItem(symbol.ptr(), target.ptr())));
    }
    if (PyErr_Occurred()) host::rethrow();
}

// The Assembler is exactly the module's class, unchanged, and its dict shadows none of the
// split's steps.
bool fused_split(nb::handle self) {
    if (!assembler_mark().holds(self.ptr())) return false;
    nb::object dict = host::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    for (Name* name : {&n_link_wave, &n_optimize_drive_q, &n_optimize_probe_q, &n_link_jump}) {
        if (PyDict_GetItemWithError(dict.ptr(), name->ptr())) return false;
        if (PyErr_Occurred()) host::rethrow();
    }
    return true;
}

}  // namespace

nb::object link_wave(nb::handle self, const Args& a) {
    auto b = bind(a, "_link_wave", {{"drive_ch"}, {"cmdq"}});
    Split s;
    walk(self, b[0], b[1], s);
    return nb::make_tuple(s.drive, s.probe_list, s.drive_symbol, s.probe_symbol);
}

nb::object optimize_drive_q(nb::handle, const Args& a) {
    auto b = bind(a, "_optimize_drive_q", {{"queue"}, {"symbol"}});
    return nb::make_tuple(nb::handle(b[0]), nb::handle(b[1]));
}

nb::object optimize_probe_q(nb::handle self, const Args& a) {
    auto b = bind(a, "_optimize_probe_q", {{"queue"}});
    State& st = state();
    std::vector<ProbeEntry> entries;
    nb::object it = host::steal(PyObject_GetIter(b[0]));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        if (is_instance(cmd, st.cls[(int)Kind::p_trigdelay]))
            entries.push_back({nb::object(), host::getattr(cmd, n::delay)});
        else
            entries.push_back({cmd, nb::object()});
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::list queue;
    nb::dict symbol;
    merge(self, entries, queue, symbol);
    return nb::make_tuple(queue, symbol);
}

nb::object link_jump(nb::handle, const Args& a) {
    auto b = bind(a, "_link_jump", {{"drive_queue"}, {"probe_queue"}, {"drive_symbol"}, {"probe_symbol"}});
    if (!PyList_CheckExact(b[0]))
        host::raise(PyExc_TypeError, "_link_jump(): argument 'drive_queue' must be list, not %.200s",
                    Py_TYPE(b[0])->tp_name);
    link(b[0], b[2]);
    link(b[1], b[3]);
    return nb::make_tuple(nb::handle(b[0]), nb::handle(b[1]));
}

nb::object divide_cmd(nb::handle self, const Args& a) {
    auto b = bind(a, "divide_cmd", {{"ch_id"}, {"cmdq"}});
    if (fused_split(self)) {
        Split s;
        s.fused = true;
        walk(self, b[0], b[1], s);
        nb::list probe;
        nb::dict probe_symbol;
        merge(self, s.probe, probe, probe_symbol);
        link(s.drive, s.drive_symbol);
        link(probe, probe_symbol);
        return nb::make_tuple(s.drive, probe, s.drive_symbol, probe_symbol);
    }
    nb::object linked[4], drive[2], probe[2], queues[2];
    unpack(call_method(self, n_link_wave, {b[0], b[1]}), 4, linked);
    unpack(call_method(self, n_optimize_drive_q, {linked[0], linked[2]}), 2, drive);
    unpack(call_method(self, n_optimize_probe_q, {linked[1]}), 2, probe);
    unpack(call_method(self, n_link_jump, {drive[0], probe[0], drive[1], probe[1]}), 2, queues);
    return nb::make_tuple(queues[0], queues[1], drive[1], probe[1]);
}

}  // namespace chanasm::asm_
