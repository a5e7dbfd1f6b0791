// The Python module kelvane: the grid sampler (kelvane::GridSampler) over arrays of
// positions.
#include "bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <kelvane/grid_sampler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Gives Python a class that looks up grid values at arrays of positions. The constructor checks
// the path, opens the grid with the GIL released and keeps the resulting kelvane::GridSampler for
// the object's lifetime. A sample call turns the method name into an enum, broadcasts latitudes
// and longitudes to one shape, allocates results of that shape and hands raw pointers to
// sampleMany. Whether the GIL is held during that call depends on whether the grid is tiled. The
// grid's description reaches Python as a dict that the helpers here build, and registerSampler
// binds it all to the module.
kelvane::SampleMethod sampleMethod(const std::string &name)
{
    return kelvane_python::chooseByName<kelvane::SampleMethod>(name, "method",
                                                               {{"nearest", kelvane::SampleMethod::Nearest},
                                                                {"bilinear", kelvane::SampleMethod::Bilinear},
                                                                {"edge", kelvane::SampleMethod::Edge}});
}

// The keys are what Python code sees, so renaming one breaks callers. The two edges are computed
// by the axis when the dict is built; the other entries are plain fields.
py::dict axisDict(const kelvane::GridAxis &axis)
{
    py::dict d;
    d["dimension"] = axis.dimension;
    d["coordinate"] = axis.coordinate;
    d["count"] = axis.count;
    d["first"] = axis.first;
    d["step"] = axis.step;
    d["global"] = axis.global;
    d["lower_edge"] = axis.lowerEdge();
    d["upper_edge"] = axis.upperEdge();
    return d;
}

// The containers put in here, such as the vector for tile_shape, become Python objects through the
// converters of pybind11/stl.h, so that include must stay although nothing names it.
py::dict descriptionDict(const kelvane::GridDescription &g)
{
    py::dict d;
    d["path"] = g.path;
    d["variable"] = g.variable;
    d["dimensions"] = g.dimensions;
    d["shape"] = g.shape;
    d["fixed_indices"] = g.fixedIndices;
    d["latitude"] = axisDict(g.latitude);
    d["longitude"] = axisDict(g.longitude);
    d["latitude_first"] = g.latitudeFirst;
    d["stored_type"] = g.storedType;
    d["unsigned"] = g.isUnsigned;
    d["scale_factor"] = g.scaleFactor;
    d["add_offset"] = g.addOffset;
    d["long_name"] = g.longName;
    d["units"] = g.units;
    d["flag_values"] = g.flagValues;
    d["flag_meanings"] = g.flagMeanings;
    d["swath"] = g.swath;
    // The swath keys exist only for a swath. Python code has to test d["swath"] before using them,
    // or it gets a KeyError.
    if (g.swath) {
        const kelvane::SwathLayout &s = g.swathLayout;
        d["swath_latitude"] = s.latitude;
        d["swath_longitude"] = s.longitude;
        d["swath_found_by"] = s.foundBy;
        // A bare list without names: the order north, south, east, west is part of the interface.
        d["swath_extent"] =
            std::vector<double>{g.swathExtent.north, g.swathExtent.south, g.swathExtent.east, g.swathExtent.west};
    }
    // Unlike the swath keys, these two are present for every grid, tiled or not.
    d["tiled"] = g.tiled;
    d["tile_shape"] = std::vector<std::size_t>{g.tileRows, g.tileColumns};
    return d;
}

class Sampler {
public:
    // openSampler and options are static because they run while sampler_ is still being
    // initialised. The path goes through withoutNul first, then regularInput, and the result of
    // the second is what gets opened.
    Sampler(const std::string &path, const std::string &variable,
            const std::map<std::string, std::size_t> &indices, std::size_t memoryBudget)
        : sampler_(openSampler(kelvane_python::regularInput(kelvane_python::withoutNul(path, "path")), variable,
                               options(indices, memoryBudget)))
    {}

