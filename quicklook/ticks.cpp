// Tick positions and labels.
#include "ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvane {
namespace quicklook {
namespace {

// More ticks than any axis or colour bar can show: a step that would give more is refused.
constexpr double kMaxTicks = 1000;

// Multiples of `step` within [lo, hi], snapped so that 0.1 + 0.2 style sums read round.
// None when there would be more than kMaxTicks, or when the multiples' numbers lie beyond
// the precision of a double (k + 1 == k, as for a narrow range far from zero): counting
// them would not end.
std::vector<double> multiplesOf(double step, double lo, double hi)
{
    std::vector<double> ticks;
    const double tolerance = step * 1e-9;
    const double first = std::ceil((lo - tolerance) / step);
    const double last = std::floor((hi + tolerance) / step);
    if (!(last - first < kMaxTicks) || first + 1.0 == first || last + 1.0 == last) return ticks;
    for (double k = first; k <= last; k += 1.0) ticks.push_back(k * step == 0.0 ? 0.0 : k * step);
    return ticks;
}

bool usableSpan(double lo, double hi)
{
    return std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
}

// The smallest of `steps` (ascending) that gives at most `target` ticks; the last otherwise.
std::vector<double> firstFitting(const std::vector<double> &steps, double lo, double hi, int target)
{
    for (const double step : steps) {
        const double count = std::floor(hi / step) - std::ceil(lo / step) + 1.0;
        if (count <= target) return multiplesOf(step, lo, hi);
    }
    return multiplesOf(steps.back(), lo, hi);
}

std::string degreeText(double magnitude)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g\u00b0", magnitude);
    return text;
}

} // namespace

std::vector<double> roundTicks(double lo, double hi, int target)
{
    if (!usableSpan(lo, hi)) return {};
    if (target < 1) target = 1;
    const double span = hi > lo ? hi - lo : std::fabs(lo) > 0 ? std::fabs(lo) : 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(span / target)));
    return firstFitting({decade, 2 * decade, 5 * decade, 10 * decade, 20 * decade}, lo, hi, target);
}

std::vector<double> degreeTicks(double lo, double hi, int target)
{
    if (!usableSpan(lo, hi)) return {};
    if (target < 1) target = 1;
    if (hi - lo < target) return roundTicks(lo, hi, target);
    return firstFitting({1, 2, 5, 10, 15, 30, 45, 60, 90, 180}, lo, hi, target);
}

std::vector<double> logTicks(double lo, double hi, int target)
{
    if (!usableSpan(lo, hi) || lo <= 0.0) return {};
    std::vector<double> decades, steps; // powers of ten; 1, 2 and 5 times them
    for (double e = std::floor(std::log10(lo)); e <= std::ceil(std::log10(hi)); e += 1.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double v = m * std::pow(10.0, e);
            if (v < lo * (1 - 1e-9) || v > hi * (1 + 1e-9)) continue;
            steps.push_back(v);
            if (m == 1.0) decades.push_back(v);
        }
    }
    std::vector<double> ticks = decades.size() >= 2 ? decades : steps;
    while (static_cast<int>(ticks.size()) > std::max(target, 1)) { // every other one
        std::vector<double> thinned;
        for (std::size_t i = 0; i < ticks.size(); i += 2) thinned.push_back(ticks[i]);
        ticks.swap(thinned);
    }
    return ticks;
}

std::string latitudeLabel(double latitude)
{
    if (std::fabs(latitude) < 1e-9) return "0\u00b0";
    return degreeText(std::fabs(latitude)) + (latitude > 0 ? "N" : "S");
}

std::string longitudeLabel(double longitude)
{
    double lon = std::fmod(longitude, 360.0);
    if (lon > 180.0 + 1e-9)
        lon -= 360.0;
    else if (lon <= -180.0 + 1e-9)
        lon += 360.0;
    if (std::fabs(lon) < 1e-9) return "0\u00b0";
    if (std::fabs(lon - 180.0) < 1e-9) return "180\u00b0";
    return degreeText(std::fabs(lon)) + (lon > 0 ? "E" : "W");
}

namespace {

std::string labelWithDigits(double value, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value == 0.0 ? 0.0 : value);
    return text;
}

} // namespace

std::string numberLabel(double value)
{
    return labelWithDigits(value, 4);
}

std::string scaleLabel(double value, double min, double max)
{
    const double span = max - min;
    const double magnitude = std::max(std::fabs(min), std::fabs(max));
    if (!std::isfinite(span) || !(span > 0) || !(magnitude > 0)) return numberLabel(value);
    // Digits from the leading one of the larger end down to a tenth of the span.
    const double needed = std::floor(std::log10(magnitude)) - std::floor(std::log10(span)) + 3;
    return labelWithDigits(value, static_cast<int>(std::min(15.0, std::max(4.0, needed))));
}

} // namespace quicklook
} // namespace kelvane
