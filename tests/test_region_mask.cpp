// Tests of kelvane::RegionMask: the same answers as get_georegion (run in a child process of
// its own, since that module keeps one mask per process) on the sample mask and on random
// masks, several masks and any variable name in one process, tiles, threads and refusals.
#include <kelvane/region_mask.h>

#include <kelvane/geo_region.h>
#include <kelvane/grid_sampler.h>
#include "test_support.h"

#include <gtest/gtest.h>

#include <netcdf.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kt::shellQuote;
using Cause = kelvane::RegionMaskError::Cause;

// Turns a netCDF status into an exception, so a helper stops at the first failed call and the test
// fails with the library's own text, instead of going on with a half-written file.
void check(int status)
{
    if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

// A mask file: centres from latFirst/lonFirst in steps of latStep/lonStep, the codes row by
// row, and the geospatial attributes that are not NaN.
struct MaskFile {
    // The defaults cover the globe in 1-degree cells, with centres from -89.5 to 89.5 and from
    // -179.5 to 179.5. A negative step makes an axis run from north to south or from east to west.
    double latFirst = -89.5, latStep = 1.0, lonFirst = -179.5, lonStep = 1.0;
    std::size_t rows = 180, columns = 360;
    // When given, there must be rows * columns codes, since the write below takes that many from
    // the vector without knowing its length.
    std::vector<signed char> codes;          // empty: code(i, j)
    double bounds[4] = {NAN, NAN, NAN, NAN}; // lat min, lat max, lon min, lon max
    std::string variable = "georegion", group, latName = "lat", lonName = "lon";
    nc_type maskType = NC_BYTE, latType = NC_DOUBLE;
    bool latCoordinate = true;
    std::size_t chunks[2] = {0, 0};                             // 0: contiguous
    // _FillValue is the exception: writeMask stores it as a signed byte, so its value must lie
    // between -128 and 127.
    std::vector<std::pair<std::string, double>> maskAttributes; // double attributes of the mask

    // Never 0, different from each neighbour, and of both signs.
    static signed char code(std::size_t i, std::size_t j)
    {
        // The sum runs from 1 to 250 and the cast takes what is above 127 to the negative side:
        // cell (0, 0) gives 1, cell (8, 0) gives 249, which becomes -7. As 0 is also the answer
        // outside a mask, a code of 0 here could not be told from a miss.
        return static_cast<signed char>(1 + (i * 31 + j * 17) % 250);
    }
};

// Dimensions, variables and attributes are defined before the first data are written. A netCDF-4
// file leaves define mode by itself at that first write, so there is no nc_enddef.
void writeMask(const std::string &path, const MaskFile &m)
{
    int ncid = -1, group = -1, dims[2], lat = -1, lon = -1, mask = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    check(nc_def_dim(ncid, m.latName.c_str(), m.rows, &dims[0]));
    check(nc_def_dim(ncid, m.lonName.c_str(), m.columns, &dims[1]));
    if (m.latCoordinate) check(nc_def_var(ncid, m.latName.c_str(), m.latType, 1, &dims[0], &lat));
    check(nc_def_var(ncid, m.lonName.c_str(), NC_DOUBLE, 1, &dims[1], &lon));
    group = ncid;
    // The dimensions and coordinates stay in the root group even when the mask goes into a group
    // of its own; netCDF-4 lets a group use the dimensions of its parents.
    if (!m.group.empty()) check(nc_def_grp(ncid, m.group.c_str(), &group));
    check(nc_def_var(group, m.variable.c_str(), m.maskType, 2, dims, &mask));
    if (m.chunks[0] > 0) check(nc_def_var_chunking(group, mask, NC_CHUNKED, m.chunks));
    for (const auto &[name, value] : m.maskAttributes) {
        // netCDF demands that _FillValue has the type of its variable, so a double would be
        // refused on a byte mask. The other attributes may be doubles whatever the type of the
        // mask.
        if (name == "_FillValue") {
            const signed char fill = static_cast<signed char>(value);
            check(nc_put_att_schar(group, mask, name.c_str(), NC_BYTE, 1, &fill));
        } else {
            check(nc_put_att_double(group, mask, name.c_str(), NC_DOUBLE, 1, &value));
        }
    }
    const char *const names[] = {"geospatial_lat_min", "geospatial_lat_max", "geospatial_lon_min",
                                 "geospatial_lon_max"};
    for (int k = 0; k < 4; ++k)
        if (!std::isnan(m.bounds[k]))
            check(nc_put_att_double(ncid, NC_GLOBAL, names[k], NC_DOUBLE, 1, &m.bounds[k]));
    std::vector<double> lats(m.rows), lons(m.columns);
    // Multiplied out from the first centre rather than added up step by step, so rounding errors
    // do not grow along the axis for steps such as 0.1.
    for (std::size_t i = 0; i < m.rows; ++i) lats[i] = m.latFirst + m.latStep * double(i);
    for (std::size_t j = 0; j < m.columns; ++j) lons[j] = m.lonFirst + m.lonStep * double(j);
    std::vector<signed char> codes = m.codes;
    if (codes.empty())
        for (std::size_t i = 0; i < m.rows; ++i)
            for (std::size_t j = 0; j < m.columns; ++j) codes.push_back(MaskFile::code(i, j));
    // The library converts the doubles to the type of the variable, which is how a mask with float
    // latitudes gets its coordinates.
    if (m.latCoordinate) check(nc_put_var_double(ncid, lat, lats.data()));
    check(nc_put_var_double(ncid, lon, lons.data()));
    // A mask of another type gets no codes; it serves to test that its type is refused.
    if (m.maskType == NC_BYTE) check(nc_put_var_schar(group, mask, codes.data()));
    // Closing writes out what is still buffered, so it must come before the mask or a child
    // process opens the path.
    check(nc_close(ncid));
}

// Floats, because a float widens to a double without change: the float and double lookups then get
// the very same position, even next to a cell boundary.
struct Position {
    float lat, lon;
};

// get_georegion's answers at `positions`, from a child process that loads `path`.
std::vector<int> georegionAnswers(const std::string &path, const std::vector<Position> &positions)
{
    // The child's standard output carries the answers back, one on a line, after the line that
    // get_georegion's module prints when it loads the file.
    const kt::ChildResult r = kt::runInChild([&] {
        set_georegion_filename(path);
        for (const Position &p : positions) std::cout << get_georegion(p.lat, p.lon) << "\n";
    });
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. After a crash the list is short, which the caller's size check catches.
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string loading;
    // The loading line is taken off first; otherwise reading integers would stop at its text and
    // give no codes.
    std::getline(lines, loading);
    EXPECT_EQ(loading, "Loading the georegion file: " + path);
    std::vector<int> codes;
    for (int code = 0; lines >> code;) codes.push_back(code);
    EXPECT_EQ(codes.size(), positions.size());
    return codes;
}

// The mask's answers, one position at a time, in bulk from floats and in bulk from doubles;
// all three must agree.
std::vector<int> maskAnswers(const kelvane::RegionMask &mask, const std::vector<Position> &positions)
{
    const std::size_t n = positions.size();
    std::vector<float> lats(n), lons(n);
    std::vector<double> latsD(n), lonsD(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The assignment passes through the float, so the double holds the rounded value and not a
        // more precise one.
        latsD[k] = lats[k] = positions[k].lat;
        lonsD[k] = lons[k] = positions[k].lon;
    }
    std::vector<std::int8_t> fromFloats(n), fromDoubles(n);
    mask.lookupMany(lats.data(), lons.data(), n, fromFloats.data());
    mask.lookupMany(latsD.data(), lonsD.data(), n, fromDoubles.data());
    std::vector<int> codes(n);
    for (std::size_t k = 0; k < n; ++k) {
        codes[k] = mask.lookup(latsD[k], lonsD[k]);
        // The first disagreement ends the loop, so one fault does not print thousands of lines.
        // The codes after it stay 0, but the test has failed by then.
        if (codes[k] != fromFloats[k] || codes[k] != fromDoubles[k]) {
            ADD_FAILURE() << "lookup and lookupMany differ at " << lats[k] << " " << lons[k];
            break;
        }
    }
    return codes;
}

void expectSameAnswers(const std::string &path, const kelvane::RegionMask &mask,
                       const std::vector<Position> &positions)
{
    const std::vector<int> expected = georegionAnswers(path, positions);
    const std::vector<int> got = maskAnswers(mask, positions);
    // The loop below indexes both lists, so unequal lengths must stop here. ASSERT leaves this
    // function alone; the test that called it goes on.
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differences = 0;
    // The count goes up for each difference, while the message is limited to the first five; the
    // total is reported at the end.
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k] != expected[k] && ++differences <= 5)
            ADD_FAILURE() << "at " << positions[k].lat << " " << positions[k].lon << ": " << got[k]
                          << ", get_georegion " << expected[k];
    EXPECT_EQ(differences, 0u);
}

