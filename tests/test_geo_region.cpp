// Tests of the region mask lookup. The module keeps one mask per process, so every case
// that loads or sets it runs in a child process of its own. Mask files are written as CDL
// and turned into netCDF-4 by ncgen.
#include <kelvane/geo_region.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <ncDim.h>
#include <ncException.h>

namespace {

// Builds coordinate axes for the masks. A negative step gives a descending axis: (89.5, -1.0, 180)
// runs from 89.5 down to -89.5. A count of 0 gives an empty vector.
std::vector<double> evenlySpaced(double first, double step, int count)
{
    std::vector<double> values;
    // Each value is computed from its index instead of by repeated addition, so rounding errors
    // don't build up along the axis. The default latitude axis ends at -89.5 + 179 = 89.5 exactly.
    for (int k = 0; k < count; ++k) values.push_back(first + step * k);
    return values;
}

// Mask value written at row i, column j: never 0, and different from its four neighbours.
int cellValue(int i, int j)
{
    // The remainder lies in 0 to 126, so the result lies in 1 to 127 and fits a signed byte. A
    // step of one row adds 31 and a step of one column adds 17 modulo 127, which is why neighbours
    // differ. For row 90, column 180: 2790 + 3060 = 5850, remainder 8, value 9. A lookup that is
    // off by one cell therefore gives a wrong number, and 0 is left to mean "outside the mask".
    return 1 + (i * 31 + j * 17) % 127;
}

// What goes into a mask file. The defaults give mask M: latitudes -89.5 to 89.5 and
// longitudes -179.5 to 179.5 in steps of 1, no geospatial attributes.
struct MaskSpec {
    // The lengths of these two axes also become the sizes of the lat and lon dimensions in
    // maskCdl, so replacing an axis resizes the mask with it.
    std::vector<double> lat = evenlySpaced(-89.5, 1.0, 180);
    std::vector<double> lon = evenlySpaced(-179.5, 1.0, 360);
    // CDL type names, pasted unchanged into the variable declarations. A test makes a wrongly
    // typed mask by replacing one of them.
    std::string maskType = "byte", latType = "double", lonType = "double";
    // Dimension lists as CDL text. maskCdl compares them with these defaults to decide whether it
    // can write data for the variable, so another spelling of the same list, such as one without
    // the space, would leave the variable unwritten.
    std::string maskDims = "lat, lon", latDims = "lat", lonDims = "lon";
    // A false flag leaves out both the declaration and the data of that variable. The dimension of
    // the same name is still declared.
    bool hasMask = true, hasLat = true, hasLon = true;
    std::string globals;                      // CDL lines of global attributes
    std::map<std::pair<int, int>, int> cells; // values replacing cellValue
    int constant = 0;                         // non-zero: every cell holds this value

