// grid_sampler: positions to cells and values: nearest, bilinear between centres, and the
// edge-weighted interpolation of interp_gridvar.
#include "grid_sampler.h"

#include "grid_axes.h"
#include "grid_tiles.h"
#include "grid_values.h"
#include "nc_gridutils.h"

#include <netcdf.h>

#include <cmath>
#include <limits>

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

// One axis in cell units: centre of cell k at k, measured along the axis's own order.
class AxisMap {
public:
    AxisMap() = default;
    AxisMap(const GridAxis &axis, bool longitude)
        : first_(axis.first), step_(axis.step), startEdge_(axis.first - axis.step * 0.5),
          lowerEdge_(axis.lowerEdge()), count_(axis.count), longitude_(longitude),
          wraps_(longitude && axis.global)
    {
        const double cellsPerCircle = kFullCircle / std::fabs(step_);
        period_ = wraps_ ? static_cast<std::size_t>(std::llround(cellsPerCircle)) : 0;
        circle_ = wraps_ ? static_cast<double>(period_) : cellsPerCircle;
    }

    // The position in cell units, wrapped once around the globe for longitudes; false when
    // it is off the axis.
    bool locate(double coordinate, double &u) const
    {
        u = (coordinate - first_) / step_;
        if (longitude_) u -= circle_ * std::floor((u + 0.5 + kEdgeTolerance) / circle_);
        if (wraps_) return true;
        return u >= -0.5 - kEdgeTolerance && u <= static_cast<double>(count_) - 0.5 + kEdgeTolerance;
    }

    // The cell holding position u; on a boundary the cell east or north of it.
    std::size_t nearest(double u) const
    {
        const double shifted = u + 0.5;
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
        if (!(e >= 0 && e <= static_cast<double>(count_))) {
            if (!wraps_ || !std::isfinite(e)) return false;
            e -= circle_ * std::floor(e / circle_);
        }
        i0 = std::min(static_cast<std::size_t>(e), count_ - 1);
        i1 = i0 + 1 < count_ ? i0 + 1 : wraps_ ? fold(static_cast<long long>(i0) + 1) : i0;
        return true;
    }

private:
    std::size_t fold(long long k) const
    {
        if (wraps_) {
            const long long p = static_cast<long long>(period_);
            return static_cast<std::size_t>(((k % p) + p) % p);
        }
        if (k < 0) return 0;
        return std::min(static_cast<std::size_t>(k), count_ - 1);
    }

    double first_ = 0, step_ = 1, startEdge_ = 0, lowerEdge_ = 0;
    std::size_t count_ = 1;
    bool longitude_ = false, wraps_ = false;
    std::size_t period_ = 0;   // cells of one turn of a wrapping axis
    double circle_ = 0;        // cells of 360 degrees
};

// The cells of a grid read whole: (latitude, longitude) index to value by strides.
struct WholeCells {
    const double *values;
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

SampleStatus answer(double value, double &out)
{
    out = value;
    return std::isnan(value) ? SampleStatus::NoValue : SampleStatus::Value;
}

SampleStatus offGrid(double &out)
{
    out = kNoValue;
    return SampleStatus::OffGrid;
}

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

struct GridSampler::Impl {
    GridDescription description;
    AxisMap lat, lon;
    std::unique_ptr<CellStore> store;

    bool onGrid(double latitude, double longitude, double &u, double &v) const
    {
        return std::fabs(latitude) <= kPole && std::isfinite(longitude) && lat.locate(latitude, u) &&
               lon.locate(longitude, v);
    }

    template <typename Cells>
    SampleStatus nearest(double latitude, double longitude, Cells &cells, double &out) const
    {
        double u, v;
        if (!onGrid(latitude, longitude, u, v)) return offGrid(out);
        return answer(cells.at(lat.nearest(u), lon.nearest(v)), out);
    }

    template <typename Cells>
    SampleStatus bilinear(double latitude, double longitude, Cells &cells, double &out) const
    {
        double u, v;
        if (!onGrid(latitude, longitude, u, v)) return offGrid(out);
        std::size_t i0, i1, j0, j1;
        double t, s;
        lat.neighbours(u, i0, i1, t);
        lon.neighbours(v, j0, j1, s);
        const double values[4] = {cells.at(i0, j0), cells.at(i0, j1), cells.at(i1, j0), cells.at(i1, j1)};
        const double weights[4] = {(1 - t) * (1 - s), (1 - t) * s, t * (1 - s), t * s};
        if (!std::isnan(values[0] + values[1] + values[2] + values[3]))
            return answer(values[0] * weights[0] + values[1] * weights[1] + values[2] * weights[2] +
                              values[3] * weights[3],
                          out);
        return answer(weightedMean(values, weights), out);
    }

