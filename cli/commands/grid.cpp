// kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] [--method M] [--format F] (LAT LON | -)
// kelvane grid FILE.nc --var NAME[,NAME...] --box NORTH SOUTH EAST WEST
// kelvane grid FILE.nc --var NAME[,NAME...] --info
//
// Lookups go through kelvane::GridSampler; the box and the description are those of the
// grid module's C functions (get_grid_area, init_gridinfo), printed with every number in full.
#include "commands.h"

#include "../support/indices.h"
#include "../support/numbers.h"
#include "../support/exit_status.h"
#include "../support/output.h"
#include "../support/position_lines.h"
#include "../support/positions.h"
#include "../support/sample_output.h"

#include <kelvane/grid_sampler.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/number_text.h>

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
    std::vector<std::string> indices; // DIM=N
    std::string method = "nearest";
    std::string format = "text";
    bool info = false;
    std::vector<float> box; // north, south, east, west
    std::string lat, lon;
};

// Bulk positions are read, answered and written this many at a time.
constexpr size_t kBatchLines = 8192;

std::string joined(const std::vector<std::string> &names, const char *separator = ",")
{
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : separator) + name;
    return text;
}

// --var gives at least one name, and no empty one.
void requireVariableNames(const std::vector<std::string> &names)
{
    if (names.empty() || std::find(names.begin(), names.end(), "") != names.end())
        throw CLI::ValidationError("--var", "empty variable name");
}

// The box edges are finite: the grid module would take a NaN for a box off the grid and an
// infinity for the grid's edge.
void requireFiniteBox(const std::vector<float> &box, const std::vector<std::string> &given)
{
    if (std::all_of(box.begin(), box.end(), [](float edge) { return std::isfinite(edge); })) return;
    throw CLI::ValidationError("--box",
                               "expected four finite numbers NORTH SOUTH EAST WEST, got " + joined(given, " "));
}

SampleMethod methodOf(const std::string &name)
{
    return name == "bilinear" ? SampleMethod::Bilinear
           : name == "edge"   ? SampleMethod::Edge
                              : SampleMethod::Nearest;
}

// ---- lookups --------------------------------------------------------------------------

// The sampler of the first of the --var names that the file has.
std::unique_ptr<GridSampler> openSampler(const GridOptions &opts)
{
    GridSamplerOptions options;
    options.fixedIndices = parseIndices(opts.indices); // checked at parsing
    for (const std::string &name : opts.varNames) {
        try {
            return std::make_unique<GridSampler>(opts.path, name, options);
        } catch (const GridSamplerError &e) {
            if (e.cause() != GridSamplerError::Cause::Variable) throw;
        }
    }
    throw GridSamplerError(GridSamplerError::Cause::Variable, "no variable named " + joined(opts.varNames));
}

// Answers `count` lines in one bulk call and writes them in order.
void answerLines(const GridSampler &sampler, SampleMethod method, const PositionLine *lines, size_t count,
                 SampleWriter &writer)
{
    std::vector<double> lats(count), lons(count), values(count);
    std::vector<SampleStatus> statuses(count);
    for (size_t k = 0; k < count; ++k) {
        lats[k] = lines[k].valid ? lines[k].lat : NAN;
        lons[k] = lines[k].valid ? lines[k].lon : NAN;
    }
    sampler.sampleMany(method, lats.data(), lons.data(), count, values.data(), statuses.data());
    for (size_t k = 0; k < count; ++k) writer.write(lines[k], values[k], statuses[k]);
}

// The command line's position, or every non-blank line of standard input, answered in bulk
// calls of kBatchLines; a line that is not a position gives no value and a message, and
// makes the exit status a usage error.
int answerPositionLines(const GridOptions &opts, const GridSampler &sampler, SampleMethod method,
                        SampleWriter &writer)
{
    std::vector<PositionLine> batch(kBatchLines); // reused, with the storage of its fields
    size_t used = 0;
    const auto answerBatch = [&] {
        answerLines(sampler, method, batch.data(), used, writer);
        used = 0;
    };
    const int status = answerPositions(
        opts.lat, opts.lon,
        [&](PositionLine &line) {
            std::swap(batch[used], line);
            if (++used == kBatchLines) answerBatch();
        },
        [&] {
            answerBatch();
            std::fflush(stdout);
        });
    answerBatch();
    return status;
}