// Positions over and around a mask: uniform ones, centres, cell boundaries (exact halves),
// the outermost edges, and some that are not numbers.
std::vector<Position> positionsAround(const MaskFile &m, std::size_t count, std::mt19937 &random)
{
    // With a negative step the last centre is the lower one, hence the min and max below. One
    // whole step is added on both sides, so some positions fall outside the mask.
    const double latEnd = m.latFirst + m.latStep * double(m.rows - 1);
    const double latLo = std::min(m.latFirst, latEnd) - std::fabs(m.latStep);
    const double latHi = std::max(m.latFirst, latEnd) + std::fabs(m.latStep);
    std::uniform_real_distribution<double> lat(latLo, latHi), lon(-400.0, 400.0), unit(0.0, 1.0);
    // These count half steps from the first centre: even numbers are centres, odd ones are
    // boundaries. On the default mask, -1 is the outer edge at -90 and 1 is the boundary at -89.
    // The ranges go on past both outer edges.
    std::uniform_int_distribution<long> row(-2, long(m.rows) * 2 + 2), column(-2, long(m.columns) * 2 + 2);
    std::vector<Position> positions;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t k = 0; k < count; ++k) {
        const double kind = unit(random);
        if (kind < 0.5) {
            positions.push_back({float(lat(random)), float(lon(random))});
        } else {
            // Centres and boundaries: half steps from the first centre, maybe a turn away.
            const double la = m.latFirst + m.latStep * double(row(random)) / 2;
            // The cut-off product is 0, 1 or 2, so the turn is -360, 0 or 360 degrees and the same
            // cell is also asked for in another longitude convention.
            const double turn = 360.0 * double(long(unit(random) * 3) - 1);
            const double lo = m.lonFirst + m.lonStep * double(column(random)) / 2 + turn;
            positions.push_back({float(la), float(lo)});
        }
    }
    // Two positions come on top of count, with a NaN in one coordinate at a time, so that a check
    // of just one of them would show.
    positions.push_back({nan, 0.0f});
    positions.push_back({0.0f, nan});
    return positions;
}

