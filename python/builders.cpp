// The Python module kelvane: files built from CDL templates (ncdfFile) and the common
// global metadata (global_attrs).
#include "bindings.h"

#include <pybind11/stl.h>

#include <kelvane/cdl_utils.h>
#include <kelvane/global_attrs.h>

#include <netcdf.h>
#include <netcdf>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// What the library printed through C's and C++'s streams goes out before Python prints more.
void flushLibraryStreams()
{
    // Goes before the C streams: while std::cout is synchronised with C's streams it hands its
    // characters to stdout, so flushing stdout first could leave them waiting there.
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// Closes the builder's file; a failed close (the definitions could not be written out) is a
// netCDF failure.
void closeBuilt(ncdfFile &builder, const std::string &path)
{
    // Closed by hand rather than left to the destructor, because a destructor cannot report the
    // status. The exception below reaches the translator in module.cpp, which cuts off the file
    // and line that netCDF-C++ appends and raises NetCDFError with "closing PATH: " and netCDF's
    // reason.
    const int status = builder.close();
    if (status != NC_NOERR)
        throw netCDF::exceptions::NcException(status, ("closing " + path + ": " + nc_strerror(status)).c_str(),
                                              __FILE__, __LINE__);
}

// Names and lengths from a mapping {name: length} or a sequence of (name, length) pairs.
void collectDimensions(const py::object &dimensions, std::vector<std::string> &names, std::vector<size_t> &lengths)
{
    py::iterable pairs = py::isinstance<py::dict>(dimensions) ? py::iterable(dimensions.attr("items")())
                                                              : py::iterable(dimensions);
    for (py::handle pair : pairs) {
        // The cast throws for an item that is not a name with a length, and for a negative length,
        // since size_t cannot hold it.
        auto [name, length] = pair.cast<std::pair<std::string, size_t>>();
        names.push_back(kelvane_python::withoutNul(name, "a dimension name"));
        lengths.push_back(length);
    }
}

// Checks every argument and converts the dimensions before the builder runs, so a bad name or
// length raises while an old file at `path` is still as it was.
void create(const std::string &path, const std::string &templatePath, const py::object &dimensions)
{
    kelvane_python::withoutNul(path, "path");
    kelvane_python::withoutNul(templatePath, "template");
    // The expansion works on a copy that serves only for the file type check, and only when the
    // call returns true. The builder below gets `templatePath` as the caller wrote it and reports
    // a template it cannot find in its own words.
    std::string expandedTemplate = templatePath;
    if (kelvane::expandTemplatePath(expandedTemplate)) kelvane_python::regularInput(expandedTemplate);
    std::vector<std::string> names;
    std::vector<size_t> lengths;
    if (!dimensions.is_none()) collectDimensions(dimensions, names, lengths);
    // These pointers lead into the strings of `names`, so the loop runs only after `names` is
    // complete: adding a name later could move the strings and leave the pointers dangling.
    std::vector<const char *> cNames;
    for (const std::string &name : names) cNames.push_back(name.c_str());

    kelvane_python::flushPythonStreams();
    // Declared outside the block below because closeBuilt still needs it, and so that, when the
    // build throws, it is destroyed after the GIL has been taken back.
    ncdfFile builder;
    {
        py::gil_scoped_release unlocked; // the template is read, the file written
        // is_none() only compares pointers, so it may run without the GIL. None alone selects
        // cdlCreate: an empty dict takes the other branch with a count of 0.
        if (dimensions.is_none())
            builder.cdlCreate(path.c_str(), templatePath.c_str(), 0);
        else
            builder.cdlCreateDim(path.c_str(), templatePath.c_str(), cNames.data(), lengths.data(), names.size(), 0);
    }
    // Comes before the close, so the builder's printed account is out even when the close throws.
    flushLibraryStreams();
    closeBuilt(builder, path);
}

void stamp(const std::string &path, const std::string &history, const std::string &doi,
           const std::string &processingVersion)
{
    // The NUL check is the inner call because regularInput opens path.c_str(): "a.nc", a NUL and
    // "b" would be examined as "a.nc".
    kelvane_python::regularInput(kelvane_python::withoutNul(path, "path"));
    kelvane_python::flushPythonStreams();
    {
        py::gil_scoped_release unlocked; // the metadata file and the product are read
        set_global_attrs(path, history, doi, processingVersion);
    }
    flushLibraryStreams();
}

std::string history(const std::string &path)
{
    const std::string &file = kelvane_python::regularInput(kelvane_python::withoutNul(path, "path"));
    py::gil_scoped_release unlocked;
    // A failed open throws NcException, raised in Python as NetCDFError. The file closes when
    // `opened` is destroyed, after the returned string has been made.
    netCDF::NcFile opened(file, netCDF::NcFile::read);
    return get_history(&opened);
}

std::string callSequence(const py::object &argv)
{
    // The cast copies the arguments into C++ strings and throws if one is not text, for example a
    // number.
    const auto args =
        (argv.is_none() ? py::module_::import("sys").attr("argv") : argv).cast<std::vector<std::string>>();
    // Borrows from `args`, which is const and outlives the call, so the pointers hold until
    // call_sequence returns.
    std::vector<const char *> cArgs;
    for (const std::string &arg : args) cArgs.push_back(arg.c_str());
    return call_sequence(static_cast<int>(cArgs.size()), cArgs.data());
}

} // namespace

namespace kelvane_python {

void registerBuilders(py::module_ &m)
{
    m.def("create", &create, py::arg("path"), py::arg("template"), py::arg("dimensions") = py::none(),
          R"doc(Builds the netCDF-4 file `path` (replacing any old one) from the CDL template
file `template` (a leading "$NAME/" takes the directory from an environment
variable) and closes it; fill its variables afterwards with File(path, "w").
Without dimensions: the template's dimensions (ncdfFile::cdlCreate). With
dimensions, a dict {name: length} or (name, length) pairs in the order the
template uses them, 0 for unlimited: those instead, and the template's global
attributes with a generated product_name, date_created, history and
orbit_number (ncdfFile::cdlCreateDim).
The library prints its running account on standard output.
Raises TemplateError, with the builder's message, when the template cannot be
found or read or the builder refuses it, and NetCDFError when netCDF refuses a
definition or the file cannot be created or closed; a file the build had
created is closed, as far as it was built.
)doc");

    m.def("stamp", &stamp, py::arg("path"), py::arg("history") = "", py::arg("doi") = "",
          py::arg("processing_version") = "",
          R"doc(Writes the common global metadata on the existing file `path`
(set_global_attrs): every member of $QRDATAROOT/common/global_metadata.json,
then processing_version, the DOI (identifier_product_doi and its authority) and
history when given, and date_created. To keep the file's history and add this
run: stamp(path, history=get_history(path) + call_sequence()).
Raises MetadataError when QRDATAROOT is not set or the metadata file cannot be
read or is not a JSON object of strings, and NetCDFError when the file cannot
be opened or written.
)doc");

    m.def("get_history", &history, py::arg("path"),
          R"doc(The "history" global attribute of the file followed by "; ", ready for a new
entry; "" when the file has none. Raises NetCDFError when it cannot be read.
)doc");

    m.def("call_sequence", &callSequence, py::arg("argv") = py::none(),
          R"doc(A history entry for this run: a UTC time stamp, ":", then the last path
component of each argument (sys.argv when argv is None), each after a space.
)doc");
}

} // namespace kelvane_python
