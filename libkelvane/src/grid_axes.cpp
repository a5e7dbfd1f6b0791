// grid_axes: the variable behind a full path, its latitude and longitude axes, and the fixed
// indices of its other dimensions.
#include "grid_axes.h"

#include "detail/nc_check.h"
#include <kelvane/variable_path.h>
#include "detail/nc_lists.h"

#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <sstream>

namespace kelvane {
namespace detail {

namespace {

enum class AxisKind { None, Latitude, Longitude };

// The names the grid module knows its coordinate variables by.
const char *const kLatitudeNames[] = {"y", "lat", "latitude", "Latitude"};
const char *const kLongitudeNames[] = {"x", "lon", "longitude", "Longitude"};
// CF units of latitude and longitude, compared in lower case.
const char *const kLatitudeUnits[] = {"degrees_north", "degree_north", "degree_n",
                                      "degrees_n",     "degreen",      "degreesn"};
const char *const kLongitudeUnits[] = {"degrees_east", "degree_east", "degree_e",
                                       "degrees_e",    "degreee",     "degreese"};

// Coordinates of projected and rotated grids: their axes are not latitude and longitude,
// whatever their axis attributes say.
const char *const kProjectionNames[] = {
    "projection_x_coordinate",         "projection_y_coordinate", "projection_x_angular_coordinate",
    "projection_y_angular_coordinate", "grid_latitude",           "grid_longitude"};
// Units of length, compared in lower case: an axis in them is not in degrees.
const char *const kLengthUnits[] = {"m",          "meter",     "meters",     "metre",  "metres", "km", "kilometer",
                                    "kilometers", "kilometre", "kilometres", "100 km", "1000 m", "cm", "mm"};
// The one CF grid mapping of a latitude/longitude grid.
const char *const kLatitudeLongitudeMapping = "latitude_longitude";

// Irregular spacing is told from the rounding of stored coordinates by this share of a step,
// beside the rounding of the coordinate itself: that of its stored type, and at least that of
// single precision (double coordinates are often floats widened).
constexpr double kSpacingTolerance = 1e-3;
constexpr double kCoordinateRounding = 2.5e-7;

// The relative rounding of one coordinate stored as `type`: a unit in its last place at
// most; integers are exact.
double relativeRounding(nc_type type)
{
    if (type == NC_FLOAT) return FLT_EPSILON;
    if (type == NC_DOUBLE) return DBL_EPSILON;
    return 0;
}

// A grid covers the globe along an axis when it spans this many degrees, less rounding.
constexpr double kFullCircle = 360.0;
constexpr double kHalfCircle = 180.0;
constexpr double kSpanRounding = 1e-9;

constexpr double kIntRange = 2147483648.0; // 2^31

// A coordinate axis longer than this is not read whole to check its spacing (a 10^9-long one
// would take 8 GB): its ends and kSampledBlocks blocks of kSampleBlock values are read.
constexpr std::size_t kWholeAxisRead = 1 << 20;
constexpr std::size_t kSampledBlocks = 256;
constexpr std::size_t kSampleBlock = 256;

using Cause = GridSamplerError::Cause;

// A grid that cannot be used.
[[noreturn]] void fail(const std::string &what, Cause cause = Cause::Grid)
{
    throw GridSamplerError(cause, what);
}

template <std::size_t N>
bool isOneOf(const std::string &text, const char *const (&names)[N])
{
    return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return text == n; }) !=
           std::end(names);
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const char *kindName(AxisKind kind)
{
    return kind == AxisKind::Latitude ? "latitude" : "longitude";
}

} // namespace

std::string variablePath(int group, int varid)
{
    std::string path;
    detail::fullGroupName(group, path); // empty when the inquiry fails
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_varname(group, varid, name);
    path = (path.empty() || path == "/") ? std::string() : path.substr(1) + "/";
    return path + name;
}

namespace {

// One dimension of the variable and what it looks like.
struct Dimension {
    std::string name;
    std::size_t length = 0;
    int coordGroup = -1; // its coordinate variable, when there is one
    int coordId = -1;
    AxisKind kind = AxisKind::None;
    std::string evidence;  // what was found, for messages
    std::string projected; // why its coordinate is not in degrees, when it is not
};

// The kind a coordinate variable's CF attributes give (units, standard_name, axis).
AxisKind kindOfUnits(const std::string &text)
{
    const std::string units = lowerCase(text);
    if (isOneOf(units, kLatitudeUnits)) return AxisKind::Latitude;
    if (isOneOf(units, kLongitudeUnits)) return AxisKind::Longitude;
    return AxisKind::None;
}

AxisKind kindOfStandardName(const std::string &text)
{
    if (text == "latitude") return AxisKind::Latitude;
    if (text == "longitude") return AxisKind::Longitude;
    return AxisKind::None;
}

AxisKind kindByAttributes(const Dimension &dim, std::string &evidence)
{
    std::string text;
    if (readText(dim.coordGroup, dim.coordId, "units", text)) {
        evidence += ", units \"" + text + "\"";
        if (kindOfUnits(text) != AxisKind::None) return kindOfUnits(text);
    }
    if (readText(dim.coordGroup, dim.coordId, "standard_name", text)) {
        evidence += ", standard_name \"" + text + "\"";
        if (kindOfStandardName(text) != AxisKind::None) return kindOfStandardName(text);
    }
    if (readText(dim.coordGroup, dim.coordId, "axis", text)) {
        evidence += ", axis \"" + text + "\"";
        if (text == "Y" || text == "y") return AxisKind::Latitude;
        if (text == "X" || text == "x") return AxisKind::Longitude;
    }
    return AxisKind::None;
}

} // namespace

int geographicKind(int group, int varid)
{
    std::string text;
    AxisKind kind = AxisKind::None;
    if (readText(group, varid, "units", text)) kind = kindOfUnits(text);
    if (kind == AxisKind::None && readText(group, varid, "standard_name", text)) kind = kindOfStandardName(text);
    return kind == AxisKind::Latitude ? 1 : kind == AxisKind::Longitude ? 2 : 0;
}

namespace {

// Why a coordinate variable is an axis of a projected or rotated grid (its standard_name or
// units), or "" when nothing says so.
std::string projectionEvidence(const Dimension &dim)
{
    std::string text;
    const std::string coordinate = "coordinate " + variablePath(dim.coordGroup, dim.coordId);
    if (readText(dim.coordGroup, dim.coordId, "standard_name", text) && isOneOf(text, kProjectionNames))
        return coordinate + " has standard_name \"" + text + "\"";
    if (readText(dim.coordGroup, dim.coordId, "units", text) && isOneOf(lowerCase(text), kLengthUnits))
        return coordinate + " has units \"" + text + "\"";
    return std::string();
}

AxisKind kindByName(const std::string &name)
{
    if (isOneOf(name, kLatitudeNames)) return AxisKind::Latitude;
    if (isOneOf(name, kLongitudeNames)) return AxisKind::Longitude;
    return AxisKind::None;
}

Dimension describeDimension(int group, int dimid)
{
    Dimension dim;
    char name[NC_MAX_NAME + 1] = "";
    checkNetcdf(nc_inq_dim(group, dimid, name, &dim.length),
                orThrow<GridSamplerError>("cannot inquire a dimension", Cause::File));
    dim.name = name;
    if (findCoordinateVariable(group, dimid, dim.name, dim.coordGroup, dim.coordId)) {
        dim.evidence = "coordinate " + variablePath(dim.coordGroup, dim.coordId);
        dim.kind = kindByAttributes(dim, dim.evidence);
        dim.projected = projectionEvidence(dim);
    } else {
        dim.evidence = "no coordinate variable";
    }
    if (dim.kind == AxisKind::None) dim.kind = kindByName(dim.name);
    return dim;
}

std::string evidenceOf(const std::vector<Dimension> &dims)
{
    std::string text;
    for (const Dimension &d : dims)
        text += (text.empty() ? "" : "; ") + d.name + " (length " + std::to_string(d.length) + ", " + d.evidence +
                ")";
    return text;
}

// The position of the one dimension of `kind`; fails when there is none or more than one.
int axisDimension(const std::vector<Dimension> &dims, AxisKind kind, const std::string &variable)
{
    int found = -1;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i].kind != kind) continue;
        if (found >= 0)
            fail(variable + " has two " + kindName(kind) + " dimensions, " + dims[found].name + " and " +
                 dims[i].name + ": " + evidenceOf(dims));
        found = static_cast<int>(i);
    }
    if (found < 0)
        fail(variable + " has no " + std::string(kindName(kind)) +
             " axis (by units, standard_name, axis or name) among its dimensions: " + evidenceOf(dims));
    return found;
}

