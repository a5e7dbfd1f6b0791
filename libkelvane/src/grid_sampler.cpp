// grid_sampler: positions to cells and values: nearest, bilinear between centres, and the
// edge-weighted interpolation of interp_gridvar.
#include <kelvane/grid_sampler.h>

#include "detail/hidden.h"
#include "grid_axes.h"
#include "grid_tiles.h"
#include "grid_values.h"
#include "swath_values.h"
#include <kelvane/nc_gridutils.h>

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
constexpr double kPole = 90.0;
constexpr double kFullCircle = 360.0;
// Positions this many cells beyond an outer edge still count as on it (rounding of the
// position's conversion to cell units).
constexpr double kEdgeTolerance = 1e-9;

// The chunk cache of the sampled variable: holds a band of chunks across a grid of ordinary
// size; tiles are read a whole number of chunks at a time, so it needs no more.
constexpr std::size_t kChunkCacheBytes = std::size_t(16) << 20;
constexpr std::size_t kChunkCacheSlots = 1009;
constexpr float kChunkCachePreemption = 0.75f;

using detail::CellStore;
using detail::TilePin;

// Cells along an axis, by unfolded index: first to last (none when last is below first).
struct CellRange {
    long long first = 0, last = -1;
    bool empty() const { return last < first; }
};

// One axis in cell units: centre of cell k at k, measured along the axis's own order.
class AxisMap {
public:
    AxisMap() = default;
    AxisMap(const GridAxis &axis, bool longitude)
        : first_(axis.first), step_(axis.step), startEdge_(axis.first - axis.step * 0.5),
          lowerEdge_(axis.lowerEdge()), count_(axis.count), longitude_(longitude), wraps_(longitude && axis.global),
          tolerance_(std::max(kEdgeTolerance, axis.rounding / std::fabs(axis.step)))
    {
        const double cellsPerCircle = kFullCircle / std::fabs(step_);
        // A wrapping axis spans 360 degrees or more, so it has at most `count` cells per turn.
        period_ = wraps_ ? static_cast<std::size_t>(std::max(1.0, std::round(cellsPerCircle))) : 0;
        circle_ = wraps_ ? static_cast<double>(period_) : cellsPerCircle;
    }

    // The position in cell units, wrapped once around the globe for longitudes; false when
    // it is off the axis.
    bool locate(double coordinate, double &u) const
    {
        u = (coordinate - first_) / step_;
        if (longitude_) {
            // Into one turn from the outer edge of cell 0; on a regional grid a position just
            // short of that edge stays there rather than going round to the far end.
            double w = u + 0.5;
            if (!(w >= 0 && w < circle_)) w = wrapped(w);
            if (!wraps_ && w > circle_ - tolerance_) w -= circle_;
            u = w - 0.5;
        }
        if (wraps_) return std::isfinite(u);
        return u >= -0.5 - tolerance_ && u <= static_cast<double>(count_) - 0.5 + tolerance_;
    }

    // The cell holding position u; on a boundary (within the rounding of the coordinates) the
    // cell east or north of it, so that on a global grid 180 and -180 give the same cell.
    std::size_t nearest(double u) const
    {
        double shifted = u + 0.5;
        const double boundary = std::round(shifted);
        if (std::fabs(shifted - boundary) <= tolerance_) shifted = boundary;
        const double cell = step_ > 0 ? std::floor(shifted) : std::ceil(shifted) - 1;
        return fold(static_cast<long long>(cell));
    }

    // The centres on either side of u and the weight t of the second; at the ends of an axis
    // that does not wrap, both are the outermost cell.
    void neighbours(double u, std::size_t &i0, std::size_t &i1, double &t) const
    {
        const double below = std::floor(u);
        t = u - below;
        const long long k = static_cast<long long>(below);
        if (wraps_) {
            i0 = fold(k);
            i1 = fold(k + 1);
            return;
        }
        if (k < 0 || k + 1 >= static_cast<long long>(count_)) {
            i0 = i1 = fold(k < 0 ? 0 : k);
            t = 0;
            return;
        }
        i0 = static_cast<std::size_t>(k);
        i1 = i0 + 1;
    }

