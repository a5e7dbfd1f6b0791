// The Python module kelvane: what its sources share.
#ifndef KELVANE_PYTHON_BINDINGS_H
#define KELVANE_PYTHON_BINDINGS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace kelvane_python {

// Each registers one part of the module on `m`.
void registerScaled(pybind11::module_ &m);   // File, Variable, read, write
void registerBuilders(pybind11::module_ &m); // create, stamp, history helpers
void registerLookups(pybind11::module_ &m);  // RegionMask, georegion
void registerTree(pybind11::module_ &m);     // tree
void registerSampler(pybind11::module_ &m);  // GridSampler
void registerSwath(pybind11::module_ &m);    // bin, bin_box

// Flushes Python's sys.stdout and sys.stderr. Called before library functions that print
// through C's streams or may end the process, so that what Python printed before comes
// first and is not lost when the process ends.
void flushPythonStreams();

// `path` itself, checked that it is no FIFO, device or socket, which opening or reading
// could block on for ever (a FIFO without a writer); ValueError "PATH: not a regular file
// (a FIFO)" otherwise. A path that does not exist, or a directory, is left to the call that
// opens it to report.
const std::string &regularInput(const std::string &path);

// The value paired with `name` among `choices`; ValueError listing the names otherwise, as
// "WHAT must be "a", "b" or "c", not "NAME"".
template <typename T>
T chooseByName(const std::string &name, const char *what, std::initializer_list<std::pair<const char *, T>> choices)
{
    std::string names;
    size_t index = 0;
    for (const auto &[key, value] : choices) {
        if (name == key) return value;
        const char *separator = index == 0 ? "" : index + 1 == choices.size() ? " or " : ", ";
        names += std::string(separator) + "\"" + key + "\"";
        ++index;
    }
    throw pybind11::value_error(std::string(what) + " must be " + names + ", not \"" + name + "\"");
}

// Latitudes and longitudes broadcast together (numpy's rules) as C-contiguous arrays of T,
// converted only where they are not so already; TypeError for what is not numbers.
template <typename T>
std::pair<pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>,
          pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>>
broadcastPositions(const pybind11::object &lat, const pybind11::object &lon)
{
    using Positions = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;
    pybind11::tuple both = pybind11::module_::import("numpy").attr("broadcast_arrays")(lat, lon);
    Positions lats = Positions::ensure(both[0]);
    Positions lons = Positions::ensure(both[1]);
    if (!lats || !lons) throw pybind11::type_error("lat and lon must be arrays of numbers");
    return {lats, lons};
}

// `text` itself; ValueError naming `what` when it holds a NUL character, which would end it
// early on its way to the C library (a path that names another file).
inline const std::string &withoutNul(const std::string &text, const char *what)
{
    if (text.find('\0') != std::string::npos)
        throw pybind11::value_error(std::string(what) + " holds a NUL character");
    return text;
}

// Raises kelvane.NetCDFError with `message` (throws pybind11::error_already_set).
[[noreturn]] void raiseNetCDFError(const std::string &message);

// The message of a netCDF-C++ exception without the source file and line of netCDF-C++
// that its what() appends ("\nfile: ncFile.cpp  line:88").
std::string netcdfMessage(const std::exception &e);

} // namespace kelvane_python

#endif // KELVANE_PYTHON_BINDINGS_H
