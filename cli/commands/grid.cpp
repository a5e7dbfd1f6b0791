// kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] [--method M] [--format F] (LAT LON | -)
// kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] --box NORTH SOUTH EAST WEST
// kelvane grid FILE.nc --var PATH[,PATH...] [--index DIM=N ...] --info
//
// Everything goes through kelvane::GridSampler: the lookups, the cells under a box and the
// description, printed with every number in full.
#include "commands.h"

#include "../support/indices.h"
#include "../support/numbers.h"
#include "../support/exit_status.h"
#include "../support/position_lines.h"
#include "../support/positions.h"
#include "../support/sample_output.h"

#include <kelvane/grid_sampler.h>
#include <kelvane/number_text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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
    std::vector<double> box; // north, south, east, west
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

// The box edges are finite numbers, north above south.
void requireUsableBox(const std::vector<double> &box, const std::vector<std::string> &given)
{
    if (box.empty()) return;
    if (!std::all_of(box.begin(), box.end(), [](double edge) { return std::isfinite(edge); }))
        throw CLI::ValidationError("--box",
                                   "expected four finite numbers NORTH SOUTH EAST WEST, got " + joined(given, " "));
    if (!(box[0] > box[1]))
        throw CLI::ValidationError("--box", "north (" + given[0] + ") must be above south (" + given[1] + ")");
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

// The sampler of the variable, or null once the reason it cannot be had is printed.
std::unique_ptr<GridSampler> openOrReport(const GridOptions &opts)
{
    try {
        return openSampler(opts);
    } catch (const GridSamplerError &e) {
        // Name the file once: the sampler's message may already hold it.
        const std::string what = e.what();
        std::fprintf(stderr, "kelvane: %s\n",
                     (what.find(opts.path) != std::string::npos ? what : opts.path + ": " + what).c_str());
        return nullptr;
    }
}

int runLookups(const GridOptions &opts, const GridSampler &sampler)
{
    const SampleMethod method = methodOf(opts.method);
    if (method == SampleMethod::Edge && sampler.description().swath) {
        std::fprintf(stderr,
                     "kelvane: %s: the edge method interpolates between the cells of a grid; %s is a swath "
                     "(nearest or bilinear)\n",
                     opts.path.c_str(), sampler.description().variable.c_str());
        return kExitFailure;
    }
    SampleFormat format = SampleFormat::Text;
    parseSampleFormat(opts.format, format); // checked at parsing
    SampleWriter writer(stdout, format);
    const int status = answerPositionLines(opts, sampler, method, writer);
    writer.finish();
    return status;
}

// ---- box and description -----------------------------------------------------------------

const char *yesNo(bool value)
{
    return value ? "yes" : "no";
}

// A cell's value as printed: the shortest text that reads back as it in the precision of the
// values (a float's when every value is exactly a float, as netCDF4-python gives float32),
// "nan" for no value.
std::string cellText(double value, bool floats)
{
    return floats ? shortestText(static_cast<float>(value)) : shortestText(value);
}

// A cell edge as printed: the shortest float text when that lies within the rounding of the
// axis's coordinates (a grid of float coordinates has edges that are floats' decimals), else
// the shortest double text.
std::string edgeText(double edge, const GridAxis &axis)
{
    const float single = static_cast<float>(edge);
    if (std::fabs(static_cast<double>(single) - edge) <= axis.rounding) return shortestText(single);
    return shortestText(edge);
}

std::string boxText(const std::vector<double> &box)
{
    std::string text;
    for (double edge : box) text += (text.empty() ? "" : " ") + shortestText(edge);
    return text;
}

// The box's bounds and the order of its rows and columns, its shape, then one line per row
// from south to north, each from west to east.
void printBox(FILE *out, const GridSampler &sampler, const GridCellBox &box)
{
    const GridDescription &d = sampler.description();
    std::fprintf(out, "lat_bounds = %s, %s (rows from south to north)\n", edgeText(box.south, d.latitude).c_str(),
                 edgeText(box.north, d.latitude).c_str());
    std::fprintf(out, "lon_bounds = %s, %s (columns from west to east)\n", edgeText(box.west, d.longitude).c_str(),
                 edgeText(box.east, d.longitude).c_str());
    std::fprintf(out, "shape = %zu rows x %zu columns\n", box.rows.size(), box.columns.size());
    std::vector<double> values(box.columns.size());
    std::string line;
    for (std::size_t row : box.rows) {
        sampler.readRow(row, box.columns.data(), box.columns.size(), values.data());
        line.clear();
        for (double value : values) {
            if (!line.empty()) line += ' ';
            line += cellText(value, d.floatValues);
        }
        line += '\n';
        std::fputs(line.c_str(), out);
    }
}

int runBox(const GridOptions &opts, const GridSampler &sampler)
{
    const GridDescription &d = sampler.description();
    if (d.swath) {
        std::fprintf(stderr,
                     "kelvane: %s: --box takes the cells of a latitude/longitude grid; %s is a swath (look "
                     "its positions up, or draw it with kelvane quicklook --box)\n",
                     opts.path.c_str(), d.variable.c_str());
        return kExitFailure;
    }
    GridCellBox box;
    try {
        box = sampler.cellsInBox(GeoBox{opts.box[0], opts.box[1], opts.box[2], opts.box[3]});
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "kelvane: %s: --box %s: %s\n", opts.path.c_str(), boxText(opts.box).c_str(), e.what());
        return kExitFailure;
    }
    if (box.rows.empty()) {
        std::fprintf(stderr, "kelvane: %s: the box %s (north south east west) is not within the grid\n",
                     opts.path.c_str(), boxText(opts.box).c_str());
        return kExitFailure;
    }
    printBox(stdout, sampler, box);
    return kExitSuccess;
}

