// Longitudes in a grid's or a mask's own convention.
#ifndef KELVANE_DETAIL_LONGITUDE_H
#define KELVANE_DETAIL_LONGITUDE_H

#include <initializer_list>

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

} // namespace detail
} // namespace kelvane

#endif