// Continues longitudes across the 180-degree meridian (170, 180, -170 becomes 170, 180, 190).
void unwrapLongitudes(std::vector<double> &values)
{
    double shift = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double jump = values[i] + shift - values[i - 1];
        if (std::fabs(jump) > kHalfCircle) shift -= kFullCircle * std::round(jump / kFullCircle);
        values[i] += shift;
    }
}

std::string number(double v)
{
    std::ostringstream text;
    text.precision(10);
    text << v;
    return text.str();
}

// `count` values of a dimension's coordinate variable from index `start` on.
std::vector<double> coordinateValues(const Dimension &dim, std::size_t start, std::size_t count,
                                     const std::string &what)
{
    std::vector<double> values(count);
    checkNetcdf(nc_get_vara_double(dim.coordGroup, dim.coordId, &start, &count, values.data()),
                orThrow<GridSamplerError>("cannot read the " + what, Cause::File));
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            fail("the " + what + " holds " + number(values[i]) + " at index " + std::to_string(start + i));
    return values;
}

// Fails unless `value`, at `index` of the axis, is where the axis's spacing puts it; with
// `anyTurn`, a longitude may be that place a whole number of turns away.
void requireOnAxis(double value, std::size_t index, const GridAxis &axis, bool anyTurn, const std::string &what)
{
    const double expected = axis.first + axis.step * static_cast<double>(index);
    const double tolerance = kSpacingTolerance * std::fabs(axis.step) + kCoordinateRounding * std::fabs(value);
    const double off = anyTurn ? std::remainder(value - expected, kFullCircle) : value - expected;
    if (std::fabs(off) > tolerance)
        fail("the " + what + " is not regularly spaced: step " + number(axis.step) + " from " + number(axis.first) +
             " puts index " + std::to_string(index) + " at " + number(expected) + ", but it holds " + number(value));
}