    // The edge-weighted cell of interp_gridvar: the fractional index e from the outer edge of
    // cell 0, the cell it truncates to and the next one (the cell itself at the end of an axis
    // that does not wrap). False when the position is off the axis.
    bool edgeCells(double coordinate, double &e, std::size_t &i0, std::size_t &i1) const
    {
        if (longitude_) coordinate -= kFullCircle * std::floor((coordinate - lowerEdge_) / kFullCircle);
        e = (coordinate - startEdge_) / step_;
        if (wraps_ && !(e >= 0 && e < circle_)) e = wrapped(e);
        if (!(e >= 0 && e <= static_cast<double>(count_))) return false;
        i0 = std::min(static_cast<std::size_t>(e), count_ - 1);
        i1 = i0 + 1 < count_ ? i0 + 1 : wraps_ ? fold(static_cast<long long>(i0) + 1) : i0;
        return true;
    }

    // The unfolded indices of the cells whose extent overlaps the open range (a, b) of
    // coordinates by more than the rounding of the coordinates, in the axis's own order;
    // `last` below `first` when none does.
    CellRange overlapping(double a, double b) const
    {
        // In cell units, kept within two turns of the axis (the box's edges may be far off it).
        const double limit = 2.0 * static_cast<double>(count_) + 2;
        double lo = std::clamp((a - first_) / step_, -limit, limit);
        double hi = std::clamp((b - first_) / step_, -limit, limit);
        if (lo > hi) std::swap(lo, hi);
        return {static_cast<long long>(std::floor(lo + tolerance_ - 0.5)) + 1,
                static_cast<long long>(std::ceil(hi - tolerance_ + 0.5)) - 1};
    }

    // `range` within the cells of an axis that does not wrap.
    CellRange clamped(CellRange range) const
    {
        range.first = std::max(range.first, 0LL);
        range.last = std::min(range.last, static_cast<long long>(count_) - 1);
        return range;
    }

    // The indices of `range` from the lowest coordinate to the highest, each taken round a
    // wrapping axis, at most one turn of them.
    std::vector<std::size_t> ascending(CellRange range, long long &lowest, long long &highest) const
    {
        std::vector<std::size_t> cells;
        long long n = range.last - range.first + 1;
        if (wraps_) n = std::min(n, static_cast<long long>(period_));
        lowest = step_ > 0 ? range.first : range.last;
        const long long direction = step_ > 0 ? 1 : -1;
        for (long long k = 0; k < n; ++k) cells.push_back(turned(lowest + direction * k));
        highest = lowest + direction * (n - 1);
        return cells;
    }

    // Lowest and highest edge of (unfolded) cell k.
    double lowerEdge(long long k) const
    {
        return first_ + static_cast<double>(k) * step_ - std::fabs(step_) * 0.5;
    }
    double upperEdge(long long k) const
    {
        return first_ + static_cast<double>(k) * step_ + std::fabs(step_) * 0.5;
    }

    bool wraps() const { return wraps_; }

private:
    // A cell index taken round a wrapping axis by any number of turns.
    std::size_t turned(long long k) const
    {
        if (!wraps_) return static_cast<std::size_t>(k);
        const long long p = static_cast<long long>(period_);
        return static_cast<std::size_t>(((k % p) + p) % p);
    }

    // `u` brought into [0, circle) by whole turns (fmod is exact, whatever the magnitude).
    double wrapped(double u) const
    {
        const double w = std::fmod(u, circle_);
        return w < 0 ? w + circle_ : w;
    }

    // A cell index of the axis: taken round a wrapping axis (from one cell before the first
    // to one after the last turn's end), else clamped to its ends.
    std::size_t fold(long long k) const
    {
        if (wraps_) {
            const long long p = static_cast<long long>(period_);
            if (k < 0)
                k += p;
            else if (k >= p)
                k -= p;
            return static_cast<std::size_t>(k);
        }
        if (k < 0) return 0;
        return std::min(static_cast<std::size_t>(k), count_ - 1);
    }

    double first_ = 0, step_ = 1, startEdge_ = 0, lowerEdge_ = 0;
    std::size_t count_ = 1;
    bool longitude_ = false, wraps_ = false;
    double tolerance_ = kEdgeTolerance; // cells within which a position counts as on a boundary
    std::size_t period_ = 0;            // cells of one turn of a wrapping axis
    double circle_ = 0;                 // cells of 360 degrees
};

