// The axes of a region mask: spacing, accepted bounds and the nearest index of a position,
// shared by get_georegion and kelvane::RegionMask so that both answer alike.
#ifndef KELVANE_DETAIL_MASK_AXIS_H
#define KELVANE_DETAIL_MASK_AXIS_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelvane {
namespace detail {

// One axis of a mask: `count` evenly spaced cell centres from `first` in steps of `step`,
// and the bounds a position must lie within (inclusive).
struct MaskAxis {
    double first = 0.0;
    double step = 0.0;
    std::uint64_t count = 0;
    double lower = 0.0;
    double upper = 0.0;
};

// The axis of `count` (>= 2) centres whose first two are `first` and `second` and whose last
// is `last`. Its bounds are the outer edges of the outermost cells (the centres half a step
// further out), so that a mask reaches as far as its cells do: a global mask of centres from
// -179.5 to 179.5 covers -180 to 180. A bound the mask file states replaces the matching one.
inline MaskAxis maskAxis(double first, double second, double last, std::uint64_t count)
{
    MaskAxis axis;
    axis.first = first;
    axis.step = second - first;
    axis.count = count;
    const double halfCell = std::fabs(axis.step) / 2;
    axis.lower = (axis.step > 0 ? first : last) - halfCell;
    axis.upper = (axis.step > 0 ? last : first) + halfCell;
    return axis;
}

// Positions are divided by the spacing: it must be a finite non-zero number.
inline bool hasUsableStep(const MaskAxis &axis)
{
    return std::isfinite(axis.step) && axis.step != 0.0;
}

// Whether `position` lies within the axis's bounds (false for NaN).
inline bool withinBounds(double position, const MaskAxis &axis)
{
    return position >= axis.lower && position <= axis.upper;
}

// The index of the centre nearest to `position`, halves away from zero, kept inside
// [0, count - 1]: positions in the outer half of an edge cell, and bounds set past the
// outermost cells, round beyond the centres. Equal to clamping std::round of the fractional
// index, without its library call.
inline std::size_t nearestIndex(double position, const MaskAxis &axis)
{
    const double index = (position - axis.first) / axis.step;
    if (!(index > 0.0)) return 0;
    const double last = static_cast<double>(axis.count - 1);
    if (index >= last) return static_cast<std::size_t>(axis.count - 1);
    const std::uint64_t whole = static_cast<std::uint64_t>(index); // exact: index < count
    return static_cast<std::size_t>(whole + (index - static_cast<double>(whole) >= 0.5 ? 1 : 0));
}

} // namespace detail
} // namespace kelvane

#endif // KELVANE_DETAIL_MASK_AXIS_H
