// The Python module kelvane: what its sources share.
#ifndef KELVANE_PYTHON_BINDINGS_H
#define KELVANE_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include <string>

namespace kelvane_python {

// Each registers one part of the module on `m`.
void registerScaled(pybind11::module_ &m);   // File, Variable, read, write
void registerBuilders(pybind11::module_ &m); // create, stamp, history helpers
void registerLookups(pybind11::module_ &m);  // georegion
void registerTree(pybind11::module_ &m);     // tree

// Flushes Python's sys.stdout and sys.stderr. Called before library functions that print
// through C's streams or may end the process, so that what Python printed before comes
// first and is not lost when the process ends.
void flushPythonStreams();

// Raises kelvane.NetCDFError with `message` (throws pybind11::error_already_set).
[[noreturn]] void raiseNetCDFError(const std::string &message);

} // namespace kelvane_python

#endif // KELVANE_PYTHON_BINDINGS_H