// The cells of a grid read whole (doubles, or floats): (latitude, longitude) index to value
// by strides.
template <typename T>
struct WholeCells {
    const T *values;
    std::size_t latStride, lonStride;
    double at(std::size_t i, std::size_t j) { return values[i * latStride + j * lonStride]; }
};

// The cells of a tiled grid, through the tile used last.
struct TiledCells {
    const CellStore &store;
    bool latitudeFirst;
    TilePin pin;
    double at(std::size_t i, std::size_t j)
    {
        return latitudeFirst ? store.cell(i, j, pin) : store.cell(j, i, pin);
    }
};

// The cells a position reads and their weights: for Nearest only (i0, j0); for Bilinear
// and Edge the four of (i0 or i1) x (j0 or j1), weighted by t along latitude and s along
// longitude.
struct Footprint {
    bool onGrid;
    std::size_t i0, i1, j0, j1;
    double t, s;
};

// Weighted mean of four cells, leaving out those without a value; NaN when the ones left
// have no weight.
double weightedMean(const double v[4], const double w[4])
{
    double sum = 0, weight = 0;
    for (int k = 0; k < 4; ++k)
        if (!std::isnan(v[k]) && w[k] > 0) {
            sum += v[k] * w[k];
            weight += w[k];
        }
    return weight > 0 ? sum / weight : kNoValue;
}

SampleStatus statusOf(const Footprint &f, double value)
{
    if (!f.onGrid) return SampleStatus::OffGrid;
    return std::isnan(value) ? SampleStatus::NoValue : SampleStatus::Value;
}

// Positions are answered in batches: first where each one reads (arithmetic only), then the
// reads, so that the reads of a batch overlap in the memory system instead of each waiting
// behind the arithmetic of the next.
constexpr std::size_t kBatch = 256;

} // namespace

double GridAxis::lowerEdge() const
{
    const double last = first + step * static_cast<double>(count - 1);
    return std::min(first, last) - std::fabs(step) * 0.5;
}

double GridAxis::upperEdge() const
{
    const double last = first + step * static_cast<double>(count - 1);
    return std::max(first, last) + std::fabs(step) * 0.5;
}

namespace {

// A swath held whole: its positions and its values by pixel (line * pixels + pixel).
struct SwathCells {
    SwathGeolocation geolocation;
    std::vector<double> values;

    SampleStatus sample(SampleMethod method, double lat, double lon, double &value) const
    {
        value = kNoValue;
        if (method == SampleMethod::Nearest) {
            const std::size_t k = geolocation.pixelAt(lat, lon);
            if (k == SwathGeolocation::npos) return SampleStatus::OffGrid;
            value = values[k];
        } else {
            std::size_t corners[4];
            double weights[4];
            if (!geolocation.surrounding(lat, lon, corners, weights))
                return geolocation.pixelAt(lat, lon) == SwathGeolocation::npos ? SampleStatus::OffGrid
                                                                               : SampleStatus::NoValue;
            value = 0;
            for (int c = 0; c < 4; ++c) value += weights[c] * values[corners[c]];
        }
        return std::isnan(value) ? SampleStatus::NoValue : SampleStatus::Value;
    }
};

// The fields of a swath's description that its layout gives.
void describeSwathFrame(const SwathLayout &layout, GridDescription &d)
{
    d.swath = true;
    d.swathLayout = layout;
    d.tileRows = layout.lines;
    d.tileColumns = layout.pixels;
}

} // namespace

struct KELVANE_HIDDEN GridSampler::Impl {
    GridDescription description;
    AxisMap lat, lon;
    std::unique_ptr<CellStore> store;
    std::unique_ptr<SwathCells> swath;

    // Reads the swath variable of `layout` whole, with its positions.
    void openSwath(const std::shared_ptr<OpenNcFile> &file, const SwathLayout &layout,
                   const GridSamplerOptions &options)
    {
        GridDescription &d = description;
        const std::size_t lines = layout.lines, pixels = layout.pixels, count = lines * pixels;
        const std::size_t bytes = count * sizeof(double) + SwathGeolocation::bytesFor(count);
        if (bytes > options.memoryBudget)
            throw GridSamplerError(GridSamplerError::Cause::Grid, "the swath of " + std::to_string(lines) + " x " +
                                                                      std::to_string(pixels) + " pixels needs " +
                                                                      std::to_string(bytes) +
                                                                      " bytes, more than the memory budget of " +
                                                                      std::to_string(options.memoryBudget));
        std::vector<double> values = detail::readSwathValues(file, layout, options, d);
        swath.reset(new SwathCells{SwathGeolocation(d.path, layout), std::move(values)});
        swath->geolocation.nearest(0, 0); // builds the index now, once
        describeSwathFrame(layout, d);
        d.swathExtent = swath->geolocation.extent();
    }

