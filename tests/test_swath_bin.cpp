// Binning swaths: the grid's cells and edges, the enclosing box, the binner's sums and
// nearest pixels, bands written into one file, and `kelvane bin`'s messages.
#include <kelvane/swath_bin.h>

#include "test_support.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <string>
#include <vector>

using kelvane::BinGrid;
using kelvane::BinMethod;
using kelvane::BinOptions;
using kelvane::GeoBox;
using kelvane::SwathBinner;

namespace {

// Argument order is north, south, east, west, as in the fields, so the west edge comes last.
// Nothing is checked or sorted here, which lets the tests pass NaN, an east beyond 180 or a
// latitude beyond the pole.
GeoBox box(double north, double south, double east, double west)
{
    GeoBox b;
    b.north = north;
    b.south = south;
    b.east = east;
    b.west = west;
    return b;
}

// Expected origin and size of the grid for one box. firstRow and firstColumn count cells from
// latitude 0 and longitude 0 and may be negative: at 0.05 degrees, row -1800 starts at -90.
struct GridCase {
    GeoBox box;
    double resolution;
    long long firstRow;
    std::size_t rows;
    long long firstColumn;
    std::size_t columns;
};

TEST(BinGrid, EdgesAreMultiplesOfTheResolutionAroundTheBox)
{
    // The first and last index are the floor of edge / resolution. In the first case -0.01 / 0.05
    // = -0.2 gives row -1 and 10.02 / 0.05 = 200.4 gives row 200, so 202 rows. East 20.0 / 0.05 is
    // exactly 400, and as a cell owns its west edge, column 400 is needed beside 399. The global
    // box gets no such extra row at 90: the count stops at 3600.
    const GridCase cases[] = {
        {box(10.02, -0.01, 20.0, 19.97), 0.05, -1, 202, 399, 2}, // north past 10.02, east past 20 (on an edge)
        {box(90, -90, 180, -180), 0.05, -1800, 3600, -3600, 7200},
        {box(5, 0, 190, 170), 1, 0, 6, 170, 21},     // across 180, longitudes continued
        {box(1, 0, 400, 0), 0.5, 0, 3, -360, 720},   // 360 degrees or more: the globe from -180
        {box(5e300, 1e300, 10, 0), 1, 89, 1, 0, 11}, // beyond the pole: the row below it
    };
    for (const GridCase &c : cases) {
        const BinGrid g = kelvane::binGridFor(c.box, c.resolution);
        EXPECT_EQ(g.firstRow, c.firstRow) << c.box.north;
        EXPECT_EQ(g.rows, c.rows) << c.box.north;
        EXPECT_EQ(g.firstColumn, c.firstColumn) << c.box.north;
        EXPECT_EQ(g.columns, c.columns) << c.box.north;
    }
    // Rows count from firstRow = -1, so edge 202 is index 201, or 10.05. The exact comparison with
    // 201 / 20.0 is deliberate: multiplying by the inexact 0.05 may land on a neighbouring double.
    const BinGrid g = kelvane::binGridFor(box(10.02, -0.01, 20.0, 19.97), 0.05);
    EXPECT_EQ(g.latitudeEdge(202), 201 / 20.0); // 10.05 as the decimal, not 201 * 0.05
    // The centre of row 0 is the mean of its edges, -0.05 and 0.
    EXPECT_EQ(g.latitude(0), (-0.05 + 0.0) / 2);
    EXPECT_THROW(kelvane::binGridFor(box(1, 0, 1, 0), 0), std::invalid_argument);
    EXPECT_THROW(kelvane::binGridFor(box(1, 0, 1, NAN), 1), std::invalid_argument);
}

TEST(BinGrid, CellsAreHalfOpen)
{
    // 0.1 has no exact binary form, so a plain floor of a quotient can fall one cell short for a
    // point on an edge. This grid starts at -90 and -180, hence (0.1 + 90) / 0.1 = 901 and (0.1 +
    // 180) / 0.1 = 1801.
    const BinGrid global = kelvane::binGridFor(box(90, -90, 180, -180), 0.1);
    std::size_t r, c;
    ASSERT_TRUE(global.cellOf(0.1, 0.1, r, c));
    EXPECT_EQ(r, 901u); // 0.1 is the south edge of row 901, 0.1 the west edge of column 1801
    EXPECT_EQ(c, 1801u);
    ASSERT_TRUE(global.cellOf(90, 180, r, c));
    EXPECT_EQ(r, 1799u); // the pole: the last row; 180 is -180: the first column
    EXPECT_EQ(c, 0u);
    // 540 is 180 plus a full turn, so it wraps to -180 and the first column, while the south pole
    // lies on the south edge of row 0 and needs no special case.
    ASSERT_TRUE(global.cellOf(-90, 540, r, c));
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_FALSE(global.cellOf(90.5, 0, r, c));
    EXPECT_FALSE(global.cellOf(NAN, 0, r, c));
    const BinGrid across = kelvane::binGridFor(box(5, 0, 190, 170), 1);
    // The columns run from 170 to 191, so the longitude must be moved by whole turns into that
    // range first: -175.5 + 360 = 184.5, and 184.5 - 170 = 14.5 falls in column 14. Longitude 0
    // becomes 360, which is outside.
    ASSERT_TRUE(across.cellOf(0.5, -175.5, r, c));
    EXPECT_EQ(c, 14u); // 184.5 east
    EXPECT_FALSE(across.cellOf(0.5, 0, r, c));
    EXPECT_FALSE(across.cellOf(6, 175, r, c)); // north of the last edge
}

TEST(EnclosingBox, AcrossTheMeridianWhenNarrower)
{
    // Longitudes lie on a circle, so the box should leave out the widest gap. Folding 185..190 to
    // -175..-170 would give a box 354 degrees wide, against 20 for 170..190. The box with a NaN
    // edge takes no part; otherwise its 0 would stretch the result.
    GeoBox b = kelvane::enclosingBox({box(10, 0, 179, 170), box(5, -5, 190, 185), box(NAN, 0, 0, 0)});
    EXPECT_EQ(b.west, 170);
    EXPECT_EQ(b.east, 190);
    EXPECT_EQ(b.north, 10);
    EXPECT_EQ(b.south, -5);
    // The gap from 10 to 90 is 80 degrees and the one from 100 round to 360 is 260, so the result
    // spans 0 to 100 and covers the smaller gap.
    b = kelvane::enclosingBox({box(1, 0, 10, 0), box(1, 0, 100, 90)});
    EXPECT_EQ(b.west, 0);
    EXPECT_EQ(b.east, 100);
    b = kelvane::enclosingBox({box(1, 0, 180, -180)});
    EXPECT_EQ(b.east - b.west, 360);
    EXPECT_TRUE(std::isnan(kelvane::enclosingBox({}).north));
}

// Pixels given directly: sums per cell, a granule twice, merging, and the nearest pixel.
TEST(SwathBinner, SumsMergesAndNearest)
{
    const BinGrid g = kelvane::binGridFor(box(2, 0, 2, 0), 1); // 3 x 3 cells of 1 degree
    // Pixels 0 and 1 fall in cell 0 and pixel 2 in cell 3, which is row 1, column 0 of three
    // columns. The other three must leave no trace: a NaN latitude, a NaN value and a latitude of
    // 100.
    const double lats[] = {0.5, 0.2, 1.5, NAN, 0.5, 100};
    const double lons[] = {0.5, 0.9, 0.5, 0, 0.5, 0};
    const double values[] = {1, 3, 10, 7, NAN, 5};
    SwathBinner b(g, {"/geophysical_data/x"}, BinOptions());
    EXPECT_EQ(b.variables()[0].name, "x");
    b.addPixels(0, lats, lons, values, 6);
    EXPECT_EQ(b.counts(0)[0], 2);
    EXPECT_EQ(b.sums(0)[0], 4);
    // Cell 0 holds 1 and 3: count 2, sum 4, squares 1 + 9 = 10. The deviation divides by the
    // count, sqrt(10 / 2 - 2 * 2) = 1; dividing by count - 1 would give about 1.41.
    EXPECT_EQ(b.sumSquares(0)[0], 10);
    EXPECT_EQ(b.mean(0, 0), 2);
    EXPECT_EQ(b.stddev(0, 0), 1);
    EXPECT_EQ(b.mean(0, 3), 10);
    EXPECT_TRUE(std::isnan(b.mean(0, 1)));
    SwathBinner twice(g, {"x"}, BinOptions());
    twice.addPixels(0, lats, lons, values, 6);
    // Merging adds counts and sums, so the same pixels twice double the count to 4 and leave the
    // mean at 8 / 4 = 2.
    twice.merge(b);
    EXPECT_EQ(twice.counts(0)[0], 4);
    EXPECT_EQ(twice.mean(0, 0), b.mean(0, 0));
    // Binners can be merged when their variables agree; a differing list throws. The next line
    // rejects two paths with the same last part, since both would be called x.
    EXPECT_THROW(twice.merge(SwathBinner(g, {"x", "y"}, BinOptions())), std::invalid_argument);
    EXPECT_THROW(SwathBinner(g, {"a/x", "b/x"}, BinOptions()), std::invalid_argument);

    BinOptions nearest;
    nearest.method = BinMethod::Nearest;
    nearest.radiusMetres = 30000; // about 0.27 degrees
    SwathBinner n(g, {"x"}, nearest);
    n.addPixels(0, lats, lons, values, 6);
    EXPECT_EQ(n.mean(0, 0), 1); // the centre (0.5, 0.5) itself: pixel 0 (pixel 4 ties, later)
    EXPECT_EQ(n.mean(0, 3), 10);
    EXPECT_TRUE(std::isnan(n.mean(0, 1))); // (0.5, 1.5): 0.6 degrees from the nearest
    // The nearest method keeps one pixel per cell, so there is no spread to report and the
    // deviation is NaN even where a value was found.
    EXPECT_TRUE(std::isnan(n.stddev(0, 0)));
    nearest.radiusMetres = 0;
    EXPECT_THROW(SwathBinner(g, {"x"}, nearest), std::invalid_argument);
}

// The count must equal the variable's full size, because nc_get_var_float writes the whole
// variable into the buffer whatever the vector's length. The checks are EXPECT, so after a failure
// the function still returns, with zeros if nothing was read.
std::vector<float> readFloats(const std::string &path, const char *name, std::size_t count)
{
    int ncid = -1, varid = -1;
    std::vector<float> values(count);
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(ncid, name, &varid), NC_NOERR);
    EXPECT_EQ(nc_get_var_float(ncid, varid, values.data()), NC_NOERR);
    nc_close(ncid);
    return values;
}

