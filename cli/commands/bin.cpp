// kelvane bin GRANULE.nc [GRANULE.nc ...] --var PATH[,PATH...] --resolution DEG
//     [--box NORTH SOUTH EAST WEST] [--method mean|nearest] [--radius METRES] [--index DIM=N ...] -o OUT.nc
//
// Swath pixels of one granule or many onto one latitude/longitude grid through
// kelvane::SwathBinner, written as a CF grid file (kelvane::BinnedFile) into a temporary file
// that replaces OUT.nc once complete. A grid whose sums do not fit kBandBytes is binned and
// written in bands of rows, each band reading every granule again.
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/indices.h"
#include "../support/numbers.h"
#include "../support/output.h"
#include "../support/replace_options.h"
#include "../support/replacement.h"

#include <kelvane/grid_sampler.h>
#include <kelvane/swath_bin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::cli {
namespace {

struct BinOptionsText {
    std::vector<std::string> granules;
    std::vector<std::string> varNames;
    double resolution = 0;
    std::vector<double> box; // north, south, east, west
    std::string method = "mean";
    double radius = 5000;
    std::vector<std::string> indices;
    std::string output;
    ReplaceOptions replace;
};

// The sums of one band at most: a global grid of 0.05 degrees (3600 x 7200 cells) of one or
// two variables is binned at once; a larger grid in bands.
constexpr std::size_t kBandBytes = std::size_t(1) << 30;
// Threads of the nearest search, and the memory their copies of a band may take.
constexpr unsigned kThreads = 4;
constexpr std::size_t kThreadBytes = std::size_t(256) << 20;

// The box of the command line, east continued past 180 when it crosses the meridian.
GeoBox givenBox(const std::vector<double> &box)
{
    GeoBox b;
    b.north = box[0];
    b.south = box[1];
    b.east = box[2];
    b.west = box[3];
    if (b.east < b.west) b.east += 360.0;
    return b;
}

// The box that holds every granule's positions (those of its first variable).
GeoBox granulesExtent(const BinOptionsText &opts)
{
    std::vector<GeoBox> boxes;
    for (const std::string &path : opts.granules) {
        SwathLayout layout;
        if (!findSwathLayout(path, opts.varNames.front(), layout))
            throw GridSamplerError(GridSamplerError::Cause::Grid,
                                   path + ": " + opts.varNames.front() +
                                       " is not a swath (no 2-D latitude and longitude on its dimensions)");
        std::vector<double> lats, lons;
        readSwathPositions(path, layout, lats, lons);
        boxes.push_back(SwathGeolocation(lats.data(), lons.data(), layout.lines, layout.pixels).extent());
    }
    return enclosingBox(boxes);
}

int binGranules(const BinOptionsText &opts)
{
    std::string target, why;
    if (!isCreatable(opts.output)) return kExitFailure;
    if (!replaceableTarget(opts.output, false, target, why)) throw std::runtime_error(why);
    if (target != opts.output && !isCreatable(target)) return kExitFailure;

    BinOptions options;
    options.method = opts.method == "nearest" ? BinMethod::Nearest : BinMethod::Mean;
    options.radiusMetres = opts.radius;
    options.fixedIndices = parseIndices(opts.indices); // checked at parsing
    const GeoBox box = opts.box.empty() ? granulesExtent(opts) : givenBox(opts.box);
    if (std::isnan(box.north)) {
        std::fprintf(stderr, "kelvane: no pixel of the granules has a position\n");
        return kExitFailure;
    }
    const BinGrid grid = binGridFor(box, opts.resolution);
    const std::size_t rowBytes = grid.columns * opts.varNames.size() * SwathBinner::bytesPerCell(options.method);
    const std::size_t bandRows = std::max<std::size_t>(1, kBandBytes / std::max<std::size_t>(1, rowBytes));

    // Nearest searches in up to kThreads threads when their copies of the band stay small.
    const std::size_t bandCells = std::min(bandRows, grid.rows) * grid.columns;
    unsigned threads = std::max(1u, std::min(kThreads, std::thread::hardware_concurrency()));
    if (bandCells * SwathBinner::bytesPerCell(BinMethod::Nearest) * threads > kThreadBytes) threads = 1;

    Replacement replacement(target, opts.replace.force);
    {
        BinnedFile file(replacement.openPath(), grid, SwathBinner(grid, opts.varNames, options, 0, 1).variables(),
                        options.method, opts.granules);
        for (std::size_t row = 0; row < grid.rows; row += bandRows) {
            SwathBinner band(grid, opts.varNames, options, row, std::min(grid.rows, row + bandRows));
            for (const std::string &granule : opts.granules) band.addGranule(granule, threads);
            file.write(band);
        }
        try {
            file.close();
        } catch (const std::runtime_error &e) {
            abandonAfterFailedClose(replacement, opts.output, e.what());
        }
    }
    {
        const TargetLock lock(target, opts.replace.lockTimeout); // as create and stamp replace it
        replacement.commit();
    }
    return kExitSuccess;
}

// The messages of the library's refusals name the granule or say what is wrong themselves.
int runBin(const BinOptionsText &opts)
{
    try {
        return binGranules(opts);
    } catch (const GridSamplerError &e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
    }
    return kExitFailure;
}

void requirePositive(double value, const char *option, const char *what)
{
    if (!(value > 0) || !std::isfinite(value))
        throw CLI::ValidationError(option, std::string("expected a positive number of ") + what);
}

const char *const kBinFooter =
    "Methods: mean, the mean, count (NAME_count) and population standard deviation\n"
    "(NAME_stddev) of the pixels whose centres fall in each cell (cells hold their south and\n"
    "west edges); nearest, the value of the pixel whose centre is nearest to the cell's centre\n"
    "within --radius metres (default 5000) on the sphere, as pyresample's nearest resampling.\n"
    "Every pixel weighs one: several granules make one composite, whatever their order.\n"
    "Values are physical (scale_factor and add_offset applied; fill, missing and out-of-range\n"
    "values left out), positions from each variable's 2-D latitude and longitude.\n"
    "The grid's edges are multiples of the resolution; the default box holds every pixel of the\n"
    "granules, across the 180-degree meridian when that is narrower (a --box with EAST below\n"
    "WEST crosses it too). The output is a CF grid file: lat and lon (cell centres, with\n"
    "lat_bnds and lon_bnds) and per variable NAME (float32), NAME_count (int32) and\n"
    "NAME_stddev (float32) for mean, NAME alone for nearest.";

} // namespace

