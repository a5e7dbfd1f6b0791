// `kelvane quicklook` maps: shorelines, borders and degree lines over the map, the world
// file beside the picture, and bit-flag masks. Pictures are decoded and read through their
// world file (a position's pixel), which GDAL must read the same way; shorelines come from
// GSHHG files written here, and from Debian's gmt-gshhg-low near known coasts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "colormap.h"
#include "picture.h"
#include "png_image.h"
#include "quicklook.h"
#include "shorelines.h"
#include "swath_map.h"
#include "test_support.h"
#include "world_file.h"

#include <netcdf.h>

namespace {

using kt::shellQuote;
namespace ql = kelvane::quicklook;

const std::string kKelvane = KT_KELVANE;
const kt::Rgba kTransparent{0, 0, 0, 0};

kt::Rgba opaque(ql::Rgb c)
{
    return kt::Rgba{c.r, c.g, c.b, 255};
}

// A picture and its world file: the pixel at a position.
struct PlacedPicture {
    kt::PngImage png;
    double a = 0, d = 0, b = 0, e = 0, c = 0, f = 0; // the world file's six numbers

    // The picture's pixel (column, row) whose centre is nearest to (lat, lon).
    void pixelAt(double lat, double lon, int &x, int &y) const
    {
        x = static_cast<int>(std::lround((lon - c) / a));
        y = static_cast<int>(std::lround((lat - f) / e));
    }
    kt::Rgba at(double lat, double lon) const
    {
        int x = 0, y = 0;
        pixelAt(lat, lon, x, y);
        return png.at(x, y);
    }
    // Whether a pixel within `radius` degrees of (lat, lon) is mostly covered by a black
    // line (on a map without values, where only the lines are not transparent).
    bool darkNear(double lat, double lon, double radius, int darkest = 60) const
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        pixelAt(lat + radius, lon - radius, x0, y0);
        pixelAt(lat - radius, lon + radius, x1, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const kt::Rgba p = png.at(x, y);
                if (p.a >= 100 && p.r < darkest && p.g < darkest && p.b < darkest) return true;
            }
        return false;
    }
};

class QuicklookMaps : public ::testing::Test {
protected:
    kt::TempDir dir;

    std::string ncgen(const std::string &name, const std::string &cdl)
    {
        kt::writeFile(dir.file(name + ".cdl"), cdl);
        const kt::ChildResult made = kt::runCommand(std::string(kt::ncgen) + " -4 -o " +
                                                    shellQuote(dir.file(name + ".nc")) + " " +
                                                    shellQuote(dir.file(name + ".cdl")));
        EXPECT_EQ(made.status, 0) << made.err;
        return dir.file(name + ".nc");
    }

    kt::ChildResult quicklook(const std::string &args, const std::string &environment = "")
    {
        return kt::runCommand(environment + shellQuote(kKelvane) + " quicklook " + args + " < /dev/null");
    }

    // Draws with --world-file and reads the picture and its world file back.
    PlacedPicture draw(const std::string &args, const std::string &png, const std::string &environment = "",
                       std::string *out = nullptr)
    {
        const kt::ChildResult run = quicklook(args + " --world-file -o " + shellQuote(dir.file(png)), environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (out) *out = run.out;
        PlacedPicture placed;
        placed.png = kt::readPng(dir.file(png));
        std::istringstream world(kt::readFile(ql::worldFilePath(dir.file(png))));
        world >> placed.a >> placed.d >> placed.b >> placed.e >> placed.c >> placed.f;
        EXPECT_FALSE(world.fail());
        return placed;
    }

    // A global grid of 4 x 8 cells of 45 degrees whose value is row * 10 + column (rows
    // from the south), south-east cell without a value.
    std::string markerGrid()
    {
        return ncgen("marker", R"(netcdf marker {
dimensions: lat = 4 ; lon = 8 ;
variables:
  double lat(lat) ; lat:units = "degrees_north" ;
  double lon(lon) ; lon:units = "degrees_east" ;
  float marker(lat, lon) ; marker:_FillValue = -1.f ;
data:
  lat = -67.5, -22.5, 22.5, 67.5 ;
  lon = -157.5, -112.5, -67.5, -22.5, 22.5, 67.5, 112.5, 157.5 ;
  marker = 0, 1, 2, 3, 4, 5, 6, -1,  10, 11, 12, 13, 14, 15, 16, 17,
           20, 21, 22, 23, 24, 25, 26, 27,  30, 31, 32, 33, 34, 35, 36, 37 ;
})");
    }

    // The same grid without a single value: a map where only drawn lines show.
    std::string emptyGrid()
    {
        return ncgen("empty", R"(netcdf empty {
dimensions: lat = 4 ; lon = 8 ;
variables:
  double lat(lat) ; lat:units = "degrees_north" ;
  double lon(lon) ; lon:units = "degrees_east" ;
  float none(lat, lon) ; none:_FillValue = -1.f ;
data:
  lat = -67.5, -22.5, 22.5, 67.5 ;
  lon = -157.5, -112.5, -67.5, -22.5, 22.5, 67.5, 112.5, 157.5 ;
})");
    }
};

