// The point on the unit sphere of a latitude and longitude, inline for the loops that need
// one per pixel (kelvane::unitVector in swath.h is this function).
#ifndef KELVANE_DETAIL_UNIT_VECTOR_H
#define KELVANE_DETAIL_UNIT_VECTOR_H

#include <cmath>

namespace kelvane {
namespace detail {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

inline void unitVectorOf(double lat, double lon, double out[3])
{
    const double phi = lat * kRadiansPerDegree, lambda = lon * kRadiansPerDegree;
    const double c = std::cos(phi);
    out[0] = c * std::cos(lambda);
    out[1] = c * std::sin(lambda);
    out[2] = std::sin(phi);
}

} // namespace detail
} // namespace kelvane

#endif
