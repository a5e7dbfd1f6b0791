// Tests of the grid sampler: axis discovery and its refusals, longitude conventions, masking
// and unpacking, the three methods, bulk calls, the tiled cache under a tiny budget, lookups
// from several threads; cross-checked against netCDF4-python with scipy's
// RegularGridInterpolator, gdallocationinfo and interp_gridvar.
#include <kelvane/grid_sampler.h>
#include <kelvane/nc_gridutils.h>
#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kelvane::GridSampler;
using kelvane::GridSamplerError;
using kelvane::GridSamplerOptions;
using kelvane::SampleMethod;
using kelvane::SampleStatus;

// Marks "masked" or "no value" in the tables and in the cells the tests write. NaN compares
// unequal to itself, so results that may hold it are checked with std::isnan and not with
// EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- grid files ------------------------------------------------------------------------------

using TextAtts = std::vector<std::pair<std::string, std::string>>;

// The values are held as doubles whatever the attribute's type; putNumbers lets the netCDF library
// convert them to `type` on writing. They must therefore fit that type: a fill of 255 for an
// unsigned byte kept in NC_BYTE is given as -1, the same bits in the signed range.
struct NumAtt {
    std::string name;
    nc_type type;
    std::vector<double> values;
};

// A dimension of the variable; with coordinate values, a coordinate variable of its name.
struct Dim {
    std::string name;
    size_t length;
    // One value for each index of the dimension, or empty for a dimension without a coordinate
    // variable. writeGridFile passes the bare data pointer to the library, so a shorter vector
    // than `length` would be read past its end.
    std::vector<double> coord;
    TextAtts coordAtts = {};
    nc_type coordType = NC_DOUBLE;
};

// A file of one variable (in a group when `group` is set; dimensions and coordinates in the
// root group), value(index) in each cell, index in the variable's order of dimensions.
struct GridFile {
    // Only the data variable moves into the group. Its dimensions and coordinates stay in the
    // root, where a child group can still refer to them, so a reader has to look for the
    // coordinates in the parent.
    std::string group;
    std::string var = "v";
    nc_type type = NC_DOUBLE;
    std::vector<Dim> dims;
    std::vector<NumAtt> atts;
    TextAtts textAtts;
    std::vector<NumAtt> globals;
    std::vector<size_t> chunks; // empty: contiguous
    // Scalar int variables of the root group with text attributes (grid mappings).
    std::vector<std::pair<std::string, TextAtts>> scalars;
    // The default packs the index into one number in base 1000, so that a wrong cell or swapped
    // axes show up in the value: index {2, 7, 14} gives 2007014. Distinct cells get distinct
    // values while the indices after the first stay below 1000; a longer axis needs its own
    // function.
    std::function<double(const std::vector<size_t> &)> value = [](const std::vector<size_t> &i) {
        double v = 0;
        for (size_t k : i) v = v * 1000 + static_cast<double>(k);
        return v;
    };
};

// Throws instead of using a gtest ASSERT, which can only stand in functions returning void. A
// failed call during set-up thus ends the test from any depth of helper, with the step's name and
// the library's text.
void ok(int status, const std::string &what)
{
    if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Each value is computed from its index and not by adding the step again and again, so rounding
// does not build up along a long axis. linear(-85, 10, 18) runs from -85 to 85.
std::vector<double> linear(double first, double step, size_t n)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = first + step * static_cast<double>(i);
    return v;
}

// The length passed is the string's size without its terminating null. `varid` may also be
// NC_GLOBAL, as for any netCDF attribute call.
void putText(int ncid, int varid, const TextAtts &atts)
{
    for (const auto &a : atts)
        ok(nc_put_att_text(ncid, varid, a.first.c_str(), a.second.size(), a.second.c_str()), a.first);
}

void putNumbers(int ncid, int varid, const std::vector<NumAtt> &atts)
{
    for (const NumAtt &a : atts)
        ok(nc_put_att_double(ncid, varid, a.name.c_str(), a.type, a.values.size(), a.values.data()), a.name);
}

