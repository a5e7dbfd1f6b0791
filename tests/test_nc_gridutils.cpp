// Tests of the grid description (geometry from attributes or coordinate variables, failures,
// printout), the position lookups, interpolation and area extraction, with grid files made
// by the netCDF library in each test, and a cross-check of lookups, interpolation and areas
// against an independent numpy reference.
#include <kelvane/nc_gridutils.h>
#include "test_support.h"

#include <netcdf.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The area test below asks for more memory than exists; the sanitizer's allocator must then
// return NULL as the system's does, instead of ending the process itself.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    // The sanitizer runtime calls this hook while it starts up, before main runs, so the function
    // must get by on a constant string and no other program state.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// ASSERT_EQ returns from the enclosing function on failure, so this macro fits test bodies and
// helpers that return void. Inside a helper such as writeGridWithVlen it ends that helper alone;
// the calling test is marked as failed but goes on.
#define NC_OK(call) ASSERT_EQ(NC_NOERR, (call))

// ---- grid files ---------------------------------------------------------------------------

// A coordinate variable: its name, its values and the dimension it lies on ("lat" and "lon"
// are the gridded variable's own dimensions; any other name gets a dimension of its own).
struct Coord {
    std::string name;
    std::string dim;
    std::vector<double> values;
};

// What a test grid file holds: a rows x cols variable with value(row, col) in each cell.
struct GridSpec {
    size_t rows = 180;
    size_t cols = 360;
    std::string varName = "sst";
    int format = NC_NETCDF4; // creation mode's format flag
    nc_type type = NC_DOUBLE;
    bool hasFill = true;
    double fill = -999.0;
    // The order matters to callers that edit an entry by index: after addGlobalAttributes,
    // globals[1] is upper_lat, which the "equal latitude bounds" case overwrites.
    std::vector<std::pair<std::string, double>> globals; // double global attributes
    bool hasNodeOffset = false;
    int nodeOffset = 0;
    std::vector<Coord> coords;
    size_t extraDim = 0; // > 0: a third dimension first
    bool writeData = true;
    // Row and column can be read back from the value while a grid has at most 1000 columns: cell
    // (90, 180) holds 90180. The expected values in the lookup and area tests are written in this
    // form.
    std::function<double(size_t, size_t)> value = [](size_t r, size_t c) {
        return static_cast<double>(r) * 1000.0 + static_cast<double>(c);
    };
};

// Throws rather than asserting because writeGrid also runs inside the constructor of OpenGrid: an
// ASSERT macro would return from writeGrid and let the constructor go on with a half-written file.
// The exception ends the test with the netCDF message and the step named by `what`.
void check(int status, const char *what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// Each value is computed from its index instead of by repeated addition, so rounding errors do not
// add up along the axis: linear(89.5, -1, 180) ends exactly at 89.5 - 179 = -89.5.
std::vector<double> linear(double first, double step, size_t count)
{
    std::vector<double> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = first + step * static_cast<double>(i);
    return v;
}

// Replaces the whole attribute list, so anything put into globals beforehand is lost. The order
// lower, upper, left, right is relied on by index elsewhere.
void addGlobalAttributes(GridSpec &g, double lower, double upper, double left, double right)
{
    g.globals = {{"lower_lat", lower}, {"upper_lat", upper}, {"left_lon", left}, {"right_lon", right}};
}

// The global grid G: 180 x 360 cells of one degree from (-90, -180), described by the
// centres of its outermost cells.
GridSpec gridG()
{
    // With 180 rows the spacing is (89.5 + 89.5) / (180 - 1) = 1 degree, and half a cell beyond
    // the outer centres gives the edges -90 and 90. The columns work out in the same way to -180
    // and 180.
    GridSpec g;
    addGlobalAttributes(g, -89.5, 89.5, -179.5, 179.5);
    return g;
}

// A regional grid of 20 x 30 one-degree cells whose outermost cell centres lie at 10 and 29
// degrees north and 100 and 129 degrees east.
GridSpec regionalGrid()
{
    // The spacing is (29 - 10) / (20 - 1) = 1 degree, so the cell edges run from 9.5 to 29.5 north
    // and from 99.5 to 129.5 east. Positions outside these edges are off this grid, and its
    // columns do not wrap.
    GridSpec g;
    g.rows = 20;
    g.cols = 30;
    addGlobalAttributes(g, 10, 29, 100, 129);
    return g;
}

// Writes the file in the order netCDF expects: dimensions, variables and attributes in define
// mode, then nc_enddef, then the data. The gridded variable is defined before the coordinate
// variables and so has id 0, which several tests use directly, for example load_varinfo(ncid, 0).
void writeGrid(const std::string &path, const GridSpec &g)
{
    int ncid = -1;
    check(nc_create(path.c_str(), g.format | NC_CLOBBER, &ncid), "create");
    int latDim = -1, lonDim = -1, extra = -1;
    check(nc_def_dim(ncid, "lat", g.rows, &latDim), "lat dim");
    check(nc_def_dim(ncid, "lon", g.cols, &lonDim), "lon dim");
    std::vector<int> dims = {latDim, lonDim};
    if (g.extraDim > 0) {
        check(nc_def_dim(ncid, "time", g.extraDim, &extra), "time dim");
        // The extra dimension is defined after lat and lon but comes first in the variable, giving
        // (time, lat, lon). Dimension ids therefore do not follow the variable's order, which is
        // why the LoadVarinfo test looks them up by name.
        dims.insert(dims.begin(), extra);
    }
    int varid = -1;
    check(nc_def_var(ncid, g.varName.c_str(), g.type, static_cast<int>(dims.size()), dims.data(), &varid), "var");
    // Applies to the huge grids of the memory test. Chunked storage lets cells that were not
    // written take no space in the file. The array gives two chunk lengths, one per dimension, so
    // such a grid must have extraDim 0 and a netCDF-4 format.
    if (g.rows * g.cols > 100000000) {
        const size_t chunks[2] = {1024, 1024};
        check(nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunks), "chunking");
    }
    // netCDF wants _FillValue in the type of its variable, hence g.type rather than NC_DOUBLE. The
    // double is converted on the way, so the chosen fill must be representable in that type, as
    // -999 is in NC_SHORT.
    if (g.hasFill) check(nc_put_att_double(ncid, varid, "_FillValue", g.type, 1, &g.fill), "fill");
    for (const auto &att : g.globals)
        check(nc_put_att_double(ncid, NC_GLOBAL, att.first.c_str(), NC_DOUBLE, 1, &att.second), "att");
    if (g.hasNodeOffset)
        check(nc_put_att_int(ncid, NC_GLOBAL, "node_offset", NC_INT, 1, &g.nodeOffset), "node_offset");
    std::vector<int> coordIds;
    for (const Coord &c : g.coords) {
        // A name other than lat or lon yields -1 and is then looked up in the file. If the lookup
        // finds no such dimension, one is made as long as the values, which is how a latitude of 5
        // values can sit beside a grid of 3 rows. A failed lookup is an expected outcome here and
        // is not passed to check.
        int dim = c.dim == "lat" ? latDim : c.dim == "lon" ? lonDim : -1;
        if (dim < 0 && nc_inq_dimid(ncid, c.dim.c_str(), &dim) != NC_NOERR)
            check(nc_def_dim(ncid, c.dim.c_str(), c.values.size(), &dim), "coord dim");
        int id = -1;
        check(nc_def_var(ncid, c.name.c_str(), NC_DOUBLE, 1, &dim, &id), "coord var");
        coordIds.push_back(id);
    }
    // Data can be written to classic-format files only after define mode has ended, and one test
    // uses such a format, so all definitions must stay above this call.
    check(nc_enddef(ncid), "enddef");
    // nc_put_var_double takes as many values as the dimension is long, without being told the
    // length of the vector. A coordinate placed on lat or lon must therefore bring exactly rows or
    // cols values.
    for (size_t k = 0; k < g.coords.size(); ++k)
        check(nc_put_var_double(ncid, coordIds[k], g.coords[k].values.data()), "coord data");
    if (g.writeData) {
        const size_t layers = g.extraDim > 0 ? g.extraDim : 1;
        std::vector<double> data(layers * g.rows * g.cols);
        // netCDF stores the last dimension fastest, so cell (l, r, c) has index (l * rows + r) *
        // cols + c. Every layer gets the same values, since value depends on row and column alone.
        for (size_t l = 0; l < layers; ++l)
            for (size_t r = 0; r < g.rows; ++r)
                for (size_t c = 0; c < g.cols; ++c) data[(l * g.rows + r) * g.cols + c] = g.value(r, c);
        check(nc_put_var_double(ncid, varid, data.data()), "data");
    }
    check(nc_close(ncid), "close");
}

// A grid file in a scratch directory, described by init_gridinfo; closed when done.
class OpenGrid {
public:
    // A failing init_gridinfo does not throw: the result is kept, and the tests assert that
    // status() is 0 before they use the grid. The layout is needed only during construction, so a
    // temporary may be passed.
    explicit OpenGrid(const GridSpec &layout, const char *name = "grid.nc")
        : path_(dir_.file(name)), grid_(allocate_gridinfo())
    {
        writeGrid(path_, layout);
        const char *names[] = {layout.varName.c_str(), nullptr};
        status_ = init_gridinfo(path_.c_str(), names, grid_);
    }
    ~OpenGrid()
    {
        // allocate_gridinfo sets ncid to -1, so nothing is closed when the file could not be
        // opened. When init_gridinfo fails later than that, the file is still open and has to be
        // closed here as well.
        if (grid_->ncid >= 0) nc_close(grid_->ncid);
        free(grid_);
    }
    // A copy would hold the same record and the same file id, and both would be closed and freed
    // twice.
    OpenGrid(const OpenGrid &) = delete;
    OpenGrid &operator=(const OpenGrid &) = delete;
    gridinfo *operator->() const { return grid_; }
    gridinfo *get() const { return grid_; }
    int status() const { return status_; }
    const std::string &path() const { return path_; }

private:
    // Members are initialised in the order of declaration and path_ is built from dir_, so dir_
    // must stay first. It is also destroyed after the destructor's body, by which time the grid
    // file has been closed.
    kt::TempDir dir_;
    std::string path_;
    gridinfo *grid_;
    int status_ = -1;
};

