// nc_gridutils: regular latitude/longitude grids: description, lookup, interpolation, areas (C linkage).
#include <kelvane/nc_gridutils.h>

#include "detail/failure.h"
#include "detail/nc_check.h"
#include "detail/longitude.h"
#include <kelvane/physical_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static_assert(GRIDUTILS_MAX_VAR_DIMS == NC_MAX_VAR_DIMS, "a varinfo holds every dimension of a variable");

namespace {

// Chunk cache that init_gridinfo sets for the files opened after it (process-wide).
constexpr size_t kChunkCacheBytes = 240000000;
constexpr size_t kChunkCacheSlots = 1001;
constexpr float kChunkCachePreemption = 0.75f;

constexpr double kMissingFill = -32767.0;
constexpr double kOffGrid = -999.0;

// 2^-23: moves a position on a grid's far edge back into the last cell, and pushes the
// corners of an area box outward.
constexpr double kEdgeNudge = 1.1920928955078125e-07;
constexpr float kOutwardPush = 1.1920929e-07f;

// From 2^24 on every float is a whole number, so a remainder by 360 is exact; below it the
// stepwise normalisation takes at most a few tens of thousands of steps.
constexpr float kRemainderLongitude = 16777216.0f;

const char *latNames[] = {"y", "lat", "latitude", "Latitude", nullptr};
const char *lonNames[] = {"x", "lon", "longitude", "Longitude", nullptr};

// What init_gridinfo needs to know to describe one axis.
struct AxisKind {
    const char *lowAttribute;  // global attribute of the first edge value
    const char *highAttribute; // global attribute of the last edge value
    const char **coordNames;   // coordinate variables to fall back to
    const char *lowerName;     // "latitude" in messages that start in lower case
    const char *upperName;     // "Latitude" in messages that start a sentence
};

const AxisKind kLatitude = {"lower_lat", "upper_lat", latNames, "latitude", "Latitude"};
const AxisKind kLongitude = {"left_lon", "right_lon", lonNames, "longitude", "Longitude"};

// First and last value of an axis and the number of cell intervals between them.
struct AxisEnds {
    double first;
    double last;
    size_t intervals;
};

[[noreturn]] void exit_out_of_memory(const char *what, const char *file, int line)
{
    kelvane::detail::fail({KELVANE_FAILURE_ALLOCATION, file, line}, stderr,
                          "-E- %s:%d: Could not allocate %s memory.\n", file, line, what);
}

bool fits_name_field(const char *text)
{
    return strlen(text) < GRIDUTILS_NAME_SIZE;
}

// Attributes are read only when they hold exactly one value: several values (or none) count
// as unreadable, so nothing is ever written past the single output.
bool has_single_value(int ncid, int varid, const char *name)
{
    size_t len = 0;
    return nc_inq_attlen(ncid, varid, name, &len) == NC_NOERR && len == 1;
}

bool read_single_att(int ncid, int varid, const char *name, double *out)
{
    return has_single_value(ncid, varid, name) && nc_get_att_double(ncid, varid, name, out) == NC_NOERR;
}

bool read_single_att(int ncid, int varid, const char *name, int *out)
{
    return has_single_value(ncid, varid, name) && nc_get_att_int(ncid, varid, name, out) == NC_NOERR;
}

// A variable of a user-defined type (enum, compound, opaque, vlen) holds no numbers, and
// netCDF would copy its values, in their own size, into the doubles read here. False with a
// located message ("-E- FILE:LINE: WHAT is of type T (CLASS), not a numeric type.") for one.
bool holds_numbers(int ncid, int varid, const std::string &what, const char *file, int line)
{
    nc_type type = NC_NAT;
    if (nc_inq_vartype(ncid, varid, &type) != NC_NOERR || type <= NC_MAX_ATOMIC_TYPE) return true;
    try {
        kelvane::requireNumbers(ncid, varid, what);
    } catch (const kelvane::NotNumericError &e) {
        fprintf(stderr, "-E- %s:%d: %s.\n", file, line, e.what());
        return false;
    }
    return true;
}

double read_element(int ncid, int varid, const size_t *index)
{
    double value = 0.0;
    kelvane::detail::checkNetcdf(nc_get_var1_double(ncid, varid, index, &value));
    return value;
}

double read_cell(const gridinfo &grid, size_t row, size_t column)
{
    const size_t index[2] = {row, column};
    return read_element(grid.ncid, grid.varid, index);
}

// A cell value that stands for the grid's fill value (an absolute tolerance of one double
// epsilon).
bool is_fill(const gridinfo &grid, double value)
{
    return std::fabs(value - grid.FillValue) < DBL_EPSILON;
}

// The bilinear value of four cells with weights measured from the edges of the first. When
// all four hold data it is the sum of the four weighted values; otherwise the cells that
// hold the fill value are left out and the remaining weights scaled to sum to 1, and when
// no cell with a non-zero weight holds data the result is false.
bool bilinear(const gridinfo &grid, const double cells[4], double dx, double dy, double *value)
{
    const double a = cells[0], b = cells[1], c = cells[2], d = cells[3];
    const bool filled[4] = {is_fill(grid, a), is_fill(grid, b), is_fill(grid, c), is_fill(grid, d)};
    if (!filled[0] && !filled[1] && !filled[2] && !filled[3]) {
        *value = a * (1 - dx) * (1 - dy) + (1 - dy) * (b * dx) + ((1 - dx) * c) * dy + (dx * d) * dy;
        return true;
    }
    const double weights[4] = {(1 - dx) * (1 - dy), (1 - dy) * dx, (1 - dx) * dy, dx * dy};
    double sum = 0.0, weight = 0.0;
    for (int k = 0; k < 4; ++k) {
        if (filled[k]) continue;
        sum += cells[k] * weights[k];
        weight += weights[k];
    }
    if (!(weight > 0.0)) return false;
    *value = sum / weight;
    return true;
}

double *allocate_values(size_t rows, size_t columns)
{
    if (columns != 0 && rows > SIZE_MAX / sizeof(double) / columns)
        exit_out_of_memory("grid area", __FILE__, __LINE__);
    double *values = static_cast<double *>(malloc(rows * columns * sizeof(double)));
    if (values == nullptr) exit_out_of_memory("grid area", __FILE__, __LINE__);
    return values;
}

void read_block_into(const gridinfo &grid, size_t row, size_t rows, size_t column, size_t columns, double *values)
{
    const size_t start[2] = {row, column};
    const size_t count[2] = {rows, columns};
    kelvane::detail::checkNetcdf(nc_get_vara_double(grid.ncid, grid.varid, start, count, values));
}

double *read_block(const gridinfo &grid, size_t row, size_t rows, size_t column, size_t columns)
{
    double *values = allocate_values(rows, columns);
    read_block_into(grid, row, rows, column, columns, values);
    return values;
}

// Intervals between the centres of `count` cells.
size_t intervals_between_centres(size_t count)
{
    return count > 0 ? count - 1 : 0;
}

// Finds the first and last value of an axis: from the pair of global attributes when both
// can be read, else from the first and last element of a coordinate variable of `count`
// values (cell centres, so one interval fewer). Prints the message and returns false when
// neither is there or the coordinate variable does not fit.
bool find_axis_ends(const gridinfo &grid, const AxisKind &axis, size_t count, AxisEnds *ends)
{
    double low = 0.0, high = 0.0;
    if (read_single_att(grid.ncid, NC_GLOBAL, axis.lowAttribute, &low) &&
        read_single_att(grid.ncid, NC_GLOBAL, axis.highAttribute, &high)) {
        ends->first = low;
        ends->last = high;
        ends->intervals = grid.nodeOffset != 0 ? count : intervals_between_centres(count);
        return true;
    }

    int coordId = -1;
    if (find_varid(grid.ncid, axis.coordNames, &coordId) != NC_NOERR) {
        fprintf(stderr, "-E- %s:%d: No %s attributes or variables found in %s.", __FILE__, __LINE__,
                axis.lowerName, grid.file);
        return false;
    }
    // The table's names are short, so the record always holds the name.
    varinfo *coord = load_varinfo(grid.ncid, coordId);
    if (!holds_numbers(grid.ncid, coordId, std::string(coord->name) + " in " + grid.file, __FILE__, __LINE__)) {
        free(coord);
        return false;
    }
    const bool fits = coord->ndims == 1 && coord->dimlen[0] == count;
    if (!fits) {
        fprintf(stderr, "-E- %s:%d: %s array %s has wrong dimensions.", __FILE__, __LINE__, axis.upperName,
                coord->name);
        free(coord);
        return false;
    }
    free(coord);
    ends->intervals = intervals_between_centres(count);
    ends->first = 0.0;
    ends->last = 0.0;
    if (ends->intervals > 0) {
        const size_t first = 0, last = count - 1;
        ends->first = read_element(grid.ncid, coordId, &first);
        ends->last = read_element(grid.ncid, coordId, &last);
    }
    return true;
}

// The spacing of an axis, or false with a message when it has none that is finite and
// non-zero (a single row or column, equal end values, or values that are not numbers).
bool axis_spacing(const gridinfo &grid, const AxisKind &axis, const AxisEnds &ends, double *delta)
{
    if (ends.intervals > 0) {
        *delta = (ends.last - ends.first) / static_cast<double>(ends.intervals);
        if (std::isfinite(*delta) && *delta != 0.0) {
            // The outer edges lie half a cell beyond the end values; they must stay numbers
            // too, or every position would lie "on" the grid at an infinite index.
            if (std::isfinite(ends.first - *delta * 0.5) && std::isfinite(ends.last + *delta * 0.5)) return true;
            fprintf(stderr, "-E- %s:%d: %s axis of %s has edges beyond the range of doubles.\n", __FILE__,
                    __LINE__, axis.upperName, grid.file);
            return false;
        }
    }
    fprintf(stderr, "-E- %s:%d: %s axis of %s has no finite non-zero spacing.\n", __FILE__, __LINE__,
            axis.upperName, grid.file);
    return false;
}

bool describe_latitude(gridinfo *grid)
{
    AxisEnds ends;
    double delta = 0.0;
    if (!find_axis_ends(*grid, kLatitude, grid->numLat, &ends) || !axis_spacing(*grid, kLatitude, ends, &delta))
        return false;
    const double start = ends.first - delta * 0.5;
    const double farEdge = ends.last + delta * 0.5;
    grid->deltaLat = delta;
    grid->startLat = start;
    grid->validLat[0] = std::min(start, farEdge);
    grid->validLat[1] = std::max(start, farEdge);
    grid->globalLat = std::fabs(farEdge - start) >= 180.0 ? 1 : 0;
    return true;
}

bool describe_longitude(gridinfo *grid)
{
    AxisEnds ends;
    double delta = 0.0;
    if (!find_axis_ends(*grid, kLongitude, grid->numLon, &ends)) return false;
    if (ends.first > ends.last) ends.last += 360.0; // the grid crosses the 180-degree meridian
    if (!axis_spacing(*grid, kLongitude, ends, &delta)) return false;
    grid->deltaLon = delta;
    grid->startLon = ends.first - delta * 0.5;
    grid->validLon[0] = grid->startLon;
    grid->validLon[1] = ends.last + delta * 0.5;
    grid->globalLon = grid->validLon[1] - grid->validLon[0] >= 360.0 ? 1 : 0;
    return true;
}

// A normalised longitude in the grid's own convention (see wrapLongitudeInto); false when
// no turn of it lies on the grid.
bool longitude_on_grid(const gridinfo &grid, double *x)
{
    return kelvane::detail::wrapLongitudeInto(*x, grid.validLon[0], grid.validLon[1]);
}

// The fractional (row, column) index of a position; false when it is not a number or lies
// off the grid after normalisation and wrapping (then `findex` is untouched).
bool fractional_index(const gridinfo &grid, float lat, float lon, double findex[2])
{
    if (fix_latlon(&lat, &lon) != 0) return false;
    const double y = lat;
    double x = lon;
    if (y < grid.validLat[0] || y > grid.validLat[1]) return false;
    if (!longitude_on_grid(grid, &x)) return false;
    findex[0] = (y - grid.startLat) / grid.deltaLat;
    findex[1] = (x - grid.startLon) / grid.deltaLon;
    return true;
}

// The cell of a fractional index along one axis. A position given exactly on the upper
// bound falls back into the cell below it; any index one past the end (the southern edge of
// a grid whose rows run north to south) is the last cell.
size_t whole_index(double findex, float given, double upperBound, size_t count)
{
    if (static_cast<double>(given) == upperBound) findex -= kEdgeNudge;
    const size_t cell = static_cast<size_t>(findex);
    return cell < count ? cell : count - 1;
}

bool locate(const gridinfo &grid, float lat, float lon, double findex[2], size_t index[2])
{
    if (!fractional_index(grid, lat, lon, findex)) return false;
    index[0] = whole_index(findex[0], lat, grid.validLat[1], grid.numLat);
    index[1] = whole_index(findex[1], lon, grid.validLon[1], grid.numLon);
    return true;
}

// Reads a block that crosses the grid's longitude seam: `before` columns from `column` up to
// the seam (possibly none), then `after` columns from column 0, each part in one read, joined
// row by row. The wider part is read straight into the result and spread out to its rows in
// place; only the narrower one needs a buffer of its own.
double *read_seam_block(const gridinfo &grid, size_t row, size_t rows, size_t column, size_t before, size_t after)
{
    const size_t columns = before + after;
    double *values = allocate_values(rows, columns);
    const bool eastWider = before >= after;
    const size_t wide = eastWider ? before : after;
    const size_t narrow = columns - wide;
    const size_t wideOffset = eastWider ? 0 : before;
    const size_t narrowOffset = eastWider ? before : 0;

    read_block_into(grid, row, rows, eastWider ? column : 0, wide, values);
    // From the last row down, every row moves to a place at or after its own.
    for (size_t r = rows; r-- > 0;)
        memmove(values + r * columns + wideOffset, values + r * wide, wide * sizeof(double));
    if (narrow > 0) {
        double *part = read_block(grid, row, rows, eastWider ? 0 : column, narrow);
        for (size_t r = 0; r < rows; ++r)
            memcpy(values + r * columns + narrowOffset, part + r * narrow, narrow * sizeof(double));
        free(part);
    }
    return values;
}

double single_precision(double value)
{
    return static_cast<float>(value);
}

// A box corner moved outward by `push`, unless that moves an edge lying on the grid off the
// grid: near zero (magnitudes below 4) the push is not lost to rounding, and a box edge
// pulled onto the grid's edge, or given on it, would otherwise make the whole box fail.
float pushed_inside(float edge, float push, const double valid[2])
{
    const float moved = edge + push;
    const bool edgeInside = edge >= valid[0] && edge <= valid[1];
    const bool movedInside = moved >= valid[0] && moved <= valid[1];
    return edgeInside && !movedInside ? edge : moved;
}

} // namespace

