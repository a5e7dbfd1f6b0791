// createNCDF: variable definition with standard attributes (C linkage).
#include <kelvane/createNCDF.h>

#include "detail/failure.h"
#include "detail/nc_check.h"
#include "detail/nc_lists.h"
#include "detail/nc_types.h"
#include "detail/nc_value.h"

#include <kelvane/nc4utils.h>

#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

using kelvane::detail::checkNetcdf;
using kelvane::detail::LineOfFile;
using kelvane::detail::OnStandardOutput;

namespace {

// Defines a netCDF variable with optional chunking, a fill value, a valid range and descriptive
// text attributes. createNCDF drives the work: it defines the variable first, because later steps
// need its id, then looks up the type's conversion rule, sets the fill value and writes the
// attributes. Fill value and bounds arrive as doubles and pass through convert into an NcValue,
// whose bytes netCDF then reads in the variable's own type. The kelvane::detail functions at the
// end wrap the netCDF calls and hand each status to checkNetcdf.
static_assert(std::numeric_limits<float>::is_iec559, "float conversion relies on IEEE rules");

// How a double reaches netCDF for each type that supports a fill value and a range.
enum class Conversion { Low8Bits, Low16Bits, Int32, Single, Double };

struct TypeRule {
    int type;
    Conversion conversion;
};

// The one table of the types with a range conversion.
constexpr TypeRule kTypeRules[] = {
    {NC_BYTE, Conversion::Low8Bits}, {NC_UBYTE, Conversion::Low8Bits}, {NC_SHORT, Conversion::Low16Bits},
    {NC_INT, Conversion::Int32},     {NC_FLOAT, Conversion::Single},   {NC_DOUBLE, Conversion::Double},
};

// Returns null for a type outside the table, such as NC_INT64; createNCDF treats that as an error
// only when a range is requested.
const TypeRule *find_rule(int type)
{
    for (const TypeRule &rule : kTypeRules)
        if (rule.type == type) return &rule;
    return nullptr;
}

using kelvane::detail::NcValue;

// Truncation toward zero to a 32-bit integer; false for NaN, infinities and values whose
// truncation does not fit (the only inputs for which the cast would be undefined).
bool truncate_to_int32(double value, std::int32_t *out)
{
    // The limits are exclusive and one wider on the negative side because truncation drops the
    // fraction: -2147483648.5 becomes -2147483648 and fits. NaN fails both comparisons, so the
    // negated test rejects it too.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    *out = static_cast<std::int32_t>(value);
    return true;
}

// Converts `value` by `rule`; false when it has no result in that type.
bool convert(const TypeRule &rule, double value, NcValue *out)
{
    std::int32_t whole = 0;
    // Floating-point types return before the truncation below, so NaN and infinities remain usable
    // for them.
    switch (rule.conversion) {
    case Conversion::Single: out->f = static_cast<float>(value); return true;
    case Conversion::Double: out->d = value; return true;
    default: break;
    }
    if (!truncate_to_int32(value, &whole)) return false;
    // Going through unsigned makes the narrowing keep the low bits: -1 becomes 255 in eight bits,
    // 300 becomes 44, and 40000 becomes -25536 as a 16-bit value.
    const std::uint32_t pattern = static_cast<std::uint32_t>(whole);
    switch (rule.conversion) {
    case Conversion::Low8Bits: out->u8 = static_cast<std::uint8_t>(pattern & 0xffu); break;
    case Conversion::Low16Bits:
        out->i16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern & 0xffffu));
        break;
    default: out->i32 = whole; break;
    }
    return true;
}

// A bound of an NC_BYTE variable is a signed byte; one outside [-128, 127] is refused.
bool byte_bound_fits(double value)
{
    std::int32_t whole = 0;
    return truncate_to_int32(value, &whole) && whole >= -128 && whole <= 127;
}

bool has_text(const char *text)
{
    return text != nullptr && text[0] != '\0';
}

void put_bound(int ncid, int varid, const TypeRule &rule, const char *attname, double value)
{
    NcValue stored{};
    // convert alone would wrap an NC_BYTE bound of 200 to the pattern for -56, so bytes get a
    // separate range test on the original double.
    if (!convert(rule, value, &stored) || (rule.type == NC_BYTE && !byte_bound_fits(value)))
        kelvane::detail::failNetcdfFor(NC_ERANGE, __FILE__, __LINE__, attname);
    kelvane::detail::putValueAttribute(ncid, varid, attname, rule.type, stored);
}

// Unlike put_bound, this has no signed-byte test: a fill of 255 for NC_BYTE is stored as the
// pattern 0xff, which reads back as -1.
void set_fill_value(int ncid, int varid, const TypeRule &rule, double value)
{
    NcValue stored{};
    if (!convert(rule, value, &stored))
        kelvane::detail::failNetcdfFor(NC_ERANGE, __FILE__, __LINE__, "_FillValue");
    kelvane::detail::setFillValue(ncid, varid, stored);
}

// A null array, a scalar variable (rank 0) or a single zero length means no explicit chunking, and
// the layout is left to netCDF.
bool all_above_zero(const size_t *lengths, int rank)
{
    if (lengths == nullptr || rank <= 0) return false;
    for (int i = 0; i < rank; ++i)
        if (lengths[i] == 0) return false;
    return true;
}