    // A replaced cell wins over the constant, and the constant wins over cellValue. Because 0
    // means "no constant", a mask filled with zeros can't be asked for this way; single zeros can
    // go into cells.
    int value(int i, int j) const
    {
        auto it = cells.find({i, j});
        if (it != cells.end()) return it->second;
        return constant != 0 ? constant : cellValue(i, j);
    }
};

// Writes a double so that ncgen reads back the same bits: 17 significant digits are enough for any
// finite double. NaN is handled apart because printf would spell it "nan", while CDL's name for it
// is NaN.
std::string cdlNumber(double v)
{
    if (std::isnan(v)) return "NaN";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Joins the values with commas for a CDL data statement. The separator goes before every value but
// the first, so there is no trailing comma before the semicolon.
std::string cdlList(const std::vector<double> &values)
{
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) text += (k ? ", " : "") + cdlNumber(values[k]);
    return text;
}

// Turns a MaskSpec into CDL in the order the format asks for: dimensions, variables, global
// attributes, then data. Nothing is checked for sense here, since the malformed cases rely on odd
// layouts passing through; ncgen is the one that would reject a text that isn't valid CDL.
std::string maskCdl(const MaskSpec &m)
{
    std::ostringstream cdl;
    // The band dimension is declared in every mask, though the default layout doesn't use it, so
    // that a malformed case can name it in maskDims without further changes.
    cdl << "netcdf mask {\ndimensions:\n  lat = " << m.lat.size() << " ;\n  lon = " << m.lon.size()
        << " ;\n  band = 2 ;\nvariables:\n";
    if (m.hasMask) cdl << "  " << m.maskType << " georegion(" << m.maskDims << ") ;\n";
    if (m.hasLat) cdl << "  " << m.latType << " lat(" << m.latDims << ") ;\n";
    if (m.hasLon) cdl << "  " << m.lonType << " lon(" << m.lonDims << ") ;\n";
    if (!m.globals.empty()) cdl << "\n" << m.globals;
    cdl << "data:\n";
    // Data only for variables laid out as usual; the others keep their fill values.
    if (m.hasLat && m.latDims == "lat") cdl << "  lat = " << cdlList(m.lat) << " ;\n";
    if (m.hasLon && m.lonDims == "lon") cdl << "  lon = " << cdlList(m.lon) << " ;\n";
    if (m.hasMask && m.maskDims == "lat, lon") {
        cdl << "  georegion =";
        // Cells are written row by row with the column running fastest, which is the order CDL
        // expects for a variable declared as (lat, lon). Swapping the loops would transpose the
        // mask.
        for (size_t i = 0; i < m.lat.size(); ++i)
            for (size_t j = 0; j < m.lon.size(); ++j) cdl << ((i || j) ? ", " : " ") << m.value(int(i), int(j));
        cdl << " ;\n";
    }
    cdl << "}\n";
    return cdl.str();
}

// Writes the mask as a netCDF-4 file through ncgen and returns its path.
std::string makeMask(const kt::TempDir &dir, const std::string &name, const MaskSpec &m)
{
    // Both files take their stem from the name, so two masks in the same directory need different
    // names or the later one replaces the earlier.
    const std::string cdl = dir.file(name + ".cdl");
    const std::string nc = dir.file(name + ".nc");
    kt::writeFile(cdl, maskCdl(m));
    // The nc4 kind is asked for explicitly because the unsigned byte type used by one malformed
    // case doesn't exist in the classic format.
    const kt::ChildResult r =
        kt::runCommand(std::string(kt::ncgen) + " -k nc4 -o " + kt::shellQuote(nc) + " " + kt::shellQuote(cdl));
    // Throwing makes the calling test fail at once with ncgen's own message, instead of going on
    // to a confusing lookup failure on a file that was never made.
    if (!r.exited || r.status != 0) throw std::runtime_error("ncgen failed: " + r.err);
    return nc;
}

// The line the module prints when it loads a mask. It goes to standard output ahead of the
// looked-up values, so expected outputs start with it, and its count shows how often a load was
// announced.
std::string loadingLine(const std::string &path)
{
    return "Loading the georegion file: " + path + "\n";
}

// One position and the value expected there. The coordinates are floats, as the lookup takes them,
// so a literal such as 0.2f reaches it without a further conversion.
struct Lookup {
    float lat, lon;
    int expected;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Child body part: one looked-up value per line on standard output.
void printLookups(const std::vector<Lookup> &lookups)
{
    for (const Lookup &l : lookups) std::cout << get_georegion(l.lat, l.lon) << "\n";
}

// The counterpart of printLookups: the same order and one number per line, so the two texts can be
// compared whole. A change to either format has to be made in both.
std::string expectedLines(const std::vector<Lookup> &lookups)
{
    std::string text;
    for (const Lookup &l : lookups) text += std::to_string(l.expected) + "\n";
    return text;
}

// Compares both streams completely. A stray warning on standard error or a second loading line
// fails the test even when the values are right.
void expectCleanRun(const kt::ChildResult &r, const std::string &out)
{
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

// Runs the lookups on a freshly loaded mask and checks the values and the single
// loading line.
void expectLookups(const std::string &path, const std::vector<Lookup> &lookups)
{
    const kt::ChildResult r = kt::runInChild([&] {
        // The filename is set inside the child, so the mask and the path held by the module end
        // with that process and the next call starts from an unloaded module.
        set_georegion_filename(path);
        printLookups(lookups);
    });
    expectCleanRun(r, loadingLine(path) + expectedLines(lookups));
}

// Puts a backslash before characters that have a meaning in a regular expression, so that a
// message is matched literally: "variable." becomes "variable\.", and the dot no longer matches
// any character.
std::string regexEscape(const std::string &text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// A load failure: the text, then the location tail naming this module's source.
std::string failureRegex(const std::string &text)
{
    // The tail accepts any line number and any directory before the source name, so the tests
    // survive edits to the module and builds in other places. The callers use regex_match, which
    // also rejects anything printed before or after.
    return regexEscape(text) + R"(\n See [0-9]+ in file \S*geo_region\.cpp\. Exiting\.\.\.\n)";
}

// Whether this process holds a descriptor on `path`.
bool isOpenHere(const std::string &path)
{
    // The links under /proc/self/fd show resolved paths, so the name is resolved first; a
    // temporary directory reached through a symbolic link would otherwise never match. The buffer
    // comes from malloc and is freed once copied.
    char *real = realpath(path.c_str(), nullptr);
    // A path that can't be resolved, for instance because the file doesn't exist, counts as not
    // open.
    if (!real) return false;
    const std::string target = real;
    std::free(real);
    bool open = false;
    if (DIR *fds = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(fds)) {
            char link[PATH_MAX];
            const std::string fd = std::string("/proc/self/fd/") + e->d_name;
            // readlink doesn't add a terminating NUL, so the comparison below builds its string
            // from the returned length. The entries "." and ".." aren't links: readlink gives -1
            // for them and they are passed over.
            const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, size_t(n)) == target) open = true;
        }
        closedir(fds);
    }
    return open;
}

// An exit handler takes no arguments, so the path reaches reportMaskAtExit through this global. It
// has to be set before the process ends. It is set inside the child, which leaves the test process
// with an empty string.
std::string g_watched_path;

// Registered in a child: reports, as the process ends, whether the mask is still open.
void reportMaskAtExit()
{
    std::cout << "mask open at exit: " << (isOpenHere(g_watched_path) ? "yes" : "no") << "\n";
}

// ---- lookups on well-formed masks ------------------------------------------

TEST(GeoRegion, NearestCellOnMaskM)
{
    kt::TempDir dir;
    MaskSpec m;
    // Row 10 is latitude -79.5 and column 20 is longitude -159.5. The three values include both
    // ends of the signed byte range; reading them as unsigned would turn -1 into 255 and -128 into
    // 128.
    m.cells = {{{10, 20}, -1}, {{11, 20}, -128}, {{12, 20}, 127}};
    const std::string path = makeMask(dir, "m", m);
    // The index is the distance from the first coordinate divided by the step, rounded. Latitude
    // 0.2 gives 0.2 + 89.5 = 89.7, so row 90; longitude 0.2 gives 179.7, so column 180. Latitude
    // -1 gives 88.5, which goes up to row 89. The outer cell edges are at 90 and 180 degrees: 90.0
    // is still answered from row 179, while 90.1 gives 0.
    expectLookups(path, {
                            {0.2f, 0.2f, cellValue(90, 180)},
                            {89.5f, 179.5f, cellValue(179, 359)},
                            {0.0f, 0.0f, cellValue(90, 180)},   // halfway on both axes: larger index
                            {-1.0f, -1.0f, cellValue(89, 179)}, // halfway below the first index too
                            {-89.5f, -179.5f, cellValue(0, 0)}, // bounds are inclusive
                            {-0.5f, -0.5f, cellValue(89, 179)},
                            {-79.5f, -159.5f, -1}, // stored signed values keep their sign
                            {-78.5f, -159.5f, -128},
                            {-77.5f, -159.5f, 127},
                            // Without bounds attributes the mask reaches its cells' outer edges
                            {-89.7f, 0.0f, cellValue(0, 180)},
                            {89.6f, 0.0f, cellValue(179, 180)},
                            {90.0f, 0.0f, cellValue(179, 180)},
                            {0.0f, -179.6f, cellValue(90, 0)},
                            {0.0f, -180.0f, cellValue(90, 0)},
                            {0.0f, 179.6f, cellValue(90, 359)},
                            {-90.1f, 0.0f, 0}, // outside each bound
                            {90.1f, 0.0f, 0},
                            {kNaN, 0.0f, 0}, // not a number
                            {0.0f, kNaN, 0},
                        });
}

// The attributes narrow the area that is answered, even where the file has cells: latitude 45.1 is
// refused although row 135 is centred on 45.5. They don't move the cells, so the index is still
// counted from the first stored coordinate.
TEST(GeoRegion, GeospatialAttributesReplaceBounds)
{
    kt::TempDir dir;
    MaskSpec m;
    // One of each numeric attribute type: all are read as doubles.
    m.globals = "  :geospatial_lat_min = -90. ;\n  :geospatial_lat_max = 45.f ;\n"
                "  :geospatial_lon_min = -10 ;\n  :geospatial_lon_max = 180. ;\n";
    const std::string path = makeMask(dir, "override", m);
    // Latitude 45 is 134.5 steps from the first row and goes to 135. Latitude -90 is -0.5 steps
    // away and longitude 180 is 359.5, so both round to an index outside the array and have to be
    // held at the edge. Longitude -10.2 lies below the minimum, and a turn east gives 349.8, above
    // the maximum of 180, so the answer is 0.
    expectLookups(path, {
                            {-89.7f, 0.0f, cellValue(0, 180)},
                            {-90.0f, 0.0f, cellValue(0, 180)}, // rounds to row -1: the edge row
                            {45.0f, 0.0f, cellValue(135, 180)},
                            {45.1f, 0.0f, 0},
                            {0.0f, -10.0f, cellValue(90, 170)},
                            {0.0f, -10.2f, 0},
                            {0.0f, 179.9f, cellValue(90, 359)},
                            {0.0f, 180.0f, cellValue(90, 359)}, // rounds to column 360: the edge column
                        });
}

TEST(GeoRegion, DescendingCoordinates)
{
    kt::TempDir dir;
    MaskSpec m;
    // With a step of -1 the index still comes out positive: latitude 60.2 is (60.2 - 89.5) / -1 =
    // 29.3, so row 29. The first coordinate is now the upper bound, which means the bounds have to
    // be put in order before a position is tested against them.
    m.lat = evenlySpaced(89.5, -1.0, 180);
    m.lon = evenlySpaced(179.5, -1.0, 360);
    const std::string path = makeMask(dir, "descending", m);
    const std::vector<Lookup> lookups = {
        {60.2f, 0.2f, cellValue(29, 179)},
        {89.5f, 179.5f, cellValue(0, 0)},
        {-89.5f, -179.5f, cellValue(179, 359)},
        {0.0f, 0.0f, cellValue(90, 180)},
        {89.6f, 0.0f, cellValue(0, 180)}, // in the outer half of the edge cells
        {-89.6f, 0.0f, cellValue(179, 180)},
        {0.0f, 179.6f, cellValue(90, 0)},
        {90.2f, 0.0f, 0},
        {-90.2f, 0.0f, 0},
    };
    // Loaded through the C-string overload.
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(path.c_str());
        printLookups(lookups);
    });
    expectCleanRun(r, loadingLine(path) + expectedLines(lookups));
}

