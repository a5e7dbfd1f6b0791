// `kelvane quicklook` end to end: the program draws a variable of a netCDF file, the test
// decodes the PNG (libpng) and checks the pixels of known cells, the transparency of cells
// without a value, the orientation of grids, boxes across 180 degrees, arrays, masks and the
// messages of refused requests. The layout rules (where the map sits, which cell a pixel
// shows) come from the quick-look library itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "../examples/data/sample_data.h"
#include "colormap.h"
#include "map_reading.h"
#include "picture.h"
#include "png_image.h"
#include "quicklook.h"
#include "test_support.h"

namespace {

using kt::shellQuote;
namespace ql = kelvane::quicklook;
namespace samples = kelvane_samples;

const std::string kKelvane = KT_KELVANE;

kt::Rgba opaque(ql::Rgb c)
{
    return kt::Rgba{c.r, c.g, c.b, 255};
}

kt::Rgba onScale(ql::Colormap map, double value, double min, double max)
{
    return opaque(ql::colormapColour(map, (value - min) / (max - min)));
}

// The centre of cell `i` of a 2-degree global axis starting at `edge`, for a position that
// is not within `margin` of a cell boundary (false there: the boundary rule decides).
bool cellCentre(double position, double edge, double step, double margin, double &centre)
{
    const double at = (position - edge) / step;
    if (std::fabs(at - std::round(at)) * step < margin) return false;
    centre = edge + (std::floor(at) + 0.5) * step;
    return true;
}

class Quicklook : public ::testing::Test {
protected:
    kt::TempDir dir;
    std::string grid, mask;

    void SetUp() override
    {
        const kt::ChildResult made = kt::runCommand(shellQuote(KT_MAKE_SAMPLES) + " " + shellQuote(dir.path()));
        ASSERT_EQ(made.status, 0) << made.err;
        grid = dir.file("sample_grid.nc");
        mask = dir.file("sample_mask.nc");
    }

    kt::ChildResult quicklook(const std::string &args)
    {
        return kt::runCommand(shellQuote(kKelvane) + " quicklook " + args + " < /dev/null");
    }

    // Runs the command and decodes its picture; the standard output names the picture's size.
    kt::PngImage draw(const std::string &args, const std::string &png, std::string *out = nullptr)
    {
        const kt::ChildResult run = quicklook(args + " -o " + shellQuote(dir.file(png)));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (out) *out = run.out;
        return kt::readPng(dir.file(png));
    }

