// One cell per map pixel, for latitude/longitude boxes and for arrays.
#include "map_reading.h"

#include <algorithm>
#include <cmath>

namespace kelvane {
namespace quicklook {

// The 0.5 takes the centre of the pixel, with row 0 in the north: from 90 to -90 in 180 rows, row
// 0 is at 89.5 and row 179 at -89.5.
double pixelLatitude(const GeoExtent &extent, int rows, int row)
{
    return extent.north - (row + 0.5) * (extent.north - extent.south) / rows;
}

// Column 0 is in the west. An east edge past 180 gives longitudes past 180: from 170 to 190 in 20
// columns, the last is 189.5.
double pixelLongitude(const GeoExtent &extent, int columns, int column)
{
    return extent.west + (column + 0.5) * (extent.east - extent.west) / columns;
}

// Works through the map in vertical strips, finishing the rows of one strip before starting the
// next, so successive calls of `sample` stay close in longitude.
std::vector<float> sampleGeoMap(const GeoExtent &extent, const MapFrame &frame, const PositionSampler &sample,
                                int stripColumns)
{
    const std::size_t width = static_cast<std::size_t>(frame.width);
    // Zero or a negative stripColumns means one strip of the full width.
    const std::size_t strip = stripColumns > 0 ? std::min(width, static_cast<std::size_t>(stripColumns)) : width;
    std::vector<float> map(width * static_cast<std::size_t>(frame.height));
    std::vector<double> lats(strip), lons(width), values(strip);
    for (int column = 0; column < frame.width; ++column)
        lons[static_cast<std::size_t>(column)] = pixelLongitude(extent, frame.width, column);
    for (std::size_t first = 0; first < width; first += strip) {
        // The last strip may be narrower: width 1000 in strips of 300 leaves 100. The buffers keep
        // their full length, so just `count` values are sampled and copied.
        const std::size_t count = std::min(strip, width - first);
        for (int row = 0; row < frame.height; ++row) {
            std::fill(lats.begin(), lats.end(), pixelLatitude(extent, frame.height, row));
            sample(lats.data(), lons.data() + first, count, values.data());
            std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                      map.begin() + static_cast<std::ptrdiff_t>(row * width + first));
        }
    }
    return map;
}

// Takes the cell under the pixel's centre: 4 pixels over 10 cells pick 1, 3, 6 and 8. The min
// guards against rounding up to `cells`, which must be at least 1 because cells - 1 would wrap.
std::size_t cellUnderPixel(int pixel, int pixels, std::size_t cells)
{
    const double at = (pixel + 0.5) * static_cast<double>(cells) / pixels;
    return std::min(cells - 1, static_cast<std::size_t>(at));
}

// Picks one cell per pixel without averaging, and reads just the rows and column pieces that hold
// a picked cell.
std::vector<float> pickArrayMap(std::size_t rows, std::size_t columns, const MapFrame &frame,
                                const RowReader &read, std::size_t pieceColumns)
{
    const std::size_t width = static_cast<std::size_t>(frame.width);
    std::vector<float> map(width * static_cast<std::size_t>(frame.height), NAN);
    if (rows == 0 || columns == 0) return map; // an empty array: nothing to read, no value anywhere
    std::vector<std::size_t> cellColumns(width);
    for (int column = 0; column < frame.width; ++column)
        cellColumns[static_cast<std::size_t>(column)] = cellUnderPixel(column, frame.width, columns);
    // pieceColumns must be at least 1, as the piece size is a divisor below.
    std::vector<double> piece(std::min(columns, pieceColumns));
    // `rows` is not a valid cell row, so map row 0 is read from the array and the repeat below has
    // a finished row above it to copy.
    std::size_t previousRow = rows; // none yet
    for (int row = 0; row < frame.height; ++row) {
        float *mapRow = map.data() + static_cast<std::size_t>(row) * width;
        const std::size_t cellRow = cellUnderPixel(row, frame.height, rows);
        if (cellRow == previousRow) { // a taller map than the array: repeat the row
            std::copy(mapRow - width, mapRow, mapRow);
            continue;
        }
        previousRow = cellRow;
        // The pixels' columns ascend: read the pieces that hold them, in order.
        std::size_t pixel = 0;
        while (pixel < width) {
            // Rounds down to a piece boundary: with 1000 columns in pieces of 256, cell column 900
            // gives first = 768 and count = 232.
            const std::size_t first = cellColumns[pixel] / piece.size() * piece.size();
            const std::size_t count = std::min(piece.size(), columns - first);
            read(cellRow, first, count, piece.data());
            // The current pixel's column lies in the piece just read, so at least one pixel is
            // filled and the outer loop moves on. Further pixels in the same piece need no new
            // read.
            for (; pixel < width && cellColumns[pixel] < first + count; ++pixel)
                mapRow[pixel] = static_cast<float>(piece[cellColumns[pixel] - first]);
        }
    }
    return map;
}

} // namespace quicklook
} // namespace kelvane