// A longitude outside the bounds is tried one turn east, then west: a mask stored from 0 to
// 360 answers for negative longitudes, and mask M for longitudes beyond 180; what lies
// outside the bounds in every turn still gives 0.
TEST(GeoRegion, LongitudesWrapIntoTheMasksConvention)
{
    kt::TempDir dir;
    MaskSpec east;
    // Centres from 0.5 to 359.5, so the outer edges are 0 and 360.
    east.lon = evenlySpaced(0.5, 1.0, 360);
    // Longitude -0.7 becomes 359.3, which is 358.8 steps from 0.5, so column 359. Longitude 370.2
    // fails one turn east and fits one turn west as 10.2, so column 10. Longitude -400 becomes -40
    // or -760, both outside, because a single turn is tried in each direction.
    expectLookups(makeMask(dir, "east", east), {
                                                   {0.2f, -0.7f, cellValue(90, 359)},
                                                   {0.2f, -179.7f, cellValue(90, 180)},
                                                   {0.2f, 10.2f, cellValue(90, 10)}, // inside as given: unchanged
                                                   {0.2f, 370.2f, cellValue(90, 10)},
                                                   {0.2f, 0.2f, cellValue(90, 0)}, // the first cell's outer half
                                                   {0.2f, -0.2f, cellValue(90, 359)},
                                                   {0.2f, -400.0f, 0},
                                               });
    // Longitude 200.2 becomes -159.8, which is 19.7 steps from -179.5, so column 20. Longitudes
    // 180 and -180 are both within the bounds as given and keep to their own edge columns, 359 and
    // 0, although they name the same meridian.
    expectLookups(makeMask(dir, "m", MaskSpec{}), {
                                                      {0.2f, 200.2f, cellValue(90, 20)},
                                                      {0.2f, -200.2f, cellValue(90, 339)},
                                                      {0.2f, 179.6f, cellValue(90, 359)},
                                                      {0.2f, 180.0f, cellValue(90, 359)},
                                                      {0.2f, -180.0f, cellValue(90, 0)},
                                                  });
}