// Works in two phases: all dimensions, variables and attributes are defined first, then enddef is
// called and the coordinates and data are written. Attributes such as _FillValue have to be in
// place before any data of their variable, so new definitions belong above enddef.
void writeGridFile(const std::string &path, const GridFile &f)
{
    int ncid = -1;
    // NC_CLOBBER lets a test write the same name several times, as the loops that build one grid
    // after another do. Whatever had the earlier file open should be closed by then.
    ok(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    std::vector<int> dimids;
    // Coordinate values can only be written after enddef, so the variable's id is kept together
    // with a pointer to its dimension. The pointers refer into f.dims, which outlives this
    // function's use of them.
    std::vector<std::pair<int, const Dim *>> coords;
    size_t cells = 1;
    for (const Dim &d : f.dims) {
        int id = -1;
        ok(nc_def_dim(ncid, d.name.c_str(), d.length, &id), d.name);
        dimids.push_back(id);
        cells *= d.length;
        // A dimension without values gets no variable at all, which is how the tests make axes
        // that can be found only by global attributes, or not at all.
        if (d.coord.empty()) continue;
        int cv = -1;
        ok(nc_def_var(ncid, d.name.c_str(), d.coordType, 1, &id, &cv), d.name);
        putText(ncid, cv, d.coordAtts);
        coords.emplace_back(cv, &d);
    }
    // The scalars have no dimensions and no value is written to them. A grid mapping carries its
    // meaning in its attributes, so that is enough.
    for (const auto &scalar : f.scalars) {
        int sv = -1;
        ok(nc_def_var(ncid, scalar.first.c_str(), NC_INT, 0, nullptr, &sv), scalar.first);
        putText(ncid, sv, scalar.second);
    }
    int gid = ncid;
    if (!f.group.empty()) ok(nc_def_grp(ncid, f.group.c_str(), &gid), f.group);
    int varid = -1;
    // The dimension ids come from the root group and are valid in the child group as well, so the
    // same list serves both places.
    ok(nc_def_var(gid, f.var.c_str(), f.type, static_cast<int>(dimids.size()), dimids.data(), &varid), f.var);
    if (!f.chunks.empty()) ok(nc_def_var_chunking(gid, varid, NC_CHUNKED, f.chunks.data()), "chunks");
    putNumbers(gid, varid, f.atts);
    putText(gid, varid, f.textAtts);
    putNumbers(ncid, NC_GLOBAL, f.globals);
    ok(nc_enddef(ncid), "enddef");
    for (const auto &c : coords) ok(nc_put_var_double(ncid, c.first, c.second->coord.data()), "coord");
    std::vector<double> data(cells);
    std::vector<size_t> index(f.dims.size(), 0);
    // Turns the running number of a cell into its index, last dimension first, because netCDF
    // stores the last dimension fastest. On an 18 x 36 grid, k = 381 gives 381 % 36 = 21 for the
    // column and 381 / 36 = 10 for the row, so the index is {10, 21}.
    for (size_t k = 0; k < cells; ++k) {
        size_t rest = k;
        for (size_t d = f.dims.size(); d-- > 0;) {
            index[d] = rest % f.dims[d].length;
            rest /= f.dims[d].length;
        }
        data[k] = f.value(index);
    }
    // The library refuses to convert numbers to text, so a char variable stays unwritten. The
    // doubles are converted to the stored type here, and a value outside that type's range makes
    // the call fail and ok() throw.
    if (f.type != NC_CHAR) ok(nc_put_var_double(gid, varid, data.data()), "data");
    ok(nc_close(ncid), "close");
}

const TextAtts kNorth = {{"units", "degrees_north"}};
const TextAtts kEast = {{"units", "degrees_east"}};

// A global grid of `step`-degree cells: latitudes from the south (or north), longitudes from
// `west` (-180 or 0).
GridFile globalGrid(double step, double west, bool northFirst = false)
{
    // The counts are cut to whole numbers, so `step` has to divide 180 for the grid to cover the
    // globe. A step of 10 gives 18 rows and 36 columns.
    const size_t rows = static_cast<size_t>(180 / step), cols = static_cast<size_t>(360 / step);
    GridFile f;
    // Coordinates are cell centres, half a step inside the edges: with step 10 the latitudes run
    // from -85 to 85, or from 85 down to -85, and longitudes from west -180 run from -175 to 175.
    f.dims = {{"lat", rows, northFirst ? linear(90 - step / 2, -step, rows) : linear(-90 + step / 2, step, rows),
               kNorth},
              {"lon", cols, linear(west + step / 2, step, cols), kEast}};
    return f;
}

// A regional grid across 180 degrees: 10 x 20 one-degree cells, centres 10.5..19.5 N and
// 170.5 E to -170.5 (189.5 E).
GridFile acrossDateLine()
{
    GridFile f;
    // Built without a break from 170.5 to 189.5, then brought into -180..180. Index 9 holds 179.5
    // and index 10 holds -179.5, so the stored values jump by -359 although the cells are one
    // degree apart. The sampler has to see the step of 1 through that jump.
    std::vector<double> lon = linear(170.5, 1, 20);
    for (double &x : lon)
        if (x > 180) x -= 360;
    f.dims = {{"lat", 10, linear(10.5, 1, 10), kNorth}, {"lon", 20, lon, kEast}};
    return f;
}

// Gives each test its own directory for grid files. Writing under the default name replaces the
// grid written before, so a test that needs two grids at the same time passes another name for the
// second.
struct Scratch {
    kt::TempDir dir;
    std::string write(const GridFile &f, const std::string &name = "grid.nc") const
    {
        const std::string path = dir.file(name);
        writeGridFile(path, f);
        return path;
    }
};

// Returns the text of the GridSamplerError thrown by the call, or a fixed text when nothing is
// thrown, so a comparison fails readably in both cases. Exceptions of other types pass through and
// fail the test. `cause` is written only when the error was caught; the caller's starting value
// remains otherwise.
std::string messageOf(const std::function<void()> &call, GridSamplerError::Cause *cause = nullptr)
{
    try {
        call();
    } catch (const GridSamplerError &e) {
        if (cause) *cause = e.cause();
        return e.what();
    }
    return "(no error)";
}

// ---- axes --------------------------------------------------------------------------------------

struct AxesCase {
    const char *label;
    std::function<GridFile()> file;
    std::string var;
    std::map<std::string, size_t> indices;
    bool latitudeFirst;
    double latFirst, latStep, lonFirst, lonStep;
    bool lonGlobal;
    // A position and the index (in the variable's order) of the cell holding it.
    double lat, lon;
    // Includes the indices of the fixed dimensions, so that it can be handed straight to the
    // file's value function: {2, 7, 14} is time 2, row 7, column 14.
    std::vector<size_t> cell;
};

// The time dimension is put in front and has no coordinate variable, so the latitude and longitude
// are no longer the first two dimensions and a fixed index is needed to choose a slice.
GridFile threeDimensional()
{
    GridFile f = globalGrid(10, -180);
    f.group = "geophysical_data";
    f.var = "sst";
    f.dims.insert(f.dims.begin(), {"time", 3, {}});
    return f;
}

// The dimension names and missing units give no hint here; the standard_name attribute is what
// tells the two axes apart.
GridFile byStandardName()
{
    GridFile f;
    f.dims = {{"rows", 18, linear(-85, 10, 18), {{"standard_name", "latitude"}}},
              {"columns", 36, linear(-175, 10, 36), {{"standard_name", "longitude"}}}};
    return f;
}

// Longitude is the first dimension, so the value of a cell is column * 1000 + row. Position 12 N,
// 33 E lies in column 3 (33 / 10) and row 10 (102 / 10), hence the index {3, 10} in the table.
GridFile byAxisLonFirst()
{
    GridFile f;
    f.dims = {{"i", 36, linear(5, 10, 36), {{"axis", "X"}}}, {"j", 18, linear(-85, 10, 18), {{"axis", "Y"}}}};
    return f;
}

GridFile byGlobalAttributes()
{
    GridFile f;
    f.dims = {{"rows", 18, {}}, {"cols", 36, {}}};
    // The attributes give the outermost cell centres, not the edges: from -85 to 85 over 18 rows
    // the spacing is 170 / 17 = 10, and from -175 to 175 over 36 columns it is 350 / 35 = 10.
    f.globals = {{"lower_lat", NC_DOUBLE, {-85}},
                 {"upper_lat", NC_DOUBLE, {85}},
                 {"left_lon", NC_DOUBLE, {-175}},
                 {"right_lon", NC_DOUBLE, {175}}};
    return f;
}

// The expected cells follow from the distance to the first edge. On the 0..360 grid, -33 is the
// same as 327, so column 32. On the grid stored from the north, latitude 12 is (90 - 12) / 10 =
// 7.8, so row 7. Across 180 degrees, -175.3 is 184.7, which is 14.7 cells from the edge at 170, so
// column 14.
const AxesCase kAxesCases[] = {
    {"global -180..180", [] { return globalGrid(10, -180); }, "v", {}, true, -85, 10, -175, 10, true, 12, 33, {10, 21}},
    {"global 0..360, position west of 0",
     [] { return globalGrid(10, 0); },
     "v",
     {},
     true,
     -85,
     10,
     5,
     10,
     true,
     12,
     -33,
     {10, 32}},
    {"north to south", [] { return globalGrid(10, -180, true); }, "v", {}, true, 85, -10, -175, 10, true, 12, 33, {7, 21}},
    {"across 180 degrees", acrossDateLine, "v", {}, true, 10.5, 1, 170.5, 1, false, 12.2, -175.3, {2, 14}},
    {"across 180, given east of 180", acrossDateLine, "v", {}, true, 10.5, 1, 170.5, 1, false, 12.2, 184.7, {2, 14}},
    {"3-D in a group, time fixed",
     threeDimensional,
     "geophysical_data/sst",
     {{"time", 2}},
     true,
     -85,
     10,
     -175,
     10,
     true,
     -12,
     -33,
     {2, 7, 14}},
    {"standard_name, other names", byStandardName, "/v", {}, true, -85, 10, -175, 10, true, 0.5, 0.5, {9, 18}},
    {"axis X/Y, longitude first", byAxisLonFirst, "v", {}, false, -85, 10, 5, 10, true, 12, 33, {3, 10}},
    {"global attributes of the grid module", byGlobalAttributes, "v", {}, true, -85, 10, -175, 10, true, 12, 33, {10, 21}},
};

// Cases print as their labels (their bytes hold padding that was never set).
void PrintTo(const AxesCase &c, std::ostream *os)
{
    *os << c.label;
}

class Axes : public ::testing::TestWithParam<AxesCase> {};

TEST_P(Axes, FindsBothAxesAndTheCellOfAPosition)
{
    const AxesCase &c = GetParam();
    Scratch s;
    // The description of the file is kept after writing, so that the expected value at the end is
    // computed by the same function that filled the cell, not typed in by hand.
    const GridFile file = c.file();
    GridSamplerOptions options;
    options.fixedIndices = c.indices;
    const GridSampler sampler(s.write(file), c.var, options);
    const kelvane::GridDescription &d = sampler.description();
    EXPECT_EQ(d.latitudeFirst, c.latitudeFirst);
    EXPECT_DOUBLE_EQ(d.latitude.first, c.latFirst);
    EXPECT_DOUBLE_EQ(d.latitude.step, c.latStep);
    EXPECT_DOUBLE_EQ(d.longitude.first, c.lonFirst);
    EXPECT_DOUBLE_EQ(d.longitude.step, c.lonStep);
    EXPECT_EQ(d.longitude.global, c.lonGlobal);
    // With the default options these small grids are held whole. The tiled path has its own tests
    // further down.
    EXPECT_FALSE(d.tiled);
    EXPECT_EQ(d.dimensions.size(), file.dims.size());
    EXPECT_EQ(d.fixedIndices, c.indices);
    // Exact equality is right here: the values are small whole numbers stored as unpacked doubles,
    // and the nearest method does no arithmetic on them.
    EXPECT_EQ(sampler.sample(SampleMethod::Nearest, c.lat, c.lon), file.value(c.cell));
}

// The cases are named by their index because gtest takes only letters, digits and underscores in a
// test name, and the labels hold spaces and punctuation. A failure still shows the label through
// PrintTo.
INSTANTIATE_TEST_SUITE_P(Layouts, Axes, ::testing::ValuesIn(kAxesCases),
                         [](const ::testing::TestParamInfo<AxesCase> &i) {
                             return "case" + std::to_string(i.index);
                         });

TEST(GridSampler, DescribesTheVariable)
{
    Scratch s;
    GridFile f = threeDimensional();
    f.type = NC_BYTE;
    // The default values, which grow by thousands, would not fit a byte; these stay within the
    // flag values 0 to 3.
    f.value = [](const std::vector<size_t> &i) { return static_cast<double>((i[1] + i[2]) % 4); };
    f.textAtts = {{"long_name", "Cloud class"}, {"units", "1"}, {"flag_meanings", "clear thin thick storm"}};
    f.atts = {{"flag_values", NC_BYTE, {0, 1, 2, 3}}};
    GridSamplerOptions o;
    o.fixedIndices = {{"time", 0}};
    const GridSampler sampler(s.write(f), "geophysical_data/sst", o);
    const kelvane::GridDescription &d = sampler.description();
    EXPECT_EQ(d.variable, "geophysical_data/sst");
    EXPECT_EQ(d.dimensions, (std::vector<std::string>{"time", "lat", "lon"}));
    EXPECT_EQ(d.shape, (std::vector<size_t>{3, 18, 36}));
    EXPECT_EQ(d.latitude.coordinate, "lat");
    EXPECT_EQ(d.longitude.dimension, "lon");
    // The edges lie half a step outside the first and last centres: -85 - 5 = -90 and 175 + 5 =
    // 180.
    EXPECT_DOUBLE_EQ(d.latitude.lowerEdge(), -90);
    EXPECT_DOUBLE_EQ(d.longitude.upperEdge(), 180);
    EXPECT_EQ(d.storedType, "byte");
    EXPECT_EQ(d.longName, "Cloud class");
    EXPECT_EQ(d.units, "1");
    EXPECT_EQ(d.flagValues, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(d.flagMeanings, "clear thin thick storm");
    // No lookup has been made yet, so the grid is already loaded after construction. The size
    // counts a single time step, 18 * 36 * 4 = 2592 bytes, and not the three in the file.
    EXPECT_EQ(sampler.cachedBytes(), 18u * 36u * sizeof(float)); // bytes are exactly floats
}

struct RefusalCase {
    const char *label;
    std::function<GridFile()> file;
    std::string var;
    std::map<std::string, size_t> indices;
    // A leading ": " marks a message that begins with the file's path, which is known only once
    // the test has written the file.
    std::string message; // the error's whole text, after the file's path where it starts with it
    GridSamplerError::Cause cause;
};

using Cause = GridSamplerError::Cause;

GridFile irregular()
{
    GridFile f = globalGrid(10, -180);
    // Moves one inner latitude from -35 to -32. The first and last values stay as they were, so
    // the expected spacing remains 10 and the message can name the index that breaks it.
    f.dims[0].coord[5] += 3;
    return f;
}

GridFile noLatitude()
{
    GridFile f;
    // The time axis has units, but not units of latitude, and the band has no coordinate at all.
    // The table gives both a fixed index, so the refusal is about the absent latitude and not
    // about an absent index.
    f.dims = {{"time", 4, linear(0, 1, 4), {{"units", "days since 2000-01-01"}}},
              {"lon", 36, linear(-175, 10, 36), kEast},
              {"band", 2, {}}};
    return f;
}

GridFile singleRow()
{
    GridFile f = globalGrid(10, -180);
    // One row has no neighbour to measure a spacing against, even though its coordinate is plainly
    // a latitude.
    f.dims[0] = {"lat", 1, {0}, kNorth};
    return f;
}

// A polar stereographic sea-ice grid: x and y in metres, with a grid mapping.
GridFile polarStereographic(const char *mapping = "crs")
{
    GridFile f;
    // The axis attributes Y and X alone would pass for latitude and longitude, as they do in
    // byAxisLonFirst. The standard names and the mapping are what rule this grid out.
    f.dims = {{"y",
               8,
               linear(-3.5e5, 1e5, 8),
               {{"standard_name", "projection_y_coordinate"}, {"axis", "Y"}, {"units", "m"}}},
              {"x",
               8,
               linear(-3.5e5, 1e5, 8),
               {{"standard_name", "projection_x_coordinate"}, {"axis", "X"}, {"units", "m"}}}};
    // `mapping` can be a bare variable name or the extended form "crs: x y", in which the name
    // stands before the colon. The scalar below is called crs in both cases, so both have to lead
    // to the same message.
    f.textAtts = {{"grid_mapping", mapping}};
    f.scalars = {{"crs", {{"grid_mapping_name", "polar_stereographic"}}}};
    return f;
}

// A rotated-pole grid: rlat and rlon in degrees of the rotated sphere, with its mapping.
GridFile rotatedPole()
{
    GridFile f;
    // The values, -4.5 to 4.5 in degrees, would be believable as ordinary latitudes and
    // longitudes. Taken as such they would give answers for the wrong places, so the standard
    // names or the mapping have to stop it.
    f.dims = {
        {"rlat", 10, linear(-4.5, 1, 10), {{"standard_name", "grid_latitude"}, {"units", "degrees"}, {"axis", "Y"}}},
        {"rlon", 10, linear(-4.5, 1, 10), {{"standard_name", "grid_longitude"}, {"units", "degrees"}, {"axis", "X"}}}};
    f.textAtts = {{"grid_mapping", "rotated_pole"}};
    f.scalars = {{"rotated_pole", {{"grid_mapping_name", "rotated_latitude_longitude"}}}};
    return f;
}

// The same axes without the mapping that names them.
GridFile withoutMapping(GridFile f)
{
    // The parameter is a copy, so the caller's grid keeps its mapping. Both the attribute and the
    // mapping variable go, which leaves the coordinates' own attributes as the only sign of a
    // projection.
    f.textAtts.clear();
    f.scalars.clear();
    return f;
}

// Projected axes told only by their units.
GridFile kilometres()
{
    // No standard_name, axis or mapping is present, so the refusal has to come from the unit.
    GridFile f;
    f.dims = {{"y", 8, linear(-350, 100, 8), {{"units", "km"}}}, {"x", 8, linear(-350, 100, 8), {{"units", "km"}}}};
    return f;
}

// Each row breaks one thing, and its whole message is compared, so a change of wording in the
// sampler has to be repeated here. The row "one dimension" opens the coordinate variable lat
// itself, which is a real variable but no grid. The row "index out of range" asks for time 3,
// where the valid indices are 0 to 2.
const RefusalCase kRefusals[] = {
    {"polar stereographic",
     [] { return polarStereographic(); },
     "v",
     {},
     "v is on a polar_stereographic grid (grid_mapping crs), not a latitude/longitude grid",
     Cause::Grid},
    {"polar stereographic, extended grid_mapping",
     [] { return polarStereographic("crs: x y"); },
     "v",
     {},
     "v is on a polar_stereographic grid (grid_mapping crs), not a latitude/longitude grid",
     Cause::Grid},
    {"rotated pole",
     rotatedPole,
     "v",
     {},
     "v is on a rotated_latitude_longitude grid (grid_mapping rotated_pole), not a latitude/longitude grid",
     Cause::Grid},
    {"projection axes without their mapping",
     [] { return withoutMapping(polarStereographic()); },
     "v",
     {},
     "v is not on a latitude/longitude grid: its latitude axis y is projected (coordinate y has standard_name "
     "\"projection_y_coordinate\")",
     Cause::Grid},
    {"rotated axes without their mapping",
     [] { return withoutMapping(rotatedPole()); },
     "v",
     {},
     "v is not on a latitude/longitude grid: its latitude axis rlat is projected (coordinate rlat has "
     "standard_name \"grid_latitude\")",
     Cause::Grid},
    {"axes in kilometres",
     kilometres,
     "v",
     {},
     "v is not on a latitude/longitude grid: its latitude axis y is projected (coordinate y has units \"km\")",
     Cause::Grid},
    {"missing variable", [] { return globalGrid(10, -180); }, "sst", {}, ": has no variable sst", Cause::Variable},
    {"missing group",
     [] { return globalGrid(10, -180); },
     "geo/sst",
     {},
     ": has no group geo (for variable geo/sst)",
     Cause::Variable},
    {"path of a group",
     [] { return globalGrid(10, -180); },
     "/sst/",
     {},
     ": has no variable at the path \"/sst/\": it ends with \"/\" (a variable path ends with a name)",
     Cause::Variable},
    {"one dimension",
     [] { return globalGrid(10, -180); },
     "lat",
     {},
     "lat has 1 dimension: a grid needs a latitude and a longitude dimension",
     Cause::Grid},
    {"no latitude axis",
     noLatitude,
     "v",
     {{"time", 0}, {"band", 0}},
     "v has no latitude axis (by units, standard_name, axis or name) among its dimensions: time (length 4, "
     "coordinate time, units \"days since 2000-01-01\"); lon (length 36, coordinate lon, units \"degrees_east\"); "
     "band (length 2, no coordinate variable)",
     Cause::Grid},
    {"irregular latitudes",
     irregular,
     "v",
     {},
     "the latitude axis lat is not regularly spaced: step 10 from -85 puts index 5 at -35, but it holds -32",
     Cause::Grid},
    {"single row",
     singleRow,
     "v",
     {},
     "the latitude dimension lat has 1 cell: a grid needs two or more to have a spacing",
     Cause::Grid},
    {"index missing",
     threeDimensional,
     "geophysical_data/sst",
     {},
     "geophysical_data/sst has dimension time of length 3 besides latitude and longitude: it needs a fixed index (time=N)",
     Cause::Index},
    {"index out of range",
     threeDimensional,
     "geophysical_data/sst",
     {{"time", 3}},
     "index 3 of dimension time is out of range: it has 3 elements",
     Cause::Index},
    {"index of no dimension",
     threeDimensional,
     "geophysical_data/sst",
     {{"time", 0}, {"depth", 1}},
     "geophysical_data/sst has no dimension depth to fix an index of",
     Cause::Index},
    {"index of an axis",
     threeDimensional,
     "geophysical_data/sst",
     {{"time", 0}, {"lat", 1}},
     "dimension lat is the latitude axis of geophysical_data/sst and takes no fixed index",
     Cause::Index},
};

// Cases print as their labels (their bytes hold padding that was never set).
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.label;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhy)
{
    const RefusalCase &c = GetParam();
    Scratch s;
    const std::string path = s.write(c.file());
    GridSamplerOptions o;
    o.fixedIndices = c.indices;
    // Replaces the ": " marker by the path and a space, so ": has no variable sst" becomes the
    // path followed by "has no variable sst".
    const std::string expected = c.message[0] == ':' ? path + " " + c.message.substr(2) : c.message;
    // Starts with a cause that no row of the table expects, so a call that throws nothing fails on
    // the cause as well as on the message.
    Cause cause = Cause::File;
    EXPECT_EQ(messageOf([&] { GridSampler(path, c.var, o); }, &cause), expected);
    EXPECT_EQ(cause, c.cause);
}

INSTANTIATE_TEST_SUITE_P(Grids, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &i) {
                             return "case" + std::to_string(i.index);
                         });