// ---- world files -----------------------------------------------------------------------------

// Through its world file, each cell centre of the map shows that cell's colour (the cell
// without a value transparent), and GDAL reads the same placement and the same pixels.
TEST_F(QuicklookMaps, WorldFilePlacesEveryCell)
{
    const std::string grid = markerGrid();
    const PlacedPicture p = draw(shellQuote(grid) + " --var marker --range 0 40 --width 400", "marker.png");
    EXPECT_EQ(p.d, 0);
    EXPECT_EQ(p.b, 0);
    EXPECT_GT(p.a, 0);
    EXPECT_LT(p.e, 0);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 8; ++column) {
            const double lat = -67.5 + 45 * row, lon = -157.5 + 45 * column;
            const int value = row * 10 + column;
            const kt::Rgba want = value == 7 ? kTransparent
                                             : opaque(ql::colormapColour(ql::Colormap::Viridis, value / 40.0));
            EXPECT_EQ(p.at(lat, lon), want) << lat << ", " << lon;
        }

    // GDAL: the origin is the upper-left pixel's corner, half a pixel from its centre.
    const kt::ChildResult info = kt::runCommand("gdalinfo " + shellQuote(dir.file("marker.png")));
    ASSERT_EQ(info.status, 0) << info.err;
    char origin[128], size[128];
    std::snprintf(origin, sizeof origin, "Origin = (%.15f,%.15f)", p.c - p.a / 2, p.f - p.e / 2);
    std::snprintf(size, sizeof size, "Pixel Size = (%.15f,%.15f)", p.a, p.e);
    EXPECT_NE(info.out.find(origin), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(size), std::string::npos) << info.out;
    const kt::ChildResult located =
        kt::runCommand("gdallocationinfo -valonly -geoloc " + shellQuote(dir.file("marker.png")) + " 112.5 22.5");
    ASSERT_EQ(located.status, 0) << located.err;
    const kt::Rgba cell = opaque(ql::colormapColour(ql::Colormap::Viridis, 26 / 40.0));
    EXPECT_EQ(located.out,
              std::to_string(cell.r) + "\n" + std::to_string(cell.g) + "\n" + std::to_string(cell.b) + "\n255\n");
}

// The world file is replaced as the picture is: a directory in its place is refused before
// anything is drawn; a symbolic link has its target replaced.
TEST_F(QuicklookMaps, WorldFileIsReplacedAsThePictureIs)
{
    const std::string grid = markerGrid();
    ASSERT_EQ(kt::runCommand("mkdir " + shellQuote(dir.file("taken.pgw"))).status, 0);
    const kt::ChildResult refused =
        quicklook(shellQuote(grid) + " --var marker --world-file -o " + shellQuote(dir.file("taken.png")));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kelvane: " + dir.file("taken.pgw") + ": not a regular file (a directory)\n");
    EXPECT_TRUE(std::ifstream(dir.file("taken.png")).fail()) << "no picture either";

    kt::writeFile(dir.file("real.pgw"), "old\n");
    ASSERT_EQ(kt::runCommand("ln -s real.pgw " + shellQuote(dir.file("linked.pgw"))).status, 0);
    const PlacedPicture p = draw(shellQuote(grid) + " --var marker --width 400", "linked.png");
    EXPECT_GT(p.a, 0);
    EXPECT_EQ(kt::readFile(dir.file("real.pgw")), kt::readFile(dir.file("linked.pgw")));
    EXPECT_NE(kt::readFile(dir.file("real.pgw")), "old\n");
}

TEST(WorldFile, PathAndText)
{
    EXPECT_EQ(ql::worldFilePath("out.png"), "out.pgw");
    EXPECT_EQ(ql::worldFilePath("dir.v1/OUT.PNG"), "dir.v1/OUT.pgw");
    EXPECT_EQ(ql::worldFilePath("map"), "map.pgw");
    EXPECT_EQ(ql::worldFilePath(".png"), ".png.pgw");

    ql::Picture p;
    p.axes.geo = ql::GeoExtent{10, -15, 170, 195}; // across 180
    p.frame = ql::MapFrame{50, 30, 200, 100};
    // 0.125 degrees across, 0.25 down; the picture's corner pixel 49.5 pixels west and 29.5
    // north of the map's corner.
    EXPECT_EQ(ql::worldFileText(p), "0.125\n0\n0\n-0.25\n163.8125\n17.375\n");
    p.axes.geographic = false;
    EXPECT_THROW(ql::worldFileText(p), std::invalid_argument);
}

// ---- shorelines and borders from GSHHG files written here -----------------------------------

// A binned GSHHG shoreline file with 20-degree bins (as the crude one) holding `pieces` in
// bin `bin`: each piece its level and its points as offsets (0 to 65535) from the bin's
// south-west corner.
struct Piece {
    int level;
    std::vector<std::pair<int, int>> points; // (dx, dy)
};