// Random positions over and around each mask, looked up by netCDF4-python as well.
TEST(GeoRegion, AgreesWithNetcdf4Python)
{
    kt::TempDir dir;
    MaskSpec ascending;
    MaskSpec descending;
    descending.lat = evenlySpaced(89.5, -1.0, 180);
    MaskSpec coarse; // 2.5-degree cells, bounds half a cell past the outermost centres
    // The centres run from -88.75 to 88.75 and from 1.25 to 358.75. A step other than 1 matters
    // here: with the other two masks, forgetting to divide by the step would change nothing but a
    // sign.
    coarse.lat = evenlySpaced(-88.75, 2.5, 72);
    coarse.lon = evenlySpaced(1.25, 2.5, 144);
    coarse.globals = "  :geospatial_lat_min = -90. ;\n  :geospatial_lat_max = 90. ;\n"
                     "  :geospatial_lon_min = 0. ;\n  :geospatial_lon_max = 360. ;\n";
    const std::vector<std::pair<std::string, MaskSpec>> masks = {
        {"ascending", ascending}, {"descending", descending}, {"coarse", coarse}};

    // A fixed seed gives the same positions on each run with the same standard library, so a
    // disagreement can be reproduced.
    std::mt19937 random(20261220);
    // The ranges reach past the bounds of the masks on both axes, so the comparison also covers
    // positions that give 0 and longitudes that need a turn.
    std::uniform_real_distribution<float> lat(-92.0f, 92.0f), lon(-182.0f, 362.0f);
    std::vector<std::pair<float, float>> positions;
    for (int k = 0; k < 400; ++k) positions.emplace_back(lat(random), lon(random));
    std::ostringstream list;
    // Nine significant digits are enough for a float to survive the trip through text. With the
    // default of six, the script could look up a slightly different position and land in another
    // cell.
    list.precision(9);
    for (const auto &p : positions) list << p.first << " " << p.second << "\n";
    const std::string listPath = dir.file("positions.txt");
    kt::writeFile(listPath, list.str());

    for (const auto &[name, layout] : masks) {
        SCOPED_TRACE(name);
        const std::string path = makeMask(dir, name, layout);
        const kt::ChildResult py = kt::runCommand(std::string(kt::python3) + " " +
                                                  kt::shellQuote(KT_SOURCE_DIR "/python/geo_region_lookup.py") +
                                                  " " + kt::shellQuote(path) + " " + kt::shellQuote(listPath));
        ASSERT_EQ(py.status, 0) << py.err;
        const kt::ChildResult r = kt::runInChild([&] {
            set_georegion_filename(path);
            for (const auto &p : positions) std::cout << get_georegion(p.first, p.second) << "\n";
        });
        // The script's output is used as the expected text as it stands, so it has to print one
        // value per line in the order of the list, just as the child does.
        expectCleanRun(r, loadingLine(path) + py.out);
    }
}

