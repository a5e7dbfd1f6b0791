// region_mask: region codes of a mask held in memory, whole or as tiles.
#include <kelvane/region_mask.h>

#include "detail/hidden.h"
#include "detail/longitude.h"
#include "detail/mask_axis.h"
#include "detail/nc_check.h"
#include "detail/nc_types.h"
#include "grid_axes.h"
#include "grid_tiles.h"
#include "grid_values.h"
#include <kelvane/number_text.h>
#include <kelvane/physical_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvane {

namespace {

using Cause = RegionMaskError::Cause;
using detail::checkNetcdf;
using detail::MaskAxis;

// Every refusal of this module's own leaves through here; noreturn lets callers such as the
// constructor of MaskCodes end a branch with it and return nothing afterwards.
[[noreturn]] void fail(Cause cause, const std::string &what)
{
    throw RegionMaskError(cause, what);
}

// The report of a netCDF call that failed on the mask's file: "WHAT: netCDF's text".
detail::Thrown<RegionMaskError, Cause> unreadable(std::string what)
{
    return detail::orThrow<RegionMaskError>(std::move(what), Cause::File);
}

// The grid module's failures (opening the file, finding the variable) as the mask's own.
RegionMaskError asMaskError(const GridSamplerError &e)
{
    // Only the Variable cause keeps its meaning; each other cause of the grid module becomes File,
    // and the message passes on unchanged.
    const bool missing = e.cause() == GridSamplerError::Cause::Variable;
    return RegionMaskError(missing ? Cause::Variable : Cause::File, e.what());
}

std::string dimensionName(int group, int dimid)
{
    // NC_MAX_NAME does not count the terminating null, hence the extra byte.
    char name[NC_MAX_NAME + 1] = "";
    checkNetcdf(nc_inq_dimname(group, dimid, name), unreadable("cannot inquire a dimension"));
    return name;
}

// The mask variable: signed bytes on two dimensions, latitude first.
struct MaskVariable {
    // The ids belong together: varid and dimids are used with `group`, the group where the
    // variable was found, and not with the id of the file.
    int group = -1, varid = -1;
    int dimids[2] = {-1, -1};
    std::size_t lengths[2] = {0, 0};
    std::string names[2];
};

// The checks run from the outside in: the variable must exist, then have two dimensions, then be
// of the right type, and only then are names and lengths read. What it returns therefore fits the
// two-element arrays of MaskVariable and the signed char reads made later.
MaskVariable describeMask(int ncid, const std::string &path, const std::string &variable)
{
    detail::GridSlice slice;
    try {
        detail::findVariable(ncid, variable, path, slice);
    } catch (const GridSamplerError &e) {
        throw asMaskError(e);
    }
    MaskVariable mask;
    mask.group = slice.group;
    mask.varid = slice.varid;
    const std::string where = path + ": " + variable;
    int ndims = 0;
    nc_type type = NC_NAT;
    checkNetcdf(nc_inq_varndims(mask.group, mask.varid, &ndims), unreadable(where));
    // This has to precede nc_inq_vardimid, which writes one id for each dimension into an array
    // with room for two.
    if (ndims != 2)
        fail(Cause::Layout, where + " has " + std::to_string(ndims) +
                                " dimensions; a region mask has two, latitude and longitude");
    checkNetcdf(nc_inq_vardimid(mask.group, mask.varid, mask.dimids), unreadable(where));
    checkNetcdf(nc_inq_vartype(mask.group, mask.varid, &type), unreadable(where));
    // Unsigned bytes are refused too, as only NC_BYTE passes. A type without a row in the table of
    // types is reported as user-defined.
    if (type != NC_BYTE) {
        const detail::NcTypeRow *row = detail::findNcType(type);
        fail(Cause::Layout,
             where + " is of type " + (row ? row->cdlName : "user-defined") + "; a region mask holds signed bytes");
    }
    for (int d = 0; d < 2; ++d) {
        mask.names[d] = dimensionName(mask.group, mask.dimids[d]);
        checkNetcdf(nc_inq_dimlen(mask.group, mask.dimids[d], &mask.lengths[d]), unreadable(where));
    }
    // Only names that plainly say the reverse order are refused. Dimensions called (y, x) pass and
    // are taken as latitude, then longitude.
    if (mask.names[0] == "lon" || mask.names[0] == "longitude" || mask.names[1] == "lat" ||
        mask.names[1] == "latitude")
        fail(Cause::Layout, where + " has the dimensions (" + mask.names[0] + ", " + mask.names[1] +
                                "); a region mask has latitude first, then longitude");
    return mask;
}

bool isNumeric(nc_type type)
{
    // The callback with a type tag answers for the types that visitNcType visits, the other one
    // for the rest.
    return detail::visitNcType(
        type, [](auto) { return true; }, [] { return false; });
}

// The axis of dimension `d` of the mask from its coordinate variable's first two and last
// values.
MaskAxis readAxis(const MaskVariable &mask, int d, const std::string &path)
{
    const std::string &name = mask.names[d];
    const char *what = d == 0 ? "latitude" : "longitude";
    int group = -1, varid = -1;
    if (!detail::findCoordinateVariable(mask.group, mask.dimids[d], name, group, varid))
        fail(Cause::Variable,
             path + ": the " + std::string(what) + " dimension " + name + " has no coordinate variable " + name);
    nc_type type = NC_NAT;
    checkNetcdf(nc_inq_vartype(group, varid, &type), unreadable(path + ": " + name));
    if (!isNumeric(type)) fail(Cause::Layout, path + ": the coordinate variable " + name + " is not numeric");
    const std::size_t count = mask.lengths[d];
    // Checked before any value is read: two values are about to be fetched from index 0, and with
    // a count of 0 the unsigned `count - 1` would wrap around to a huge index.
    if (count < 2)
        fail(Cause::Layout, path + ": the " + std::string(what) + " axis " + name + " holds " +
                                std::to_string(count) + (count == 1 ? " value" : " values") +
                                "; a region mask needs two at least");
    // Three values are read however long the axis is. With a count of 2, `end` is 1 and `last`
    // repeats the second value.
    double firstTwo[2] = {0.0, 0.0}, last = 0.0;
    const std::size_t start = 0, two = 2, end = count - 1;
    checkNetcdf(nc_get_vara_double(group, varid, &start, &two, firstTwo),
                unreadable(path + ": cannot read " + name));
    checkNetcdf(nc_get_var1_double(group, varid, &end, &last), unreadable(path + ": cannot read " + name));
    const MaskAxis axis = detail::maskAxis(firstTwo[0], firstTwo[1], last, count);
    if (!detail::hasUsableStep(axis))
        fail(Cause::Layout, path + ": the first two values of " + name + " are not two distinct numbers");
    return axis;
}

// A global attribute `name`, when present, replaces `bound`.
void overrideBound(int ncid, const char *name, double &bound, const std::string &path)
{
    nc_type type = NC_NAT;
    std::size_t length = 0;
    // A failed inquiry counts as an absent attribute and leaves the bound that the axis gave. An
    // attribute that exists but is not a single number is an error instead of being passed over.
    if (nc_inq_att(ncid, NC_GLOBAL, name, &type, &length) != NC_NOERR) return;
    if (!isNumeric(type) || length != 1)
        fail(Cause::Layout, path + ": the attribute " + std::string(name) + " should hold one number");
    checkNetcdf(nc_get_att_double(ncid, NC_GLOBAL, name, &bound), unreadable(path + ": cannot read " + name));
}

void checkBoundOrder(const MaskAxis &axis, const char *what, const std::string &path)
{
    // This runs after the overrides because an attribute may replace just one end: an axis from 10
    // to 50 with a minimum of 60 would run from 60 down to 50. Equal bounds pass. A longitude
    // range given as 170 to -170 is refused as well.
    if (axis.lower > axis.upper)
        fail(Cause::Layout, path + ": the " + what + " bounds run from " + shortestText(axis.lower) + " down to " +
                                shortestText(axis.upper));
}

// The region codes of a mask's stored bytes: the bytes themselves, as get_georegion reads
// them, or, for a mask packed with scale_factor or add_offset, their physical values as
// netCDF4-python reads them, a masked value (fill, missing, out of the valid range) giving 0.
class MaskCodes {
public:
    MaskCodes(const MaskVariable &mask, const std::string &label) : label_(label)
    {
        try {
            // A decoding is built for every mask but kept only for a packed one, so a null
            // `decoding_` means that the bytes are the codes. Copies of this object, such as the
            // one in MaskReader, share the one decoding.
            PhysicalDecoding decoding(mask.group, mask.varid, label);
            if (decoding.isPacked()) decoding_ = std::make_shared<const PhysicalDecoding>(decoding);
        } catch (const std::invalid_argument &e) { // a packing attribute that is not one number
            fail(Cause::Layout, e.what());
        } catch (const std::runtime_error &e) {
            fail(Cause::File, e.what());
        }
    }

