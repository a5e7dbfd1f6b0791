// kelvane grid FILE.nc --var NAME[,NAME...] [--interp] (LAT LON | -)
// kelvane grid FILE.nc --var NAME[,NAME...] --box NORTH SOUTH EAST WEST
// kelvane grid FILE.nc --var NAME[,NAME...] --info
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/output.h"
#include "../support/positions.h"

#include "nc_gridutils.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvane::cli {
namespace {

struct GridOptions {
    std::string path;
    std::vector<std::string> varNames;
    bool interpolate = false;
    bool info = false;
    std::vector<float> box;   // north, south, east, west
    std::string lat, lon;
};

// --var gives at least one name, and no empty one.
void requireVariableNames(const std::vector<std::string> &names)
{
    if (names.empty() || std::find(names.begin(), names.end(), "") != names.end())
        throw CLI::ValidationError("--var", "empty variable name");
}

// A grid value as printed: "nan" for no value (NaN or the variable's fill value).
void printGridValue(FILE *out, double value, double fillValue)
{
    if (std::isnan(value) || value == fillValue)
        std::fputs("nan", out);
    else
        std::fprintf(out, "%.7g", value);
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

void reportGridFailure(const GridOptions &opts, int status)
{
    const char *path = opts.path.c_str();
    if (status == 1)
        std::fprintf(stderr, "kelvane: %s: variable %s is not a usable latitude/longitude grid\n",
                     path, joined(opts.varNames).c_str());
    else if (status == NC_ENOTVAR)
        std::fprintf(stderr, "kelvane: %s: no variable named %s\n", path,
                     joined(opts.varNames).c_str());
    else
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path, nc_strerror(status));
}

void printBox(FILE *out, const gridarea &area, double fillValue)
{
    std::fprintf(out, "lat_bounds = %.7g, %.7g\n", area.latBounds[0], area.latBounds[1]);
    std::fprintf(out, "lon_bounds = %.7g, %.7g\n", area.lonBounds[0], area.lonBounds[1]);
    std::fprintf(out, "shape = %zu rows x %zu columns\n", static_cast<size_t>(area.numLat),
                 static_cast<size_t>(area.numLon));
    for (size_t i = 0; i < area.numLat; ++i) {
        for (size_t j = 0; j < area.numLon; ++j) {
            if (j > 0)
                std::fputc(' ', out);
            printGridValue(out, area.data[i * area.numLon + j], fillValue);
        }
        std::fputc('\n', out);
    }
}

int queryGrid(const GridOptions &opts, gridinfo *grid)
{
    FILE *out = stdout;
    if (opts.info) {
        print_gridinfo(*grid);
        return kExitSuccess;
    }
    if (!opts.box.empty()) {
        gridarea area;
        std::memset(&area, 0, sizeof area);
        if (get_grid_area(grid, &area, opts.box[0], opts.box[1], opts.box[2], opts.box[3]) != 0) {
            std::fprintf(stderr, "kelvane: %s: the box %g %g %g %g (north south east west) "
                                 "is not within the grid\n",
                         opts.path.c_str(), opts.box[0], opts.box[1], opts.box[2], opts.box[3]);
            return kExitFailure;
        }
        printBox(out, area, grid->FillValue);
        std::free(area.data);
        return kExitSuccess;
    }
    return answerPositions(opts.lat, opts.lon, out, [&](float lat, float lon) {
        double value = 0;
        const int status = opts.interpolate ? interp_gridvar(grid, &value, lat, lon)
                                            : get_bylatlon(grid, &value, lat, lon);
        printGridValue(out, status == 0 ? value : NAN, grid->FillValue);
        std::fputc('\n', out);
    });
}

int runGrid(const GridOptions &opts)
{
    std::vector<const char *> names;
    for (const std::string &name : opts.varNames)
        names.push_back(name.c_str());
    names.push_back(nullptr);

    gridinfo *grid = allocate_gridinfo();
    const int status = withCompleteErrorLines(
        [&] { return init_gridinfo(opts.path.c_str(), names.data(), grid); });
    int result = kExitFailure;
    if (status != 0) {
        reportGridFailure(opts, status);
    } else {
        result = queryGrid(opts, grid);
    }
    if (grid->ncid != -1)
        nc_close(grid->ncid);
    std::free(grid);
    return result;
}

} // namespace

Command addGridCommand(CLI::App &app)
{
    auto opts = std::make_shared<GridOptions>();
    CLI::App *sub = app.add_subcommand(
        "grid", "Look values up on a regular latitude/longitude grid: nearest cell, bilinear "
                "interpolation (--interp), a box (--box) or the grid description (--info)");
    sub->add_option("FILE", opts->path, "netCDF grid file")->required();
    sub->add_option("--var,-v", opts->varNames,
                    "gridded variable; with several names, the first one in the file is used")
        ->required()
        ->allow_extra_args(false)
        ->delimiter(',');
    CLI::Option *info = sub->add_flag("--info", opts->info, "print the grid description");
    CLI::Option *box = sub->add_option("--box", opts->box,
                                       "print the cells under a box: bounds, shape, then one "
                                       "line per row (south first), fill values as nan")
                           ->expected(4)
                           ->type_name("NORTH SOUTH EAST WEST")
                           ->excludes(info);
    sub->add_flag("--interp", opts->interpolate, "bilinear interpolation instead of the nearest "
                                                 "cell")
        ->excludes(info)
        ->excludes(box);
    addPositionArguments(sub, opts->lat, opts->lon);
    sub->callback([opts] {
        requireVariableNames(opts->varNames);
        requirePosition(opts->lat, opts->lon, !opts->info && opts->box.empty());
    });
    sub->footer(std::string("A position without a value prints nan: off the grid, or the cell (with\n"
                            "--interp: the interpolated value) equal to the variable's fill value.\n") +
                kBulkFooter);
    return {sub, [opts](int, char **) { return runGrid(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
