// Type version tags of the registered classes: a class whose tag is still the one it had at
// load has not been changed since, so the compile may pack its statements itself.
#include "compiler/assembler/face.hpp"
#include "host/typeinfo.hpp"

namespace asmface {

namespace {

unsigned current_tag(PyObject* cls) {
    return host::type_version(reinterpret_cast<PyTypeObject*>(cls));
}

}  // namespace

void record_tags() {
    State& st = state();
    st.tags.clear();
    for (PyObject* c : st.classes) st.tags.push_back(current_tag(c));
}

bool class_unmodified(int id) {
    State& st = state();
    unsigned t = st.tags[static_cast<size_t>(id)];
    return t != 0 && current_tag(st.classes[static_cast<size_t>(id)]) == t;
}

}  // namespace asmface