    // Where a position reads, by method.
    template <SampleMethod method>
    Footprint plan(double latitude, double longitude) const
    {
        Footprint f{false, 0, 0, 0, 0, 0, 0};
        if (method == SampleMethod::Edge) {
            // interp_gridvar's arithmetic: the position in single precision, normalised as
            // fix_latlon does it, weighted from the cell's lower edges.
            float y = static_cast<float>(latitude), x = static_cast<float>(longitude);
            double fy, fx;
            f.onGrid = fix_latlon(&y, &x) == 0 && lat.edgeCells(y, fy, f.i0, f.i1) &&
                       lon.edgeCells(x, fx, f.j0, f.j1);
            if (f.onGrid) {
                f.t = fy - static_cast<double>(f.i0);
                f.s = fx - static_cast<double>(f.j0);
            }
            return f;
        }
        double u, v;
        f.onGrid = std::fabs(latitude) <= kPole && std::isfinite(longitude) && lat.locate(latitude, u) &&
                   lon.locate(longitude, v);
        if (!f.onGrid) return f;
        if (method == SampleMethod::Nearest) {
            f.i0 = lat.nearest(u);
            f.j0 = lon.nearest(v);
        } else {
            lat.neighbours(u, f.i0, f.i1, f.t);
            lon.neighbours(v, f.j0, f.j1, f.s);
        }
        return f;
    }

    // The value of a footprint, by method.
    template <SampleMethod method, typename Cells>
    static double value(const Footprint &f, Cells &cells)
    {
        if (!f.onGrid) return kNoValue;
        if (method == SampleMethod::Nearest) return cells.at(f.i0, f.j0);
        const double a = cells.at(f.i0, f.j0), b = cells.at(f.i0, f.j1), c = cells.at(f.i1, f.j0),
                     d = cells.at(f.i1, f.j1);
        const double t = f.t, s = f.s;
        const bool allFour = !std::isnan(a + b + c + d);
        if (method == SampleMethod::Edge) {
            if (allFour) return a * (1 - s) * (1 - t) + (1 - t) * (b * s) + ((1 - s) * c) * t + (s * d) * t;
            const double values[4] = {a, b, c, d};
            const double weights[4] = {(1 - s) * (1 - t), (1 - t) * s, (1 - s) * t, s * t};
            return weightedMean(values, weights);
        }
        const double weights[4] = {(1 - t) * (1 - s), (1 - t) * s, t * (1 - s), t * s};
        if (allFour) return a * weights[0] + b * weights[1] + c * weights[2] + d * weights[3];
        const double values[4] = {a, b, c, d};
        return weightedMean(values, weights);
    }

    template <SampleMethod method, typename Cells>
    void run(const double *lats, const double *lons, std::size_t count, double *values, SampleStatus *statuses,
             Cells &cells) const
    {
        Footprint footprints[kBatch];
        for (std::size_t first = 0; first < count; first += kBatch) {
            const std::size_t n = std::min(kBatch, count - first);
            for (std::size_t q = 0; q < n; ++q) footprints[q] = plan<method>(lats[first + q], lons[first + q]);
            for (std::size_t q = 0; q < n; ++q) values[first + q] = value<method>(footprints[q], cells);
            if (statuses != nullptr)
                for (std::size_t q = 0; q < n; ++q)
                    statuses[first + q] = statusOf(footprints[q], values[first + q]);
        }
    }

    template <typename Cells>
    void many(SampleMethod method, const double *lats, const double *lons, std::size_t count, double *values,
              SampleStatus *statuses, Cells &cells) const
    {
        switch (method) {
        case SampleMethod::Nearest: return run<SampleMethod::Nearest>(lats, lons, count, values, statuses, cells);
        case SampleMethod::Bilinear:
            return run<SampleMethod::Bilinear>(lats, lons, count, values, statuses, cells);
        default: return run<SampleMethod::Edge>(lats, lons, count, values, statuses, cells);
        }
    }