// ---- the description: one "key = value" line each

// Values of the variable (its fill, missing values, valid range) in the values' precision,
// as a cell's value; "none" for none.
std::string valuesText(const std::vector<double> &values, bool floats)
{
    std::string text;
    for (double value : values) text += (text.empty() ? "" : ", ") + cellText(value, floats);
    return text.empty() ? "none" : text;
}

std::string valueText(const std::optional<double> &value, bool floats)
{
    return value ? cellText(*value, floats) : "none";
}

// The first of the longitude conventions -180 to 180 and 0 to 360 that holds the axis's
// edges, else the range of its edges.
std::string longitudeConvention(const GridAxis &axis)
{
    const double low = axis.lowerEdge(), high = axis.upperEdge(), slack = axis.rounding;
    if (low >= -180 - slack && high <= 180 + slack) return "-180 to 180";
    if (low >= -slack && high <= 360 + slack) return "0 to 360";
    return shortestText(low) + " to " + shortestText(high);
}

// An axis: its dimension and where its centres come from (a coordinate variable, or the
// global attributes `attributes`), then its cells.
void printAxis(FILE *out, const char *name, const char *attributes, const GridAxis &axis)
{
    const std::string source = axis.coordinate.empty() ? std::string(attributes) + " attributes"
                                                       : "coordinate " + axis.coordinate;
    std::fprintf(out, "%s = dimension %s, %s\n", name, axis.dimension.c_str(), source.c_str());
    std::fprintf(out, "%s_cells = %zu\n%s_first = %s\n%s_step = %s\n", name, axis.count, name,
                 shortestText(axis.first).c_str(), name, shortestText(axis.step).c_str());
    std::fprintf(out, "%s_edges = %s, %s\n%s_global = %s\n", name, edgeText(axis.lowerEdge(), axis).c_str(),
                 edgeText(axis.upperEdge(), axis).c_str(), name, yesNo(axis.global));
}

void printSwath(FILE *out, const GridDescription &d)
{
    const SwathLayout &s = d.swathLayout;
    std::fprintf(out, "swath_latitude = %s\nswath_longitude = %s\nswath_found_by = %s\n", s.latitude.c_str(),
                 s.longitude.c_str(), s.foundBy.c_str());
    std::fprintf(out, "swath_lines = dimension %s, %zu lines\nswath_pixels = dimension %s, %zu pixels\n",
                 s.lineDimension.c_str(), s.lines, s.pixelDimension.c_str(), s.pixels);
    const GeoBox &e = d.swathExtent;
    std::fprintf(out, "swath_extent = north %s, south %s, east %s, west %s\n", shortestText(e.north).c_str(),
                 shortestText(e.south).c_str(), shortestText(e.east).c_str(), shortestText(e.west).c_str());
    std::fprintf(out, "methods = nearest, bilinear\n");
}

void printGrid(FILE *out, const GridDescription &d)
{
    std::fprintf(out, "axes = %s\n", d.latitudeFirst ? "latitude, longitude" : "longitude, latitude");
    printAxis(out, "latitude", "lower_lat/upper_lat", d.latitude);
    printAxis(out, "longitude", "left_lon/right_lon", d.longitude);
    std::fprintf(out, "longitude_convention = %s\n", longitudeConvention(d.longitude).c_str());
    std::fprintf(out, "methods = nearest, bilinear, edge\n");
}

// The values: stored type, packing, masking and their precision, then long_name and units
// where the variable has them.
void printValues(FILE *out, const GridDescription &d)
{
    std::fprintf(out, "stored_type = %s\nunsigned = %s\n", d.storedType.c_str(), yesNo(d.isUnsigned));
    std::fprintf(out, "scale_factor = %s\nadd_offset = %s\n", shortestText(d.scaleFactor).c_str(),
                 shortestText(d.addOffset).c_str());
    const bool floats = d.floatValues;
    std::fprintf(out, "fill = %s\nmissing_value = %s\nvalid_min = %s\nvalid_max = %s\n",
                 valueText(d.fill, floats).c_str(), valuesText(d.missingValues, floats).c_str(),
                 valueText(d.validMin, floats).c_str(), valueText(d.validMax, floats).c_str());
    std::fprintf(out, "values = %s\n", floats ? "float" : "double");
    if (!d.longName.empty()) std::fprintf(out, "long_name = %s\n", d.longName.c_str());
    if (!d.units.empty()) std::fprintf(out, "units = %s\n", d.units.c_str());
}