    // interp_gridvar's arithmetic, term for term, on the position in single precision
    // normalised as fix_latlon does it.
    template <typename Cells>
    SampleStatus edge(double latitude, double longitude, Cells &cells, double &out) const
    {
        float y = static_cast<float>(latitude), x = static_cast<float>(longitude);
        if (fix_latlon(&y, &x) != 0) return offGrid(out);
        double fy, fx;
        std::size_t i0, i1, j0, j1;
        if (!lat.edgeCells(y, fy, i0, i1) || !lon.edgeCells(x, fx, j0, j1)) return offGrid(out);
        const double a = cells.at(i0, j0), b = cells.at(i0, j1), c = cells.at(i1, j0), d = cells.at(i1, j1);
        const double dy = fy - static_cast<double>(i0), dx = fx - static_cast<double>(j0);
        if (!std::isnan(a + b + c + d))
            return answer(a * (1 - dx) * (1 - dy) + (1 - dy) * (b * dx) + ((1 - dx) * c) * dy + (dx * d) * dy, out);
        const double values[4] = {a, b, c, d};
        const double weights[4] = {(1 - dx) * (1 - dy), (1 - dy) * dx, (1 - dx) * dy, dx * dy};
        return answer(weightedMean(values, weights), out);
    }

    template <typename Cells>
    SampleStatus one(SampleMethod method, double latitude, double longitude, Cells &cells, double &out) const
    {
        switch (method) {
        case SampleMethod::Nearest: return nearest(latitude, longitude, cells, out);
        case SampleMethod::Bilinear: return bilinear(latitude, longitude, cells, out);
        default: return edge(latitude, longitude, cells, out);
        }
    }

    // The same method at every position, chosen once outside the loop.
    template <typename Cells>
    void many(SampleMethod method, const double *lats, const double *lons, std::size_t count, double *values,
              SampleStatus *statuses, Cells &cells) const
    {
        switch (method) {
        case SampleMethod::Nearest: return loop(&Impl::nearest<Cells>, lats, lons, count, values, statuses, cells);
        case SampleMethod::Bilinear: return loop(&Impl::bilinear<Cells>, lats, lons, count, values, statuses, cells);
        default: return loop(&Impl::edge<Cells>, lats, lons, count, values, statuses, cells);
        }
    }

    template <typename Cells, typename Method>
    void loop(Method method, const double *lats, const double *lons, std::size_t count, double *values,
              SampleStatus *statuses, Cells &cells) const
    {
        if (statuses == nullptr) {
            for (std::size_t k = 0; k < count; ++k) (this->*method)(lats[k], lons[k], cells, values[k]);
            return;
        }
        for (std::size_t k = 0; k < count; ++k) statuses[k] = (this->*method)(lats[k], lons[k], cells, values[k]);
    }

    // Runs `body` with the cells of this grid: whole or tiled.
    template <typename Body>
    void withCells(Body body) const
    {
        if (const double *whole = store->whole()) {
            const std::size_t lonCount = description.longitude.count, latCount = description.latitude.count;
            WholeCells cells{whole, description.latitudeFirst ? lonCount : 1,
                             description.latitudeFirst ? 1 : latCount};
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
    auto file = std::make_shared<detail::OpenNcFile>(path);
    const detail::GridSlice slice = detail::findGrid(file->id(), variable, options, d);
    std::unique_ptr<detail::ValueReader> reader = detail::makeValueReader(file, slice, d);

    int storage = NC_CONTIGUOUS;
    std::vector<std::size_t> chunks(d.dimensions.size(), 0);
    if (nc_inq_var_chunking(slice.group, slice.varid, &storage, chunks.data()) != NC_NOERR || storage != NC_CHUNKED)
        chunks.assign(chunks.size(), 0);
    nc_set_var_chunk_cache(slice.group, slice.varid, kChunkCacheBytes, kChunkCacheSlots, kChunkCachePreemption);
    file.reset();   // the reader holds it as long as it is needed

    impl_->store.reset(new CellStore(std::move(reader), d.shape[slice.majorDim], d.shape[slice.minorDim],
                                     chunks[slice.majorDim], chunks[slice.minorDim], options.memoryBudget));
    d.tiled = impl_->store->whole() == nullptr;
    d.tileRows = d.latitudeFirst ? impl_->store->tileMajor() : impl_->store->tileMinor();
    d.tileColumns = d.latitudeFirst ? impl_->store->tileMinor() : impl_->store->tileMajor();
    impl_->lat = AxisMap(d.latitude, false);
    impl_->lon = AxisMap(d.longitude, true);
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
    impl_->withCells([&](auto &cells) { status = impl_->one(method, lat, lon, cells, value); });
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
    impl_->withCells([&](auto &cells) { impl_->many(method, lats, lons, count, values, statuses, cells); });
}

std::size_t GridSampler::cachedBytes() const
{
    return impl_->store->cachedBytes();
}

} // namespace kelvane