    bool packed() const { return decoding_ != nullptr; }

    // Replaces the `n` stored values at `values` by their codes. Throws RegionMaskError
    // (Layout) for a packed value that is not a code.
    void decode(signed char *values, std::size_t n) const
    {
        // Without packing nothing is masked: a stored fill value stays the byte that it is and
        // does not become 0.
        if (!decoding_) return;
        constexpr std::size_t kBlock = 4096;
        // The doubles go through a fixed buffer of 32 KiB on the stack, so decoding a large mask
        // needs no second array eight times its size. For 10000 values the blocks hold 4096, 4096
        // and 1808.
        double physical[kBlock];
        for (std::size_t start = 0; start < n; start += kBlock) {
            const std::size_t count = std::min(kBlock, n - start);
            // A block is converted in full before its codes overwrite it, which makes decoding in
            // place possible. When a value is refused, the codes already written before it stay in
            // the array.
            decoding_->toPhysical(values + start, count, physical);
            for (std::size_t k = 0; k < count; ++k) values[start + k] = code(physical[k]);
        }
    }

private:
    signed char code(double physical) const
    {
        if (std::isnan(physical)) return 0;
        // The range is tested before the cast, since converting a double that signed char cannot
        // hold is undefined. With a scale of 0.5 and no offset, a stored 6 gives the code 3, while
        // a stored 5 gives 2.5 and throws.
        if (!(physical >= -128 && physical <= 127 && physical == std::floor(physical)))
            fail(Cause::Layout, label_ + " holds the packed value " + shortestText(physical) +
                                    ", which is not a region code (an integer from -128 to 127)");
        return static_cast<signed char>(physical);
    }