// A grid float v(lat, lon) whose coordinates are `lats` and `lons` from index 0 on, and
// `lastLat` at the end of a latitude axis of `latCount`; the values between stay unwritten
// (chunked storage: nothing on disk, read back as the fill value).
std::string writeLongAxisGrid(const kt::TempDir &dir, std::size_t latCount, const std::vector<double> &lats,
                              double lastLat, const std::vector<double> &lons)
{
    // Returns the path, so the netCDF calls are checked with EXPECT: gtest's ASSERT needs a
    // function that returns void. A failure is reported, but the calls after it still run.
    const std::string path = dir.file("long.nc");
    int ncid = -1, dims[2], lat = -1, lon = -1, v = -1;
    EXPECT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    EXPECT_EQ(nc_def_dim(ncid, "lat", latCount, &dims[0]), NC_NOERR);
    EXPECT_EQ(nc_def_dim(ncid, "lon", lons.size(), &dims[1]), NC_NOERR);
    EXPECT_EQ(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), NC_NOERR);
    // With chunks of 65536 latitudes, only the chunks that receive values take space in the file:
    // for 10^9 latitudes these are the first and the last, 512 KB each.
    const size_t latChunk = 1 << 16, varChunk[2] = {1, lons.size()};
    EXPECT_EQ(nc_def_var_chunking(ncid, lat, NC_CHUNKED, &latChunk), NC_NOERR);
    EXPECT_EQ(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), NC_NOERR);
    EXPECT_EQ(nc_def_var(ncid, "v", NC_FLOAT, 2, dims, &v), NC_NOERR);
    EXPECT_EQ(nc_def_var_chunking(ncid, v, NC_CHUNKED, varChunk), NC_NOERR);
    // The leading latitudes are written as one block from index 0 and the last one by itself. When
    // `lats` already covers the whole axis, the last value is simply written twice, so the caller
    // passes lats.back().
    const size_t zero = 0, count = lats.size(), last = latCount - 1;
    EXPECT_EQ(nc_put_vara_double(ncid, lat, &zero, &count, lats.data()), NC_NOERR);
    EXPECT_EQ(nc_put_var1_double(ncid, lat, &last, &lastLat), NC_NOERR);
    EXPECT_EQ(nc_put_var_double(ncid, lon, lons.data()), NC_NOERR);
    EXPECT_EQ(nc_close(ncid), NC_NOERR);
    return path;
}

