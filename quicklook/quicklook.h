// Quick looks: the picture of one variable of a netCDF file. A variable on a regular
// latitude/longitude grid is drawn on its grid, north up and west left, through the grid
// sampler (physical values, masked values as no value, one nearest cell per map pixel); a
// swath (2-D latitude and longitude, swath.h) on a map of its extent, reduced to the map's
// scale while it is read (swath_map.h: each map pixel the kept swath pixel under its centre);
// any other two-dimensional variable
// (after fixed indices) is drawn as its array, first dimension down. Integer masks (flag_values with flag_meanings, or a georegion mask) are
// drawn in one colour per class with a legend, bit-flag masks (flag_masks) in one colour per
// bit pattern. Maps may have shorelines, borders and degree lines drawn over them.
//
// Thread safety: makePicture reads through netCDF-C, which is not thread-safe: no other
// thread may use netCDF meanwhile. The other functions of the quick-look library keep no
// shared state; writePicture may run on several threads at once for different pictures.
#ifndef KELVANE_QUICKLOOK_QUICKLOOK_H
#define KELVANE_QUICKLOOK_QUICKLOOK_H

#include "picture.h"
#include <kelvane/error.h>

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane {
namespace quicklook {

// What to draw and how.
struct QuicklookRequest {
    std::string path;                           // the netCDF file
    std::string variable;                       // full path of the variable
    std::map<std::string, std::size_t> indices; // fixed index of each other dimension
    std::optional<GeoExtent> box;               // only this box (grids and swaths only)
    std::optional<ValueScale> range;            // the colour scale (default: percentiles)
    bool log = false;                           // logarithmic scale
    Colormap colormap = Colormap::Viridis;
    int width = 800;                                   // kMinPictureWidth to kMaxPictureWidth
    std::size_t memoryBudget = std::size_t(256) << 20; // bytes of cell values held at once

    // Over a map (grids and swaths): shorelines and national borders from the GSHHG files in
    // `gshhgDirectory` (empty: shorelines.h's gshhgDirectory()), and the degree lines.
    bool coastlines = false, borders = false, graticule = false;
    std::string gshhgDirectory;
    // For a bit-flag mask (flag_masks): only this flag, set or not; empty: every bit pattern.
    std::string flag;
};

// A request that cannot be drawn as asked (for example --box on an array, a logarithmic
// scale with no value above 0): the message says why. An Error (kelvane/error.h) without a
// category.
class QuicklookError : public Error {
public:
    using Error::Error;
};

// The picture of `request`, its values read. Throws QuicklookError as above, and the grid
// sampler's GridSamplerError or std::runtime_error (with netCDF's reason) for a file or
// variable that cannot be read.
Picture makePicture(const QuicklookRequest &request);

// The picture's box for a box given as NORTH SOUTH EAST WEST: east taken past west by whole
// turns (a box from 175 to -175 spans 10 degrees across 180), a box whose east equals its
// west spanning the whole turn. Throws QuicklookError when an edge is not finite, north is
// not above south or a latitude lies beyond a pole.
GeoExtent boxExtent(double north, double south, double east, double west);

} // namespace quicklook
} // namespace kelvane

#endif
