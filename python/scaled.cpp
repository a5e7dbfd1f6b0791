// The Python module kelvane: files and their scaled variables (ScaledNcFile, ScaledNcVar),
// physical values in and out as numpy arrays.
#include "bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <kelvane/physical_values.h>
#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_group.h>
#include <kelvane/scaled_nc_var.h>
#include <kelvane/variable_path.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Counts = std::vector<size_t>;
// Lets Python open netCDF files and read or write their variables as numpy arrays of physical
// values. A File and the Variables taken from it share one OpenFile, and closing it makes later
// file access through any of them raise ValueError. A read fetches the stored values raw and has
// PhysicalDecoding turn them into floats; a write runs the other way. Text variables skip the
// decoding. NaN as the bad value means no substitution in either direction. The module functions
// read and write open a file, do one transfer and close it again.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An open file, shared by the File object and every Variable taken from it, so that a
// Variable never reaches a closed file (netCDF reuses the ids of closed files).
class OpenFile {
public:
    // Opens the file; NetCDFError naming the path when netCDF cannot.
    OpenFile(const std::string &path, netCDF::NcFile::FileMode mode)
        : path_(kelvane_python::regularInput(kelvane_python::withoutNul(path, "path")))
    {
        // path_ is initialised first, so its checks run before anything is opened. The GIL is
        // released only inside the try block: unwinding takes it back before the handler runs,
        // which needs it to raise a Python error.
        try {
            py::gil_scoped_release unlocked; // opening reads the file's metadata
            file_ = std::make_unique<ScaledNcFile>(path, mode);
        } catch (const netCDF::exceptions::NcException &e) {
            kelvane_python::raiseNetCDFError(path + ": " + kelvane_python::netcdfMessage(e));
        }
    }

    // The file; ValueError once it has been closed.
    ScaledNcFile &file() const
    {
        // Code that needs the netCDF id comes through here, so a closed file gives a Python error
        // instead of a call with a stale id.
        if (!file_) throw py::value_error("I/O operation on closed file " + path_);
        return *file_;
    }

    const std::string &path() const { return path_; }
    bool isOpen() const { return file_ != nullptr; }

    // Closes the file; it counts as closed even when netCDF's close fails (and raises).
    void close()
    {
        // Moving the pointer out first leaves file_ null whatever happens next. If close throws,
        // the local still destroys the object and isOpen already answers false.
        const std::unique_ptr<ScaledNcFile> file = std::move(file_);
        // On a second call the pointer is null and nothing happens, so close may be repeated, as
        // by an explicit close inside a with block.
        if (file) file->close();
    }

private:
    std::string path_;
    // Null means closed; there is no separate flag to keep in step.
    std::unique_ptr<ScaledNcFile> file_;
};

// "w" differs from Python's open: it maps to NcFile::write, which opens an existing file and keeps
// its contents. Starting afresh over an old file is "replace".
netCDF::NcFile::FileMode fileMode(const std::string &mode)
{
    return kelvane_python::chooseByName<netCDF::NcFile::FileMode>(mode, "mode",
                                                                  {{"r", netCDF::NcFile::read},
                                                                   {"w", netCDF::NcFile::write},
                                                                   {"create", netCDF::NcFile::newFile},
                                                                   {"replace", netCDF::NcFile::replace}});
}

// The result of `lookup`, a lookup by path; a path that finds nothing raises, naming the
// file: ValueError for a malformed path, KeyError for a missing group or variable.
template <typename Lookup>
auto byPath(const std::string &file, Lookup lookup) -> decltype(lookup())
{
    // The lookup comes as a callable so that it runs inside this try block. Other exceptions pass
    // through unchanged, among them the ValueError that open.file() raises for a closed file.
    try {
        return lookup();
    } catch (const kelvane::VariablePathError &e) {
        const std::string message = file + " has " + e.what();
        if (e.fault() == kelvane::VariablePathError::Fault::Malformed) throw py::value_error(message);
        throw py::key_error(message);
    }
}

// The group at `path` ("" or "/" for the root group).
ScaledNcGroup findGroup(const OpenFile &open, const std::string &path)
{
    // The lookup yields a netCDF group id, which NcGroup wraps and ScaledNcGroup is then built
    // from. open.file() is called inside the lambda, so a closed file is noticed before the path
    // is searched.
    return netCDF::NcGroup(byPath(open.path(), [&] { return kelvane::findGroup(open.file().getId(), path); }));
}

