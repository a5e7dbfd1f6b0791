// The Python module kelvane: its manual page, its exceptions and its parts.
#include "bindings.h"

#include <netcdf>

#include <stdexcept>

namespace py = pybind11;

namespace {

const char *const kManual = R"doc(libkelvane for Python: netCDF-4 science product files.

The module calls the C++ library libkelvane; values travel as numpy arrays.

    import kelvane
    sst = kelvane.read("product.nc", "geophysical_data/sst")   # float64, NaN = fill
    with kelvane.File("product.nc", "w") as f:
        f.variable("geophysical_data/sst").write(sst + 0.5)   # packed as the file says
    codes = kelvane.georegion("mask.nc", lat, lon)             # int8 region codes

READING PHYSICAL VALUES
    read(path, variable)          the whole variable, unpacked, fill values as NaN
    File(path).variable(name)     a Variable: read() whole or a hyperslab,
                                  scale_factor, add_offset, fill_value, shape ...
  Variables are named by their full path, "geophysical_data/sst". Stored integers
  are unpacked as stored * scale_factor + add_offset (ScaledNcVar); elements equal
  to _FillValue come back as NaN, or as the bad_value you pass. Only _FillValue is
  masked, not valid_min/valid_max or missing_value.

WRITING PACKED PHYSICAL VALUES
    write(path, variable, values)               packed as the file's attributes say
    File(path, "w").variable(name).write(values, start=None)
    Variable.set_packing(scale, offset, fill)   given packing (writes the attributes)
    File.define(name, type, dimensions)         a new variable, then set_packing
    File.define_product(group, product, dims)   a variable described by the product
                                                catalogue (packing, fill, valid range)
  NaN (and bad_value) become the fill value; packed values outside the storage
  type become the fill value too.

BUILDING AND STAMPING FILES
    create(path, template, dimensions=None)  a file from a CDL template
    stamp(path, history="", doi="", processing_version="")
    get_history(path), call_sequence(argv=None)

INSPECTING FILES
    tree(path, data=(), physical=False)
                     the group tree as nested dicts (kelvane dump --json),
                     with the values of the variables named in data

LOOKUPS OVER ARRAYS OF POSITIONS
    GridSampler(path, variable, indices={})
        .sample(lat, lon, method="nearest")   values of a gridded variable:
                                 "nearest", "bilinear" (as GDAL and scipy) or
                                 "edge" (interp_gridvar's weights)
    georegion(mask, lat, lon)   region codes of a mask file

ERRORS
  Failures that the library reports (it throws, or returns a status) raise Python
  exceptions carrying the library's message: NetCDFError (a RuntimeError) for
  netCDF failures, GridSamplerError (a RuntimeError) for grids the sampler
  cannot use, ValueError for values the library refuses, KeyError for names a
  file does not have, RuntimeError otherwise.
  Some library functions END THE PROCESS with exit status 1 by design, after
  printing their message (that is how the host programs of the library rely on
  them failing): create(), stamp() and the first georegion() lookup on a
  malformed mask, among others. Their docstrings say so. Run them in a child
  process (multiprocessing, subprocess) where the caller must survive a failure.

THREADS AND PROCESSES
  netCDF is not thread-safe: every call holds the GIL and calls into the library
  one at a time (only GridSampler lookups on a grid held whole run without it).
  Scale out with processes (see examples/granule_region_stats.py, which runs on
  dask.distributed): each process opens its own files.

ENVIRONMENT
  QRDATAROOT      the data root: common/global_metadata.json (stamp), and the
                  product catalogue common/product_catalogue.json
  TARROW_CATALOGUE  another product catalogue file
)doc";

} // namespace

namespace kelvane_python {

void flushPythonStreams()
{
    py::module_ sys = py::module_::import("sys");
    for (const char *name : {"stdout", "stderr"}) {
        py::object stream = sys.attr(name);
        if (!stream.is_none()) stream.attr("flush")();
    }
}

std::string netcdfMessage(const std::exception &e)
{
    const std::string what = e.what();
    return what.substr(0, what.find("\nfile: "));
}

void raiseNetCDFError(const std::string &message)
{
    PyErr_SetString(py::module_::import("kelvane").attr("NetCDFError").ptr(), message.c_str());
    throw py::error_already_set();
}

} // namespace kelvane_python

PYBIND11_MODULE(kelvane, m)
{
    m.doc() = kManual;
    static py::exception<netCDF::exceptions::NcException> netcdfError(m, "NetCDFError", PyExc_RuntimeError);
    m.attr("NetCDFError").attr("__doc__") =
        "A failure of the netCDF library (a file that cannot be opened, a read outside a\n"
        "variable, a definition the file refuses), with netCDF's message.";
    // The library refuses values with std::out_of_range and std::invalid_argument: both are
    // values the caller passed, a ValueError in Python.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const netCDF::exceptions::NcException &e) {
            netcdfError(kelvane_python::netcdfMessage(e).c_str());
        } catch (const std::out_of_range &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const std::invalid_argument &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
    kelvane_python::registerScaled(m);
    kelvane_python::registerBuilders(m);
    kelvane_python::registerLookups(m);
    kelvane_python::registerTree(m);
    kelvane_python::registerSampler(m);
}