// Runs the sample program again on each call, writing into dir. It throws on failure because it
// has to return a path and cannot use ASSERT.
std::string sampleMask(const kt::TempDir &dir)
{
    const kt::ChildResult r = kt::runCommand(shellQuote(KT_MAKE_SAMPLES) + " " + shellQuote(dir.path()));
    if (r.status != 0) throw std::runtime_error("kelvane_make_samples failed: " + r.err);
    return dir.file("sample_mask.nc");
}

// The sample mask without its geospatial bounds attributes.
std::string sampleMaskWithoutBounds(const kt::TempDir &dir)
{
    const std::string path = dir.file("sample_mask_unbounded.nc");
    const kt::ChildResult r = kt::runCommand("cp " + shellQuote(sampleMask(dir)) + " " + shellQuote(path));
    if (r.status != 0) throw std::runtime_error(r.err);
    int ncid = -1;
    check(nc_open(path.c_str(), NC_WRITE, &ncid));
    // Deleting attributes belongs to define mode; nc_close ends that mode and saves the change. If
    // one of the four attributes were absent, check would throw, so the file is known to have lost
    // all four.
    check(nc_redef(ncid));
    for (const char *name : {"geospatial_lat_min", "geospatial_lat_max", "geospatial_lon_min", "geospatial_lon_max"})
        check(nc_del_att(ncid, NC_GLOBAL, name));
    check(nc_close(ncid));
    return path;
}

// ---- the same answers as get_georegion ---------------------------------------------------

