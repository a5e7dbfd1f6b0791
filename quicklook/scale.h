// The value scale of a quick-look picture: which values the colour map spans, linear or
// logarithmic, and the default range taken from the values drawn.
#ifndef KELVANE_QUICKLOOK_SCALE_H
#define KELVANE_QUICKLOOK_SCALE_H

#include <vector>

namespace kelvane {
namespace quicklook {

// Values from `min` to `max` (min < max; both > 0 when `log`) spread over the colour map.
struct ValueScale {
    double min = 0.0;
    double max = 1.0;
    bool log = false;
};

// Where `value` lies on the scale: 0 at min, 1 at max, clamped to [0, 1] outside the range
// (on a logarithmic scale, values at or below 0 give 0). NaN gives NaN.
double scalePosition(const ValueScale &scale, double value);

// The default range: the 2nd and 98th percentiles (linear interpolation between the sorted
// values, as numpy.percentile does) of the finite values, only the values above 0 when `log`.
// A range of one value is widened (by 0.5 on each side; by a factor of sqrt(10) on a
// logarithmic scale). Returns false, leaving `scale` unchanged, when no value qualifies.
bool percentileScale(const std::vector<float> &values, bool log, ValueScale &scale);

} // namespace quicklook
} // namespace kelvane

#endif