// A file written in two bands holds what one band of the whole grid gives.
TEST(BinnedFile, BandsMakeTheWholeGrid)
{
    kt::TempDir dir;
    const BinGrid g = kelvane::binGridFor(box(3.5, 0, 2.5, 0), 1); // 4 x 3 cells
    std::vector<double> lats, lons, values;
    // The remainders keep latitudes below 4 and longitudes below 3, so all 200 pixels lie inside
    // the 4 x 3 grid, which the total at the end relies on.
    for (int k = 0; k < 200; ++k) {
        lats.push_back(std::fmod(k * 0.37, 4.0));
        lons.push_back(std::fmod(k * 0.53, 3.0));
        values.push_back(k * 0.25);
    }
    // The list holds row boundaries, each neighbouring pair making one half-open band: {0, 3, 4}
    // writes rows 0 to 2, then row 3. Every band is offered all pixels and must drop those outside
    // its rows, or counts would repeat.
    const auto write = [&](const std::string &path, const std::vector<std::size_t> &bands) {
        // This binner receives no pixels; it supplies the variable descriptions the file needs
        // before the first band exists.
        SwathBinner first(g, {"v"}, BinOptions(), 0, 1);
        kelvane::BinnedFile file(path, g, first.variables(), BinMethod::Mean, {"memory"});
        for (std::size_t k = 0; k + 1 < bands.size(); ++k) {
            SwathBinner band(g, {"v"}, BinOptions(), bands[k], bands[k + 1]);
            band.addPixels(0, lats.data(), lons.data(), values.data(), values.size());
            file.write(band);
        }
        file.close();
    };
    write(dir.file("whole.nc"), {0, 4});
    write(dir.file("bands.nc"), {0, 3, 4});
    for (const char *name : {"v", "v_count", "v_stddev"})
        EXPECT_EQ(readFloats(dir.file("whole.nc"), name, 12), readFloats(dir.file("bands.nc"), name, 12)) << name;
    // The comparison above would also pass if both files lost the same pixels, so the counts must
    // add up to the 200 pixels given.
    const std::vector<float> counts = readFloats(dir.file("whole.nc"), "v_count", 12);
    double total = 0;
    for (float c : counts) total += c;
    EXPECT_EQ(total, 200);
}

