/* scaled_kernels: the element loops of ScaledNcVar's reads and writes (private to the
 * library). Each loop converts one run of elements between stored values and physical
 * values; the callers choose the runs, the temporaries and the netCDF calls.
 * Thread safety: pure functions of their arguments. */
#ifndef KELVANE_DETAIL_SCALED_KERNELS_H
#define KELVANE_DETAIL_SCALED_KERNELS_H

#include "conversion_loop.h"

#include <cmath>
#include <cstdint>

namespace kelvane {
namespace detail {
// Each source that includes this header gets its own copy of the loops (and of their
// clones and resolvers): none is exported from the library, none is taken from elsewhere.
namespace {

// Floating-point variable, read: NaN and fill elements become the bad value.
template <typename T>
KELVANE_CONVERSION_LOOP void markMissing(T *values, std::uint64_t n, double fill, double bad)
{
    const T badElement = static_cast<T>(bad);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const bool missing = (x != x) | (x == fill);
        values[i] = missing ? badElement : values[i];
    }
}

// Integer variable, read: NaN and fill elements become the bad value, the others are
// unpacked as x * scale + offset in double. With scale 1 and offset 0 this gives back the
// element itself (stored integers are never -0), so the identity needs no separate loop.
// `stored` and `values` may be the same array (each element is read before it is written).
template <typename S, typename T>
KELVANE_CONVERSION_LOOP void unpack(const S *stored, T *values, std::uint64_t n, double scale, double offset,
                                    double fill, double bad)
{
    const T badElement = static_cast<T>(bad);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = stored[i];
        const bool missing = (x != x) | (x == fill);
        const T physical = static_cast<T>(x * scale + offset);
        values[i] = missing ? badElement : physical;
    }
}

// Direct write with distinct fill and bad values: bad and NaN elements become the fill value.
template <typename T>
KELVANE_CONVERSION_LOOP void substituteMissing(const T *values, double *out, std::uint64_t n, double fill, double bad)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const bool missing = (x != x) | (x == bad);
        out[i] = missing ? fill : x;
    }
}

// Packing write: p = (x - offset) / scale, kept when it lies in [lower, upper], otherwise
// (bad value, NaN, infinite or NaN p, out of range) the fill value. A kept p is rounded to
// the nearest integer, halves to even (nearbyint under the default rounding mode, as CF
// and numpy's around do it), so that values that pack exactly come back unchanged despite
// the error in p; the fill value keeps its truncation toward zero, as in the file's
// _FillValue. The bounds are whole numbers, so a rounded p stays within them: both the
// kept p and `fill` are representable in I, and every conversion is defined.
template <typename T, typename I>
KELVANE_CONVERSION_LOOP void pack(const T *values, I *out, std::uint64_t n, double scale, double offset,
                                  double lower, double upper, double fill, double bad)
{
    const double storedFill = std::trunc(fill);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = values[i];
        const double p = (x - offset) / scale;
        const bool kept = (x != bad) & (p >= lower) & (p <= upper);
        out[i] = static_cast<I>(kept ? std::nearbyint(p) : storedFill);
    }
}

} // namespace
} // namespace detail
} // namespace kelvane

#endif /* KELVANE_DETAIL_SCALED_KERNELS_H */