extern "C" {

void handle_nc_error(int status, const char *file, int line)
{
    kelvane::detail::failNetcdf(status, file, line);
}

varinfo *allocate_varinfo(void)
{
    varinfo *info = static_cast<varinfo *>(malloc(sizeof(varinfo)));
    if (info == nullptr) exit_out_of_memory("variable info", __FILE__, __LINE__);
    return info;
}

varinfo *load_varinfo(int ncid, int varid)
{
    char name[NC_MAX_NAME + 1] = "";
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    if (nc_inq_var(ncid, varid, name, nullptr, &ndims, dimids, nullptr) != NC_NOERR) {
        name[0] = '\0';
        ndims = 0;
    }
    if (!fits_name_field(name)) return nullptr;

    varinfo *info = allocate_varinfo();
    strcpy(info->name, name);
    info->ndims = ndims;
    for (int i = 0; i < ndims; ++i) {
        info->dimids[i] = dimids[i];
        info->dimlen[i] = 0;
        nc_inq_dimlen(ncid, dimids[i], &info->dimlen[i]);
    }
    if (!read_single_att(ncid, varid, "_FillValue", &info->FillValue)) info->FillValue = kMissingFill;
    return info;
}

int find_varid(int ncid, const char *names[], int *varid)
{
    int status = NC_ENOTVAR;
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
        int id = -1;
        status = nc_inq_varid(ncid, names[i], &id);
        if (status == NC_NOERR) {
            *varid = id;
            return NC_NOERR;
        }
    }
    return status;
}