    std::string ncgen(const std::string &name, const std::string &cdl)
    {
        kt::writeFile(dir.file(name + ".cdl"), cdl);
        const kt::ChildResult made = kt::runCommand(std::string(kt::ncgen) + " -4 -o " +
                                                    shellQuote(dir.file(name + ".nc")) + " " +
                                                    shellQuote(dir.file(name + ".cdl")));
        EXPECT_EQ(made.status, 0) << made.err;
        return dir.file(name + ".nc");
    }
};

// Checks every map pixel of `png` against `expected` (nothing to check where it returns false).
void expectMap(const kt::PngImage &png, const ql::MapFrame &f,
               const std::function<bool(int row, int column, kt::Rgba &pixel)> &expected)
{
    int checked = 0, wrong = 0;
    for (int row = 0; row < f.height; ++row) {
        for (int column = 0; column < f.width; ++column) {
            kt::Rgba want;
            if (!expected(row, column, want)) continue;
            ++checked;
            const kt::Rgba got = png.at(f.x + column, f.y + row);
            if (got != want && ++wrong <= 5)
                ADD_FAILURE() << "map row " << row << ", column " << column << ": " << got << ", expected " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, f.width * f.height / 2);
}

// ---- grids -----------------------------------------------------------------------------------

// The sample grid (rows south to north, -180 to 180): every map pixel shows the colour of the
// sample formula's value at the cell under its centre; the land block is transparent.
TEST_F(Quicklook, SampleGridShowsKnownCellsAndTransparentLand)
{
    std::string out;
    const kt::PngImage png = draw(shellQuote(grid) + " --var sst --range 0 30 --width 400", "sst.png", &out);
    EXPECT_EQ(png.width, 400);
    EXPECT_EQ(out,
              dir.file("sst.png") + ": 400 x " + std::to_string(png.height) + " pixels, linear scale 0 to 30\n");
    const ql::GeoExtent world;
    const ql::MapFrame f = ql::mapFrame(400, 0.5, true);
    int land = 0;
    expectMap(png, f, [&](int row, int column, kt::Rgba &pixel) {
        double lat = 0, lon = 0;
        if (!cellCentre(ql::pixelLatitude(world, f.height, row), -90, 2, 0.01, lat) ||
            !cellCentre(ql::pixelLongitude(world, f.width, column), -180, 2, 0.01, lon))
            return false;
        const float value = samples::sampleSst(lat, lon);
        if (value == samples::kGridFill) {
            ++land;
            pixel = kt::Rgba{0, 0, 0, 0};
        } else {
            pixel = onScale(ql::Colormap::Viridis, value, 0, 30);
        }
        return true;
    });
    EXPECT_GT(land, 50);
}

// A grid stored north to south, on 0 to 360 longitudes: drawn north up, west (0) left.
TEST_F(Quicklook, NorthToSouthGridIsDrawnNorthUpWestLeft)
{
    const std::string file = ncgen("north_south", R"(netcdf north_south {
dimensions: lat = 4 ; lon = 8 ;
variables:
  double lat(lat) ; lat:units = "degrees_north" ;
  double lon(lon) ; lon:units = "degrees_east" ;
  float marker(lat, lon) ; marker:_FillValue = -1.f ; marker:long_name = "Row and column" ;
data:
  lat = 67.5, 22.5, -22.5, -67.5 ;
  lon = 22.5, 67.5, 112.5, 157.5, 202.5, 247.5, 292.5, 337.5 ;
  marker = 0, 1, 2, 3, 4, 5, 6, 7,  10, 11, 12, 13, 14, 15, 16, 17,
           20, 21, 22, -1, 24, 25, 26, 27,  30, 31, 32, 33, 34, 35, 36, 37 ;
})");
    const kt::PngImage png =
        draw(shellQuote(file) + " --var marker --range 0 40 --colormap cividis --width 300", "ns.png");
    const ql::GeoExtent extent{90, -90, 0, 360};
    const ql::MapFrame f = ql::mapFrame(300, 0.5, true);
    expectMap(png, f, [&](int row, int column, kt::Rgba &pixel) {
        double lat = 0, lon = 0;
        if (!cellCentre(ql::pixelLatitude(extent, f.height, row), -90, 45, 0.5, lat) ||
            !cellCentre(ql::pixelLongitude(extent, f.width, column), 0, 45, 0.5, lon))
            return false;
        const int stored = static_cast<int>(std::lround((67.5 - lat) / 45)) * 10 +
                           static_cast<int>((lon - 22.5) / 45);
        pixel = stored == 23 ? kt::Rgba{0, 0, 0, 0} : onScale(ql::Colormap::Cividis, stored, 0, 40);
        return true;
    });
    EXPECT_EQ(png.at(f.x, f.y), onScale(ql::Colormap::Cividis, 0, 0, 40)) << "the north-west cell at the top left";
}

// A box from 170 east to 170 west is one continuous picture across the 180-degree meridian.
TEST_F(Quicklook, BoxAcross180IsContinuous)
{
    const kt::PngImage png =
        draw(shellQuote(grid) + " --var sst --box 10 -10 -170 170 --range 0 30 --width 300", "box.png");
    const ql::GeoExtent box = ql::boxExtent(10, -10, -170, 170);
    EXPECT_EQ(box.west, 170);
    EXPECT_EQ(box.east, 190);
    EXPECT_EQ(ql::boxExtent(10, 0, 20, 20).east, 380) << "east at west: the whole turn";
    EXPECT_EQ(ql::boxExtent(10, 0, 950, -180).east, -130) << "whole turns taken off";
    const ql::MapFrame f = ql::mapFrame(300, 1.0, true);
    expectMap(png, f, [&](int row, int column, kt::Rgba &pixel) {
        double lat = 0, lon = 0;
        double at = ql::pixelLongitude(box, f.width, column);
        at = at >= 180 ? at - 360 : at;
        if (!cellCentre(ql::pixelLatitude(box, f.height, row), -90, 2, 0.01, lat) ||
            !cellCentre(at, -180, 2, 0.01, lon))
            return false;
        pixel = onScale(ql::Colormap::Viridis, samples::sampleSst(lat, lon), 0, 30);
        return true;
    });
    for (int row = 0; row < f.height; ++row)
        for (int column = 0; column < f.width; ++column)
            ASSERT_EQ(png.at(f.x + column, f.y + row).a, 255) << "no gap at row " << row << ", column " << column;
}

// ---- masks -----------------------------------------------------------------------------------

TEST_F(Quicklook, MaskIsDrawnInClassColoursWithALegend)
{
    std::string out;
    const kt::PngImage png = draw(shellQuote(mask) + " --var georegion --width 400", "mask.png", &out);
    EXPECT_EQ(out, dir.file("mask.png") + ": 400 x " + std::to_string(png.height) + " pixels, 5 classes\n");
    const ql::GeoExtent world;
    const ql::MapFrame f = ql::mapFrame(400, 0.5, true);
    expectMap(png, f, [&](int row, int column, kt::Rgba &pixel) {
        double lat = 0, lon = 0;
        if (!cellCentre(ql::pixelLatitude(world, f.height, row), -90, 1, 0.01, lat) ||
            !cellCentre(ql::pixelLongitude(world, f.width, column), -180, 1, 0.01, lon))
            return false;
        pixel = opaque(ql::classColour(static_cast<std::size_t>(samples::sampleRegion(lat, lon))));
        return true;
    });
    // Under the map, a swatch of every class's colour.
    for (std::size_t code = 0; code < 5; ++code) {
        bool found = false;
        for (int y = f.y + f.height + 2; y < png.height && !found; ++y)
            for (int x = 0; x < png.width && !found; ++x) found = png.at(x, y) == opaque(ql::classColour(code));
        EXPECT_TRUE(found) << "legend swatch of code " << code;
    }
}

// ---- arrays ----------------------------------------------------------------------------------

// A packed three-dimensional swath with one band chosen: drawn as its array (lines down,
// pixels across), physical values on the scale, fill values transparent.
TEST_F(Quicklook, SwathIsDrawnAsItsArray)
{
    const std::string file = ncgen("swath", R"(netcdf swath {
dimensions: bands = 2 ; number_of_lines = 6 ; pixels_per_line = 4 ;
variables:
  short chl(bands, number_of_lines, pixels_per_line) ;
    chl:scale_factor = 0.5 ; chl:add_offset = 1. ; chl:_FillValue = -1s ;
    chl:long_name = "Chlorophyll" ; chl:units = "mg m^-3" ;
data:
  chl = 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
        0, 1, 2, 3,  4, 5, 6, 7,  8, -1, 10, 11,  12, 13, 14, 15,  16, 17, 18, 19,  20, 21, 22, 23 ;
})");
    const kt::PngImage png =
        draw(shellQuote(file) + " --var chl -i bands=1 --colormap gray --range 1 13 --width 300", "swath.png");
    ql::MapAxes axes;
    axes.geographic = false;
    axes.array = {"number_of_lines", "pixels_per_line", 6, 4};
    const ql::MapFrame f = ql::mapFrame(300, ql::mapAspect(axes), false);
    expectMap(png, f, [&](int row, int column, kt::Rgba &pixel) {
        const std::size_t stored = ql::cellUnderPixel(row, f.height, 6) * 4 + ql::cellUnderPixel(column, f.width, 4);
        pixel = stored == 9 ? kt::Rgba{0, 0, 0, 0} : onScale(ql::Colormap::Gray, stored * 0.5 + 1, 1, 13);
        return true;
    });