    // The rows of the cells that overlap (south, north), from south to north, and their
    // outer edges.
    void boxRows(double south, double north, GridCellBox &box) const
    {
        const CellRange range = lat.clamped(lat.overlapping(south, north));
        if (range.empty()) return;
        long long lowest = 0, highest = 0;
        box.rows = lat.ascending(range, lowest, highest);
        box.south = lat.lowerEdge(lowest);
        box.north = lat.upperEdge(highest);
    }

    // The columns of the cells that overlap the longitudes from `west` over `span` degrees
    // (at most 360), from west to east, and their outer edges in the box's longitudes.
    void boxColumns(double west, double span, GridCellBox &box) const
    {
        // The box's west edge in the turn that starts at the grid's own lowest edge.
        const double base = description.longitude.lowerEdge();
        const double w = west - kFullCircle * std::floor((west - base) / kFullCircle);
        double shift = west - w; // whole turns from the grid's longitudes to the box's
        CellRange range = lon.overlapping(w, w + span);
        if (!lon.wraps()) {
            range = lon.clamped(range);
            // A grid that does not go round the globe may also meet the box's part west of
            // its own lowest edge, one turn down.
            const CellRange below = lon.clamped(lon.overlapping(w - kFullCircle, w + span - kFullCircle));
            if (!below.empty() && !range.empty()) {
                if (span < kFullCircle)
                    throw std::invalid_argument("the box meets the grid in two separate ranges of longitude "
                                                "(the grid does not go round the globe): ask for each one");
                range = lon.clamped(CellRange{0, static_cast<long long>(description.longitude.count) - 1});
                shift = 0;
            } else if (!below.empty()) {
                range = below;
                shift += kFullCircle;
            }
        }
        if (range.empty()) return;
        long long westmost = 0, eastmost = 0;
        box.columns = lon.ascending(range, westmost, eastmost);
        box.west = lon.lowerEdge(westmost) + shift;
        box.east = lon.upperEdge(eastmost) + shift;
    }

    // Runs `body` with the cells of this grid: whole (as doubles or floats) or tiled.
    template <typename Body>
    void withCells(Body body) const
    {
        const std::size_t lonCount = description.longitude.count, latCount = description.latitude.count;
        const std::size_t latStride = description.latitudeFirst ? lonCount : 1;
        const std::size_t lonStride = description.latitudeFirst ? 1 : latCount;
        if (const double *doubles = store->wholeDoubles()) {
            WholeCells<double> cells{doubles, latStride, lonStride};
            body(cells);
        } else if (const float *floats = store->wholeFloats()) {
            WholeCells<float> cells{floats, latStride, lonStride};
            body(cells);
        } else {
            TiledCells cells{*store, description.latitudeFirst, TilePin()};
            body(cells);
        }
    }
};

GridSampler::GridSampler(const std::string &path, const std::string &variable, const GridSamplerOptions &options)
    : impl_(new Impl)
{
    GridDescription &d = impl_->description;
    d.path = path;
    auto file = std::make_shared<OpenNcFile>(path);
    SwathLayout layout;
    bool swath = false;
    try {
        swath = findSwathLayout(file->id(), variable, layout);
    } catch (const GridSamplerError &e) {
        if (e.cause() != GridSamplerError::Cause::Variable) throw; // findGrid says what is missing
    }
    if (swath) {
        impl_->openSwath(file, layout, options);
        return;
    }
    const detail::GridSlice slice = detail::findGrid(file->id(), variable, options, d);
    std::unique_ptr<detail::ValueReader> reader = detail::makeValueReader(file, slice, d);

    int storage = NC_CONTIGUOUS;
    std::vector<std::size_t> chunks(d.dimensions.size(), 0);
    if (nc_inq_var_chunking(slice.group, slice.varid, &storage, chunks.data()) != NC_NOERR || storage != NC_CHUNKED)
        chunks.assign(chunks.size(), 0);
    nc_set_var_chunk_cache(slice.group, slice.varid, kChunkCacheBytes, kChunkCacheSlots, kChunkCachePreemption);
    file.reset(); // the reader holds it as long as it is needed

    impl_->store.reset(new CellStore(std::move(reader), d.shape[slice.majorDim], d.shape[slice.minorDim],
                                     chunks[slice.majorDim], chunks[slice.minorDim], options.memoryBudget));
    d.tiled = !impl_->store->isWhole();
    d.tileRows = d.latitudeFirst ? impl_->store->tileMajor() : impl_->store->tileMinor();
    d.tileColumns = d.latitudeFirst ? impl_->store->tileMinor() : impl_->store->tileMajor();
    impl_->lat = AxisMap(d.latitude, false);
    impl_->lon = AxisMap(d.longitude, true);
}