Command addBinCommand(CLI::App &app)
{
    auto opts = std::make_shared<BinOptionsText>();
    CLI::App *sub = app.add_subcommand("bin", "Bin the pixels of swath granules onto a latitude/longitude grid "
                                              "(--method mean or nearest) and write it as a CF grid file");
    const auto defineOptions = [sub, opts] {
        sub->add_option("GRANULE", opts->granules, "swath granules (netCDF)")->required();
        sub->add_option("--var,-v", opts->varNames,
                        "swath variables by their full paths (geophysical_data/chlor_a); each is written "
                        "under the last part of its path")
            ->required()
            ->type_name("PATH[,PATH...]")
            ->allow_extra_args(false)
            ->delimiter(',');
        sub->add_option("--resolution,-r", opts->resolution, "cell size in degrees")->required()->type_name("DEG");
        sub->add_option("--box", opts->box, "the grid's box (default: the granules' extent)")
            ->expected(4)
            ->type_name("NORTH SOUTH EAST WEST")
            ->check(kNumber);
        sub->add_option("--method,-m", opts->method, "mean (default) or nearest")
            ->check(CLI::IsMember({"mean", "nearest"}));
        CLI::Option *radius =
            sub->add_option("--radius", opts->radius, "nearest: search radius in metres (default 5000)")
                ->type_name("METRES");
        sub->add_option("--index,-i", opts->indices,
                        "fix dimension DIM (other than lines and pixels) at index N; repeat for each")
            ->type_name("DIM=N")
            ->allow_extra_args(false);
        sub->add_option("--output,-o", opts->output, "the grid file to write")->required()->type_name("OUT.nc");
        addReplaceOptions(sub, opts->replace, true);
        sub->callback([opts, radius] {
            if (opts->varNames.empty() ||
                std::find(opts->varNames.begin(), opts->varNames.end(), "") != opts->varNames.end())
                throw CLI::ValidationError("--var", "empty variable name");
            requirePositive(opts->resolution, "--resolution", "degrees");
            requirePositive(opts->radius, "--radius", "metres");
            if (radius->count() > 0 && opts->method != "nearest")
                throw CLI::ValidationError("--radius", "applies to --method nearest only");
            if (!std::all_of(opts->box.begin(), opts->box.end(), [](double e) { return std::isfinite(e); }))
                throw CLI::ValidationError("--box", "expected four finite numbers NORTH SOUTH EAST WEST");
            parseIndices(opts->indices);
        });
        sub->footer(kBinFooter);
    };
    return {sub, defineOptions, [opts](int, char **) { return runBin(*opts); }, [opts] { return opts->output; },
            [opts] { return opts->granules; }};
}

} // namespace kelvane::cli
