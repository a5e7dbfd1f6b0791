// The Python module kelvane: swath binning (kelvane::SwathBinner) into numpy arrays.
#include "bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <kelvane/grid_sampler.h>
#include <kelvane/swath_bin.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Box = std::tuple<double, double, double, double>; // north, south, east, west

// Copies a row-major vector into a new rows x columns numpy array: element r * columns + c lands
// at [r, c]. `values` must hold at most rows * columns elements, because std::copy does not check
// the size of the target.
template <typename T>
py::array_t<T> gridArray(const std::vector<T> &values, std::size_t rows, std::size_t columns)
{
    py::array_t<T> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// The box that holds every granule's positions of `variable`, east continued past 180.
kelvane::GeoBox extentOf(const std::vector<std::string> &paths, const std::string &variable)
{
    std::vector<kelvane::GeoBox> boxes;
    for (const std::string &path : paths) {
        kelvane::SwathLayout layout;
        // The layout is looked up per granule, so files with different line and pixel counts can
        // be mixed. One granule without this swath stops the whole call with an exception that
        // names its path.
        if (!kelvane::findSwathLayout(kelvane_python::withoutNul(path, "path"), variable, layout))
            throw kelvane::GridSamplerError(kelvane::GridSamplerError::Cause::Grid,
                                            path + ": " + variable + " is not a swath");
        std::vector<double> lats, lons;
        kelvane::readSwathPositions(path, layout, lats, lons);
        // SwathGeolocation receives raw pointers into lats and lons, so both vectors must outlive
        // it; here the temporary ends with the statement, and just the box is kept.
        boxes.push_back(kelvane::SwathGeolocation(lats.data(), lons.data(), layout.lines, layout.pixels).extent());
    }
    return kelvane::enclosingBox(boxes);
}

// Unpacks the GeoBox into a plain tuple, in the same north, south, east, west order that bin()
// unpacks, so that Python can hand the result straight back as `box`.
Box binBox(const std::vector<std::string> &paths, const std::string &variable)
{
    const kelvane::GeoBox b = extentOf(paths, variable);
    return {b.north, b.south, b.east, b.west};
}

// Settles the options and the box first, derives the grid from the box, feeds the granules to one
// binner and then reads the results out per variable. The grid must be fixed before the first
// granule is added, since the binner is built on it.
py::dict bin(const std::vector<std::string> &paths, const std::vector<std::string> &variables, double resolution,
             const std::optional<Box> &box, const std::string &method, double radius,
             const std::map<std::string, std::size_t> &indices, bool sums)
{
    // Must come before the default box is worked out, which takes variables.front().
    if (variables.empty()) throw py::value_error("no variables to bin");
    kelvane::BinOptions options;
    options.method = kelvane_python::chooseByName<kelvane::BinMethod>(
        method, "method", {{"mean", kelvane::BinMethod::Mean}, {"nearest", kelvane::BinMethod::Nearest}});
    options.radiusMetres = radius;
    options.fixedIndices = indices;
    kelvane::GeoBox b;
    if (box) {
        std::tie(b.north, b.south, b.east, b.west) = *box;
        // A box across 180 degrees arrives with east below west. West 170 and east -170 become 170
        // and 190, a span of 20 degrees; without the shift the width would be negative. Equal
        // edges are left as they are.
        if (b.east < b.west) b.east += 360.0;
    } else {
        if (paths.empty()) throw py::value_error("no granules, and no box");
        // The first variable alone sets the default extent, even when several are binned.
        b = extentOf(paths, variables.front());
        // A NaN edge marks an extent without positions; it is turned into a ValueError here,
        // before a grid is computed from it.
        if (std::isnan(b.north)) throw py::value_error("no pixel of the granules has a position");
    }
    const kelvane::BinGrid grid = kelvane::binGridFor(b, resolution);
    kelvane::SwathBinner binner(grid, variables, options);
    // The granules go into the same binner, so its results are read after this loop and cover them
    // together.
    for (const std::string &path : paths) binner.addGranule(kelvane_python::withoutNul(path, "path"));

    py::dict out;
    std::vector<double> lat(grid.rows), lon(grid.columns), latBounds(2 * grid.rows), lonBounds(2 * grid.columns);
    for (std::size_t r = 0; r < grid.rows; ++r) {
        lat[r] = grid.latitude(r);
        // Bounds are stored in pairs, lower index first: row r fills elements 2r and 2r + 1.
        // Neighbouring rows get their common edge from the same latitudeEdge argument, so the two
        // copies are equal and leave no gap.
        latBounds[2 * r] = grid.latitudeEdge(static_cast<long long>(r));
        latBounds[2 * r + 1] = grid.latitudeEdge(static_cast<long long>(r) + 1);
    }
    for (std::size_t c = 0; c < grid.columns; ++c) {
        lon[c] = grid.longitude(c);
        lonBounds[2 * c] = grid.longitudeEdge(static_cast<long long>(c));
        lonBounds[2 * c + 1] = grid.longitudeEdge(static_cast<long long>(c) + 1);
    }
    // Without a base object pybind11 copies the data, so the arrays stay valid after the local
    // vectors are gone.
    out["lat"] = py::array_t<double>(lat.size(), lat.data());
    out["lon"] = py::array_t<double>(lon.size(), lon.data());
    out["lat_bounds"] = gridArray(latBounds, grid.rows, 2);
    out["lon_bounds"] = gridArray(lonBounds, grid.columns, 2);
    // Reports the grid's own edges, which can differ from the box asked for. Edge 0 is the south
    // and west side, so row 0 is the southernmost row and column 0 the westernmost column.
    out["box"] = Box{grid.latitudeEdge(static_cast<long long>(grid.rows)), grid.latitudeEdge(0),
                     grid.longitudeEdge(static_cast<long long>(grid.columns)), grid.longitudeEdge(0)};
    const std::size_t cells = grid.rows * grid.columns;
    for (std::size_t v = 0; v < binner.variables().size(); ++v) {
        py::dict d;
        // Tested before `sums`, which therefore has no effect with the nearest method.
        if (options.method == kelvane::BinMethod::Nearest) {
            d["value"] = gridArray(binner.nearestValues(v), grid.rows, grid.columns);
            d["distance"] = gridArray(binner.nearestDistances(v), grid.rows, grid.columns);
        } else if (sums) {
            // Raw sums can be added across separate calls, whereas means cannot. Counts 2 and 3
            // with sums 4 and 9 merge to 13 / 5 = 2.6, while averaging the two means, 2 and 3,
            // would give 2.5.
            d["count"] = gridArray(binner.counts(v), grid.rows, grid.columns);
            d["sum"] = gridArray(binner.sums(v), grid.rows, grid.columns);
            d["sum_squares"] = gridArray(binner.sumSquares(v), grid.rows, grid.columns);
        } else {
            std::vector<double> mean(cells), stddev(cells);
            // k is the flat row-major index, r * columns + c, the order that gridArray expects.
            for (std::size_t k = 0; k < cells; ++k) {
                mean[k] = binner.mean(v, k);
                stddev[k] = binner.stddev(v, k);
            }
            d["mean"] = gridArray(mean, grid.rows, grid.columns);
            d["count"] = gridArray(binner.counts(v), grid.rows, grid.columns);
            d["stddev"] = gridArray(stddev, grid.rows, grid.columns);
        }
        const kelvane::BinnedVariable &var = binner.variables()[v];
        d["units"] = var.units;
        d["long_name"] = var.longName;
        out[py::str(var.name)] = d;
    }
    return out;
}

} // namespace

