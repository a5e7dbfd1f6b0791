// Reading a swath reduced to a map's scale, and its map.
#include "swath_map.h"

#include "map_reading.h"

#include <kelvane/slice_reader.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelvane {
namespace quicklook {
namespace {

// The rows `kept` of a two-dimensional slice of `reader` along dimension `rowDim` (the other
// free one, `columnDim`, has `columnCount` indices; `start` fixes the rest), each taking the
// columns `columns`: kept.size() x columns.size() values.
void readKept(const SliceReader &reader, std::vector<std::size_t> start, std::size_t rowDim, std::size_t columnDim,
              const std::vector<std::size_t> &kept, const std::vector<std::size_t> &columns,
              std::size_t columnCount, double *out)
{
    std::vector<std::size_t> count(start.size(), 1);
    count[columnDim] = columnCount;
    start[columnDim] = 0;
    std::vector<double> row(columnCount);
    for (std::size_t r = 0; r < kept.size(); ++r) {
        start[rowDim] = kept[r];
        reader.readPhysical(start, count, row.data());
        for (std::size_t c = 0; c < columns.size(); ++c) out[r * columns.size() + c] = row[columns[c]];
    }
}

// Reads a swath position variable (lines x pixels, in that order) at the kept lines and pixels.
std::vector<double> readPositions(const std::shared_ptr<const OpenNcFile> &file, const std::string &variable,
                                  const ReducedSwath &swath)
{
    const SliceReader reader(file, variable);
    std::vector<double> values(swath.lines.size() * swath.pixels.size());
    const std::size_t pixels = swath.pixels.empty() ? 0 : swath.pixels.back() + 1;
    readKept(reader, {0, 0}, 0, 1, swath.lines, swath.pixels, pixels, values.data());
    return values;
}

// Reads the swath variable of `description` (describeSwath) at the kept lines and pixels,
// line by line, whichever of its dimensions comes first.
std::vector<double> readValues(const std::shared_ptr<const OpenNcFile> &file, const GridDescription &description,
                               const ReducedSwath &swath)
{
    const SliceReader reader(file, description.variable);
    std::vector<std::size_t> start;
    std::size_t lineDim = 0, pixelDim = 0;
    for (std::size_t d = 0; d < description.dimensions.size(); ++d) {
        const std::string &name = description.dimensions[d];
        const auto fixed = description.fixedIndices.find(name);
        start.push_back(fixed == description.fixedIndices.end() ? 0 : fixed->second);
        if (name == description.latitude.dimension) lineDim = d;
        if (name == description.longitude.dimension) pixelDim = d;
    }
    const std::size_t lines = description.latitude.count, pixels = description.longitude.count;
    std::vector<double> values(swath.lines.size() * swath.pixels.size());
    if (description.latitudeFirst) {
        readKept(reader, start, lineDim, pixelDim, swath.lines, swath.pixels, pixels, values.data());
        return values;
    }
    std::vector<double> byPixel(values.size()); // stored pixel by pixel: into line order
    readKept(reader, start, pixelDim, lineDim, swath.pixels, swath.lines, lines, byPixel.data());
    for (std::size_t p = 0; p < swath.pixels.size(); ++p)
        for (std::size_t l = 0; l < swath.lines.size(); ++l)
            values[l * swath.pixels.size() + p] = byPixel[p * swath.lines.size() + l];
    return values;
}

// The distance in km between two kept pixels of `swath`; NaN when either has no position.
double keptDistanceKm(const ReducedSwath &swath, std::size_t a, std::size_t b)
{
    const double *u = swath.geolocation->vector(a), *v = swath.geolocation->vector(b);
    const double chord =
        std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) + (u[2] - v[2]) * (u[2] - v[2]));
    return 2 * std::asin(std::min(1.0, chord / 2)) * kEarthRadiusMetres / 1000;
}

} // namespace

std::vector<std::size_t> keptIndices(std::size_t count, std::size_t step)
{
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < count; i += std::max<std::size_t>(1, step)) kept.push_back(i);
    if (count > 0 && kept.back() != count - 1) kept.push_back(count - 1);
    return kept;
}