// Nearest in several threads gives the one thread's values and distances, ties included.
TEST(SwathBinner, NearestInThreadsIsNearestInOne)
{
    kt::TempDir dir;
    const std::string swath = dir.file("swath.nc");
    ASSERT_EQ(kt::runCommand(std::string(kt::python3) + " " KT_SOURCE_DIR "/python/make_swath.py " + swath +
                             " 10 30 60 90 70 2")
                  .status,
              0);
    const BinGrid g = kelvane::binGridFor(box(13, 9, 34, 29), 0.02);
    BinOptions nearest;
    nearest.method = BinMethod::Nearest;
    nearest.radiusMetres = 4000;
    SwathBinner one(g, {"geophysical_data/chl", "geophysical_data/sst"}, nearest);
    SwathBinner three(g, {"geophysical_data/chl", "geophysical_data/sst"}, nearest);
    one.addGranule(swath);
    three.addGranule(swath, 3);
    one.addGranule(swath); // the same granule again: ties with itself, the first kept
    three.addGranule(swath, 3);
    std::size_t found = 0;
    for (std::size_t v = 0; v < 2; ++v) {
        const std::vector<double> &a = one.nearestValues(v), &b = three.nearestValues(v);
        for (std::size_t k = 0; k < a.size(); ++k) {
            // NaN is unequal to itself, so a cell without a pixel in both results needs its own
            // test. The distances below are compared as whole vectors with no such allowance.
            EXPECT_TRUE(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))) << k;
            found += !std::isnan(a[k]);
        }
        EXPECT_EQ(one.nearestDistances(v), three.nearestDistances(v));
    }
    // Guards against an empty success: two results full of NaN would agree as well.
    EXPECT_GT(found, 1000u);
    EXPECT_EQ(three.variables()[0].units, "mg m^-3");
}

