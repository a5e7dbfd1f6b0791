// Longitudes in a grid's or a mask's own convention.
#ifndef KELVANE_DETAIL_LONGITUDE_H
#define KELVANE_DETAIL_LONGITUDE_H

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace kelvane {
namespace detail {

// Moves `lon` into [lower, upper]: as it is when it lies there, else one turn east, else one
// turn west, whichever lies there first, so that a grid or mask stored from 0 to 360, or one
// that crosses the 180-degree meridian, is reached from every longitude it covers. False
// (and `lon` untouched) when none does, or when `lon` is not a number.
inline bool wrapLongitudeInto(double &lon, double lower, double upper)
{
    for (const double turn : {0.0, 360.0, -360.0}) {
        const double candidate = lon + turn;
        if (candidate >= lower && candidate <= upper) {
            lon = candidate;
            return true;
        }
    }
    return false;
}

// `lon` moved by whole turns into [-180, 180).
inline double normalisedLongitude(double lon)
{
    double l = std::fmod(lon + 180.0, 360.0);
    if (l < 0) l += 360.0;
    return l - 180.0;
}

// Bins of a tenth of a degree round the circle, from -180 east: where a set of longitudes
// or boxes leaves its widest gap.
constexpr int kLongitudeBins = 3600;

// The bin of `lon`, of any turn.
inline int longitudeBin(double lon)
{
    return std::min(kLongitudeBins - 1,
                    static_cast<int>((normalisedLongitude(lon) + 180.0) / 360.0 * kLongitudeBins));
}

// The longitude in the middle of the widest run of empty bins of `filled` (kLongitudeBins
// of them), going round the circle; NaN when no bin is empty or none is filled.
inline double widestGapMiddle(const std::vector<bool> &filled)
{
    int bestStart = -1, bestLength = 0;
    for (int start = 0; start < kLongitudeBins; ++start) {
        if (filled[start] || !filled[(start + kLongitudeBins - 1) % kLongitudeBins]) continue;
        int length = 0;
        while (length < kLongitudeBins && !filled[(start + length) % kLongitudeBins]) ++length;
        if (length > bestLength) {
            bestLength = length;
            bestStart = start;
        }
    }
    if (bestStart < 0) return std::numeric_limits<double>::quiet_NaN();
    return -180.0 + (bestStart + bestLength * 0.5) * 360.0 / kLongitudeBins;
}

} // namespace detail
} // namespace kelvane

#endif
