// Quick-look pictures: a map of values (one value per pixel), framed by axes with ticks, a
// title line, and a colour bar or, for masks, a legend of classes; written as a PNG with Cairo.
//
// The picture is laid out around its map: the map's frame depends only on the picture's
// width, the map's aspect ratio and the kind of axes (mapFrame), so that a reader can take one
// cell per map pixel before anything is drawn; the picture's height then follows from what
// goes under the map. Pixels of the map without a value are transparent; the rest of the
// picture is opaque.
#ifndef KELVANE_QUICKLOOK_PICTURE_H
#define KELVANE_QUICKLOOK_PICTURE_H

#include "colormap.h"
#include "scale.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// The narrowest and widest pictures drawn, in pixels.
constexpr int kMinPictureWidth = 240;
constexpr int kMaxPictureWidth = 16384;

// A latitude/longitude box: north > south; east > west, east - west at most 360 (east may
// pass 180 for a box across the 180-degree meridian, or west lie below -180).
struct GeoExtent {
    double north = 90.0, south = -90.0, west = -180.0, east = 180.0;
};

// A two-dimensional array: its dimension names and lengths, rows drawn from the top.
struct ArrayExtent {
    std::string rowName, columnName;
    std::size_t rows = 0, columns = 0;
};

// What the map's axes show: degrees for a geographic map, indices for an array.
struct MapAxes {
    bool geographic = true;
    GeoExtent geo;
    ArrayExtent array;
};

// The height/width ratio of the map of `axes`: the latitude span over the longitude span, or
// the rows over the columns.
double mapAspect(const MapAxes &axes);

// Where the map sits in a picture, in pixels from the top left corner.
struct MapFrame {
    int x = 0, y = 0, width = 0, height = 0;
};

// The map's frame in a picture `pictureWidth` pixels wide (kMinPictureWidth to
// kMaxPictureWidth) for a map of `aspect` (height/width, > 0); the map's height is
// round(width * aspect), at least 1, at most 3 times its width and at most kMaxPictureWidth
// (so that Cairo can hold the picture). `geographic` as in MapAxes.
MapFrame mapFrame(int pictureWidth, double aspect, bool geographic);

// A line on a geographic map, point by point in degrees (longitudes in the map's own range,
// continued past 180 for a box across it).
struct GeoLine {
    std::vector<double> lats, lons;
};

// What is drawn over a geographic map's pixels: shorelines (black), national borders
// (dark grey, dashed) and, with `graticule`, the degree lines of the axes' ticks (grey).
struct MapOverlay {
    std::vector<GeoLine> shorelines, borders;
    bool graticule = false;
};

// The degrees at which a geographic map of `extent` in `frame` has its ticks: longitudes
// along the bottom (west to east), latitudes along the left (south to north). The graticule
// draws its lines there.
std::vector<double> longitudeTicks(const GeoExtent &extent, const MapFrame &frame);
std::vector<double> latitudeTicks(const GeoExtent &extent, const MapFrame &frame);

// One class of a mask: the stored value and what it means.
struct MaskClass {
    long long value = 0;
    std::string meaning;
};

// Everything a picture shows.
struct Picture {
    int width = 0;       // the picture's width in pixels
    std::string title;   // the title line (file name and variable path)
    std::string caption; // under the colour bar or legend (long_name and units)
    MapAxes axes;
    MapFrame frame;            // mapFrame(width, mapAspect(axes), axes.geographic)
    std::vector<float> values; // frame.width x frame.height, row by row from the top; NaN: no value

    // Either a colour scale for values, or (when `classes` is not empty) a legend of classes:
    // each value drawn in the colour of its class (classColour of the class's position), a
    // value of no class in kOtherClassColour with a legend entry of its own.
    ValueScale scale;
    Colormap colormap = Colormap::Viridis;
    std::vector<MaskClass> classes;

    MapOverlay overlay; // geographic maps only
};

// The colour of the class at `position` in a legend: ten distinct colours, then further hues.
Rgb classColour(std::size_t position);
constexpr Rgb kOtherClassColour{0, 0, 0};

// The colour of a map pixel with a value (NaN has none): its class colour, or its colour on
// the scale.
Rgb valueColour(const Picture &picture, float value);

// Draws `picture` and writes it as a PNG file at `path` (replaced if it exists); returns the
// picture's height in pixels. Throws kelvane::Error naming the path and Cairo's reason
// when the picture cannot be made or written, and std::invalid_argument when `values` does
// not match the frame.
int writePicture(const Picture &picture, const std::string &path);

// The same, written to the open descriptor `fd` (not closed); `name` names it in messages,
// which for a failed write give the system's reason ("No space left on device").
int writePicture(const Picture &picture, int fd, const std::string &name);

} // namespace quicklook
} // namespace kelvane

#endif