    // Latitudes of shape (3, 1) and longitudes of shape (1, 4) broadcast to (3, 4), so n is 12 and
    // both result arrays have that shape. The method name is resolved before any array is made.
    py::object sample(const py::object &lat, const py::object &lon, const std::string &method, bool withStatus) const
    {
        const kelvane::SampleMethod how = sampleMethod(method);
        const auto [lats, lons] = kelvane_python::broadcastPositions<double>(lat, lon);
        const std::vector<py::ssize_t> shape(lats.shape(), lats.shape() + lats.ndim());
        py::array_t<double> values(shape);
        py::array_t<std::uint8_t> statuses(shape);
        // sampleMany writes SampleStatus elements straight into the uint8 array. With a four-byte
        // enum, 12 positions would write 48 bytes into a 12-byte buffer, so a change of the enum's
        // size must stop the build.
        static_assert(sizeof(kelvane::SampleStatus) == sizeof(std::uint8_t));
        // The raw pointers are taken while the GIL is held; the unlocked call below then touches
        // no Python object, only this memory, which the local arrays keep alive.
        const double *la = lats.data();
        const double *lo = lons.data();
        double *out = values.mutable_data();
        auto *status = reinterpret_cast<kelvane::SampleStatus *>(statuses.mutable_data());
        const std::size_t n = static_cast<std::size_t>(lats.size());
        // A grid held whole needs no netCDF call to answer, so other Python threads may run
        // meanwhile; a tiled one reads the file, and netCDF is not thread-safe.
        if (sampler_.description().tiled) {
            sampler_.sampleMany(how, la, lo, n, out, status);
        } else {
            py::gil_scoped_release unlocked;
            sampler_.sampleMany(how, la, lo, n, out, status);
        }
        // The statuses are computed in either case; without return_status they are simply dropped.
        if (withStatus) return py::make_tuple(values, statuses);
        return std::move(values);
    }

    py::dict description() const { return descriptionDict(sampler_.description()); }
    std::size_t cachedBytes() const { return sampler_.cachedBytes(); }

private:
    // Opening reads the axes and the variable's description: without the GIL.
    static kelvane::GridSampler openSampler(const std::string &path, const std::string &variable,
                                            const kelvane::GridSamplerOptions &options)
    {
        py::gil_scoped_release unlocked;
        // The GIL is taken back when the scope is left, also by an exception, so pybind11
        // translates a failed opening with the GIL held.
        return kelvane::GridSampler(path, variable, options);
    }

    static kelvane::GridSamplerOptions options(const std::map<std::string, std::size_t> &indices,
                                               std::size_t memoryBudget)
    {
        // Starts from the library's defaults, so an option not set here keeps its default.
        kelvane::GridSamplerOptions o;
        o.fixedIndices = indices;
        o.memoryBudget = memoryBudget;
        return o;
    }

    kelvane::GridSampler sampler_;
};

} // namespace

namespace kelvane_python {

void registerSampler(py::module_ &m)
{
    py::class_<Sampler> sampler(m, "GridSampler", R"doc(
GridSampler(path, variable, indices={}, memory_budget=256 MiB)

Values of a gridded variable at latitude/longitude positions (kelvane::GridSampler).
variable: its full path ("geophysical_data/sst"). indices: {dimension: index}
for every dimension other than latitude and longitude that is longer than 1
("time": 0). The axes are found by CF conventions; values are physical, masked
(_FillValue, missing_value, valid range) and unpacked as netCDF4-python does.
A grid of at most memory_budget bytes of doubles is read whole at construction
(lookups then run without the GIL); a larger one is read in tiles kept in a
cache of that size.
Raises GridSamplerError naming the cause for a grid it cannot use.
)doc");
    // The default memory_budget is read from GridSamplerOptions at registration and follows the
    // library. The figure in the docstring above is plain text and has to be changed by hand.
    sampler
        .def(py::init<const std::string &, const std::string &, const std::map<std::string, std::size_t> &,
                      std::size_t>(),
             py::arg("path"), py::arg("variable"), py::arg("indices") = std::map<std::string, std::size_t>(),
             py::arg("memory_budget") = kelvane::GridSamplerOptions().memoryBudget)
        .def("sample", &Sampler::sample, py::arg("lat"), py::arg("lon"), py::arg("method") = "nearest",
             py::arg("return_status") = false,
             R"doc(The values at the positions (arrays, broadcast together; degrees, any
longitude convention) as a float64 array of their shape, NaN where there is
none; with return_status, the pair (values, statuses), statuses a uint8 array
of VALUE, OFF_GRID or NO_VALUE. method:
  "nearest"   the cell that holds the position (on a boundary: the cell east
              or north of it)
  "bilinear"  between the four surrounding cell centres, as GDAL and scipy's
              RegularGridInterpolator weight them; neighbours without a value
              left out and the rest re-weighted
  "edge"      interp_gridvar's edge-weighted interpolation, for callers who
              must reproduce existing products
Raises GridSamplerError when a tile cannot be read.
)doc")
        .def_property_readonly("description", &Sampler::description,
                               "The variable, its axes and attributes, as a dict.")
        .def_property_readonly("cached_bytes", &Sampler::cachedBytes,
                               "Bytes of cell values held now: the whole grid, or the\n"
                               "cached tiles.");
    // The casts give plain Python ints, which compare directly with the uint8 statuses: statuses
    // == GridSampler.OFF_GRID is a mask of the positions with that status.
    sampler.attr("VALUE") = static_cast<int>(kelvane::SampleStatus::Value);
    sampler.attr("OFF_GRID") = static_cast<int>(kelvane::SampleStatus::OffGrid);
    sampler.attr("NO_VALUE") = static_cast<int>(kelvane::SampleStatus::NoValue);
}

} // namespace kelvane_python