void requireSpacing(const GridAxis &axis, const std::string &what)
{
    if (!(axis.step != 0 && std::isfinite(axis.step)))
        fail("the " + what + " has no spacing: its first and last values are both " + number(axis.first));
}

// The relative rounding of the coordinate variable's stored type.
double storedRounding(const Dimension &dim)
{
    nc_type type = NC_NAT;
    nc_inq_vartype(dim.coordGroup, dim.coordId, &type);
    return relativeRounding(type);
}

// An axis of up to kWholeAxisRead values: read whole, every value checked.
void axisFromWholeCoordinate(const Dimension &dim, AxisKind kind, GridAxis &axis, const std::string &what)
{
    std::vector<double> values = coordinateValues(dim, 0, dim.length, what);
    if (kind == AxisKind::Longitude) unwrapLongitudes(values);
    axis.rounding = storedRounding(dim) * std::max(std::fabs(values.front()), std::fabs(values.back()));
    axis.first = values.front();
    axis.step = (values.back() - values.front()) / static_cast<double>(values.size() - 1);
    requireSpacing(axis, what);
    for (std::size_t i = 1; i + 1 < values.size(); ++i) requireOnAxis(values[i], i, axis, false, what);
}

// A longer axis, from a bounded number of reads: its first two and last values give the
// spacing (a longitude axis turning in the direction its first step goes), and
// kSampledBlocks blocks of kSampleBlock values spread over it are checked against it.
void axisFromSampledCoordinate(const Dimension &dim, AxisKind kind, GridAxis &axis, const std::string &what)
{
    const bool circular = kind == AxisKind::Longitude;
    const std::vector<double> start = coordinateValues(dim, 0, 2, what);
    double last = coordinateValues(dim, dim.length - 1, 1, what)[0];
    const double intervals = static_cast<double>(dim.length - 1);
    if (circular) {
        const double firstStep = std::remainder(start[1] - start[0], kFullCircle);
        last += kFullCircle * std::round((start[0] + firstStep * intervals - last) / kFullCircle);
    }
    axis.rounding = storedRounding(dim) * std::max(std::fabs(start[0]), std::fabs(last));
    axis.first = start[0];
    axis.step = (last - start[0]) / intervals;
    requireSpacing(axis, what);
    const std::size_t stride = (dim.length - kSampleBlock) / (kSampledBlocks - 1);
    for (std::size_t block = 0; block < kSampledBlocks; ++block) {
        const std::size_t from = block * stride;
        const std::vector<double> values = coordinateValues(dim, from, kSampleBlock, what);
        for (std::size_t i = 0; i < values.size(); ++i) requireOnAxis(values[i], from + i, axis, circular, what);
    }
}

