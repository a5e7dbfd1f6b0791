// The Python module kelvane: its manual page, its exceptions and its parts.
#include "bindings.h"

#include <kelvane/error.h>
#include <kelvane/failure_handler.h>
#include <kelvane/grid_sampler.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netcdf>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

// Becomes kelvane.__doc__, which help(kelvane) prints. As a raw string it needs no escapes for
// quotes or backslashes, and it ends at the first closing parenthesis followed by doc and a quote.
const char *const kManual = R"doc(libkelvane for Python: netCDF-4 science product files.

The module calls the C++ library libkelvane; values travel as numpy arrays.

    import kelvane
    sst = kelvane.read("product.nc", "geophysical_data/sst")   # float64, NaN = fill
    with kelvane.File("product.nc", "w") as f:
        f.variable("geophysical_data/sst").write(sst + 0.5)   # packed as the file says
    codes = kelvane.RegionMask("mask.nc").lookup(lat, lon)     # int8 region codes

READING PHYSICAL VALUES
    read(path, variable)          the whole variable, unpacked, fill values as NaN
    File(path).variable(name)     a Variable: read() whole or a hyperslab,
                                  scale_factor, add_offset, fill_value, shape ...
  Variables are named by their full path, "geophysical_data/sst". Values are
  read element for element as netCDF4-python's automatic mask and scale reads
  them: _FillValue (else netCDF's default fill), missing_value and values outside
  valid_range / valid_min / valid_max are masked (NaN, or the bad_value you
  pass), _Unsigned is honoured, scale_factor and add_offset are applied. String
  variables come back as arrays of str; enum, compound, opaque and vlen
  variables raise TypeError.

WRITING PACKED PHYSICAL VALUES
    write(path, variable, values)               packed as the file's attributes say
    File(path, "w").variable(name).write(values, start=None)
    Variable.set_packing(scale, offset, fill)   given packing (writes the attributes)
    File.define(name, type, dimensions)         a new variable, then set_packing
    File.define_product(group, product, dims)   a variable described by the product
                                                catalogue (packing, fill, valid range)
  Packed values are rounded, halves to even; NaN (and bad_value) and values
  outside the storage type become the fill value.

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
    RegionMask(path, variable="georegion")
        .lookup(lat, lon)        region codes of a mask held in memory
    georegion(mask, lat, lon)   the same, positions in single precision as
                                get_georegion takes them, each mask read once
  GridSampler also takes swath variables (2-D latitude and longitude): nearest
  pixel or bilinear between the four surrounding pixel centres.

BINNING SWATHS
    bin(paths, variables, resolution, box=None, method="mean", radius=5000)
                     granules onto one grid: mean, count, stddev per cell, or the
                     nearest pixel within radius metres; sums=True gives partial
                     sums to merge across processes (examples/bin_granules_dask.py)
    bin_box(paths, variable)    the granules' extent, bin's default box

ERRORS
  Failures raise Python exceptions carrying the library's own message; the
  interpreter and the module go on working after any number of them.
    Error (a RuntimeError)   the library's failures, with .category (its name:
                             "template", "netCDF", ...), .source_file and
                             .source_line (where the library reported it;
                             None where the library did not say)
      TemplateError          a CDL template not found, unreadable or refused
      NetCDFError            a failure of the netCDF library
      CatalogueError         the product catalogue cannot be found or read
      MetadataError          QRDATAROOT or the global metadata file
      RegionMaskError        a region mask that cannot be opened or used
      AllocationError        memory ran out
      StorageError           chunk cache or chunking settings refused
      GridSamplerError       a grid the sampler cannot use (category "grid")
  The library's other failures (a file it cannot open or read) raise Error
  itself, with category None. ValueError for values the library refuses, KeyError
  for names a file does not have. Where the C++ library ends the process on failure (its host programs
  rely on that), the module installs its failure handler instead: the call
  raises, and what the call held (open netCDF ids, memory) is released.

