// The Python module kelvane: a file's group tree as nested dicts, from the library's JSON
// document of it (tree_json), the same document as `kelvane dump --json`.
#include "bindings.h"

#include <pybind11/stl.h>

#include <kelvane/tree_json.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Lets the library write the tree as JSON text and has Python's own json module turn that text
// into objects, so the dict layout is decided by treeJson and not here.
py::object tree(const std::string &path, const std::vector<std::string> &data, bool physical)
{
    kelvane::TreeJsonOptions options;
    options.dataVariables = data;
    options.physical = physical;
    // The text is parsed at once and then dropped, so indentation would just make it longer.
    options.pretty = false;
    // Done while the GIL is still held, as are the path checks below; the block that releases it
    // must not touch Python objects.
    kelvane_python::flushPythonStreams();
    const std::string &file = kelvane_python::regularInput(kelvane_python::withoutNul(path, "path"));
    // Declared outside the block so that the text outlives the release of the GIL.
    std::string document;
    {
        // Other Python threads can run during the read. The destructor takes the GIL back at the
        // closing brace, also when treeJson throws, so the exception is translated with the GIL
        // held.
        py::gil_scoped_release unlocked; // the whole file may be read
        document = kelvane::treeJson(file, options);
    }
    // pybind11 decodes the text as UTF-8 to make the str argument. json.loads keeps the members of
    // an object in document order.
    return py::module_::import("json").attr("loads")(document);
}

} // namespace

namespace kelvane_python {

void registerTree(py::module_ &m)
{
    m.def("tree", &tree, py::arg("path"), py::arg("data") = std::vector<std::string>(), py::arg("physical") = false,
          R"doc(The group tree of the file at `path` as nested dicts, the document of
`kelvane dump --json` (schema: tree_json.schema.json):
  {"dimensions": {name: {"length": n, "unlimited": bool}},
   "variables": {name: {"type": t, "dimensions": [...], "attributes": {...},
                        "data": ...}},
   "attributes": {name: {"type": t, "data": ...}},
   "groups": {name: {...the same, for the group...}}}
in netCDF's order. A text attribute's data is a str, others a list of values;
NaN and infinities are the strings "NaN", "Infinity", "-Infinity".
data: variables whose values come as nested lists, by full path ("/group/v")
or bare name (in any group); fill values are None. physical: those values as
netCDF4-python reads them (fill, missing and out-of-range values None, _Unsigned
honoured, scale_factor and add_offset applied).
Raises ValueError for a data name that chooses no variable, Error when
the file cannot be opened or read (the library's message); NetCDFError or
AllocationError, with the loader's "-E- " message, when a netCDF inquiry or an
allocation fails while loading.
)doc");
}

} // namespace kelvane_python
