// Queue splitting and linking: one drive channel's list becomes a drive queue and a probe queue
// (captures moved to the probe side, a probe delay per drive command, trigger segments with
// their capture statistics), the runs of probe delays are merged and jump targets linked.
//
// For an Assembler whose class is exactly the module's own, unchanged, divide_cmd walks the
// list once and merges the probe delays as it goes, without making the per-command delay
// records that the merge would drop: the queues, tables and statistics are the same.
#include <vector>

#include "compiler/chanasm/assembler.hpp"
#include "host/ops.hpp"
#include "host/typeinfo.hpp"

namespace chanasm::asm_ {

namespace {

Name n_link_wave("_link_wave"), n_optimize_drive_q("_optimize_drive_q"),
    n_optimize_probe_q("_optimize_probe_q"), n_link_jump("_link_jump");

void list_append(nb::handle list, nb::handle item) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), item.ptr()) != 0) host::rethrow();
        return;
    }
    host::call(list, n::append, {item});
}

// An entry of the probe queue while it is built: a command, or (fused walk) a bare delay.
struct ProbeEntry {
    nb::object cmd;    // null for a bare delay
    nb::object delay;  // the delay of a bare entry
    nb::object tag;    // the command's tag
};

struct Split {
    bool fused = false;
    nb::list drive;
    std::vector<Obj> drive_objs;  // the drive entries as read (fused walk)
    nb::dict drive_symbol;
    std::vector<ProbeEntry> probe;
    nb::list probe_list;  // unfused: the queue itself
    nb::dict probe_symbol;
};

void map_tag(nb::handle symbol, nb::handle tag, Py_ssize_t index) {
    if (PyDict_SetItem(symbol.ptr(), tag.ptr(), host::to_int(index).ptr()) != 0) host::rethrow();
}

// Appends a command and maps its tag (read from it) to its index.
void push_drive(Split& s, const Obj& cmd) {
    s.drive.append(cmd.self);
    map_tag(s.drive_symbol, cmd.get(n::tag), PyList_GET_SIZE(s.drive.ptr()) - 1);
    if (s.fused) {
        // linked after host code has run: the entry holds its command
        Obj held = cmd;
        if (!held.keep.is_valid()) held.keep = nb::borrow(cmd.self);
        s.drive_objs.push_back(std::move(held));
    }
}

void push_probe(Split& s, const Obj& cmd) {
    nb::object tag = cmd.get(n::tag);
    if (s.fused) {
        s.probe.push_back({nb::borrow(cmd.self), nb::object(), tag});
        return;
    }
    s.probe_list.append(cmd.self);
    map_tag(s.probe_symbol, tag, PyList_GET_SIZE(s.probe_list.ptr()) - 1);
}

// A new record: as an Obj whose reads go to its dict.
Obj made(nb::object cmd) {
    Obj o = own_obj(cmd);
    o.keep = std::move(cmd);
    return o;
}