gridinfo *allocate_gridinfo(void)
{
    gridinfo *grid = static_cast<gridinfo *>(malloc(sizeof(gridinfo)));
    if (grid == nullptr) exit_out_of_memory("grid info", __FILE__, __LINE__);
    grid->file[0] = '\0';
    grid->varname[0] = '\0';
    grid->ncid = -1;
    grid->varid = -1;
    return grid;
}

int init_gridinfo(const char *path, const char *varnames[], gridinfo *grid)
{
    if (nc_set_chunk_cache(kChunkCacheBytes, kChunkCacheSlots, kChunkCachePreemption) != NC_NOERR) {
        fprintf(stderr, "-E- %s line %d: nc_set_chunk_cache (%s) failed.\n", __FILE__, __LINE__, path);
        return 1;
    }

    if (!fits_name_field(path)) {
        fprintf(stderr, "-E- %s:%d: Grid file path is longer than %d characters: %s\n", __FILE__, __LINE__,
                GRIDUTILS_NAME_SIZE - 1, path);
        return 1;
    }
    int ncid = -1;
    int status = nc_open(path, NC_NOWRITE, &ncid);
    if (status != NC_NOERR) return status;
    strcpy(grid->file, path);
    grid->ncid = ncid;

    int varid = -1;
    status = find_varid(ncid, varnames, &varid);
    if (status != NC_NOERR) return status;
    grid->varid = varid;

    varinfo *info = load_varinfo(ncid, varid);
    if (info == nullptr) {
        fprintf(stderr, "-E- %s:%d: Variable name in %s is longer than %d characters.\n", __FILE__, __LINE__, path,
                GRIDUTILS_NAME_SIZE - 1);
        return 1;
    }
    if (info->ndims != 2 ||
        !holds_numbers(ncid, varid, std::string(info->name) + " in " + path, __FILE__, __LINE__)) {
        free(info);
        return 1;
    }
    grid->numLat = info->dimlen[0];
    grid->numLon = info->dimlen[1];
    grid->FillValue = info->FillValue;
    strcpy(grid->varname, info->name);
    free(info);

    if (!read_single_att(ncid, NC_GLOBAL, "node_offset", &grid->nodeOffset)) grid->nodeOffset = 0;

    if (!describe_latitude(grid) || !describe_longitude(grid)) return 1;
    return 0;
}

