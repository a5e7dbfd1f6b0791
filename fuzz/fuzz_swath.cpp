// Fuzzes the swath readers: on a swath file generated from the input, the geolocation search
// (findSwathLayout), the geolocation and its lookups (nearest, footprint, radius, the four
// around a position, the extent), the grid sampler on the swath, and binning the granule by
// mean and by nearest onto a small grid the input places. Refusals (GridSamplerError, a
// value refused with std::invalid_argument, the type refusal NotNumericError) are expected;
// anything else is a finding.
#include "fuzz_support.h"
#include <kelvane/grid_sampler.h>
#include "nc_generator.h"
#include <kelvane/swath.h>
#include <kelvane/swath_bin.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *const kVariables[] = {"geophysical_data/var",
                                  "geophysical_data/chlor_a",
                                  "geophysical_data/other",
                                  "navigation_data/latitude",
                                  "var",
                                  "/geophysical_data/var"};

// Latitude, longitude: an edge value, or a point in or near a box.
void position(FuzzedDataProvider &input, const kelvane::GeoBox &box, double &lat, double &lon)
{
    if (input.ConsumeBool() || !std::isfinite(box.north)) {
        lat = kf::edgyDouble(input);
        lon = kf::edgyDouble(input);
        return;
    }
    lat = box.south + input.ConsumeFloatingPointInRange<double>(-0.2, 1.2) * (box.north - box.south);
    lon = box.west + input.ConsumeFloatingPointInRange<double>(-0.2, 1.2) * (box.east - box.west);
}

void geolocation(FuzzedDataProvider &input, const std::string &path, const std::string &variable)
{
    kelvane::SwathLayout layout;
    if (!kelvane::findSwathLayout(path, variable, layout)) return;
    const kelvane::SwathGeolocation g(path, layout);
    const kelvane::GeoBox box = g.extent();
    for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) {
        double lat, lon;
        position(input, box, lat, lon);
        g.nearest(lat, lon);
        g.pixelAt(lat, lon);
        g.nearestWithin(lat, lon, input.ConsumeFloatingPointInRange<double>(-10.0, 1e6));
        std::size_t corners[4];
        double weights[4];
        g.surrounding(lat, lon, corners, weights);
    }
    g.bytes();

    // Binning onto at most about 10^4 cells over the box (or one the input places).
    kelvane::GeoBox grid = box;
    if (!std::isfinite(grid.north) || input.ConsumeBool()) {
        grid.north = kf::edgyDouble(input);
        grid.south = kf::edgyDouble(input);
        grid.west = kf::edgyDouble(input);
        grid.east = grid.west + input.ConsumeFloatingPointInRange<double>(0.0, 400.0);
    }
    const double span = std::max(std::fabs(grid.north - grid.south), std::fabs(grid.east - grid.west));
    const double resolution = std::max(input.ConsumeFloatingPointInRange<double>(1e-3, 5.0), span / 100.0);
    kelvane::BinOptions options;
    options.method = input.ConsumeBool() ? kelvane::BinMethod::Nearest : kelvane::BinMethod::Mean;
    options.radiusMetres = input.ConsumeFloatingPointInRange<double>(1.0, 5e5);
    const kelvane::BinGrid cells = kelvane::binGridFor(grid, resolution);
    if (cells.rows * cells.columns > 20000) return;
    kelvane::SwathBinner binner(cells, {variable}, options);
    binner.addGranule(path, input.ConsumeIntegralInRange<unsigned>(1, 3));
    for (std::size_t k = 0; k < cells.rows * cells.columns; k += 7) {
        binner.mean(0, k);
        binner.stddev(0, k);
    }
}

void sampler(FuzzedDataProvider &input, const std::string &path, const std::string &variable)
{
    kelvane::GridSamplerOptions o;
    if (input.ConsumeBool()) o.memoryBudget = input.ConsumeIntegralInRange<std::size_t>(0, 1 << 16);
    const kelvane::GridSampler s(path, variable, o);
    const kelvane::GridDescription &d = s.description();
    for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) {
        double lat, lon;
        position(input, d.swath ? d.swathExtent : kelvane::GeoBox(), lat, lon);
        s.sample(kelvane::SampleMethod::Nearest, lat, lon);
        s.sample(kelvane::SampleMethod::Bilinear, lat, lon);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("swath", input, kf::NcFlavor::Swath);
    if (path.empty()) return 0;
    const std::string variable = kVariables[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
    kf::runInput(
        [&] {
            for (auto part : {sampler, geolocation}) {
                try {
                    part(input, path, variable);
                } catch (const kelvane::GridSamplerError &) {
                } catch (const std::invalid_argument &) {
                }
            }
        },
        [] {});
    return 0;
}