// A mask of 10^9 rows and 2 columns that is nearly all unwritten (some kilobytes on disk):
// latitudes -64 + i / 2^23, exact in binary, of which only the first two and the last are
// stored, with 3 at row 0, column 0 and 7 at the row of latitude 0, column 1.
constexpr size_t kHugeRows = 1000000000;
// This is 2^-23. A power of two keeps every latitude and every index computation exact, so a
// rounding error can't be mistaken for a wrong row.
constexpr double kHugeStep = 1.0 / 8388608;
// Row 536870912, since 64 degrees divided by the step is 64 * 2^23. It lies far from the stored
// coordinates, so its index can only come from arithmetic on the first ones.
constexpr size_t kRowOfLatitude0 = 64 * 8388608;

// Uses the netCDF C interface directly, because a CDL text for this many rows would be far too
// large. The ASSERT macros return from the function they stand in, which is why this helper
// returns void.
void makeHugeMask(const std::string &path)
{
    int ncid = -1, lat = -1, lon = -1, mask = -1, dims[2] = {-1, -1};
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "lat", kHugeRows, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "lon", 2, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "georegion", NC_BYTE, 2, dims, &mask), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), NC_NOERR);
    // Storage is allocated chunk by chunk, and unwritten chunks take no space. The mask touches
    // two chunks of 4096 x 2 bytes and the latitudes two of 4096 doubles. Chunking has to be set
    // before any data is written.
    const size_t maskChunks[2] = {4096, 2}, latChunks[1] = {4096};
    ASSERT_EQ(nc_def_var_chunking(ncid, mask, NC_CHUNKED, maskChunks), NC_NOERR);
    ASSERT_EQ(nc_def_var_chunking(ncid, lat, NC_CHUNKED, latChunks), NC_NOERR);
    // The last latitude is about 55.21, so latitude 56 in the test lies outside the mask and gives
    // 0.
    const double firstLats[2] = {-64.0, -64.0 + kHugeStep}, lastLat = -64.0 + (kHugeRows - 1) * kHugeStep;
    const double lons[2] = {-10.0, 10.0};
    const size_t zero = 0, two = 2, lastRow = kHugeRows - 1;
    // There is no nc_enddef before this: a netCDF-4 file leaves define mode by itself at the first
    // write.
    ASSERT_EQ(nc_put_vara_double(ncid, lat, &zero, &two, firstLats), NC_NOERR);
    ASSERT_EQ(nc_put_var1_double(ncid, lat, &lastRow, &lastLat), NC_NOERR);
    ASSERT_EQ(nc_put_var_double(ncid, lon, lons), NC_NOERR);
    const signed char three = 3, seven = 7;
    const size_t corner[2] = {0, 0}, middle[2] = {kRowOfLatitude0, 1};
    ASSERT_EQ(nc_put_var1_schar(ncid, mask, corner, &three), NC_NOERR);
    ASSERT_EQ(nc_put_var1_schar(ncid, mask, middle, &seven), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// Only the coordinate values a lookup uses are read: a child limited to 4 GiB of address
// space (the whole latitude array would take 8 GB) answers at once. The sanitizer build
// reserves more address space than that for itself and runs without the limit.
TEST(GeoRegion, HugeMaskReadsOnlyTheCoordinatesItUses)
{
    kt::TempDir dir;
    const std::string path = dir.file("huge.nc");
    makeHugeMask(path);
    const kt::ChildResult r = kt::runInChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{4ul << 30, 4ul << 30};
        // The status 126 tells a limit that couldn't be set from a failed lookup, and keeps the
        // test from passing without the limit. The limit is set in the child, so the test process
        // keeps its own address space.
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(126);
#endif
        set_georegion_filename(path);
        printLookups({{-64.0f, -10.0f, 3}, {0.0f, 10.0f, 7}, {56.0f, 0.0f, 0}, {-65.0f, 0.0f, 0}});
    });
    expectCleanRun(r, loadingLine(path) + "3\n7\n0\n0\n");
}

