// Fuzzes the grid sampler: a GridSampler on a grid file generated from the input, with fixed
// indices and a memory budget (often small enough to tile) the input chooses, then single
// and bulk lookups with each method at positions the rest of the input chooses. Refusals
// (GridSamplerError) are expected; anything else is a finding.
#include "fuzz_support.h"
#include <kelvane/grid_sampler.h>
#include "nc_generator.h"

#include <string>
#include <vector>

namespace {

const char *const kVariables[] = {"var", "chlor_a", "other", "/var", "g/var", "geophysical_data/chlor_a"};
const char *const kDimensions[] = {"lat", "lon", "x", "y", "time", "n", "m", "latitude", "longitude"};

kelvane::GridSamplerOptions options(FuzzedDataProvider &input)
{
    kelvane::GridSamplerOptions o;
    const int indices = input.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < indices; ++i)
        o.fixedIndices[kDimensions[input.ConsumeIntegralInRange<std::size_t>(0, 8)]] =
            input.ConsumeIntegralInRange<std::size_t>(0, 8);
    o.memoryBudget = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, 4096) : o.memoryBudget;
    return o;
}

// A position: an edge value, or a point at a chosen fraction of an axis's span.
double position(FuzzedDataProvider &input, const kelvane::GridAxis &axis)
{
    if (input.ConsumeBool()) return kf::edgyDouble(input);
    const double t = input.ConsumeFloatingPointInRange<double>(-0.2, 1.2);
    return axis.lowerEdge() + t * (axis.upperEdge() - axis.lowerEdge());
}

void lookups(FuzzedDataProvider &input, const kelvane::GridSampler &sampler)
{
    const kelvane::GridDescription &d = sampler.description();
    std::vector<double> lats, lons;
    for (int i = 0; i < 16 && input.remaining_bytes() > 0; ++i) {
        lats.push_back(position(input, d.latitude));
        lons.push_back(position(input, d.longitude));
    }
    std::vector<double> values(lats.size());
    std::vector<kelvane::SampleStatus> statuses(lats.size());
    for (kelvane::SampleMethod m :
         {kelvane::SampleMethod::Nearest, kelvane::SampleMethod::Bilinear, kelvane::SampleMethod::Edge}) {
        sampler.sampleMany(m, lats.data(), lons.data(), lats.size(), values.data(), statuses.data());
        for (std::size_t k = 0; k < lats.size(); ++k) sampler.sample(m, lats[k], lons[k]);
    }
    sampler.cachedBytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("sampler", input, kf::NcFlavor::Grid);
    if (path.empty()) return 0;
    const std::string variable = kVariables[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
    const kelvane::GridSamplerOptions o = options(input);
    kf::runInput(
        [&] {
            try {
                const kelvane::GridSampler sampler(path, variable, o);
                lookups(input, sampler);
            } catch (const kelvane::GridSamplerError &) {
            }
        },
        [] {});
    return 0;
}