THREADS AND PROCESSES
  netCDF is not thread-safe: every call holds the GIL and calls into the library
  one at a time (only GridSampler and RegionMask lookups on a grid or mask held
  whole run without it).
  Scale out with processes (see examples/granule_region_stats.py, which runs on
  dask.distributed): each process opens its own files.

ENVIRONMENT
  QRDATAROOT      the data root: common/global_metadata.json (stamp), and the
                  product catalogue common/product_catalogue.json
  TARROW_CATALOGUE  another product catalogue file
)doc";

// The failure handler of the module: what the library printed before comes out first, then
// the failure travels as a C++ exception (kelvane::FatalError) to the binding, which raises
// it in Python.
void throwLibraryFailure(const kelvane_failure *failure)
{
    // std::cout goes first because it may pass its characters on to stdout, which the next call
    // then writes out.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // The exception unwinds through the binding that made the call, so its local objects are
    // destroyed and a released GIL is taken back before the translator below runs.
    kelvane::throwFatalError(failure);
}

// `name` serves twice: defineError creates the class under it, and errorClassFor later fetches the
// class from the module by the same name.
struct ErrorClass {
    kelvane_failure_category category;
    const char *name;
    const char *doc;
};

// One row is enough for a new category: the module's start-up makes a class from each row, and
// errorClassFor searches the same rows. The netCDF and grid sampler classes are absent because
// they are made separately at start-up and chosen by their own tests.
constexpr ErrorClass kErrorClasses[] = {
    {KELVANE_FAILURE_TEMPLATE, "TemplateError",
     "A CDL template that cannot be found or read, or that the builder refuses\n"
     "(the builder's message, with the template line where it gave up)."},
    {KELVANE_FAILURE_CATALOGUE, "CatalogueError",
     "The product catalogue cannot be located, read or parsed, or has members of\nthe wrong types."},
    {KELVANE_FAILURE_METADATA, "MetadataError",
     "QRDATAROOT is not set, or the global metadata file cannot be read or is not\na JSON object of strings."},
    {KELVANE_FAILURE_REGION_MASK, "RegionMaskError",
     "A region mask that cannot be opened or used (get_georegion's or RegionMask's\nmessage: no such variable, wrong dimensions, types, coordinates or bounds)."},
    {KELVANE_FAILURE_ALLOCATION, "AllocationError", "The library could not allocate the memory a call needs."},
    {KELVANE_FAILURE_STORAGE, "StorageError", "netCDF refused the chunk cache or the chunking asked for."},
};

// kelvane.Error, the base of every exception of the library's failures.
PyObject *errorBase = nullptr;