// ---- module state -------------------------------------------------------------

TEST(GeoRegion, NewFilenameAfterLoadIsNotUsed)
{
    kt::TempDir dir;
    const std::string first = makeMask(dir, "first", MaskSpec());
    MaskSpec other;
    // 99 differs from the 9 that cellValue gives at row 90, column 180, so the output shows which
    // file answered.
    other.constant = 99;
    const std::string second = makeMask(dir, "second", other);
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(first);
        std::cout << get_georegion(0.2f, 0.2f) << "\n";
        set_georegion_filename(second.c_str());
        std::cout << get_georegion(0.2f, 0.2f) << "\n";
        set_georegion_filename(second);
        // A different cell is asked for, so the answer has to come from the first mask's data and
        // can't be the previous result repeated. Latitude 1.2 gives row 91, whose value is 40.
        std::cout << get_georegion(1.2f, 0.2f) << "\n";
    });
    const std::string v = std::to_string(cellValue(90, 180)) + "\n";
    expectCleanRun(r, loadingLine(first) + v + v + std::to_string(cellValue(91, 180)) + "\n");
}

TEST(GeoRegion, LookupAfterCloseReopensTheLoadedFile)
{
    kt::TempDir dir;
    const std::string first = makeMask(dir, "first", MaskSpec());
    MaskSpec other;
    other.constant = 99;
    const std::string second = makeMask(dir, "second", other);
    const kt::ChildResult r = kt::runInChild([&] {
        auto state = [&] { std::cout << (isOpenHere(first) ? "open" : "closed") << "\n"; };
        // The calls alternate so that closing is tried before a load, after one and twice in a
        // row. The loading line is expected once in total: reopening the file after a close
        // doesn't print it again.
        close_georegion_file(); // nothing open yet: no effect
        set_georegion_filename(first);
        std::cout << get_georegion(0.2f, 0.2f) << "\n";
        state();
        close_georegion_file();
        state();
        std::cout << get_georegion(-79.5f, -159.5f) << "\n";
        state();
        // The new path is set while a mask is loaded, and the file is then closed. The next lookup
        // must still reopen the first file, so the module has to remember the path it loaded apart
        // from the one set last.
        set_georegion_filename(second);
        close_georegion_file();
        close_georegion_file(); // already closed: no effect
        std::cout << get_georegion(0.2f, 0.2f) << "\n";
    });
    const std::string v = std::to_string(cellValue(90, 180)) + "\n";
    expectCleanRun(r,
                   loadingLine(first) + v + "open\nclosed\n" + std::to_string(cellValue(10, 20)) + "\nopen\n" + v);
}