// netCDF lists a group's own unlimited dimensions only, so the search goes up the tree.
bool is_unlimited(int ncid, int dimid)
{
    // Each pass replaces grp with its parent; the root group has none, so the call fails there and
    // ends the loop. A failed lookup in one group does not stop the climb.
    for (int grp = ncid;;) {
        std::vector<int> ids;
        if (kelvane::detail::unlimitedDimensionIds(grp, ids) == NC_NOERR &&
            std::find(ids.begin(), ids.end(), dimid) != ids.end())
            return true;
        if (nc_inq_grp_parent(grp, &grp) != NC_NOERR) return false;
    }
}

// Chunk lengths longer than a fixed-size dimension are cut to its length (netCDF refuses
// them otherwise; templates often carry the chunking of a larger product).
void apply_chunking(int ncid, int varid, int rank, const int *dimids, const size_t *lengths)
{
    std::vector<size_t> chunks(lengths, lengths + rank);
    for (int i = 0; i < rank; ++i) {
        size_t dimlen = 0;
        // An unlimited dimension can grow, so its current length is no cap. A zero length is
        // skipped because it would produce a zero chunk. With fixed dimensions 1000 x 1354, chunks
        // 512 x 2048 become 512 x 1354.
        if (nc_inq_dimlen(ncid, dimids[i], &dimlen) == NC_NOERR && dimlen > 0 && chunks[i] > dimlen &&
            !is_unlimited(ncid, dimids[i]))
            chunks[i] = dimlen;
    }
    checkNetcdf(nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunks.data()), LineOfFile());
}

void report_unsupported_type(int type, const char *name)
{
    std::fprintf(stderr, "-E- %s line %d: ", __FILE__, __LINE__);
    std::fprintf(stderr, "Got unsupported number type (%d) ", type);
    std::fprintf(stderr, "while trying to create NCDF variable, \"%s\", ", name);
    std::fflush(stderr);
}

} // namespace

extern "C" int createNCDF(int ncid, const char *name, const char *long_name, const char *standard_name,
                          const char *units, const double *fill_value, double valid_min, double valid_max,
                          const char *flag_values, const char *flag_meanings, int type, int rank,
                          const int *dimids, const size_t *chunk_lengths)
{
    using namespace kelvane::detail;
    const int varid = defineVariableWithChunks(ncid, name, type, rank, dimids, chunk_lengths);

    // Equal, reversed or NaN limits mean no range, which also suppresses the fill value below.
    const bool range_requested = valid_max > valid_min;
    const TypeRule *rule = find_rule(type);
    // A fill value equal to valid_min is not set. The negated equality lets a NaN fill through,
    // which suits floating-point types; for integer types convert refuses it and NC_ERANGE is
    // reported.
    if (range_requested && rule != nullptr && fill_value != nullptr && !(*fill_value == valid_min))
        set_fill_value(ncid, varid, *rule, *fill_value);

    // long_name is written even when empty, while the other text attributes are left out if null
    // or empty.
    putTextAttribute(ncid, varid, "long_name", long_name ? long_name : "");
    if (has_text(flag_values)) putTextAttribute(ncid, varid, "flag_values", flag_values);
    if (has_text(flag_meanings)) putTextAttribute(ncid, varid, "flag_meanings", flag_meanings);

    if (range_requested) {
        // By this point the variable and its earlier attributes are already defined, and they stay
        // in the file when 1 is returned; units and standard_name are not written.
        if (rule == nullptr) {
            report_unsupported_type(type, name);
            return 1;
        }
        put_bound(ncid, varid, *rule, "valid_min", valid_min);
        put_bound(ncid, varid, *rule, "valid_max", valid_max);
    }

    if (has_text(units)) putTextAttribute(ncid, varid, "units", units);
    if (has_text(standard_name)) putTextAttribute(ncid, varid, "standard_name", standard_name);
    return 0;
}

namespace kelvane::detail {

bool valueBelow(nc_type type, const NcValue &a, const NcValue &b)
{
    return visitNcType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Copying the leading bytes into a T reads both values as `type` without naming a
            // member of NcValue. For floating-point types a NaN on either side gives false.
            T x, y;
            std::memcpy(&x, &a, sizeof x);
            std::memcpy(&y, &b, sizeof y);
            return x < y;
        },
        [] { return false; });
}

int defineVariableWithChunks(int ncid, const char *name, int type, int rank, const int *dimids,
                             const size_t *chunk_lengths)
{
    int varid = -1;
    checkNetcdf(nc_def_var(ncid, name, type, rank, dimids, &varid), OnStandardOutput(name));
    if (all_above_zero(chunk_lengths, rank)) apply_chunking(ncid, varid, rank, dimids, chunk_lengths);
    return varid;
}

void putTextAttribute(int ncid, int varid, const char *attname, const char *text)
{
    // The length excludes the terminating null, so readers must take the size from the attribute's
    // length.
    checkNetcdf(nc_put_att_text(ncid, varid, attname, std::strlen(text), text), OnStandardOutput(attname));
}

void putValueAttribute(int ncid, int varid, const char *attname, nc_type type, const NcValue &value)
{
    // No conversion happens here: netCDF reads one element of `type` from the start of `value`, so
    // the member filled in must match `type`.
    checkNetcdf(nc_put_att(ncid, varid, attname, type, 1, &value), OnStandardOutput(attname));
}

void setFillValue(int ncid, int varid, const NcValue &value)
{
    // The 0 is the no-fill flag, so filling stays on. No type is passed; netCDF reads the bytes as
    // the variable's own type.
    checkNetcdf(nc_def_var_fill(ncid, varid, 0, &value), LineOfFile());
}

} // namespace kelvane::detail