// The spacing of an axis too long to read whole (10^9 latitudes would take 8 GB) is checked
// from a bounded number of reads: in a child limited to 2 GiB of address space, its
// unwritten values are found at once. (The sanitizer build reserves more address space than
// that for itself and runs without the limit.) A long regular axis, and one of longitudes
// that turns past 180 degrees, are taken.
TEST(GridSampler, LongAxesAreCheckedFromSamples)
{
    kt::TempDir dir;
    // The spacing comes from the two ends: 100 degrees over 999999999 steps is 1.000000001e-07.
    // Index 1 holds -89.9999999 and fits, so the first index that can fail is 2, which was not
    // written and reads back as netCDF's default fill for doubles.
    const std::string huge = writeLongAxisGrid(dir, 1000000000, {-90, -89.9999999}, 10, {0, 1});
    // The limit on address space cannot be raised again by an ordinary process and would hold for
    // every later test, so it is set in a child. The child prints the message, and the parent
    // compares what it printed.
    const kt::ChildResult r = kt::runInChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{2ul << 30, 2ul << 30};
        // A separate exit status keeps a limit that could not be set from looking like a refusal
        // by the sampler; the parent expects status 0.
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(126);
#endif
        std::printf("%s\n", messageOf([&] { GridSampler(huge, "v"); }).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the latitude axis lat is not regularly spaced: step 1.000000001e-07 from -90 puts index 2 at "
                     "-89.9999998, but it holds 9.969209968e+36\n");

    // 2097153 values, more than two million, so the axis is long but still quick to write in full.
    const std::size_t n = (1 << 21) + 1;
    std::vector<double> lats(n), lons(n);
    for (std::size_t i = 0; i < n; ++i) {
        lats[i] = -80 + 1e-4 * static_cast<double>(i);
        // std::remainder brings the longitudes into -180..180. They start at 100 and pass 180
        // around index 800000, after which they continue from -180, so the raw ends of the axis
        // would give a negative spacing.
        lons[i] = std::remainder(100 + 1e-4 * static_cast<double>(i), 360.0);
    }
    const kelvane::GridDescription d =
        GridSampler(writeLongAxisGrid(dir, n, lats, lats.back(), {0, 1}), "v").description();
    EXPECT_NEAR(d.latitude.step, 1e-4, 1e-12);
    // Written by hand because writeLongAxisGrid makes the latitude axis long and samples it
    // sparsely, while here the long axis is the longitude and all of it is written. The data
    // variable stays unwritten: only the description is looked at.
    const std::string path = dir.file("lon.nc");
    int ncid = -1, dims[2], lat = -1, lon = -1, v = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "lat", 2, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "lon", n, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "v", NC_FLOAT, 2, dims, &v), NC_NOERR);
    const double twoLats[] = {0, 1};
    ASSERT_EQ(nc_put_var_double(ncid, lat, twoLats), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(ncid, lon, lons.data()), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    const kelvane::GridDescription w = GridSampler(path, "v").description();
    // The first longitude is reported exactly as stored, while the step is a quotient and gets a
    // small tolerance.
    EXPECT_EQ(w.longitude.first, 100);
    EXPECT_NEAR(w.longitude.step, 1e-4, 1e-12);
}

TEST(GridSampler, RefusesAFileItCannotOpenAndTextVariables)
{
    Scratch s;
    const std::string missing = s.dir.file("none.nc");
    // rfind with position 0 returns 0 only when the text starts with the given prefix. What
    // follows is the reason for the failure, whose wording belongs to the library or the system.
    EXPECT_EQ(messageOf([&] { GridSampler(missing, "v"); }).rfind("cannot open " + missing + ": ", 0), 0u);
    GridFile f = globalGrid(10, -180);
    f.type = NC_CHAR;
    EXPECT_EQ(messageOf([&] { GridSampler(s.write(f), "v"); }), "v is of type char, not a numeric type");
}

// ---- values ------------------------------------------------------------------------------------

// A packed short grid: stored counts 2 * (row * 100 + column), scale 0.5, offset 10, with
// cells of each kind of masking.
GridFile packedShorts()
{
    GridFile f = globalGrid(10, -180);
    f.type = NC_SHORT;
    f.atts = {{"scale_factor", NC_DOUBLE, {0.5}},
              {"add_offset", NC_DOUBLE, {10}},
              {"_FillValue", NC_SHORT, {-1}},
              {"missing_value", NC_SHORT, {-2, -3}},
              {"valid_range", NC_SHORT, {0, 3000}}};
    f.value = [](const std::vector<size_t> &i) {
        // The first five cells of row 0 are each masked for another reason: -1 is the fill, -2 and
        // -3 are missing values, -4 lies below the valid range and 3002 above it.
        if (i[0] == 0 && i[1] < 5) return std::vector<double>{-1, -2, -3, -4, 3002}[i[1]];
        // The counts leave the valid range in the north of the grid too: row 15, column 0 stores
        // 3000 and is still valid, column 1 stores 3002 and is masked, as is everything after it.
        // Lookups there give NoValue without any special cell.
        return 2.0 * static_cast<double>(i[0] * 100 + i[1]);
    };
    return f;
}

TEST(GridSampler, UnpacksAndMasksInTheStoredDomain)
{
    Scratch s;
    const GridSampler sampler(s.write(packedShorts()), "v");
    double value = 0;
    EXPECT_EQ(sampler.sample(SampleMethod::Nearest, 12, 33, value), SampleStatus::Value);
    // Scaled after masking: 2042 * 0.5 + 10 = 1031.
    EXPECT_DOUBLE_EQ(value, (2.0 * 1021) * 0.5 + 10); // stored 2042 (row 10, column 21)
    // The five columns have their centres at -175, -165, -155, -145 and -135 in the southernmost
    // row, which are exactly the five special cells. The value must be set to NaN as well as the
    // status, so an earlier value cannot linger in the variable.
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(sampler.sample(SampleMethod::Nearest, -85, -175 + 10 * column, value), SampleStatus::NoValue)
            << column;
        EXPECT_TRUE(std::isnan(value));
    }
    // The next cell in the row, column 5, stores 10 and gives 15. It shows that masking ends where
    // the special cells end.
    EXPECT_DOUBLE_EQ(sampler.sample(SampleMethod::Nearest, -85, -125), 2.0 * 5 * 0.5 + 10);
    EXPECT_EQ(sampler.description().scaleFactor, 0.5);
    EXPECT_EQ(sampler.description().addOffset, 10);
    // Unscaled bytes in DescribesTheVariable are held as floats; a scaled value is the result of
    // double arithmetic and needs the wider type.
    EXPECT_EQ(sampler.cachedBytes(), 18u * 36u * sizeof(double)); // scaled: held as doubles
}

// Each case: one stored cell of value `stored` with `atts`, and what netCDF4-python makes of it.
struct MaskCase {
    const char *label;
    nc_type type;
    std::vector<NumAtt> atts;
    TextAtts textAtts;
    // The number as stored, before unsigned reading or scaling. With _Unsigned, a short of -2 has
    // the bits of 65534, and a byte of -56 has those of 200, which a scale of 0.5 turns into 100.
    double stored;
    double expected; // NaN: masked
};

// Limits are inclusive and belong to the stored value, so 4 fails a minimum of 5 and 6 fails a
// maximum of 5. When valid_range is present it decides alone: 6 lies within 0 to 10 and is kept,
// although valid_max says 5.
const MaskCase kMaskCases[] = {
    {"default fill of int", NC_INT, {}, {}, NC_FILL_INT, kNaN},
    {"default fill of a byte that is filled", NC_BYTE, {}, {}, NC_FILL_BYTE, kNaN},
    {"valid_min", NC_SHORT, {{"valid_min", NC_SHORT, {5}}}, {}, 4, kNaN},
    {"valid_max", NC_SHORT, {{"valid_max", NC_SHORT, {5}}}, {}, 6, kNaN},
    {"valid_range over valid_max", NC_SHORT, {{"valid_range", NC_SHORT, {0, 10}}, {"valid_max", NC_SHORT, {5}}}, {}, 6, 6},
    {"_Unsigned short", NC_SHORT, {}, {{"_Unsigned", "true"}}, -2, 65534},
    {"_Unsigned byte with fill 255", NC_BYTE, {{"_FillValue", NC_BYTE, {-1}}}, {{"_Unsigned", "true"}}, -1, kNaN},
    {"_Unsigned byte, scaled", NC_BYTE, {{"scale_factor", NC_FLOAT, {0.5}}}, {{"_Unsigned", "true"}}, -56, 100},
    {"ushort", NC_USHORT, {{"valid_max", NC_INT, {60000}}}, {}, 50000, 50000},
    {"float NaN", NC_FLOAT, {}, {}, kNaN, kNaN},
};

// Cases print as their labels (their bytes hold padding that was never set).
void PrintTo(const MaskCase &c, std::ostream *os)
{
    *os << c.label;
}

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, AsNetCDF4Python)
{
    const MaskCase &c = GetParam();
    Scratch s;
    // A 90-degree grid has two rows and four columns, all filled with the same stored value, so
    // the position looked up does not matter.
    GridFile f = globalGrid(90, -180);
    f.type = c.type;
    f.atts = c.atts;
    f.textAtts = c.textAtts;
    f.value = [&](const std::vector<size_t> &) { return c.stored; };
    const double value = GridSampler(s.write(f), "v").sample(SampleMethod::Nearest, 10, 10);
    // A masked expectation is itself NaN and needs its own branch, because an equality check would
    // fail even for a correct answer.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(value)) << value;
    else
        EXPECT_DOUBLE_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, Masking, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<MaskCase> &i) {
                             return "case" + std::to_string(i.index);
                         });

// ---- methods -----------------------------------------------------------------------------------

// value(row, column) = row * 1000 + column on a 10-degree global grid from (-90, -180).
double cellValue(size_t row, size_t column)
{
    // The same number that GridFile's default function gives to a two-dimensional cell. `row` is
    // the row as stored, so on a grid stored from the north it counts southward.
    return static_cast<double>(row) * 1000 + static_cast<double>(column);
}

