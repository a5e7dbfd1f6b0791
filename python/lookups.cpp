// The Python module kelvane: region masks (kelvane::RegionMask) over arrays of positions.
#include "bindings.h"

#include <pybind11/numpy.h>

#include <kelvane/region_mask.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Whether `value` is a numpy array (or scalar) of single-precision floats.
bool isSinglePrecision(const py::object &value)
{
    // Compares the dtype by identity: numpy has one object for native float32, so float32 in the
    // other byte order is not recognised here and takes the float64 way.
    return py::isinstance<py::array>(value) && py::array(value).dtype().is(py::dtype::of<float>());
}

// Backs the Python class RegionMask and the single mask behind georegion. Its methods are const,
// and copies share one loaded mask through the shared_ptr, so copying a Mask reads nothing again.
class Mask {
public:
    // The path is checked for a NUL and then for its file type before load opens it. A throw from
    // either check or from the load means that no Mask exists, so the methods can use mask_
    // without testing it.
    Mask(const std::string &path, const std::string &variable, std::size_t memoryBudget)
        : path_(path), variable_(variable), memoryBudget_(memoryBudget),
          mask_(load(kelvane_python::regularInput(kelvane_python::withoutNul(path, "path")),
                     options(variable, memoryBudget)))
    {}

    // Codes at the positions, taken as float32 when both arrays are float32 (no copy), else
    // as float64; a float32 position widened to float64 gives the same code.
    py::array_t<std::int8_t> lookup(const py::object &lat, const py::object &lon) const
    {
        // Both must be float32. With a float32 latitude and a float64 longitude of 179.99999999,
        // the single-precision way would round the longitude to 180, as floats there lie about
        // 0.000015 apart. Mixed input therefore goes to float64, as do lists and integers.
        if (isSinglePrecision(lat) && isSinglePrecision(lon)) return codesAt<float>(lat, lon);
        return codesAt<double>(lat, lon);
    }

    const std::string &path() const { return path_; }
    const std::string &variable() const { return variable_; }
    std::size_t memoryBudget() const { return memoryBudget_; }
    // Rows are the latitudes and columns the longitudes, the order in which Python sees the pair.
    std::pair<std::size_t, std::size_t> shape() const { return {mask_->rows(), mask_->columns()}; }
    py::dict bounds() const
    {
        // A new dict on each call, so a caller who changes it does not change the mask.
        py::dict d;
        d["lat_min"] = mask_->latitudeMin();
        d["lat_max"] = mask_->latitudeMax();
        d["lon_min"] = mask_->longitudeMin();
        d["lon_max"] = mask_->longitudeMax();
        return d;
    }
    bool tiled() const { return mask_->tiled(); }
    std::size_t cachedBytes() const { return mask_->cachedBytes(); }

private:
    // Loading reads the mask file: without the GIL.
    static std::shared_ptr<const kelvane::RegionMask> load(const std::string &path,
                                                           const kelvane::RegionMaskOptions &options)
    {
        py::gil_scoped_release unlocked;
        return std::make_shared<kelvane::RegionMask>(path, options);
    }

    static kelvane::RegionMaskOptions options(const std::string &variable, std::size_t memoryBudget)
    {
        // Starts from the library's defaults and sets two members; the others keep their default
        // values.
        kelvane::RegionMaskOptions o;
        o.variable = variable;
        o.memoryBudget = memoryBudget;
        return o;
    }

    // Turns the positions into two flat arrays of equal length and fills a third, where out[i]
    // belongs to la[i] and lo[i]. Latitudes of shape (2, 1) with longitudes of shape (3,)
    // broadcast to (2, 3): n is 6, and out[4] is the code for the second latitude and the second
    // longitude.
    template <typename T>
    py::array_t<std::int8_t> codesAt(const py::object &lat, const py::object &lon) const
    {
        const auto [lats, lons] = kelvane_python::broadcastPositions<T>(lat, lon);
        // Two plain numbers broadcast to no dimensions: the shape is then empty, n is 1 and the
        // result is a zero-dimensional array. An empty input gives n = 0 and an empty result.
        const std::vector<py::ssize_t> shape(lats.shape(), lats.shape() + lats.ndim());
        py::array_t<std::int8_t> codes(shape);
        // The pointers are taken while the GIL is held, since access to the arrays may raise a
        // Python error. `lats`, `lons` and `codes` own the memory and must live until lookupMany
        // returns.
        const T *la = lats.data();
        const T *lo = lons.data();
        std::int8_t *out = codes.mutable_data();
        const std::size_t n = static_cast<std::size_t>(lats.size());
        // A mask held whole answers without netCDF, so other Python threads may run
        // meanwhile; a tiled one reads the file, and netCDF is not thread-safe.
        if (mask_->tiled()) {
            mask_->lookupMany(la, lo, n, out);
        } else {
            // Confined to this block, so the GIL is held again before `lats` and `lons` drop their
            // references at the end of the method.
            py::gil_scoped_release unlocked;
            mask_->lookupMany(la, lo, n, out);
        }
        return codes;
    }

    // Kept as the caller gave them, because pickling sends these values and not the mask's cells.
    std::string path_, variable_;
    std::size_t memoryBudget_;
    std::shared_ptr<const kelvane::RegionMask> mask_;
};

