// The drawing side of quick-look pictures: colour maps, value scales, ticks, and pictures
// written with Cairo, decoded again with libpng.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "colormap.h"
#include "map_reading.h"
#include "picture.h"
#include "png_image.h"
#include "scale.h"
#include "test_support.h"
#include "ticks.h"

namespace {

namespace ql = kelvane::quicklook;

// Alpha 255 is added so that a decoded pixel can be compared as a whole: one of the right colour
// but with partial alpha still fails.
kt::Rgba opaque(ql::Rgb c)
{
    return kt::Rgba{c.r, c.g, c.b, 255};
}

TEST(QuicklookColormap, EndsAndMiddlesOfEachMap)
{
    struct Case {
        const char *name;
        ql::Rgb low, high;
    } cases[] = {
        {"viridis", {0x44, 0x01, 0x54}, {0xfd, 0xe7, 0x25}}, // the published ends
        {"cividis", {0x00, 0x20, 0x51}, {0xfd, 0xea, 0x45}},
        {"gray", {0, 0, 0}, {255, 255, 255}},
        {"balance", {24, 28, 67}, {60, 9, 18}},
    };
    for (const Case &c : cases) {
        // Gray is just a starting value. For the other three maps the colours below would not
        // match if colormapByName reported success without setting map.
        ql::Colormap map = ql::Colormap::Gray;
        ASSERT_TRUE(ql::colormapByName(c.name, map)) << c.name;
        EXPECT_EQ(ql::colormapColour(map, 0.0), c.low) << c.name;
        EXPECT_EQ(ql::colormapColour(map, 1.0), c.high) << c.name;
        EXPECT_EQ(ql::colormapColour(map, -3.0), c.low) << c.name << ": clamped";
        EXPECT_EQ(ql::colormapColour(map, 7.0), c.high) << c.name << ": clamped";
    }
    // Half of 255 is 127.5, so 128 shows that a channel is rounded to nearest, not cut off.
    EXPECT_EQ(ql::colormapColour(ql::Colormap::Gray, 0.5), (ql::Rgb{128, 128, 128}));
    EXPECT_EQ(ql::colormapColour(ql::Colormap::Viridis, 0.5), (ql::Rgb{0x21, 0x91, 0x8c}));
    const ql::Rgb middle = ql::colormapColour(ql::Colormap::Balance, 0.5);
    // The least of the three channels is compared, so a saturated colour that is bright in one
    // channel alone does not pass for light.
    EXPECT_GT(std::min({middle.r, middle.g, middle.b}), 230) << "the diverging map is light at its middle";
    // Set to a known map first, so that the check after the refused name can show that a failed
    // search leaves its output as it was.
    ql::Colormap map = ql::Colormap::Gray;
    EXPECT_FALSE(ql::colormapByName("jet", map));
    EXPECT_EQ(map, ql::Colormap::Gray);
}

// The default range against numpy.percentile on the same values.
TEST(QuicklookScale, PercentilesMatchNumpy)
{
    kt::TempDir dir;
    // The fixed seed gives the same draws on each run, so a mismatch can be repeated.
    std::mt19937 random(7);
    // The median of this distribution is 1, so after 1 is subtracted below about half of the
    // values are negative. The linear and logarithmic ranges then come from clearly different sets
    // of values.
    std::lognormal_distribution<float> draw(0.0f, 2.0f);
    std::vector<float> values(1001);
    std::ostringstream text;
    // Nine significant digits bring a float back unchanged from text, so numpy starts from the
    // very same values.
    text.precision(9);
    for (float &v : values) {
        v = draw(random) - 1.0f;
        text << v << "\n";
    }
    // Replaced after the text is written, because the file must stay readable as numbers; the
    // Python side deletes index 10 instead. Both sides then rank the same 1000 values.
    values[10] = NAN; // not a value: left out by both
    kt::writeFile(dir.file("values.txt"), text.str());
    // The percentiles are taken in double precision, over the whole set for the linear scale and
    // over p, the values above 0, for the logarithmic one.
    const kt::ChildResult numpy = kt::runCommand(
        std::string(kt::python3) + " -c \"import numpy as np; v = np.loadtxt('" + dir.file("values.txt") +
        "', dtype=np.float32).astype(float); v = np.delete(v, 10); p = v[v > 0];"
        " print(repr(np.percentile(v, 2)), repr(np.percentile(v, 98)),"
        " repr(np.percentile(p, 2)), repr(np.percentile(p, 98)))\"");
    ASSERT_EQ(numpy.status, 0) << numpy.err;
    std::istringstream expected(numpy.out);
    double low = 0, high = 0, logLow = 0, logHigh = 0;
    expected >> low >> high >> logLow >> logHigh;

    ql::ValueScale scale;
    ASSERT_TRUE(ql::percentileScale(values, false, scale));
    // The low percentile is negative here, close to -1, so without fabs the tolerance would be
    // negative and the check could not pass. The logarithmic ends further down are above 0 and
    // need no fabs.
    EXPECT_NEAR(scale.min, low, 1e-9 * std::fabs(low));
    EXPECT_NEAR(scale.max, high, 1e-9 * std::fabs(high));
    EXPECT_FALSE(scale.log);
    ASSERT_TRUE(ql::percentileScale(values, true, scale));
    EXPECT_NEAR(scale.min, logLow, 1e-9 * logLow);
    EXPECT_NEAR(scale.max, logHigh, 1e-9 * logHigh);
    EXPECT_TRUE(scale.log);
}

TEST(QuicklookScale, OneValueNoValueAndPositions)
{
    ql::ValueScale scale;
    // A single distinct value would give a range of no width, and a position on it would divide by
    // zero. The range is widened by a half on both sides: 3 becomes 2.5 to 3.5.
    ASSERT_TRUE(ql::percentileScale({3.0f, 3.0f, NAN}, false, scale));
    EXPECT_EQ(scale.min, 2.5);
    EXPECT_EQ(scale.max, 3.5);
    EXPECT_FALSE(ql::percentileScale({NAN, -1.0f, 0.0f}, true, scale)) << "no value above 0";
    EXPECT_EQ(scale.min, 2.5) << "left unchanged";

    const ql::ValueScale linear{10, 20, false}, log{1, 1000, true};
    EXPECT_EQ(ql::scalePosition(linear, 15), 0.5);
    EXPECT_EQ(ql::scalePosition(linear, -5), 0.0);
    EXPECT_EQ(ql::scalePosition(linear, 25), 1.0);
    // From 1 to 1000 is three decades and 10 lies one decade up, hence a third. The tolerance
    // allows for the rounding of the logarithms.
    EXPECT_NEAR(ql::scalePosition(log, 10), 1.0 / 3, 1e-12);
    // Zero and negative values have no logarithm, yet they are values, so they take the low end of
    // the scale. NaN stays NaN, which keeps a hole apart from a low value.
    EXPECT_EQ(ql::scalePosition(log, 0), 0.0);
    EXPECT_EQ(ql::scalePosition(log, -4), 0.0);
    EXPECT_TRUE(std::isnan(ql::scalePosition(linear, NAN)));
}

TEST(QuicklookTicks, PositionsAndLabels)
{
    // The last argument is the most ticks wanted, not an exact count: steps of 60 give 7 ticks,
    // while steps of 45 would give 9, over the limit of 8.
    EXPECT_EQ(ql::degreeTicks(-180, 180, 8), (std::vector<double>{-180, -120, -60, 0, 60, 120, 180}));
    EXPECT_EQ(ql::degreeTicks(-90, 90, 7), (std::vector<double>{-90, -60, -30, 0, 30, 60, 90}));
    EXPECT_EQ(ql::degreeTicks(170, 190, 5), (std::vector<double>{170, 175, 180, 185, 190}));
    // Ticks are multiples of the step inside the range, so its ends get none unless they are
    // multiples themselves: 2029 is left out and the last tick is 2000.
    EXPECT_EQ(ql::roundTicks(0, 2029, 5), (std::vector<double>{0, 500, 1000, 1500, 2000}));
    EXPECT_EQ(ql::roundTicks(1.165, 27.84, 6), (std::vector<double>{5, 10, 15, 20, 25}));
    EXPECT_EQ(ql::logTicks(0.01, 10, 8), (std::vector<double>{0.01, 0.1, 1, 10}));
    // The range holds a single power of ten, too few for an axis, so the multiples by 2 and 5 join
    // in. The four decades above need no such filling.
    EXPECT_EQ(ql::logTicks(2, 30, 8), (std::vector<double>{2, 5, 10, 20}));
    EXPECT_TRUE(ql::roundTicks(NAN, 1, 5).empty());
    // A range narrower than the precision of its numbers (found by fuzzing: the count of
    // multiples never ended) has no ticks; a wide one far from zero keeps them.
    EXPECT_TRUE(ql::roundTicks(1e20, 1e20 + 16384, 5).empty());
    // A wanted count of 0 and a width near the largest double must still end with a bounded list,
    // neither dividing by zero nor looping on.
    EXPECT_TRUE(ql::roundTicks(-1e300, 1e300, 0).size() <= 1000);
    EXPECT_EQ(ql::roundTicks(1e20, 5e20, 5), (std::vector<double>{1e20, 2e20, 3e20, 4e20, 5e20}));

    // Longitudes wrap, so 190 reads as 170 west, and 0 and 180 carry no letter since they are
    // neither east nor west. Latitudes do not wrap: the sign alone picks the letter, even beyond
    // the poles.
    const struct {
        double value;
        const char *lat, *lon;
    } labels[] = {{0, "0\u00b0", "0\u00b0"},           {30, "30\u00b0N", "30\u00b0E"},
                  {-45, "45\u00b0S", "45\u00b0W"},     {180, "180\u00b0N", "180\u00b0"},
                  {-180, "180\u00b0S", "180\u00b0"},   {190, "190\u00b0N", "170\u00b0W"},
                  {12.5, "12.5\u00b0N", "12.5\u00b0E"}};
    for (const auto &l : labels) {
        EXPECT_EQ(ql::latitudeLabel(l.value), l.lat);
        EXPECT_EQ(ql::longitudeLabel(l.value), l.lon);
    }
    EXPECT_EQ(ql::numberLabel(-0.0), "0");
    EXPECT_EQ(ql::numberLabel(27.8412), "27.84");
}

// A scale's labels keep four digits, and take more where a narrow range needs them to read
// apart.
TEST(QuicklookTicks, ScaleLabelsTellANarrowRangeApart)
{
    // With four digits both ends of 20 to 20.0001 would read 20, so the label grows to 20.0001.
    // The last row shows that the digits have a limit: a range of two steps of a double above 1
    // still reads 1. The row with equal ends must give a label too.
    const struct {
        double value, min, max;
        const char *label;
    } cases[] = {
        {27.77, 1.23, 27.77, "27.77"},
        {1.23, 1.23, 27.77, "1.23"},
        {20.0001, 20, 20.0001, "20.0001"},
        {20.00002, 20, 20.0001, "20.00002"},
        {1013.25, 1013.2, 1013.3, "1013.25"},
        {-0.0, -1, 1, "0"},
        {5, 5, 5, "5"},
        {2.5e-7, 1e-7, 3e-7, "2.5e-07"},
        {1.0000000000000002, 1, 1.0000000000000004, "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ql::scaleLabel(c.value, c.min, c.max), c.label) << c.value << " on " << c.min << ".." << c.max;
}

// A picture of a small global field, with a hole of no values and known values elsewhere.
ql::Picture globalPicture(int width)
{
    ql::Picture p;
    p.width = width;
    p.title = "field.nc: /v";
    p.caption = "A field (K)";
    p.frame = ql::mapFrame(width, ql::mapAspect(p.axes), true);
    // The sampler asks for n points at a time. The hole is the quarter from 0 to 90 east, north of
    // the equator; elsewhere a value is its latitude plus 90, so a value tells which row it
    // belongs to.
    p.values = ql::sampleGeoMap(
        p.axes.geo, p.frame, [](const double *lats, const double *lons, std::size_t n, double *out) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = lats[i] > 0 && lons[i] > 0 && lons[i] < 90 ? NAN : lats[i] + 90; // 0 to 180
        });
    // A fixed range instead of percentiles lets the tests work out a pixel's position on the scale
    // as value / 180.
    p.scale = {0, 180, false};
    return p;
}

TEST(QuicklookPicture, MapPixelsCarryTheirColoursAndHolesAreTransparent)
{
    kt::TempDir dir;
    const ql::Picture p = globalPicture(400);
    EXPECT_EQ(p.frame.height * 2, p.frame.width) << "a global map is twice as wide as high";
    const int height = ql::writePicture(p, dir.file("map.png"));
    const kt::PngImage png = kt::readPng(dir.file("map.png"));
    ASSERT_EQ(png.width, 400);
    ASSERT_EQ(png.height, height);
    ASSERT_GT(height, p.frame.y + p.frame.height);

    const ql::MapFrame &f = p.frame;
    for (int row = 0; row < f.height; row += 7) {
        for (int col = 0; col < f.width; col += 5) {
            // Values lie row by row from the top of the map, without the margins; f.x and f.y
            // shift the same row and column to the pixel in the whole picture.
            const float v = p.values[static_cast<std::size_t>(row) * f.width + col];
            const kt::Rgba pixel = png.at(f.x + col, f.y + row);
            // A fully transparent pixel has no meaningful colour, so its alpha alone is compared.
            if (std::isnan(v))
                ASSERT_EQ(pixel.a, 0) << "row " << row << " column " << col;
            else
                ASSERT_EQ(pixel, opaque(ql::colormapColour(ql::Colormap::Viridis, v / 180.0)))
                    << "row " << row << " column " << col;
        }
    }
    // North at the top: the top row holds the northernmost values, the bottom row the
    // southernmost (latitude + 90 at the pixels' centres).
    const double halfPixel = 90.0 / f.height;
    // The rows share 180 degrees, so the first centre lies 90 / height below the pole: with 100
    // rows that is 0.9 degrees, a value of 179.1. Column 0 is in the western half, clear of the
    // hole.
    EXPECT_EQ(png.at(f.x, f.y), opaque(ql::colormapColour(ql::Colormap::Viridis, (180 - halfPixel) / 180)));
    EXPECT_EQ(png.at(f.x, f.y + f.height - 1), opaque(ql::colormapColour(ql::Colormap::Viridis, halfPixel / 180)));
    // Around the map everything is opaque: the frame, the margins, the colour bar.
    for (int x = 0; x < png.width; x += 3) {
        EXPECT_EQ(png.at(x, 0).a, 255);
        EXPECT_EQ(png.at(x, png.height - 1).a, 255);
    }
    EXPECT_EQ(png.at(f.x - 1, f.y + f.height / 2), (kt::Rgba{0, 0, 0, 255})) << "the frame";
}

// Texts of any length are cut to fit in time linear in their length, and a legend lists at
// most 60 classes, then how many more there are: a 100 KB caption and title and 20 000
// classes draw as quickly as short ones (this took minutes), the legend as tall as for 61
// entries.
TEST(QuicklookPicture, LongTextsAndManyClassesAreCutShort)
{
    kt::TempDir dir;
    ql::Picture few = globalPicture(400);
    // 61 is the smallest count beyond the limit: 60 classes and the line for the rest. The picture
    // of 20 000 classes must come out exactly as high.
    few.classes.resize(61);
    for (std::size_t i = 0; i < few.classes.size(); ++i)
        few.classes[i] = {static_cast<long long>(i), "a class of a long name"};
    const int fewHeight = ql::writePicture(few, dir.file("few.png"));

    ql::Picture many = few;
    many.title = std::string(100000, 'T');
    many.caption = std::string(50000, 'c');
    for (int i = 0; i < 25000; ++i) many.caption += "\u00e9"; // two bytes each
    many.classes.resize(20000);
    for (std::size_t i = 0; i < many.classes.size(); ++i)
        many.classes[i] = {static_cast<long long>(i), "a class of a long name"};
    EXPECT_EQ(ql::writePicture(many, dir.file("many.png")), fewHeight);
    EXPECT_EQ(kt::readPng(dir.file("many.png")).height, fewHeight);
}

TEST(QuicklookPicture, MaskClassesHaveDistinctColoursAndALegend)
{
    kt::TempDir dir;
    ql::Picture p = globalPicture(360);
    p.classes = {{0, "none"}, {1, "tropics"}, {2, "polar"}};
    // v - 90 is the latitude again. Within 23.5 degrees of the equator the class is 1, beyond 66.5
    // it is 2, and from 60 to 66.5 north it is 7, which is not in the list of classes. The rest is
    // 0, and the hole stays NaN.
    for (float &v : p.values)
        if (!std::isnan(v))
            v = std::fabs(v - 90) < 23.5 ? 1.0f : std::fabs(v - 90) > 66.5 ? 2.0f : v > 150 ? 7.0f : 0.0f;
    ql::writePicture(p, dir.file("mask.png"));
    const kt::PngImage png = kt::readPng(dir.file("mask.png"));

    std::vector<ql::Rgb> colours;
    for (std::size_t i = 0; i < p.classes.size(); ++i) {
        colours.push_back(ql::classColour(i));
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(colours[i] == colours[j]) << "classes " << i << " and " << j;
        EXPECT_EQ(ql::valueColour(p, static_cast<float>(p.classes[i].value)), colours[i]);
    }
    EXPECT_EQ(ql::valueColour(p, 7.0f), ql::kOtherClassColour);
    const ql::MapFrame &f = p.frame;
    // Truncation picks the pixel that contains the point: in a frame of 300 by 150, latitude 0.5
    // and longitude -100 give column 66 and row 74. The south and east edges themselves would fall
    // one pixel outside the frame.
    const auto pixelOf = [&](double lat, double lon) {
        return png.at(f.x + static_cast<int>((lon + 180) / 360 * f.width),
                      f.y + static_cast<int>((90 - lat) / 180 * f.height));
    };
    EXPECT_EQ(pixelOf(0.5, -100), opaque(colours[1]));
    EXPECT_EQ(pixelOf(-80, 10), opaque(colours[2]));
    EXPECT_EQ(pixelOf(-40, 10), opaque(colours[0]));
    EXPECT_EQ(pixelOf(70, -100), opaque(colours[2]));
    EXPECT_EQ(pixelOf(62, -100), opaque(ql::kOtherClassColour));
    EXPECT_EQ(pixelOf(45, 45).a, 0);

    // The legend under the map: a swatch of each class, and one for the other values.
    std::vector<kt::Rgba> swatches = {opaque(colours[0]), opaque(colours[1]), opaque(colours[2])};
    // The search starts below the map and its frame line, because the map itself holds these
    // colours and would satisfy it without a legend.
    for (const kt::Rgba &swatch : swatches) {
        bool found = false;
        for (int y = f.y + f.height + 1; y < png.height && !found; ++y)
            for (int x = 0; x < png.width && !found; ++x) found = png.at(x, y) == swatch;
        EXPECT_TRUE(found) << swatch;
    }
}

TEST(QuicklookPicture, MapFrameFollowsWidthAndAspect)
{
    const ql::MapFrame wide = ql::mapFrame(800, 0.5, true);
    EXPECT_EQ(wide.width, 800 - wide.x - (800 - wide.x - wide.width));
    EXPECT_EQ(wide.height, static_cast<int>(std::lround(wide.width * 0.5)));
    const ql::MapFrame tall = ql::mapFrame(300, 100.0, false);
    EXPECT_EQ(tall.height, 3 * tall.width) << "at most three times as high as wide";
    // The aspect of 2 is within the limit of three, yet the height stops at the greatest picture
    // width, which bounds the height as well.
    EXPECT_EQ(ql::mapFrame(ql::kMaxPictureWidth, 2.0, false).height, ql::kMaxPictureWidth);
    const ql::MapFrame flat = ql::mapFrame(300, 1e-6, false);
    // 300 times 1e-6 would round to no rows at all; a map keeps one row at least.
    EXPECT_EQ(flat.height, 1);
    // The cell is the one under the pixel's centre: (0 + 0.5) * 8 / 4 is 1, and (9 + 0.5) * 3 / 10
    // is 2.85, so cell 2. With more pixels than cells, neighbouring pixels share a cell.
    EXPECT_EQ(ql::cellUnderPixel(0, 4, 8), 1u);
    EXPECT_EQ(ql::cellUnderPixel(3, 4, 8), 7u);
    EXPECT_EQ(ql::cellUnderPixel(9, 10, 3), 2u);
}

TEST(QuicklookPicture, WritingFailuresNameThePath)
{
    const ql::Picture p = globalPicture(300);
    // Caught by hand because the text matters too: it must hold the path as well as the reason.
    try {
        ql::writePicture(p, "/nonexistent-directory/x.png");
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write /nonexistent-directory/x.png: error while writing to output stream");
    }
    // One value fewer than the frame has pixels. This is the caller's mistake, so its exception
    // type differs from the runtime_error of a failed write.
    ql::Picture broken = p;
    broken.values.pop_back();
    EXPECT_THROW(ql::writePicture(broken, "/tmp/never.png"), std::invalid_argument);
}

} // namespace