// The axis from a coordinate variable: regularly spaced centres.
void axisFromCoordinate(const Dimension &dim, AxisKind kind, GridAxis &axis)
{
    const std::string what = std::string(kindName(kind)) + " axis " + axis.coordinate;
    if (dim.length <= kWholeAxisRead)
        axisFromWholeCoordinate(dim, kind, axis, what);
    else
        axisFromSampledCoordinate(dim, kind, axis, what);
}

// The axis from the grid module's global attributes (lower_lat/upper_lat or left_lon/
// right_lon, with node_offset), with its rule: centres from the first value, the last one
// `count - 1` steps on (`count` with node_offset).
bool axisFromAttributes(int ncid, const Dimension &dim, AxisKind kind, GridAxis &axis)
{
    const bool lat = kind == AxisKind::Latitude;
    const char *lowName = lat ? "lower_lat" : "left_lon", *highName = lat ? "upper_lat" : "right_lon";
    std::vector<double> low, high, nodeOffset;
    if (!readNumbers(ncid, NC_GLOBAL, lowName, low) || !readNumbers(ncid, NC_GLOBAL, highName, high) ||
        low.size() != 1 || high.size() != 1)
        return false;
    nc_type lowType = NC_NAT, highType = NC_NAT;
    nc_inq_atttype(ncid, NC_GLOBAL, lowName, &lowType);
    nc_inq_atttype(ncid, NC_GLOBAL, highName, &highType);
    axis.rounding = std::max(relativeRounding(lowType), relativeRounding(highType)) *
                    std::max(std::fabs(low[0]), std::fabs(high[0]));
    // node_offset counts as the grid module reads it: as an int, unreadable (0) beyond its range.
    const bool nodes = readNumbers(ncid, NC_GLOBAL, "node_offset", nodeOffset) && nodeOffset.size() == 1 &&
                       std::fabs(nodeOffset[0]) < kIntRange && static_cast<int>(nodeOffset[0]) != 0;
    double last = high[0];
    if (!lat && low[0] > last) last += kFullCircle; // the grid crosses the 180-degree meridian
    const std::size_t intervals = nodes ? dim.length : dim.length - 1;
    axis.first = low[0];
    axis.step = intervals > 0 ? (last - low[0]) / static_cast<double>(intervals) : 0.0;
    if (!(axis.step != 0 && std::isfinite(axis.step) && std::isfinite(axis.first)))
        fail(std::string("the ") + kindName(kind) +
             " axis from the global attributes of the file has no finite spacing");
    return true;
}

GridAxis describeAxis(int ncid, const Dimension &dim, AxisKind kind)
{
    GridAxis axis;
    axis.dimension = dim.name;
    axis.count = dim.length;
    if (dim.length < 2)
        fail(std::string("the ") + kindName(kind) + " dimension " + dim.name + " has " + std::to_string(dim.length) +
             " cell" + (dim.length == 1 ? "" : "s") + ": a grid needs two or more to have a spacing");
    if (dim.coordId >= 0) {
        axis.coordinate = variablePath(dim.coordGroup, dim.coordId);
        axisFromCoordinate(dim, kind, axis);
    } else if (!axisFromAttributes(ncid, dim, kind, axis)) {
        fail(std::string("the ") + kindName(kind) + " dimension " + dim.name +
             " has no coordinate variable, and the file no " +
             (kind == AxisKind::Latitude ? "lower_lat/upper_lat" : "left_lon/right_lon") + " attributes");
    }
    // The span from the outermost centres, each off by up to the rounding of its stored type,
    // is off by up to twice that rounding times count / (count - 1).
    const double count = static_cast<double>(axis.count);
    const double span = std::fabs(axis.step) * count;
    const double circle = kind == AxisKind::Latitude ? kHalfCircle : kFullCircle;
    axis.global = span >= circle * (1 - kSpanRounding) - 2 * axis.rounding * count / (count - 1);
    return axis;
}

// The variable named `name` in `group` or the nearest group above it; false when none has it.
bool findInGroups(int group, const std::string &name, int &foundGroup, int &varid)
{
    for (int g = group;;) {
        if (nc_inq_varid(g, name.c_str(), &varid) == NC_NOERR) {
            foundGroup = g;
            return true;
        }
        int parent = -1;
        if (nc_inq_grp_parent(g, &parent) != NC_NOERR) return false;
        g = parent;
    }
}