// The path that a Variable shows: "geophysical_data/sst", or "sst" in the root group.
std::string shownPath(const ScaledNcGroup &group, const std::string &name)
{
    // getName(true) gives "/geophysical_data" for a group, which with "sst" becomes
    // "geophysical_data/sst". The root is a case of its own because its "/" would otherwise give
    // "/sst".
    const std::string full = group.getName(true);
    return full == "/" ? name : full.substr(1) + "/" + name;
}

// The result keeps the order of the names, which becomes the order of the variable's axes. An
// empty list gives no dimensions, that is, a scalar variable.
std::vector<netCDF::NcDim> findDimensions(const ScaledNcGroup &group, const std::vector<std::string> &names,
                                          const std::string &path)
{
    std::vector<netCDF::NcDim> dims;
    for (const std::string &name : names) {
        // The search takes in the parent groups, since netCDF lets a variable use dimensions
        // defined above it. An unknown name gives a null NcDim, not an exception, hence the check
        // that follows.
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
    // Going through a Python tuple gets the special cases right: "(3,)" for one axis and "()" for
    // a scalar.
    return py::str(py::tuple(py::cast(shape))).cast<std::string>();
}

// One variable of an open file, with the packing state of its ScaledNcVar.
class Variable {
public:
    Variable(std::shared_ptr<OpenFile> open, ScaledNcVar var, std::string fullPath)
        : open_(std::move(open)), var_(std::move(var)), fullPath_(std::move(fullPath))
    {}

    // Answers from the stored string without asking the file, so it still works after closing; the
    // accessors below go through checked().
    const std::string &path() const { return fullPath_; }
    std::string name() { return checked().getName(); }
    std::string storageType() { return checked().getType().getName(); }

    // The lengths are asked for at each call and not kept, because an unlimited dimension grows as
    // records are written.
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

    // These four show the state of this object's own ScaledNcVar. File.variable makes a new one at
    // each call, so two Variables for the same path can show different packing. Reads and writes
    // do not use these fields: they build their decoding anew from the file.
    double scaleFactor() { return checked().scaleFactor; }
    double addOffset() { return checked().addOffset; }
    double fillValue() { return checked().fillValue; }
    bool packingKnown() { return checked().scaleFactorsSet; }

    void loadPacking() { checked().getScaleFactorsFromFile(); }
    void setPacking(double scale, double offset, double fill) { checked().setScaleFactors(scale, offset, fill); }
    bool describe(int key) { return checked().populateScaleFactors(key); }

    // Physical values as netCDF4-python reads them (PhysicalDecoding); text as str or bytes.
    py::array read(std::optional<Counts> start, std::optional<Counts> count, double badValue, const py::object &dtype)
    {
        ScaledNcVar &var = checked();
        const Counts full = shape();
        // Without a start the selection begins at index 0 of each dimension. The rank is checked
        // before the loop below indexes first by the variable's dimensions.
        const Counts first = start.value_or(Counts(full.size(), 0));
        requireRank(first, "start");
        Counts sizes = count.value_or(Counts());
        // The default count is what remains after the start: length 10 with start 4 gives 6. A
        // start beyond the end, say 12, gives 0, because the unsigned subtraction would wrap to a
        // huge count.
        if (!count)
            for (size_t i = 0; i < full.size(); ++i) sizes.push_back(first[i] < full[i] ? full[i] - first[i] : 0);
        requireRank(sizes, "count");
        const nc_type type = var.getType().getId();
        // Text types branch off before the decoding is built, since decodingOf turns a variable
        // without numbers into a TypeError. It also means that dtype is not even parsed for them.
        if (type == NC_STRING) return readStrings(first, sizes);
        if (type == NC_CHAR) return readCharacters(first, sizes);
        const kelvane::PhysicalDecoding decoding = decodingOf(var);
        // from_args accepts what numpy accepts as a dtype, so "float32", "f4" and numpy.float32
        // all reach the same comparison.
        const py::dtype requested = py::dtype::from_args(dtype);
        if (requested.equal(py::dtype::of<float>())) return readPhysical<float>(decoding, first, sizes, badValue);
        if (!requested.equal(py::dtype::of<double>())) throw py::value_error("dtype must be float64 or float32");
        return readPhysical<double>(decoding, first, sizes, badValue);
    }

    void write(const py::array &values, std::optional<Counts> start, double badValue)
    {
        ScaledNcVar &var = checked();
        if (start) requireRank(*start, "start");
        const kelvane::PhysicalDecoding decoding = decodingOf(var);
        // Only native float32 input stays in single precision. Every other dtype, integers
        // included, goes through double.
        if (values.dtype().equal(py::dtype::of<float>()))
            writeFrom<float>(decoding, values, start, badValue);
        else
            writeFrom<double>(decoding, values, start, badValue);
    }

private:
    // Gives access to var_ after making sure that the file is still open. file() is called only
    // for the exception it throws. Methods that reach netCDF through var_ must come through here
    // first, as var_ holds plain ids that netCDF may reuse for another file.
    ScaledNcVar &checked()
    {
        open_->file();
        return var_;
    }

    // netCDF reads one entry per dimension from the start and count pointers and is not told their
    // length. A shorter vector would be read past its end, so the length is checked before the
    // pointers are passed on. For a scalar variable the right number is 0.
    void requireRank(const Counts &entries, const char *what)
    {
        if (entries.size() != static_cast<size_t>(var_.getDimCount()))
            throw py::value_error(std::string(what) + " needs " + std::to_string(var_.getDimCount()) +
                                  " entries for " + fullPath_ + ", got " + std::to_string(entries.size()));
    }

    // A netCDF variable id means something only within its own group, so the C calls need the
    // parent group's id beside it.
    int group() { return var_.getParentGroup().getId(); }

    // The variable's decoding: TypeError naming it and its type when it holds no numbers,
    // ValueError for a packing attribute that is not one number.
    kelvane::PhysicalDecoding decodingOf(ScaledNcVar &var)
    {
        // Built anew for each read and write, so a change to the file's packing attributes takes
        // effect at the next call. The library's exceptions are turned into Python's here because
        // the constructor is where they arise.
        try {
            return kelvane::PhysicalDecoding(group(), var.getId(), fullPath_);
        } catch (const kelvane::NotNumericError &e) {
            throw py::type_error(e.what());
        } catch (const std::invalid_argument &e) {
            throw py::value_error(e.what());
        }
    }

    // The number of values of a selection; MemoryError when it could never be held (its
    // bytes would not even have a size).
    static size_t elements(const Counts &counts)
    {
        // Starting at 1 makes an empty list of counts give 1, the single value of a scalar
        // variable. Counts of 2 and 3 give 6, and a zero count makes the product 0.
        size_t n = 1;
        for (size_t c : counts) {
            // Dividing instead of multiplying keeps the test itself from overflowing. The product
            // stays at or below SIZE_MAX / 16, so callers can multiply it by an element size of up
            // to 16 bytes. With a 64-bit size_t, counts of 2^31 and 2^31 are refused: 2^31 exceeds
            // (2^60 - 1) / 2^31. The zero test avoids a division by zero.
            if (c != 0 && n > SIZE_MAX / 16 / c) throw std::bad_alloc();
            n *= c;
        }
        return n;
    }

    // Reads the selection's stored values raw into `into` (at least one byte, so that an
    // empty selection still hands netCDF a valid pointer).
    void readStored(const Counts &start, const Counts &count, void *into)
    {
        // nc_get_vara delivers the variable's own type without conversion, so the buffer must be
        // sized by the stored type and not by the dtype asked for.
        netCDF::ncCheck(nc_get_vara(group(), var_.getId(), start.data(), count.data(), into), __FILE__, __LINE__);
    }

    template <typename T>
    py::array readPhysical(const kelvane::PhysicalDecoding &decoding, const Counts &start, const Counts &count,
                           double badValue)
    {
        const size_t n = elements(count);
        // Not initialised: netCDF fills it.
        const std::unique_ptr<unsigned char[]> stored(
            new unsigned char[std::max<size_t>(n * decoding.storedSize(), 1)]);
        readStored(start, count, stored.get());
        // The new array is C-ordered, last axis fastest, which is also the order in which netCDF
        // delivers the values. The decoding can therefore run over both buffers as flat runs of n
        // elements.
        py::array_t<T> out(count);
        T *values = out.mutable_data();
        decoding.toPhysical(stored.get(), n, values);
        // The decoding marks masked elements with NaN, so the replacement is a second pass over
        // the result. It cannot tell them from a NaN that was stored as a value; both become
        // bad_value. For float32 the bad value is rounded to float first.
        if (!std::isnan(badValue))
            std::replace_if(
                values, values + n, [](T v) { return std::isnan(v); }, static_cast<T>(badValue));
        return std::move(out);
    }

    // An NC_STRING variable as an array of str (netCDF4-python's object array).
    py::array readStrings(const Counts &start, const Counts &count)
    {
        const size_t n = elements(count);
        // netCDF fills these slots with pointers to strings that it allocates itself. At least one
        // slot exists, so an empty selection still passes a valid pointer.
        std::vector<char *> texts(std::max<size_t>(n, 1), nullptr);
        readStored(start, count, texts.data());
        py::array out(py::dtype("O"), count);
        auto **cells = static_cast<PyObject **>(out.mutable_data());
        try {
            for (size_t i = 0; i < n; ++i) {
                Py_XDECREF(cells[i]);
                cells[i] = py::str(texts[i] ? texts[i] : "").release().ptr();
            }
        } catch (...) {
            // Making a Python string can throw, for instance on bytes that are not UTF-8. The C
            // strings belong to netCDF's allocator and the vector frees only the pointers, so they
            // are released on this path as well as on the normal one.
            nc_free_string(n, texts.data());
            throw;
        }
        nc_free_string(n, texts.data());
        return out;
    }

    // An NC_CHAR variable as an array of single bytes ("S1"), as netCDF4-python gives it.
    py::array readCharacters(const Counts &start, const Counts &count)
    {
        py::array out(py::dtype("S1"), count);
        // The buffer has one byte even for an empty selection. The copy below takes only
        // elements(count) bytes, so that spare byte does not reach the array.
        std::vector<char> text(std::max<size_t>(elements(count), 1));
        readStored(start, count, text.data());
        std::memcpy(out.mutable_data(), text.data(), elements(count));
        return out;
    }

    // The values go to the decoding as they are when they are C-contiguous of type T and
    // hold no bad value (no copy); others are converted once. Whole-variable writes need
    // the variable's shape, hyperslab writes one axis per dimension (their counts are the
    // array's shape).
    template <typename T>
    void writeFrom(const kelvane::PhysicalDecoding &decoding, const py::array &values,
                   const std::optional<Counts> &start, double badValue)
    {
        // ensure returns the same array when type and layout already fit, and otherwise a
        // converted C-ordered copy. When the conversion fails it clears the Python error and
        // returns a null handle, so the next line has to raise one.
        auto data = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(values);
        if (!data) throw py::type_error("values must be an array of numbers");
        const Counts arrayShape(data.shape(), data.shape() + data.ndim());
        Counts first, count;
        // The array's shape serves as the counts: start (2, 0) with values of shape (1, 5) writes
        // row 2, columns 0 to 4. Along an unlimited dimension such a block may lie past the
        // current end, and netCDF then extends it.
        if (start) {
            requireRank(arrayShape, "the values' shape");
            first = *start;
            count = arrayShape;
        } else {
            const Counts full = shape();
            // Lets a scalar variable take an array of one element, such as shape (1,), as well as
            // one of shape (). The counts stay empty, which still stands for one value.
            const bool scalarFits = full.empty() && data.size() == 1;
            if (arrayShape != full && !scalarFits)
                throw py::value_error("values of shape " + shapeText(arrayShape) + " do not fit " + fullPath_ +
                                      " of shape " + shapeText(full));
            // The counts are the variable's current lengths, so a write without start never
            // lengthens an unlimited dimension; appending records needs a start.
            first.assign(full.size(), 0);
            count = full;
        }
        const size_t n = static_cast<size_t>(data.size());
        const T *physical = data.data();
        std::vector<T> substituted;
        // The bad value is cast to T before comparing: 0.1 as a double equals no float32 element,
        // while its float32 rounding matches an element stored as 0.1. A NaN bad value skips the
        // search, since NaN equals nothing and the data already carries the mark that toStored
        // expects. The copy is made only when a match exists, and the caller's array is not
        // changed.
        if (!std::isnan(badValue) && std::find(physical, physical + n, static_cast<T>(badValue)) != physical + n) {
            substituted.assign(physical, physical + n); // bad values are stored as the fill, as NaN is
            std::replace(substituted.begin(), substituted.end(), static_cast<T>(badValue),
                         std::numeric_limits<T>::quiet_NaN());
            physical = substituted.data();
        }
        // n is also the product of the counts in both branches above, so the buffer holds exactly
        // what nc_put_vara reads. The minimum of one byte gives an empty write a valid pointer.
        std::vector<unsigned char> stored(std::max<size_t>(n * decoding.storedSize(), 1));
        decoding.toStored(physical, n, stored.data());
        netCDF::ncCheck(nc_put_vara(group(), var_.getId(), first.data(), count.data(), stored.data()), __FILE__,
                        __LINE__);
    }

    // Shared with the File, so the OpenFile outlives a File that Python has already dropped. An
    // explicit close still takes effect here at once, as all holders look at the same file_.
    std::shared_ptr<OpenFile> open_;
    ScaledNcVar var_;
    std::string fullPath_;
};

// A netCDF file opened through ScaledNcFile; a context manager.
class File {
public:
    // The mode name is resolved before OpenFile is constructed, so the path is not touched until
    // the mode is known.
    File(const std::string &path, const std::string &mode)
        : open_(std::make_shared<OpenFile>(path, fileMode(mode)))
    {}

    const std::string &path() const { return open_->path(); }
    bool closed() const { return !open_->isOpen(); }
    void close() { open_->close(); }

    // A length of 0 is the value of NC_UNLIMITED, which is how an unlimited dimension is asked for
    // without a separate argument.
    void addDimension(const std::string &name, size_t length, const std::string &groupPath)
    {
        findGroup(*open_, groupPath).addDim(name, length);
    }

    // An existing variable, its packing loaded from the file's attributes.
    Variable variable(const std::string &fullPath)
    {
        // The lookup yields the id of the group that holds the variable and the variable's id
        // within it; both are needed to build the NcVar.
        const kelvane::VariableRef found =
            byPath(open_->path(), [&] { return kelvane::findVariable(open_->file().getId(), fullPath); });
        ScaledNcVar var(netCDF::NcVar(netCDF::NcGroup(found.grpid), found.varid));
        var.getScaleFactorsFromFile();
        // found.path starts with a slash, which is cut off so that the path reads like the one
        // shownPath builds for newly defined variables.
        return Variable(open_, var, found.path.substr(1));
    }

    Variable define(const std::string &fullPath, const std::string &type, const std::vector<std::string> &dimensions)
    {
        // Parsing needs no open file, so a malformed path is reported first, even on a closed one.
        // The closed file is noticed in findGroup on the next line, before anything is defined.
        const kelvane::VariablePath parts =
            byPath(open_->path(), [&] { return kelvane::parseVariablePath(fullPath); });
        ScaledNcGroup group = findGroup(*open_, parts.group);
        // The type name is looked up from the group, so it can also name a user-defined type
        // visible there. All dimensions have to be found before addVar runs; a missing one raises
        // and leaves the file without a half-defined variable.
        ScaledNcVar var = group.addVar(parts.name, netCDF::NcType(group, type),
                                       findDimensions(group, dimensions, open_->path()));
        return Variable(open_, var, shownPath(group, parts.name));
    }

    // Unlike define, this leaves type and attributes to newScaledNcVar, which gets the product
    // name and the key. The product name also becomes the variable's name in the group.
    Variable defineProduct(const std::string &groupPath, const std::string &product,
                           const std::vector<std::string> &dimensions, int key)
    {
        ScaledNcGroup group = findGroup(*open_, groupPath);
        ScaledNcVar var = newScaledNcVar(group, product, findDimensions(group, dimensions, open_->path()), key);
        return Variable(open_, var, shownPath(group, product));
    }

private:
    std::shared_ptr<OpenFile> open_;
};

// Pasted into the docstrings of Variable.read and Variable.write. The joined strings there are
// temporaries that live until the end of the whole registration statement, and pybind11 copies the
// text while registering.
const char *const kBadValueDoc = "bad_value: what masked elements (and NaN) become on reading, and which value marks\n"
                                 "    a missing element on writing; NaN by default.\n";

} // namespace