    // A polar stereographic grid (x and y in metres, with its grid mapping) is no
    // latitude/longitude grid: drawn as its array too, not as a world map.
    const std::string projected = ncgen("projected", R"(netcdf projected {
dimensions: y = 3 ; x = 4 ;
variables:
  float ice(y, x) ; ice:grid_mapping = "crs" ;
  double y(y) ; y:standard_name = "projection_y_coordinate" ; y:units = "m" ; y:axis = "Y" ;
  double x(x) ; x:standard_name = "projection_x_coordinate" ; x:units = "m" ; x:axis = "X" ;
  int crs ; crs:grid_mapping_name = "polar_stereographic" ;
data:
  ice = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 ;
  y = 1e5, 0, -1e5 ; x = -1.5e5, -5e4, 5e4, 1.5e5 ;
})");
    const kt::PngImage ice =
        draw(shellQuote(projected) + " --var ice --colormap gray --range 0 11 --width 300", "projected.png");
    ql::MapAxes iceAxes;
    iceAxes.geographic = false;
    iceAxes.array = {"y", "x", 3, 4};
    const ql::MapFrame h = ql::mapFrame(300, ql::mapAspect(iceAxes), false);
    expectMap(ice, h, [&](int row, int column, kt::Rgba &pixel) {
        const std::size_t cell = ql::cellUnderPixel(row, h.height, 3) * 4 + ql::cellUnderPixel(column, h.width, 4);
        pixel = onScale(ql::Colormap::Gray, static_cast<double>(cell), 0, 11);
        return true;
    });

    // An array without rows yet (an unlimited dimension of length 0): no value anywhere.
    const std::string empty = ncgen("empty", R"(netcdf empty {
dimensions: line = UNLIMITED ; pixel = 5 ;
variables: float v(line, pixel) ;
})");
    std::string out;
    const kt::PngImage none = draw(shellQuote(empty) + " --var v --width 300", "empty.png", &out);
    EXPECT_EQ(out,
              dir.file("empty.png") + ": 300 x " + std::to_string(none.height) + " pixels, linear scale 0 to 1\n");
    const ql::MapFrame g = ql::mapFrame(300, 0.0, false);
    expectMap(none, g, [](int, int, kt::Rgba &pixel) {
        pixel = kt::Rgba{0, 0, 0, 0};
        return true;
    });
}

