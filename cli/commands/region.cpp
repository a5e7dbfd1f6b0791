// kelvane region MASK.nc (LAT LON | -)
#include "commands.h"

#include "../support/output.h"
#include "../support/positions.h"

#include "geo_region.h"

#include <memory>

namespace kelvane::cli {
namespace {

struct RegionOptions {
    std::string path;
    std::string lat, lon;
};

int runRegion(const RegionOptions &opts)
{
    ResultOutput results; // the library's "Loading the georegion file" line goes to stderr
    FILE *out = results.stream();
    set_georegion_filename(opts.path.c_str());
    const int status = answerPositions(opts.lat, opts.lon, out, [&](float lat, float lon) {
        std::fprintf(out, "%d\n", get_georegion(lat, lon));
    });
    close_georegion_file();
    return status;
}

} // namespace

Command addRegionCommand(CLI::App &app)
{
    auto opts = std::make_shared<RegionOptions>();
    CLI::App *sub = app.add_subcommand("region", "Look the region code of a position up "
                                                 "in a region mask (0: outside the mask)");
    sub->add_option("MASK", opts->path, "netCDF region mask file")->required();
    addPositionArguments(sub, opts->lat, opts->lon);
    sub->callback([opts] { requirePosition(opts->lat, opts->lon, true); });
    sub->footer(kBulkFooter);
    return {sub, [opts](int, char **) { return runRegion(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
