// tarvik.vexel._errors: stand-in for the platform's error classes that checker records name and
// the kernel raises. Each is an exception class called with one message text.
#include <string>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(_errors, mod) {
    const char* module = PyUnicode_AsUTF8(mod.attr("__name__").ptr());
    if (!module) throw nb::python_error();
    for (const char* name : {"TimingError", "PlayError", "CaptureError"}) {
        std::string qualified = std::string(module) + "." + name;
        PyObject* cls = PyErr_NewException(qualified.c_str(), PyExc_Exception, nullptr);
        if (!cls) throw nb::python_error();
        nb::object keep = nb::steal(cls);
        if (PyObject_SetAttrString(mod.ptr(), name, cls) != 0) throw nb::python_error();
    }
}