TEST(GridSampler, NearestTakesTheCellEastAndNorthOfABoundary)
{
    Scratch s;
    for (bool northFirst : {false, true}) {
        const GridSampler sampler(s.write(globalGrid(10, -180, northFirst)), "v");
        // Translates a row counted from the south into the stored row. On the grid stored from the
        // north, latitude 0 belongs to stored row 17 - 9 = 8, the cell north of the boundary;
        // rounding down (90 - 0) / 10 would give row 9, the cell south of it.
        const auto row = [&](size_t southToNorth) { return northFirst ? 17 - southToNorth : southToNorth; };
        EXPECT_EQ(sampler.sample(SampleMethod::Nearest, 0, 0), cellValue(row(9), 18)) << northFirst;
        EXPECT_EQ(sampler.sample(SampleMethod::Nearest, -10, -10), cellValue(row(8), 17)) << northFirst;
        // The outer ends are special: 90 has no cell to its north and belongs to the last one,
        // while 180 wraps round to the first column, the cell east of the seam.
        EXPECT_EQ(sampler.sample(SampleMethod::Nearest, 90, 180), cellValue(row(17), 0)) << northFirst;
        EXPECT_EQ(sampler.sample(SampleMethod::Nearest, -90, -180), cellValue(row(0), 0)) << northFirst;
    }
}

// Only the grid mapping of a latitude/longitude grid is one.
TEST(GridSampler, TakesTheLatitudeLongitudeMapping)
{
    Scratch s;
    GridFile f = globalGrid(10, -180);
    // The counterpart of the refusals: having a grid_mapping attribute is no reason to refuse,
    // only the kind of mapping it names.
    f.textAtts = {{"grid_mapping", "crs"}};
    f.scalars = {{"crs", {{"grid_mapping_name", "latitude_longitude"}}}};
    EXPECT_EQ(GridSampler(s.write(f), "v").sample(SampleMethod::Nearest, 0, 0), cellValue(9, 18));
}

TEST(GridSampler, PositionsOffTheGrid)
{
    Scratch s;
    const GridSampler global(s.write(globalGrid(10, -180)), "v");
    // Written under another name because the global sampler is still in use and its file must not
    // be replaced.
    const GridSampler regional(s.write(acrossDateLine(), "regional.nc"), "v");
    const std::pair<double, double> offGlobal[] = {
        {kNaN, 0}, {0, kNaN}, {90.5, 0}, {-91, 0}, {0, std::numeric_limits<double>::infinity()}};
    // The regional grid spans 10 to 20 N and 170 to 190 E. The positions lie a tenth of a degree
    // outside each of its four edges, -169.9 being 190.1, and the last one far away.
    const std::pair<double, double> offRegional[] = {{9.9, 175}, {20.1, 175}, {15, 169.9}, {15, -169.9}, {15, 0}};
    for (SampleMethod m : {SampleMethod::Nearest, SampleMethod::Bilinear, SampleMethod::Edge}) {
        double value = 0;
        for (const auto &p : offGlobal) {
            // This leaves the infinite and NaN positions to be checked for the edge method too;
            // NaN compares false with 90 and is not skipped.
            if (m == SampleMethod::Edge && std::fabs(p.first) > 90) continue; // reflected, below
            EXPECT_EQ(global.sample(m, p.first, p.second, value), SampleStatus::OffGrid)
                << p.first << " " << p.second;
            EXPECT_TRUE(std::isnan(value));
        }
        for (const auto &p : offRegional)
            EXPECT_EQ(regional.sample(m, p.first, p.second, value), SampleStatus::OffGrid)
                << p.first << " " << p.second;
        // 189.8 is past the outermost centre at 189.5 but inside the last cell, whose edge is at
        // 190, so all three methods have to answer.
        EXPECT_EQ(regional.sample(m, 15, 189.8, value), SampleStatus::Value);
        // A longitude many turns away is brought back: 1e6 less 2777 turns is 280, which is -80.
        EXPECT_EQ(global.sample(m, 0, 1e6, value), SampleStatus::Value);
    }
    // The edge method reflects latitudes beyond a pole, as interp_gridvar does.
    EXPECT_EQ(global.sample(SampleMethod::Edge, 90.5, 3), global.sample(SampleMethod::Edge, 89.5, 3));
}

TEST(GridSampler, BilinearBetweenCentres)
{
    Scratch s;
    GridFile f = globalGrid(10, -180);
    f.value = [](const std::vector<size_t> &i) {
        // This cell's centre is at latitude -35, longitude -125, which the last three checks below
        // make use of.
        if (i[0] == 5 && i[1] == 5) return kNaN; // one cell without a value
        return cellValue(i[0], i[1]);
    };
    const GridSampler sampler(s.write(f), "v");
    const auto at = [&](double lat, double lon) { return sampler.sample(SampleMethod::Bilinear, lat, lon); };
    EXPECT_DOUBLE_EQ(at(-85, -175), cellValue(0, 0));             // a centre
    // The point where four cells meet is equally far from their centres, so each counts a quarter:
    // 2002 / 4 = 500.5.
    EXPECT_DOUBLE_EQ(at(-80, -170), (0 + 1 + 1000 + 1001) / 4.0); // between four centres
    EXPECT_DOUBLE_EQ(at(-82.5, -175), 0.25 * 1000);               // a quarter on to the north
    // South of the lowest centres there is no row to interpolate with, so the southernmost row
    // counts alone. The longitude is still interpolated: -172.5 is a quarter of the way from -175
    // to -165.
    EXPECT_DOUBLE_EQ(at(-88, -172.5), 0.25);                      // below the southernmost centres
    // Longitude 180 lies halfway between column 35 at 175 and column 0 at 185, so the last and
    // first columns are neighbours on a global grid.
    EXPECT_DOUBLE_EQ(at(0, 180), cellValue(9, 35) * 0.25 + cellValue(9, 0) * 0.25 + cellValue(8, 35) * 0.25 +
                                     cellValue(8, 0) * 0.25); // across the seam
    // Cell (5, 5) has no value: the three others share its weight.
    EXPECT_DOUBLE_EQ(at(-30, -120), (cellValue(5, 6) + cellValue(6, 5) + cellValue(6, 6)) / 3.0);
    // Exactly on the centre of the empty cell the other three have weight zero, so there is
    // nothing left to share and the result is no value.
    EXPECT_TRUE(std::isnan(at(-35, -125)));
    // One degree east the weights are 0.9 for the empty cell and 0.1 for its neighbour. Divided by
    // the remaining weight of 0.1, the answer is the neighbour's value, 5006, unchanged.
    EXPECT_DOUBLE_EQ(at(-35, -124), cellValue(5, 6)); // only the cell without a value is left out
}

TEST(GridSampler, BilinearOnARegionalGridTakesTheOutermostCentreAtItsEdges)
{
    Scratch s;
    const GridSampler sampler(s.write(acrossDateLine()), "v");
    // Both coordinates lie outside the first centres, 10.5 and 170.5, but inside the cell, so the
    // result is that cell's value. The next check does the same at the opposite corner, where
    // -170.2 means 189.8.
    EXPECT_DOUBLE_EQ(sampler.sample(SampleMethod::Bilinear, 10.2, 170.2), cellValue(0, 0));
    EXPECT_DOUBLE_EQ(sampler.sample(SampleMethod::Bilinear, 19.8, -170.2), cellValue(9, 19));
    // Only the latitude is beyond the centres here. Longitude 175 is halfway between column 4 at
    // 174.5 and column 5 at 175.5.
    EXPECT_DOUBLE_EQ(sampler.sample(SampleMethod::Bilinear, 19.8, 175),
                     cellValue(9, 4) * 0.5 + cellValue(9, 5) * 0.5);
}

// Positions in both conventions, in the grid's own range of longitudes.
std::vector<std::pair<double, double>> randomPositions(size_t n, double south, double north, double west,
                                                       double east, unsigned seed)
{
    // A fixed seed gives the same positions on each run of one build, so a failure can be
    // repeated. The upper bounds are not meant to be reached: the distribution draws from
    // half-open intervals.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> lat(south, north), lon(west, east);
    std::vector<std::pair<double, double>> p(n);
    for (auto &q : p) q = {lat(random), lon(random)};
    return p;
}

// interp_gridvar's value wherever it has all four neighbours: the edge method equals it.
TEST(GridSampler, EdgeEqualsInterpGridvar)
{
    Scratch s;
    struct Case {
        GridFile file;
        double south, north, west, east;
    };
    GridFile southward = globalGrid(1, -180, true);
    // A curved function, so that an error in the weights or a neighbour taken from the wrong side
    // changes the result; a constant field would hide both.
    southward.value = [](const std::vector<size_t> &i) {
        return std::sin(0.1 * i[0]) * 100 + std::cos(0.07 * i[1]);
    };
    GridFile regional = acrossDateLine();
    regional.value = southward.value;
    // The ranges stay clear of the last row and the last column in stored order, beyond which
    // interp_gridvar would lack neighbours. The grid stored from the north therefore stops at
    // -88.9 in the south, and the regional one, stored from the south, at 18.9 in the north.
    const Case cases[] = {{southward, -88.9, 89.9, -179.9, 178.9}, {regional, 10.1, 18.9, 170.1, 188.9}};
    for (const Case &c : cases) {
        const std::string path = s.write(c.file);
        const GridSampler sampler(path, "v");
        gridinfo *grid = allocate_gridinfo();
        // The list of variable names ends with a null pointer.
        const char *names[] = {"v", nullptr};
        ASSERT_EQ(init_gridinfo(path.c_str(), names, grid), 0);
        for (const auto &p : randomPositions(500, c.south, c.north, c.west, c.east, 7)) {
            double expected = 0;
            ASSERT_EQ(interp_gridvar(grid, &expected, static_cast<float>(p.first), static_cast<float>(p.second)), 0);
            // Exact equality is wanted. interp_gridvar receives its position as floats, so the
            // edge method can agree to the last bit only if it follows the same rounding and order
            // of arithmetic.
            EXPECT_EQ(sampler.sample(SampleMethod::Edge, p.first, p.second), expected) << p.first << " " << p.second;
        }
        // The next turn of the loop creates a file at the same path, so this handle is closed
        // first.
        nc_close(grid->ncid);
        free(grid);
    }
}

