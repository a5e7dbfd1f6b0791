// The Python module kelvane: files and their scaled variables (ScaledNcFile, ScaledNcVar),
// physical values in and out as numpy arrays.
#include "bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "scaled_nc_file.h"
#include "scaled_nc_group.h"
#include "scaled_nc_var.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Counts = std::vector<size_t>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An open file, shared by the File object and every Variable taken from it, so that a
// Variable never reaches a closed file (netCDF reuses the ids of closed files).
class OpenFile {
public:
    // Opens the file; NetCDFError naming the path when netCDF cannot.
    OpenFile(const std::string &path, netCDF::NcFile::FileMode mode)
        : path_(kelvane_python::withoutNul(path, "path"))
    {
        try {
            file_ = std::make_unique<ScaledNcFile>(path, mode);
        } catch (const netCDF::exceptions::NcException &e) {
            kelvane_python::raiseNetCDFError(path + ": " + kelvane_python::netcdfMessage(e));
        }
    }

    // The file; ValueError once it has been closed.
    ScaledNcFile &file() const
    {
        if (!file_) throw py::value_error("I/O operation on closed file " + path_);
        return *file_;
    }

    const std::string &path() const { return path_; }
    bool isOpen() const { return file_ != nullptr; }

    // Closes the file; it counts as closed even when netCDF's close fails (and raises).
    void close()
    {
        const std::unique_ptr<ScaledNcFile> file = std::move(file_);
        if (file) file->close();
    }

private:
    std::string path_;
    std::unique_ptr<ScaledNcFile> file_;
};

netCDF::NcFile::FileMode fileMode(const std::string &mode)
{
    return kelvane_python::chooseByName<netCDF::NcFile::FileMode>(mode, "mode",
                                                                  {{"r", netCDF::NcFile::read},
                                                                   {"w", netCDF::NcFile::write},
                                                                   {"create", netCDF::NcFile::newFile},
                                                                   {"replace", netCDF::NcFile::replace}});
}