// Grid G as a record only, for the functions that use its geometry alone.
gridinfo geometryG()
{
    // Zeroes the fields not set below, such as nodeOffset and the two names. With both ids at -1
    // no file stands behind the record, so it can serve for computing positions but not for
    // reading cells.
    gridinfo g{};
    g.ncid = g.varid = -1;
    g.FillValue = -999.0;
    g.numLat = 180;
    // Start values are outer cell edges, not centres: row 0 reaches from -90 to -89 and has its
    // centre at -89.5. This agrees with what init_gridinfo derives from the file made by gridG.
    g.startLat = -90;
    g.deltaLat = 1;
    g.validLat[0] = -90;
    g.validLat[1] = 90;
    g.globalLat = 1;
    g.numLon = 360;
    g.startLon = -180;
    g.deltaLon = 1;
    g.validLon[0] = -180;
    g.validLon[1] = 180;
    g.globalLon = 1;
    return g;
}

// Matches a located "-E- " message of this module followed exactly by `tail`.
bool isLocated(const std::string &text, const std::string &tail)
{
    // The match must begin at the first character, and whatever follows it must equal `tail` to
    // the last byte. A second message, a missing line break or an extra one therefore makes the
    // result false. The part before the source file's name may hold no colon.
    const std::string prefix = "-E- ";
    const std::regex located("-E- [^:]*nc_gridutils\\.cpp:[0-9]+: ");
    std::smatch m;
    // The match starts at offset 0, so its length is also the offset at which the message begins.
    // The && matters: m holds a usable match only when the search succeeded.
    return std::regex_search(text, m, located, std::regex_constants::match_continuous) &&
           text.substr(static_cast<size_t>(m.length(0))) == tail;
}

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

// ---- grid description -----------------------------------------------------------------------

struct GeometryCase {
    const char *label;
    std::function<GridSpec()> layout;
    // The value expected in the record after init_gridinfo, not an input. It is 0 for a file
    // without the attribute.
    int nodeOffset;
    size_t numLat, numLon;
    // Expected edges, not centres. The valid range runs from low to high even where the rows run
    // from north to south and deltaLat is negative.
    double startLat, deltaLat, validLat0, validLat1;
    int globalLat;
    double startLon, deltaLon, validLon0, validLon1;
    int globalLon;
    double fill;
};

GridSpec withAttributes(size_t rows, size_t cols, int nodeOffset, bool hasNodeOffset)
{
    // Without node_offset the bounds are the centres of the outermost cells: 181 rows from -90 to
    // 90 give 180 / 180 = 1 degree and edges at -90.5 and 90.5. The nodeOffset argument reaches
    // the file only if hasNodeOffset is true.
    GridSpec g;
    g.rows = rows;
    g.cols = cols;
    addGlobalAttributes(g, -90, 90, -180, 180);
    g.hasNodeOffset = hasNodeOffset;
    g.nodeOffset = nodeOffset;
    return g;
}

const GeometryCase kGeometryCases[] = {
    {"attributes, no node_offset", [] { return withAttributes(181, 361, 0, false); }, 0, 181, 361, -90.5, 1, -90.5,
     90.5, 1, -180.5, 1, -180.5, 180.5, 1, -999},
    {"attributes, node_offset 1", [] { return withAttributes(180, 360, 1, true); }, 1, 180, 360, -90.5, 1, -90.5,
     90.5, 1, -180.5, 1, -180.5, 180.5, 1, -999},
    {"coordinates north to south, 0 to 360",
     [] {
         GridSpec g;
         // The first centre is 89.5 and the step -1, so the start edge is 89.5 + 0.5 = 90, while
         // the valid range is still expected as -90 to 90. The longitudes keep their own
         // convention, 0 to 360, and are not shifted to -180.
         g.coords = {{"lat", "lat", linear(89.5, -1, 180)}, {"lon", "lon", linear(0.5, 1, 360)}};
         return g;
     },
     0, 180, 360, 90, -1, -90, 90, 1, 0, 1, 0, 360, 1, -999},
    {"longitudes crossing 180",
     [] {
         GridSpec g;
         g.rows = 11;
         g.cols = 21;
         // The right bound is below the left one, so a full turn is added: -170 becomes 190, the
         // spacing is (190 - 170) / 20 = 1 and the edges are 169.5 and 190.5. The valid range may
         // thus go past 180.
         g.globals = {{"lower_lat", 0}, {"upper_lat", 10}, {"left_lon", 170}, {"right_lon", -170}};
         g.hasNodeOffset = true;
         return g;
     },
     0, 11, 21, -0.5, 1, -0.5, 10.5, 0, 169.5, 1, 169.5, 190.5, 0, -999},
    {"only lower_lat: latitude from coordinates",
     [] {
         GridSpec g;
         g.rows = 10;
         g.cols = 20;
         // One latitude attribute without its partner is not enough, so -50 is disregarded and the
         // coordinate variable decides: centres from 10.25 in steps of 0.5 give the edges 10 and
         // 15. The longitude still comes from its two attributes, as the axes are settled
         // separately.
         g.globals = {{"lower_lat", -50}, {"left_lon", 0}, {"right_lon", 19}};
         g.coords = {{"lat", "lat", linear(10.25, 0.5, 10)}};
         return g;
     },
     0, 10, 20, 10, 0.5, 10, 15, 0, -0.5, 1, -0.5, 19.5, 0, -999},
    {"coordinates whatever node_offset says",
     [] {
         GridSpec g;
         g.coords = {{"lat", "lat", linear(-89.5, 1, 180)}, {"lon", "lon", linear(-179.5, 1, 360)}};
         g.hasNodeOffset = true;
         // The attribute is recorded as 1, yet the geometry from coordinate variables is the same
         // as without it, because their values are taken as cell centres.
         g.nodeOffset = 1;
         return g;
     },
     1, 180, 360, -90, 1, -90, 90, 1, -180, 1, -180, 180, 1, -999},
    {"y before lat, no fill value",
     [] {
         GridSpec g;
         g.rows = 4;
         g.cols = 5;
         g.hasFill = false;
         // Both variables lie on the row dimension. The centres 1, 3, 5, 7 of y give a spacing of
         // 2 and edges 0 and 8, whereas lat would have given a spacing of 1 and a start at -80.5.
         // With no _FillValue in the file, -32767 is expected.
         g.coords = {
             {"lat", "lat", linear(-80, 1, 4)}, {"y", "lat", linear(1, 2, 4)}, {"lon", "lon", linear(-2, 1, 5)}};
         return g;
     },
     0, 4, 5, 0, 2, 0, 8, 0, -2.5, 1, -2.5, 2.5, 0, -32767},
};

// The doubles are compared exactly instead of within a tolerance. This works because the spacings
// and edges in the table are whole numbers or halves, which a double holds without rounding; a new
// case with a spacing of 0.1 would need EXPECT_NEAR.
TEST(InitGridinfo, GeometryFromAttributesOrCoordinates)
{
    for (const GeometryCase &c : kGeometryCases) {
        SCOPED_TRACE(c.label);
        OpenGrid g(c.layout());
        ASSERT_EQ(0, g.status());
        EXPECT_EQ(g.path(), g->file);
        EXPECT_STREQ("sst", g->varname);
        EXPECT_EQ(0, g->varid);
        EXPECT_EQ(c.fill, g->FillValue);
        EXPECT_EQ(c.nodeOffset, g->nodeOffset);
        EXPECT_EQ(c.numLat, g->numLat);
        EXPECT_EQ(c.startLat, g->startLat);
        EXPECT_EQ(c.deltaLat, g->deltaLat);
        EXPECT_EQ(c.validLat0, g->validLat[0]);
        EXPECT_EQ(c.validLat1, g->validLat[1]);
        EXPECT_EQ(c.globalLat, g->globalLat);
        EXPECT_EQ(c.numLon, g->numLon);
        EXPECT_EQ(c.startLon, g->startLon);
        EXPECT_EQ(c.deltaLon, g->deltaLon);
        EXPECT_EQ(c.validLon0, g->validLon[0]);
        EXPECT_EQ(c.validLon1, g->validLon[1]);
        EXPECT_EQ(c.globalLon, g->globalLon);
    }
}

TEST(InitGridinfo, SetsTheChunkCacheAndLeavesTheFileOpenReadOnly)
{
    OpenGrid g(gridG());
    ASSERT_EQ(0, g.status());
    // nc_get_chunk_cache reports the library-wide default for files opened from then on, not the
    // cache of one open file. The values therefore show what init_gridinfo set for the whole
    // process.
    size_t size = 0, slots = 0;
    float preemption = 0;
    NC_OK(nc_get_chunk_cache(&size, &slots, &preemption));
    EXPECT_EQ(240000000u, size);
    EXPECT_EQ(1001u, slots);
    EXPECT_FLOAT_EQ(0.75f, preemption);
    const double one = 1;
    // NC_EPERM is netCDF's answer to a write on a file that was opened without NC_WRITE. Any other
    // status would mean that the grid file is open for writing.
    EXPECT_EQ(NC_EPERM, nc_put_att_double(g->ncid, NC_GLOBAL, "x", NC_DOUBLE, 1, &one));
}