    std::string label_;
    std::shared_ptr<const PhysicalDecoding> decoding_;
};

// Reads the mask's codes as the tile cache's doubles (or floats).
class MaskReader : public detail::ValueReader {
public:
    MaskReader(std::shared_ptr<OpenNcFile> file, const MaskVariable &mask, MaskCodes codes, std::string path)
        : file_(std::move(file)), mask_(mask), codes_(std::move(codes)), path_(std::move(path))
    {}
    void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
              double *out) const override
    {
        widen(major, majorCount, minor, minorCount, out);
    }
    void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
              float *out) const override
    {
        widen(major, majorCount, minor, minorCount, out);
    }
    // A float holds each integer from -128 to 127 exactly, so tiles of floats lose nothing.
    bool exactlyFloats() const override { return true; }

private:
    template <typename T>
    void widen(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount, T *out) const
    {
        std::vector<signed char> codes(majorCount * minorCount);
        // The major index is the row and the minor one the column, which matches the file because
        // describeMask insists on latitude first.
        const std::size_t start[2] = {major, minor}, count[2] = {majorCount, minorCount};
        checkNetcdf(nc_get_vara_schar(mask_.group, mask_.varid, start, count, codes.data()),
                    unreadable(path_ + ": cannot read the mask"));
        codes_.decode(codes.data(), codes.size());
        for (std::size_t k = 0; k < codes.size(); ++k) out[k] = codes[k];
    }

    // Shared so that the file stays open as long as the reader lives: the ids in `mask_` mean
    // nothing once it is closed.
    std::shared_ptr<OpenNcFile> file_;
    MaskVariable mask_;
    MaskCodes codes_;
    std::string path_;
};