// The mask stays open until the process ends; ending it normally must not print a failed
// close. The test runs itself again in a process that ends through exit(), with static
// destructors and exit handlers, which the child harness skips.
TEST(GeoRegion, MaskLeftOpenClosesCleanlyAtExit)
{
    const char *const variable = "KELVANE_GEO_REGION_EXIT_MASK";
    // The environment variable chooses the role. When it is set, the process is the second run: it
    // does one lookup and ends here without reaching the checks. Otherwise it is the ordinary
    // test, which starts that second run.
    if (const char *mask = std::getenv(variable)) {
        set_georegion_filename(mask);
        const int value = get_georegion(0.2f, 0.2f);
        std::cout << "value " << value << std::endl;
        std::exit(0);
    }
    kt::TempDir dir;
    const std::string path = makeMask(dir, "m", MaskSpec());
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // The assignment in front of the command sets the variable for the new process only. The
    // filter keeps that process to this one test.
    const kt::ChildResult r = kt::runCommand(std::string(variable) + "=" + kt::shellQuote(path) + " " +
                                             kt::shellQuote(std::string(self, size_t(n))) +
                                             " --gtest_filter=GeoRegion.MaskLeftOpenClosesCleanlyAtExit");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The expected lines are searched for instead of compared whole, because the test framework
    // prints its own lines around them. Standard error has no such lines and must be empty.
    EXPECT_NE(r.out.find(loadingLine(path) + "value " + std::to_string(cellValue(90, 180)) + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(GeoRegion, NullCStringIsRefusedAndKeepsThePath)
{
    kt::TempDir dir;
    const std::string path = makeMask(dir, "m", MaskSpec());
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(path);
        // A typed pointer picks the C-string overload, which is the one under test.
        const char *none = nullptr;
        try {
            set_georegion_filename(none);
        } catch (const std::logic_error &) {
            std::cout << "refused\n";
        }
        std::cout << get_georegion(0.2f, 0.2f) << "\n";
    });
    // "refused" comes before the loading line because setting a filename loads nothing; the file
    // is read at the first lookup. That lookup also shows that the path set earlier survived the
    // refused call.
    expectCleanRun(r, "refused\n" + loadingLine(path) + std::to_string(cellValue(90, 180)) + "\n");
}

// ---- failures -----------------------------------------------------------------

TEST(GeoRegion, LookupWithoutFilenameExits)
{
    // A filename that was never set and an empty one have to end in the same way.
    const std::vector<std::function<void()>> setups = {
        [] {},
        [] { set_georegion_filename(""); },
    };
    for (size_t k = 0; k < setups.size(); ++k) {
        SCOPED_TRACE(k);
        const kt::ChildResult r = kt::runInChild([&] {
            setups[k]();
            get_georegion(0.0f, 0.0f);
            // Printed only if the lookup comes back, so the empty standard output checked below
            // also shows that the process ended inside it.
            std::cout << "returned\n";
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex(R"(--Error-- \S*geo_region\.cpp:[0-9]+ - The georegion file needs to be set\.)")))
            << r.err;
    }
}

TEST(GeoRegion, UnreadableFileRaisesTheBindingsException)
{
    kt::TempDir dir;
    // The file is never created. The loading line is still expected, so the module prints it
    // before it tries to open the file.
    const std::string path = dir.file("absent.nc");
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(path);
        try {
            get_georegion(0.0f, 0.0f);
        } catch (const netCDF::exceptions::NcException &) {
            std::cout << "NcException\n";
        }
    });
    expectCleanRun(r, loadingLine(path) + "NcException\n");
}