TEST(GridSampler, BulkCallsAnswerAsSingleOnes)
{
    Scratch s;
    const GridSampler sampler(s.write(packedShorts()), "v");
    // The ranges go past both poles and past a full turn, and packedShorts holds masked cells, so
    // the bulk call meets positions with a value, without one and off the grid.
    const auto positions = randomPositions(300, -95, 95, -400, 400, 3);
    std::vector<double> lats, lons;
    for (const auto &p : positions) lats.push_back(p.first), lons.push_back(p.second);
    for (SampleMethod m : {SampleMethod::Nearest, SampleMethod::Bilinear, SampleMethod::Edge}) {
        std::vector<double> values(positions.size()), bare(positions.size());
        std::vector<SampleStatus> statuses(positions.size());
        sampler.sampleMany(m, lats.data(), lons.data(), positions.size(), values.data(), statuses.data());
        // The second call leaves out the statuses, which are optional; the values alone must then
        // come out the same.
        sampler.sampleMany(m, lats.data(), lons.data(), positions.size(), bare.data());
        for (size_t k = 0; k < positions.size(); ++k) {
            double one = 0;
            EXPECT_EQ(statuses[k], sampler.sample(m, lats[k], lons[k], one));
            // Ties the two outputs together: a value is NaN exactly when the status is not Value,
            // so callers without statuses can still tell.
            EXPECT_EQ(std::isnan(values[k]), statuses[k] != SampleStatus::Value);
            if (!std::isnan(one)) {
                EXPECT_EQ(values[k], one);
                EXPECT_EQ(bare[k], one);
            }
        }
    }
}

// ---- tiles -------------------------------------------------------------------------------------

// A 40 x 72 grid in 8 x 8 chunks, read with a budget of a few tiles, answers as when read whole.
// A tile holds whole chunks, also under a budget whose sixteenth (the usual tile size) is
// smaller than one chunk: a chunk is inflated whole, so a part of one would be inflated again.
TEST(GridSampler, TilesUnderATinyBudgetAnswerAsTheWholeGrid)
{
    Scratch s;
    GridFile f = globalGrid(5, 0, true);
    f.dims.resize(2);
    f.dims[0] = {"lat", 36, linear(87.5, -5, 36), kNorth};
    // 36 rows make five rows of chunks, the last holding 4 rows of data, and 72 columns make nine,
    // 45 chunks in all. The incomplete chunks in the south are thus part of what is compared.
    f.chunks = {8, 8};
    f.type = NC_SHORT;
    f.atts = {{"scale_factor", NC_DOUBLE, {0.25}}, {"_FillValue", NC_SHORT, {-1}}};
    f.value = [](const std::vector<size_t> &i) {
        // About one cell in eleven holds the fill value, so masking is compared too. The other
        // counts go up to 35 * 72 + 71 = 2591 and fit a short.
        return (i[0] * 7 + i[1] * 3) % 11 == 0 ? -1.0 : double(i[0] * 72 + i[1]);
    };
    const std::string path = s.write(f);
    const GridSampler whole(path, "v");
    const auto positions = randomPositions(400, -90, 90, -180, 180, 11);
    for (const size_t chunksInBudget : {16, 2}) { // of the 45
        GridSamplerOptions tiny;
        // Counted in doubles, because scaled values are held that way: 16 chunks make 8192 bytes
        // and 2 chunks make 1024, against 20736 for the whole grid. A sixteenth of 8192 is exactly
        // one chunk of 512 bytes; a sixteenth of 1024 is 64 bytes, and the tile has to stay a
        // whole chunk all the same.
        tiny.memoryBudget = chunksInBudget * 8 * 8 * sizeof(double);
        const GridSampler tiled(path, "v", tiny);
        EXPECT_TRUE(tiled.description().tiled);
        EXPECT_EQ(tiled.description().tileRows, 8u) << chunksInBudget;
        EXPECT_EQ(tiled.description().tileColumns, 8u) << chunksInBudget;
        for (SampleMethod m : {SampleMethod::Nearest, SampleMethod::Bilinear, SampleMethod::Edge})
            for (const auto &p : positions) {
                const double a = whole.sample(m, p.first, p.second), b = tiled.sample(m, p.first, p.second);
                // Two answers without a value count as equal, which a plain comparison of NaN
                // would deny.
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << p.first << " " << p.second;
                // Checked after each lookup and not once at the end, so the cache may not exceed
                // its budget even for a short time between lookups. Bilinear lookups can need up
                // to four tiles, more than the smaller budget holds.
                EXPECT_LE(tiled.cachedBytes(), tiny.memoryBudget);
            }
    }
}

TEST(GridSampler, LookupsFromSeveralThreads)
{
    Scratch s;
    GridFile f = globalGrid(5, -180);
    f.chunks = {6, 9};
    const std::string path = s.write(f);
    GridSamplerOptions small;
    // Three of the 48 chunks fit, so random positions keep forcing tiles out while other threads
    // are reading.
    small.memoryBudget = 3 * 6 * 9 * sizeof(double);
    const GridSampler tiled(path, "v", small);
    ASSERT_TRUE(tiled.description().tiled);
    const auto positions = randomPositions(2000, -90, 90, -180, 180, 5);
    std::vector<double> lats, lons;
    for (const auto &p : positions) lats.push_back(p.first), lons.push_back(p.second);
    std::vector<double> expected(positions.size());
    // The expected values come from a sampler that holds the grid whole and is used by one thread,
    // so they depend on neither the tiles nor the threads.
    GridSampler(path, "v").sampleMany(SampleMethod::Bilinear, lats.data(), lons.data(), lats.size(),
                                      expected.data());
    // Each thread writes to its own vector, and the shared positions are only read. The vectors
    // are all made before the first thread starts, because the threads hold references to them.
    std::vector<std::vector<double>> got(4, std::vector<double>(positions.size()));
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back(
            [&] { tiled.sampleMany(SampleMethod::Bilinear, lats.data(), lons.data(), lats.size(), g.data()); });
    for (auto &t : threads) t.join();
    // Comparing whole vectors works because no value here is NaN: every cell of the grid holds a
    // number and every position lies on the globe.
    for (const auto &g : got) EXPECT_EQ(g, expected);
}

// ---- boxes ---------------------------------------------------------------------------------------

struct BoxCase {
    const char *label;
    kelvane::GeoBox box;               // north, south, east, west
    // In the order the box is walked, rows from the south and columns eastward from the box's west
    // side, so column 35 can come before column 0.
    std::vector<size_t> rows, columns; // empty: no cell
    // These are edges of whole cells and can lie outside the box asked for. They keep the box's
    // turn of longitude: a box from 175 to -175 is reported as 170 to 190.
    double south, north, west, east;   // edges of the cells taken
};

// Indices from `first` on, `count` of them, taken round `period`.
std::vector<size_t> turning(size_t first, size_t count, size_t period)
{
    // turning(19, 36, 36) gives 19 to 35 and then 0 to 18, a whole turn that starts at column 19.
    std::vector<size_t> indices;
    for (size_t k = 0; k < count; ++k) indices.push_back((first + k) % period);
    return indices;
}

// On the 10-degree global grid from (-90, -180): row r spans -90 + 10 r to -80 + 10 r,
// column c spans -180 + 10 c to -170 + 10 c.
const BoxCase kGlobalBoxes[] = {
    {"edges on cell edges take the cells inside", {20, 0, 30, 10}, {9, 10}, {19, 20}, 0, 20, 10, 30},
    {"inside one cell", {3, 2, 13, 12}, {9}, {19}, 0, 10, 10, 20},
    {"across 180", {5, -5, -175, 175}, {8, 9}, {35, 0}, -10, 10, 170, 190},
    {"east equal to west: the whole turn from west", {5, -5, 15, 15}, {8, 9}, turning(19, 36, 36), -10, 10, 10, 370},
    {"beyond the pole", {100, 85, 10, 0}, {17}, {18}, 80, 90, 0, 10},
    {"in another turn", {5, 1, 725, 721}, {9}, {18}, 0, 10, 720, 730},
};

// The same boxes on the grid stored north first (latitudes descending) and in a tiled
// sampler: the same cells in the same order, with the same values.
TEST(GridSampler, BoxTakesTheCellsThatOverlapItsInterior)
{
    Scratch s;
    const GridSampler whole(s.write(globalGrid(10, -180)), "v");
    GridFile north = globalGrid(10, -180, true);
    north.chunks = {4, 4};
    // Undoes the flip in the values, so that a cell holds the same number in both files for the
    // same place on the globe, though its row number differs.
    north.value = [](const std::vector<size_t> &i) { return cellValue(17 - i[0], i[1]); };
    GridSamplerOptions tiny;
    // Room for two 4 x 4 chunks, so reading the rows of a box has to go through the tile cache.
    tiny.memoryBudget = 2 * 4 * 4 * sizeof(double);
    const GridSampler tiled(s.write(north, "north.nc"), "v", tiny);
    ASSERT_TRUE(tiled.description().tiled);
    // For the first box, 0 to 20 N and 10 to 30 E, the sides lie on cell edges and the cells
    // beyond are only touched: rows 9 and 10 and columns 19 and 20 are taken. The box from 721 to
    // 725 is 1 to 5 E two turns on, so it takes column 18 with edges 720 and 730.
    for (const BoxCase &c : kGlobalBoxes) {
        const kelvane::GridCellBox box = whole.cellsInBox(c.box);
        EXPECT_EQ(box.rows, c.rows) << c.label;
        EXPECT_EQ(box.columns, c.columns) << c.label;
        EXPECT_EQ(box.south, c.south) << c.label;
        EXPECT_EQ(box.north, c.north) << c.label;
        EXPECT_EQ(box.west, c.west) << c.label;
        EXPECT_EQ(box.east, c.east) << c.label;
        const kelvane::GridCellBox flipped = tiled.cellsInBox(c.box);
        // An ASSERT, since the loop below uses one index for the rows of both boxes.
        ASSERT_EQ(flipped.rows.size(), box.rows.size()) << c.label;
        EXPECT_EQ(flipped.columns, box.columns) << c.label;
        EXPECT_EQ(flipped.south, box.south) << c.label;
        std::vector<double> a(box.columns.size()), b(box.columns.size());
        for (size_t k = 0; k < box.rows.size(); ++k) {
            // Both samplers list rows from south to north, so on the flipped grid the row numbers
            // fall: rows 9 and 10 become 8 and 7.
            EXPECT_EQ(flipped.rows[k], 17 - box.rows[k]) << c.label;
            // Takes a list of columns and not a range, which lets a row across the seam be read
            // with a single call.
            whole.readRow(box.rows[k], box.columns.data(), box.columns.size(), a.data());
            tiled.readRow(flipped.rows[k], flipped.columns.data(), flipped.columns.size(), b.data());
            for (size_t j = 0; j < a.size(); ++j)
                EXPECT_EQ(a[j], cellValue(box.rows[k], box.columns[j])) << c.label;
            EXPECT_EQ(b, a) << c.label;
        }
    }
}

