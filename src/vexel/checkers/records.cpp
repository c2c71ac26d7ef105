// Error records: append_error builds a six-entry record [message, previous node, node, next
// node, error class, code] for a position of a list and appends it to a record list.
#include "vexel/checkers/checkers.hpp"

namespace checkers {

namespace {

// The code of a record when the caller gives none.
PyObject* default_code() {
    // Made once and kept for the process, so every record without a given code shares this one
    // string object.
    static nb::object* code = new nb::object(text("0x1000"));  // kept for the process
    return code->ptr();
}

}  // namespace

// PyTuple_Pack takes its own references, so a and b stay owned by the caller.
nb::object pair(nb::handle a, nb::handle b) {
    return host::steal(PyTuple_Pack(2, a.ptr(), b.ptr()));
}

void append_record(Py_ssize_t index, nb::handle ir_list, nb::handle error, nb::handle msg,
                   nb::handle error_type, nb::handle code) {
    // PyList_GET_SIZE does no type check, so ir_list must already be a list; the public callers
    // test this with require_list.
    Py_ssize_t n = PyList_GET_SIZE(ir_list.ptr());
    // A position at or past the end appends nothing.
    if (index >= n) return;
    nb::object prev, node, next;
    // Position 0 has None before it and the last position has None after it. A one-node list at
    // index 0 gives [msg, None, node, None, type, code].
    if (index == 0) {
        prev = nb::none();
        node = host::list_item(ir_list, 0);
        next = n >= 2 ? host::list_item(ir_list, 1) : nb::none();
    } else if (index < n - 1) {
        prev = host::list_item(ir_list, index - 1);
        node = host::list_item(ir_list, index);
        next = host::list_item(ir_list, index + 1);
    } else {
        prev = host::list_item(ir_list, index - 1);
        node = host::list_item(ir_list, index);
        next = nb::none();
    }
    // An unset handle means that no code was given, so the shared "0x1000" string is used. A
    // Python None passed in is a valid handle and is stored as None.
    PyObject* c = code.is_valid() ? code.ptr() : default_code();
    nb::object record = host::steal(PyList_New(6));
    PyObject* fields[6] = {msg.ptr(), prev.ptr(), node.ptr(), next.ptr(), error_type.ptr(), c};
    for (Py_ssize_t i = 0; i < 6; ++i) {
        // PyList_SET_ITEM steals a reference, so each field is increfed first, and the record owns
        // one reference to each.
        Py_INCREF(fields[i]);
        PyList_SET_ITEM(record.ptr(), i, fields[i]);
    }
    // If the append fails, the record is dropped together with its references and the host error
    // is passed on.
    if (PyList_Append(error.ptr(), record.ptr()) != 0) host::rethrow();
}

void append_error(Py_ssize_t index, nb::handle ir_list, nb::handle error, nb::handle msg,
                  nb::handle error_type, nb::handle code) {
    // The entry point for other files: it checks both lists before append_record sizes them
    // without a check.
    host::require_list(ir_list, "append_error", "ir_list");
    host::require_list(error, "append_error", "error");
    append_record(index, ir_list, error, msg, error_type, code);
}

namespace {

// append_error(index, ir_list, error, msg, error_type, error_code="0x1000") -> error
constexpr host::Param kAppendErrorParams[] = {{"index"}, {"ir_list"},    {"error"},
                                              {"msg"},   {"error_type"}, {"error_code", "'0x1000'"}};
constexpr host::Signature kAppendError{"append_error", kAppendErrorParams};

nb::object append_error_fn(const Bound& v) {
    // The index is converted before the lists are checked, so a bad index is reported first.
    Py_ssize_t index = int_index(v[0], "index");
    host::require_list(v[1], "append_error", "ir_list");
    host::require_list(v[2], "append_error", "error");
    // v[5] is error_code, which is "0x1000" when omitted, as set in the signature.
    append_record(index, v[1], v[2], v[3], v[4], v[5]);
    return nb::borrow(v[2]);
}

}  // namespace

void add_record_functions(nb::handle mod) {
    host::module_function<kAppendError, append_error_fn>(
        mod,
        "Appends an error record for the node at a position of a list: the list [msg, previous "
        "node, node, next node, error_type, error_code], None standing for a missing neighbour; "
        "nothing for a position at or past the end.\n\nindex: the position (a number, "
        "truncated; TypeError for no number); ir_list: the list holding the node; error: the "
        "record list; both exactly lists (TypeError otherwise). msg: the message; error_type: "
        "the error class raised for it; error_code: the code text.\n\nReturns error.");
}

}  // namespace checkers
