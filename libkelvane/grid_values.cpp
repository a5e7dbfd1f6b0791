// grid_values: blocks of a gridded variable as physical values, masked and unpacked the way
// netCDF4-python's automatic masking and scaling does it.
#include "grid_values.h"

#include "detail/nc_types.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kelvane {
namespace detail {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Stored values read per netCDF call: bounds the temporary buffer of a large read.
constexpr std::size_t kReadBufferBytes = std::size_t(4) << 20;

[[noreturn]] void fail(const std::string &what, int status)
{
    throw GridSamplerError(GridSamplerError::Cause::File, what + ": " + nc_strerror(status));
}

// `value` as a T when T holds it exactly (the "safe cast" of netCDF4-python), else false.
template <typename T>
bool exactly(double value, T &out)
{
    if (std::is_integral<T>::value) {
        // lowest() is exact in double; the bound above is 2^digits, one past max().
        const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (!(value >= static_cast<double>(std::numeric_limits<T>::lowest()) && value < above)) return false;
    } else if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(value);
    return static_cast<double>(out) == value || (std::isnan(value) && std::isnan(static_cast<double>(out)));
}

// An attribute value in the domain the stored values are compared in: `Value` (the type the
// stored bits are read as), or the file's own type `Stored` reinterpreted as `Value` (a
// negative fill value of an _Unsigned variable).
template <typename Stored, typename Value>
bool inStoredDomain(double attribute, Value &out)
{
    if (exactly(attribute, out)) return true;
    Stored stored{};
    if (!exactly(attribute, stored)) return false;
    static_assert(sizeof(Stored) == sizeof(Value), "reinterpreted in place");
    std::memcpy(&out, &stored, sizeof out);
    return true;
}

// The default fill value of a netCDF type, as netCDF writes it into unwritten cells.
double defaultFill(nc_type type)
{
    switch (type) {
    case NC_BYTE: return NC_FILL_BYTE;
    case NC_UBYTE: return NC_FILL_UBYTE;
    case NC_SHORT: return NC_FILL_SHORT;
    case NC_USHORT: return NC_FILL_USHORT;
    case NC_INT: return NC_FILL_INT;
    case NC_UINT: return NC_FILL_UINT;
    case NC_INT64: return static_cast<double>(NC_FILL_INT64);
    case NC_UINT64: return static_cast<double>(NC_FILL_UINT64);
    case NC_FLOAT: return NC_FILL_FLOAT;
    default: return NC_FILL_DOUBLE;
    }
}

// Which stored values have no value: those equal to the fill value or a missing value, and
// those outside the valid range. Rules built as netCDF4-python builds them.
template <typename Value>
struct MaskRules {
    bool hasFill = false;
    Value fill{};
    std::vector<Value> missing;
    // The valid range; without one, the whole range of the type (infinities included).
    Value min = std::numeric_limits<Value>::has_infinity ? -std::numeric_limits<Value>::infinity()
                                                         : std::numeric_limits<Value>::lowest();
    Value max = std::numeric_limits<Value>::has_infinity ? std::numeric_limits<Value>::infinity()
                                                         : std::numeric_limits<Value>::max();

    // Without branches, so that the loop over a block compiles to vector code; the missing
    // values are looked at separately.
    bool outside(Value v) const { return (v != v) | (hasFill & (v == fill)) | (v < min) | (v > max); }
    bool isMissing(Value v) const { return std::find(missing.begin(), missing.end(), v) != missing.end(); }
};

template <typename Stored, typename Value>
MaskRules<Value> maskRules(int group, int varid, nc_type type)
{
    MaskRules<Value> rules;
    std::vector<double> numbers;
    // _FillValue, or netCDF's default fill value of the type, except for bytes whose filling
    // is switched off (a default fill is not assumed for bytes in that case).
    if (readNumbers(group, varid, "_FillValue", numbers) && numbers.size() == 1) {
        rules.hasFill = inStoredDomain<Stored, Value>(numbers[0], rules.fill);
    } else {
        int noFill = 0;
        const bool isByte = type == NC_BYTE || type == NC_UBYTE;
        if (nc_inq_var_fill(group, varid, &noFill, nullptr) != NC_NOERR) noFill = 0;
        if (!(isByte && noFill == 1)) rules.hasFill = inStoredDomain<Stored, Value>(defaultFill(type), rules.fill);
    }
    if (readNumbers(group, varid, "missing_value", numbers))
        for (double m : numbers) {
            Value v{};
            if (inStoredDomain<Stored, Value>(m, v)) rules.missing.push_back(v);
        }
    // valid_range, when it has two values, wins over valid_min and valid_max.
    // (A bound that does not fit the stored type is left out, as netCDF4-python leaves it.)
    Value bound{};
    if (readNumbers(group, varid, "valid_range", numbers) && numbers.size() == 2) {
        if (inStoredDomain<Stored, Value>(numbers[0], bound)) rules.min = bound;
        if (inStoredDomain<Stored, Value>(numbers[1], bound)) rules.max = bound;
    } else {
        if (readNumbers(group, varid, "valid_min", numbers) && numbers.size() == 1 &&
            inStoredDomain<Stored, Value>(numbers[0], bound))
            rules.min = bound;
        if (readNumbers(group, varid, "valid_max", numbers) && numbers.size() == 1 &&
            inStoredDomain<Stored, Value>(numbers[0], bound))
            rules.max = bound;
    }
    return rules;
}

// A single number of a packing attribute, or `otherwise`.
double packingNumber(int group, int varid, const char *name, double otherwise)
{
    std::vector<double> numbers;
    return readNumbers(group, varid, name, numbers) && numbers.size() == 1 && std::isfinite(numbers[0]) ? numbers[0]
                                                                                                        : otherwise;
}

// The reader of one stored type, `Stored` as in the file, its bits read as `Value`.
template <typename Stored, typename Value>
class TypedReader : public ValueReader {
public:
    TypedReader(std::shared_ptr<OpenNcFile> file, const GridSlice &slice, nc_type type, double scale, double offset)
        : file_(std::move(file)), slice_(slice), rules_(maskRules<Stored, Value>(slice.group, slice.varid, type)),
          scale_(scale), offset_(offset)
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

