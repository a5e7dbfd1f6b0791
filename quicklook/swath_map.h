// Swaths on quick-look maps: the swath reduced to the map's scale while it is read (every
// step-th line and pixel, the last ones always kept), so that a granule of millions of
// pixels is indexed and looked up only as finely as the map shows it and within the memory
// budget. The positions are indexed and looked up by the library's swath geolocation
// (swath.h); each map pixel takes the kept pixel under its centre.
//
// Thread safety: readReducedSwath reaches netCDF, which is not thread-safe.
#ifndef KELVANE_QUICKLOOK_SWATH_MAP_H
#define KELVANE_QUICKLOOK_SWATH_MAP_H

#include "picture.h"

#include <kelvane/grid_sampler.h>
#include <kelvane/swath.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// A swath with every `step`-th line and pixel kept (and the last line and pixel).
struct ReducedSwath {
    std::size_t step = 1;
    std::vector<std::size_t> lines, pixels;      // the kept lines and pixels of the swath
    std::optional<SwathGeolocation> geolocation; // of the kept pixels, line by line
    std::vector<double> values;                  // per kept pixel; empty when only positions were read
};

// The kept indices of `count` lines or pixels at `step`: 0, step, 2 step, ... and count - 1.
std::vector<std::size_t> keptIndices(std::size_t count, std::size_t step);
// How many they are.
std::size_t keptCount(std::size_t count, std::size_t step);

// Reads the swath of `layout` from `path` at `step`: its positions (physical values, through
// the same reading as every value of the library), and with `withValues` the values of the
// swath variable with the fixed indices `indices`, whose description (attributes, packing)
// goes into `description`. Throws GridSamplerError as the grid sampler does for a swath it
// cannot read.
ReducedSwath readReducedSwath(const std::string &path, const SwathLayout &layout,
                              const std::map<std::string, std::size_t> &indices, std::size_t step, bool withValues,
                              GridDescription &description);

// The box of a swath's positions as a map's box (NaN when it has none: then the whole Earth).
GeoExtent swathBox(const SwathGeolocation &swath);

// The step at which a swath, read at `probeStep` into `probe`, is kept for a map of `box`
// in a picture `width` pixels wide: the largest whose kept pixels still lie at most one map
// pixel apart near the swath's middle (1 where that cannot be told), and large enough for the
// kept pixels to fit `budget` bytes (values and index).
std::size_t swathStep(const ReducedSwath &probe, std::size_t lines, std::size_t pixels, const GeoExtent &box,
                      int width, std::size_t budget);

// The map's values: each map pixel the value of the kept pixel under its centre
// (SwathGeolocation::pixelAt), NaN where there is none.
std::vector<float> swathMapValues(const ReducedSwath &swath, const GeoExtent &box, const MapFrame &frame);

} // namespace quicklook
} // namespace kelvane

#endif