// The names of the mappings a grid_mapping attribute gives: one variable name, or CF's
// extended form "crs: x y [crs2: lat lon]", whose mapping names end with a colon.
std::vector<std::string> mappingNames(const std::string &attribute)
{
    std::istringstream words(attribute);
    std::vector<std::string> all, named;
    for (std::string word; words >> word;) {
        all.push_back(word);
        if (word.size() > 1 && word.back() == ':') named.push_back(word.substr(0, word.size() - 1));
    }
    return named.empty() ? all : named;
}

// Refuses a variable whose CF grid_mapping is other than latitude_longitude (a polar
// stereographic, Lambert or rotated-pole grid, say): its axes are not latitude and longitude.
void refuseOtherMappings(const GridSlice &slice, const std::string &variable)
{
    std::string attribute;
    if (!readText(slice.group, slice.varid, "grid_mapping", attribute)) return;
    for (const std::string &mapping : mappingNames(attribute)) {
        int group = -1, varid = -1;
        std::string name;
        if (!findInGroups(slice.group, mapping, group, varid) ||
            !readText(group, varid, "grid_mapping_name", name) || name == kLatitudeLongitudeMapping)
            continue;
        fail(variable + " is on a " + name + " grid (grid_mapping " + variablePath(group, varid) +
             "), not a latitude/longitude grid");
    }
}

// Refuses an axis whose coordinate is projected or rotated (projectionEvidence).
void refuseProjectedAxis(const Dimension &dim, AxisKind kind, const std::string &variable)
{
    if (dim.projected.empty()) return;
    fail(variable + " is not on a latitude/longitude grid: its " + kindName(kind) + " axis " + dim.name + " is " +
         "projected (" + dim.projected + ")");
}

} // namespace

void findVariable(int ncid, const std::string &path, const std::string &file, GridSlice &slice)
{
    try {
        const VariableRef found = kelvane::findVariable(ncid, path);
        slice.group = found.grpid;
        slice.varid = found.varid;
    } catch (const VariablePathError &e) {
        fail(file + " has " + e.what(), Cause::Variable);
    }
}

bool findCoordinateVariable(int group, int dimid, const std::string &name, int &coordGroup, int &coordId)
{
    for (int g = group;;) {
        int varid = -1, ndims = 0, onDim = -1;
        if (nc_inq_varid(g, name.c_str(), &varid) == NC_NOERR && nc_inq_varndims(g, varid, &ndims) == NC_NOERR &&
            ndims == 1 && nc_inq_vardimid(g, varid, &onDim) == NC_NOERR && onDim == dimid) {
            coordGroup = g;
            coordId = varid;
            return true;
        }
        int parent = -1;
        if (nc_inq_grp_parent(g, &parent) != NC_NOERR) return false;
        g = parent;
    }
}

namespace {

// The index of every dimension other than the two axes: given, or 0 for a dimension of one.
void fixIndices(const std::vector<Dimension> &dims, const GridSamplerOptions &options, const std::string &variable,
                GridSlice &slice, GridDescription &description)
{
    for (const auto &given : options.fixedIndices) {
        const auto dim =
            std::find_if(dims.begin(), dims.end(), [&](const Dimension &d) { return d.name == given.first; });
        if (dim == dims.end())
            fail(variable + " has no dimension " + given.first + " to fix an index of", Cause::Index);
        const int at = static_cast<int>(dim - dims.begin());
        if (at == slice.majorDim || at == slice.minorDim)
            fail("dimension " + given.first + " is the " +
                     (dim->kind == AxisKind::Latitude ? "latitude" : "longitude") + " axis of " + variable +
                     " and takes no fixed index",
                 Cause::Index);
    }
    slice.start.assign(dims.size(), 0);
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (static_cast<int>(i) == slice.majorDim || static_cast<int>(i) == slice.minorDim) continue;
        const auto given = options.fixedIndices.find(dims[i].name);
        std::size_t index = 0;
        if (given != options.fixedIndices.end()) {
            index = given->second;
            if (index >= dims[i].length)
                fail("index " + std::to_string(index) + " of dimension " + dims[i].name +
                         " is out of range: it has " + std::to_string(dims[i].length) + " element" +
                         (dims[i].length == 1 ? "" : "s"),
                     Cause::Index);
        } else if (dims[i].length != 1) {
            fail(variable + " has dimension " + dims[i].name + " of length " + std::to_string(dims[i].length) +
                     " besides latitude and longitude: it needs a fixed index (" + dims[i].name + "=N)",
                 Cause::Index);
        }
        slice.start[i] = index;
        description.fixedIndices[dims[i].name] = index;
    }
}