// Creates an exception class and adds it to the module. `base` must exist already, so Error itself
// has to be made before the classes derived from it.
PyObject *defineError(py::module_ &m, const char *name, PyObject *base, const char *doc)
{
    // Python requires the dotted form "module.class" here and takes the class's __module__ from
    // the part before the dot.
    const std::string qualified = std::string("kelvane.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (!type) throw py::error_already_set();
    // add_object takes a reference of its own for the module. The one from the creation above is
    // never given back, so the returned pointer, and with it errorBase, stays valid even if
    // someone deletes the module's attribute.
    m.add_object(name, py::handle(type));
    return type;
}

// The class of a library exception: GridSamplerError for the grid sampler's, else the class of
// its category; kelvane.Error for exceptions without a category or one without a class.
PyObject *errorClassFor(const kelvane::Error &error)
{
    // The classes are looked up by name in the module instead of being kept in variables. The
    // pointers returned from here are borrowed: the module's attribute keeps the class alive, and
    // callers must not release them.
    py::module_ module = py::module_::import("kelvane");
    // Tested before the category, so a sampler error gets its class whether or not it carries one.
    if (dynamic_cast<const kelvane::GridSamplerError *>(&error)) return module.attr("GridSamplerError").ptr();
    if (!error.category()) return errorBase;
    // Needs its own test because the table has no row for this category; without it a netCDF
    // failure from the handler would end as plain Error.
    if (*error.category() == KELVANE_FAILURE_NETCDF) return module.attr("NetCDFError").ptr();
    for (const ErrorClass &errorClass : kErrorClasses)
        if (errorClass.category == *error.category()) return module.attr(errorClass.name).ptr();
    // A category without a class still reaches Python: for a FatalError, raiseLibraryError stores
    // the category's name on the exception it raises.
    return errorBase;
}

// Raises a library exception as its Python class with its message; a failure that the failure
// handler received also says its category and where the library reported it.
void raiseLibraryError(const kelvane::Error &error)
{
    // The class is chosen first, for both kinds of error. Only a FatalError then needs an
    // exception object built by hand, since it carries details that belong to one failure and not
    // to its class.
    PyObject *type = errorClassFor(error);
    const auto *fatal = dynamic_cast<const kelvane::FatalError *>(&error);
    if (!fatal) {
        // No attributes are set here: the exception inherits `category`, `source_file` and
        // `source_line` from its class, where start-up put the defaults.
        PyErr_SetString(type, error.what());
        return;
    }
    // steal takes over the new reference from the call, so `raised` releases it at the end. The
    // call can fail itself, for instance on a message that is not valid UTF-8.
    py::object raised = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", error.what()));
    if (!raised) return; // the call's own exception is set
    // Set on this one object, where they hide the defaults of the class, so later exceptions of
    // the same class are unaffected.
    raised.attr("category") = kelvane_failure_category_name(fatal->category().value());
    raised.attr("source_file") = fatal->sourceFile();
    raised.attr("source_line") = fatal->sourceLine();
    // Python takes its own reference to the object, so it outlives `raised`.
    PyErr_SetObject(type, raised.ptr());
}

} // namespace