    bool exactlyFloats() const override
    {
        const bool narrow = std::is_same<Value, float>::value ||
                            (std::is_integral<Value>::value && std::numeric_limits<Value>::digits <= 16);
        return narrow && scale_ == 1.0 && offset_ == 0.0;
    }

private:
    template <typename Out>
    void readAs(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount, Out *out) const
    {
        if (majorCount == 0 || minorCount == 0) return;
        const std::size_t band = std::max<std::size_t>(1, kReadBufferBytes / sizeof(Stored) / minorCount);
        std::vector<Stored> stored(std::min(band, majorCount) * minorCount);
        std::vector<std::size_t> start = slice_.start, count(start.size(), 1);
        count[slice_.minorDim] = minorCount;
        start[slice_.minorDim] = minor;
        for (std::size_t done = 0; done < majorCount;) {
            const std::size_t rows = std::min(band, majorCount - done);
            start[slice_.majorDim] = major + done;
            count[slice_.majorDim] = rows;
            const int status = nc_get_vara(slice_.group, slice_.varid, start.data(), count.data(), stored.data());
            if (status != NC_NOERR) fail("cannot read the grid's values", status);
            unpack(stored.data(), rows * minorCount, out + done * minorCount);
            done += rows;
        }
    }

    template <typename Out>
    void unpack(const Stored *stored, std::size_t n, Out *out) const
    {
        for (std::size_t i = 0; i < n; ++i) {
            Value v;
            std::memcpy(&v, stored + i, sizeof v);
            const double physical = static_cast<double>(v) * scale_ + offset_;
            out[i] = static_cast<Out>(rules_.outside(v) ? kNoValue : physical);
        }
        if (rules_.missing.empty()) return;
        for (std::size_t i = 0; i < n; ++i) {
            Value v;
            std::memcpy(&v, stored + i, sizeof v);
            if (rules_.isMissing(v)) out[i] = static_cast<Out>(kNoValue);
        }
    }

    std::shared_ptr<OpenNcFile> file_;
    GridSlice slice_;
    MaskRules<Value> rules_;
    double scale_, offset_;
};

template <typename Stored, typename Value>
std::unique_ptr<ValueReader> typed(std::shared_ptr<OpenNcFile> file, const GridSlice &slice, nc_type type,
                                   double scale, double offset)
{
    return std::unique_ptr<ValueReader>(new TypedReader<Stored, Value>(std::move(file), slice, type, scale, offset));
}

// "_Unsigned" = "true" (any case) on a signed integer variable.
bool markedUnsigned(int group, int varid)
{
    std::string text;
    if (!readText(group, varid, "_Unsigned", text)) return false;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "true";
}

std::string typeName(int group, nc_type type)
{
    char name[NC_MAX_NAME + 1] = "";
    if (nc_inq_type(group, type, name, nullptr) != NC_NOERR) return "type " + std::to_string(type);
    return name;
}

} // namespace

OpenNcFile::OpenNcFile(const std::string &path)
{
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid_);
    if (status != NC_NOERR) fail("cannot open " + path, status);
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
    const int status = nc_inq_vartype(slice.group, slice.varid, &type);
    if (status != NC_NOERR) fail("cannot inquire the type of " + description.variable, status);
    description.storedType = typeName(slice.group, type);
    const bool asUnsigned = markedUnsigned(slice.group, slice.varid);
    description.scaleFactor = packingNumber(slice.group, slice.varid, "scale_factor", 1.0);
    description.addOffset = packingNumber(slice.group, slice.varid, "add_offset", 0.0);
    const double s = description.scaleFactor, o = description.addOffset;
    return detail::visitNcType(
        type,
        [&](auto tag) {
            using Stored = typename decltype(tag)::type;
            description.isUnsigned = std::is_integral_v<Stored> && (std::is_unsigned_v<Stored> || asUnsigned);
            if constexpr (std::is_integral_v<Stored> && std::is_signed_v<Stored>) {
                if (asUnsigned) return typed<Stored, std::make_unsigned_t<Stored>>(file, slice, type, s, o);
            }
            return typed<Stored, Stored>(file, slice, type, s, o);
        },
        [&]() -> std::unique_ptr<ValueReader> {
            throw GridSamplerError(GridSamplerError::Cause::Grid, description.variable + " is of type " +
                                                                      description.storedType +
                                                                      ", not a numeric type");
        });
}

} // namespace detail
} // namespace kelvane