// The names of a path "a/b/c", empty components (leading, doubled or trailing "/") left out.
std::vector<std::string> pathComponents(const std::string &path)
{
    kelvane_python::withoutNul(path, "a group or variable path");
    std::vector<std::string> names;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// The first `count` names joined by "/"; "/" when there are none.
std::string joinPath(const std::vector<std::string> &names, size_t count)
{
    std::string joined;
    for (size_t i = 0; i < count; ++i) joined += (i ? "/" : "") + names[i];
    return joined.empty() ? "/" : joined;
}

std::string normalizedPath(const std::string &path)
{
    const std::vector<std::string> names = pathComponents(path);
    return joinPath(names, names.size());
}

// The group at `path` ("" or "/" for the root); KeyError naming the first missing group.
ScaledNcGroup findGroup(const OpenFile &open, const std::string &path)
{
    const std::vector<std::string> names = pathComponents(path);
    ScaledNcGroup group(open.file());
    for (size_t i = 0; i < names.size(); ++i) {
        ScaledNcGroup child = group.getGroup(names[i]);
        if (child.isNull())
            throw py::key_error("no group " + names[i] + " in group " + joinPath(names, i) + " of " + open.path());
        group = child;
    }
    return group;
}

// Splits "group/path/name" into the group path and the last name; ValueError without a name.
std::pair<std::string, std::string> splitVariablePath(const std::string &fullPath)
{
    const std::vector<std::string> names = pathComponents(fullPath);
    if (names.empty()) throw py::value_error("a variable path needs a name, got \"" + fullPath + "\"");
    return {joinPath(names, names.size() - 1), names.back()};
}

std::vector<netCDF::NcDim> findDimensions(const ScaledNcGroup &group, const std::vector<std::string> &names,
                                          const std::string &path)
{
    std::vector<netCDF::NcDim> dims;
    for (const std::string &name : names) {
        netCDF::NcDim dim = group.getDim(name, netCDF::NcGroup::ParentsAndCurrent);
        if (dim.isNull())
            throw py::key_error("no dimension " + name + " visible from group " + group.getName(true) + " of " +
                                path);
        dims.push_back(dim);
    }
    return dims;
}

// A shape as Python writes it: "(2, 3)".
std::string shapeText(const Counts &shape)
{
    return py::str(py::tuple(py::cast(shape))).cast<std::string>();
}

// One variable of an open file, with the packing state of its ScaledNcVar.
class Variable {
public:
    Variable(std::shared_ptr<OpenFile> open, ScaledNcVar var, std::string fullPath)
        : open_(std::move(open)), var_(std::move(var)), fullPath_(std::move(fullPath))
    {}

    const std::string &path() const { return fullPath_; }
    std::string name() { return checked().getName(); }
    std::string storageType() { return checked().getType().getName(); }

    Counts shape()
    {
        Counts sizes;
        for (const netCDF::NcDim &dim : checked().getDims()) sizes.push_back(dim.getSize());
        return sizes;
    }

    std::vector<std::string> dimensions()
    {
        std::vector<std::string> names;
        for (const netCDF::NcDim &dim : checked().getDims()) names.push_back(dim.getName());
        return names;
    }

    double scaleFactor() { return checked().scaleFactor; }
    double addOffset() { return checked().addOffset; }
    double fillValue() { return checked().fillValue; }
    bool packingKnown() { return checked().scaleFactorsSet; }

    void loadPacking() { checked().getScaleFactorsFromFile(); }
    void setPacking(double scale, double offset, double fill) { checked().setScaleFactors(scale, offset, fill); }
    bool describe(int key) { return checked().populateScaleFactors(key); }

    py::array read(std::optional<Counts> start, std::optional<Counts> count, double badValue, const py::object &dtype)
    {
        ScaledNcVar &var = checked();
        const Counts full = shape();
        const Counts first = start.value_or(Counts(full.size(), 0));
        requireRank(first, "start");
        Counts sizes = count.value_or(Counts());
        if (!count)
            for (size_t i = 0; i < full.size(); ++i) sizes.push_back(first[i] < full[i] ? full[i] - first[i] : 0);
        requireRank(sizes, "count");
        var.assignBadValue(badValue);
        const py::dtype type = py::dtype::from_args(dtype);
        if (type.equal(py::dtype::of<float>()))
            return readInto<float>(var, first, sizes, start.has_value() || count.has_value());
        if (!type.equal(py::dtype::of<double>())) throw py::value_error("dtype must be float64 or float32");
        return readInto<double>(var, first, sizes, start.has_value() || count.has_value());
    }

    void write(const py::array &values, std::optional<Counts> start, double badValue)
    {
        ScaledNcVar &var = checked();
        if (start) requireRank(*start, "start");
        var.assignBadValue(badValue);
        if (values.dtype().equal(py::dtype::of<float>()))
            writeFrom<float>(var, values, start);
        else
            writeFrom<double>(var, values, start);
    }

private:
    ScaledNcVar &checked()
    {
        open_->file();
        return var_;
    }

    void requireRank(const Counts &entries, const char *what)
    {
        if (entries.size() != static_cast<size_t>(var_.getDimCount()))
            throw py::value_error(std::string(what) + " needs " + std::to_string(var_.getDimCount()) +
                                  " entries for " + fullPath_ + ", got " + std::to_string(entries.size()));
    }

    template <typename T>
    py::array readInto(ScaledNcVar &var, const Counts &start, const Counts &count, bool slab)
    {
        py::array_t<T> out(count);
        if (slab)
            var.getVar(start, count, out.mutable_data());
        else
            var.getVar(out.mutable_data());
        return std::move(out);
    }

    // The values go to the library as they are when they are C-contiguous of type T (no
    // copy); other arrays are converted once. Whole-variable writes need the variable's
    // shape, hyperslab writes one axis per dimension (their counts are the array's shape).
    template <typename T>
    void writeFrom(ScaledNcVar &var, const py::array &values, const std::optional<Counts> &start)
    {
        auto data = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(values);
        if (!data) throw py::type_error("values must be an array of numbers");
        const Counts arrayShape(data.shape(), data.shape() + data.ndim());
        if (start) {
            requireRank(arrayShape, "the values' shape");
            var.putVar(*start, arrayShape, data.data());
            return;
        }
        const Counts full = shape();
        const bool scalarFits = full.empty() && data.size() == 1;
        if (arrayShape != full && !scalarFits)
            throw py::value_error("values of shape " + shapeText(arrayShape) + " do not fit " + fullPath_ +
                                  " of shape " + shapeText(full));
        var.putVar(data.data());
    }

    std::shared_ptr<OpenFile> open_;
    ScaledNcVar var_;
    std::string fullPath_;
};

// A netCDF file opened through ScaledNcFile; a context manager.
class File {
public:
    File(const std::string &path, const std::string &mode)
        : open_(std::make_shared<OpenFile>(path, fileMode(mode)))
    {}

    const std::string &path() const { return open_->path(); }
    bool closed() const { return !open_->isOpen(); }
    void close() { open_->close(); }

    void addDimension(const std::string &name, size_t length, const std::string &groupPath)
    {
        findGroup(*open_, groupPath).addDim(name, length);
    }

    // An existing variable, its packing loaded from the file's attributes.
    Variable variable(const std::string &fullPath)
    {
        const auto [groupPath, name] = splitVariablePath(fullPath);
        ScaledNcVar var = findGroup(*open_, groupPath).getVar(name);
        if (var.isNull())
            throw py::key_error("no variable " + name + " in group " + groupPath + " of " + open_->path());
        var.getScaleFactorsFromFile();
        return Variable(open_, var, normalizedPath(fullPath));
    }

    Variable define(const std::string &fullPath, const std::string &type, const std::vector<std::string> &dimensions)
    {
        const auto [groupPath, name] = splitVariablePath(fullPath);
        ScaledNcGroup group = findGroup(*open_, groupPath);
        ScaledNcVar var =
            group.addVar(name, netCDF::NcType(group, type), findDimensions(group, dimensions, open_->path()));
        return Variable(open_, var, normalizedPath(fullPath));
    }

    Variable defineProduct(const std::string &groupPath, const std::string &product,
                           const std::vector<std::string> &dimensions, int key)
    {
        ScaledNcGroup group = findGroup(*open_, groupPath);
        ScaledNcVar var = newScaledNcVar(group, product, findDimensions(group, dimensions, open_->path()), key);
        return Variable(open_, var, normalizedPath(groupPath + "/" + product));
    }

private:
    std::shared_ptr<OpenFile> open_;
};

const char *const kBadValueDoc = "bad_value: what fill elements (and NaN) become on reading, and which value marks\n"
                                 "    a missing element on writing; NaN by default.\n";

} // namespace