std::string gshhgCdl(bool borders, int bin, const std::vector<Piece> &pieces)
{
    std::ostringstream firstSegment, segments, info, levels, counts, firstPoint, dx, dy;
    int points = 0;
    for (int b = 0; b < 162; ++b) {
        firstSegment << (b ? ", " : "") << (b <= bin ? 0 : static_cast<int>(pieces.size()));
        segments << (b ? ", " : "") << (b == bin ? static_cast<int>(pieces.size()) : 0);
    }
    for (std::size_t s = 0; s < pieces.size(); ++s) {
        const int n = static_cast<int>(pieces[s].points.size());
        info << (s ? ", " : "") << (n << 9 | pieces[s].level << 6);
        levels << (s ? ", " : "") << pieces[s].level;
        counts << (s ? ", " : "") << n;
        firstPoint << (s ? ", " : "") << points;
        for (const auto &pt : pieces[s].points) {
            dx << (points ? ", " : "") << static_cast<short>(pt.first) << "s";
            dy << (points ? ", " : "") << static_cast<short>(pt.second) << "s";
            ++points;
        }
    }
    std::ostringstream cdl;
    cdl << "netcdf gshhg {\ndimensions: s = 1 ; bins = 162 ; segments = " << pieces.size()
        << " ; points = " << points << " ;\nvariables:\n"
        << "  int Bin_size_in_minutes(s) ; int N_bins_in_360_longitude_range(s) ;\n"
        << "  int N_bins_in_180_degree_latitude_range(s) ; int N_bins_in_file(s) ;\n"
        << "  int Id_of_first_segment_in_a_bin(bins) ; short N_segments_in_a_bin(bins) ;\n"
        << (borders ? "  short N_points_for_a_segment(segments) ; short Hierarchial_level_of_a_segment(segments) ;\n"
                    : "  int Embedded_npts_levels_exit_entry_for_a_segment(segments) ;\n")
        << "  int Id_of_first_point_in_a_segment(segments) ;\n"
        << "  short Relative_longitude_from_SW_corner_of_bin(points) ;\n"
        << "  short Relative_latitude_from_SW_corner_of_bin(points) ;\n"
        << "data:\n  Bin_size_in_minutes = 1200 ; N_bins_in_360_longitude_range = 18 ;\n"
        << "  N_bins_in_180_degree_latitude_range = 9 ; N_bins_in_file = 162 ;\n"
        << "  Id_of_first_segment_in_a_bin = " << firstSegment.str() << " ;\n"
        << "  N_segments_in_a_bin = " << segments.str() << " ;\n";
    if (borders)
        cdl << "  N_points_for_a_segment = " << counts.str()
            << " ;\n  Hierarchial_level_of_a_segment = " << levels.str() << " ;\n";
    else
        cdl << "  Embedded_npts_levels_exit_entry_for_a_segment = " << info.str() << " ;\n";
    cdl << "  Id_of_first_point_in_a_segment = " << firstPoint.str() << " ;\n"
        << "  Relative_longitude_from_SW_corner_of_bin = " << dx.str() << " ;\n"
        << "  Relative_latitude_from_SW_corner_of_bin = " << dy.str() << " ;\n}\n";
    return cdl.str();
}

// 65535 / 5: four degrees of a 20-degree bin, exactly.
constexpr int kFour = 13107;