std::size_t keptCount(std::size_t count, std::size_t step)
{
    step = std::max<std::size_t>(1, step);
    return count == 0 ? 0 : (count - 1) / step + 1 + ((count - 1) % step != 0 ? 1 : 0);
}

ReducedSwath readReducedSwath(const std::string &path, const SwathLayout &layout,
                              const std::map<std::string, std::size_t> &indices, std::size_t step, bool withValues,
                              GridDescription &description)
{
    ReducedSwath swath;
    swath.step = step;
    swath.lines = keptIndices(layout.lines, step);
    swath.pixels = keptIndices(layout.pixels, step);
    const auto file = std::make_shared<const OpenNcFile>(path);
    description.path = path;
    const std::vector<double> lats = readPositions(file, layout.latitude, swath);
    const std::vector<double> lons = readPositions(file, layout.longitude, swath);
    swath.geolocation.emplace(lats.data(), lons.data(), swath.lines.size(), swath.pixels.size());
    if (withValues) {
        GridSamplerOptions options;
        options.fixedIndices = indices;
        description = describeSwath(path, layout, options);
        swath.values = readValues(file, description, swath);
    }
    return swath;
}

GeoExtent swathBox(const SwathGeolocation &swath)
{
    const GeoBox box = swath.extent();
    GeoExtent extent;
    if (!std::isfinite(box.north) || !std::isfinite(box.south) || !std::isfinite(box.west) ||
        !std::isfinite(box.east) || !(box.north > box.south) || !(box.east > box.west))
        return extent; // no positions, or a single one: the whole Earth
    extent.north = box.north;
    extent.south = box.south;
    extent.west = box.west;
    extent.east = box.east;
    return extent;
}

std::size_t swathStep(const ReducedSwath &probe, std::size_t lines, std::size_t pixels, const GeoExtent &box,
                      int width, std::size_t budget)
{
    // The map's pixels in km, north-south and east-west at the box's middle latitude.
    const MapFrame frame = mapFrame(width, (box.north - box.south) / (box.east - box.west), true);
    const double kmPerDegree = M_PI / 180 * kEarthRadiusMetres / 1000;
    const double middle = (box.north + box.south) / 2 * M_PI / 180;
    const double mapKm = std::min((box.north - box.south) / frame.height * kmPerDegree,
                                  (box.east - box.west) / frame.width * kmPerDegree * std::cos(middle));
    // The swath's spacing along and across track near its middle, from the probe's pixels.
    std::size_t step = 1;
    const std::size_t across = probe.pixels.size(), l = probe.lines.size() / 2, p = across / 2;
    if (probe.lines.size() >= 2 && across >= 2 && l + 1 < probe.lines.size() && p + 1 < across) {
        const std::size_t at = l * across + p;
        const double along = keptDistanceKm(probe, at, at + across) / probe.step;
        const double sideways = keptDistanceKm(probe, at, at + 1) / probe.step;
        const double spacing = std::max(along, sideways);
        if (std::isfinite(mapKm) && spacing > 0 && mapKm / spacing >= 2)
            step = static_cast<std::size_t>(mapKm / spacing);
    }
    // Values and index of the kept pixels within the budget.
    while (step < std::max(lines, pixels)) {
        const std::size_t kept = keptCount(lines, step) * keptCount(pixels, step);
        if (kept * sizeof(double) + SwathGeolocation::bytesFor(kept) <= budget) break;
        ++step;
    }
    return step;
}

std::vector<float> swathMapValues(const ReducedSwath &swath, const GeoExtent &box, const MapFrame &frame)
{
    std::vector<std::size_t> found;
    return sampleGeoMap(box, frame, [&](const double *lats, const double *lons, std::size_t n, double *out) {
        found.resize(n);
        swath.geolocation->pixelsAt(lats, lons, n, found.data());
        for (std::size_t i = 0; i < n; ++i)
            out[i] = found[i] == SwathGeolocation::npos ? NAN : swath.values[found[i]];
    });
}

} // namespace quicklook
} // namespace kelvane
