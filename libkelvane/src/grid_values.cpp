// grid_values: blocks of a gridded variable as physical values, decoded by PhysicalDecoding.
#include "grid_values.h"

#include "detail/nc_check.h"
#include <kelvane/physical_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kelvane {
namespace detail {

namespace {

// Stored values read per netCDF call: bounds the temporary buffer of a large read.
constexpr std::size_t kReadBufferBytes = std::size_t(4) << 20;

// The reader of one variable: stored values read in bands, decoded by its PhysicalDecoding.
class DecodedReader : public ValueReader {
public:
    DecodedReader(std::shared_ptr<OpenNcFile> file, const GridSlice &slice, PhysicalDecoding decoding)
        : file_(std::move(file)), slice_(slice), decoding_(std::move(decoding))
    {}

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

    bool exactlyFloats() const override { return decoding_.exactlyFloats(); }

private:
    template <typename Out>
    void readAs(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount, Out *out) const
    {
        if (majorCount == 0 || minorCount == 0) return;
        const std::size_t size = decoding_.storedSize();
        const std::size_t band = std::max<std::size_t>(1, kReadBufferBytes / size / minorCount);
        std::vector<unsigned char> stored(std::min(band, majorCount) * minorCount * size);
        std::vector<std::size_t> start = slice_.start, count(start.size(), 1);
        count[slice_.minorDim] = minorCount;
        start[slice_.minorDim] = minor;
        for (std::size_t done = 0; done < majorCount;) {
            const std::size_t rows = std::min(band, majorCount - done);
            start[slice_.majorDim] = major + done;
            count[slice_.majorDim] = rows;
            checkNetcdf(nc_get_vara(slice_.group, slice_.varid, start.data(), count.data(), stored.data()),
                        orThrow<GridSamplerError>("cannot read the grid's values", GridSamplerError::Cause::File));
            decoding_.toPhysical(stored.data(), rows * minorCount, out + done * minorCount);
            done += rows;
        }
    }

    std::shared_ptr<OpenNcFile> file_;
    GridSlice slice_;
    PhysicalDecoding decoding_;
};

std::string typeName(int group, nc_type type)
{
    char name[NC_MAX_NAME + 1] = "";
    if (nc_inq_type(group, type, name, nullptr) != NC_NOERR) return "type " + std::to_string(type);
    return name;
}

} // namespace

OpenNcFile::OpenNcFile(const std::string &path)
{
    checkNetcdf(nc_open(path.c_str(), NC_NOWRITE, &ncid_),
                orThrow<GridSamplerError>("cannot open " + path, GridSamplerError::Cause::File));
}

OpenNcFile::~OpenNcFile()
{
    nc_close(ncid_);
}

bool readNumbers(int group, int varid, const char *name, std::vector<double> &values)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, name, &type, &length) != NC_NOERR) return false;
    if (type < NC_BYTE || type > NC_UINT64 || type == NC_CHAR || type == NC_STRING || length == 0) return false;
    values.assign(length, 0.0);
    return nc_get_att_double(group, varid, name, values.data()) == NC_NOERR;
}

bool readText(int group, int varid, const char *name, std::string &text)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    if (nc_inq_att(group, varid, name, &type, &length) != NC_NOERR) return false;
    if (type == NC_CHAR) {
        text.assign(length, '\0');
        if (length > 0 && nc_get_att_text(group, varid, name, &text[0]) != NC_NOERR) return false;
        text.resize(std::strlen(text.c_str())); // a stored terminator is not part of the text
        return true;
    }
    if (type == NC_STRING && length == 1) {
        char *value = nullptr;
        if (nc_get_att_string(group, varid, name, &value) != NC_NOERR) return false;
        text = value ? value : "";
        nc_free_string(1, &value);
        return true;
    }
    return false;
}

std::unique_ptr<ValueReader> makeValueReader(std::shared_ptr<OpenNcFile> file, const GridSlice &slice,
                                             GridDescription &description)
{
    nc_type type = NC_NAT;
    checkNetcdf(nc_inq_vartype(slice.group, slice.varid, &type),
                orThrow<GridSamplerError>("cannot inquire the type of " + description.variable,
                                          GridSamplerError::Cause::File));
    description.storedType = typeName(slice.group, type);
    try {
        PhysicalDecoding decoding(slice.group, slice.varid, description.variable);
        description.isUnsigned = decoding.isUnsigned();
        description.scaleFactor = decoding.scaleFactor();
        description.addOffset = decoding.addOffset();
        return std::make_unique<DecodedReader>(std::move(file), slice, std::move(decoding));
    } catch (const std::invalid_argument &e) { // not numbers, or a packing that is not one number
        throw GridSamplerError(GridSamplerError::Cause::Grid, e.what());
    } catch (const std::runtime_error &e) {
        throw GridSamplerError(GridSamplerError::Cause::File, e.what());
    }
}

} // namespace detail
} // namespace kelvane
