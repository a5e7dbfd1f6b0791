// Fuzzes the georegion loader and lookup: get_georegion on a mask file generated from the
// input, at positions the rest of the input chooses. The module keeps the first mask it
// loads for the rest of the process, so every input runs in a forked child
// (see kf::runForked).
#include "fuzz_support.h"
#include "geo_region.h"
#include "nc_generator.h"

#include <ncException.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("georegion", input, kf::NcFlavor::Georegion);
    if (path.empty()) return 0;
    kf::runForked([&] {
        set_georegion_filename(path);
        try {
            for (int i = 0; i < 8; ++i) {
                const float lat = i == 0 ? 0.0f : static_cast<float>(kf::edgyDouble(input));
                const float lon = i == 0 ? 0.0f : static_cast<float>(kf::edgyDouble(input));
                get_georegion(lat, lon);
                if (i == 4) close_georegion_file();
                if (input.remaining_bytes() == 0) break;
            }
        } catch (const netCDF::exceptions::NcException &) {
            // Failed reads pass to the caller by design.
        }
    });
    return 0;
}
