// Fuzzes quick-look pictures: makePicture on a file generated from the input (a grid file, a
// georegion mask, a swath or a free-form tree, the variable and the request chosen by the input), then
// writePicture, so that attribute texts, flags, axes and values from the file all reach the
// drawing.
#include "fuzz_support.h"
#include "nc_generator.h"
#include "quicklook.h"
#include "world_file.h"

#include <string>

namespace {

namespace ql = kelvane::quicklook;

const char *const kVariables[] = {"var", "chlor_a", "georegion", "lat", "a", "/g/var"};
// For a swath file, the swath variable first (an input used up reads as the first choice).
const char *const kSwathVariables[] = {"geophysical_data/var", "navigation_data/latitude", "var"};

ql::QuicklookRequest request(FuzzedDataProvider &input, const std::string &path, bool swath)
{
    ql::QuicklookRequest r;
    r.path = path;
    r.variable =
        swath
            ? kSwathVariables[input.ConsumeIntegralInRange<std::size_t>(0, 2)]
            : kVariables[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kVariables / sizeof *kVariables - 1)];
    r.width = input.ConsumeIntegralInRange<int>(ql::kMinPictureWidth, ql::kMinPictureWidth + 80);
    r.memoryBudget = input.ConsumeBool() ? std::size_t(256) << 20
                                         : input.ConsumeIntegralInRange<std::size_t>(0, 4096);
    r.log = input.ConsumeBool();
    if (input.ConsumeBool()) r.indices["time"] = input.ConsumeIntegralInRange<std::size_t>(0, 2);
    if (input.ConsumeBool()) {
        const double a = kf::edgyDouble(input), b = kf::edgyDouble(input);
        if (a < b && (!r.log || a > 0)) r.range = ql::ValueScale{a, b, r.log};
    }
    if (input.ConsumeBool()) {
        try {
            r.box = ql::boxExtent(input.ConsumeFloatingPointInRange<double>(-90, 90),
                                  input.ConsumeFloatingPointInRange<double>(-90, 90), kf::edgyDouble(input),
                                  kf::edgyDouble(input));
        } catch (const ql::QuicklookError &) {
        }
    }
    r.graticule = input.ConsumeBool();
    if (input.ConsumeBool()) r.flag = input.ConsumeBool() ? "a" : "land";
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const kf::NcFlavor flavors[] = {kf::NcFlavor::Grid, kf::NcFlavor::Georegion, kf::NcFlavor::Tree,
                                    kf::NcFlavor::Swath};
    const kf::NcFlavor flavor = flavors[input.ConsumeIntegralInRange<int>(0, 3)];
    const std::string path = kf::makeNcFile("quicklook", input, flavor);
    if (path.empty()) return 0;
    const ql::QuicklookRequest r = request(input, path, flavor == kf::NcFlavor::Swath);
    kf::runInput(
        [&] {
            try {
                const ql::Picture picture = ql::makePicture(r);
                ql::writePicture(picture, kf::scratchFile("quicklook.png"));
                if (picture.axes.geographic) ql::worldFileText(picture);
            } catch (const std::exception &) {
                // refused requests and unreadable files are reported, not crashes
            }
        },
        [] {});
    return 0;
}
