/*
 * Turns host errors into C++ throws and back: each raise helper sets the host's error indicator
 * and then throws nb::python_error, which carries that error up the C++ stack.
 * set_error_from_current_exception, run inside guard's catch block, either restores that error or
 * turns a C++ exception into a set host error.
 */
#include "host/errors.hpp"

#include <cstdarg>
#include <exception>
#include <new>
#include <stdexcept>

namespace host {

void raise(PyObject* type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // If formatting fails, no message is set here, and the error left by the failed call is the
    // one thrown below.
    PyObject* msg = PyUnicode_FromFormatV(fmt, ap);
    va_end(ap);
    if (msg) {
        PyErr_SetObject(type, msg);
        Py_DECREF(msg);
    }
    throw nb::python_error();
}

void raise_obj(PyObject* type, nb::handle value) {
    PyErr_SetObject(type, value.ptr());
    throw nb::python_error();
}

void raise_from(PyObject* type, nb::handle message, nb::handle cause) {
    nb::object exc = steal(PyObject_CallOneArg(type, message.ptr()));
    // PyException_SetCause steals its reference, so a new reference is taken from the borrowed
    // cause first.
    PyException_SetCause(exc.ptr(), nb::borrow(cause).release().ptr());
    raise_obj(type, exc);
}

void rethrow() {
    // A null result with no error set would leave python_error nothing to carry, so a SystemError
    // is put in its place.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw nb::python_error();
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrowing the exception in flight lets the handlers sort it by type; with no exception
        // in flight this rethrow ends in std::terminate.
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (nb::builtin_exception& e) {
        // nanobind's typed exceptions (type_error, value_error, ...) map to their host classes.
        PyObject* type = PyExc_RuntimeError;
        // clang-format off
        switch (e.type()) {
            case nb::exception_type::stop_iteration: type = PyExc_StopIteration; break;
            case nb::exception_type::index_error: type = PyExc_IndexError; break;
            case nb::exception_type::key_error: type = PyExc_KeyError; break;
            case nb::exception_type::value_error: type = PyExc_ValueError; break;
            case nb::exception_type::type_error: type = PyExc_TypeError; break;
            case nb::exception_type::buffer_error: type = PyExc_BufferError; break;
            case nb::exception_type::import_error: type = PyExc_ImportError; break;
            case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
            default: break;
        }
        // clang-format on
        PyErr_SetString(type, e.what());
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

}  // namespace host
