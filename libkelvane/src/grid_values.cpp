// grid_values: blocks of a gridded variable as physical values, read as slices (SliceReader).
#include "grid_values.h"

#include "detail/nc_check.h"
#include <kelvane/physical_values.h>

#include <netcdf.h>

#include <cstring>

namespace kelvane {
namespace detail {

namespace {

// The reader of one variable's grid: rectangles of its two axes as slices.
class DecodedReader : public ValueReader {
public:
    DecodedReader(SliceReader reader, const GridSlice &slice) : reader_(std::move(reader)), slice_(slice) {}

    void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
              double *out) const override
    {
        readAs(major, majorCount, minor, minorCount, out);
    }

    void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
              float *out) const override
    {
        readAs(major, majorCount, minor, minorCount, out);
    }

    bool exactlyFloats() const override { return reader_.decoding().exactlyFloats(); }

private:
    // Both read overloads end here and differ only in the type handed to readPhysical. The slice's
    // own start is copied, so a read leaves slice_ unchanged and the next one begins from the same
    // fixed indexes.
    template <typename Out>
    void readAs(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount, Out *out) const
    {
        // With a fixed start of {5, 0, 0}, majorDim 1 and minorDim 2, a read of rows 10 to 13 and
        // columns 20 to 27 asks for start {5, 10, 20} and count {1, 4, 8}. The count of 1 on the
        // other dimensions keeps the result to one rectangle.
        std::vector<std::size_t> start = slice_.start, count(start.size(), 1);
        start[slice_.majorDim] = major;
        count[slice_.majorDim] = majorCount;
        start[slice_.minorDim] = minor;
        count[slice_.minorDim] = minorCount;
        reader_.readPhysical(start, count, out);
    }

    SliceReader reader_;
    GridSlice slice_;
};

// The name netCDF gives the type, or its number as text, such as "type 40", so that a failed
// inquiry does not stop the reader from being made.
std::string typeName(int group, nc_type type)
{
    char name[NC_MAX_NAME + 1] = "";
    if (nc_inq_type(group, type, name, nullptr) != NC_NOERR) return "type " + std::to_string(type);
    return name;
}

} // namespace

bool readNumbers(int group, int varid, const char *name, std::vector<double> &values)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, name, &type, &length) != NC_NOERR) return false;
    // NC_CHAR lies inside the numeric range of type codes, so it needs its own test. An empty
    // attribute counts as absent.
    if (type < NC_BYTE || type > NC_UINT64 || type == NC_CHAR || type == NC_STRING || length == 0) return false;
    // netCDF writes straight into the vector, so it must have its full length first. When the read
    // then fails, the caller's old values are already gone; use them only after true.
    values.assign(length, 0.0);
    return nc_get_att_double(group, varid, name, values.data()) == NC_NOERR;
}

bool readText(int group, int varid, const char *name, std::string &text)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, name, &type, &length) != NC_NOERR) return false;
    if (type == NC_CHAR) {
        // The length comes from the inquiry because nc_get_att_text adds no terminator of its own.
        text.assign(length, '\0');
        if (length > 0 && nc_get_att_text(group, varid, name, &text[0]) != NC_NOERR) return false;
        text.resize(std::strlen(text.c_str())); // a stored terminator is not part of the text
        return true;
    }
    // An array of several strings is refused, since there is no single text to return.
    if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(group, varid, name, &value) != NC_NOERR) return false;
        text = value ? value : "";
        // netCDF allocated the string, so it goes back through netCDF once the text is copied; a
        // null string has become an empty text by then.
        nc_free_string(1, &value);
        return true;
    }
    return false;
}

// The caller sets description.variable beforehand: it goes into the error message and to the
// SliceReader.
std::unique_ptr<ValueReader> makeValueReader(std::shared_ptr<const OpenNcFile> file, const GridSlice &slice,
                                             GridDescription &description)
{
    nc_type type = NC_NAT;
    checkNetcdf(nc_inq_vartype(slice.group, slice.varid, &type),
                orThrow<GridSamplerError>("cannot inquire the type of " + description.variable,
                                          GridSamplerError::Cause::File));
    description.storedType = typeName(slice.group, type);
    SliceReader reader(std::move(file), slice.group, slice.varid, description.variable);
    // This refers to the reader's own decoding, so the description is filled in before the reader
    // is moved into the DecodedReader below.
    const PhysicalDecoding &decoding = reader.decoding();
    description.isUnsigned = decoding.isUnsigned();
    description.scaleFactor = decoding.scaleFactor();
    description.addOffset = decoding.addOffset();
    description.fill = decoding.fill();
    description.missingValues = decoding.missingValues();
    description.validMin = decoding.validMin();
    description.validMax = decoding.validMax();
    description.floatValues = decoding.exactlyFloats();
    return std::make_unique<DecodedReader>(std::move(reader), slice);
}

} // namespace detail
} // namespace kelvane