// The one mask of kelvane.georegion, as get_georegion keeps one per process: the first
// mask it reads stays, and a later call naming another file is refused. A mask that could
// not be read is not kept, so the next call may name another.
const Mask &maskFor(const std::string &path)
{
    // Empty until a first mask has been read. Nothing resets it, and the reference returned below
    // leads into it.
    static std::optional<std::pair<std::string, Mask>> loaded;
    // Two spellings of one path give one key: with /data as the working directory, "x/../mask.nc"
    // and "mask.nc" both become "/data/mask.nc". This works on the text alone, so a symbolic link
    // and its target count as two files, and a relative path depends on the working directory at
    // the time of the call.
    const std::string key =
        std::filesystem::absolute(kelvane_python::withoutNul(path, "mask")).lexically_normal().string();
    if (!loaded) loaded.emplace(key, Mask(path, "georegion", kelvane::RegionMaskOptions().memoryBudget));
    // Also runs after the first load, where the stored key is the one just computed, so the test
    // passes.
    if (loaded->first != key)
        throw py::value_error("georegion keeps one mask per process: " + loaded->first + " is loaded, not " + key +
                              " (kelvane.RegionMask reads any number)");
    return loaded->second;
}

py::array_t<std::int8_t> georegion(const std::string &mask, const py::object &lat, const py::object &lon)
{
    // Positions in single precision, as get_georegion takes them.
    const py::module_ numpy = py::module_::import("numpy");
    // Lists and float64 arrays are rounded here; an array that is already float32 is passed on
    // without a copy. Both arguments then satisfy isSinglePrecision, so lookup takes its float
    // way.
    const py::object single = numpy.attr("float32");
    return maskFor(mask).lookup(numpy.attr("asarray")(lat, single), numpy.attr("asarray")(lon, single));
}

} // namespace

namespace kelvane_python {

void registerLookups(py::module_ &m)
{
    // The default budget comes from RegionMaskOptions, as it does in maskFor, so both ways of
    // opening a mask keep the same limit unless the caller names another.
    py::class_<Mask>(m, "RegionMask", R"doc(
RegionMask(path, variable="georegion", memory_budget=256 MiB)

A region mask held in memory (kelvane::RegionMask): the code of the nearest cell
at latitude/longitude positions, as get_georegion gives it. variable: the mask
variable, a name in the root group or a full path; signed bytes on a latitude
and a longitude dimension (in that order) with coordinate variables, evenly
spaced. The mask reaches the outer edges of its outermost cells, or the
geospatial_lat_min/_max and geospatial_lon_min/_max global attributes where the
file has them; a longitude outside it is tried one turn (360 degrees) east, then
west, so any longitude convention works. A mask packed with scale_factor or
add_offset gives its physical values (a masked cell gives 0). Any number of
masks may be open at once. A pickled mask travels as its path,
variable and budget, and is read again where it is unpickled (a Dask worker).
A mask of at most memory_budget bytes (one per cell) is read whole and the file
closed (lookups then run without the GIL, from any thread); a larger one is read
in tiles kept in a cache of that size.
Raises RegionMaskError for a mask it cannot use, naming the cause.
)doc")
        .def(py::init<const std::string &, const std::string &, std::size_t>(), py::arg("path"),
             py::arg("variable") = "georegion", py::arg("memory_budget") = kelvane::RegionMaskOptions().memoryBudget)
        .def("lookup", &Mask::lookup, py::arg("lat"), py::arg("lon"),
             R"doc(Region codes (int8 array in the broadcast shape of lat and lon) at the
positions, in degrees: the value of the nearest cell, 0 outside the mask or for
a position that is not a number. float32 positions are taken as they are, any
other numbers as float64.
Raises RegionMaskError when a tile cannot be read.
)doc")
        .def(py::pickle(
            [](const Mask &mask) { return py::make_tuple(mask.path(), mask.variable(), mask.memoryBudget()); },
            [](const py::tuple &state) {
                // The indices follow the order of make_tuple above, and a change to one needs the
                // same change to the other. The public constructor runs again, so the file must be
                // readable where the mask is unpickled; a relative path is resolved against that
                // process's working directory.
                return Mask(state[0].cast<std::string>(), state[1].cast<std::string>(),
                            state[2].cast<std::size_t>());
            }))
        .def_property_readonly("path", &Mask::path, "The mask file's path, as given.")
        .def_property_readonly("variable", &Mask::variable, "The mask variable, as given.")
        .def_property_readonly("shape", &Mask::shape, "(latitudes, longitudes) of the mask.")
        .def_property_readonly("bounds", &Mask::bounds,
                               "The accepted bounds in degrees, inclusive: a dict of lat_min,\n"
                               "lat_max, lon_min and lon_max.")
        .def_property_readonly("tiled", &Mask::tiled, "False when the whole mask is held in memory.")
        .def_property_readonly("cached_bytes", &Mask::cachedBytes,
                               "Bytes of mask cells held now: the whole mask, or the cached tiles.");

    m.def("georegion", &georegion, py::arg("mask"), py::arg("lat"), py::arg("lon"),
          R"doc(Region codes (int8 array in the broadcast shape of lat and lon) of the
"georegion" variable of the mask file `mask` at each position, as get_georegion
gives them: RegionMask(mask).lookup on the positions rounded to single precision.
The first mask read is kept for the rest of the process, as get_georegion keeps
it; a later call naming another file raises ValueError (kelvane.RegionMask reads
any number of masks).
Raises RegionMaskError for a file that cannot be opened or a mask it cannot use.
)doc");
}

} // namespace kelvane_python