// Bin 76 is the fifth row from the north (10 degrees south to 10 north) and the fifth
// column (80 to 100 east); bin 81, the same row, 180 to 200 east.
TEST_F(QuicklookMaps, ShorelinesFromGshhgFilesLieWhereTheyAre)
{
    const std::string gshhg = dir.file("gshhg");
    ASSERT_EQ(kt::runCommand("mkdir " + shellQuote(gshhg)).status, 0);
    // A shoreline along 2 N from 84 to 96 E, a lake shore along 6 S, and the Antarctic
    // grounding line (level 6, not drawn) along 2 S.
    const std::vector<Piece> coast = {{1, {{kFour, 3 * kFour}, {4 * kFour, 3 * kFour}}},
                                      {2, {{kFour, kFour}, {4 * kFour, kFour}}},
                                      {6, {{kFour, 2 * kFour}, {4 * kFour, 2 * kFour}}}};
    kt::writeFile(dir.file("c.cdl"), gshhgCdl(false, 76, coast));
    ASSERT_EQ(kt::runCommand(std::string(kt::ncgen) + " -4 -o " + shellQuote(gshhg + "/binned_GSHHS_c.nc") + " " +
                             shellQuote(dir.file("c.cdl")))
                  .status,
              0);
    // A national border along 2 N from 184 to 196 E (164 to 176 W), an internal one along 6 S.
    kt::writeFile(dir.file("b.cdl"), gshhgCdl(true, 81,
                                              {{1, {{kFour, 3 * kFour}, {4 * kFour, 3 * kFour}}},
                                               {2, {{kFour, kFour}, {4 * kFour, kFour}}}}));
    ASSERT_EQ(kt::runCommand(std::string(kt::ncgen) + " -4 -o " + shellQuote(gshhg + "/binned_border_c.nc") + " " +
                             shellQuote(dir.file("b.cdl")))
                  .status,
              0);

    // Read in this process: the pieces of the drawn levels, each point where it lies, a box
    // across 180 degrees taking the bins east of it one turn on.
    const std::vector<ql::GeoLine> shore = ql::readGshhgLines(
        gshhg + "/binned_GSHHS_c.nc", ql::GshhgKind::Shorelines, ql::boxExtent(20, -20, 100, 80));
    ASSERT_EQ(shore.size(), 2u);
    const double expected[2][2][2] = {{{2, 84}, {2, 96}}, {{-6, 84}, {-6, 96}}};
    for (std::size_t l = 0; l < 2; ++l)
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(shore[l].lats.at(i), expected[l][i][0], 1e-9);
            EXPECT_NEAR(shore[l].lons.at(i), expected[l][i][1], 1e-9);
        }
    EXPECT_TRUE(ql::readGshhgLines(gshhg + "/binned_GSHHS_c.nc", ql::GshhgKind::Shorelines,
                                   ql::boxExtent(20, -20, 200, 100))
                    .empty())
        << "no bin of the box holds a piece";
    const std::vector<ql::GeoLine> border = ql::readGshhgLines(
        gshhg + "/binned_border_c.nc", ql::GshhgKind::Borders, ql::boxExtent(20, -20, -170, 170));
    ASSERT_EQ(border.size(), 1u);
    EXPECT_NEAR(border[0].lons.at(0), 184, 1e-9) << "east of 180 on a box across it";

    const std::string grid = emptyGrid();
    const std::string environment = "KELVANE_GSHHG_DIR=" + shellQuote(gshhg) + " ";
    // A box across 180 degrees, at 0.27 degrees a pixel.
    const PlacedPicture p =
        draw(shellQuote(grid) + " --var none --box 20 -20 -160 80 --width 522 --coastlines --borders", "lines.png",
             environment);
    for (double lon = 85; lon <= 95; lon += 1) {
        EXPECT_TRUE(p.darkNear(2, lon, 0.3)) << "shoreline at 2 N, " << lon << " E";
        EXPECT_TRUE(p.darkNear(-6, lon, 0.3)) << "lake shore at 6 S, " << lon << " E";
        EXPECT_FALSE(p.darkNear(-2, lon, 0.5)) << "no grounding line at 2 S, " << lon << " E";
        EXPECT_FALSE(p.darkNear(4, lon, 1)) << "nothing at 4 N, " << lon << " E";
        EXPECT_TRUE(p.darkNear(2, lon + 100, 0.3, 100)) << "border at 2 N, " << lon + 100 << " E";
        EXPECT_FALSE(p.darkNear(-6, lon + 100, 1, 100)) << "no internal border at 6 S, " << lon + 100 << " E";
    }
    EXPECT_EQ(p.at(10, 100), kTransparent) << "away from the lines";

    // No border file there: the request says where the data was looked for.
    ASSERT_EQ(std::remove((gshhg + "/binned_border_c.nc").c_str()), 0);
    const kt::ChildResult run =
        quicklook(shellQuote(grid) + " --var none --borders -o " + shellQuote(dir.file("x.png")), environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kelvane: " + grid + ": no GSHHG border data in " + gshhg +
                           " (binned_border_?.nc, Debian package gmt-gshhg-low; KELVANE_GSHHG_DIR names another "
                           "directory)\n");
}

// Files that do not hold GSHHG lines in the binned layout are refused with the reason.
TEST_F(QuicklookMaps, MalformedGshhgFilesAreRefused)
{
    const std::string good = gshhgCdl(false, 76, {{1, {{0, 0}, {kFour, kFour}}}});
    const struct {
        std::string from, to, reason;
    } cases[] = {
        {"Bin_size_in_minutes = 1200", "Bin_size_in_minutes = 1100", "its bins do not tile the globe"},
        {"N_bins_in_360_longitude_range = 18", "N_bins_in_360_longitude_range = 17",
         "its bins do not tile the globe"},
        {"Id_of_first_point_in_a_segment = 0", "Id_of_first_point_in_a_segment = 1",
         "piece 0 names points beyond the file's"},
        {"N_segments_in_a_bin = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
         "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
         "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,",
         "N_segments_in_a_bin = 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
         "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
         "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,",
         "bin 76 names pieces beyond the file's"},
        {"int Id_of_first_point_in_a_segment", "float Id_of_first_point_in_a_segment",
         "Id_of_first_point_in_a_segment does not hold integers of at most 32 bits"},
        {"short Relative_latitude_from_SW_corner_of_bin(points)", "short Relative_latitude_from_SW_corner_of_bin(s)",
         "Relative_latitude_from_SW_corner_of_bin does not have one value per bin, piece or point"},
        {"int Bin_size_in_minutes(s) ;", "", "no variable Bin_size_in_minutes"},
    };
    for (const auto &c : cases) {
        std::string cdl = good;
        const std::size_t at = cdl.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        cdl.replace(at, c.from.size(), c.to);
        if (c.to.empty()) cdl.replace(cdl.find("Bin_size_in_minutes = 1200 ;"), 28, "");
        if (c.to.find("(s)") != std::string::npos) {
            const std::size_t data = cdl.find("Relative_latitude_from_SW_corner_of_bin = ");
            cdl.replace(data, cdl.find(" ;", data) - data, "Relative_latitude_from_SW_corner_of_bin = 0s");
        }
        const std::string path = ncgen("bad", cdl);
        try {
            ql::readGshhgLines(path, ql::GshhgKind::Shorelines, ql::GeoExtent());
            ADD_FAILURE() << c.reason << ": read";
        } catch (const ql::QuicklookError &e) {
            EXPECT_EQ(std::string(e.what()), "cannot read the shorelines in " + path + ": " + c.reason);
        }
    }
}