int runLookups(const GridOptions &opts)
{
    std::unique_ptr<GridSampler> sampler;
    try {
        sampler = openSampler(opts);
    } catch (const GridSamplerError &e) {
        // Name the file once: the sampler's message may already hold it.
        const std::string what = e.what();
        std::fprintf(stderr, "kelvane: %s\n",
                     (what.find(opts.path) != std::string::npos ? what : opts.path + ": " + what).c_str());
        return kExitFailure;
    }
    const SampleMethod method = methodOf(opts.method);
    if (method == SampleMethod::Edge && sampler->description().swath) {
        std::fprintf(stderr,
                     "kelvane: %s: the edge method interpolates between the cells of a grid; %s is a swath "
                     "(nearest or bilinear)\n",
                     opts.path.c_str(), sampler->description().variable.c_str());
        return kExitFailure;
    }
    SampleFormat format = SampleFormat::Text;
    parseSampleFormat(opts.format, format); // checked at parsing
    SampleWriter writer(stdout, format);
    const int status = answerPositionLines(opts, *sampler, method, writer);
    writer.finish();
    return status;
}

// ---- box and description (the grid module's C functions) --------------------------------

// A value of the box as printed: the shortest text that reads back as it in the variable's
// own precision (`floats`: a float variable, whose values the doubles hold exactly), "nan"
// for no value (NaN or the variable's fill value).
std::string gridValueText(double value, double fillValue, bool floats)
{
    if (value == fillValue) return "nan";
    return floats ? shortestText(static_cast<float>(value)) : shortestText(value);
}

void reportGridFailure(const GridOptions &opts, int status)
{
    const char *path = opts.path.c_str();
    if (status == 1)
        std::fprintf(stderr, "kelvane: %s: variable %s is not a usable latitude/longitude grid\n", path,
                     joined(opts.varNames).c_str());
    else if (status == NC_ENOTVAR)
        std::fprintf(stderr,
                     "kelvane: %s: no variable named %s in the root group (--box and --info take "
                     "a two-dimensional variable of the root group by its name)\n",
                     path, joined(opts.varNames).c_str());
    else
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path, nc_strerror(status));
}

// The box's bounds (rounded to single precision by get_grid_area, so printed as floats), its
// shape and its cells.
void printBox(FILE *out, const gridarea &area, double fillValue, bool floats)
{
    const auto bound = [](double edge) { return shortestText(static_cast<float>(edge)); };
    std::fprintf(out, "lat_bounds = %s, %s\n", bound(area.latBounds[0]).c_str(), bound(area.latBounds[1]).c_str());
    std::fprintf(out, "lon_bounds = %s, %s\n", bound(area.lonBounds[0]).c_str(), bound(area.lonBounds[1]).c_str());
    std::fprintf(out, "shape = %zu rows x %zu columns\n", static_cast<size_t>(area.numLat),
                 static_cast<size_t>(area.numLon));
    std::string row;
    for (size_t i = 0; i < area.numLat; ++i) {
        row.clear();
        for (size_t j = 0; j < area.numLon; ++j)
            row += (j > 0 ? " " : "") + gridValueText(area.data[i * area.numLon + j], fillValue, floats);
        row += '\n';
        std::fputs(row.c_str(), out);
    }
}

// The grid description with print_gridinfo's lines and labels, each number in full (the
// shortest text that reads back as it) where print_gridinfo rounds it to six decimals.
void printInfo(FILE *out, const gridinfo &grid)
{
    const auto pair = [](const double(&range)[2]) {
        return "[" + shortestText(range[0]) + "," + shortestText(range[1]) + "]";
    };
    std::fprintf(out, "file\t= %s\nncid\t= %d\nvarid\t= %d\nvarname\t= %s\n", grid.file, grid.ncid, grid.varid,
                 grid.varname);
    std::fprintf(out, "FillValue\t= %s\nnodeOffset\t= %d\n", shortestText(grid.FillValue).c_str(), grid.nodeOffset);
    std::fprintf(out, "numLat\t= %llu\nstartLat\t= %s\ndeltaLat\t= %s\nvalidLat\t= %s\nglobalLat\t= %d\n",
                 static_cast<unsigned long long>(grid.numLat), shortestText(grid.startLat).c_str(),
                 shortestText(grid.deltaLat).c_str(), pair(grid.validLat).c_str(), grid.globalLat);
    std::fprintf(out, "numLon\t= %llu\nstartLon\t= %s\ndeltaLon\t= %s\nvalidLon\t= %s\nglobalLon\t= %d\n",
                 static_cast<unsigned long long>(grid.numLon), shortestText(grid.startLon).c_str(),
                 shortestText(grid.deltaLon).c_str(), pair(grid.validLon).c_str(), grid.globalLon);
}