namespace kelvane_python {

// Returns its own argument, which lets calls be nested around a path. The reference is good only
// as long as the caller's string, so the result for a temporary must not be kept beyond the full
// expression.
const std::string &regularInput(const std::string &path)
{
    // Without blocking: a FIFO with no writer would otherwise hold the open itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing or unreadable file ends here without an error, so that the later open reports it
    // with the library's own message and exception class.
    if (fd < 0) return path;
    struct stat info;
    const bool checked = ::fstat(fd, &info) == 0;
    ::close(fd);
    // Only a type that was really read can refuse the path: when fstat fails, the path passes and
    // the later open decides.
    if (!checked || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return path;
    // The kind only completes the message: "/dev/null" gives "/dev/null: not a regular file (a
    // character device)".
    const char *kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                       : S_ISCHR(info.st_mode)  ? "a character device"
                       : S_ISBLK(info.st_mode)  ? "a block device"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : "not a plain file";
    throw pybind11::value_error(path + ": not a regular file (" + kind + ")");
}

// Runs Python code, so the caller must hold the GIL and call this before releasing it. An
// exception from a flush leaves through here and stops the caller before the library is reached.
void flushPythonStreams()
{
    py::module_ sys = py::module_::import("sys");
    // The streams are looked up on each call, so a replacement that the program has put in
    // sys.stdout is the one flushed.
    for (const char *name : {"stdout", "stderr"}) {
        py::object stream = sys.attr(name);
        // Python sets these to None when a process has no console, as under pythonw, and None has
        // no flush.
        if (!stream.is_none()) stream.attr("flush")();
    }
}

std::string netcdfMessage(const std::exception &e)
{
    const std::string what = e.what();
    // "NetCDF: Unknown file format\nfile: ncFile.cpp  line:88" is cut to "NetCDF: Unknown file
    // format". Without that mark find returns npos, and substr then keeps the whole text.
    return what.substr(0, what.find("\nfile: "));
}

void raiseNetCDFError(const std::string &message)
{
    // The Python error must be set before the throw, because error_already_set takes over the
    // error that is pending when it is constructed.
    PyErr_SetString(py::module_::import("kelvane").attr("NetCDFError").ptr(), message.c_str());
    throw py::error_already_set();
}

} // namespace kelvane_python

// Runs once per import, in an order that matters: the base class, its defaults, the derived
// classes, then the handler and the translator that use them, and last the functions and classes
// of the module's parts.
PYBIND11_MODULE(kelvane, m)
{
    m.doc() = kManual;
    errorBase = defineError(m, "Error", PyExc_RuntimeError,
                            "A failure of the library, with its message. Attributes: category, the name\n"
                            "of what failed (\"template\", \"netCDF\", \"catalogue\", \"metadata\",\n"
                            "\"region mask\", \"allocation\", \"storage\", ...); source_file and\n"
                            "source_line, where the library reported it (None where it did not say).");
    // Set on the base class, so every library exception has the three attributes and Python code
    // can read them without testing for them. Derived classes and single exceptions override them.
    for (const char *attribute : {"category", "source_file", "source_line"})
        py::handle(errorBase).attr(attribute) = py::none();
    // Static because the translator below is a lambda without captures and can reach only objects
    // of static duration; it also has to outlive this function, since the translator runs on later
    // calls.
    static py::exception<netCDF::exceptions::NcException> netcdfError(m, "NetCDFError", errorBase);
    m.attr("NetCDFError").attr("__doc__") =
        "A failure of the netCDF library (a file that cannot be opened, a read outside a\n"
        "variable, a definition the file refuses), with netCDF's message.";
    // Needed on the class because an NcException is raised with a message alone, so the exception
    // has no category of its own to show.
    m.attr("NetCDFError").attr("category") = "netCDF";
    for (const ErrorClass &error : kErrorClasses) {
        PyObject *type = defineError(m, error.name, errorBase, error.doc);
        // Gives the category also to exceptions raised without the failure handler, where
        // raiseLibraryError sets only the message.
        py::handle(type).attr("category") = kelvane_failure_category_name(error.category);
    }
    PyObject *gridError =
        defineError(m, "GridSamplerError", errorBase,
                    "A file, variable or grid that the grid sampler cannot use (the message says which\n"
                    "axis and what was found), or a failed read of a tile.");
    py::handle(gridError).attr("category") = "grid";
    // Every failure that would end the process raises instead (set once, at import, before
    // any thread of the module's users calls the library).
    kelvane_set_failure_handler(throwLibraryFailure);
    // The library refuses values with std::out_of_range and std::invalid_argument: both are
    // values the caller passed, a ValueError in Python.
    py::register_exception_translator([](std::exception_ptr thrown) {
        // The order of the handlers decides the class: the library's and netCDF's own types come
        // before the standard ones, so an exception that also derives from a standard type still
        // gets its specific class.
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const kelvane::Error &e) {
            raiseLibraryError(e);
        } catch (const netCDF::exceptions::NcException &e) {
            netcdfError(kelvane_python::netcdfMessage(e).c_str());
        } catch (const std::out_of_range &e) {
            // Without this handler pybind11's own translation would turn std::out_of_range into
            // IndexError.
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const std::invalid_argument &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const py::builtin_exception &) {
            // Must stand before std::runtime_error, from which this type derives: otherwise a
            // value_error thrown by the bindings would arrive as kelvane.Error. An exception
            // thrown again here goes on to pybind11's next translator, as does one that no handler
            // matches, such as std::bad_alloc, which becomes MemoryError.
            throw; // pybind11's own (ValueError, TypeError, ...), raised as they are
        } catch (const py::error_already_set &) {
            // Already holds a Python exception, for example the one set by raiseNetCDFError;
            // passing it on keeps its class and traceback.
            throw;
        } catch (const std::runtime_error &e) {
            // Any other failure (of the standard library, say): kelvane.Error, without a
            // category.
            PyErr_SetString(errorBase, e.what());
        }
    });
    // All six add to the same `m`. A function name used by two of them would become overloads of
    // one Python function, tried in the order of these calls.
    kelvane_python::registerScaled(m);
    kelvane_python::registerBuilders(m);
    kelvane_python::registerLookups(m);
    kelvane_python::registerTree(m);
    kelvane_python::registerSampler(m);
    kelvane_python::registerSwath(m);
}