// The resolution follows the map's scale; a missing file gives way to the nearest there is,
// finer first.
TEST_F(QuicklookMaps, ResolutionFollowsTheScale)
{
    for (const char *name : {"binned_GSHHS_c.nc", "binned_GSHHS_l.nc", "binned_GSHHS_i.nc", "binned_border_l.nc"})
        kt::writeFile(dir.file(name), "");
    const struct {
        ql::GshhgKind kind;
        double pixel;
        const char *file;
    } cases[] = {
        {ql::GshhgKind::Shorelines, 0.5, "binned_GSHHS_c.nc"},
        {ql::GshhgKind::Shorelines, 0.2, "binned_GSHHS_c.nc"},
        {ql::GshhgKind::Shorelines, 0.1, "binned_GSHHS_l.nc"},
        {ql::GshhgKind::Shorelines, 0.01, "binned_GSHHS_i.nc"},
        {ql::GshhgKind::Shorelines, 0.001, "binned_GSHHS_i.nc"}, // no high or full files: intermediate
        {ql::GshhgKind::Borders, 1.0, "binned_border_l.nc"},     // no crude file: the finer one
        {ql::GshhgKind::Borders, 0.001, "binned_border_l.nc"},   // no finer one: the coarser
    };
    for (const auto &c : cases) EXPECT_EQ(ql::gshhgFile(dir.path(), c.kind, c.pixel), dir.file(c.file)) << c.pixel;
}

// Debian's GSHHG data: shorelines at known capes, none in the open sea.
TEST_F(QuicklookMaps, DebianShorelinesAtKnownCoasts)
{
    if (std::ifstream("/usr/share/gmt-gshhg/binned_GSHHS_l.nc").fail())
        GTEST_SKIP() << "gmt-gshhg-low not installed";
    const std::string grid = emptyGrid();
    const PlacedPicture p =
        draw(shellQuote(grid) + " --var none --box 45 0 -5 -80 --width 800 --coastlines --graticule",
             "atlantic.png", "KELVANE_GSHHG_DIR= ");
    const struct {
        const char *name;
        double lat, lon;
    } capes[] = {
        {"Cabo da Roca", 38.78, -9.50}, {"Cap-Vert, Dakar", 14.72, -17.53}, {"Cape Hatteras", 35.23, -75.53}};
    for (const auto &cape : capes) EXPECT_TRUE(p.darkNear(cape.lat, cape.lon, 0.2)) << cape.name;
    EXPECT_FALSE(p.darkNear(32.0, -40.2, 1.5)) << "the open Atlantic";
    // The graticule: grey on the ticks' degrees (30 W), nothing beside.
    int x = 0, y = 0;
    p.pixelAt(27.3, -30, x, y);
    const kt::Rgba on = p.png.at(x, y);
    EXPECT_EQ(on, (kt::Rgba{128, 128, 128, 204}));
    EXPECT_EQ(p.png.at(x + 3, y), kTransparent);
}

// ---- bit-flag masks --------------------------------------------------------------------------