void print_gridinfo(gridinfo grid)
{
    printf("file\t= %s\n", grid.file);
    printf("ncid\t= %d\n", grid.ncid);
    printf("varid\t= %d\n", grid.varid);
    printf("varname\t= %s\n", grid.varname);
    printf("FillValue\t= %f\n", grid.FillValue);
    printf("nodeOffset\t= %d\n", grid.nodeOffset);
    printf("numLat\t= %d\n", static_cast<int>(grid.numLat));
    printf("startLat\t= %f\n", grid.startLat);
    printf("deltaLat\t= %.12f\n", grid.deltaLat);
    printf("validLat\t= [%f,%f]\n", grid.validLat[0], grid.validLat[1]);
    printf("globalLat\t= %d\n", grid.globalLat);
    printf("numLon\t= %d\n", static_cast<int>(grid.numLon));
    printf("startLon\t= %f\n", grid.startLon);
    printf("deltaLon\t= %.12f\n", grid.deltaLon);
    printf("validLon\t= [%f,%f]\n", grid.validLon[0], grid.validLon[1]);
    printf("globalLon\t= %d\n", grid.globalLon);
}

int fix_latlon(float *lat, float *lon)
{
    if (!std::isfinite(*lat) || !std::isfinite(*lon)) return 1;
    float y = *lat, x = *lon;
    while (y < -90.0f) y = -180.0f - y;
    while (y > 90.0f) y = 180.0f - y;
    if (std::fabs(x) >= kRemainderLongitude) x = std::fmod(x, 360.0f);
    while (x < -180.0f) x += 360.0f;
    while (x > 180.0f) x -= 360.0f;
    *lat = y;
    *lon = x;
    return 0;
}