GridDescription describeSwath(const std::string &path, const SwathLayout &layout, const GridSamplerOptions &options)
{
    GridDescription d;
    d.path = path;
    auto file = std::make_shared<OpenNcFile>(path);
    const detail::GridSlice slice = detail::findSwathSlice(file->id(), layout, options, d);
    detail::makeValueReader(file, slice, d); // the packing fields
    describeSwathFrame(layout, d);
    return d;
}

GridSampler::~GridSampler() = default;
GridSampler::GridSampler(GridSampler &&) noexcept = default;
GridSampler &GridSampler::operator=(GridSampler &&) noexcept = default;

const GridDescription &GridSampler::description() const
{
    return impl_->description;
}

SampleStatus GridSampler::sample(SampleMethod method, double lat, double lon, double &value) const
{
    SampleStatus status = SampleStatus::OffGrid;
    sampleMany(method, &lat, &lon, 1, &value, &status);
    return status;
}

double GridSampler::sample(SampleMethod method, double lat, double lon) const
{
    double value = kNoValue;
    sample(method, lat, lon, value);
    return value;
}

void GridSampler::sampleMany(SampleMethod method, const double *lats, const double *lons, std::size_t count,
                             double *values, SampleStatus *statuses) const
{
    if (const SwathCells *swath = impl_->swath.get()) {
        if (method == SampleMethod::Edge)
            throw GridSamplerError(GridSamplerError::Cause::Grid,
                                   "the edge method interpolates between the cells of a grid; " +
                                       impl_->description.variable + " is a swath (nearest or bilinear)");
        for (std::size_t i = 0; i < count; ++i) {
            const SampleStatus status = swath->sample(method, lats[i], lons[i], values[i]);
            if (statuses != nullptr) statuses[i] = status;
        }
        return;
    }
    impl_->withCells([&](auto &cells) { impl_->many(method, lats, lons, count, values, statuses, cells); });
}

namespace {

// Boxes and rows of cells are a grid's.
void requireGrid(const GridDescription &d)
{
    if (d.swath)
        throw GridSamplerError(GridSamplerError::Cause::Grid, d.variable + " is a swath, not a grid of cells");
}

} // namespace

GridCellBox GridSampler::cellsInBox(const GeoBox &box) const
{
    requireGrid(impl_->description);
    if (!(std::isfinite(box.north) && std::isfinite(box.south) && std::isfinite(box.east) && std::isfinite(box.west)))
        throw std::invalid_argument("the box's edges must be finite numbers");
    if (!(box.north > box.south)) throw std::invalid_argument("the box's north must be above its south");
    double span = std::fmod(box.east - box.west, kFullCircle); // (-360, 360)
    if (span <= 0) span += kFullCircle;
    GridCellBox cells;
    impl_->boxRows(box.south, box.north, cells);
    impl_->boxColumns(box.west, span, cells);
    if (cells.rows.empty() || cells.columns.empty()) return GridCellBox();
    return cells;
}

void GridSampler::readRow(std::size_t row, const std::size_t *columns, std::size_t count, double *values) const
{
    const GridDescription &d = impl_->description;
    requireGrid(d);
    if (row >= d.latitude.count) throw std::out_of_range("row " + std::to_string(row) + " is beyond the grid");
    for (std::size_t k = 0; k < count; ++k)
        if (columns[k] >= d.longitude.count)
            throw std::out_of_range("column " + std::to_string(columns[k]) + " is beyond the grid");
    impl_->withCells([&](auto &cells) {
        for (std::size_t k = 0; k < count; ++k) values[k] = cells.at(row, columns[k]);
    });
}

std::size_t GridSampler::cachedBytes() const
{
    if (impl_->swath) return impl_->swath->values.size() * sizeof(double) + impl_->swath->geolocation.bytes();
    return impl_->store->cachedBytes();
}

} // namespace kelvane