// A mask of three bit flags (flag_masks), each cell's value its column: every bit pattern in
// a colour of its own, in the order of the values; --flag draws one flag set or not.
TEST_F(QuicklookMaps, BitFlagMasksDrawOneColourPerPatternOrOneFlag)
{
    const std::string mask = ncgen("flags", R"(netcdf flags {
dimensions: lat = 2 ; lon = 8 ;
variables:
  double lat(lat) ; lat:units = "degrees_north" ;
  double lon(lon) ; lon:units = "degrees_east" ;
  ubyte quality(lat, lon) ; quality:flag_masks = 1ub, 2ub, 4ub ;
    quality:flag_meanings = "land cloud glint" ; quality:_FillValue = 255ub ;
  short plain(lat, lon) ;
data:
  lat = -45, 45 ;
  lon = -157.5, -112.5, -67.5, -22.5, 22.5, 67.5, 112.5, 157.5 ;
  quality = 0, 1, 2, 3, 4, 5, 6, 255,  0, 1, 2, 3, 4, 5, 6, 7 ;
  plain = 0, 1, 2, 3, 4, 5, 6, 7,  0, 1, 2, 3, 4, 5, 6, 7 ;
})");
    std::string out;
    const PlacedPicture patterns = draw(shellQuote(mask) + " --var quality --width 400", "patterns.png", "", &out);
    EXPECT_EQ(out,
              dir.file("patterns.png") + ": 400 x " + std::to_string(patterns.png.height) + " pixels, 8 classes\n");
    const PlacedPicture cloud =
        draw(shellQuote(mask) + " --var quality --flag cloud --width 400", "cloud.png", "", &out);
    EXPECT_EQ(out, dir.file("cloud.png") + ": 400 x " + std::to_string(cloud.png.height) + " pixels, 2 classes\n");
    for (int column = 0; column < 8; ++column) {
        const double lon = -157.5 + 45 * column;
        EXPECT_EQ(patterns.at(45, lon), opaque(ql::classColour(static_cast<std::size_t>(column)))) << lon;
        EXPECT_EQ(cloud.at(45, lon), opaque(ql::classColour((column & 2) ? 1 : 0))) << lon;
        EXPECT_EQ(cloud.at(-45, lon), column == 7 ? kTransparent : opaque(ql::classColour((column & 2) ? 1 : 0)))
            << lon;
    }

    const std::string png = " -o " + shellQuote(dir.file("x.png"));
    const struct {
        std::string args, err;
    } refused[] = {
        {" --var quality --flag haze", ": --flag haze: no such flag (the flags are land, cloud, glint)\n"},
        {" --var plain --flag land",
         ": --flag needs an integer variable with flag_masks and as many flag_meanings, and plain is not one\n"},
    };
    for (const auto &r : refused) {
        const kt::ChildResult run = quicklook(shellQuote(mask) + r.args + png);
        EXPECT_EQ(run.status, 1) << r.args;
        EXPECT_EQ(run.out, "") << r.args;
        EXPECT_EQ(run.err, "kelvane: " + mask + r.err) << r.args;
    }
}

// ---- swaths ---------------------------------------------------------------------------------

// A swath written by tests/python/make_swath.py along the great circle leaving (lat0, lon0) at
// `azimuth`, with the class variable geophysical_data/pattern: (line + pixel) % 8, one class
// colour each, so that any pixel's four neighbours have other colours.
struct SwathFixture {
    std::string path;
    std::size_t lines = 0, pixels = 0;
    std::vector<double> xyz; // unit vectors of the pixel centres, NaN without a position
};

void unitVector(double lat, double lon, double *v)
{
    const double p = lat * M_PI / 180, l = lon * M_PI / 180;
    v[0] = std::cos(p) * std::cos(l);
    v[1] = std::cos(p) * std::sin(l);
    v[2] = std::sin(p);
}