int latlon_findex(gridinfo *grid, double findex[2], float lat, float lon)
{
    findex[0] = kOffGrid;
    findex[1] = kOffGrid;
    return fractional_index(*grid, lat, lon, findex) ? 0 : 1;
}

int latlon_index(gridinfo *grid, size_t index[2], float lat, float lon)
{
    double findex[2];
    return locate(*grid, lat, lon, findex, index) ? 0 : 1;
}

int get_bylatlon(gridinfo *grid, double *value, float lat, float lon)
{
    if (grid == nullptr) return 1;
    *value = grid->FillValue;
    size_t index[2];
    if (latlon_index(grid, index, lat, lon) != 0) return 1;
    *value = read_cell(*grid, index[0], index[1]);
    return is_fill(*grid, *value) ? 1 : 0;
}

int has_extra_column(gridinfo *grid)
{
    return grid->validLon[1] - grid->validLon[0] > grid->deltaLon * 0.5 + 360.0 ? 1 : 0;
}

int interp_gridvar(gridinfo *grid, double *value, float lat, float lon)
{
    *value = grid->FillValue;
    size_t cell[2];
    if (latlon_index(grid, cell, lat, lon) != 0) return 1;

    // The neighbour one row and one column on; off the grid it is the cell itself.
    const float nextLat = static_cast<float>(lat + grid->deltaLat);
    const float nextLon = static_cast<float>(lon + grid->deltaLon);
    size_t next[2];
    if (latlon_index(grid, next, nextLat, nextLon) != 0) {
        next[0] = cell[0];
        next[1] = cell[1];
    }
    const size_t i0 = cell[0], j0 = cell[1];
    const size_t i1 = next[0] < grid->numLat ? next[0] : i0;
    const size_t j1 = next[1] < grid->numLon ? next[1] : j0;

    const double cells[4] = {read_cell(*grid, i0, j0), read_cell(*grid, i0, j1), read_cell(*grid, i1, j0),
                             read_cell(*grid, i1, j1)};

    // Weights measured from the edges of cell (i0, j0) where its fractional index is whole.
    double findex[2];
    const int status = latlon_findex(grid, findex, lat, lon);
    const double dy = findex[0] - static_cast<double>(i0);
    const double dx = findex[1] - static_cast<double>(j0);
    if (!bilinear(*grid, cells, dx, dy, value)) return 1;
    return status;
}

