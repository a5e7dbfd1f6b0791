// Shape and contents of the generated sample grid and region mask (see make_sample_data.cpp).
// Header-only so that the generator and the tests share one definition of every value.
#ifndef KELVANE_SAMPLE_DATA_H
#define KELVANE_SAMPLE_DATA_H

#include <cmath>
#include <cstddef>

namespace kelvane_samples {

// Sample grid: cells of 2 degrees, rows from south to north, columns from -180 eastward.
constexpr double kGridStep = 2.0;
constexpr std::size_t kGridRows = 90;
constexpr std::size_t kGridColumns = 180;
constexpr float kGridFill = -999.0f;

// The "land" block whose cells hold the fill value: cell centres within these bounds.
constexpr double kLandSouth = 30.0, kLandNorth = 50.0, kLandWest = -110.0, kLandEast = -80.0;

// Sea surface temperature at a cell centre: warm at the equator, cooling toward the poles,
// rising slowly eastward; the fill value over the land block.
inline float sampleSst(double lat, double lon)
{
    if (lat >= kLandSouth && lat <= kLandNorth && lon >= kLandWest && lon <= kLandEast) return kGridFill;
    return static_cast<float>(28.0 - 0.3 * std::fabs(lat) + 0.01 * lon);
}

// Sample mask: cells of 1 degree, rows from south to north, columns from -180 eastward.
constexpr double kMaskStep = 1.0;
constexpr std::size_t kMaskRows = 180;
constexpr std::size_t kMaskColumns = 360;

// Region codes of the mask.
enum SampleRegion { kNoRegion = 0, kTropics = 1, kNorthPolar = 2, kSouthPolar = 3, kNorthAtlanticBox = 4 };

// Region code at a cell centre; the North Atlantic box wins over the latitude bands.
inline int sampleRegion(double lat, double lon)
{
    if (lat >= 30.0 && lat <= 60.0 && lon >= -60.0 && lon <= -10.0) return kNorthAtlanticBox;
    if (std::fabs(lat) < 23.5) return kTropics;
    if (lat > 66.5) return kNorthPolar;
    if (lat < -66.5) return kSouthPolar;
    return kNoRegion;
}

} // namespace kelvane_samples

#endif