// How one failing init_gridinfo call ends: its result and what it printed.
struct InitOutcome {
    int result;
    // Holds the printed result and nothing else if the call itself writes nothing to stdout. Tests
    // compare this text rather than `result`, and so check both things at once.
    std::string out;
    std::string err;
};

// Runs the call in a child process so that its output can be captured. The name list is taken by
// value because the terminating null pointer that init_gridinfo needs is appended to it here;
// callers pass the plain names, or an empty list.
InitOutcome initInChild(const std::string &path, std::vector<const char *> names)
{
    names.push_back(nullptr);
    const kt::ChildResult r = kt::runInChild([&] {
        gridinfo *grid = allocate_gridinfo();
        const int result = init_gridinfo(path.c_str(), names.data(), grid);
        std::fprintf(stdout, "%d", result);
        if (grid->ncid >= 0) nc_close(grid->ncid);
        free(grid);
    });
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a crash in the child the caller still gets an outcome, whose comparison will then most
    // likely fail as well.
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    return {std::atoi(r.out.c_str()), r.out, r.err};
}

struct FailureCase {
    const char *label;
    std::function<GridSpec()> layout;
    int result;
    // An '@' stands for the path of the grid file, which is known only when the test runs. The
    // comparison is exact, so a tail without a final line break demands a message that ends
    // without one.
    std::string tail; // the message after "-E- SOURCE:LINE: "; empty: no message
};

GridSpec withCoords(size_t rows, size_t cols, std::vector<Coord> coords)
{
    GridSpec g;
    g.rows = rows;
    g.cols = cols;
    g.coords = std::move(coords);
    return g;
}

const FailureCase kFailureCases[] = {
    {"three dimensions",
     [] {
         GridSpec g = gridG();
         // The extra dimension makes sst(time, lat, lon). This failure is expected to print
         // nothing, hence the empty tail.
         g.extraDim = 2;
         return g;
     },
     1, ""},
    {"no latitude",
     [] {
         return withCoords(3, 4, {{"lon", "lon", linear(0, 1, 4)}});
     },
     1, "No latitude attributes or variables found in @."},
    {"latitude of the wrong length",
     [] {
         return withCoords(3, 4, {{"latitude", "n5", linear(0, 1, 5)}, {"lon", "lon", linear(0, 1, 4)}});
     },
     1, "Latitude array latitude has wrong dimensions."},
    {"no longitude",
     [] {
         return withCoords(3, 4, {{"lat", "lat", linear(0, 1, 3)}});
     },
     1, "No longitude attributes or variables found in @."},
    {"longitude of the wrong length",
     [] {
         // x lies on the row dimension and has 3 values while the grid has 4 columns. It is found
         // by its name, and its length is what gets refused.
         return withCoords(3, 4, {{"lat", "lat", linear(0, 1, 3)}, {"x", "lat", linear(0, 1, 3)}});
     },
     1, "Longitude array x has wrong dimensions."},
    {"single row from a coordinate variable",
     [] {
         // A single centre has no neighbour from which a cell size could be taken, so no edges can
         // be derived either.
         return withCoords(1, 4, {{"lat", "lat", {10}}, {"lon", "lon", linear(0, 1, 4)}});
     },
     1, "Latitude axis of @ has no finite non-zero spacing.\n"},
    {"single column from attributes with node_offset 0",
     [] {
         // One column between the bounds -180 and 180 means dividing 360 by 1 - 1 = 0, so the
         // spacing is not finite.
         GridSpec g = withAttributes(3, 1, 0, true);
         return g;
     },
     1, "Longitude axis of @ has no finite non-zero spacing.\n"},
    {"equal latitude bounds",
     [] {
         GridSpec g = withAttributes(3, 4, 0, false);
         // Entry 1 is upper_lat. With both bounds at -90 the span is 0, and 0 divided by 2 steps
         // gives a spacing of zero.
         g.globals[1].second = -90;
         return g;
     },
     1, "Latitude axis of @ has no finite non-zero spacing.\n"},
    // A finite spacing whose outer edge, half a cell beyond the first value, overflows.
    {"longitude edges beyond the range of doubles",
     [] {
         return withCoords(2, 4, {{"lat", "lat", {10, 20}}, {"lon", "lon", {-1.7976931348623157e308, 0, 0, 1e37}}});
     },
     1, "Longitude axis of @ has edges beyond the range of doubles.\n"},
};

TEST(InitGridinfo, FailuresReturnOneWithTheirMessages)
{
    for (const FailureCase &c : kFailureCases) {
        SCOPED_TRACE(c.label);
        kt::TempDir dir;
        const std::string path = dir.file("grid.nc");
        // The file is written in the parent, so an exception from writeGrid shows up as a failure
        // of this test and is not mixed into the child's captured output.
        writeGrid(path, c.layout());
        const InitOutcome o = initInChild(path, {"sst"});
        EXPECT_EQ(std::to_string(c.result), o.out);
        std::string tail = c.tail;
        // Replaces the first '@' alone, so a message in the table can name the path once.
        const size_t at = tail.find('@');
        if (at != std::string::npos) tail.replace(at, 1, path);
        if (tail.empty())
            EXPECT_EQ("", o.err);
        else
            EXPECT_TRUE(isLocated(o.err, tail)) << o.err;
    }
}

// writeGrid stores one value per attribute, so the two-valued ones are added by reopening the
// finished file. The rest of the layout makes the difference visible: latitude has a coordinate
// variable to fall back on, and longitude has a complete pair of attributes.
TEST(InitGridinfo, AttributesWithSeveralValuesCountAsAbsent)
{
    GridSpec layout = withCoords(180, 360, {{"lat", "lat", linear(-89.5, 1, 180)}});
    layout.globals = {{"upper_lat", 90}, {"left_lon", -180}, {"right_lon", 179}};
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    writeGrid(path, layout);
    int ncid = -1;
    NC_OK(nc_open(path.c_str(), NC_WRITE, &ncid));
    // An existing file opens in data mode; nc_redef returns it to define mode, where new
    // attributes may be added.
    NC_OK(nc_redef(ncid));
    const double lower[2] = {-90, 0};
    const int nodeOffset[2] = {1, 1};
    NC_OK(nc_put_att_double(ncid, NC_GLOBAL, "lower_lat", NC_DOUBLE, 2, lower));
    NC_OK(nc_put_att_int(ncid, NC_GLOBAL, "node_offset", NC_INT, 2, nodeOffset));
    NC_OK(nc_close(ncid));

    gridinfo *grid = allocate_gridinfo();
    const char *names[] = {"sst", nullptr};
    ASSERT_EQ(0, init_gridinfo(path.c_str(), names, grid));
    EXPECT_EQ(0, grid->nodeOffset);
    EXPECT_EQ(-90, grid->startLat); // from the coordinate variable
    // Had the first value of lower_lat been used, the spacing would be (90 + 90) / 179 and not 1.
    EXPECT_EQ(1, grid->deltaLat);
    // The spacing is (179 + 180) / 359 = 1 and the start is half a cell west of -180. A
    // node_offset of 1 would have divided by 360 instead, so this also shows that the two-valued
    // attribute had no effect.
    EXPECT_EQ(-180.5, grid->startLon);
    nc_close(grid->ncid);
    free(grid);
}

// These failures hand back the status of the library or the system instead of 1, and print
// nothing. The last case passes no names at all, which ends like a list of names that are not in
// the file.
TEST(InitGridinfo, NetcdfStatusForAMissingFileOrVariable)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    writeGrid(path, gridG());
    const struct {
        std::string path;
        std::vector<const char *> names;
        int result;
    } cases[] = {
        {dir.file("absent.nc"), {"sst"}, ENOENT},
        {path, {"chl", "par"}, NC_ENOTVAR},
        {path, {}, NC_ENOTVAR},
    };
    for (const auto &c : cases) {
        const InitOutcome o = initInChild(c.path, c.names);
        EXPECT_EQ(std::to_string(c.result), o.out);
        EXPECT_EQ("", o.err);
    }
}

TEST(InitGridinfo, AfterAFailureTheFileStaysOpenForTheCaller)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    // Latitude is present and longitude is not, so init_gridinfo gets through the variable and the
    // latitude axis before it fails. The checks below look at this half-filled record.
    writeGrid(path, withCoords(3, 4, {{"lat", "lat", linear(0, 1, 3)}}));
    const kt::ChildResult r = kt::runInChild([&] {
        gridinfo *grid = allocate_gridinfo();
        const char *names[] = {"sst", nullptr};
        // A marker: the call has to fail before it writes any longitude spacing, so 42 must still
        // be there afterwards, whereas deltaLat has already been set to 1.
        grid->deltaLon = 42;
        // The exit code tells which step failed: 2 for the result, 3 for the contents of the
        // record, 4 for a file that could not be closed because it was no longer open.
        if (init_gridinfo(path.c_str(), names, grid) != 1) std::exit(2);
        if (grid->deltaLat != 1 || grid->deltaLon != 42 || grid->varid != 0) std::exit(3);
        if (nc_close(grid->ncid) != NC_NOERR) std::exit(4);
        free(grid);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status) << r.err;
}