// One command line with its expected outcome. Status 2 goes with a mistaken option and the hint
// about --help, status 1 with a failure over the data or its variables.
struct CommandCase {
    const char *arguments; // after "kelvane bin SWATH"
    int status;
    const char *err; // SWATH stands for the swath's path
};

// What the command says, exactly.
TEST(BinCommand, StatusAndMessages)
{
    kt::TempDir dir;
    const std::string swath = dir.file("swath.nc");
    ASSERT_EQ(kt::runCommand(std::string(kt::python3) + " " KT_SOURCE_DIR "/python/make_swath.py " + swath +
                             " 0 20 90 30 20 3")
                  .status,
              0);
    const CommandCase cases[] = {
        {"-v geophysical_data/sst -r 0.1 -o OUT", 0, ""},
        {"-v geophysical_data/sst -r 0.1 --radius 10 -o OUT", 2,
         "kelvane bin: --radius: applies to --method nearest only\nRun 'kelvane bin --help' for more "
         "information.\n"},
        {"-v geophysical_data/sst -r -1 -o OUT", 2,
         "kelvane bin: --resolution: expected a positive number of degrees\nRun 'kelvane bin --help' for more "
         "information.\n"},
        {"-v geophysical_data/none -r 0.1 -o OUT", 1, "kelvane: SWATH has no variable geophysical_data/none\n"},
        {"-v geophysical_data/sst,other/sst -r 0.1 --box 1 0 21 20 -o OUT", 1,
         "kelvane: two variables named sst (geophysical_data/sst and other/sst): the output names each by the "
         "last part of its path\n"},
    };
    for (const CommandCase &c : cases) {
        std::string arguments = c.arguments;
        // Every case must contain OUT, since replace throws if find returns npos. SWATH is
        // optional in the message and is therefore looked for first.
        arguments.replace(arguments.find("OUT"), 3, dir.file("out.nc"));
        const kt::ChildResult r = kt::runCommand(std::string(KT_KELVANE) + " bin " + swath + " " + arguments);
        std::string err = c.err;
        if (err.find("SWATH") != std::string::npos) err.replace(err.find("SWATH"), 5, swath);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
        EXPECT_EQ(r.err, err) << c.arguments;
    }
    // Not a swath: a grid.
    const std::string grid = dir.file("grid.nc");
    // The coordinates here are one-dimensional, lat(lat) and lon(lon), so v has no position for
    // each pixel and must be refused although the file is valid.
    kt::writeFile(dir.file("grid.cdl"), "netcdf g { dimensions: lat = 2 ; lon = 2 ; variables: float lat(lat) ; "
                                        "lat:units = \"degrees_north\" ; float lon(lon) ; lon:units = "
                                        "\"degrees_east\" ; float v(lat, lon) ; data: lat = 0, 1 ; lon = 0, 1 ; "
                                        "v = 1, 2, 3, 4 ; }");
    ASSERT_EQ(kt::runCommand(std::string(kt::ncgen) + " -4 -o " + grid + " " + dir.file("grid.cdl")).status, 0);
    const kt::ChildResult r =
        kt::runCommand(std::string(KT_KELVANE) + " bin " + grid + " -v v -r 1 -o " + dir.file("out.nc"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelvane: " + grid + ": v is not a swath (no 2-D latitude and longitude on its dimensions)\n");
}

} // namespace
