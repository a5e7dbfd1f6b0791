// Quick looks: choosing between the grid and the array drawing, reading one cell per map
// pixel, and the picture's words, scale and classes.
#include "quicklook.h"

#include "flag_masks.h"
#include "map_reading.h"
#include "nc_variable.h"
#include "shorelines.h"
#include "swath_map.h"
#include "ticks.h"

#include <kelvane/grid_sampler.h>
#include <kelvane/slice_reader.h>
#include <kelvane/variable_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace kelvane {
namespace quicklook {
namespace {

// A mask has at most this many classes drawn from the values found in it.
constexpr std::size_t kMaxFoundClasses = 64;

// ---- words -----------------------------------------------------------------------------------

std::string baseName(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "sample_grid.nc: /sst", with the fixed indices: "f.nc: /geo/sst (time=0)".
std::string titleOf(const QuicklookRequest &request)
{
    std::string title = baseName(request.path) + ": " + (request.variable.compare(0, 1, "/") == 0 ? "" : "/") +
                        request.variable;
    std::string fixed;
    for (const auto &index : request.indices)
        fixed += (fixed.empty() ? "" : ", ") + index.first + "=" + std::to_string(index.second);
    return fixed.empty() ? title : title + " (" + fixed + ")";
}

// "Sea surface temperature (degree_Celsius)"; the variable's name without a long_name.
std::string captionOf(const std::string &longName, const std::string &units, const std::string &name, bool log)
{
    std::string caption = longName.empty() ? name : longName;
    if (!units.empty()) caption += " (" + units + ")";
    return log ? caption + ", logarithmic scale" : caption;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

// ---- masks -----------------------------------------------------------------------------------

bool integerTypeName(const std::string &type)
{
    static const std::set<std::string> kIntegers = {"byte", "ubyte", "short", "ushort",
                                                    "int",  "uint",  "int64", "uint64"};
    return kIntegers.count(type) > 0;
}

// What describes an integer mask's classes.
struct FlagAttributes {
    bool integer = false;       // stored as integers and not packed
    std::vector<double> values; // flag_values
    std::string meanings;       // flag_meanings
    std::vector<double> masks;  // flag_masks
    bool georegion = false;     // a georegion mask: its classes are the values found
};

// The meaning of `value` in the flag attributes, or "".
std::string meaningOf(const FlagAttributes &flags, double value)
{
    const std::vector<std::string> meanings = words(flags.meanings);
    for (std::size_t i = 0; i < flags.values.size() && i < meanings.size(); ++i)
        if (flags.values[i] == value) return meanings[i];
    return "";
}

// Whether `v` can name a class: a whole number that the map's single-precision values hold
// exactly.
bool classValue(double v)
{
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= 16777216.0;
}

// The classes of a mask, or none when the variable is not a mask: flag_values with as many
// flag_meanings, in their order; for a georegion mask, the values found on the map. A mask
// whose values cannot all name a class is drawn as values instead.
std::vector<MaskClass> maskClasses(const FlagAttributes &flags, const std::vector<float> &values)
{
    std::vector<MaskClass> classes;
    if (!flags.integer) return classes;
    if (!flags.values.empty() && words(flags.meanings).size() == flags.values.size()) {
        if (!std::all_of(flags.values.begin(), flags.values.end(), classValue)) return classes;
        for (const double v : flags.values) classes.push_back({static_cast<long long>(v), meaningOf(flags, v)});
        return classes;
    }
    if (!flags.georegion) return classes;
    std::set<long long> found;
    for (const float v : values) {
        if (std::isnan(v)) continue;
        if (!classValue(v)) return {};
        found.insert(static_cast<long long>(v));
        if (found.size() > kMaxFoundClasses) return {}; // too many to tell apart: drawn as values
    }
    for (const long long v : found) classes.push_back({v, meaningOf(flags, static_cast<double>(v))});
    return classes;
}

// ---- scale -----------------------------------------------------------------------------------

void chooseScale(const QuicklookRequest &request, Picture &picture)
{
    if (request.range) {
        picture.scale = *request.range;
        picture.scale.log = request.log;
        if (request.log && picture.scale.min <= 0)
            throw QuicklookError("a logarithmic scale needs a range above 0, got --range " +
                                 numberLabel(picture.scale.min) + " " + numberLabel(picture.scale.max));
        return;
    }
    if (!percentileScale(picture.values, request.log, picture.scale)) {
        if (request.log) throw QuicklookError("no value above 0 to draw on a logarithmic scale");
        picture.scale = ValueScale(); // nothing to draw: any range does
    }
}

// ---- the picture around its values -----------------------------------------------------------

Picture framedPicture(const QuicklookRequest &request, const MapAxes &axes)
{
    Picture picture;
    picture.width = request.width;
    picture.title = titleOf(request);
    picture.axes = axes;
    picture.frame = mapFrame(request.width, mapAspect(axes), axes.geographic);
    picture.colormap = request.colormap;
    return picture;
}

// The classes of a bit-flag mask, or of the flag that the request chooses in it.
bool bitFlagClasses(const QuicklookRequest &request, const FlagAttributes &flags, Picture &picture)
{
    FlagMasks masks;
    const bool bitFlags = flags.integer && flagMasksFrom(flags.masks, flags.values, flags.meanings, masks);
    if (!request.flag.empty()) {
        if (!bitFlags)
            throw QuicklookError("--flag needs an integer variable with flag_masks and as many flag_meanings, and " +
                                 request.variable + " is not one");
        picture.classes = selectFlag(masks, request.flag, picture.values);
        picture.caption += ": " + request.flag;
        return true;
    }
    if (bitFlags) picture.classes = bitPatternClasses(masks, picture.values);
    return bitFlags;
}

void finishPicture(const QuicklookRequest &request, const FlagAttributes &flags, Picture &picture)
{
    if (!bitFlagClasses(request, flags, picture)) picture.classes = maskClasses(flags, picture.values);
    if (picture.classes.empty()) chooseScale(request, picture);
}

// The lines that the request draws over a geographic map.
void addOverlay(const QuicklookRequest &request, Picture &picture)
{
    const std::string directory = request.gshhgDirectory.empty() ? gshhgDirectory() : request.gshhgDirectory;
    const GeoExtent &box = picture.axes.geo;
    const double pixel = (box.east - box.west) / picture.frame.width;
    if (request.coastlines)
        picture.overlay.shorelines =
            readGshhgLines(gshhgFile(directory, GshhgKind::Shorelines, pixel), GshhgKind::Shorelines, box);
    if (request.borders)
        picture.overlay.borders =
            readGshhgLines(gshhgFile(directory, GshhgKind::Borders, pixel), GshhgKind::Borders, box);
    picture.overlay.graticule = request.graticule;
}

// ---- grids -----------------------------------------------------------------------------------

// The grid's own box: its outer cell edges, latitudes within the poles, at most one turn of
// longitude.
GeoExtent gridExtent(const GridDescription &grid)
{
    GeoExtent extent;
    extent.north = std::min(90.0, grid.latitude.upperEdge());
    extent.south = std::max(-90.0, grid.latitude.lowerEdge());
    extent.west = grid.longitude.lowerEdge();
    extent.east = std::min(extent.west + 360.0, grid.longitude.upperEdge());
    return extent;
}

// Map pixels per strip for a grid read in tiles: a strip's tiles across take at most half
// of the cache that the memory budget holds, so that each tile is read once per strip
// rather than once per map row. The whole width for a grid held whole.
int stripColumns(const GridDescription &grid, const GeoExtent &extent, const MapFrame &frame, std::size_t budget)
{
    if (!grid.tiled || grid.tileRows == 0 || grid.tileColumns == 0) return 0;
    const std::size_t capacity =
        std::max<std::size_t>(1, budget / (grid.tileRows * grid.tileColumns * sizeof(double)));
    const double stripDegrees = static_cast<double>(std::max<std::size_t>(1, capacity / 2) * grid.tileColumns) *
                                std::fabs(grid.longitude.step);
    const double pixelDegrees = (extent.east - extent.west) / frame.width;
    return static_cast<int>(std::max(1.0, std::min<double>(frame.width, std::floor(stripDegrees / pixelDegrees))));
}

// The words, classes or scale, and lines over the map of a grid's or swath's values.
void finishMap(const QuicklookRequest &request, const GridDescription &grid, Picture &picture)
{
    FlagAttributes flags;
    flags.integer = integerTypeName(grid.storedType) && grid.scaleFactor == 1 && grid.addOffset == 0;
    flags.values = grid.flagValues;
    flags.meanings = grid.flagMeanings;
    flags.georegion = baseName(grid.variable) == "georegion";
    flags.masks = NcVariable(OpenNcFile(request.path).id(), grid.variable).numbers("flag_masks");
    picture.caption = captionOf(grid.longName, grid.units, baseName(grid.variable), request.log && !flags.integer);
    finishPicture(request, flags, picture);
    addOverlay(request, picture);
}

Picture gridPicture(const QuicklookRequest &request, const GridSampler &sampler)
{
    const GridDescription &grid = sampler.description();
    MapAxes axes;
    axes.geographic = true;
    axes.geo = request.box ? *request.box : gridExtent(grid);
    Picture picture = framedPicture(request, axes);
    picture.values = sampleGeoMap(
        axes.geo, picture.frame,
        [&](const double *lats, const double *lons, std::size_t n, double *out) {
            sampler.sampleMany(SampleMethod::Nearest, lats, lons, n, out);
        },
        stripColumns(grid, axes.geo, picture.frame, request.memoryBudget));
    finishMap(request, grid, picture);
    return picture;
}

// ---- swaths ----------------------------------------------------------------------------------

// A swath on a map of its extent (or the request's box), reduced to the map's scale: a probe
// of a few dozen lines and pixels gives the box and the swath's spacing, then the swath is
// read at the step the map shows.
Picture swathPicture(const QuicklookRequest &request, const SwathLayout &layout)
{
    GridDescription description;
    const std::size_t probeStep = std::max<std::size_t>(1, std::min(layout.lines, layout.pixels) / 32);
    const ReducedSwath probe =
        readReducedSwath(request.path, layout, request.indices, probeStep, false, description);
    const GeoExtent probeBox = request.box ? *request.box : swathBox(*probe.geolocation);
    const std::size_t step =
        swathStep(probe, layout.lines, layout.pixels, probeBox, request.width, request.memoryBudget);
    const ReducedSwath swath = readReducedSwath(request.path, layout, request.indices, step, true, description);
    MapAxes axes;
    axes.geographic = true;
    axes.geo = request.box ? *request.box : swathBox(*swath.geolocation);
    Picture picture = framedPicture(request, axes);
    picture.values = swathMapValues(swath, axes.geo, picture.frame);
    finishMap(request, description, picture);
    return picture;
}

// ---- arrays ----------------------------------------------------------------------------------

// Where the drawn array lies in the variable: the start of every dimension, and the two
// dimensions left free (rows, then columns).
struct ArrayWindow {
    std::vector<std::size_t> start;
    std::size_t rowDim = 0, columnDim = 0;
};

ArrayWindow arrayWindow(const NcVariable &var, const QuicklookRequest &request, const std::string &gridReason)
{
    ArrayWindow window;
    std::vector<std::size_t> free;
    for (const auto &index : request.indices) {
        const auto &dims = var.dimensions();
        if (std::none_of(dims.begin(), dims.end(), [&](const Dimension &d) { return d.name == index.first; }))
            throw QuicklookError("--index " + index.first + ": " + request.variable + " has no dimension " +
                                 index.first);
    }
    std::string unfixed;
    for (std::size_t i = 0; i < var.dimensions().size(); ++i) {
        const Dimension &dim = var.dimensions()[i];
        const auto index = request.indices.find(dim.name);
        if (index != request.indices.end()) {
            if (index->second >= dim.length)
                throw QuicklookError("--index " + dim.name + "=" + std::to_string(index->second) +
                                     ": out of range (the dimension has length " + std::to_string(dim.length) + ")");
            window.start.push_back(index->second);
            continue;
        }
        window.start.push_back(0);
        if (dim.length != 1 || var.dimensions().size() - i + free.size() <= 2) {
            free.push_back(i);
            unfixed += (unfixed.empty() ? "" : ", ") + dim.name;
        }
    }
    if (free.size() != 2)
        throw QuicklookError(request.variable + " is neither a latitude/longitude grid (" + gridReason +
                             ") nor a two-dimensional array (dimensions without an index: " +
                             (unfixed.empty() ? "none" : unfixed) + ")");
    window.rowDim = free[0];
    window.columnDim = free[1];
    return window;
}

// A per-variable chunk cache that holds one band of chunks across the array, so that the
// rows of one band are decompressed once; at most the memory budget.
void cacheOneChunkBand(const SliceReader &reader, const ArrayWindow &window, std::size_t budget)
{
    int storage = NC_CONTIGUOUS;
    std::vector<std::size_t> chunks(reader.shape().size());
    if (chunks.empty() || nc_inq_var_chunking(reader.group(), reader.varid(), &storage, chunks.data()) != NC_NOERR ||
        storage != NC_CHUNKED)
        return;
    const std::size_t columns = reader.shape()[window.columnDim];
    const std::size_t across = (columns + chunks[window.columnDim] - 1) / chunks[window.columnDim];
    double bandBytes = static_cast<double>(reader.decoding().storedSize()) *
                       static_cast<double>(across); // no overflow
    for (const std::size_t c : chunks) bandBytes *= static_cast<double>(c);
    const std::size_t bytes = bandBytes < static_cast<double>(budget) ? static_cast<std::size_t>(bandBytes) : budget;
    nc_set_var_chunk_cache(reader.group(), reader.varid(), bytes, across + 1, 1.0f);
}

Picture arrayPicture(const QuicklookRequest &request, const std::string &gridReason)
{
    const auto file = std::make_shared<const OpenNcFile>(request.path);
    const NcVariable var(file->id(), request.variable);
    ArrayWindow window = arrayWindow(var, request, gridReason);
    const char *mapOption = request.box          ? "--box"
                            : request.coastlines ? "--coastlines"
                            : request.borders    ? "--borders"
                            : request.graticule  ? "--graticule"
                                                 : nullptr;
    if (mapOption != nullptr)
        throw QuicklookError(std::string(mapOption) + " needs a latitude/longitude grid or swath, and " +
                             request.variable + " is neither (" + gridReason + ")");
    const SliceReader reader(file, var.group(), var.id(), request.variable);
    cacheOneChunkBand(reader, window, request.memoryBudget);

    MapAxes axes;
    axes.geographic = false;
    const Dimension &rows = var.dimensions()[window.rowDim];
    const Dimension &columns = var.dimensions()[window.columnDim];
    axes.array = {rows.name, columns.name, rows.length, columns.length};
    Picture picture = framedPicture(request, axes);
    std::vector<std::size_t> count(window.start.size(), 1);
    picture.values = pickArrayMap(rows.length, columns.length, picture.frame,
                                  [&](std::size_t row, std::size_t first, std::size_t columnCount, double *out) {
                                      window.start[window.rowDim] = row;
                                      window.start[window.columnDim] = first;
                                      count[window.columnDim] = columnCount;
                                      reader.readPhysical(window.start, count, out);
                                  });
    const PhysicalDecoding &packing = reader.decoding();
    FlagAttributes flags;
    flags.integer = isIntegerType(var.type()) && packing.scaleFactor() == 1 && packing.addOffset() == 0;
    flags.values = var.numbers("flag_values");
    flags.meanings = var.text("flag_meanings").value_or("");
    flags.masks = var.numbers("flag_masks");
    flags.georegion = var.name() == "georegion";
    picture.caption = captionOf(var.text("long_name").value_or(""), var.text("units").value_or(""), var.name(),
                                request.log && !flags.integer);
    finishPicture(request, flags, picture);
    return picture;
}

} // namespace

GeoExtent boxExtent(double north, double south, double east, double west)
{
    if (!std::isfinite(north) || !std::isfinite(south))
        throw QuicklookError("latitudes must be finite numbers, got north " + numberLabel(north) + " and south " +
                             numberLabel(south));
    if (!(north > south))
        throw QuicklookError("north (" + numberLabel(north) + ") must be above south (" + numberLabel(south) + ")");
    if (north > 90 || south < -90)
        throw QuicklookError("latitudes must lie within -90 to 90, got north " + numberLabel(north) +
                             " and south " + numberLabel(south));
    if (!std::isfinite(east) || !std::isfinite(west))
        throw QuicklookError("longitudes must be finite numbers, got east " + numberLabel(east) + " and west " +
                             numberLabel(west));
    double span = std::fmod(east - west, 360.0); // (-360, 360)
    if (span <= 0.0) span += 360.0;
    GeoExtent extent;
    extent.north = north;
    extent.south = south;
    extent.west = west;
    extent.east = west + span;
    return extent;
}

Picture makePicture(const QuicklookRequest &request)
{
    SwathLayout layout;
    bool swath = false;
    try {
        swath = findSwathLayout(request.path, request.variable, layout);
    } catch (const GridSamplerError &) {
        // a missing file or variable: the grid sampler below says which
    }
    if (swath) return swathPicture(request, layout);
    GridSamplerOptions options;
    options.fixedIndices = request.indices;
    options.memoryBudget = request.memoryBudget;
    std::unique_ptr<GridSampler> sampler;
    std::string gridReason;
    try {
        sampler = std::make_unique<GridSampler>(request.path, request.variable, options);
    } catch (const GridSamplerError &e) {
        gridReason = e.what();
    }
    return sampler ? gridPicture(request, *sampler) : arrayPicture(request, gridReason);
}

} // namespace quicklook
} // namespace kelvane