// A grid larger than the memory budget is read in tiles, the map in strips whose tiles fit
// the cache: the same picture as read whole.
TEST_F(Quicklook, TiledReadingDrawsTheSameMap)
{
    ql::QuicklookRequest request;
    request.path = grid;
    request.variable = "sst";
    request.width = 500;
    const ql::Picture whole = ql::makePicture(request);
    request.memoryBudget = 2 * 1024; // the 90 x 180 grid takes 126 KiB as doubles: strips of
                                     // about 240 of the map's 360 degrees
    const ql::Picture tiled = ql::makePicture(request);
    ASSERT_EQ(whole.values.size(), tiled.values.size());
    for (std::size_t i = 0; i < whole.values.size(); ++i) {
        if (std::isnan(whole.values[i]))
            ASSERT_TRUE(std::isnan(tiled.values[i])) << "pixel " << i;
        else
            ASSERT_EQ(whole.values[i], tiled.values[i]) << "pixel " << i;
    }
    EXPECT_EQ(whole.scale.min, tiled.scale.min);
}

// ---- the README's picture --------------------------------------------------------------------

// docs/ holds the README's picture of the sample grid; drawn again now by the same script, it
// has the same pixels (the PNG bytes may differ with the compressor).
TEST_F(Quicklook, ReadmePictureMatchesWhatTheCommandDraws)
{
    const std::string script = std::string(KT_SOURCE_DIR) + "/../scripts/docs-pictures.sh";
    const kt::ChildResult run = kt::runCommand(shellQuote(script) + " " + shellQuote(kKelvane) + " " +
                                               shellQuote(dir.path()) + " " + shellQuote(dir.file("docs")));
    ASSERT_EQ(run.status, 0) << run.err;
    const kt::PngImage now = kt::readPng(dir.file("docs/quicklook_sst.png"));
    const kt::PngImage committed = kt::readPng(std::string(KT_DOCS_DIR) + "/quicklook_sst.png");
    const char *const regenerate = "docs/quicklook_sst.png is not what the command draws now: run make docs-pictures";
    ASSERT_EQ(now.width, committed.width) << regenerate;
    ASSERT_EQ(now.height, committed.height) << regenerate;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < now.pixels.size(); ++i) differing += now.pixels[i] != committed.pixels[i];
    EXPECT_EQ(differing, 0u) << regenerate;
}

