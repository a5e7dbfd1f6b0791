// Fuzzes the region mask readers: get_georegion and kelvane::RegionMask (whole and tiled)
// on a mask file generated from the input, at positions the rest of the input chooses; where
// both take the mask, their answers must be equal. The georegion module keeps the first mask
// it loads for the rest of the process, so every input runs in a forked child
// (see kf::runForked). (A packed mask gives physical codes, which get_georegion does not.)
#include "fuzz_support.h"
#include <kelvane/geo_region.h>
#include "nc_generator.h"
#include <kelvane/region_mask.h>

#include <ncException.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The mask, or null when it refuses the file.
std::unique_ptr<kelvane::RegionMask> openMask(const std::string &path, std::size_t budget)
{
    kelvane::RegionMaskOptions options;
    options.memoryBudget = budget;
    try {
        auto mask = std::make_unique<kelvane::RegionMask>(path, options);
        if (!mask->packed()) return mask;
        mask->lookup(0.0, 0.0); // a tile with values that are not codes throws
    } catch (const kelvane::RegionMaskError &) {
    }
    return nullptr;
}

void expectSame(const kelvane::RegionMask *mask, float lat, float lon, int expected)
{
    if (mask != nullptr && mask->lookup(lat, lon) != expected) {
        std::fprintf(stderr, "RegionMask and get_georegion differ at %.9g %.9g\n", lat, lon);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("georegion", input, kf::NcFlavor::Georegion);
    if (path.empty()) return 0;
    kf::runForked([&] {
        const auto whole = openMask(path, kelvane::RegionMaskOptions().memoryBudget);
        const auto tiled = openMask(path, 64);
        set_georegion_filename(path);
        try {
            for (int i = 0; i < 8; ++i) {
                const float lat = i == 0 ? 0.0f : static_cast<float>(kf::edgyDouble(input));
                const float lon = i == 0 ? 0.0f : static_cast<float>(kf::edgyDouble(input));
                const int code = get_georegion(lat, lon);
                expectSame(whole.get(), lat, lon, code);
                expectSame(tiled.get(), lat, lon, code);
                if (i == 4) close_georegion_file();
                if (input.remaining_bytes() == 0) break;
            }
        } catch (const netCDF::exceptions::NcException &) {
            // Failed reads pass to the caller by design.
        }
    });
    return 0;
}
