// Colour maps: table look-ups for viridis and cividis, a ramp for gray, and a piecewise-linear
// diverging map for balance.
#include "colormap.h"

#include "colormap_tables.h"

#include <cmath>
#include <cstddef>

namespace kelvane {
namespace quicklook {
namespace {

// Tied to the 256 entries of both tables and to the gray ramp, which uses the step itself as an
// 8-bit channel: steps run from 0 to 255.
constexpr int kSteps = 256;

// Each cast keeps the low 8 bits after the shift: 0x123456 gives 0x12, 0x34 and 0x56.
Rgb fromHex(std::uint32_t hex)
{
    return Rgb{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
               static_cast<std::uint8_t>(hex)};
}

// The diverging map's anchor colours; between two anchors the channels change linearly.
struct Anchor {
    double at;
    double r, g, b;
};
// Positions must ascend strictly from 0 to 1: balanceColour searches them in order and divides by
// the distance between neighbours.
constexpr Anchor kBalanceAnchors[] = {
    {0.00, 24, 28, 67},    {0.18, 39, 80, 174}, {0.35, 118, 160, 211}, {0.50, 241, 240, 240},
    {0.65, 219, 148, 121}, {0.82, 177, 49, 42}, {1.00, 60, 9, 18},
};

std::uint8_t channel(double value)
{
    return static_cast<std::uint8_t>(std::lround(value));
}

// Finds the segment that holds t and blends its two ends. For t = 0.2 the ends are 0.18 and 0.35,
// w is about 0.118, and the colour comes out as 48, 89, 178.
Rgb balanceColour(double t)
{
    std::size_t upper = 1;
    // Starting at 1 and stopping at the last anchor keeps both ends inside the array. A t equal to
    // an anchor stays in the lower segment with w = 1, which gives that anchor's colour.
    while (upper + 1 < sizeof kBalanceAnchors / sizeof kBalanceAnchors[0] && t > kBalanceAnchors[upper].at)
        ++upper;
    const Anchor &a = kBalanceAnchors[upper - 1], &b = kBalanceAnchors[upper];
    const double w = (t - a.at) / (b.at - a.at);
    return Rgb{channel(a.r + w * (b.r - a.r)), channel(a.g + w * (b.g - a.g)), channel(a.b + w * (b.b - a.b))};
}

} // namespace

const char *colormapNames()
{
    return "viridis|cividis|gray|balance";
}

// The comparison is exact, including case. A new map needs an entry here, in colormapNames and in
// the switch of colormapColour.
bool colormapByName(const std::string &name, Colormap &map)
{
    static const struct {
        const char *name;
        Colormap map;
    } kNames[] = {{"viridis", Colormap::Viridis},
                  {"cividis", Colormap::Cividis},
                  {"gray", Colormap::Gray},
                  {"balance", Colormap::Balance}};
    for (const auto &entry : kNames) {
        if (name == entry.name) {
            map = entry.map;
            return true;
        }
    }
    return false;
}

Rgb colormapColour(Colormap map, double t)
{
    // NaN needs its own test: it fails both comparisons and would otherwise reach lround, whose
    // result is then unspecified.
    const double clamped = std::isnan(t) ? 0.0 : t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
    const long step = std::lround(clamped * (kSteps - 1));
    // Balance is computed from the rounded position, so it too has 256 steps: t = 0.5 becomes step
    // 128 and position 128 / 255, about 0.502.
    const double stepped = static_cast<double>(step) / (kSteps - 1);
    switch (map) {
    case Colormap::Viridis: return fromHex(kViridisTable[step]);
    case Colormap::Cividis: return fromHex(kCividisTable[step]);
    case Colormap::Gray:
        return Rgb{static_cast<std::uint8_t>(step), static_cast<std::uint8_t>(step),
                   static_cast<std::uint8_t>(step)};
    case Colormap::Balance: break;
    }
    return balanceColour(stepped);
}

} // namespace quicklook
} // namespace kelvane