namespace kelvane_python {

void registerScaled(py::module_ &m)
{
    // A path that finds nothing where no file is at hand to name (tree(data=...)).
    py::register_exception_translator([](std::exception_ptr thrown) {
        // pybind11 offers an exception to its registered translators in turn. One of another type
        // is not caught here and leaves the lambda, which is how pybind11 knows to try the next
        // translator. The lookups of File raise their Python errors in byPath already and do not
        // depend on this.
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const kelvane::VariablePathError &e) {
            const bool malformed = e.fault() == kelvane::VariablePathError::Fault::Malformed;
            PyErr_SetString(malformed ? PyExc_ValueError : PyExc_KeyError, e.what());
        }
    });
    // No constructor is bound, so Python code can get a Variable only from a File, and each one
    // starts out with a shared OpenFile.
    py::class_<Variable>(m, "Variable", R"doc(
A variable of an open File, read and written in physical values.

Take one with File.variable(path), File.define(...) or File.define_product(...).
Values are read and written as netCDF4-python's automatic mask and scale does it,
from the attributes the file holds at each call: _FillValue (else netCDF's
default fill), missing_value and the valid range masked, _Unsigned honoured,
scale_factor and add_offset applied; masked elements read as bad_value (NaN by
default). String variables read as arrays of str, char variables as arrays of
bytes ("S1"); enum, compound, opaque and vlen variables raise TypeError. The
packing properties and set_packing, load_packing and describe are those of the
library's ScaledNcVar. A Variable is usable while its File is open; afterwards
every call raises ValueError.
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
        .def_property_readonly("fill_value", &Variable::fillValue,
                               "ScaledNcVar's fill value: the _FillValue as loaded or set\n"
                               "(-32767 without one). Reads mask as netCDF4-python does, with\n"
                               "netCDF's default fill where there is no _FillValue.")
        .def_property_readonly("packing_known", &Variable::packingKnown,
                               "True once ScaledNcVar knows the packing (loaded, set or\n"
                               "described). Reads and writes here follow the file's attributes\n"
                               "either way.")
        .def("read", &Variable::read, py::arg("start") = py::none(), py::arg("count") = py::none(),
             py::arg("bad_value") = kNaN, py::arg("dtype") = py::str("float64"),
             (std::string(R"doc(Physical values as a new numpy array, element for element as
netCDF4-python reads them (masked elements as bad_value).

Without start and count: the whole variable, in its shape. With them: the
hyperslab start[i] .. start[i] + count[i] of each dimension (count defaults to
the rest of each dimension).
dtype: float64 (default) or float32 (rounded once). A string variable gives an
array of str, a char variable one of bytes ("S1"); dtype and bad_value do not
apply to them.
)doc") + kBadValueDoc +
              "Raises NetCDFError for a selection outside the variable, TypeError for an\n"
              "enum, compound, opaque or vlen variable, ValueError for a scale_factor or\n"
              "add_offset that is not one number.")
                 .c_str())
        .def("write", &Variable::write, py::arg("values"), py::arg("start") = py::none(),
             py::arg("bad_value") = kNaN,
             (std::string(R"doc(Writes physical values (ScaledNcVar::putVar).

values: an array in the variable's shape, or, with start, any block of the
variable's rank (its shape gives the counts). A C-contiguous float64 or float32
array is handed to the library without a copy; others are converted first.
Values are packed as the file's attributes say: (x - add_offset) / scale_factor,
rounded to the nearest integer, halves to even, for integer variables; NaN,
bad_value and values outside the storage type (the unsigned range with
_Unsigned) become the single missing_value, else the _FillValue, else netCDF's
default fill.
)doc") + kBadValueDoc +
              "Raises ValueError for a shape that does not fit, NetCDFError for a file\n"
              "not open for writing or a block outside the variable, TypeError for a\n"
              "variable that does not hold numbers.")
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

    // __enter__ returns a reference to an object that Python already owns, so pybind11 finds the
    // existing wrapper and the name after "as" is the same File. __exit__ returns None, so an
    // exception raised in the with block goes on to the caller after the file is closed.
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
Raises Error for a product the catalogue lacks, ValueError for a fill
value the type refuses, CatalogueError (the catalogue's "-E- " message) when
the catalogue cannot be read.
)doc")
        .def("__repr__", [](File &f) { return "<kelvane.File " + f.path() + (f.closed() ? " (closed)>" : ">"); });

    // The py::arg list names the lambda's parameters by position, so both must be changed
    // together. The order differs from Variable.read: here bad_value and dtype come before start
    // and count, which matters to callers who pass them by position.
    m.def(
        "read",
        [](const std::string &path, const std::string &variable, double badValue, const py::object &dtype,
           std::optional<Counts> start, std::optional<Counts> count) {
            File file(path, "r");
            py::array values = file.variable(variable).read(start, count, badValue, dtype);
            // The array owns its memory and stays valid after closing. If the read throws, this
            // line is skipped and the destructors of File and OpenFile let go of the file instead.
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
            // The temporary Variable shares the OpenFile only until the end of this statement, so
            // nothing but file still holds it when close runs.
            file.variable(variable).write(values, start, badValue);
            // Closing explicitly matters more after a write: netCDF may flush buffered data only
            // now, and a failure then raises here, whereas a destructor could not pass it on to
            // the caller.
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
