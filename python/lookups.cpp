// The Python module kelvane: lookups over arrays of positions (the georegion mask).
#include "bindings.h"

#include <pybind11/numpy.h>

#include "geo_region.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace py = pybind11;

namespace {

// The library keeps one mask per process, loaded by its first lookup; this is that mask's
// path as an absolute path, empty until a lookup has loaded it.
std::string &loadedMask()
{
    static std::string path;
    return path;
}

std::string absolutePath(const std::string &path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// Refuses a second mask: the library would go on answering from the first one.
void useMask(const std::string &mask)
{
    const std::string wanted = absolutePath(kelvane_python::withoutNul(mask, "mask"));
    if (loadedMask().empty())
        set_georegion_filename(mask);
    else if (loadedMask() != wanted)
        throw py::value_error("this process has loaded the georegion mask " + loadedMask() +
                              "; the library keeps one mask per process, so " + mask + " cannot be used beside it");
}

py::array_t<std::int8_t> georegion(const std::string &mask, const py::object &lat, const py::object &lon)
{
    const auto [lats, lons] = kelvane_python::broadcastPositions<float>(lat, lon);
    useMask(mask);
    const std::vector<py::ssize_t> shape(lats.shape(), lats.shape() + lats.ndim());
    py::array_t<std::int8_t> codes(shape);
    const float *la = lats.data();
    const float *lo = lons.data();
    std::int8_t *out = codes.mutable_data();
    const py::ssize_t n = lats.size();
    if (n > 0) {
        kelvane_python::flushPythonStreams();
        for (py::ssize_t i = 0; i < n; ++i) out[i] = static_cast<std::int8_t>(get_georegion(la[i], lo[i]));
        std::cout.flush();
        std::fflush(stdout);
        loadedMask() = absolutePath(mask);
    }
    return codes;
}

} // namespace

namespace kelvane_python {

void registerLookups(py::module_ &m)
{
    m.def("georegion", &georegion, py::arg("mask"), py::arg("lat"), py::arg("lon"),
          R"doc(Region codes (int8 array in the broadcast shape of lat and lon) of the mask
file `mask` at each position (get_georegion): the value of the nearest cell, 0
outside the mask's bounds or for a position that is not a number. Positions are
taken in single precision; a longitude outside the mask's bounds is tried
one turn (360 degrees) east, then west, so any longitude convention works.
The library keeps one mask per process: the first lookup loads it (printing
"Loading the georegion file: PATH" on standard output); a later call with
another mask raises ValueError. Raises RegionMaskError, with the library's
"--Error--" message, when the mask is malformed (no georegion/lat/lon
variables, wrong dimensions or types): nothing is loaded then, and the next
call may use this mask or another. Raises NetCDFError when the mask cannot be
opened or read.
)doc");
}

} // namespace kelvane_python