// The chunk shape of the mask variable; zeros for a contiguous one.
void chunkShape(const MaskVariable &mask, std::size_t chunks[2])
{
    int storage = NC_CONTIGUOUS;
    chunks[0] = chunks[1] = 0;
    // A failed inquiry is treated as contiguous storage and not reported; the zeros are set again
    // in case the call has written to the array.
    if (nc_inq_var_chunking(mask.group, mask.varid, &storage, chunks) != NC_NOERR || storage != NC_CHUNKED)
        chunks[0] = chunks[1] = 0;
}

} // namespace

// Positions whose cells are found before any is read: the reads of a block then run back to
// back, many of them in flight at once, instead of each waiting behind the arithmetic of the
// next position.
constexpr std::size_t kLookupBlock = 256;

// Once constructed, a mask has either `whole` or `tiles`, never both, and codes() chooses its path
// by testing `whole`.
struct KELVANE_HIDDEN RegionMask::Impl {
    MaskAxis lat, lon;
    std::size_t rows = 0, columns = 0;
    bool packed = false;
    // Every cell, row by row, then one cell holding 0 for the positions outside the bounds;
    // null when tiled.
    detail::CellArray<std::int8_t> whole;
    std::unique_ptr<detail::CellStore> tiles; // the tile cache of a larger mask

    // The row and column nearest to (la, lo); false outside the bounds.
    bool nearestCell(double la, double lo, std::size_t &i, std::size_t &j) const
    {
        if (!detail::withinBounds(la, lat)) return false;
        // The wrap comes before nearestIndex, which looks for `lo` along the axis. `lo` is a copy,
        // so the caller's longitude does not change. On false, `i` and `j` are left as they were.
        if (!detail::wrapLongitudeInto(lo, lon.lower, lon.upper)) return false;
        i = detail::nearestIndex(la, lat);
        j = detail::nearestIndex(lo, lon);
        return true;
    }

    // Where the code of (la, lo) lies in `whole`.
    std::size_t wholeIndex(double la, double lo) const
    {
        std::size_t i = 0, j = 0;
        // With 3 rows of 4 columns, row 2 and column 1 give 2 * 4 + 1 = 9, and a position outside
        // gives 12, the extra cell holding 0. Nothing checks the index here, so nearestIndex must
        // stay below the length of its axis.
        return nearestCell(la, lo, i, j) ? i * columns + j : rows * columns;
    }

    template <typename T>
    void codes(const T *lats, const T *lons, std::size_t count, std::int8_t *out) const
    {
        if (!whole) {
            // One pin serves the whole loop and belongs to this call alone. A position outside the
            // bounds gives 0 without touching the tiles. The cast is exact, as MaskReader stores
            // nothing but codes from -128 to 127.
            detail::TilePin pin;
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t i = 0, j = 0;
                out[k] = nearestCell(lats[k], lons[k], i, j) ? static_cast<std::int8_t>(tiles->cell(i, j, pin)) : 0;
            }
            return;
        }
        std::size_t cells[kLookupBlock];
        for (std::size_t start = 0; start < count; start += kLookupBlock) {
            const std::size_t n = std::min(kLookupBlock, count - start);
            for (std::size_t k = 0; k < n; ++k) cells[k] = wholeIndex(lats[start + k], lons[start + k]);
            // The extra cell lets this loop read without a test for positions outside. For 600
            // positions, the blocks hold 256, 256 and 88.
            for (std::size_t k = 0; k < n; ++k) out[start + k] = whole[cells[k]];
        }
    }
};