TEST(RegionMask, SampleMaskAnswersAsGeoregion)
{
    kt::TempDir dir;
    std::mt19937 random(30);
    MaskFile layout; // the sample mask's layout: 1-degree cells over the globe
    // Both files are made before the first mask is opened, as the braced list is evaluated in full
    // first. That matters because the second call runs the sample program again in the same
    // directory.
    for (const std::string &path : {sampleMask(dir), sampleMaskWithoutBounds(dir)}) {
        SCOPED_TRACE(path);
        const kelvane::RegionMask mask(path);
        EXPECT_FALSE(mask.tiled());
        EXPECT_EQ(mask.rows(), 180u);
        EXPECT_EQ(mask.columns(), 360u);
        // One byte per cell, 64800 in all: a mask held whole is counted in full from the start.
        EXPECT_EQ(mask.cachedBytes(), 180u * 360u);
        std::vector<Position> positions = positionsAround(layout, 5000, random);
        // Picked by hand for what random draws seldom hit: the edges at 90 and 180 themselves, a
        // tenth of a degree to both sides of them, and the outermost centres.
        for (float lon : {-180.0f, -179.9f, -179.5f, 0.0f, 179.5f, 179.9f, 180.0f, 180.1f})
            for (float lat : {-90.1f, -90.0f, -89.9f, -89.5f, 0.0f, 45.0f, 89.5f, 89.9f, 90.0f, 90.1f})
                positions.push_back({lat, lon});
        expectSameAnswers(path, mask, positions);
    }
}

// A mask without bounds attributes reaches the outer edges of its outermost cells, as the grid
// sampler reads the same cells; before, the outer half of each edge cell answered 0.
TEST(RegionMask, MaskWithoutBoundsReachesItsCellEdges)
{
    kt::TempDir dir;
    const std::string path = sampleMaskWithoutBounds(dir);
    const kelvane::RegionMask mask(path);
    // The outermost centres are at -89.5 and 89.5, and half a step more gives the edge. These
    // numbers are exact in binary, so EXPECT_EQ can be used.
    EXPECT_EQ(mask.latitudeMin(), -90.0);
    EXPECT_EQ(mask.latitudeMax(), 90.0);
    EXPECT_EQ(mask.longitudeMin(), -180.0);
    EXPECT_EQ(mask.longitudeMax(), 180.0);
    const kelvane::GridSampler sampler(path, "georegion");
    const std::vector<Position> edges = {{0.0f, 179.9f}, {89.9f, 0.0f}, {-89.9f, 0.0f}, {0.0f, -179.9f}};
    // The codes are written out, so a mistake shared by the mask and get_georegion would still
    // show. Each position lies in the outer half of an edge cell, such as 179.9 beyond the centre
    // at 179.5.
    const std::vector<int> expected = {1, 2, 3, 1};
    EXPECT_EQ(georegionAnswers(path, edges), expected);
    EXPECT_EQ(maskAnswers(mask, edges), expected);
    for (std::size_t k = 0; k < edges.size(); ++k)
        EXPECT_EQ(sampler.sample(kelvane::SampleMethod::Nearest, edges[k].lat, edges[k].lon), expected[k]);
}

// Random layouts (steps, directions, conventions, bounds attributes, codes): 10^5 positions
// in all.
TEST(RegionMask, RandomMasksAnswerAsGeoregion)
{
    kt::TempDir dir;
    std::mt19937 random(20261221);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> anyCode(-128, 127);
    // 0.1 and 1/3 have no exact binary form, so their cell boundaries test that both readers round
    // the same way; the others, from 0.25 to 2.5, are exact.
    const double steps[] = {0.25, 0.5, 1.0, 1.5, 2.5, 0.1, 1.0 / 3};
    for (int k = 0; k < 10; ++k) {
        MaskFile m;
        m.latStep = steps[random() % 7] * (unit(random) < 0.3 ? -1 : 1);
        m.lonStep = steps[random() % 7] * (unit(random) < 0.3 ? -1 : 1);
        // Two at least, because a mask with a single row is refused.
        m.rows = 2 + random() % 150;
        m.columns = 2 + random() % 300;
        m.latFirst = -80.0 + unit(random) * 60.0;
        // Starts between -180 and 20 or between 0 and 200, so both longitude conventions occur,
        // and wide masks run across the point where one turn ends.
        m.lonFirst = (unit(random) < 0.5 ? -180.0 : 0.0) + unit(random) * 200.0;
        for (std::size_t c = 0; c < m.rows * m.columns; ++c)
            m.codes.push_back(static_cast<signed char>(anyCode(random)));
        for (double &bound : m.bounds) bound = NAN;
        if (unit(random) < 0.4) {
            // Bounds a little inside or outside the cells, each given or not.
            const double latEnd = m.latFirst + m.latStep * double(m.rows - 1);
            const double lonEnd = m.lonFirst + m.lonStep * double(m.columns - 1);
            const double ends[4] = {std::min(m.latFirst, latEnd), std::max(m.latFirst, latEnd),
                                    std::min(m.lonFirst, lonEnd), std::max(m.lonFirst, lonEnd)};
            // Even indexes are minima and odd ones maxima, so the sign points outwards. The shift
            // from the outermost centre runs from 0.04 degrees inwards to 1.96 outwards: a draw of
            // 0.5 moves it out by 0.96.
            for (int b = 0; b < 4; ++b)
                if (unit(random) < 0.7) m.bounds[b] = ends[b] + (b % 2 ? 1 : -1) * (unit(random) * 2.0 - 0.04);
        }
        const std::string path = dir.file("random" + std::to_string(k) + ".nc");
        writeMask(path, m);
        SCOPED_TRACE(path);
        kelvane::RegionMaskOptions options;
        // One byte less than the mask needs is enough to force tiles. This takes the masks 2, 5
        // and 8 through the other way of reading, against the same expected answers.
        if (k % 3 == 2) options.memoryBudget = m.rows * m.columns - 1; // tiled
        const kelvane::RegionMask mask(path, options);
        EXPECT_EQ(mask.tiled(), k % 3 == 2);
        expectSameAnswers(path, mask, positionsAround(m, 10000, random));
    }
}

