// The point on the unit sphere of a latitude and longitude, inline for the loops that need
// one per pixel (kelvane::unitVector in swath.h is this function).
#ifndef KELVANE_DETAIL_UNIT_VECTOR_H
#define KELVANE_DETAIL_UNIT_VECTOR_H

#include <cmath>

namespace kelvane {
namespace detail {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

inline void unitVectorOf(double lat, double lon, double out[3])
{
    const double phi = lat * kRadiansPerDegree, lambda = lon * kRadiansPerDegree;
    const double c = std::cos(phi);
    out[0] = c * std::cos(lambda);
    out[1] = c * std::sin(lambda);
    out[2] = std::sin(phi);
}

// The squared chord between two unit vectors `angle` radians apart on the sphere (4, the
// diameter's, for any angle of half a turn or more): the measure of the k-d tree searches.
inline double squaredChordOf(double angle)
{
    const double chord = angle >= kPi ? 2.0 : 2.0 * std::sin(angle * 0.5);
    return chord * chord;
}

} // namespace detail
} // namespace kelvane

#endif