TEST(InitGridinfo, RefusesPathsAndNamesThatDoNotFitTheRecord)
{
    kt::TempDir dir;
    // A path of 256 characters.
    std::string longPath = dir.path() + "/";
    // Pads the file name so that the directory, the slash, the p's and ".nc" add up to 256
    // characters, one more than the record can hold beside its terminator. The scratch directory's
    // own path must be short enough to leave room for this.
    longPath += repeat('p', 256 - longPath.size() - 3) + ".nc";
    ASSERT_EQ(256u, longPath.size());
    writeGrid(longPath, gridG());
    InitOutcome o = initInChild(longPath, {"sst"});
    EXPECT_EQ("1", o.out);
    EXPECT_TRUE(isLocated(o.err, "Grid file path is longer than 255 characters: " + longPath + "\n")) << o.err;

    // netCDF allows names of 256 characters; the record holds 255. (A classic-format file:
    // this netCDF reads such names back from netCDF-4 files without their terminator.)
    GridSpec layout = gridG();
    layout.format = NC_64BIT_OFFSET;
    layout.varName = repeat('v', 256);
    const std::string path = dir.file("grid.nc");
    writeGrid(path, layout);
    o = initInChild(path, {layout.varName.c_str()});
    EXPECT_EQ("1", o.out);
    EXPECT_TRUE(isLocated(o.err, "Variable name in " + path + " is longer than 255 characters.\n")) << o.err;

    int ncid = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    // The variable's record has the same limit as the grid's: a name that does not fit gives a
    // null pointer instead of a shortened name.
    EXPECT_EQ(nullptr, load_varinfo(ncid, 0));
    nc_close(ncid);
}

// A file with lat(3), lon(4) coordinates and sst(lat, lon); `vlenName` is of a vlen type
// (netCDF would copy its 16-byte values into the doubles that the grid reads).
void writeGridWithVlen(const std::string &path, const std::string &vlenName)
{
    // The helper uses NC_OK, so it stops at the first netCDF error and the calling test then works
    // with an incomplete file. The file needs NC_NETCDF4 because the classic formats have no
    // user-defined types.
    int ncid = -1, dims[2] = {0, 0}, vlen = 0, varid = 0;
    NC_OK(nc_create(path.c_str(), NC_NETCDF4, &ncid));
    NC_OK(nc_def_vlen(ncid, "ragged_t", NC_INT, &vlen));
    NC_OK(nc_def_dim(ncid, "lat", 3, &dims[0]));
    NC_OK(nc_def_dim(ncid, "lon", 4, &dims[1]));
    for (const char *name : {"lat", "lon"}) {
        // The second letter tells "lat" from "lon". The loop over the coordinate data below uses
        // the same test.
        const int dim = name[1] == 'a' ? dims[0] : dims[1];
        // Comparing a C string with a std::string compares the text, not the pointers.
        NC_OK(nc_def_var(ncid, name, name == vlenName ? vlen : NC_DOUBLE, 1, &dim, &varid));
    }
    NC_OK(nc_def_var(ncid, "sst", vlenName == "sst" ? vlen : NC_FLOAT, 2, dims, &varid));
    NC_OK(nc_enddef(ncid));
    for (const char *name : {"lat", "lon"}) {
        // The coordinate of vlen type gets no values. It has to be refused for its type, before
        // anything is read from it.
        if (name == vlenName) continue;
        const std::vector<double> centres = {0.5, 1.5, 2.5, 3.5};
        NC_OK(nc_inq_varid(ncid, name, &varid));
        // The vector holds four centres for both axes. For lat the count of 3 uses the first
        // three: 0.5, 1.5 and 2.5.
        const size_t start = 0, count = name[1] == 'a' ? 3 : 4;
        NC_OK(nc_put_vara_double(ncid, varid, &start, &count, centres.data()));
    }
    NC_OK(nc_close(ncid));
}

TEST(InitGridinfo, RefusesVariablesThatHoldNoNumbers)
{
    kt::TempDir dir;
    // One file for each role: the gridded variable, then either coordinate variable. In each file
    // the other two variables are numeric, so the message must name the one that is not.
    for (const char *vlen : {"sst", "lat", "lon"}) {
        const std::string path = dir.file(std::string(vlen) + ".nc");
        writeGridWithVlen(path, vlen);
        const InitOutcome o = initInChild(path, {"sst"});
        EXPECT_EQ("1", o.out) << vlen;
        EXPECT_TRUE(isLocated(o.err, std::string(vlen) + " in " + path +
                                         " is of type ragged_t (vlen), not a numeric type.\n"))
            << o.err;
    }
}

TEST(FindVarid, FirstNameInListOrderOrTheLastStatus)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    // lat is defined before y, so lat has the lower id. The list below names y first, and finding
    // y shows that the order of the list decides and not the order in the file.
    writeGrid(path, withCoords(4, 5, {{"lat", "lat", linear(0, 1, 4)}, {"y", "lat", linear(0, 1, 4)}}));
    int ncid = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    int expectedY = -1;
    NC_OK(nc_inq_varid(ncid, "y", &expectedY));

    // A value that no search returns. It is set again before the failing searches, and still
    // finding it after them shows that a failed search does not write to varid.
    int varid = -7;
    const char *names[] = {"nope", "y", "lat", nullptr};
    EXPECT_EQ(0, find_varid(ncid, names, &varid));
    EXPECT_EQ(expectedY, varid);

    varid = -7;
    const char *absent[] = {"a", "b", nullptr};
    EXPECT_EQ(NC_ENOTVAR, find_varid(ncid, absent, &varid));
    const char *empty[] = {nullptr};
    EXPECT_EQ(NC_ENOTVAR, find_varid(ncid, empty, &varid));
    EXPECT_EQ(NC_ENOTVAR, find_varid(ncid, nullptr, &varid));
    EXPECT_EQ(-7, varid);
    nc_close(ncid);
    // Once the file is closed its id is invalid, and the status of that failure comes back instead
    // of NC_ENOTVAR.
    EXPECT_EQ(NC_EBADID, find_varid(ncid, names, &varid));
}

TEST(LoadVarinfo, NameDimensionsAndFillValue)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    GridSpec layout = gridG();
    layout.extraDim = 3;
    // 7.5 has an exact single-precision value, so it survives being stored as NC_FLOAT and can be
    // compared with == after it is read back as a double.
    layout.fill = 7.5;
    layout.type = NC_FLOAT;
    writeGrid(path, layout);
    int ncid = -1;
    NC_OK(nc_open(path.c_str(), NC_NOWRITE, &ncid));
    int lat = -1, lon = -1, time = -1;
    NC_OK(nc_inq_dimid(ncid, "lat", &lat));
    NC_OK(nc_inq_dimid(ncid, "lon", &lon));
    NC_OK(nc_inq_dimid(ncid, "time", &time));

    varinfo *info = load_varinfo(ncid, 0);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("sst", info->name);
    ASSERT_EQ(3, info->ndims);
    EXPECT_EQ(time, info->dimids[0]);
    EXPECT_EQ(lat, info->dimids[1]);
    EXPECT_EQ(lon, info->dimids[2]);
    EXPECT_EQ(3u, info->dimlen[0]);
    EXPECT_EQ(180u, info->dimlen[1]);
    EXPECT_EQ(360u, info->dimlen[2]);
    EXPECT_EQ(7.5, info->FillValue);
    free(info);

    // An id that is no variable leaves an empty record rather than unset fields.
    info = load_varinfo(ncid, 99);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("", info->name);
    EXPECT_EQ(0, info->ndims);
    EXPECT_EQ(-32767.0, info->FillValue);
    free(info);
    nc_close(ncid);
}

// The destructor of OpenGrid and initInChild rely on ncid starting at -1 to tell whether there is
// a file to close. Both kinds of record are released with free.
TEST(AllocateGridinfo, EmptyNamesAndNoIds)
{
    gridinfo *g = allocate_gridinfo();
    EXPECT_STREQ("", g->file);
    EXPECT_STREQ("", g->varname);
    EXPECT_EQ(-1, g->ncid);
    EXPECT_EQ(-1, g->varid);
    free(g);
    varinfo *v = allocate_varinfo();
    EXPECT_NE(nullptr, v);
    free(v);
}

TEST(PrintGridinfo, EveryFieldInItsFormat)
{
    // The values need not describe a real grid; they are picked to show the formats. The spacings
    // have twelve decimals, so 1 / 12 prints as 0.083333333333, and the other doubles have six, so
    // 180.0000001 prints as 180.000000.
    gridinfo g = geometryG();
    std::snprintf(g.file, sizeof g.file, "%s", "/data/sst.nc");
    std::snprintf(g.varname, sizeof g.varname, "%s", "sst");
    g.ncid = 65536;
    g.varid = 3;
    g.FillValue = -32767;
    g.nodeOffset = 1;
    g.numLat = 720;
    g.startLat = 90;
    g.deltaLat = -1.0 / 3;
    g.validLat[1] = 90.125;
    g.globalLat = 1;
    g.numLon = 4320;
    g.deltaLon = 1.0 / 12;
    g.validLon[1] = 180.0000001;
    g.globalLon = 0;
    const kt::ChildResult r = kt::runInChild([&] { print_gridinfo(g); });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("file\t= /data/sst.nc\n"
              "ncid\t= 65536\n"
              "varid\t= 3\n"
              "varname\t= sst\n"
              "FillValue\t= -32767.000000\n"
              "nodeOffset\t= 1\n"
              "numLat\t= 720\n"
              "startLat\t= 90.000000\n"
              "deltaLat\t= -0.333333333333\n"
              "validLat\t= [-90.000000,90.125000]\n"
              "globalLat\t= 1\n"
              "numLon\t= 4320\n"
              "startLon\t= -180.000000\n"
              "deltaLon\t= 0.083333333333\n"
              "validLon\t= [-180.000000,180.000000]\n"
              "globalLon\t= 0\n",
              r.out);
}