namespace kelvane_python {

void registerScaled(py::module_ &m)
{
    py::class_<Variable>(m, "Variable", R"doc(
A variable of an open File, read and written in physical values.

Take one with File.variable(path), File.define(...) or File.define_product(...).
It uses the library's ScaledNcVar: stored integers are unpacked with scale_factor
and add_offset; fill elements read as bad_value (NaN by default). A Variable is
usable while its File is open; afterwards every call raises ValueError.
)doc")
        .def_property_readonly("path", &Variable::path, "Full path of the variable in its file.")
        .def_property_readonly("name", &Variable::name, "The variable's own name.")
        .def_property_readonly("storage_type", &Variable::storageType,
                               "netCDF type of the stored values (\"short\", \"float\", ...).")
        .def_property_readonly("shape", &Variable::shape, "Current lengths of its dimensions.")
        .def_property_readonly("dimensions", &Variable::dimensions, "Names of its dimensions.")
        .def_property_readonly("scale_factor", &Variable::scaleFactor,
                               "Multiplier from stored to physical values (1.0 when unpacked).")
        .def_property_readonly("add_offset", &Variable::addOffset,
                               "Offset added after the multiplication (0.0 when unpacked).")
        .def_property_readonly("fill_value", &Variable::fillValue, "The stored value that marks a missing element.")
        .def_property_readonly("packing_known", &Variable::packingKnown,
                               "True once the packing is known (loaded, set or described):\n"
                               "writes then pack physical values; before, they store values\n"
                               "as given.")
        .def("read", &Variable::read, py::arg("start") = py::none(), py::arg("count") = py::none(),
             py::arg("bad_value") = kNaN, py::arg("dtype") = py::str("float64"),
             (std::string(R"doc(Physical values as a new numpy array (ScaledNcVar::getVar).

Without start and count: the whole variable, in its shape. With them: the
hyperslab start[i] .. start[i] + count[i] of each dimension (count defaults to
the rest of each dimension). Values are read straight into the array's memory.
dtype: float64 (default) or float32 (unpacked in double, rounded once).
)doc") + kBadValueDoc +
              "Raises NetCDFError for a selection outside the variable.")
                 .c_str())
        .def("write", &Variable::write, py::arg("values"), py::arg("start") = py::none(),
             py::arg("bad_value") = kNaN,
             (std::string(R"doc(Writes physical values (ScaledNcVar::putVar).

values: an array in the variable's shape, or, with start, any block of the
variable's rank (its shape gives the counts). A C-contiguous float64 or float32
array is handed to the library without a copy; others are converted first.
With the packing known (see packing_known) integer variables are packed:
(x - add_offset) / scale_factor rounded to the nearest integer, halves to even;
NaN, bad_value and values outside the storage type become the fill value.
)doc") + kBadValueDoc +
              "Raises ValueError for a shape that does not fit, NetCDFError for a file\n"
              "not open for writing or a block outside the variable.")
                 .c_str())
        .def("set_packing", &Variable::setPacking, py::arg("scale_factor"), py::arg("add_offset"),
             py::arg("fill_value"),
             R"doc(Sets the packing (ScaledNcVar::setScaleFactors).

Defines fill_value as the variable's _FillValue and, unless the scale is 1 and
the offset 0, writes scale_factor and add_offset; later writes pack with them.
Raises ValueError for a fill value outside the storage type, or a scale/offset
on a float or double variable (the library's messages).
)doc")
        .def("load_packing", &Variable::loadPacking,
             "Reloads scale_factor, add_offset and _FillValue from the file's attributes\n"
             "(ScaledNcVar::getScaleFactorsFromFile); missing ones take 1, 0 and -32767.")
        .def("describe", &Variable::describe, py::arg("key") = 0,
             R"doc(Describes the variable from the product catalogue entry of its name
(ScaledNcVar::populateScaleFactors): long_name, units, standard_name, fill value,
valid range, packing, reference and comment. Returns False when the catalogue
has no such product. The catalogue is TARROW_CATALOGUE or
$QRDATAROOT/common/product_catalogue.json; raises CatalogueError, with the
catalogue's "-E- " message, when it cannot be read.
)doc")
        .def("__repr__", [](Variable &v) { return "<kelvane.Variable " + v.path() + " " + v.storageType() + ">"; });

    py::class_<File>(m, "File", R"doc(
File(path, mode="r"): a netCDF file opened through the library's ScaledNcFile.

mode: "r" read, "w" write an existing file, "create" a new file (it must not
exist), "replace" a new file in place of any old one. Use it as a context
manager, or call close(). Raises NetCDFError when the file cannot be opened.
)doc")
        .def(py::init<const std::string &, const std::string &>(), py::arg("path"), py::arg("mode") = "r")
        .def_property_readonly("path", &File::path, "The path the file was opened with.")
        .def_property_readonly("closed", &File::closed, "True after close().")
        .def("close", &File::close, "Closes the file; its Variables become unusable. Closing twice does nothing.")
        .def(
            "__enter__", [](File &f) -> File & { return f; }, "Returns the File itself.")
        .def(
            "__exit__", [](File &f, const py::args &) { f.close(); }, "Closes the file.")
        .def("add_dimension", &File::addDimension, py::arg("name"), py::arg("length"), py::arg("group") = "",
             "Defines dimension `name` of `length` (0: unlimited) in `group` (\"\": the root).")
        .def("variable", &File::variable, py::arg("path"),
             R"doc(The existing variable at full path "group/.../name" ("sst" at the root),
with its packing loaded from its attributes, so that reads unpack and writes pack
as the file says. Raises KeyError for a group or variable the file lacks.
)doc")
        .def("define", &File::define, py::arg("path"), py::arg("type"), py::arg("dimensions"),
             R"doc(Defines a new variable at full path "group/.../name" of netCDF type
`type` ("short", "ubyte", "float", ...) over the named dimensions (found in its
group or the groups above). Its packing is not known until set_packing().
The file must be open for writing; the group must exist.
)doc")
        .def("define_product", &File::defineProduct, py::arg("group"), py::arg("product"), py::arg("dimensions"),
             py::arg("key") = 0,
             R"doc(Defines the variable `product` in `group` ("" for the root) as its product
catalogue entry (with `key`) describes it (newScaledNcVar): type, attributes,
fill value, valid range and packing; writes pack at once.
Raises RuntimeError for a product the catalogue lacks, ValueError for a fill
value the type refuses, CatalogueError (the catalogue's "-E- " message) when
the catalogue cannot be read.
)doc")
        .def("__repr__", [](File &f) { return "<kelvane.File " + f.path() + (f.closed() ? " (closed)>" : ">"); });

    m.def(
        "read",
        [](const std::string &path, const std::string &variable, double badValue, const py::object &dtype,
           std::optional<Counts> start, std::optional<Counts> count) {
            File file(path, "r");
            py::array values = file.variable(variable).read(start, count, badValue, dtype);
            file.close();
            return values;
        },
        py::arg("path"), py::arg("variable"), py::arg("bad_value") = kNaN, py::arg("dtype") = py::str("float64"),
        py::arg("start") = py::none(), py::arg("count") = py::none(),
        R"doc(The physical values of `variable` (full path, "geophysical_data/sst") of the
file at `path`, as a numpy array in the variable's shape: File(path).variable(
variable).read(...) in one call. Fill elements are NaN unless bad_value says
otherwise. Raises NetCDFError for a file that cannot be opened, KeyError for a
variable it lacks.
)doc");

    m.def(
        "write",
        [](const std::string &path, const std::string &variable, const py::array &values,
           std::optional<Counts> start, double badValue) {
            File file(path, "w");
            file.variable(variable).write(values, start, badValue);
            file.close();
        },
        py::arg("path"), py::arg("variable"), py::arg("values"), py::arg("start") = py::none(),
        py::arg("bad_value") = kNaN,
        R"doc(Writes physical values into the existing `variable` of the file at `path`,
packed as its scale_factor, add_offset and _FillValue attributes say:
File(path, "w").variable(variable).write(values, start) in one call.
)doc");
}

} // namespace kelvane_python