RegionMask::RegionMask(const std::string &path, const RegionMaskOptions &options) : impl_(std::make_unique<Impl>())
{
    // For a mask held whole, this is the last owner and the file is released on return; for a
    // tiled one, MaskReader keeps a share.
    std::shared_ptr<OpenNcFile> file;
    try {
        file = std::make_shared<OpenNcFile>(path);
    } catch (const GridSamplerError &e) {
        throw asMaskError(e);
    }
    const MaskVariable mask = describeMask(file->id(), path, options.variable);
    Impl &m = *impl_;
    m.lat = readAxis(mask, 0, path);
    m.lon = readAxis(mask, 1, path);
    // The axes are read first, as they supply the bounds that stand where an attribute is absent.
    // Only the bounds change here; the rest of each axis stays as its coordinates gave it.
    overrideBound(file->id(), "geospatial_lat_min", m.lat.lower, path);
    overrideBound(file->id(), "geospatial_lat_max", m.lat.upper, path);
    overrideBound(file->id(), "geospatial_lon_min", m.lon.lower, path);
    overrideBound(file->id(), "geospatial_lon_max", m.lon.upper, path);
    checkBoundOrder(m.lat, "latitude", path);
    checkBoundOrder(m.lon, "longitude", path);

    const MaskCodes codes(mask, path + ": " + options.variable);
    m.packed = codes.packed();
    const std::size_t rows = m.rows = mask.lengths[0];
    m.columns = mask.lengths[1];
    // A cell takes one byte. Dividing avoids the overflow that rows * columns could have, and
    // readAxis has ensured at least two columns. With a budget of 1000 and 300 columns, 1000 / 300
    // is 3: three rows are held whole, four are tiled. The extra cell is not counted.
    if (rows <= options.memoryBudget / m.columns) {
        m.whole.reset(static_cast<std::int8_t *>(detail::allocateCells(rows * m.columns + 1)));
        // Neither the read nor the decoding below reaches this cell, so it stays 0.
        m.whole[rows * m.columns] = 0;
        static_assert(sizeof(std::int8_t) == sizeof(signed char), "mask cells are signed chars");
        signed char *cells = reinterpret_cast<signed char *>(m.whole.get());
        checkNetcdf(nc_get_var_schar(mask.group, mask.varid, cells),
                    unreadable(path + ": cannot read " + options.variable));
        codes.decode(cells, rows * m.columns);
        return;
    }
    std::size_t chunks[2];
    chunkShape(mask, chunks);
    // The reader takes its own copies of `mask` and `codes`, which end with this constructor. A
    // packed value that is not a code thus surfaces when its tile is read, possibly during a
    // lookup, whereas a mask held whole throws for it during construction.
    m.tiles = std::make_unique<detail::CellStore>(std::make_unique<MaskReader>(file, mask, codes, path), rows,
                                                  m.columns, chunks[0], chunks[1], options.memoryBudget);
}

// These are defaulted here, where Impl is a complete type. A moved-from mask has no Impl, and the
// other members dereference it unchecked, so it may only be destroyed or assigned to.
RegionMask::~RegionMask() = default;
RegionMask::RegionMask(RegionMask &&) noexcept = default;
RegionMask &RegionMask::operator=(RegionMask &&) noexcept = default;

int RegionMask::lookup(double lat, double lon) const
{
    std::int8_t code = 0;
    // A batch of one, so that a single lookup follows the same rules for bounds and wrapping as
    // lookupMany.
    impl_->codes(&lat, &lon, 1, &code);
    return code;
}

void RegionMask::lookupMany(const double *lats, const double *lons, std::size_t count, std::int8_t *codes) const
{
    impl_->codes(lats, lons, count, codes);
}

void RegionMask::lookupMany(const float *lats, const float *lons, std::size_t count, std::int8_t *codes) const
{
    // Each float is widened to double before the search, so a position near the edge between two
    // cells may fall on the other side than its double counterpart would.
    impl_->codes(lats, lons, count, codes);
}

std::size_t RegionMask::rows() const
{
    return impl_->rows;
}

std::size_t RegionMask::columns() const
{
    return impl_->columns;
}

double RegionMask::latitudeMin() const
{
    return impl_->lat.lower;
}

double RegionMask::latitudeMax() const
{
    return impl_->lat.upper;
}

double RegionMask::longitudeMin() const
{
    return impl_->lon.lower;
}

double RegionMask::longitudeMax() const
{
    return impl_->lon.upper;
}

bool RegionMask::packed() const
{
    return impl_->packed;
}

bool RegionMask::tiled() const
{
    return impl_->tiles != nullptr;
}

std::size_t RegionMask::cachedBytes() const
{
    // A mask held whole reports one byte per cell without the extra one; for a tiled mask the cell
    // store gives the figure.
    return impl_->tiles ? impl_->tiles->cachedBytes() : impl_->rows * impl_->columns;
}

} // namespace kelvane