int get_grid_area(gridinfo *grid, gridarea *area, float north, float south, float east, float west)
{
    if (south > north) std::swap(south, north);
    // Pull a box edge that lies in the outermost row or beyond it onto the grid's edge.
    const double rowHeight = std::fabs(grid->deltaLat);
    if (south < grid->validLat[0] + rowHeight) south = static_cast<float>(grid->validLat[0]);
    if (north > grid->validLat[1] - rowHeight) north = static_cast<float>(grid->validLat[1]);

    double southWestF[2], northEastF[2];
    size_t southWest[2], northEast[2];
    const float southCorner = pushed_inside(south, -kOutwardPush, grid->validLat);
    const float westCorner = pushed_inside(west, -kOutwardPush, grid->validLon);
    const float northCorner = pushed_inside(north, kOutwardPush, grid->validLat);
    const float eastCorner = pushed_inside(east, kOutwardPush, grid->validLon);
    if (!locate(*grid, southCorner, westCorner, southWestF, southWest)) return 1;
    if (!locate(*grid, northCorner, eastCorner, northEastF, northEast)) return 1;

    // Rows in increasing index, whichever way the rows run.
    const size_t row = std::min(southWest[0], northEast[0]);
    const size_t rows = std::max(southWest[0], northEast[0]) - row + 1;

    const size_t c0 = southWest[1], c1 = northEast[1];
    // The box runs from west to east without crossing the seam, possibly within one column.
    const bool inOneRun = c1 > c0 || (c1 == c0 && southWestF[1] <= northEastF[1]);
    size_t columns;
    double *data;
    if (inOneRun) {
        columns = c1 - c0 + 1;
        if (columns == grid->numLon && has_extra_column(grid)) --columns;
        data = read_block(*grid, row, rows, c0, columns);
    } else {
        const size_t before = grid->numLon - c0 - static_cast<size_t>(has_extra_column(grid));
        const size_t after = c1 + 1;
        columns = before + after;
        data = read_seam_block(*grid, row, rows, c0, before, after);
    }

    area->grid = grid;
    area->numLat = rows;
    area->latBounds[0] = single_precision(static_cast<double>(row) * grid->deltaLat + grid->startLat);
    area->latBounds[1] = single_precision(area->latBounds[0] + static_cast<double>(rows) * grid->deltaLat);
    area->numLon = columns;
    area->lonBounds[0] = single_precision(static_cast<double>(c0) * grid->deltaLon + grid->startLon);
    area->lonBounds[1] = single_precision(area->lonBounds[0] + static_cast<double>(columns) * grid->deltaLon);
    area->data = data;
    return 0;
}

} // extern "C"
