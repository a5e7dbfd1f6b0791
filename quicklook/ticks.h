// Axis and colour-bar ticks of the quick-look pictures: where they go and how they read.
#ifndef KELVANE_QUICKLOOK_TICKS_H
#define KELVANE_QUICKLOOK_TICKS_H

#include <string>
#include <vector>

namespace kelvane {
namespace quicklook {

// Multiples of a round step (1, 2 or 5 times a power of ten) from `lo` to `hi` inclusive,
// the step chosen so that there are at most `target` ticks (at least 1). Empty when
// lo > hi, either is not finite, or the range is too narrow for its magnitude to hold
// distinct multiples of a step.
std::vector<double> roundTicks(double lo, double hi, int target);

// The same for angles in degrees: steps of 1, 2, 5, 10, 15, 30, 45, 60 or 90 degrees, or a
// round fraction of a degree for small spans.
std::vector<double> degreeTicks(double lo, double hi, int target);

// Powers of ten from `lo` to `hi` (both > 0); when there are fewer than two, 1, 2 and 5
// times the powers of ten; at most `target`.
std::vector<double> logTicks(double lo, double hi, int target);

// "30°N", "0°", "12.5°S".
std::string latitudeLabel(double latitude);

// Longitude taken into (-180, 180]: "120°W", "0°", "180°", "45°E".
std::string longitudeLabel(double longitude);

// A number in at most four significant digits ("%.4g"), "-0" shown as "0".
std::string numberLabel(double value);

// A value of a colour scale running from `min` to `max`: as numberLabel, with as many more
// significant digits as a narrow range needs for its ends and ticks to read apart
// ("20.0001" on a scale from 20 to 20.0001); up to 15.
std::string scaleLabel(double value, double min, double max);

} // namespace quicklook
} // namespace kelvane

#endif
