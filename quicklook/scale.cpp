// Value scales: positions on a linear or logarithmic scale, and percentile ranges.
#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kelvane {
namespace quicklook {
namespace {

// The p-th fraction (0..1) of `sorted`'s order statistics, interpolating between neighbours.
// `values` is reordered partly; its values are all finite.
double percentile(std::vector<double> &values, double p)
{
    // Needs at least one value: on an empty vector size() - 1 would wrap around. Five values with
    // p = 0.98 give position 3.92, so the result lies 0.92 of the way from the fourth to the fifth
    // smallest.
    const double position = p * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(position));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below), values.end());
    const double low = values[below];
    if (below + 1 >= values.size()) return low;
    // nth_element left nothing smaller than `low` after it, so the smallest of that tail is the
    // next order statistic, without a full sort.
    const double high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
    return low + (position - static_cast<double>(below)) * (high - low);
}

} // namespace

double scalePosition(const ValueScale &scale, double value)
{
    // Without this return the clamp below would turn NaN into 0, the position of min.
    if (std::isnan(value)) return value;
    double t = 0.0;
    if (scale.log)
        t = value <= 0.0
                ? 0.0
                : (std::log10(value) - std::log10(scale.min)) / (std::log10(scale.max) - std::log10(scale.min));
    else
        t = (value - scale.min) / (scale.max - scale.min);
    return std::min(1.0, std::max(0.0, t));
}

bool percentileScale(const std::vector<float> &values, bool log, ValueScale &scale)
{
    std::vector<double> usable;
    for (const float v : values)
        if (std::isfinite(v) && (!log || v > 0.0f)) usable.push_back(v);
    if (usable.empty()) return false;
    double low = percentile(usable, 0.02);
    double high = percentile(usable, 0.98);
    // Equal percentiles would make scalePosition divide by zero. Outliers don't prevent them: 99
    // zeros and one 5 give 0 twice, widened to -0.5 to 0.5.
    if (!(low < high)) {
        const double centre = low;
        low = log ? centre / std::sqrt(10.0) : centre - 0.5;
        high = log ? centre * std::sqrt(10.0) : centre + 0.5;
    }
    scale.min = low;
    scale.max = high;
    scale.log = log;
    return true;
}

} // namespace quicklook
} // namespace kelvane
