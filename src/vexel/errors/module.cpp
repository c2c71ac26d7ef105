// tarvik.vexel._errors: stand-in for the platform's error classes that checker records name and
// the kernel raises. Each is an exception class called with one message text.
#include "host/register.hpp"

namespace {

constexpr const char* kModule = "tarvik.vexel._errors";

struct ErrorClass {
    const char* name;
    const char* doc;
};

constexpr ErrorClass kErrors[] = {
    {"TimingError",
     "TimingError(message)\n--\n\nA program breaks one of the instrument's timing rules. Called "
     "with one message text that names the statement."},
    {"PlayError",
     "PlayError(message)\n--\n\nA play statement cannot be played as written. Called with one "
     "message text that names the statement."},
    {"CaptureError",
     "CaptureError(message)\n--\n\nA capture statement cannot be run as written. Called with one "
     "message text that names the statement."},
};

}  // namespace

NB_MODULE(_errors, mod) {
    nb::object bases = nb::make_tuple(nb::handle(PyExc_Exception));
    // The signature header of each docstring gives the class its __text_signature__ (inspect
    // finds none on the host's exception classes).
    for (const ErrorClass& e : kErrors) {
        host::ClassBuilder b(kModule, e.name, e.doc);
        mod.attr(e.name) = b.make((PyObject*)&PyType_Type, bases);
    }
}