// ---- what get_georegion cannot do ----------------------------------------------------

TEST(RegionMask, SeveralMasksAndAnyVariableName)
{
    kt::TempDir dir;
    MaskFile basins;
    basins.variable = "basins";
    basins.group = "masks";
    basins.latName = "latitude";
    basins.lonName = "longitude";
    basins.latType = NC_FLOAT; // coordinates of any numeric type
    basins.rows = 18;
    basins.columns = 36;
    // The 18 rows run from 85 down to -85 and the 36 columns from 5 to 355, so this mask counts
    // longitudes from 0 to 360 while the second one counts from -180 to 180.
    basins.latFirst = 85.0; // 10-degree cells, north to south
    basins.latStep = -10.0;
    basins.lonFirst = 5.0;
    basins.lonStep = 10.0;
    writeMask(dir.file("basins.nc"), basins);
    writeMask(dir.file("m.nc"), MaskFile());

    kelvane::RegionMaskOptions options;
    options.variable = "/masks/basins";
    const kelvane::RegionMask first(dir.file("basins.nc"), options);
    // Opened while the first is still in use: the lookups below go to both in turn, so state
    // shared between masks would give wrong codes.
    const kelvane::RegionMask second(dir.file("m.nc"));
    EXPECT_EQ(first.lookup(84.0, 6.0), MaskFile::code(0, 0));
    EXPECT_EQ(first.lookup(-90.0, -0.1), MaskFile::code(17, 35)); // 359.9 in the mask's convention
    // Row 8 has its centre at 5 and covers 0 to 10, so latitude 0.2 belongs to it; longitude 0 is
    // the western edge of column 0.
    EXPECT_EQ(first.lookup(0.2, 0.0), MaskFile::code(8, 0));
    EXPECT_EQ(second.lookup(0.2, 0.2), MaskFile::code(90, 180));
    EXPECT_EQ(first.latitudeMin(), -90.0);
    EXPECT_EQ(first.longitudeMax(), 360.0);
    options.variable = "masks/basins"; // without the leading slash
    EXPECT_EQ(kelvane::RegionMask(dir.file("basins.nc"), options).lookup(84.0, 6.0), MaskFile::code(0, 0));
}

