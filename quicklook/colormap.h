// Colour maps of the quick-look pictures: a position on the value scale (0 at the low end,
// 1 at the high end) to an opaque colour, in 256 steps.
#ifndef KELVANE_QUICKLOOK_COLORMAP_H
#define KELVANE_QUICKLOOK_COLORMAP_H

#include <cstdint>
#include <string>

namespace kelvane {
namespace quicklook {

// An opaque colour, 8 bits per channel.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &other) const { return r == other.r && g == other.g && b == other.b; }
};

// viridis and cividis: perceptually uniform sequential maps (cividis also for colour-vision
// deficiency); gray: black to white; balance: diverging, dark blue through near-white to
// dark red, for anomalies around a middle value.
enum class Colormap { Viridis, Cividis, Gray, Balance };

// The names accepted by colormapByName, as "viridis|cividis|gray|balance".
const char *colormapNames();

// Sets `map` to the colour map called `name`; false (and `map` unchanged) for any other name.
bool colormapByName(const std::string &name, Colormap &map);

// The colour at position `t` of `map`: t is clamped to [0, 1] and taken to the nearest of the
// 256 steps (step round(255 t)). NaN gives the low end.
Rgb colormapColour(Colormap map, double t);

} // namespace quicklook
} // namespace kelvane

#endif