int queryGrid(const GridOptions &opts, gridinfo *grid)
{
    if (opts.info) {
        printInfo(stdout, *grid);
        return kExitSuccess;
    }
    gridarea area;
    std::memset(&area, 0, sizeof area);
    if (get_grid_area(grid, &area, opts.box[0], opts.box[1], opts.box[2], opts.box[3]) != 0) {
        std::fprintf(stderr,
                     "kelvane: %s: the box %g %g %g %g (north south east west) "
                     "is not within the grid\n",
                     opts.path.c_str(), opts.box[0], opts.box[1], opts.box[2], opts.box[3]);
        return kExitFailure;
    }
    nc_type type = NC_NAT;
    nc_inq_vartype(grid->ncid, grid->varid, &type);
    printBox(stdout, area, grid->FillValue, type == NC_FLOAT);
    std::free(area.data);
    return kExitSuccess;
}

int runBoxOrInfo(const GridOptions &opts)
{
    std::vector<const char *> names;
    for (const std::string &name : opts.varNames) names.push_back(name.c_str());
    names.push_back(nullptr);

    gridinfo *grid = allocate_gridinfo();
    const int status = withCompleteErrorLines([&] { return init_gridinfo(opts.path.c_str(), names.data(), grid); });
    int result = kExitFailure;
    if (status != 0) {
        reportGridFailure(opts, status);
    } else {
        result = queryGrid(opts, grid);
    }
    if (grid->ncid != -1) nc_close(grid->ncid);
    std::free(grid);
    return result;
}

int runGrid(const GridOptions &opts)
{
    return opts.info || !opts.box.empty() ? runBoxOrInfo(opts) : runLookups(opts);
}

const char *const kGridFooter =
    "Methods: nearest, the cell that holds the position (on a cell boundary the cell east or\n"
    "north of it); bilinear, between the four surrounding cell centres as GDAL and scipy weight\n"
    "them, neighbours without a value left out; edge, the edge-weighted interpolation of the\n"
    "library's interp_gridvar, which it reproduces.\n"
    "Values are physical (scale_factor and add_offset applied); a position without a value\n"
    "prints nan: off the grid (latitudes beyond the poles included, except with edge, which\n"
    "reflects them as interp_gridvar does), or a cell that is a fill value, a missing value or\n"
    "outside the valid range.\n"
    "With -, each non-blank input line \"LAT LON [ID...]\" (fields separated by blanks or\n"
    "commas) gives one output record that carries the extra fields through; a line that does\n"
    "not start with two decimal numbers gives no value and a message on standard error, and\n"
    "the exit status is then 2. Values are printed in full (the shortest text that reads back\n"
    "as the same double).";

} // namespace

Command addGridCommand(CLI::App &app)
{
    auto opts = std::make_shared<GridOptions>();
    CLI::App *sub = app.add_subcommand(
        "grid", "Look values of a gridded variable up by position (--method nearest, bilinear or "
                "edge), or print the cells under a box (--box) or the grid description (--info)");
    sub->add_option("FILE", opts->path, "netCDF grid file")->required();
    sub->add_option("--var,-v", opts->varNames,
                    "gridded variable by its full path (geophysical_data/sst); with several, the "
                    "first one in the file is used. --box and --info take a two-dimensional "
                    "variable of the root group")
        ->required()
        ->type_name("PATH[,PATH...]")
        ->allow_extra_args(false)
        ->delimiter(',');
    CLI::Option *info = sub->add_flag("--info", opts->info, "print the grid description");
    CLI::Option *box = sub->add_option("--box", opts->box,
                                       "print the cells under a box: bounds, shape, then one "
                                       "line per row (south first), fill values as nan")
                           ->expected(4)
                           ->type_name("NORTH SOUTH EAST WEST")
                           ->check(kNumber)
                           ->excludes(info);
    const auto lookupOnly = [&](CLI::Option *option) { option->excludes(info)->excludes(box); };
    lookupOnly(sub->add_option("--index,-i", opts->indices,
                               "fix dimension DIM (other than latitude and longitude) at index N; "
                               "repeat for each")
                   ->type_name("DIM=N")
                   ->allow_extra_args(false));
    lookupOnly(sub->add_option("--method,-m", opts->method,
                               "nearest (default), bilinear, or edge (gives interp_gridvar's value)")
                   ->check(CLI::IsMember({"nearest", "bilinear", "edge"})));
    lookupOnly(sub->add_option("--format,-f", opts->format,
                               "text (default: the value, then the extra fields), csv or json "
                               "(with the position)")
                   ->check(CLI::IsMember({"text", "csv", "json"})));
    addPositionArguments(sub, opts->lat, opts->lon);
    sub->callback([opts, box] {
        requireVariableNames(opts->varNames);
        requireFiniteBox(opts->box, box->results());
        parseIndices(opts->indices);
        requirePosition(opts->lat, opts->lon, !opts->info && opts->box.empty());
    });
    sub->footer(kGridFooter);
    return {sub, [opts](int, char **) { return runGrid(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