// A mask larger than the budget is read in tiles that stay within it, with the whole mask's
// answers; a chunked mask's tiles hold whole chunks.
TEST(RegionMask, TiledMaskStaysWithinItsBudget)
{
    kt::TempDir dir;
    MaskFile m;
    m.chunks[0] = 30;
    m.chunks[1] = 60;
    writeMask(dir.file("chunked.nc"), m);
    const kelvane::RegionMask whole(dir.file("chunked.nc"));
    kelvane::RegionMaskOptions options;
    // 32768 bytes against the 64800 of the whole mask, so tiles are needed; a chunk takes 30 * 60
    // = 1800 bytes, so many fit at once.
    options.memoryBudget = 32 << 10;
    const kelvane::RegionMask tiled(dir.file("chunked.nc"), options);
    ASSERT_TRUE(tiled.tiled());
    std::mt19937 random(5);
    const std::vector<Position> positions = positionsAround(m, 5000, random);
    EXPECT_EQ(maskAnswers(tiled, positions), maskAnswers(whole, positions));
    // Without this the limit below would also hold for a mask that counted nothing. Both are
    // checked after lookups all over the globe, when tiles have had to make room.
    EXPECT_GT(tiled.cachedBytes(), 0u);
    EXPECT_LE(tiled.cachedBytes(), options.memoryBudget);
}

// Threads answering from one mask at once get what one thread gets, on a mask held whole and
// on a tiled one (positions in a box of some tiles, which the threads share).
TEST(RegionMask, ThreadsShareOneMask)
{
    kt::TempDir dir;
    MaskFile m;
    writeMask(dir.file("m.nc"), m);
    std::mt19937 random(8);
    // The box crosses longitude 180, so the threads need tiles from both ends of the rows, and all
    // of them work on the same few.
    std::uniform_real_distribution<double> lat(-5.0, 5.0), lon(170.0, 190.0);
    std::vector<double> lats, lons;
    for (int k = 0; k < 20000; ++k) {
        lats.push_back(lat(random));
        lons.push_back(lon(random));
    }
    // The first budget holds the 64800 bytes of the mask whole; the second falls just short of
    // them and brings in the tiles with their shared cache.
    for (const std::size_t budget : {std::size_t(256) << 20, std::size_t(60000)}) {
        kelvane::RegionMaskOptions options;
        options.memoryBudget = budget;
        const kelvane::RegionMask mask(dir.file("m.nc"), options);
        EXPECT_EQ(mask.tiled(), budget < 180 * 360);
        // The reference comes from one thread on the same mask, before the others start.
        std::vector<std::int8_t> alone(lats.size());
        mask.lookupMany(lats.data(), lons.data(), lats.size(), alone.data());
        // Every thread has a vector of its own, sized beforehand, so the mask is the one thing
        // they share and the results need no lock.
        std::vector<std::vector<std::int8_t>> each(8, std::vector<std::int8_t>(lats.size()));
        std::vector<std::thread> threads;
        // codes refers to an element of each, which is not resized while the threads run, so a
        // thread keeps writing to its own vector after the loop has moved on.
        for (auto &codes : each)
            threads.emplace_back([&] { mask.lookupMany(lats.data(), lons.data(), lats.size(), codes.data()); });
        // Joined before the results are read, and before mask goes out of scope at the end of the
        // pass.
        for (auto &t : threads) t.join();
        for (const auto &codes : each) EXPECT_EQ(codes, alone);
    }
}