// A grid that does not go round the globe: a box off it takes no cell; one that meets it on
// both sides of its gap is refused, unless it spans the whole turn (then the whole grid).
TEST(GridSampler, BoxOnARegionalGrid)
{
    Scratch s;
    const GridSampler sampler(s.write(acrossDateLine()), "v"); // column c: 170 + c to 171 + c E
    // The members are north, south, east, west, so this box starts at 178 and runs to -178, which
    // is 182. It takes columns 8 to 11.
    const kelvane::GridCellBox across = sampler.cellsInBox({12, 11, -178, 178});
    EXPECT_EQ(across.rows, (std::vector<size_t>{1}));
    EXPECT_EQ(across.columns, (std::vector<size_t>{8, 9, 10, 11}));
    EXPECT_EQ(across.west, 178);
    EXPECT_EQ(across.east, 182);
    // The same cells could be named 181 to 184 after the grid or -179 to -176 after the box; the
    // answer follows the box.
    const kelvane::GridCellBox west = sampler.cellsInBox({12, 11, -176, -179}); // in the box's longitudes
    EXPECT_EQ(west.columns, (std::vector<size_t>{11, 12, 13}));
    EXPECT_EQ(west.west, -179);
    EXPECT_EQ(west.east, -176);
    const kelvane::GridCellBox off = sampler.cellsInBox({50, 40, 10, 0});
    EXPECT_TRUE(off.rows.empty() && off.columns.empty());
    // With no cell taken, the edges are zero and mean nothing. The empty lists are the sign to
    // look at.
    EXPECT_EQ(off.north, 0);
    // East equal to west asks for a whole turn from 175. That meets the grid at 175 to 190 and
    // again at 170 to 175, but all of it is wanted, so it is returned in the grid's own order from
    // 170 and not refused.
    const kelvane::GridCellBox turn = sampler.cellsInBox({15, 12, 175, 175});
    EXPECT_EQ(turn.columns, turning(0, 20, 20));
    EXPECT_EQ(turn.west, 170);
    EXPECT_EQ(turn.east, 190);
    try {
        // From 185 eastward round to 175 the box meets the grid at 185 to 190 and at 170 to 175,
        // with the middle of the grid left out. One run of neighbouring columns cannot express
        // that.
        sampler.cellsInBox({15, 12, 175, 185});
        ADD_FAILURE() << "a box on both sides of the gap accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "the box meets the grid in two separate ranges of longitude (the grid does not go "
                               "round the globe): ask for each one");
    }
}

