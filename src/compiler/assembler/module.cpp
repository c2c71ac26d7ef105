// Placeholder until the module's classes land.
#include <nanobind/nanobind.h>

NB_MODULE(assembler, m) { (void)m; }