TEST(HandleNcError, PrintsTheLocatedNetcdfMessageAndExits)
{
    // The function ends the process, so it has to run in a child. The file name and line number
    // are passed in by the caller and appear in the message as given.
    const kt::ChildResult r = kt::runInChild([] { handle_nc_error(NC_ENOTVAR, "src/reader.c", 42); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::string("-E- src/reader.c:42: ") + nc_strerror(NC_ENOTVAR) + "\n", r.err);
}

// ---- normalisation and indices ------------------------------------------------------------

TEST(FixLatlon, ReflectsLatitudesAndWrapsLongitudes)
{
    // Latitudes are mirrored at the pole: 100 becomes 180 - 100 = 80 and -100 becomes -180 + 100 =
    // -80. Longitudes move by whole turns, and both ends of the range are left as they are: 540
    // becomes 180, while -540 becomes -180 although the two name the same meridian.
    const struct {
        float lat, lon, wantLat, wantLon;
    } cases[] = {
        {-100, 0, -80, 0},
        {100, 0, 80, 0},
        {-300, 0, 60, 0},
        {300, 0, -120, 0},
        {0, 190, 0, -170},
        {0, -190, 0, 170},
        {0, 540, 0, 180},
        {-90, -180, -90, -180},
        {90, 180, 90, 180},
        {95, 10, 85, 10},
        {0, -540, 0, -180},
        {0, 1000.5f, 0, -79.5f},
        // Huge longitudes are reduced by a remainder: 2^30 = 2982616 turns + 64 degrees.
        {0, 1073741824.0f, 0, 64},
        {0, -2147483648.0f, 0, -128},
    };
    for (const auto &c : cases) {
        // fix_latlon changes its arguments in place, so it works on copies and the table keeps the
        // inputs for the messages.
        float lat = c.lat, lon = c.lon;
        EXPECT_EQ(0, fix_latlon(&lat, &lon)) << c.lat << "," << c.lon;
        EXPECT_EQ(c.wantLat, lat) << c.lat;
        EXPECT_EQ(c.wantLon, lon) << c.lon;
    }
}

TEST(FixLatlon, RefusesValuesThatAreNoPosition)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float lat, lon;
    } refused[] = {{nan, 0}, {0, nan}, {0, inf}, {0, -inf}, {inf, 0}, {-inf, 10}};
    for (const auto &c : refused) {
        float lat = c.lat, lon = c.lon;
        EXPECT_EQ(1, fix_latlon(&lat, &lon));
        // The bytes are compared because a NaN is not equal to itself. Both values must be
        // unchanged, including the one that was valid.
        EXPECT_TRUE(std::memcmp(&lat, &c.lat, sizeof lat) == 0 && std::memcmp(&lon, &c.lon, sizeof lon) == 0);
    }
    // Magnitudes where a step of 360 no longer changes the value still end, inside the range.
    for (float big : {1e20f, -3.4e38f, 3.4e38f}) {
        float lat = 0, lon = big;
        EXPECT_EQ(0, fix_latlon(&lat, &lon));
        EXPECT_LE(-180.0f, lon);
        EXPECT_GE(180.0f, lon);
        // The result may differ from the remainder by a full turn, for example -100 instead of
        // 260, so the test asks for a difference that is a multiple of 360. fmod is exact in
        // double precision, and therefore 0.0 can be demanded without a tolerance.
        EXPECT_EQ(0.0, std::fmod(static_cast<double>(lon) - std::fmod(static_cast<double>(big), 360.0), 360.0));
    }
}

// The fractional index is the distance from the start edge divided by the cell size, and the whole
// index is its truncation: latitude -45.5 gives (-45.5 + 90) / 1 = 44.5 and row 44. Element 0
// belongs to the row and element 1 to the column.
TEST(LatlonIndex, PositionsOnGridG)
{
    gridinfo g = geometryG();
    const struct {
        float lat, lon;
        double fy, fx;
        size_t row, col;
    } cases[] = {
        {0, 0, 90, 180, 90, 180},           {90, 0, 180, 180, 179, 180}, // the upper edge falls into the last row
        {90.25f, 0, 179.75, 180, 179, 180},                              // reflected to 89.75
        {0, 180.5f, 90, 0.5, 90, 0},                                     // wrapped to -179.5
        {0, 180, 90, 360, 90, 359},         {-90, -180, 0, 0, 0, 0},     {-45.5f, 10.25f, 44.5, 190.25, 44, 190},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + "," + std::to_string(c.lon));
        double f[2];
        size_t idx[2];
        ASSERT_EQ(0, latlon_findex(&g, f, c.lat, c.lon));
        EXPECT_EQ(c.fy, f[0]);
        EXPECT_EQ(c.fx, f[1]);
        ASSERT_EQ(0, latlon_index(&g, idx, c.lat, c.lon));
        EXPECT_EQ(c.row, idx[0]);
        EXPECT_EQ(c.col, idx[1]);
    }
}

// G's geometry with its columns from 0 to 360.
gridinfo geometryEast()
{
    // Everything else stays as in G, including globalLon = 1 and the 360 columns. Longitude -0.5
    // falls into column 359 here, and into column 179 on G.
    gridinfo east = geometryG();
    east.startLon = 0;
    east.validLon[0] = 0;
    east.validLon[1] = 360;
    return east;
}

// 20 one-degree columns from 170 to 190 degrees, across the 180-degree meridian.
gridinfo geometryAcross180()
{
    gridinfo across = geometryG();
    // The range goes past 180 instead of jumping to -180, so -175 has to be looked up as 185. The
    // row geometry stays that of G.
    across.numLon = 20;
    across.startLon = 170;
    across.validLon[0] = 170;
    across.validLon[1] = 190;
    across.globalLon = 0;
    return across;
}

