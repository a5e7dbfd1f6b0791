// Swath geolocation and sampling: detection of the positions, the nearest pixel against a
// brute-force search on the sphere, the footprint, bilinear weights, the extent, and the
// grid sampler and `kelvane grid` on swaths made with netCDF4-python.
#include <kelvane/grid_sampler.h>
#include <kelvane/swath.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using kelvane::GridSampler;
using kelvane::GridSamplerError;
using kelvane::GridSamplerOptions;
using kelvane::SampleMethod;
using kelvane::SampleStatus;
using kelvane::SwathGeolocation;
using kelvane::SwathLayout;

namespace {

// The answer for "no pixel". bruteForce returns it as well, so its results compare directly with
// those of nearest.
constexpr std::size_t npos = SwathGeolocation::npos;

// A swath written by tests/python/make_swath.py.
struct SwathCase {
    // The label becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *label;
    const char *arguments; // LAT0 LON0 AZIMUTH LINES PIXELS SPACING_KM [--layout L]
    const char *latitude;  // where its positions are, and how they are found
    const char *longitude;
    const char *foundBy;
};

// Each case pairs a different way of finding the positions with a different place: a track near
// the 180 degree meridian, one near the pole, and one in the southern hemisphere. The first case
// makes 120 lines of 60 pixels, 4 km apart.
const SwathCase kSwaths[] = {
    {"across180", "30 175 80 120 60 4", "navigation_data/latitude", "navigation_data/longitude", "navigation_data"},
    {"overPole", "84 10 0 160 50 6 --layout cf", "navigation_data/glat", "navigation_data/glon",
     "coordinates attribute"},
    {"byUnits", "-20 40 135 80 40 5 --layout units", "geo/lt", "geo/ln", "units or standard_name"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SwathCase. Without it, failure messages would show the bytes of the struct.
void PrintTo(const SwathCase &c, std::ostream *os)
{
    *os << c.label;
}

// The path is quoted for the shell but the arguments are not, since the shell must split them into
// separate words. KT_SOURCE_DIR has to be a string literal to join its neighbours. A failing
// script is recorded as a test failure, and the path is returned all the same.
std::string makeSwath(const kt::TempDir &dir, const std::string &arguments, const std::string &name = "swath.nc")
{
    const std::string path = dir.file(name);
    const kt::ChildResult r = kt::runCommand(std::string(kt::python3) + " " KT_SOURCE_DIR "/python/make_swath.py " +
                                             kt::shellQuote(path) + " " + arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// The nearest pixel with a position by brute force, with the library's unit vectors and
// distances summed as its index sums them; ties to the lower index.
std::size_t bruteForce(const SwathGeolocation &g, double lat, double lon)
{
    double q[3];
    kelvane::unitVector(lat, lon, q);
    std::size_t best = npos;
    // Starting from infinity lets the first pixel with a position win. The strict comparison below
    // then keeps the earlier pixel on a tie, and best stays npos when no pixel has a position.
    double bestDistance = INFINITY;
    for (std::size_t k = 0; k < g.lines() * g.pixels(); ++k) {
        if (!g.hasPosition(k)) continue;
        const double *p = g.vector(k);
        double d = 0;
        // The squared straight-line distance between unit vectors grows with the angle between
        // them, from 0 through 2 at 90 degrees to 4 at opposite points. It therefore ranks pixels
        // as the distance along the sphere does, with no root or arc needed.
        for (int i = 0; i < 3; ++i) d += (q[i] - p[i]) * (q[i] - p[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// Positions scattered over the box of the swath and a little beyond.
std::vector<std::pair<double, double>> positionsOver(const kelvane::GeoBox &box, int count, unsigned seed)
{
    // The caller gives the seed, so a failing position comes up again on the next run.
    std::mt19937 random(seed);
    const double margin = 1.0;
    // Latitudes are cut off at the poles, since nothing lies beyond them. Longitudes are not cut
    // off or wrapped, so a box that reaches past 180 also yields positions past 180.
    std::uniform_real_distribution<double> lat(std::max(-90.0, box.south - margin),
                                               std::min(90.0, box.north + margin));
    std::uniform_real_distribution<double> lon(box.west - margin, box.east + margin);
    std::vector<std::pair<double, double>> positions;
    for (int k = 0; k < count; ++k) positions.emplace_back(lat(random), lon(random));
    return positions;
}

// Words are read first and converted with std::stod because stream extraction into a double does
// not accept "nan", which stands for a masked value in the reference output.
std::vector<double> numbersOf(const std::string &text)
{
    std::istringstream in(text);
    std::vector<double> numbers;
    std::string word;
    while (in >> word) numbers.push_back(std::stod(word));
    return numbers;
}

class Swaths : public ::testing::TestWithParam<SwathCase> {};

// The layout is found, nearest pixels equal a brute-force search, and the sampler's values
// equal netCDF4-python's at the pixels numpy's brute force picks.
TEST_P(Swaths, NearestPixelsAgreeWithBruteForceAndNetcdf4Python)
{
    const SwathCase &c = GetParam();
    kt::TempDir dir;
    const std::string path = makeSwath(dir, c.arguments);
    SwathLayout layout;
    // The name is given with a leading slash, and the layout must hold it without one.
    ASSERT_TRUE(kelvane::findSwathLayout(path, "/geophysical_data/sst", layout));
    EXPECT_EQ(layout.variable, "geophysical_data/sst");
    EXPECT_EQ(layout.latitude, c.latitude);
    EXPECT_EQ(layout.longitude, c.longitude);
    EXPECT_EQ(layout.foundBy, c.foundBy);
    EXPECT_EQ(layout.lineDimension, "number_of_lines");
    EXPECT_EQ(layout.pixelDimension, "pixels_per_line");

    const SwathGeolocation g(path, layout);
    EXPECT_EQ(g.positioned(), layout.lines * layout.pixels - 1); // one latitude is a fill value
    // The pixel without a latitude is the first of the middle line. With 120 lines of 60 pixels
    // that is index 60 * 60 = 3600.
    EXPECT_FALSE(g.hasPosition(layout.lines / 2 * layout.pixels));
    const auto positions = positionsOver(g.extent(), 400, 7);
    std::string lines;
    for (const auto &p : positions) {
        // This compares at full precision. The text built next holds six decimals, so numpy sees
        // slightly different positions, which are checked separately below.
        EXPECT_EQ(g.nearest(p.first, p.second), bruteForce(g, p.first, p.second)) << p.first << " " << p.second;
        lines += std::to_string(p.first) + " " + std::to_string(p.second) + "\n";
    }
    // netCDF4-python's values at numpy's nearest pixels (positions as printed).
    kt::writeFile(dir.file("positions.txt"), lines);
    const kt::ChildResult r = kt::runCommand(std::string(kt::python3) +
                                             " " KT_SOURCE_DIR "/python/swath_reference.py " +
                                             kt::shellQuote(path) + " geophysical_data/sst " + c.latitude + " " +
                                             c.longitude + " < " + kt::shellQuote(dir.file("positions.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> reference = numbersOf(r.out);
    // The reference gives two numbers for each position: the index of the nearest pixel, then the
    // value there. The loop below relies on this when it indexes 2 * k and 2 * k + 1.
    ASSERT_EQ(reference.size(), 2 * positions.size());
    const GridSampler sampler(path, "geophysical_data/sst");
    EXPECT_TRUE(sampler.description().swath);
    std::size_t onSwath = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // Going through the same text as the positions file gives exactly the numbers numpy was
        // given. With the unrounded ones, a position almost midway between two pixels could pick
        // the other one.
        const double lat = std::stod(std::to_string(positions[k].first));
        const double lon = std::stod(std::to_string(positions[k].second));
        EXPECT_EQ(static_cast<double>(g.nearest(lat, lon)), reference[2 * k]) << lat << " " << lon;
        double value = 0;
        const SampleStatus status = sampler.sample(SampleMethod::Nearest, lat, lon, value);
        // The reference takes the nearest pixel however far off it is, while the sampler gives a
        // value only within a footprint. Beyond it only the status is comparable.
        if (g.pixelAt(lat, lon) == npos) {
            EXPECT_EQ(status, SampleStatus::OffGrid);
            continue;
        }
        ++onSwath;
        // NaN in the reference means that the pixel was found but its value is masked, which the
        // sampler must tell apart from a position off the swath.
        if (std::isnan(reference[2 * k + 1])) {
            EXPECT_EQ(status, SampleStatus::NoValue);
        } else {
            EXPECT_EQ(status, SampleStatus::Value);
            EXPECT_EQ(value, reference[2 * k + 1]) << lat << " " << lon;
        }
    }
    // Guards against a run in which nearly every position misses the swath and the value checks
    // are skipped. Of 400 positions, more than 50 must have hit it.
    EXPECT_GT(onSwath, positions.size() / 8);
}

// Names the tests after the labels, so they appear as across180 and so on where GoogleTest would
// otherwise number them.
INSTANTIATE_TEST_SUITE_P(Tracks, Swaths, ::testing::ValuesIn(kSwaths),
                         [](const ::testing::TestParamInfo<SwathCase> &i) { return std::string(i.param.label); });

// A swath in memory: `lines` x `pixels` on the equator from longitude `west`, `step` degrees
// apart both ways.
SwathGeolocation regular(std::size_t lines, std::size_t pixels, double west, double step,
                         std::vector<double> *latsOut = nullptr, std::vector<double> *lonsOut = nullptr)
{
    // Lines run north from the equator and pixels run east, stored line after line, so pixel j of
    // line i has index i * pixels + j. Callers that need the positions in degrees get copies
    // through the two optional pointers.
    std::vector<double> lats, lons;
    for (std::size_t i = 0; i < lines; ++i)
        for (std::size_t j = 0; j < pixels; ++j) {
            lats.push_back(static_cast<double>(i) * step);
            lons.push_back(west + static_cast<double>(j) * step);
        }
    if (latsOut) *latsOut = lats;
    if (lonsOut) *lonsOut = lons;
    return SwathGeolocation(lats.data(), lons.data(), lines, pixels);
}

TEST(SwathGeolocation, EqualDistancesGoToTheLowerIndex)
{
    // Pixels 1 and 3 share a position; 0 and 2 lie symmetrically about the equator.
    const double lats[] = {1, 0, -1, 0};
    // At (0, 11) both pixels 1 and 3 are at distance zero, so only the tie rule decides for 1.
    const double lons[] = {10, 11, 10, 11};
    const SwathGeolocation g(lats, lons, 2, 2);
    EXPECT_EQ(g.nearest(0, 11), 1u);
    EXPECT_EQ(g.nearest(0, 10), 0u); // as far from 0 as from 2
    // Many pixels on few positions: ties spread over the leaves of the index.
    std::vector<double> lats2, lons2;
    // 1600 pixels fall on at most 7 * 7 = 49 positions, so some position must be shared by at
    // least 33 of them.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> cell(0, 6);
    for (int k = 0; k < 1600; ++k) {
        lats2.push_back(cell(random) * 0.5);
        lons2.push_back(cell(random) * 0.5);
    }
    const SwathGeolocation many(lats2.data(), lons2.data(), 40, 40);
    // The step is half that of the pixel positions. Even i and j fall on a possible position,
    // where all its pixels tie at zero, and odd ones fall midway between positions, where the
    // candidates are about equally far.
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 12; ++j)
            EXPECT_EQ(many.nearest(i * 0.25, j * 0.25), bruteForce(many, i * 0.25, j * 0.25)) << i << " " << j;
}

TEST(SwathGeolocation, PixelsWithoutPositions)
{
    // Indices 0 to 3 have a NaN latitude, a latitude beyond either pole, and a longitude of 400,
    // and none counts as a position. Longitudes of -360 and 360 are still accepted, which leaves
    // pixels 4 and 5.
    const double lats[] = {NAN, 91, -90.5, 10, 20, 30};
    const double lons[] = {0, 0, 0, 400, -360, 360};
    const SwathGeolocation g(lats, lons, 2, 3);
    EXPECT_EQ(g.positioned(), 2u);
    EXPECT_FALSE(g.hasPosition(0));
    EXPECT_FALSE(g.hasPosition(3));
    EXPECT_TRUE(g.hasPosition(4));
    // Pixel 5 at latitude 30 is nearer the pole than pixel 4 at 20.
    EXPECT_EQ(g.nearest(90, 0), 5u);
    // A position that is itself NaN or beyond the pole has no nearest pixel, although the swath
    // has pixels to offer.
    EXPECT_EQ(g.nearest(NAN, 0), npos);
    EXPECT_EQ(g.nearest(90.5, 0), npos);
    const double none[] = {NAN};
    // A swath with no positions at all can still be built and searched.
    EXPECT_EQ(SwathGeolocation(none, none, 1, 1).nearest(0, 0), npos);
}

// The footprint reaches kFootprintMargin times half the spacing beyond the outermost centres.
TEST(SwathGeolocation, FootprintAtTheEdges)
{
    const double step = 0.01;
    const SwathGeolocation g = regular(5, 5, 100, step);
    // With a step of 0.01 this is 0.005 times the margin, in degrees. The probes below lie 2
    // percent inside and 2 percent outside that distance, once past the last pixel of a line and
    // once before the first line.
    const double reach = 0.5 * SwathGeolocation::kFootprintMargin * step;
    EXPECT_EQ(g.pixelAt(0.02, 100.02), 12u);
    EXPECT_EQ(g.pixelAt(0.02, 100.04 + reach * 0.98), 14u);
    EXPECT_EQ(g.pixelAt(0.02, 100.04 + reach * 1.02), npos);
    EXPECT_EQ(g.pixelAt(-reach * 0.98, 100.0), 0u);
    EXPECT_EQ(g.pixelAt(-reach * 1.02, 100.0), npos);
    EXPECT_EQ(g.pixelAt(10, 100), npos);
    std::vector<double> lats(4), lons(4);
    std::vector<std::size_t> pixels(4);
    lats = {0.02, 0.02, 0.04, 50};
    lons = {100.02, 100.04, 100.04, 0};
    // The lookup of many positions must agree with the single one and write npos for a miss among
    // hits. The third position is the corner pixel, 4 * 5 + 4 = 24.
    g.pixelsAt(lats.data(), lons.data(), 4, pixels.data());
    EXPECT_EQ(pixels, (std::vector<std::size_t>{12, 14, 24, npos}));
}

// Footprint lookups search no farther than the widest footprint reaches: on and around a
// regular swath (footprints of 0.075 degrees each way), near and far off it, a position
// takes the nearest pixel exactly where it lies within that pixel's footprint.
TEST(SwathGeolocation, FootprintLookupsNearAndFarOff)
{
    const double step = 0.1, reach = 0.5 * SwathGeolocation::kFootprintMargin * step;
    std::vector<double> lats, lons;
    const SwathGeolocation g = regular(20, 20, -1, step, &lats, &lons);
    int on = 0, off = 0;
    // The scan steps do not divide the pixel spacing, so the probes fall at many different offsets
    // within the footprints. The scanned box reaches about two degrees or more beyond the swath on
    // each side.
    for (double lat = -3; lat <= 5; lat += 0.0137)
        for (double lon = -4; lon <= 4; lon += 0.0391) {
            // Every pixel has a position here, so k is a valid index into lats and lons even for
            // probes far off the swath.
            const std::size_t k = g.nearest(lat, lon);
            const double dlat = std::fabs(lat - lats[k]), dlon = std::fabs(lon - lons[k]);
            // The expected answer is worked out in plain degrees, while the library works with
            // vectors on the sphere. Very close to an edge the two may differ, so those probes are
            // left out.
            if (std::fabs(dlat - reach) < 1e-4 || std::fabs(dlon - reach) < 1e-4) continue; // on its edge
            const bool inside = dlat < reach && dlon < reach;
            EXPECT_EQ(g.pixelAt(lat, lon), inside ? k : npos) << lat << " " << lon;
            (inside ? on : off) += 1;
        }
    // Both outcomes must occur often, or the comparison above would prove little.
    EXPECT_GT(on, 1000);
    EXPECT_GT(off, 10000);
}

// A strongly skewed swath at 45 degrees north (each line shifted along the pixels, as a
// track crossing the scan lines at a slant): every position between its pixel centres has a
// pixel, the nearest one, and positions beyond its outermost pixels by more than their
// footprint have none.
TEST(SwathGeolocation, SkewedSwathHasNoHolesInside)
{
    const std::size_t lines = 40, pixels = 30;
    std::vector<double> lats, lons;
    for (std::size_t i = 0; i < lines; ++i)
        for (std::size_t j = 0; j < pixels; ++j) {
            // A step to the next line moves 0.0625 degrees north and 0.05 east, and a step to the
            // next pixel 0.01 north and 0.08 east. The cells are therefore slanted, and footprints
            // squared to the axes would leave gaps between them.
            lats.push_back(45 + 0.0625 * static_cast<double>(i) + 0.01 * static_cast<double>(j));
            lons.push_back(0.05 * static_cast<double>(i) + 0.08 * static_cast<double>(j));
        }
    const SwathGeolocation g(lats.data(), lons.data(), lines, pixels);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> line(1, lines - 2), pixel(1, pixels - 2);
    for (int n = 0; n < 5000; ++n) {
        const double i = line(random), j = pixel(random);
        const double lat = 45 + 0.0625 * i + 0.01 * j, lon = 0.05 * i + 0.08 * j;
        // With these positions nearest always finds a pixel, so equality shows both that there is
        // no hole and that the right pixel was taken.
        EXPECT_EQ(g.pixelAt(lat, lon), g.nearest(lat, lon)) << lat << " " << lon;
        std::size_t corners[4];
        double weights[4];
        EXPECT_TRUE(g.surrounding(lat, lon, corners, weights)) << lat << " " << lon;
    }
    EXPECT_EQ(g.pixelAt(44.8, -0.2), npos);
    EXPECT_EQ(g.pixelAt(45 + 0.0625 * 39 + 0.01 * 29 + 0.2, 0.05 * 39 + 0.08 * 29 + 0.2), npos);
}

TEST(SwathGeolocation, NearestWithinARadius)
{
    const SwathGeolocation g = regular(3, 3, 0, 0.1);
    // The spacing of neighbouring pixels as a length along the sphere: 0.1 degrees in radians
    // times the radius.
    const double pixelMetres = kelvane::kEarthRadiusMetres * 0.1 * M_PI / 180;
    // The last pixel of the line is at longitude 0.2, so 0.25 is half a spacing away from it. The
    // two radii lie just above and just below that half.
    EXPECT_EQ(g.nearestWithin(0, 0.25, 0.51 * pixelMetres), 2u);
    EXPECT_EQ(g.nearestWithin(0, 0.25, 0.49 * pixelMetres), npos);
    // The radius is inclusive: at distance zero a radius of zero still finds the pixel. A negative
    // radius finds none.
    EXPECT_EQ(g.nearestWithin(0, 0, 0), 0u);
    EXPECT_EQ(g.nearestWithin(0, 0, -1), npos);
}

// Bilinear coordinates come back from a position made of them; a missing corner gives none.
TEST(SwathGeolocation, SurroundingPixelsAndWeights)
{
    // The four centres form an uneven quadrilateral, so the weights cannot be had by treating
    // latitude and longitude separately.
    const double lats[] = {0, 0.1, 1.0, 1.2};
    const double lons[] = {0, 1.0, 0.1, 1.1};
    const SwathGeolocation g(lats, lons, 2, 2);
    const double s = 0.3, t = 0.6;
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = (1 - s) * (1 - t) * g.vector(0)[i] + s * (1 - t) * g.vector(2)[i] + (1 - s) * t * g.vector(1)[i] +
               s * t * g.vector(3)[i];
    // The blended vector is a little shorter than 1, but the arctangents use only ratios of its
    // components, so it needs no normalising first.
    const double lat = std::atan2(v[2], std::hypot(v[0], v[1])) * 180 / M_PI;
    const double lon = std::atan2(v[1], v[0]) * 180 / M_PI;
    std::size_t corners[4];
    double weights[4];
    ASSERT_TRUE(g.surrounding(lat, lon, corners, weights));
    // The corners come with the line changing first: (0,0), (1,0), (0,1), (1,1) as line and pixel.
    // The weights follow the same order, so a caller must pair them by place.
    EXPECT_EQ(std::vector<std::size_t>(corners, corners + 4), (std::vector<std::size_t>{0, 2, 1, 3}));
    const double expected[4] = {(1 - s) * (1 - t), s * (1 - t), (1 - s) * t, s * t};
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(weights[c], expected[c], 1e-12);
    // Only pixel 2 loses its latitude. Three good corners are not enough, even for a position that
    // lay inside before.
    const double gap[] = {0, 0.1, NAN, 1.2};
    EXPECT_FALSE(SwathGeolocation(gap, lons, 2, 2).surrounding(lat, lon, corners, weights));
    EXPECT_FALSE(g.surrounding(30, 30, corners, weights));
}

TEST(SwathGeolocation, ExtentAcrossTheMeridianAndOverAPole)
{
    // The longitudes run from 179.8 to 180.2. The box keeps an east edge beyond 180 and does not
    // wrap it to -179.8, so west stays below east.
    const SwathGeolocation across = regular(3, 5, 179.8, 0.1);
    const kelvane::GeoBox a = across.extent();
    EXPECT_NEAR(a.west, 179.8, 1e-9);
    EXPECT_NEAR(a.east, 180.2, 1e-9);
    EXPECT_NEAR(a.south, 0, 1e-12);
    EXPECT_NEAR(a.north, 0.2, 1e-12);
    // A ring of pixels around the north pole, and its centre.
    std::vector<double> lats, lons;
    // The half steps keep every centre off the pole; the closest are about 0.14 degrees away. The
    // north edge must still be exactly 90 and the longitudes the full circle, which the smallest
    // and largest coordinates alone would not give.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const double x = (i - 3.5) * 0.2, y = (j - 3.5) * 0.2; // degrees from the pole
            lats.push_back(90 - std::hypot(x, y));
            lons.push_back(std::atan2(y, x) * 180 / M_PI);
        }
    const kelvane::GeoBox p = SwathGeolocation(lats.data(), lons.data(), 8, 8).extent();
    EXPECT_EQ(p.north, 90);
    EXPECT_EQ(p.west, -180);
    EXPECT_EQ(p.east, 180);
    const double none[] = {NAN};
    // Without any positions there is no box, which is shown by NaN.
    EXPECT_TRUE(std::isnan(SwathGeolocation(none, none, 1, 1).extent().north));
}

TEST(SwathSampler, BilinearValuesMethodsAndBudget)
{
    kt::TempDir dir;
    const std::string path = makeSwath(dir, "0 20 90 30 20 3");
    const GridSampler chl(path, "geophysical_data/chl");
    const kelvane::GridDescription &d = chl.description();
    EXPECT_TRUE(d.swath);
    // A swath has no latitude or longitude axis, so these two fields carry its line and pixel
    // dimensions.
    EXPECT_EQ(d.latitude.dimension, "number_of_lines");
    EXPECT_EQ(d.longitude.count, 20u);
    EXPECT_EQ(d.units, "mg m^-3");
    SwathLayout layout;
    ASSERT_TRUE(kelvane::findSwathLayout(path, "geophysical_data/chl", layout));
    const SwathGeolocation g(path, layout);
    // Half way between the centres of (line 4, pixel 7) and (5, 8): chl is line * 1000 + pixel.
    double v[3];
    // The sum of the four corner vectors points to the middle of the cell, and dividing by four
    // would not change its direction. The corner values 4007, 4008, 5007 and 5008 average to
    // 4507.5.
    for (int i = 0; i < 3; ++i)
        v[i] = g.vector(4 * 20 + 7)[i] + g.vector(5 * 20 + 8)[i] + g.vector(4 * 20 + 8)[i] + g.vector(5 * 20 + 7)[i];
    const double lat = std::atan2(v[2], std::hypot(v[0], v[1])) * 180 / M_PI;
    const double lon = std::atan2(v[1], v[0]) * 180 / M_PI;
    EXPECT_NEAR(chl.sample(SampleMethod::Bilinear, lat, lon), 4507.5, 1e-3);
    double plat, plon;
    ASSERT_TRUE(g.position(4 * 20 + 7, plat, plon));
    EXPECT_EQ(chl.sample(SampleMethod::Nearest, plat, plon), 4007);
    double value = 0;
    // A miss is reported by the status, and the output is set to NaN so that the earlier 0 cannot
    // pass for a value.
    EXPECT_EQ(chl.sample(SampleMethod::Bilinear, 60, 20, value), SampleStatus::OffGrid);
    EXPECT_TRUE(std::isnan(value));
    try {
        // The method is refused by an exception and not by a status. Reaching the line after it
        // means the refusal did not happen.
        chl.sample(SampleMethod::Edge, lat, lon);
        ADD_FAILURE() << "edge accepted";
    } catch (const GridSamplerError &e) {
        EXPECT_EQ(e.cause(), GridSamplerError::Cause::Grid);
        EXPECT_STREQ(e.what(), "the edge method interpolates between the cells of a grid; "
                               "geophysical_data/chl is a swath (nearest or bilinear)");
    }
    // Boxes and rows of cells are a grid's.
    const size_t column = 0;
    // Two lambdas have different types, so each is wrapped in std::function explicitly to let the
    // braced list have one element type.
    for (const std::function<void()> &cells : {std::function<void()>([&] {
                                                   chl.cellsInBox({10, 0, 10, 0});
                                               }),
                                               std::function<void()>([&] { chl.readRow(0, &column, 1, &value); })}) {
        try {
            cells();
            ADD_FAILURE() << "cells of a swath given";
        } catch (const GridSamplerError &e) {
            EXPECT_EQ(e.cause(), GridSamplerError::Cause::Grid);
            EXPECT_STREQ(e.what(), "geophysical_data/chl is a swath, not a grid of cells");
        }
    }
    GridSamplerOptions small;
    // The 600 pixels need 600 * 8 = 4800 bytes before bytesFor is added, so 1000 is too little in
    // any case. The expected message uses bytesFor itself, so it follows changes in the size of
    // the index.
    small.memoryBudget = 1000;
    try {
        GridSampler(path, "geophysical_data/chl", small);
        ADD_FAILURE() << "over the budget accepted";
    } catch (const GridSamplerError &e) {
        EXPECT_EQ(e.cause(), GridSamplerError::Cause::Grid);
        EXPECT_EQ(std::string(e.what()), "the swath of 30 x 20 pixels needs " +
                                             std::to_string(600 * 8 + SwathGeolocation::bytesFor(600)) +
                                             " bytes, more than the memory budget of 1000");
    }
}

// describeSwath gives the sampler's description without reading the swath.
TEST(SwathSampler, DescribedAsTheSamplerDescribesIt)
{
    kt::TempDir dir;
    const std::string path = makeSwath(dir, "0 20 90 30 20 3");
    const kelvane::GridDescription sampled = GridSampler(path, "geophysical_data/chl").description();
    SwathLayout layout;
    ASSERT_TRUE(kelvane::findSwathLayout(path, "geophysical_data/chl", layout));
    const kelvane::GridDescription d = kelvane::describeSwath(path, layout);
    EXPECT_EQ(d.path, sampled.path);
    EXPECT_EQ(d.variable, sampled.variable);
    EXPECT_EQ(d.dimensions, sampled.dimensions);
    EXPECT_EQ(d.shape, sampled.shape);
    EXPECT_EQ(d.fixedIndices, sampled.fixedIndices);
    // Pointers to the two members let the same checks run on both axes.
    for (const auto axis : {&kelvane::GridDescription::latitude, &kelvane::GridDescription::longitude}) {
        EXPECT_EQ((d.*axis).dimension, (sampled.*axis).dimension);
        EXPECT_EQ((d.*axis).coordinate, (sampled.*axis).coordinate);
        EXPECT_EQ((d.*axis).count, (sampled.*axis).count);
    }
    EXPECT_EQ(d.latitudeFirst, sampled.latitudeFirst);
    EXPECT_EQ(d.storedType, sampled.storedType);
    EXPECT_EQ(d.isUnsigned, sampled.isUnsigned);
    EXPECT_EQ(d.scaleFactor, sampled.scaleFactor);
    EXPECT_EQ(d.addOffset, sampled.addOffset);
    EXPECT_EQ(d.longName, sampled.longName);
    EXPECT_EQ(d.units, sampled.units);
    EXPECT_EQ(d.flagValues, sampled.flagValues);
    EXPECT_EQ(d.flagMeanings, sampled.flagMeanings);
    EXPECT_TRUE(d.swath);
    EXPECT_EQ(d.swathLayout.variable, sampled.swathLayout.variable);
    EXPECT_EQ(d.tiled, sampled.tiled);
    EXPECT_EQ(d.tileRows, sampled.tileRows);
    EXPECT_EQ(d.tileColumns, sampled.tileColumns);
    // The positions have not been read here, so the extent stays at zero and is not compared with
    // that of the sampler.
    EXPECT_EQ(d.swathExtent.north, 0);
    GridSamplerOptions options;
    // An index for a dimension that the variable lacks is an error and is not ignored, so a
    // misspelt name is noticed.
    options.fixedIndices["time"] = 0;
    try {
        kelvane::describeSwath(path, layout, options);
        ADD_FAILURE() << "an index of no dimension accepted";
    } catch (const GridSamplerError &e) {
        EXPECT_EQ(e.cause(), GridSamplerError::Cause::Index);
        EXPECT_STREQ(e.what(), "geophysical_data/chl has no dimension time to fix an index of");
    }
}

// A grid with 1-D coordinates is no swath; a missing variable says so.
TEST(SwathLayoutSearch, GridsAndMissingVariables)
{
    kt::TempDir dir;
    const std::string path = dir.file("grid.nc");
    // lat and lon have the right units, but one dimension each. Units alone must not turn a plain
    // grid into a swath.
    kt::writeFile(dir.file("grid.cdl"), "netcdf g { dimensions: lat = 2 ; lon = 3 ; variables: float lat(lat) ; "
                                        "lat:units = \"degrees_north\" ; float lon(lon) ; lon:units = "
                                        "\"degrees_east\" ; float v(lat, lon) ; data: lat = 0, 1 ; lon = 0, 1, 2 ; "
                                        "v = 1, 2, 3, 4, 5, 6 ; }");
    ASSERT_EQ(kt::runCommand(std::string(kt::ncgen) + " -4 -o " + path + " " + dir.file("grid.cdl")).status, 0);
    SwathLayout layout;
    EXPECT_FALSE(kelvane::findSwathLayout(path, "v", layout));
    EXPECT_FALSE(GridSampler(path, "v").description().swath);
    try {
        // A variable that exists but is no swath gives false, while one that does not exist
        // throws. Callers can take false to mean that the file should be read as a grid.
        kelvane::findSwathLayout(path, "w", layout);
        ADD_FAILURE();
    } catch (const GridSamplerError &e) {
        EXPECT_EQ(e.cause(), GridSamplerError::Cause::Variable);
        EXPECT_EQ(std::string(e.what()), path + " has no variable w");
    }
}

#ifdef KT_KELVANE
// `kelvane grid` on a swath: one position and bulk positions, and the edge method refused.
TEST(SwathCommand, GridCommandOnASwath)
{
    kt::TempDir dir;
    const std::string path = makeSwath(dir, "0 20 90 30 20 3");
    const std::string kelvane = KT_KELVANE;
    SwathLayout layout;
    ASSERT_TRUE(kelvane::findSwathLayout(path, "geophysical_data/chl", layout));
    const SwathGeolocation g(path, layout);
    double lat, lon;
    ASSERT_TRUE(g.position(3 * 20 + 2, lat, lon));
    std::ostringstream position;
    position.precision(17);
    position << lat << " " << lon;
    kt::ChildResult r = kt::runCommand(kelvane + " grid " + path + " -v geophysical_data/chl " + position.str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3002\n");
    EXPECT_EQ(r.err, "");
    // The text after each position must come back at the end of its output line. The second
    // position is far off the swath, which gives nan for that line while the command still exits
    // with 0.
    kt::writeFile(dir.file("in.txt"), position.str() + " a\n50 50 b\n");
    r = kt::runCommand(kelvane + " grid " + path + " -v geophysical_data/chl -f csv - < " + dir.file("in.txt"));
    EXPECT_EQ(r.status, 0);
    // Only the end of the line is matched, so the test does not depend on how many digits the
    // command prints for the position.
    EXPECT_NE(r.out.find(",3002,a\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("50,50,nan,b\n"), std::string::npos) << r.out;
    // A refused method must leave standard output empty and exit with 1, so that a script reading
    // the output cannot take the message for a value.
    r = kt::runCommand(kelvane + " grid " + path + " -v geophysical_data/chl -m edge 0 20");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelvane: " + path +
                         ": the edge method interpolates between the cells of a grid; geophysical_data/chl is a "
                         "swath (nearest or bilinear)\n");
}
#endif

} // namespace