// A packed mask gives its physical values, as netCDF4-python reads them: the fill gives 0.
TEST(RegionMask, PackedMaskGivesPhysicalCodes)
{
    kt::TempDir dir;
    MaskFile m;
    m.rows = 4;
    m.columns = 4;
    m.latFirst = -67.5;
    m.latStep = 45.0;
    m.lonFirst = -135.0;
    m.lonStep = 90.0;
    m.codes = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, -128, 6, 7, 8, 9};
    // The offset turns -5 into 5 and 0 into 10. The fill of -128 must be recognised before the
    // offset is added, or its cell would give -118, which would pass for a real code.
    m.maskAttributes = {{"add_offset", 10.0}, {"_FillValue", -128}};
    writeMask(dir.file("packed.nc"), m);
    // The mask has 16 cells, so a budget of 8 bytes forces tiles and unpacking is tested on both
    // ways of reading.
    for (const std::size_t budget : {std::size_t(256) << 20, std::size_t(8)}) {
        kelvane::RegionMaskOptions options;
        options.memoryBudget = budget;
        const kelvane::RegionMask mask(dir.file("packed.nc"), options);
        EXPECT_TRUE(mask.packed());
        std::vector<int> codes;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) codes.push_back(mask.lookup(-67.5 + 45.0 * i, -135.0 + 90.0 * j));
        EXPECT_EQ(codes, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 16, 17, 18, 19}));
    }
    // Packed values that are not codes are refused: at once when the mask is read whole, at
    // the lookup that reads their tile otherwise.
    m.maskAttributes = {{"scale_factor", 0.5}};
    // The first code, -5, becomes -2.5 at half scale. As it is the first cell, it is the one the
    // message names.
    writeMask(dir.file("halves.nc"), m);
    const std::string message = dir.file("halves.nc") +
                                ": georegion holds the packed value -2.5, which is not a region code (an integer from "
                                "-128 to 127)";
    try {
        kelvane::RegionMask mask(dir.file("halves.nc"));
        ADD_FAILURE() << "accepted";
    } catch (const kelvane::RegionMaskError &e) {
        EXPECT_EQ(e.cause(), Cause::Layout);
        EXPECT_EQ(std::string(e.what()), message);
    }
    kelvane::RegionMaskOptions tiny;
    tiny.memoryBudget = 8;
    // Must succeed, unlike the mask read whole above: no codes are read yet, so the fault comes to
    // light at the first lookup and with the same message.
    const kelvane::RegionMask tiled(dir.file("halves.nc"), tiny);
    EXPECT_TRUE(tiled.tiled());
    try {
        tiled.lookup(-67.5, -135.0);
        ADD_FAILURE() << "answered";
    } catch (const kelvane::RegionMaskError &e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// ---- refusals --------------------------------------------------------------------------

struct Refusal {
    const char *name;
    // Edits the file's layout or the options before the file is written, so a case can spoil
    // either of them.
    std::function<void(MaskFile &, kelvane::RegionMaskOptions &)> change;
    kelvane::RegionMaskError::Cause cause;
    std::string message; // after the path; empty: any
};

TEST(RegionMask, RefusesWhatItCannotUse)
{
    const Refusal refusals[] = {
        {"no_variable", [](MaskFile &, kelvane::RegionMaskOptions &o) { o.variable = "basins"; }, Cause::Variable,
         " has no variable basins"},
        {"no_group", [](MaskFile &, kelvane::RegionMaskOptions &o) { o.variable = "masks/georegion"; },
         Cause::Variable, " has no group masks (for variable masks/georegion)"},
        {"short_mask", [](MaskFile &m, kelvane::RegionMaskOptions &) { m.maskType = NC_SHORT; }, Cause::Layout,
         ": georegion is of type short; a region mask holds signed bytes"},
        {"no_latitudes", [](MaskFile &m, kelvane::RegionMaskOptions &) { m.latCoordinate = false; },
         Cause::Variable, ": the latitude dimension lat has no coordinate variable lat"},
        {"one_row", [](MaskFile &m, kelvane::RegionMaskOptions &) { m.rows = 1; }, Cause::Layout,
         ": the latitude axis lat holds 1 value; a region mask needs two at least"},
        {"swapped_axes",
         [](MaskFile &m, kelvane::RegionMaskOptions &) {
             // Just the names change places: the first dimension still has 180 entries but is now
             // called lon. The file has no units attributes, so the names are what shows the wrong
             // order.
             m.latName = "lon";
             m.lonName = "lat";
         },
         Cause::Layout,
         ": georegion has the dimensions (lon, lat); a region mask has latitude first, then longitude"},
        {"bounds_the_wrong_way",
         [](MaskFile &m, kelvane::RegionMaskOptions &) {
             m.bounds[0] = 10.5;
             m.bounds[1] = -10.25;
         },
         Cause::Layout, ": the latitude bounds run from 10.5 down to -10.25"},
        {"absent_file", [](MaskFile &, kelvane::RegionMaskOptions &) {}, Cause::File, ""},
    };
    kt::TempDir dir;
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        // Fresh defaults for each case, so what change does is the one thing wrong with the mask.
        MaskFile m;
        kelvane::RegionMaskOptions options;
        r.change(m, options);
        const std::string path = dir.file(std::string(r.name) + ".nc");
        // The absent file is simply not written; its path leads nowhere.
        if (r.cause != Cause::File) writeMask(path, m);
        try {
            kelvane::RegionMask mask(path, options);
            // ADD_FAILURE neither throws nor returns, so a mask accepted by mistake fails the test
            // and the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const kelvane::RegionMaskError &e) {
            EXPECT_EQ(e.cause(), r.cause) << e.what();
            if (!r.message.empty()) {
                EXPECT_EQ(std::string(e.what()), path + r.message);
            }
        }
    }
}

} // namespace