SwathFixture makeSwath(const kt::TempDir &dir, const std::string &name, double lat0, double lon0, double azimuth,
                       std::size_t lines, std::size_t pixels, double spacingKm)
{
    SwathFixture s;
    s.path = dir.file(name + ".nc");
    s.lines = lines;
    s.pixels = pixels;
    char args[160];
    std::snprintf(args, sizeof args, " %g %g %g %zu %zu %g", lat0, lon0, azimuth, lines, pixels, spacingKm);
    const std::string append = "import netCDF4, numpy as np, sys\n"
                               "d = netCDF4.Dataset(sys.argv[1], 'a')\n"
                               "g = d['geophysical_data']\n"
                               "v = g.createVariable('pattern', 'u1', ('number_of_lines', 'pixels_per_line'))\n"
                               "v.flag_values = np.arange(8, dtype='u1')\n"
                               "v.flag_meanings = 'a b c d e f g h'\n"
                               "v[:] = (np.arange(d.dimensions['number_of_lines'].size)[:, None] +\n"
                               "        np.arange(d.dimensions['pixels_per_line'].size)[None, :]) % 8\n"
                               "d.close()\n";
    kt::writeFile(dir.file("pattern.py"), append);
    const kt::ChildResult made = kt::runCommand(
        std::string(kt::python3) + " " KT_SOURCE_DIR "/python/make_swath.py " + shellQuote(s.path) + args +
        " && " + kt::python3 + " " + shellQuote(dir.file("pattern.py")) + " " + shellQuote(s.path));
    EXPECT_EQ(made.status, 0) << made.err;
    int ncid = -1, nav = -1, lat = -1, lon = -1;
    EXPECT_EQ(nc_open(s.path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    nc_inq_grp_ncid(ncid, "navigation_data", &nav);
    nc_inq_varid(nav, "latitude", &lat);
    nc_inq_varid(nav, "longitude", &lon);
    std::vector<float> lats(lines * pixels), lons(lines * pixels);
    nc_get_var_float(nav, lat, lats.data());
    nc_get_var_float(nav, lon, lons.data());
    nc_close(ncid);
    s.xyz.resize(3 * lines * pixels);
    for (std::size_t i = 0; i < lines * pixels; ++i) {
        if (lats[i] == -999.0f)
            s.xyz[3 * i] = s.xyz[3 * i + 1] = s.xyz[3 * i + 2] = NAN;
        else
            unitVector(lats[i], lons[i], &s.xyz[3 * i]);
    }
    return s;
}

// The nearest pixel centre to (lat, lon) by brute force (ties to the lower index), and its
// distance in km.
std::size_t nearestPixel(const SwathFixture &s, double lat, double lon, double &km)
{
    double q[3];
    unitVector(lat, lon, q);
    std::size_t best = 0;
    double bestDistance = INFINITY;
    for (std::size_t i = 0; i < s.lines * s.pixels; ++i) {
        const double *v = &s.xyz[3 * i];
        const double d = (v[0] - q[0]) * (v[0] - q[0]) + (v[1] - q[1]) * (v[1] - q[1]) +
                         (v[2] - q[2]) * (v[2] - q[2]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    km = std::sqrt(bestDistance) * 6371.0088;
    return best;
}

// Every fifth map pixel, placed through the world file: where the nearest pixel centre is
// a pixel of the swath's interior within half its spacing, that pixel's class colour; more
// than two spacings from any centre, transparent.
void expectSwathMap(const PlacedPicture &p, const SwathFixture &s, double spacingKm, int &on, int &off)
{
    int wrong = 0;
    on = off = 0;
    // The map: right of the frame's left edge (black, one pixel), as far down as it runs.
    const ql::MapFrame f = ql::mapFrame(p.png.width, 1, true);
    int bottom = f.y;
    while (bottom < p.png.height && p.png.at(f.x - 1, bottom) == (kt::Rgba{0, 0, 0, 255})) ++bottom;
    for (int y = f.y; y < bottom - 1; y += 5)
        for (int x = f.x; x < f.x + f.width; x += 5) {
            const double lat = p.f + y * p.e, lon = p.c + x * p.a;
            double km = 0;
            const std::size_t k = nearestPixel(s, lat, lon, km);
            const std::size_t line = k / s.pixels, pixel = k % s.pixels;
            kt::Rgba want;
            if (km > 2 * spacingKm) {
                want = kTransparent;
                ++off;
            } else if (km < 0.5 * spacingKm && line > 0 && pixel > 0 && line + 1 < s.lines && pixel + 1 < s.pixels) {
                want = opaque(ql::classColour((line + pixel) % 8));
                ++on;
            } else {
                continue;
            }
            if (p.png.at(x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << " at " << lat << ", " << lon << ": "
                              << p.png.at(x, y) << ", expected " << want << " (swath pixel " << line << ", "
                              << pixel << ", " << km << " km)";
        }
    EXPECT_EQ(wrong, 0);
}

// A swath across the 180-degree meridian: drawn on its own box, which crosses it, each map
// pixel the swath pixel under it, transparent off the swath; shorelines and the world file
// as on a grid.
TEST_F(QuicklookMaps, SwathAcross180IsDrawnOnItsBox)
{
    const SwathFixture s = makeSwath(dir, "across", -17, 177, 80, 90, 40, 5);
    std::string out;
    const PlacedPicture p =
        draw(shellQuote(s.path) + " --var geophysical_data/pattern --width 500", "across.png", "", &out);
    EXPECT_EQ(out, dir.file("across.png") + ": 500 x " + std::to_string(p.png.height) + " pixels, 8 classes\n");
    EXPECT_LT(p.c, 180) << "the box starts west of 180";
    EXPECT_GT(p.c + p.png.width * p.a, 180) << "and ends east of it";
    int on = 0, off = 0;
    expectSwathMap(p, s, 5, on, off);
    EXPECT_GT(on, 1000);
    EXPECT_GT(off, 100);
    // Fiji's shores over the swath (Viti Levu's west coast, 17.6 S 177.4 E; Taveuni, east of 180).
    const PlacedPicture coast =
        draw(shellQuote(s.path) + " --var geophysical_data/pattern --width 500 --coastlines", "fiji.png");
    EXPECT_TRUE(coast.darkNear(-17.6, 177.42, 0.1, 100));
    EXPECT_TRUE(coast.darkNear(-16.85, 180.04, 0.1, 100));
}

// A swath over the north pole: its own box takes every longitude up to the pole; on a box of
// the polar cap, each map pixel the swath pixel under it.
TEST_F(QuicklookMaps, SwathOverThePole)
{
    const SwathFixture s = makeSwath(dir, "pole", 84, 30, 0, 120, 30, 8);
    const PlacedPicture whole = draw(shellQuote(s.path) + " --var geophysical_data/pattern --width 600", "pole.png");
    const ql::MapFrame f = ql::mapFrame(600, 1, true);
    EXPECT_DOUBLE_EQ(whole.c + (f.x - 0.5) * whole.a, -180) << "west edge";
    EXPECT_NEAR(whole.a * f.width, 360.0, 1e-9) << "the whole turn";
    EXPECT_DOUBLE_EQ(whole.f + (f.y - 0.5) * whole.e, 90) << "north edge at the pole";
    const PlacedPicture cap =
        draw(shellQuote(s.path) + " --var geophysical_data/pattern --box 90 75 180 -180 --width 1200", "cap.png");
    int on = 0, off = 0;
    expectSwathMap(cap, s, 8, on, off);
    EXPECT_GT(on, 50);
    EXPECT_GT(off, 100);
}

// A swath finer than the map is reduced to the map's scale while it is read: on a map of
// 2 km pixels, a swath of 1 km pixels keeps every other line and pixel (and the last ones),
// whose classes (line + pixel) % 8 are even away from the last line and pixel.
TEST_F(QuicklookMaps, FineSwathIsReducedToTheMapsScale)
{
    const SwathFixture s = makeSwath(dir, "fine", 40, -30, 90, 400, 60, 1);
    const PlacedPicture p = draw(shellQuote(s.path) + " --var geophysical_data/pattern --width 240", "fine.png");
    const ql::MapFrame f = ql::mapFrame(240, 1, true);
    int even = 0, odd = 0;
    for (int y = f.y; y < p.png.height; y += 2)
        for (int x = f.x; x < f.x + f.width; x += 2) {
            double km = 0;
            const std::size_t k = nearestPixel(s, p.f + y * p.e, p.c + x * p.a, km);
            const std::size_t line = k / s.pixels, pixel = k % s.pixels;
            if (km > 0.5 || line < 3 || pixel < 3 || line + 4 > s.lines || pixel + 4 > s.pixels) continue;
            const kt::Rgba got = p.png.at(x, y);
            bool found = false;
            for (std::size_t c = 0; c < 8 && !found; ++c)
                if (got == opaque(ql::classColour(c))) {
                    found = true;
                    (c % 2 == 0 ? even : odd) += 1;
                }
            EXPECT_TRUE(found) << "pixel " << x << ", " << y << ": " << got;
        }
    EXPECT_GT(even, 100);
    EXPECT_EQ(odd, 0);

    // The steps: a map pixel of about 2 km over pixels 1 km apart keeps every other one; a
    // budget too small for them keeps fewer; a map finer than the swath keeps all.
    kelvane::GridDescription description;
    kelvane::SwathLayout layout;
    ASSERT_TRUE(kelvane::findSwathLayout(s.path, "geophysical_data/pattern", layout));
    const ql::ReducedSwath probe = ql::readReducedSwath(s.path, layout, {}, 6, false, description);
    const ql::GeoExtent box = ql::swathBox(*probe.geolocation);
    EXPECT_EQ(ql::swathStep(probe, 400, 60, box, 240, std::size_t(256) << 20), 2u);
    EXPECT_GT(ql::swathStep(probe, 400, 60, box, 240, 64 << 10), 2u);
    EXPECT_EQ(ql::swathStep(probe, 400, 60, box, 3000, std::size_t(256) << 20), 1u);
    EXPECT_EQ(ql::keptIndices(7, 3), (std::vector<std::size_t>{0, 3, 6}));
    EXPECT_EQ(ql::keptIndices(8, 3), (std::vector<std::size_t>{0, 3, 6, 7}));
    EXPECT_EQ(ql::keptCount(8, 3), 4u);
    EXPECT_EQ(ql::keptCount(0, 3), 0u);
}

// ---- requests a map needs --------------------------------------------------------------------

TEST_F(QuicklookMaps, ArraysHaveNoMapOptions)
{
    const std::string array = ncgen("array", R"(netcdf array {
dimensions: y = 3 ; x = 2 ;
variables: float v(y, x) ;
data: v = 1, 2, 3, 4, 5, 6 ;
})");
    const std::string reason = " is neither (the latitude dimension y has no coordinate variable, and the file no "
                               "lower_lat/upper_lat attributes)\n";
    const struct {
        std::string option, err;
    } cases[] = {
        {"--coastlines", "--coastlines needs a latitude/longitude grid or swath, and v" + reason},
        {"--borders", "--borders needs a latitude/longitude grid or swath, and v" + reason},
        {"--graticule", "--graticule needs a latitude/longitude grid or swath, and v" + reason},
        {"--world-file", "--world-file needs a latitude/longitude grid or swath, and v is drawn as its array\n"},
    };
    for (const auto &c : cases) {
        const kt::ChildResult run =
            quicklook(shellQuote(array) + " --var v " + c.option + " -o " + shellQuote(dir.file("a.png")));
        EXPECT_EQ(run.status, 1) << c.option;
        EXPECT_EQ(run.out, "") << c.option;
        EXPECT_EQ(run.err, "kelvane: " + array + ": " + c.err) << c.option;
    }
}

} // namespace