void printInfo(FILE *out, const GridDescription &d)
{
    std::string dimensions, fixed;
    for (std::size_t k = 0; k < d.dimensions.size(); ++k)
        dimensions += (k > 0 ? ", " : "") + d.dimensions[k] + " " + std::to_string(d.shape[k]);
    for (const auto &index : d.fixedIndices)
        fixed += (fixed.empty() ? "" : ", ") + index.first + "=" + std::to_string(index.second);
    std::fprintf(out, "file = %s\nvariable = %s\nkind = %s\n", d.path.c_str(), d.variable.c_str(),
                 d.swath ? "swath" : "grid");
    std::fprintf(out, "dimensions = %s\nfixed_indices = %s\n", dimensions.c_str(),
                 fixed.empty() ? "none" : fixed.c_str());
    if (d.swath)
        printSwath(out, d);
    else
        printGrid(out, d);
    printValues(out, d);
    if (d.tiled)
        std::fprintf(out, "memory = tiles of %zu x %zu cells\n", d.tileRows, d.tileColumns);
    else
        std::fprintf(out, "memory = whole\n");
}

int runGrid(const GridOptions &opts)
{
    const std::unique_ptr<GridSampler> sampler = openOrReport(opts);
    if (!sampler) return kExitFailure;
    if (opts.info) {
        printInfo(stdout, sampler->description());
        return kExitSuccess;
    }
    return opts.box.empty() ? runLookups(opts, *sampler) : runBox(opts, *sampler);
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
    "as the same double).\n"
    "--box takes the cells whose area overlaps the box's interior (a box on cell edges takes\n"
    "the cells inside it only); an EAST below WEST crosses the 180-degree meridian, an EAST\n"
    "equal to WEST spans the whole turn; latitudes beyond the grid take its outermost rows.\n"
    "It prints lat_bounds and lon_bounds (the outer edges of the cells taken, in the box's own\n"
    "longitudes, with the order of the rows and columns), the shape, then one line per row\n"
    "from south to north, each from west to east, in the shortest text of the values' own\n"
    "precision (a float's where every value is a float), nan where there is no value.\n"
    "--info prints one KEY = VALUE line each: file, variable, kind (grid or swath), dimensions,\n"
    "fixed_indices; for a grid axes (their order in the variable), then per axis its dimension\n"
    "and coordinate, _cells, _first (centre), _step, _edges and _global, longitude_convention\n"
    "and methods; for a swath its latitude and longitude variables, lines, pixels, extent and\n"
    "methods; then stored_type, unsigned, scale_factor, add_offset, fill, missing_value,\n"
    "valid_min, valid_max, values (float or double), long_name, units and memory.";

} // namespace

Command addGridCommand(CLI::App &app)
{
    auto opts = std::make_shared<GridOptions>();
    CLI::App *sub = app.add_subcommand(
        "grid", "Look values of a gridded variable up by position (--method nearest, bilinear or "
                "edge), or print the cells that overlap a box (--box) or the variable's description (--info)");
    const auto defineOptions = [sub, opts] {
        sub->add_option("FILE", opts->path, "netCDF grid file")->required();
        sub->add_option("--var,-v", opts->varNames,
                        "gridded variable by its full path (geophysical_data/sst); with several, the "
                        "first one in the file is used")
            ->required()
            ->type_name("PATH[,PATH...]")
            ->allow_extra_args(false)
            ->delimiter(',');
        CLI::Option *info =
            sub->add_flag("--info", opts->info, "print the variable's description: its axes, packing and fill");
        CLI::Option *box = sub->add_option("--box", opts->box,
                                           "print the cells that overlap a box: bounds, shape, then one "
                                           "line per row from south to north, no value as nan")
                               ->expected(4)
                               ->type_name("NORTH SOUTH EAST WEST")
                               ->check(kNumber)
                               ->excludes(info);
        const auto lookupOnly = [&](CLI::Option *option) { option->excludes(info)->excludes(box); };
        sub->add_option("--index,-i", opts->indices,
                        "fix dimension DIM (other than latitude and longitude) at index N; repeat for each")
            ->type_name("DIM=N")
            ->allow_extra_args(false);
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
            requireUsableBox(opts->box, box->results());
            parseIndices(opts->indices);
            requirePosition(opts->lat, opts->lon, !opts->info && opts->box.empty());
        });
        sub->footer(kGridFooter);
    };
    return {sub, defineOptions, [opts](int, char **) { return runGrid(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