namespace kelvane_python {

// The defaults are converted to Python objects once, at registration. A `box` of None reaches
// bin() as an empty optional and selects the extent of the granules.
void registerSwath(py::module_ &m)
{
    m.def("bin", &bin, py::arg("paths"), py::arg("variables"), py::arg("resolution"), py::arg("box") = py::none(),
          py::arg("method") = "mean", py::arg("radius") = 5000.0,
          py::arg("indices") = std::map<std::string, std::size_t>(), py::arg("sums") = false,
          R"doc(Bins the pixels of swath granules onto one latitude/longitude grid (kelvane bin).

paths: granule files; variables: full paths ("geophysical_data/chlor_a"), each
named in the result by the last part of its path; resolution: degrees; box:
(north, south, east, west), east below west across 180 degrees (default: the
granules' extent, bin_box); the grid's edges are multiples of the resolution.
method "mean": per variable {"mean", "count", "stddev"} (float64, int32,
float64; NaN without pixels; the population standard deviation), or with
sums=True the partial sums {"count", "sum", "sum_squares"} that add up across
granules (merge them, then mean = sum / count). method "nearest": per variable
{"value", "distance"}, the value of the pixel nearest to each cell centre within
radius metres and its squared chord distance on the unit sphere (inf for none).
Also "lat", "lon" (cell centres), "lat_bounds", "lon_bounds" and "box" (the
grid's outer edges). Raises GridSamplerError for a granule or variable it
cannot read, ValueError for a bad resolution, box or method.)doc");
    m.def("bin_box", &binBox, py::arg("paths"), py::arg("variable"),
          R"doc(The box (north, south, east, west) that holds every pixel of the granules'
variable, east continued past 180 across the meridian: the default box of bin().)doc");
}

} // namespace kelvane_python