TEST(GeoRegion, ReadVariableAssignsOrExits)
{
    kt::TempDir dir;
    const std::string path = makeMask(dir, "m", MaskSpec());
    const kt::ChildResult r = kt::runInChild([&] {
        netCDF::NcFile file(path, netCDF::NcFile::read);
        netCDF::NcVar var;
        read_variable(file, var, "lon");
        std::cout << var.getName() << " " << var.getDim(0).getSize() << "\n";
        // The mask files name their variable "georegion", so "mask" isn't there. The missing name
        // ends the process with status 1 instead of leaving the earlier variable in place.
        read_variable(file, var, "mask");
        std::cout << "returned\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "lon 360\n");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(failureRegex("--Error--: variable mask is not found in the georegion file"))))
        << r.err;
}

// A way to spoil the default mask and the message it must produce. The name is used for the file
// and for the test, so it must be unique and made of letters, digits and underscores. The message
// is plain text; failureRegex escapes it.
struct Malformed {
    const char *name;
    std::function<void(MaskSpec &)> change;
    std::string message;
};

std::vector<Malformed> malformedMasks()
{
    const std::string dims =
        "--Error-- :  The first dimension of the georegion should be lat, the second one should be "
        "lon. The dimensions found in the geofile are: first ";
    // Where one mask breaks two rules, the expected message fixes the order of the checks. In the
    // bound messages the numbers have six significant digits, so 0.1234567 is printed as 0.123457.
    // A one-value axis is refused because the step is taken from the first two values.
    return {
        {"no_georegion", [](MaskSpec &m) { m.hasMask = false; },
         "--Error--: variable georegion is not found in the georegion file"},
        {"no_lat", [](MaskSpec &m) { m.hasLat = false; },
         "--Error--: variable lat is not found in the georegion file"},
        {"no_lon", [](MaskSpec &m) { m.hasLon = false; },
         "--Error--: variable lon is not found in the georegion file"},
        {"georegion_1d", [](MaskSpec &m) { m.maskDims = "lat"; },
         "--Error-- : The georegion variable should be a two dimensional variable."},
        {"georegion_3d", [](MaskSpec &m) { m.maskDims = "lat, lon, band"; },
         "--Error-- : The georegion variable should be a two dimensional variable."},
        {"georegion_lon_lat", [](MaskSpec &m) { m.maskDims = "lon, lat"; }, dims + "\"lon\" and second \"lat\""},
        {"georegion_lat_band", [](MaskSpec &m) { m.maskDims = "lat, band"; }, dims + "\"lat\" and second \"band\""},
        {"lat_2d", [](MaskSpec &m) { m.latDims = "lat, lon"; },
         "--Error-- : The latitude variable should be a one dimensional variable."},
        {"lon_2d", [](MaskSpec &m) { m.lonDims = "lat, lon"; },
         "--Error-- : The longitude variable should be a one dimensional variable."},
        {"lat_on_lon", [](MaskSpec &m) { m.latDims = "lon"; },
         "--Error-- : The dimension mismatch between latitude/longitude and the georegion"},
        {"lon_on_lat", [](MaskSpec &m) { m.lonDims = "lat"; },
         "--Error-- : The dimension mismatch between latitude/longitude and the georegion"},
        {"georegion_short", [](MaskSpec &m) { m.maskType = "short"; },
         "--Error-- : The datatype of the georegion should be signed byte"},
        {"georegion_ubyte", [](MaskSpec &m) { m.maskType = "ubyte"; },
         "--Error-- : The datatype of the georegion should be signed byte"},
        {"georegion_short_lat_float",
         [](MaskSpec &m) {
             // Two types are wrong at once, and the message must be about the mask: its type is
             // checked before the latitude's.
             m.maskType = "short";
             m.latType = "float";
         },
         "--Error-- : The datatype of the georegion should be signed byte"},
        {"lat_float", [](MaskSpec &m) { m.latType = "float"; },
         "--Error-- : The datatype of the latitude should be double"},
        {"lon_float", [](MaskSpec &m) { m.lonType = "float"; },
         "--Error-- : The datatype of the longitude should be double"},
        {"one_latitude", [](MaskSpec &m) { m.lat = {0.5}; },
         "--Error-- : The latitude variable should hold at least two values."},
        {"one_longitude", [](MaskSpec &m) { m.lon = {0.5}; },
         "--Error-- : The longitude variable should hold at least two values."},
        {"equal_latitudes",
         [](MaskSpec &m) {
             // The third value differs, so it is the first pair that decides. Equal values would
             // make the step 0 and leave the index undefined.
             m.lat = {10.0, 10.0, 11.0};
         },
         "--Error-- : The first two latitudes should be distinct numbers."},
        {"equal_longitudes",
         [](MaskSpec &m) {
             m.lon = {-3.0, -3.0};
         },
         "--Error-- : The first two longitudes should be distinct numbers."},
        {"nan_latitude", [](MaskSpec &m) { m.lat[0] = std::nan(""); },
         "--Error-- : The first two latitudes should be distinct numbers."},
        {"lat_min_above_max",
         [](MaskSpec &m) { m.globals = "  :geospatial_lat_min = 10.5 ;\n  :geospatial_lat_max = -10.25 ;\n"; },
         "--Error--: min_lat=10.5 is larger than max_lat=-10.25"},
        {"lon_min_above_max",
         [](MaskSpec &m) { m.globals = "  :geospatial_lon_min = 0.1234567 ;\n  :geospatial_lon_max = -5 ;\n"; },
         "--Error--: min_lon=0.123457 is larger than max_lon=-5"},
        {"two_valued_bound", [](MaskSpec &m) { m.globals = "  :geospatial_lat_min = -90., -80. ;\n"; },
         "--Error-- : The attribute geospatial_lat_min should hold one value."},
    };
}

// Found by the test framework when it describes a parameter. Without it a failure would show the
// raw bytes of the struct.
void PrintTo(const Malformed &m, std::ostream *os)
{
    *os << m.name;
}

class GeoRegionMalformed : public ::testing::TestWithParam<Malformed> {};

// Each malformed mask ends the process with its message, after closing the file.
TEST_P(GeoRegionMalformed, ExitsWithMessageAndClosesTheFile)
{
    kt::TempDir dir;
    MaskSpec m;
    GetParam().change(m);
    const std::string path = makeMask(dir, GetParam().name, m);
    const kt::ChildResult r = kt::runInChild([&] {
        g_watched_path = path;
        // Registered before the load, and exit handlers run in reverse order, so this one reports
        // after any that the lookup adds. The harness skips handlers when a child body returns
        // normally, so the line in the expected output also shows that the module itself called
        // exit.
        std::atexit(reportMaskAtExit);
        set_georegion_filename(path);
        get_georegion(0.0f, 0.0f);
        std::cout << "returned\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, loadingLine(path) + "mask open at exit: no\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(failureRegex(GetParam().message)))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Masks, GeoRegionMalformed, ::testing::ValuesIn(malformedMasks()),
                         [](const ::testing::TestParamInfo<Malformed> &info) { return info.param.name; });

} // namespace