TEST(GridSampler, BoxAndRowRefusals)
{
    Scratch s;
    const GridSampler sampler(s.write(globalGrid(10, -180)), "v");
    const struct {
        kelvane::GeoBox box;
        const char *message;
    } cases[] = {
        {{kNaN, 0, 10, 0}, "the box's edges must be finite numbers"},
        {{10, 0, std::numeric_limits<double>::infinity(), 0}, "the box's edges must be finite numbers"},
        {{10, 10, 10, 0}, "the box's north must be above its south"},
        {{0, 10, 10, 0}, "the box's north must be above its south"},
    };
    for (const auto &c : cases) {
        // Bad arguments to cellsInBox raise std::invalid_argument and not GridSamplerError, so
        // messageOf would not catch them. ADD_FAILURE is reached only when the call returns.
        try {
            sampler.cellsInBox(c.box);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    double value = 0;
    const size_t columns[] = {0, 36};
    // One thing is wrong in each call: row 18 is one past the last while column 0 is good, then
    // row 0 is good and the second column, 36, is one past the last.
    EXPECT_THROW(sampler.readRow(18, columns, 1, &value), std::out_of_range);
    EXPECT_THROW(sampler.readRow(0, columns, 2, &value), std::out_of_range);
}

// The masking rules as the sampler uses them, in the stored domain, and the values' precision.
TEST(GridSampler, DescribesItsMaskingRules)
{
    Scratch s;
    const kelvane::GridDescription packed = GridSampler(s.write(packedShorts()), "v").description();
    // The fill and limits are reported as stored and not unpacked: -1 would be 9.5 after scale and
    // offset.
    EXPECT_EQ(packed.fill, -1);
    EXPECT_EQ(packed.missingValues, (std::vector<double>{-2, -3}));
    EXPECT_EQ(packed.validMin, 0);
    EXPECT_EQ(packed.validMax, 3000);
    EXPECT_FALSE(packed.floatValues);
    GridFile plain = globalGrid(90, -180);
    plain.type = NC_FLOAT;
    const kelvane::GridDescription floats = GridSampler(s.write(plain, "plain.nc"), "v").description();
    // The file has no _FillValue attribute, so the default fill of the type applies and is
    // reported in its place. Limits that are not given stay empty, which is different from a limit
    // of 0.
    EXPECT_EQ(floats.fill, static_cast<double>(NC_FILL_FLOAT));
    EXPECT_TRUE(floats.missingValues.empty());
    EXPECT_FALSE(floats.validMin || floats.validMax);
    EXPECT_TRUE(floats.floatValues);
}

// ---- cross-checks ------------------------------------------------------------------------------

// Positions whose cell coordinates lie at least `margin` cells from any boundary (so that the
// nearest cell is not a matter of rounding), between the outermost latitude centres.
std::vector<std::pair<double, double>> awayFromBoundaries(const kelvane::GridDescription &d, size_t n, double west,
                                                          double east, unsigned seed)
{
    // Half a step inside the outer edges are the outermost centres, whichever way the latitudes
    // are stored. Beyond them scipy's interpolator has no data, while the sampler goes on with the
    // outermost row.
    const double south = d.latitude.lowerEdge() + std::fabs(d.latitude.step) / 2;
    const double north = d.latitude.upperEdge() - std::fabs(d.latitude.step) / 2;
    std::vector<std::pair<double, double>> kept;
    const double margin = 1e-3;
    // Four times as many positions are drawn as are wanted, because some are dropped. Fewer than n
    // could still come back, so callers go by the size of the result.
    for (const auto &p : randomPositions(4 * n, south, north, west, east, seed)) {
        const double u = (p.first - d.latitude.lowerEdge()) / std::fabs(d.latitude.step);
        // The distance to a boundary stays right for longitudes given in another turn: on these
        // grids a full turn is a whole number of cells. On the 5-degree grid from 0, -33 gives
        // -6.6, four tenths of a cell from the nearest boundary.
        const double v = (p.second - d.longitude.lowerEdge()) / std::fabs(d.longitude.step);
        if (std::fabs(u - std::round(u)) > margin && std::fabs(v - std::round(v)) > margin) kept.push_back(p);
        if (kept.size() == n) break;
    }
    return kept;
}

// A band of a global 0.1-degree grid, coordinates stored as `type`: longitudes -179.95 ..
// 179.95 (3600), latitudes -0.45 .. 0.45 (10); value(row, column) = row * 10000 + column.
GridFile tenthDegreeBand(nc_type type)
{
    GridFile f;
    f.dims = {{"lat", 10, linear(-0.45, 0.1, 10), kNorth, type},
              {"lon", 3600, linear(-179.95, 0.1, 3600), kEast, type}};
    // The factor is 10000 because 3600 columns would overlap between rows with the usual 1000.
    f.value = [](const std::vector<size_t> &i) { return static_cast<double>(i[0] * 10000 + i[1]); };
    return f;
}

// Float coordinates are judged within a float's rounding: the grid is global, 180 and -180
// are the same cell, and bilinear wraps the seam, as on the same grid in doubles.
TEST(GridSampler, FloatCoordinatesOfAGlobalGrid)
{
    Scratch s;
    const GridSampler doubles(s.write(tenthDegreeBand(NC_DOUBLE), "doubles.nc"), "v");
    const GridSampler floats(s.write(tenthDegreeBand(NC_FLOAT), "floats.nc"), "v");
    // The same grid described by float attributes of the grid module instead.
    GridFile byAttributes;
    byAttributes.dims = {{"rows", 10, {}}, {"cols", 3600, {}}};
    // The numbers are rounded to floats when written, so the axes worked out from them carry the
    // same kind of error as float coordinates.
    byAttributes.globals = {{"lower_lat", NC_FLOAT, {-0.45}},
                            {"upper_lat", NC_FLOAT, {0.45}},
                            {"left_lon", NC_FLOAT, {-179.95}},
                            {"right_lon", NC_FLOAT, {179.95}}};
    byAttributes.value = tenthDegreeBand(NC_FLOAT).value;
    const GridSampler attributes(s.write(byAttributes, "attributes.nc"), "v");
    for (const GridSampler *sampler : {&doubles, &floats, &attributes}) {
        const bool single = sampler != &doubles;
        // The rounded coordinates do not add up to exactly 360 degrees. If that were taken
        // literally, the grid would count as regional, and the wrapping checked below would be
        // lost.
        EXPECT_TRUE(sampler->description().longitude.global) << single;
        // On the seam, as on every boundary, the cell east of it.
        for (double lon : {180.0, -180.0, 540.0})
            EXPECT_EQ(sampler->sample(SampleMethod::Nearest, 0.02, lon), 50000) << single << " " << lon;
        // Latitude 0.02 lies in row 5, (0.02 + 0.5) / 0.1 = 5.2. Longitude 179.96 is 3599.6 cells
        // from the west edge, column 3599, and -179.96 is 0.4 cells from it, column 0.
        EXPECT_EQ(sampler->sample(SampleMethod::Nearest, 0.02, 179.96), 53599) << single;
        EXPECT_EQ(sampler->sample(SampleMethod::Nearest, 0.02, -179.96), 50000) << single;
        // Between centres 179.95 (column 3599) and 180.05 (column 0), at 0.4 and 0.6 of the way
        // (float coordinates lie up to 3e-5 cells off, 0.11 across the seam's step of 3599).
        for (double lon : {179.99, -179.99}) {
            // 179.99 is 0.04 of the 0.1 degrees past the centre at 179.95, and -179.99, which is
            // 180.01, is 0.06 past it. The first gives 53599 * 0.6 + 50000 * 0.4 = 52159.4.
            // Without the wrap the result would be one column's value alone, far outside the
            // tolerance.
            const double t = lon > 0 ? 0.4 : 0.6;
            EXPECT_NEAR(sampler->sample(SampleMethod::Bilinear, 0.05, lon), 53599 * (1 - t) + 50000 * t, 0.2)
                << single << " " << lon;
        }
    }
    double value = 0;
    for (const auto &p : awayFromBoundaries(doubles.description(), 2000, -180, 180, 31))
        for (SampleMethod m : {SampleMethod::Nearest, SampleMethod::Bilinear}) {
            EXPECT_EQ(floats.sample(m, p.first, p.second, value), SampleStatus::Value) << p.first << " " << p.second;
            // Away from the boundaries the nearest cell must be the very same one, so its
            // tolerance is zero; bilinear weights move slightly with the rounded coordinates.
            EXPECT_NEAR(value, doubles.sample(m, p.first, p.second), m == SampleMethod::Nearest ? 0 : 0.2)
                << p.first << " " << p.second;
        }
}

// A box edge that a float coordinate's rounding puts a hair inside a cell does not take it.
TEST(GridSampler, BoxEdgesWithinTheRoundingOfFloatCoordinates)
{
    Scratch s;
    const GridSampler floats(s.write(tenthDegreeBand(NC_FLOAT)), "v");
    const kelvane::GridCellBox box = floats.cellsInBox({0.1, -0.1, 0.1, -0.1});
    // In exact numbers the sides fall on cell edges: (-0.1 + 0.5) / 0.1 = 4 and (0.1 + 0.5) / 0.1
    // = 6 for the rows, 1799 and 1801 for the columns. A strict comparison with the rounded edges
    // could add a third row or column.
    EXPECT_EQ(box.rows, (std::vector<size_t>{4, 5}));
    EXPECT_EQ(box.columns, (std::vector<size_t>{1799, 1800}));
    EXPECT_NEAR(box.north, 0.1, 1e-6);
    EXPECT_NEAR(box.west, -0.1, 1e-6);
}

std::string positionLines(const std::vector<std::pair<double, double>> &positions, bool lonFirst = false)
{
    std::ostringstream text;
    // 17 significant digits bring a double back exactly when it is read again, so the other
    // program works on the same position as the sampler.
    text.precision(17);
    for (const auto &p : positions)
        text << (lonFirst ? p.second : p.first) << " " << (lonFirst ? p.first : p.second) << "\n";
    return text.str();
}

std::vector<double> numbersOf(const std::string &text)
{
    std::istringstream in(text);
    std::vector<double> values;
    // Reading word by word and testing for "nan" keeps the missing values in their place.
    // Extracting doubles directly from the stream would stop at the first such word.
    std::string word;
    while (in >> word) values.push_back(word == "nan" ? kNaN : std::strtod(word.c_str(), nullptr));
    return values;
}

struct CrossCase {
    const char *label;
    std::function<GridFile()> file;
    std::string var;
    std::map<std::string, size_t> indices;
    double west, east; // where the positions are drawn
};

GridFile packedWithFills()
{
    GridFile f = packedShorts();
    // About one cell in seven is a fill and some of the rest are missing values. The other counts
    // are at most 17 * 37 + 35 * 11 = 1014, inside the valid range, so nothing else is masked and
    // enough cells remain to interpolate between.
    f.value = [](const std::vector<size_t> &i) {
        return (i[0] * 5 + i[1]) % 7 == 0    ? -1.0
               : (i[0] * 3 + i[1]) % 13 == 0 ? -2.0
                                             : std::fmod(i[0] * 37.0 + i[1] * 11.0, 3001);
    };
    return f;
}

GridFile smoothThreeDimensional()
{
    GridFile f = threeDimensional();
    // The time index shifts the phase of the sine, so reading the wrong time step gives different
    // values everywhere.
    f.value = [](const std::vector<size_t> &i) { return std::sin(0.3 * i[1] + i[0]) * 10 + std::cos(0.2 * i[2]); };
    return f;
}

const CrossCase kCrossCases[] = {
    {"global -180..180", [] { return globalGrid(10, -180); }, "v", {}, -400, 400},
    {"global 0..360", [] { return globalGrid(5, 0); }, "v", {}, -180, 360},
    {"north to south", [] { return globalGrid(10, -180, true); }, "v", {}, -180, 180},
    {"regional across 180", acrossDateLine, "v", {}, 170.5, 189.5},
    {"packed short with fills", packedWithFills, "v", {}, -180, 180},
    {"3-D in a group", smoothThreeDimensional, "geophysical_data/sst", {{"time", 1}}, -180, 180},
};

// Cases print as their labels (their bytes hold padding that was never set).
void PrintTo(const CrossCase &c, std::ostream *os)
{
    *os << c.label;
}

class CrossCheck : public ::testing::TestWithParam<CrossCase> {};

// netCDF4-python reads and masks, scipy's RegularGridInterpolator interpolates.
TEST_P(CrossCheck, AgreesWithScipy)
{
    const CrossCase &c = GetParam();
    Scratch s;
    const std::string path = s.write(c.file());
    GridSamplerOptions o;
    o.fixedIndices = c.indices;
    const GridSampler sampler(path, c.var, o);
    const kelvane::GridDescription &d = sampler.description();
    // Near a boundary the two programs could round to different neighbouring cells without either
    // being wrong, so such positions are left out.
    const auto positions = awayFromBoundaries(d, 200, c.west, c.east, 17);
    std::string command = std::string(kt::python3) + " " + KT_SOURCE_DIR "/python/grid_sampler_reference.py " +
                          kt::shellQuote(path) + " " + c.var + " " + d.latitude.coordinate + " " +
                          d.longitude.coordinate;
    // The fixed indices are passed on as name=number, so the script cuts out the same slice as the
    // sampler.
    for (const auto &i : c.indices) command += " " + i.first + "=" + std::to_string(i.second);
    const std::string input = s.dir.file("positions.txt");
    kt::writeFile(input, positionLines(positions));
    const kt::ChildResult r = kt::runCommand(command + " < " + kt::shellQuote(input));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> reference = numbersOf(r.out);
    // Two numbers for each position, the nearest value at 2 * k and the bilinear one at 2 * k + 1.
    // This is an ASSERT because the loop below indexes by that layout.
    ASSERT_EQ(reference.size(), 2 * positions.size());
    size_t compared = 0;
    for (size_t k = 0; k < positions.size(); ++k) {
        const double lat = positions[k].first, lon = positions[k].second;
        const double nearest = sampler.sample(SampleMethod::Nearest, lat, lon);
        const double bilinear = sampler.sample(SampleMethod::Bilinear, lat, lon);
        if (std::isnan(reference[2 * k]))
            EXPECT_TRUE(std::isnan(nearest)) << lat << " " << lon;
        else
            EXPECT_EQ(nearest, reference[2 * k]) << lat << " " << lon;
        if (std::isnan(reference[2 * k + 1])) continue; // a neighbour without a value: scipy gives none
        // Relative to the value, with a small absolute part for results near zero, where a
        // relative tolerance alone would shrink to nothing.
        EXPECT_NEAR(bilinear, reference[2 * k + 1], 1e-9 * std::fabs(reference[2 * k + 1]) + 1e-12)
            << lat << " " << lon;
        ++compared;
    }
    // Positions next to a masked cell are skipped for the bilinear method. With 200 positions more
    // than 50 must remain, so the test cannot pass by comparing almost nothing.
    EXPECT_GT(compared, positions.size() / 4);
}

INSTANTIATE_TEST_SUITE_P(Grids, CrossCheck, ::testing::ValuesIn(kCrossCases),
                         [](const ::testing::TestParamInfo<CrossCase> &i) {
                             return "case" + std::to_string(i.index);
                         });

// gdallocationinfo reads the nearest cell of an unpacked float grid in either row order.
TEST(GridSampler, NearestAgreesWithGdallocationinfo)
{
    Scratch s;
    for (bool northFirst : {false, true}) {
        GridFile f = globalGrid(5, -180, northFirst);
        f.type = NC_FLOAT;
        f.value = [](const std::vector<size_t> &i) { return std::sin(0.1 * i[0]) * 20 + std::cos(0.05 * i[1]); };
        const std::string path = s.write(f, northFirst ? "south.nc" : "north.nc");
        const GridSampler sampler(path, "v");
        const auto positions = awayFromBoundaries(sampler.description(), 100, -180, 180, 23);
        const std::string input = s.dir.file("lonlat.txt");
        // gdallocationinfo with -geoloc reads longitude before latitude, the reverse of the script
        // above.
        kt::writeFile(input, positionLines(positions, true));
        const kt::ChildResult r = kt::runCommand(std::string(KT_GDALLOCATIONINFO) + " -valonly -geoloc " +
                                                 kt::shellQuote("NETCDF:" + path + ":v") + " < " +
                                                 kt::shellQuote(input));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<double> gdal = numbersOf(r.out);
        // With -valonly one number is printed for each position. The whole output is shown on a
        // mismatch, since a message among the numbers would change the count.
        ASSERT_EQ(gdal.size(), positions.size()) << r.out;
        for (size_t k = 0; k < positions.size(); ++k)
            EXPECT_EQ(
                static_cast<float>(sampler.sample(SampleMethod::Nearest, positions[k].first, positions[k].second)),
                static_cast<float>(gdal[k]))
                << positions[k].first << " " << positions[k].second;
    }
}

} // namespace