void push_delay(Split& s, nb::handle owner, nb::handle delay) {
    if (s.fused) {
        s.probe.push_back({nb::object(), nb::borrow(delay), nb::object()});
        return;
    }
    push_probe(s, made(new_record(Kind::p_trigdelay, {fresh_tag(owner), delay})));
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

// cmd.<name> = value (straight into the dict of an own command: its class has no descriptor
// of these names).
void set_attr(const Obj& cmd, Name& name, nb::handle value) {
    if (nb::object d = cmd.dict(); d.is_valid()) {
        if (PyDict_SetItem(d.ptr(), name.ptr(), value.ptr()) != 0) host::rethrow();
        return;
    }
    host::setattr(cmd.self, name, value);
}

// Resolves cmd.<name> in the view and copies the found command's <idx_name> onto cmd, when cmd
// has both attributes.
void resolve(const Obj& cmd, Name& idx_name, Name& name, const char* what, nb::handle frames,
             nb::handle envs, nb::handle drive_ch) {
    nb::object idx, key, found;
    if (!cmd.has(idx_name, idx)) return;
    if (!cmd.has(name, key)) return;
    if (!view_get(frames, envs, key, found)) missing_tag(what, cmd.self, drive_ch);
    set_attr(cmd, idx_name, host::getattr(found, idx_name));
}

// The overhead of a drive command: the class's own value for the module's classes, read
// through the object for any other.
nb::object overhead_of(const Obj& cmd) {
    static PyObject* zero = PyFloat_FromDouble(0.0);  // kept for the process
    int kind = cmd.live();
    switch ((Kind)kind) {
        case Kind::playzero:
            return playzero_overhead_of(cmd);
        case Kind::playwave:
            return playwave_overhead_of(cmd);
        case Kind::drive_base:
        case Kind::frame:
        case Kind::resetf:
        case Kind::mov:
        case Kind::incphase:
        case Kind::wait:
        case Kind::jump:
        case Kind::jumpreg:
        case Kind::jumpjudge:
        case Kind::end:
            if (kind >= 0) return nb::borrow(zero);
            break;
        default:
            break;
    }
    return host::getattr(cmd.self, n::overhead);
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

// len(cmd): the class's own __len__ computed here for the module's own QInsCapture, with the
// host's checks of a __len__ result.
Py_ssize_t capture_len(const Obj& cmd) {
    if (cmd.live() != (int)Kind::capture) {
        Py_ssize_t n = PyObject_Length(cmd.self.ptr());
        if (n < 0) host::rethrow();
        return n;
    }
    nb::object n = capture_steps(cmd);
    Py_ssize_t v = PyLong_AsSsize_t(n.ptr());
    if (v == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            host::raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
        }
        host::rethrow();
    }
    if (v < 0) host::raise(PyExc_ValueError, "__len__() should return >= 0");
    return v;
}

nb::object capture_width(const Obj& cmd) {
    Py_ssize_t steps = capture_len(cmd);
    nb::object step = config(n::capture_step);
    double d;
    if (plain_double(step, d) && steps < (Py_ssize_t{1} << 53)) return num((double)steps * d);
    return host::mul(host::to_int(steps), step);
}

// True when len(cmd) is the module's own QInsCapture.__len__ (its class or a subclass that
// keeps it).
bool own_len(const Obj& cmd) {
    if (cmd.live() == (int)Kind::capture) return true;
    nb::handle capture_cls = state().cls[(int)Kind::capture];
    if (!host::isinstance(cmd.self, capture_cls)) return false;
    static Name len_name("__len__");
    nb::object mine = host::type_lookup(Py_TYPE(cmd.self.ptr()), len_name.ptr());
    nb::object theirs = host::type_lookup((PyTypeObject*)capture_cls.ptr(), len_name.ptr());
    return mine.ptr() == theirs.ptr();
}

// The capture width of command `place` of the list: len()'s ValueError for a width that comes
// to fewer than 0 capture steps, and its OverflowError for more steps than an index holds, are
// raised again (same class) naming the capture, its place and the widths accepted, with the
// configuration now in force; the error itself is kept as the cause.
nb::object capture_width_at(const Obj& cmd, Py_ssize_t place, nb::handle drive_ch) {
    try {
        return capture_width(cmd);
    } catch (const nb::python_error& e) {
        bool overflow = e.matches(PyExc_OverflowError);
        if ((!overflow && !e.matches(PyExc_ValueError)) || !own_len(cmd)) throw;
        nb::object original = nb::borrow(e.value());
        nb::object steps = capture_steps(cmd);
        int negative = PyObject_RichCompareBool(steps.ptr(), host::to_int(0).ptr(), Py_LT);
        if (negative < 0) host::rethrow();
        if (!negative && !overflow) throw;
        PyObject* cls = overflow ? PyExc_OverflowError : PyExc_ValueError;
        nb::object width = cmd.get(n::width);
        nb::object text = host::steal(PyUnicode_FromFormat(
            "%U at %zd in the list for channel %S (envelopes not counted): width %S comes to "
            "%S capture steps; accepted: widths of 0 to %S s, in capture steps of %S s",
            class_name(cmd.self).ptr(), place, drive_ch.ptr(), width.ptr(), steps.ptr(),
            config(n::max_capture_width).ptr(), config(n::capture_step).ptr()));
        host::raise_from(cls, text, original);
    }
}

// The walk of _link_wave over one list.
void walk(nb::handle self, nb::handle drive_ch, nb::handle cmdq, Split& s) {
    State& st = state();
    nb::object frames = table_get(self, t::frame_symbol, drive_ch);
    nb::object envs = table_get(self, t::envelop_symbol, drive_ch);
    push_probe(s, made(new_record(Kind::p_waittrig, {fresh_tag(self)})));
    nb::object probe_ch = table_get(self, t::drive2probe, drive_ch);
    nb::object drive_delay = table_get(self, t::da_delay, drive_ch);
    nb::object probe_delay = table_get(self, t::ad_delay, probe_ch);
    new_segment(self, probe_ch);

    nb::handle capture_cls = st.cls[(int)Kind::capture], trig_cls = st.cls[(int)Kind::waittrig];
    nb::object it = host::steal(PyObject_GetIter(cmdq.ptr()));
    Py_ssize_t place = -1;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        ++place;
        Obj o = own_obj(cmd);
        resolve(o, n::frame_idx, n::frame, "frame", frames, envs, drive_ch);
        resolve(o, n::envelop_slice, n::envelop, "envelop", frames, envs, drive_ch);
        int kind = o.live();
        bool capture = kind >= 0 ? kind == (int)Kind::capture : host::isinstance(cmd, capture_cls);
        bool trigger =
            !capture && (kind >= 0 ? kind == (int)Kind::waittrig : host::isinstance(cmd, trig_cls));
        if (capture) {
            nb::object width = capture_width_at(o, place, drive_ch);
            nb::object idle = new_record(Kind::playzero, {o.get(n::tag), width});
            set_attr(o, n::tag, fresh_tag(self));
            push_drive(s, made(idle));
            push_probe(s, o);
            record_capture(self, probe_ch, width);
        } else if (trigger) {
            new_segment(self, probe_ch);
            Obj wait = made(new_record(Kind::p_waittrig, {fresh_tag(self)}));
            push_drive(s, o);
            push_probe(s, wait);
            if (host::truth(drive_delay))
                push_drive(s, made(new_record(Kind::playzero, {fresh_tag(self), drive_delay})));
            if (host::truth(probe_delay)) push_delay(s, self, probe_delay);
        } else {
            nb::object overhead = overhead_of(o);
            push_drive(s, o);
            push_delay(s, self, overhead);
        }
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::object first =
        s.fused ? s.probe[0].cmd : nb::borrow(PyList_GET_ITEM(s.probe_list.ptr(), 0));
    push_probe(s, made(new_record(Kind::p_jump, {fresh_tag(self), host::getattr(first, n::tag)})));
}

// ---- probe delay merge --------------------------------------------------------------------------

// A run of probe delays, with what the merge needs to know of its parts as they come.
struct Run {
    std::vector<PyObject*> parts;  // borrowed from the entries
    size_t nonzero = 0, last = 0;
    bool all_float = true, has_q = false;
    void add(PyObject* p) {
        if (PyFloat_CheckExact(p)) {
            if (PyFloat_AS_DOUBLE(p) != 0.0) ++nonzero, last = parts.size();
        } else {
            all_float = false;
            int q = PyObject_IsInstance(p, state().QNumber.ptr());
            if (q < 0) host::rethrow();
            has_q = has_q || q;
        }
        parts.push_back(p);
    }
    void clear() { *this = Run(); }
};

// The run's total as the merge adds it (a QNumber counting with its float value) and the delay
// the merged command carries: the total itself, the QNumber when it is the only non-zero part,
// or a _QNumberSum that adds the parts again when it is packed. False when the total is 0.
bool run_delay(const Run& run, nb::object& delay) {
    State& st = state();
    if (run.parts.empty()) return false;
    if (run.all_float && run.nonzero <= 1) {
        // The host's sum adds zeros to a single non-zero float exactly.
        if (!run.nonzero) return false;
        delay = nb::borrow(run.parts[run.last]);
        return true;
    }
    // Filled by appending: host code runs between the items and must never meet an empty slot.
    nb::list list;
    size_t nonzero = 0, last = 0;
    for (size_t i = 0; i < run.parts.size(); ++i) {
        PyObject* p = run.parts[i];
        nb::object v = nb::borrow(p);
        if (run.has_q && !PyFloat_CheckExact(p) && host::isinstance(p, st.QNumber))
            v = host::steal(PyNumber_Float(p));
        int nz = PyObject_RichCompareBool(v.ptr(), host::to_int(0).ptr(), Py_NE);
        if (nz < 0) host::rethrow();
        if (nz) ++nonzero, last = i;
        if (PyList_Append(list.ptr(), v.ptr()) != 0) host::rethrow();
    }
    nb::object total = host::steal(PyObject_CallOneArg(st.builtin_sum.ptr(), list.ptr()));
    int nz = PyObject_RichCompareBool(total.ptr(), host::to_int(0).ptr(), Py_NE);
    if (nz < 0) host::rethrow();
    if (!nz) return false;
    if (!run.has_q) {
        delay = total;
    } else if (nonzero == 1 && host::isinstance(run.parts[last], st.QNumber)) {
        delay = nb::borrow(run.parts[last]);
    } else {
        nb::object tuple = host::steal(PyTuple_New((Py_ssize_t)run.parts.size()));
        for (size_t i = 0; i < run.parts.size(); ++i)
            PyTuple_SET_ITEM(tuple.ptr(), (Py_ssize_t)i, nb::borrow(run.parts[i]).release().ptr());
        auto* tp = reinterpret_cast<PyTypeObject*>(st.QNumberSum.ptr());
        delay = host::steal(PyBaseObject_Type.tp_new(tp, st.empty_tuple.ptr(), nullptr));
        host::setattr(delay, n::_parts, tuple);
    }
    return true;
}

// Merges the runs of delays of `entries` into a new queue and its symbol table.
void merge(nb::handle owner, const std::vector<ProbeEntry>& entries, nb::list& queue,
           nb::dict& symbol) {
    Run run;
    auto emit = [&](nb::handle cmd, nb::handle tag) {
        queue.append(cmd);
        map_tag(symbol, tag, PyList_GET_SIZE(queue.ptr()) - 1);
    };
    for (const ProbeEntry& e : entries) {
        if (!e.cmd.is_valid()) {
            run.add(e.delay.ptr());
            continue;
        }
        nb::object delay;
        if (run_delay(run, delay)) {
            nb::object tag = fresh_tag(owner);
            emit(new_record(Kind::p_trigdelay, {tag, delay}), tag);
        }
        emit(e.cmd, e.tag.is_valid() ? e.tag : own_obj(e.cmd).get(n::tag));
        run.clear();
    }
    // Runs are closed by commands only: delays after the last command are dropped.
}

void link_one(const Obj& o, nb::handle symbol) {
    nb::object idx, target;
    if (!o.has(n::ins_idx, idx)) return;
    if (!o.has(n::target, target)) return;
    set_attr(o, n::ins_idx, host::steal(PyObject_GetItem(symbol.ptr(), target.ptr())));
}

// The jump linking: ins_idx of every command with ins_idx and target, from its side's table.
void link(nb::handle queue, nb::handle symbol) {
    nb::object it = host::steal(PyObject_GetIter(queue.ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        link_one(own_obj(cmd), symbol);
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

nb::object link_wave(nb::handle self, const Bound& b) {
    Split s;
    walk(self, b[0], b[1], s);
    return nb::make_tuple(s.drive, s.probe_list, s.drive_symbol, s.probe_symbol);
}

nb::object optimize_drive_q(nb::handle, const Bound& b) {
    return nb::make_tuple(nb::handle(b[0]), nb::handle(b[1]));
}

nb::object optimize_probe_q(nb::handle self, const Bound& b) {
    State& st = state();
    std::vector<ProbeEntry> entries;
    nb::object it = host::steal(PyObject_GetIter(b[0].ptr()));
    while (PyObject* raw = PyIter_Next(it.ptr())) {
        nb::object cmd = nb::steal(raw);
        if (host::isinstance(cmd, st.cls[(int)Kind::p_trigdelay]))
            entries.push_back({nb::object(), host::getattr(cmd, n::delay), nb::object()});
        else
            entries.push_back({cmd, nb::object(), nb::object()});
    }
    if (PyErr_Occurred()) host::rethrow();
    nb::list queue;
    nb::dict symbol;
    merge(self, entries, queue, symbol);
    return nb::make_tuple(queue, symbol);
}

nb::object link_jump(nb::handle, const Bound& b) {
    host::require_list(b[0], "Assembler._link_jump", "drive_queue");
    link(b[0], b[2]);
    link(b[1], b[3]);
    return nb::make_tuple(nb::handle(b[0]), nb::handle(b[1]));
}

namespace {

// The probe queue and its table as _link_wave makes them, from the entries of a fused walk: a
// delay record for each bare delay.
void unfuse(nb::handle self, Split& s) {
    std::vector<ProbeEntry> entries = std::move(s.probe);
    s.fused = false;
    for (const ProbeEntry& e : entries) {
        if (!e.cmd.is_valid()) {
            push_probe(s, made(new_record(Kind::p_trigdelay, {fresh_tag(self), e.delay})));
            continue;
        }
        s.probe_list.append(e.cmd);
        map_tag(s.probe_symbol, e.tag, PyList_GET_SIZE(s.probe_list.ptr()) - 1);
    }
}

}  // namespace

nb::object divide_cmd(nb::handle self, const Bound& b) {
    nb::object linked[4];
    if (fused_split(self)) {
        Split s;
        s.fused = true;
        walk(self, b[0], b[1], s);
        if (fused_split(self)) {
            nb::list probe;
            nb::dict probe_symbol;
            merge(self, s.probe, probe, probe_symbol);
            for (const Obj& o : s.drive_objs) link_one(o, s.drive_symbol);
            link(probe, probe_symbol);
            return nb::make_tuple(s.drive, probe, s.drive_symbol, probe_symbol);
        }
        // A hook met in the walk changed the Assembler's class or dict: the steps after the walk
        // are looked up on it, as they are for any other Assembler.
        unfuse(self, s);
        linked[0] = s.drive, linked[1] = s.probe_list, linked[2] = s.drive_symbol,
        linked[3] = s.probe_symbol;
    } else {
        unpack(host::call(self, n_link_wave, {b[0], b[1]}), 4, linked);
    }
    nb::object drive[2], probe[2], queues[2];
    unpack(host::call(self, n_optimize_drive_q, {linked[0], linked[2]}), 2, drive);
    unpack(host::call(self, n_optimize_probe_q, {linked[1]}), 2, probe);
    unpack(host::call(self, n_link_jump, {drive[0], probe[0], drive[1], probe[1]}), 2, queues);
    return nb::make_tuple(queues[0], queues[1], drive[1], probe[1]);
}

}  // namespace chanasm::asm_