void readAttributes(const GridSlice &slice, GridDescription &description)
{
    readText(slice.group, slice.varid, "long_name", description.longName);
    readText(slice.group, slice.varid, "units", description.units);
    readNumbers(slice.group, slice.varid, "flag_values", description.flagValues);
    readText(slice.group, slice.varid, "flag_meanings", description.flagMeanings);
}

} // namespace

GridSlice findGrid(int ncid, const std::string &variable, const GridSamplerOptions &options,
                   GridDescription &description)
{
    GridSlice slice;
    findVariable(ncid, variable, description.path, slice);
    description.variable = variablePath(slice.group, slice.varid);
    const std::string &name = description.variable;
    refuseOtherMappings(slice, name);

    std::vector<int> dimids;
    checkNetcdf(variableDimensionIds(slice.group, slice.varid, dimids),
                orThrow<GridSamplerError>("cannot inquire the dimensions of " + name, Cause::File));
    const std::size_t ndims = dimids.size();
    if (ndims < 2)
        fail(name + " has " + std::to_string(ndims) + " dimension" + (ndims == 1 ? "" : "s") +
             ": a grid needs a latitude and a longitude dimension");

    std::vector<Dimension> dims;
    for (int id : dimids) dims.push_back(describeDimension(slice.group, id));
    // Nothing tells the axes of a two-dimensional variable apart: the grid module's layout,
    // latitude first.
    if (dims.size() == 2 && dims[0].kind == AxisKind::None && dims[1].kind == AxisKind::None) {
        dims[0].kind = AxisKind::Latitude;
        dims[1].kind = AxisKind::Longitude;
    }
    for (const Dimension &d : dims)
        if (d.kind != AxisKind::None) refuseProjectedAxis(d, d.kind, name);
    const int latDim = axisDimension(dims, AxisKind::Latitude, name);
    const int lonDim = axisDimension(dims, AxisKind::Longitude, name);
    description.latitudeFirst = latDim < lonDim;
    slice.majorDim = std::min(latDim, lonDim);
    slice.minorDim = std::max(latDim, lonDim);
    for (const Dimension &d : dims) {
        description.dimensions.push_back(d.name);
        description.shape.push_back(d.length);
    }
    fixIndices(dims, options, name, slice, description);
    description.latitude = describeAxis(ncid, dims[latDim], AxisKind::Latitude);
    description.longitude = describeAxis(ncid, dims[lonDim], AxisKind::Longitude);
    readAttributes(slice, description);
    return slice;
}

GridSlice findSwathSlice(int ncid, const SwathLayout &layout, const GridSamplerOptions &options,
                         GridDescription &description)
{
    GridSlice slice;
    findVariable(ncid, layout.variable, description.path, slice);
    description.variable = layout.variable;
    std::vector<int> dimids;
    checkNetcdf(variableDimensionIds(slice.group, slice.varid, dimids),
                orThrow<GridSamplerError>("cannot inquire the dimensions of " + layout.variable, Cause::File));
    std::vector<Dimension> dims;
    int lineDim = -1, pixelDim = -1;
    for (int id : dimids) {
        Dimension dim;
        char name[NC_MAX_NAME + 1] = "";
        checkNetcdf(nc_inq_dim(slice.group, id, name, &dim.length),
                    orThrow<GridSamplerError>("cannot inquire a dimension", Cause::File));
        dim.name = name;
        if (dim.name == layout.lineDimension && lineDim < 0) {
            dim.kind = AxisKind::Latitude;
            lineDim = static_cast<int>(dims.size());
        } else if (dim.name == layout.pixelDimension && pixelDim < 0) {
            dim.kind = AxisKind::Longitude;
            pixelDim = static_cast<int>(dims.size());
        }
        description.dimensions.push_back(dim.name);
        description.shape.push_back(dim.length);
        dims.push_back(dim);
    }
    if (lineDim < 0 || pixelDim < 0) fail(layout.variable + " is not on the dimensions of its swath positions");
    description.latitudeFirst = lineDim < pixelDim;
    slice.majorDim = std::min(lineDim, pixelDim);
    slice.minorDim = std::max(lineDim, pixelDim);
    fixIndices(dims, options, layout.variable, slice, description);
    description.latitude.dimension = layout.lineDimension;
    description.latitude.coordinate = layout.latitude;
    description.latitude.count = layout.lines;
    description.longitude.dimension = layout.pixelDimension;
    description.longitude.coordinate = layout.longitude;
    description.longitude.count = layout.pixels;
    readAttributes(slice, description);
    return slice;
}

} // namespace detail
} // namespace kelvane