// ---- refused requests ------------------------------------------------------------------------

TEST_F(Quicklook, RefusedRequestsSayWhy)
{
    const std::string swath = ncgen("plain", R"(netcdf plain {
dimensions: y = 3 ; x = 2 ; t = 2 ;
variables:
  float v(y, x) ;
  float w(t, y, x) ;
  float n(y, x) ;
  char c(y, x) ;
data:
  v = 1, 2, 3, 4, 5, 6 ;
  n = -1, -2, 0, -4, -5, -6 ;
})");
    const std::string usage = "\nRun 'kelvane quicklook --help' for more information.\n";
    const std::string g = shellQuote(grid), s = shellQuote(swath), png = " -o " + shellQuote(dir.file("x.png"));
    const struct {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
        {g + " --var sst --colormap jet" + png, 2,
         "kelvane quicklook: --colormap: expected one of viridis|cividis|gray|balance, got \"jet\"" + usage},
        {g + " --var sst --range 5 1" + png, 2,
         "kelvane quicklook: --range: expected MIN below MAX, both finite, got 5 1" + usage},
        {g + " --var sst --log --range 0 10" + png, 2,
         "kelvane quicklook: --range: a logarithmic scale (--log) needs MIN above 0, got 0" + usage},
        {g + " --var sst --box -10 10 0 20" + png, 2,
         "kelvane quicklook: --box: north (-10) must be above south (10)" + usage},
        {g + " --var sst --box 95 10 0 20" + png, 2,
         "kelvane quicklook: --box: latitudes must lie within -90 to 90, got north 95 and south 10" + usage},
        {g + " --var sst --box 10 0 inf 20" + png, 2,
         "kelvane quicklook: --box: longitudes must be finite numbers, got east inf and west 20" + usage},
        {g + " --var sst --index t" + png, 2,
         "kelvane quicklook: --index: expected DIM=N with a whole number N, got \"t\"" + usage},
        {g + " --var sst --width 100" + png, 2,
         "kelvane quicklook: --width: Value 100 not in range 240 to 16384" + usage},
        {g + " --var nope" + png, 1, "kelvane: " + grid + ": no variable nope\n"},
        {s + " --var w" + png, 1,
         "kelvane: " + swath +
             ": w is neither a latitude/longitude grid (w has dimension t of length 2 besides "
             "latitude and longitude: it needs a fixed index (t=N)) nor a two-dimensional array (dimensions "
             "without an index: t, y, x)\n"},
        {s + " --var w --index t=2" + png, 1,
         "kelvane: " + swath + ": --index t=2: out of range (the dimension has length 2)\n"},
        {s + " --var v --index t=0" + png, 1, "kelvane: " + swath + ": --index t: v has no dimension t\n"},
        {s + " --var v --box 10 0 10 0" + png, 1,
         "kelvane: " + swath +
             ": --box needs a latitude/longitude grid or swath, and v is neither (the latitude "
             "dimension y has no coordinate variable, and the file no lower_lat/upper_lat attributes)\n"},
        {s + " --var n --log" + png, 1, "kelvane: " + swath + ": no value above 0 to draw on a logarithmic scale\n"},
        {s + " --var c" + png, 1, "kelvane: " + swath + ": c is of type char, not a numeric type\n"},
        {g + " --var sst -o " + shellQuote(dir.file("none/x.png")), 1,
         "kelvane: cannot create " + dir.file("none/x.png") + ": " + dir.file("none") +
             ": No such file or directory\n"},
        {shellQuote(dir.file("missing.nc")) + " --var sst" + png, 1,
         "kelvane: cannot open " + dir.file("missing.nc") + ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult run = quicklook(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
}

} // namespace