TEST(LatlonIndex, OffTheGridGivesOneAndTheMarker)
{
    gridinfo regional = geometryG();
    // Only the valid range is narrowed, startLat stays at -90. The refusals below therefore depend
    // on validLat and not on the number of rows.
    regional.validLat[0] = 20;
    regional.validLat[1] = 50;
    gridinfo across = geometryAcross180();
    const struct {
        gridinfo *grid;
        float lat, lon;
    } cases[] = {
        {&regional, 10, 0},    {&regional, 50.001f, 0},
        {&across, 0, 0},       // off the grid as given, one turn east and one turn west
        {&across, 0, -169.9f}, // 190.1 one turn east
        {&across, 0, 169.9f},  {&regional, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto &c : cases) {
        // The two functions fail differently, and the starting values make that visible:
        // latlon_findex writes -999 into both elements, while latlon_index leaves its array as it
        // was.
        double f[2] = {1, 2};
        size_t idx[2] = {7, 8};
        EXPECT_EQ(1, latlon_findex(c.grid, f, c.lat, c.lon));
        EXPECT_EQ(-999.0, f[0]);
        EXPECT_EQ(-999.0, f[1]);
        EXPECT_EQ(1, latlon_index(c.grid, idx, c.lat, c.lon));
        EXPECT_EQ(7u, idx[0]);
        EXPECT_EQ(8u, idx[1]);
    }
}

// A normalised longitude off the grid is tried one turn east, then west; one on the grid
// as given stays where it was.
TEST(LatlonIndex, LongitudesWrapIntoTheGridsConvention)
{
    // Two traces: on the 0 to 360 grid, 200 is first normalised to -160 and then moved one turn
    // east, back to 200. On the grid across 180, -170 becomes 190, the eastern edge itself; its
    // fractional index is 20, and the column is held at the last one, 19.
    gridinfo east = geometryEast();
    gridinfo across = geometryAcross180();
    const struct {
        const char *label;
        gridinfo *grid;
        float lon;
        double fx;
        size_t col;
    } cases[] = {
        {"0 to 360, west of 0", &east, -0.5f, 359.5, 359},
        {"0 to 360, normalised to -160", &east, 200, 200, 200},
        {"0 to 360, -180", &east, -180, 180, 180},
        {"0 to 360, on the grid as given", &east, 10.25f, 10.25, 10},
        {"0 to 360, 360 normalised to 0", &east, 360, 0, 0},
        {"across 180, west of it", &across, 175, 5, 5},
        {"across 180, east of it", &across, -175, 15, 15},
        {"across 180, on the eastern edge", &across, -170, 20, 19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        double f[2];
        size_t idx[2];
        ASSERT_EQ(0, latlon_findex(c.grid, f, 0.5f, c.lon));
        // Latitude 0.5 lies 90.5 cells above the start edge on both grids, so every case shares
        // the same row, and a difference can come from the longitude alone.
        EXPECT_EQ(90.5, f[0]);
        EXPECT_EQ(c.fx, f[1]);
        ASSERT_EQ(0, latlon_index(c.grid, idx, 0.5f, c.lon));
        EXPECT_EQ(90u, idx[0]);
        EXPECT_EQ(c.col, idx[1]);
    }
}

// Rows are counted from the north, so the far edge is in the south: latitude -90 gives (-90 - 90)
// / -1 = 180, one past the last row, and is held at 179. Latitude 90 is the start edge and gives 0
// without any correction.
TEST(LatlonIndex, SouthernEdgeOfANorthToSouthGridIsTheLastRow)
{
    gridinfo g = geometryG();
    g.startLat = 90;
    g.deltaLat = -1;
    size_t idx[2];
    ASSERT_EQ(0, latlon_index(&g, idx, -90, 0));
    EXPECT_EQ(179u, idx[0]);
    ASSERT_EQ(0, latlon_index(&g, idx, 90, 0));
    EXPECT_EQ(0u, idx[0]);
    ASSERT_EQ(0, latlon_index(&g, idx, -89.5f, 0));
    EXPECT_EQ(179u, idx[0]);
}

TEST(HasExtraColumn, OnlyWhenTheLastColumnRepeatsTheFirst)
{
    gridinfo g = geometryG();
    EXPECT_EQ(0, has_extra_column(&g));
    // With 361 columns from -180.5 to 180.5 the first column is centred on -180 and the last on
    // 180, the same meridian. With 360 columns no meridian is covered twice.
    g.numLon = 361;
    g.startLon = g.validLon[0] = -180.5;
    g.validLon[1] = 180.5;
    EXPECT_EQ(1, has_extra_column(&g));
}

// ---- reading by position ------------------------------------------------------------------

TEST(GetBylatlon, ReadsTheCellHoldingThePosition)
{
    GridSpec layout = gridG();
    // Puts the fill value into the single cell that (10.5, 20.5) falls into: 10.5 + 90 = 100.5
    // gives row 100, and 20.5 + 180 = 200.5 gives column 200.
    layout.value = [](size_t r, size_t c) { return r == 100 && c == 200 ? -999.0 : r * 1000.0 + c; };
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    const struct {
        float lat, lon;
        int result;
        double value;
    } cases[] = {
        {0, 0, 0, 90180},
        {90, 180, 0, 179359},
        {-90, -180, 0, 0},
        {89.99f, 180.5f, 0, 179000},
        {10.5f, 20.5f, 1, -999}, // the stored fill value
        {-91, 0, 0, 1180},       // reflected to -89
        {0, std::numeric_limits<float>::quiet_NaN(), 1, -999},
    };
    for (const auto &c : cases) {
        // A start value that occurs in no case, so a call that forgot to write its result would be
        // noticed. When the grid pointer is null, by contrast, this value must survive.
        double v = 12345;
        EXPECT_EQ(c.result, get_bylatlon(g.get(), &v, c.lat, c.lon)) << c.lat << "," << c.lon;
        EXPECT_EQ(c.value, v) << c.lat << "," << c.lon;
    }
    double v = 12345;
    EXPECT_EQ(1, get_bylatlon(nullptr, &v, 0, 0));
    EXPECT_EQ(12345, v);
}

TEST(GetBylatlon, SouthernEdgeOfANorthToSouthGridReadsTheLastRow)
{
    GridSpec layout;
    // The data follow the row number, not the latitude: row 0 is the northernmost here. Latitude
    // -90 therefore reads row 179, column 180, which holds 179180, and latitude 90 reads 180.
    layout.coords = {{"lat", "lat", linear(89.5, -1, 180)}, {"lon", "lon", linear(-179.5, 1, 360)}};
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    double v = 0;
    EXPECT_EQ(0, get_bylatlon(g.get(), &v, -90, 0));
    EXPECT_EQ(179180, v);
    EXPECT_EQ(0, get_bylatlon(g.get(), &v, 90, 0));
    EXPECT_EQ(180, v);
}

TEST(GetBylatlon, AFailedReadEndsTheProcessWithTheNetcdfMessage)
{
    OpenGrid g(gridG());
    ASSERT_EQ(0, g.status());
    // The copy shares the open file with g and is not closed separately. Position (0, 0) lies on
    // the grid, so the lookup succeeds and the error arises in the read of the variable that does
    // not exist.
    gridinfo broken = *g.get();
    broken.varid = 17;
    const kt::ChildResult r = kt::runInChild([&] {
        double v;
        get_bylatlon(&broken, &v, 0, 0);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(isLocated(r.err, std::string(nc_strerror(NC_ENOTVAR)) + "\n")) << r.err;
}

// The weights are the fractions of the index inside its cell, shared with the next row north and
// the next column east. For (10.25, 20.75) the index is (100.25, 200.75), so the result is 100200
// plus a quarter of the row step, 250, plus 0.75 of the column step: 100450.75.
TEST(InterpGridvar, WeightsFromTheCellEdgesAndNeighbourFallback)
{
    OpenGrid g(gridG());
    ASSERT_EQ(0, g.status());
    auto at = [](double row, double col) { return row * 1000 + col; };
    const struct {
        const char *label;
        float lat, lon;
        double value;
    } cases[] = {
        {"centre of a cell: a quarter of each", 0.5f, 0.5f,
         (at(90, 180) + at(90, 181) + at(91, 180) + at(91, 181)) / 4},
        {"south-west corner: the cell alone", 10, 20, at(100, 200)},
        {"a quarter in", 10.25f, 20.75f, at(100, 200) + 0.25 * 1000 + 0.75},
        {"east end wraps to the first column", 0.5f, 179.5f,
         0.25 * (at(90, 359) + at(90, 0) + at(91, 359) + at(91, 0))},
        {"top row: the neighbour row is the row itself", 89.5f, 0.5f, 0.5 * (at(179, 180) + at(179, 181))},
    };
    for (const auto &c : cases) {
        double v = 0;
        EXPECT_EQ(0, interp_gridvar(g.get(), &v, c.lat, c.lon)) << c.label;
        // Weighted sums are rounded, so a small tolerance replaces the exact comparison used for
        // single cells.
        EXPECT_NEAR(c.value, v, 1e-9) << c.label;
    }
    double v = 0;
    EXPECT_EQ(1, interp_gridvar(g.get(), &v, std::numeric_limits<float>::quiet_NaN(), 0));
    EXPECT_EQ(-999, v);
}

// Cells holding the fill value are left out and the other weights scaled to sum to 1; with
// no data under a non-zero weight the result is the fill value and 1. The regional grid's
// cell (r, c) has its south-west corner at (9.5 + r, 99.5 + c).
TEST(InterpGridvar, FillValuesAreLeftOutAndTheOtherWeightsScaled)
{
    GridSpec layout = regionalGrid();
    // Three patches of land: one lone cell at (5, 6), a full block of four from (10, 10), and a
    // block from (15, 15) whose first cell holds data. Each patch is placed for particular
    // positions in the table below.
    layout.value = [](size_t r, size_t c) {
        const bool land = (r == 5 && c == 6) || (r >= 10 && r <= 11 && c >= 10 && c <= 11) ||
                          (r >= 15 && r <= 16 && c >= 15 && c <= 16 && !(r == 15 && c == 15));
        return land ? -999.0 : static_cast<double>(r) * 1000.0 + static_cast<double>(c);
    };
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    // At (14.75, 105.25) the index is (5.25, 5.75). Cell (5, 6) would weigh 0.75 * 0.75 = 0.5625
    // but is land, so the other three weights, 0.1875, 0.0625 and 0.1875, are divided by their sum
    // 0.4375. At (14.5, 105.25) the row fraction is 0, so row 6 has no weight, and after (5, 6)
    // drops out (5, 5) alone gives 5005.
    const struct {
        const char *label;
        float lat, lon;
        int status;
        double value;
    } cases[] = {
        {"centre of a cell, one neighbour land: the other three", 15, 105, 0, (5005.0 + 6005.0 + 6006.0) / 3},
        {"unequal weights, one neighbour land", 14.75f, 105.25f, 0,
         (5005 * 0.1875 + 6005 * 0.0625 + 6006 * 0.1875) / 0.4375},
        {"only the cell itself holds data", 25, 115, 0, 15015},
        {"land under the only non-zero weight, data under zero weights", 14.5f, 105.25f, 0, 5005},
        {"all four land", 20, 110, 1, -999},
        {"corner of a land cell: its weight is 1", 19.5f, 109.5f, 1, -999},
    };
    for (const auto &c : cases) {
        double v = 0;
        EXPECT_EQ(c.status, interp_gridvar(g.get(), &v, c.lat, c.lon)) << c.label;
        EXPECT_NEAR(c.value, v, 1e-9) << c.label;
    }
}

// This grid does not go round the globe, so there is no first column to wrap to at its eastern
// end. A neighbour that lies off the grid is replaced by the cell itself, and the four weights
// still add up to 1.
TEST(InterpGridvar, TopRowOfARegionalGridFallsBackToTheCell)
{
    OpenGrid g(regionalGrid());
    ASSERT_EQ(0, g.status());
    double v = 0;
    // The cell centre of the top-right cell: both displaced positions lie off the grid.
    EXPECT_EQ(0, interp_gridvar(g.get(), &v, 29, 129));
    EXPECT_NEAR(19 * 1000 + 29, v, 1e-9);
    // Southern edge of the top row, one column in: the column neighbour is still used.
    EXPECT_EQ(0, interp_gridvar(g.get(), &v, 28.5f, 110));
    EXPECT_NEAR(19 * 1000 + 10.5, v, 1e-9);
}

// ---- areas --------------------------------------------------------------------------------

// Checks that an area holds cells (rows[i], cols[j]) of a grid whose values are row*1000+col.
void expectCells(const gridarea &a, size_t firstRow, const std::vector<size_t> &cols)
{
    // The width is checked before the cells because a.numLon is the row stride of the packed data
    // and because cols is indexed by column. The height is taken from the area itself, so callers
    // that care about it compare numLat on their own. A failure here returns to the test, which
    // carries on.
    ASSERT_EQ(cols.size(), a.numLon);
    for (size_t r = 0; r < a.numLat; ++r)
        for (size_t c = 0; c < a.numLon; ++c)
            ASSERT_EQ((firstRow + r) * 1000.0 + cols[c], a.data[r * a.numLon + c]) << r << "," << c;
}

std::vector<size_t> columnRange(size_t first, size_t count, size_t wrapAt)
{
    std::vector<size_t> v;
    // Lists the columns in the order in which an area across the seam holds them: columnRange(350,
    // 21, 360) gives 350 to 359 and then 0 to 10.
    for (size_t k = 0; k < count; ++k) v.push_back((first + k) % wrapAt);
    return v;
}

struct AreaCase {
    const char *label;
    // In the argument order of get_grid_area: north, south, east, west.
    float north, south, east, west;
    size_t firstRow, rows;
    // Expected outer edges of the cells taken, not the edges asked for. They may go past 180 when
    // the box crosses the seam, so that lon1 is larger than lon0.
    double lat0, lat1;
    size_t firstCol, cols;
    double lon0, lon1;
};

// Example for the seam: west 170 falls into column 350 and east -170 into column 10, so the area
// has 10 + 11 = 21 columns with bounds 170 and 170 + 21 = 191. In the first box, north 10 lies on
// the lower edge of row 100, and that row is included: rows 80 to 100 and bounds -10 and 11.
// Latitudes beyond a pole are cut off at the edge here, not mirrored as in fix_latlon.
const AreaCase kAreasOnG[] = {
    {"box around the centre", 10, -10, 5, -5, 80, 21, -10, 11, 175, 11, -5, 6},
    {"south above north is swapped", -10, 10, 5, -5, 80, 21, -10, 11, 175, 11, -5, 6},
    {"across the seam", 10, -10, -170, 170, 80, 21, -10, 11, 350, 21, 170, 191},
    {"across the seam, wider east of it", 10, -10, -175.5f, 150, 80, 21, -10, 11, 330, 35, 150, 185},
    {"latitudes pulled to the edges", 95, -95, 5, -5, 0, 180, -90, 90, 175, 11, -5, 6},
    {"within one column", 1.5f, 1.2f, 3.7f, 3.2f, 91, 1, 1, 2, 183, 1, 3, 4},
    {"a point", 0.5f, 0.5f, 0.5f, 0.5f, 90, 1, 0, 1, 180, 1, 0, 1},
    {"whole globe", 90, -90, 180, -180, 0, 180, -90, 90, 0, 360, -180, 180},
};

TEST(GetGridArea, BoxesOnGridG)
{
    OpenGrid g(gridG());
    ASSERT_EQ(0, g.status());
    for (const AreaCase &c : kAreasOnG) {
        SCOPED_TRACE(c.label);
        gridarea a{};
        ASSERT_EQ(0, get_grid_area(g.get(), &a, c.north, c.south, c.east, c.west));
        // The area keeps a pointer to the grid record, so the record has to outlive the area.
        EXPECT_EQ(g.get(), a.grid);
        EXPECT_EQ(c.rows, a.numLat);
        EXPECT_EQ(c.lat0, a.latBounds[0]);
        EXPECT_EQ(c.lat1, a.latBounds[1]);
        EXPECT_EQ(c.lon0, a.lonBounds[0]);
        EXPECT_EQ(c.lon1, a.lonBounds[1]);
        expectCells(a, c.firstRow, columnRange(c.firstCol, c.cols, 360));
        // The data block belongs to the caller and is released with free. The grid stays open for
        // the next box.
        free(a.data);
    }
}

// Box edges are wrapped into the grid's longitudes like positions: on a grid from 0 to 360,
// west -10 to east 10 crosses its seam; across the 180-degree meridian, a box east of it.
TEST(GetGridArea, BoxesInTheGridsOwnLongitudes)
{
    GridSpec east = gridG();
    // Centres from 0.5 to 359.5 in 360 columns give edges 0 and 360. For `across`, the right bound
    // -170.5 counts as 189.5, so 20 columns have a spacing of 19 / 19 = 1 and edges 170 and 190.
    addGlobalAttributes(east, -89.5, 89.5, 0.5, 359.5);
    GridSpec across = regionalGrid();
    across.cols = 20;
    addGlobalAttributes(across, 10, 29, 170.5, -170.5);
    const struct {
        const char *label;
        GridSpec layout;
        float east, west;
        std::vector<size_t> cols;
        double lon0, lon1;
    } cases[] = {
        {"0 to 360, across its seam", east, 10, -10, columnRange(350, 21, 360), 350, 371},
        {"0 to 360, west of 0", east, -5, -10, columnRange(350, 6, 360), 350, 356},
        {"across 180, east of it", across, -175, 175, columnRange(5, 11, 20), 175, 186},
        {"across 180, all east of it", across, -172, -178, columnRange(12, 7, 20), 182, 189},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        OpenGrid g(c.layout);
        ASSERT_EQ(0, g.status());
        gridarea a{};
        ASSERT_EQ(0, get_grid_area(g.get(), &a, 20.2f, 20.1f, c.east, c.west));
        EXPECT_EQ(1u, a.numLat);
        EXPECT_EQ(c.lon0, a.lonBounds[0]);
        EXPECT_EQ(c.lon1, a.lonBounds[1]);
        // Latitudes 20.1 and 20.2 lie in one row: 110 when the rows start at -90, and 10 when they
        // start at 9.5. The number of rows tells the two layouts apart.
        expectCells(a, g->numLat == 180 ? 110 : 10, c.cols);
        free(a.data);
    }
}

TEST(GetGridArea, ACornerOffTheGridLeavesTheAreaUntouched)
{
    OpenGrid g(regionalGrid());
    ASSERT_EQ(0, g.status());
    // Longitude 90 lies west of the first edge at 99.5 and stays off the grid after a turn in
    // either direction. NaN is no position at all. The value 77 then shows that the failed call
    // did not write to the area.
    for (float west : {90.0f, std::numeric_limits<float>::quiet_NaN()}) {
        gridarea a{};
        a.numLat = 77;
        EXPECT_EQ(1, get_grid_area(g.get(), &a, 20, 15, 110, west));
        EXPECT_EQ(77u, a.numLat);
        EXPECT_EQ(nullptr, a.data);
    }
}

// A 4 x 4 grid of 1-degree cells whose edges lie at 0 and 4 degrees: edges of magnitude
// below 4, where the outward push of a box corner is not lost to single-precision rounding.
TEST(GetGridArea, BoxesReachingEdgesNearZeroStayOnTheGrid)
{
    GridSpec layout;
    layout.rows = 4;
    layout.cols = 4;
    // Centres from 0.5 to 3.5 give edges 0 and 4.
    layout.globals = {{"lower_lat", 0.5}, {"upper_lat", 3.5}, {"left_lon", 0.5}, {"right_lon", 3.5}};
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    struct {
        float north, south, east, west;
        size_t firstRow, rows;
        std::vector<size_t> cols;
    } cases[] = {
        {2.5f, 0.2f, 2.5f, 0.2f, 0, 3, {0, 1, 2}}, // south edge in the first row
        {2.5f, -1.0f, 2.5f, 1.2f, 0, 3, {1, 2}},   // south edge below the grid
        {3.8f, 1.2f, 1.5f, 0.0f, 1, 3, {0, 1}},    // west edge on the grid's edge
        {5.0f, 2.2f, 4.0f, 2.2f, 2, 2, {2, 3}},    // north beyond, east on the edge
    };
    for (const auto &c : cases) {
        gridarea a{};
        ASSERT_EQ(0, get_grid_area(g.get(), &a, c.north, c.south, c.east, c.west)) << c.south;
        EXPECT_EQ(c.rows, a.numLat);
        // With the start edge at 0 and cells of one degree, the lower bound of the area equals the
        // number of its first row.
        EXPECT_EQ(static_cast<double>(c.firstRow), a.latBounds[0]);
        expectCells(a, c.firstRow, c.cols);
        free(a.data);
    }
}

TEST(GetGridArea, ExtraColumnIsLeftOut)
{
    // The box from -180 to 180 covers all 361 columns, but the last repeats the first, so 360 are
    // expected. The upper bound follows from the columns kept: -180.5 + 360 = 179.5.
    GridSpec layout = withAttributes(181, 361, 0, false);
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    gridarea a{};
    ASSERT_EQ(0, get_grid_area(g.get(), &a, 0.2f, 0.1f, 180, -180));
    EXPECT_EQ(360u, a.numLon);
    EXPECT_EQ(-180.5, a.lonBounds[0]);
    EXPECT_EQ(179.5, a.lonBounds[1]);
    expectCells(a, 90, columnRange(0, 360, 361));
    free(a.data);

    // Across the seam from the repeated column itself: only the columns after the seam.
    ASSERT_EQ(0, get_grid_area(g.get(), &a, 0.2f, 0.1f, -179, 179.7f));
    EXPECT_EQ(179.5, a.lonBounds[0]);
    EXPECT_EQ(181.5, a.lonBounds[1]);
    expectCells(a, 90, {0, 1});
    free(a.data);
}

TEST(GetGridArea, RowsOfANorthToSouthGrid)
{
    GridSpec layout;
    layout.coords = {{"lat", "lat", linear(89.5, -1, 180)}, {"lon", "lon", linear(-179.5, 1, 360)}};
    OpenGrid g(layout);
    ASSERT_EQ(0, g.status());
    // lat0 belongs to the first row of the area and is the northern edge here, so it is larger
    // than lat1. South -89.5 alone would be row 179; the last box reaches further south and is cut
    // off at the edge, giving that one row with bounds -89 and -90.
    const struct {
        float north, south;
        size_t firstRow, rows;
        double lat0, lat1;
    } cases[] = {
        {10, -10, 80, 21, 10, -11}, // rows 80 (10..9) to 100 (-10..-11): truncation takes the row south of -10
        {95, -95, 0, 180, 90, -90},
        {-89.5f, -95, 179, 1, -89, -90},
    };
    for (const auto &c : cases) {
        gridarea a{};
        ASSERT_EQ(0, get_grid_area(g.get(), &a, c.north, c.south, 5, -5));
        EXPECT_EQ(c.rows, a.numLat) << c.north;
        EXPECT_EQ(c.lat0, a.latBounds[0]) << c.north;
        EXPECT_EQ(c.lat1, a.latBounds[1]) << c.north;
        expectCells(a, c.firstRow, columnRange(175, 11, 360));
        free(a.data);
    }
}

TEST(GetGridArea, AnAreaTooLargeForMemoryEndsTheProcess)
{
    // Sparse netCDF-4 variables: nothing is stored, only the block could not be held.
    const struct {
        size_t rows, cols;
    } sizes[] = {
        {size_t(1) << 32, size_t(1) << 30}, // the byte count does not fit a size_t
        {size_t(1) << 31, size_t(1) << 29}, // 2^63 bytes: more than any allocator gives
    };
    for (const auto &s : sizes) {
        GridSpec layout = gridG();
        layout.rows = s.rows;
        layout.cols = s.cols;
        // Keeps writeGrid from building the full data array in memory, which for these sizes would
        // fail before the function under test is reached.
        layout.writeData = false;
        OpenGrid g(layout);
        ASSERT_EQ(0, g.status());
        const kt::ChildResult r = kt::runInChild([&] {
            gridarea a{};
            get_grid_area(g.get(), &a, 90, -90, 179.5f, -179.5f);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        // A sanitizer's allocator may announce the refusal before the library's message.
        const std::regex warning("==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n");
        // Removes at most one such warning, so any further output still fails the exact comparison
        // below.
        const std::string err = std::regex_replace(r.err, warning, "", std::regex_constants::format_first_only);
        EXPECT_TRUE(isLocated(err, "Could not allocate grid area memory.\n")) << r.err;
    }
}

// ---- cross-check against numpy --------------------------------------------------------------

std::vector<std::string> splitWords(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool agrees(double want, double got, double tolerance = 1e-9)
{
    // The tolerance is relative for large values and absolute below 1: at 90000 a difference of
    // 9e-5 passes, near 0 one of 1e-9. If either value is NaN the comparison is false, and it
    // counts as a disagreement.
    return std::fabs(want - got) <= tolerance * std::max(1.0, std::fabs(want));
}

// A single-precision value as the reference prints it, widened to double.
double single(const std::string &word)
{
    // Reading the text as a float first reproduces the single-precision rounding, so the bounds
    // can be compared with ==. Read directly as a double, a number such as 0.1 would differ from
    // the widened float.
    return std::strtof(word.c_str(), nullptr);
}

struct CrossCheckGrid {
    const char *label;
    std::function<GridSpec()> layout;
};

double wavy(size_t r, size_t c)
{
    // Marks roughly one cell in 53 as fill, along slanted lines, so that interpolation meets cells
    // with land neighbours in many arrangements. Cell (0, 0) is one of them. The other values stay
    // between -65 and 77, so data cannot be mistaken for -999.
    if ((r * 7 + c * 3) % 53 == 0) return -999.0;
    return std::sin(0.1 * static_cast<double>(r)) * 40 + std::cos(0.07 * static_cast<double>(c)) * 25 +
           static_cast<double>((r * 31 + c * 17) % 97) * 0.125;
}

const CrossCheckGrid kCrossCheckGrids[] = {
    {"attributes, south to north, extra column",
     [] {
         GridSpec g = withAttributes(181, 361, 0, false);
         g.value = wavy;
         return g;
     }},
    {"coordinates, north to south, 0 to 360",
     [] {
         GridSpec g;
         g.rows = 240;
         g.cols = 720;
         g.type = NC_FLOAT;
         // The edges are 60 and -60 for the rows and 0 and 360 for the columns. This leaves
         // latitudes beyond 60 degrees off the grid, while the longitudes go all the way round.
         g.coords = {{"latitude", "lat", linear(59.75, -0.5, 240)}, {"longitude", "lon", linear(0.25, 0.5, 720)}};
         g.value = wavy;
         return g;
     }},
    {"attributes with node_offset, crossing 180",
     [] {
         GridSpec g;
         g.rows = 80;
         g.cols = 100;
         // With node_offset 1 the span is divided by the number of cells: 40 / 80 = 0.5 degrees
         // for the rows, and (210 - 160) / 100 = 0.5 for the columns once -150 is counted as 210.
         g.globals = {{"lower_lat", -10}, {"upper_lat", 30}, {"left_lon", 160}, {"right_lon", -150}};
         g.hasNodeOffset = true;
         g.nodeOffset = 1;
         g.value = wavy;
         return g;
     }},
    {"coordinates, north to south, crossing 180",
     [] {
         GridSpec g;
         g.rows = 31;
         g.cols = 41;
         std::vector<double> lon = linear(160, 1, 41);
         // Writes the centres as a file would hold them: 160 to 180, then -179 to -160. The jump
         // of a full turn in the middle of the axis is the point of this grid.
         for (double &x : lon)
             if (x > 180) x -= 360;
         g.coords = {{"y", "lat", linear(45, -1, 31)}, {"x", "lon", lon}};
         g.type = NC_SHORT;
         g.fill = -999;
         // The largest value is 30 * 50 + 40 = 1540, so all values fit the variable's NC_SHORT
         // type without loss.
         g.value = [](size_t r, size_t c) { return (r * 41 + c) % 23 == 0 ? -999.0 : double(r * 50 + c); };
         return g;
     }},
};

// For each grid the reference script gets the same file and writes one line per sampled point or
// box, which is then replayed through the library. A line beginning with P holds the position,
// then status and value of the lookup and of the interpolation. A line beginning with B holds the
// box, the status, the size, the four bounds and two sums.
TEST(CrossCheck, LookupsInterpolationAndAreasAgreeWithNumpy)
{
    const std::string script = std::string(KT_SOURCE_DIR) + "/python/gridutils_reference.py";
    // A fixed start keeps the sample the same from run to run. The seed goes up by one per grid,
    // so the grids get different samples.
    unsigned seed = 20261220;
    for (const CrossCheckGrid &c : kCrossCheckGrids) {
        SCOPED_TRACE(c.label);
        OpenGrid g(c.layout());
        ASSERT_EQ(0, g.status());
        const std::string expected = g.path() + ".expected";
        const kt::ChildResult r = kt::runCommand(std::string(kt::python3) + " " + kt::shellQuote(script) + " " +
                                                 kt::shellQuote(g.path()) + " sst " + std::to_string(seed++) +
                                                 " 1500 400 > " + kt::shellQuote(expected));
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;

        std::ifstream in(expected);
        size_t points = 0, boxes = 0, onGrid = 0, mismatches = 0;
        // Ends after ten mismatches so that a general disagreement does not flood the log. In that
        // case the counts of points and boxes at the end will usually fall short too.
        for (std::string line; std::getline(in, line) && mismatches < 10;) {
            const std::vector<std::string> w = splitWords(line);
            if (w.empty()) continue;
            if (w[0] == "P") {
                ASSERT_EQ(7u, w.size()) << line;
                // Positions are read as floats because the library takes floats. Going through
                // double first could round differently and put a point near an edge into another
                // cell.
                const float lat = std::strtof(w[1].c_str(), nullptr), lon = std::strtof(w[2].c_str(), nullptr);
                double nearest = 0, interp = 0;
                const int ns = get_bylatlon(g.get(), &nearest, lat, lon);
                const int is = interp_gridvar(g.get(), &interp, lat, lon);
                const bool ok = ns == std::stoi(w[3]) && agrees(std::stod(w[4]), nearest) &&
                                is == std::stoi(w[5]) && agrees(std::stod(w[6]), interp);
                if (!ok) {
                    ++mismatches;
                    ADD_FAILURE() << line << "\n  library: " << ns << " " << nearest << " " << is << " " << interp;
                }
                ++points;
                onGrid += is == 0;
            } else if (w[0] == "B") {
                ASSERT_EQ(14u, w.size()) << line;
                float b[4];
                for (int k = 0; k < 4; ++k) b[k] = std::strtof(w[1 + k].c_str(), nullptr);
                gridarea a{};
                // The four numbers come in the order north, south, east, west. If both sides
                // report failure, the statuses are all there is to compare and no data block is
                // looked at.
                const int st = get_grid_area(g.get(), &a, b[0], b[1], b[2], b[3]);
                bool ok = st == std::stoi(w[5]);
                if (ok && st == 0) {
                    double sum = 0, weighted = 0;
                    for (size_t k = 0; k < a.numLat * a.numLon; ++k) {
                        sum += a.data[k];
                        // The weights run from 1 to 101 and repeat. A plain sum does not change
                        // when cells trade places, whereas this one does, so it notices rows or
                        // columns in the wrong order.
                        weighted += a.data[k] * static_cast<double>(k % 101 + 1);
                    }
                    // The sums are formed in another order, hence their looser tolerance.
                    ok = a.numLat == std::stoul(w[6]) && a.numLon == std::stoul(w[7]) &&
                         a.latBounds[0] == single(w[8]) && a.latBounds[1] == single(w[9]) &&
                         a.lonBounds[0] == single(w[10]) && a.lonBounds[1] == single(w[11]) &&
                         agrees(std::stod(w[12]), sum, 1e-7) && agrees(std::stod(w[13]), weighted, 1e-7);
                    if (!ok)
                        ADD_FAILURE() << line << "\n  library: " << a.numLat << " " << a.numLon << " "
                                      << a.latBounds[0] << " " << a.latBounds[1] << " " << a.lonBounds[0] << " "
                                      << a.lonBounds[1] << " " << sum << " " << weighted;
                    free(a.data);
                } else if (!ok) {
                    ADD_FAILURE() << line << "\n  library: " << st;
                }
                mismatches += !ok;
                ++boxes;
            }
        }
        EXPECT_EQ(0u, mismatches);
        // These are the counts passed to the script. Without the check, a reference file that was
        // empty or cut short would pass with no mismatches.
        EXPECT_EQ(1500u, points);
        EXPECT_EQ(400u, boxes);
        EXPECT_GT(onGrid, 300u); // the sample is not all off the grid
    }
}

} // namespace
