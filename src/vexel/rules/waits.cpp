// Wait-time computation: runs of overlapping nodes, each node's real wait time from its
// successor, and the module functions acq_olp_index, calculate_real_wait_time, order_process
// and order_unfxir.
#include "vexel/rules/rules.hpp"

namespace rules {

namespace {

nb::object get(nb::handle obj, Name& name) { return host::getattr(obj, name); }

// a - b with the host's arithmetic (plain C for small ints).
nb::object sub(nb::handle a, nb::handle b) {
    if (PyLong_CheckExact(a.ptr()) && PyLong_CheckExact(b.ptr())) {
        int oa = 0, ob = 0;
        long long x = PyLong_AsLongLongAndOverflow(a.ptr(), &oa);
        long long y = PyLong_AsLongLongAndOverflow(b.ptr(), &ob);
        long long r;
        if (!oa && !ob && !PyErr_Occurred() && !__builtin_sub_overflow(x, y, &r))
            return steal(PyLong_FromLongLong(r));
        if (PyErr_Occurred()) host::rethrow();
    }
    return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}

}  // namespace

std::vector<Run> overlap_runs(nb::handle ir_list) {
    std::vector<Run> runs;
    Py_ssize_t start = -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ir_list.ptr()); ++i) {
        nb::object node = nb::borrow(PyList_GET_ITEM(ir_list.ptr(), i));
        if (cats_of(node) & kOverlap) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= 2) runs.push_back(Run{start, i});
        start = -1;
    }
    return runs;  // a run still open at the end is not reported
}

// prev.real_wait_time = prev.wait_time - (deduction chosen by the class of cur). `known` is a
// node whose categories `known_cats` the caller already has.
static void set_real_wait_time(Py_ssize_t index, nb::handle ir_list, nb::handle known,
                               uint32_t known_cats) {
    nb::object cur = list_at(ir_list, index);
    uint32_t c = cur.ptr() == known.ptr() ? known_cats : cats_of(cur);
    nb::object prev = list_at(ir_list, index - 1);
    nb::object prev_wait = get(prev, n::wait_time);
    nb::object deduction = get(cur, (c & kOverlap) ? n::wait_time
                                    : (c & kFake)  ? n::irhead
                                                   : n::overhead);
    host::setattr(prev, n::real_wait_time, sub(prev_wait, deduction));
}

void calculate_real_wait_time(Py_ssize_t index, nb::handle ir_list) {
    set_real_wait_time(index, ir_list, nb::handle(), 0);
}

void order_process(nb::handle ir_list) {
    Py_ssize_t n = PyList_GET_SIZE(ir_list.ptr());
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        if (idx == 0) continue;
        nb::object node = list_at(ir_list, idx);
        uint32_t c = cats_of(node);
        if (c & (kUnfix | kPre)) continue;
        if (idx == n - 1) host::setattr(node, n::real_wait_time, get(node, n::wait_time));
        set_real_wait_time(idx, ir_list, node, c);
    }
    if (PyList_GET_SIZE(ir_list.ptr()) == 1) {
        nb::object only = list_at(ir_list, 0);
        host::setattr(only, n::real_wait_time, get(only, n::wait_time));
    }
}

namespace {

// ---- module functions

nb::object f_acq_olp_index(nb::handle, const Args& a) {
    nb::handle v[1];
    bind(a, "acq_olp_index", {&n::ir_list}, v, false, 0);
    require_list(v[0], "acq_olp_index", "ir_list");
    nb::list result;
    for (const Run& r : overlap_runs(v[0])) {
        nb::list group;
        for (Py_ssize_t i = r.begin; i < r.end; ++i) append(group, steal(PyLong_FromSsize_t(i)));
        append(result, group);
    }
    return result;
}

Name index_name{"index"};

// The arguments (index, ir_list) of fname: an int index as a position (IndexError when it does
// not fit one) and a list; ir_list is left in list.
Py_ssize_t bind_index_list(const Args& a, const char* fname, nb::handle& list) {
    nb::handle v[2];
    bind(a, fname, {&index_name, &n::ir_list}, v, false, 0);
    nb::object index = int_arg(v[0], fname, "index");
    require_list(v[1], fname, "ir_list");
    Py_ssize_t i = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
    if (i == -1 && PyErr_Occurred()) host::rethrow();
    list = v[1];
    return i;
}

nb::object f_calculate_real_wait_time(nb::handle, const Args& a) {
    nb::handle list;
    Py_ssize_t i = bind_index_list(a, "calculate_real_wait_time", list);
    calculate_real_wait_time(i, list);
    return nb::borrow(list);
}

nb::object f_order_process(nb::handle, const Args& a) {
    nb::handle v[1];
    bind(a, "order_process", {&n::ir_list}, v, false, 0);
    require_list(v[0], "order_process", "ir_list");
    order_process(v[0]);
    return nb::borrow(v[0]);
}

nb::object f_order_unfxir(nb::handle, const Args& a) {
    nb::handle list;
    Py_ssize_t i = bind_index_list(a, "order_unfxir", list);
    nb::object head = list_at(list, i);
    nb::object sub = get(head, n::ir_sub);
    nb::object copy = PyList_CheckExact(sub.ptr())
                          ? steal(PyList_GetSlice(sub.ptr(), 0, PyList_GET_SIZE(sub.ptr())))
                          : steal(PyObject_CallOneArg(state().copy_copy.ptr(), sub.ptr()));
    require_list(copy, "order_process", "ir_list");
    order_process(copy);
    return copy;
}

nb::object f_set_kernel(nb::handle, const Args& a) {
    static Name func("func");
    nb::handle v[1];
    bind(a, "set_kernel", {&func}, v, false, 0);
    return set_kernel(v[0]);
}

template <host::ArgsFn F>
PyObject* fn_tramp(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                   PyObject* kwnames) noexcept {
    return host::guard([&] {
        Args a{args, PyVectorcall_NARGS(nargsf), kwnames};
        return F(self, a).release().ptr();
    });
}

template <host::ArgsFn F>
void def_function(nb::module_& mod, const char* name) {
    auto* def = new PyMethodDef{name, (PyCFunction)(void (*)())fn_tramp<F>,
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
    nb::object modname = steal(PyUnicode_FromString(kModuleName));
    nb::object f = steal(PyCFunction_NewEx(def, nullptr, modname.ptr()));
    if (PyObject_SetAttrString(mod.ptr(), name, f.ptr()) != 0) host::rethrow();
}

}  // namespace

void bind_functions(nb::module_& mod) {
    def_function<f_acq_olp_index>(mod, "acq_olp_index");
    def_function<f_order_unfxir>(mod, "order_unfxir");
    def_function<f_order_process>(mod, "order_process");
    def_function<f_calculate_real_wait_time>(mod, "calculate_real_wait_time");
    def_function<f_set_kernel>(mod, "set_kernel");
}

}  // namespace rules
