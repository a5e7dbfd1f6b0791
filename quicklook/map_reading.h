// Reading a map one cell per pixel: which cell each map pixel shows, for a latitude/longitude
// box (the cell under the pixel's centre) and for a two-dimensional array (the cell under the
// pixel's centre, rows from the top), so that a large variable is reduced while it is read.
#ifndef KELVANE_QUICKLOOK_MAP_READING_H
#define KELVANE_QUICKLOOK_MAP_READING_H

#include "picture.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace kelvane {
namespace quicklook {

// The latitude of the centre of map row `row` (0 at the top) of a map `rows` pixels high
// spanning `extent`.
double pixelLatitude(const GeoExtent &extent, int rows, int row);

// The longitude of the centre of map column `column` of a map `columns` pixels wide, west to
// east (continued past 180 for a box across it).
double pixelLongitude(const GeoExtent &extent, int columns, int column);

// Answers `count` positions: values[i] at (lats[i], lons[i]), NaN where there is none.
using PositionSampler =
    std::function<void(const double *lats, const double *lons, std::size_t count, double *values)>;

// The map's values, row by row from the top: each pixel the value at its centre. The map is
// asked for in vertical strips of `stripColumns` pixels (0: the whole width), each strip row
// by row from the top, so that a reader with a bounded cache of tiles sees each tile of a
// strip on consecutive rows (memory: the map plus three rows of positions).
std::vector<float> sampleGeoMap(const GeoExtent &extent, const MapFrame &frame, const PositionSampler &sample,
                                int stripColumns = 0);

// The array index (0 to cells - 1) under the centre of pixel `pixel` of `pixels`.
std::size_t cellUnderPixel(int pixel, int pixels, std::size_t cells);

// Reads columns [first, first + count) of array row `row` into `values`, NaN where there is
// no value.
using RowReader = std::function<void(std::size_t row, std::size_t first, std::size_t count, double *values)>;

// The map of a rows x columns array, row by row from the top: each pixel the cell under its
// centre (NaN everywhere for an empty array). Reads only the array rows that some map row
// shows, each in pieces of at most `pieceColumns` columns (memory: the map plus one piece).
std::vector<float> pickArrayMap(std::size_t rows, std::size_t columns, const MapFrame &frame,
                                const RowReader &read, std::size_t pieceColumns = std::size_t(1) << 20);

} // namespace quicklook
} // namespace kelvane

#endif
