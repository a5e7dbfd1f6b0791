// swath_bin: pixels of swaths into the cells of a regular grid (mean, or nearest within a
// radius), and the CF grid file of the result.
#include <kelvane/swath_bin.h>

#include <kelvane/error.h>
#include "detail/hidden.h"
#include "grid_axes.h"
#include <kelvane/grid_sampler.h>
#include "grid_values.h"
#include "swath_values.h"
#include "detail/longitude.h"
#include "detail/unit_vector.h"
#include "detail/nc_check.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>
#include <stdexcept>
#include <thread>

namespace kelvane {

namespace {

using detail::checkNetcdf;
using detail::orThrow;

constexpr double kPole = 90.0;
constexpr double kCircle = 360.0;
// Stands for "no value": cells without pixels hold or return it, and BinnedFile::write turns it
// into the fill value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A resolution whose reciprocal lies this close to a whole number has its edges computed as
// k / n, so that they are the decimal multiples they stand for (0.05 * 201 is not 10.05).
constexpr double kReciprocalTolerance = 1e-12;
// Finer resolutions than 1e-9 degrees take the k * res form even if their reciprocal is whole.
constexpr double kLargestReciprocal = 1e9;
// Longitudes of the nearest search widened by this share, for rounding.
constexpr double kSearchSlack = 1e-9;

// floor and ceil of a value well within the range of long long, without a call into the
// maths library (the baseline instruction set has no rounding instruction).
long long floorOf(double x)
{
    // The cast drops the fraction towards zero, which is already the floor for positive values.
    // Only a negative value with a fraction needs the step down: -2.5 casts to -2, which lies
    // above it, so the result is -3.
    const long long k = static_cast<long long>(x);
    return static_cast<double>(k) > x ? k - 1 : k;
}

long long ceilOf(double x)
{
    // The mirror of floorOf: 2.5 casts to 2, which lies below it, so the result is 3, while -2.5
    // casts to -2 and stays.
    const long long k = static_cast<long long>(x);
    return static_cast<double>(k) < x ? k + 1 : k;
}

// The edges of an axis of resolution `res`: edge k is k / n when the resolution is 1 / n for a
// whole n, else k * res.
class Edges {
public:
    explicit Edges(double res) : res_(res)
    {
        // For 0.05, n is 20 and 20 * 0.05 is 1, so edges are k / 20. For 0.3, n is 3 but 3 * 0.3
        // is 0.9, so edges are k * 0.3. A resolution of 3 rounds to n = 0, which the test n >= 1
        // turns down before anything is divided by it.
        const double n = std::round(1.0 / res);
        exact_ = n >= 1 && n <= kLargestReciprocal && std::fabs(n * res - 1.0) < kReciprocalTolerance;
        n_ = n;
    }
    // The exact form rounds once, in the division, so edge 201 of a 0.05 grid is the double
    // nearest to 10.05.
    double at(long long k) const { return exact_ ? static_cast<double>(k) / n_ : static_cast<double>(k) * res_; }
    // The k with at(k) <= x < at(k + 1).
    long long below(double x) const
    {
        // The division gives only a first guess, which rounding can leave one cell off near an
        // edge. The two loops then correct it against at(), so that a value is placed by the very
        // edges that the grid reports and the file stores.
        long long k = floorOf(exact_ ? x * n_ : x / res_);
        while (at(k) > x) --k;
        while (at(k + 1) <= x) ++k;
        return k;
    }

private:
    double res_, n_ = 0;
    bool exact_ = false;
};

// Works out the form of the axis again on each call, which is fine for single edges. Loops over
// pixels keep a CellFinder, whose Edges is built once.
double edgeAt(long long k, double res)
{
    return Edges(res).at(k);
}

long long edgeBelow(double x, double res)
{
    return Edges(res).below(x);
}

// BinGrid::cellOf with what it computes once per grid kept.
class CellFinder {
public:
    explicit CellFinder(const BinGrid &grid)
        : edges_(grid.resolution), firstRow_(grid.firstRow), firstColumn_(grid.firstColumn),
          rows_(static_cast<long long>(grid.rows)), columns_(static_cast<long long>(grid.columns)),
          west_(edges_.at(grid.firstColumn)), global_(edges_.at(grid.firstColumn + columns_) - west_ >= kCircle),
          poleRow_(edges_.at(grid.firstRow + rows_) == kPole)
    {}

    // Row and column are written only when the result is true. Cells are closed on their south and
    // west edges and open on the others, except at the north pole.
    bool find(double lat, double lon, std::size_t &row, std::size_t &column) const
    {
        // Written as a negated comparison so that a NaN latitude fails it too.
        if (!(std::fabs(lat) <= kPole) || !std::isfinite(lon)) return false;
        long long r = edges_.below(lat) - firstRow_;
        // Latitude 90 lies on the open upper edge of the last row and would belong to no cell.
        // With 1 degree rows from -90, below(90) - firstRow_ is 180, equal to rows_, and the pixel
        // goes to row 179. This holds only if the grid's top edge is exactly the pole.
        if (r == rows_ && lat == kPole && poleRow_) --r;
        if (r < 0 || r >= rows_) return false;
        double l = lon;
        // Brings far longitudes within one turn of the grid. The usual ones already lie there and
        // skip the division and the call to floor.
        if (!(l >= west_ - kCircle && l < west_ + 2 * kCircle)) l -= kCircle * std::floor((l - west_) / kCircle);
        // At most one turn now separates l from [west_, west_ + 360). The subtraction has to
        // follow the addition: a value a hair below west_ can round to exactly west_ + 360 when
        // the turn is added, and is then brought back to west_. With west_ at -180, a longitude of
        // 190 becomes -170.
        if (l < west_) l += kCircle;
        if (l >= west_ + kCircle) l -= kCircle;
        long long c = edges_.below(l) - firstColumn_;
        if (c < 0) return false;
        // East of the last column is outside a regional grid. On a global one the columns close
        // the circle, so the count goes on from the first column.
        if (c >= columns_) {
            if (!global_) return false;
            c -= columns_;
            if (c >= columns_) return false;
        }
        row = static_cast<std::size_t>(r);
        column = static_cast<std::size_t>(c);
        return true;
    }

private:
    // Members are initialised in the order declared here, not in that of the constructor's list.
    // west_ needs edges_, and global_ needs columns_ and west_, so these must stay ahead of them.
    Edges edges_;
    long long firstRow_, firstColumn_, rows_, columns_;
    double west_;
    bool global_, poleRow_;
};

[[noreturn]] void invalid(const std::string &what)
{
    throw std::invalid_argument(what);
}

// Gives the whole string if it has no slash, and an empty one if it ends in a slash; the
// SwathBinner constructor turns the empty name down.
std::string lastPart(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// k counts from the grid's own south edge, so k = rows is valid and gives the north edge. firstRow
// counts from the equator and is negative for a grid that starts south of it.
double BinGrid::latitudeEdge(long long k) const
{
    return edgeAt(firstRow + k, resolution);
}

double BinGrid::longitudeEdge(long long k) const
{
    return edgeAt(firstColumn + k, resolution);
}

// The midpoint of the two edges, so that centres and bounds in the file agree.
double BinGrid::latitude(std::size_t row) const
{
    const long long r = static_cast<long long>(row);
    return (latitudeEdge(r) + latitudeEdge(r + 1)) * 0.5;
}

double BinGrid::longitude(std::size_t column) const
{
    const long long c = static_cast<long long>(column);
    return (longitudeEdge(c) + longitudeEdge(c + 1)) * 0.5;
}

bool BinGrid::global() const
{
    return longitudeEdge(static_cast<long long>(columns)) - longitudeEdge(0) >= kCircle;
}

// Sets up a CellFinder for one pixel. Code with many pixels should hold one finder, as addMean
// does.
bool BinGrid::cellOf(double lat, double lon, std::size_t &row, std::size_t &column) const
{
    return CellFinder(*this).find(lat, lon, row, column);
}

// Snaps the box outwards to whole multiples of the resolution, counted from latitude 0 and
// longitude 0. Grids of one resolution therefore share their edges whatever their boxes.
BinGrid binGridFor(const GeoBox &box, double resolution)
{
    // The negated test catches NaN as well as zero and negative numbers.
    if (!(resolution > 0) || !std::isfinite(resolution))
        invalid("the resolution must be a positive number of degrees");
    if (!std::isfinite(box.north) || !std::isfinite(box.south) || !std::isfinite(box.east) ||
        !std::isfinite(box.west))
        invalid("the box must have finite edges");
    // Keeps the number of columns round the circle to 1e12 at most, so that edge numbers fit
    // easily in a long long and are exact as doubles.
    if (resolution > kCircle || kCircle / resolution > 1e12) invalid("the resolution is out of range");
    BinGrid grid;
    grid.resolution = resolution;
    const auto withinPoles = [](double lat) { return std::min(kPole, std::max(-kPole, lat)); };
    // South and north may come in either order, and latitudes beyond the poles are pulled back to
    // them.
    const double south = withinPoles(std::min(box.south, box.north));
    const double north = withinPoles(std::max(box.south, box.north));
    // The first edge at or beyond the pole: 90 for 1 degree, 129 for 0.7 degrees (90 / 0.7 is
    // 128.57). The tolerance stops a quotient that rounds just above a whole number from adding a
    // row past the pole.
    const long long poleEdge = static_cast<long long>(std::ceil(kPole / resolution - kReciprocalTolerance));
    grid.firstRow = std::min(edgeBelow(south, resolution), poleEdge - 1); // a box at the pole: its row
    // One past the row that holds the north edge. A north edge lying on a cell edge gets the row
    // above it, since cells are closed on the south: north = 10 at 1 degree gives 11, and pixels
    // at exactly 10 have a cell.
    long long last = edgeBelow(north, resolution) + 1;
    // No row starts at or beyond the pole, yet at least one row is kept. North = 90 at 1 degree
    // gives 91 and is cut back to 90.
    last = std::min(last, std::max(poleEdge, grid.firstRow + 1));
    grid.rows = static_cast<std::size_t>(last - grid.firstRow);
    const double width = box.east - box.west;
    // Columns needed to close the circle. If the resolution does not divide 360, the last column
    // overlaps the first: 0.7 degrees gives 515 columns, 360.5 degrees wide.
    const long long circle = static_cast<long long>(std::ceil(kCircle / resolution - kReciprocalTolerance));
    if (width >= kCircle) {
        grid.firstColumn = edgeBelow(-180.0, resolution);
        grid.columns = static_cast<std::size_t>(circle);
    } else {
        const double west = detail::normalisedLongitude(box.west); // the box's longitudes by whole turns into range
        // Both ends are taken from the moved west edge and the width, so a box across the date
        // line stays in one piece: 170 to 190 keeps its 20 degrees and its columns run on past
        // 180.
        grid.firstColumn = edgeBelow(west, resolution);
        const long long east = edgeBelow(west + width, resolution) + 1;
        // The column holding the east edge counts too, but never more than one turn. At 1 degree,
        // west 0.5 and width 359.9 give an east end of 360.4, so 361 columns, cut to 360.
        grid.columns = static_cast<std::size_t>(std::min(east - grid.firstColumn, circle));
    }
    // Compared by division, because the product rows * columns could itself wrap round.
    if (grid.rows > std::numeric_limits<std::size_t>::max() / grid.columns) invalid("the grid has too many cells");
    return grid;
}

// Finds the smallest span of longitude by cutting the circle in the middle of the widest gap that
// the boxes leave, then measuring each box eastwards from the cut. Boxes with an edge that is not
// finite, or with east below west, are passed over.
GeoBox enclosingBox(const std::vector<GeoBox> &boxes)
{
    // All four edges stay NaN if no box is usable, and binGridFor rejects such a box.
    GeoBox out{kNaN, kNaN, kNaN, kNaN};
    std::vector<const GeoBox *> kept;
    for (const GeoBox &b : boxes)
        if (std::isfinite(b.north) && std::isfinite(b.south) && std::isfinite(b.east) && std::isfinite(b.west) &&
            b.east >= b.west)
            kept.push_back(&b);
    if (kept.empty()) return out;
    out.north = -kInfinity;
    out.south = kInfinity;
    // The circle as a ring of bins, marked where a box lies. It serves only to choose the cut; the
    // edges of the result come from the boxes themselves.
    std::vector<bool> covered(detail::kLongitudeBins, false);
    bool whole = false;
    for (const GeoBox *b : kept) {
        out.north = std::max(out.north, b->north);
        out.south = std::min(out.south, b->south);
        if (b->east - b->west >= kCircle) {
            whole = true;
            continue;
        }
        const int first = detail::longitudeBin(b->west);
        // Adding the number of bins before the remainder lets a box run over the end of the ring.
        // With B bins, a box from bin B - 2 to bin 1 has a span of 3 and marks B - 2, B - 1, 0 and
        // 1.
        const int span = (detail::longitudeBin(b->east) - first + detail::kLongitudeBins) % detail::kLongitudeBins;
        for (int k = 0; k <= span; ++k) covered[(first + k) % detail::kLongitudeBins] = true;
    }
    const double cut = whole ? kNaN : detail::widestGapMiddle(covered);
    // NaN means there is nowhere to cut, as when one box goes all round, so the whole circle is
    // returned.
    if (std::isnan(cut)) {
        out.west = -180.0;
        out.east = 180.0;
        return out;
    }
    // Offsets east of the cut, with each west edge in [0, 360). With the cut at 0, boxes 170 to
    // 190 and -175 to -170 start at 170 and 185 and both end at 190, so the result is 170 to 190.
    double least = kInfinity, greatest = -kInfinity;
    for (const GeoBox *b : kept) {
        double west = b->west - cut;
        west -= kCircle * std::floor(west / kCircle);
        least = std::min(least, west);
        greatest = std::max(greatest, west + (b->east - b->west));
    }
    out.west = detail::normalisedLongitude(cut + least);
    // Added to west rather than normalised by itself, so that east is never below west. It may
    // exceed 180.
    out.east = out.west + (greatest - least);
    return out;
}

// ---- the binner ------------------------------------------------------------------------

struct KELVANE_HIDDEN SwathBinner::Impl {
    BinGrid grid;
    BinOptions options;
    // The band [rowBegin, rowEnd) of grid rows held here. The per-cell arrays below cover only the
    // band: one vector for each variable, with cell (row - rowBegin) * columns + column. Those of
    // the method not in use stay empty.
    std::size_t rowBegin = 0, rowEnd = 0, cells = 0;
    std::vector<BinnedVariable> variables;
    // Mean
    std::vector<std::vector<std::int32_t>> counts;
    std::vector<std::vector<double>> sums, squares;
    // Nearest
    std::vector<std::vector<double>> values, distances;
    // Cell centres of the band: cos and sin of each row's latitude and column's longitude.
    std::vector<double> rowCos, rowSin, columnCos, columnSin;
    double chordLimit = 0; // squared chord of the radius
    double radiusAngle = 0;

    void prepareNearest()
    {
        const double angle = options.radiusMetres / kEarthRadiusMetres;
        // Half a turn is the farthest that two points on a sphere can be apart.
        radiusAngle = std::min(angle, detail::kPi);
        chordLimit = detail::squaredChordOf(angle);
        // A cell centre is the vector (cos lat cos lon, cos lat sin lon, sin lat). With one table
        // for the rows and one for the columns, addNearest gets any centre from two products,
        // without trigonometry for each cell. The row tables start at rowBegin, the column tables
        // at column 0.
        for (std::size_t r = rowBegin; r < rowEnd; ++r) {
            double v[3];
            detail::unitVectorOf(grid.latitude(r), 0.0, v);
            rowCos.push_back(v[0]);
            rowSin.push_back(v[2]);
        }
        for (std::size_t c = 0; c < grid.columns; ++c) {
            double v[3];
            detail::unitVectorOf(0.0, grid.longitude(c), v);
            columnCos.push_back(v[0]);
            columnSin.push_back(v[1]);
        }
        // Needs radiusAngle, set above. It appends to its table, as the loops above do, so
        // prepareNearest must run only once for each Impl.
        prepareReach();
        west = grid.longitudeEdge(0);
        south = grid.latitudeEdge(0);
        global = grid.global();
    }

    // A granule's pixels are summed apart first and then added to the totals, so that a
    // granule given twice adds exactly twice its sums (and two granules add up alike in
    // either order): the cell of each pixel, then sums over the rows the granule touches.
    std::vector<std::size_t> cellOfPixel;
    // Working space of addMean, kept between calls to reuse the memory. It is refilled on each
    // call, so one binner cannot take pixels from two threads at once.
    std::vector<std::int32_t> granuleCounts;
    std::vector<double> granuleSums, granuleSquares;

    // Works in two passes: the first finds each pixel's cell and the rows touched, the second sums
    // into scratch arrays of just those rows. The sums are then added to the variable's totals.
    void addMean(std::size_t v, const double *lats, const double *lons, const double *data, std::size_t count)
    {
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        const std::size_t columns = grid.columns;
        const CellFinder cells(grid);
        cellOfPixel.assign(count, kNone);
        // The limits start crossed, so that if no pixel falls in the band low stays at or above
        // high and the call returns without touching the totals.
        std::size_t low = rowEnd, high = rowBegin; // rows touched: [low, high)
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t row, column;
            // Missing values are left out of the mean. The test on the longitude stops fill values
            // such as -999, which find() would otherwise wrap round to 81 and count.
            if (std::isnan(data[i]) || !(std::fabs(lons[i]) <= kCircle) ||
                !cells.find(lats[i], lons[i], row, column) || row < rowBegin || row >= rowEnd)
                continue;
            cellOfPixel[i] = (row - rowBegin) * columns + column;
            low = std::min(low, row);
            high = std::max(high, row + 1);
        }
        if (low >= high) return;
        // Offset of the first touched row within the band. With rowBegin 100, 360 columns and rows
        // 120 and 121 touched, first is 7200 and the scratch arrays hold 720 cells.
        const std::size_t first = (low - rowBegin) * columns, cellsTouched = (high - low) * columns;
        granuleCounts.assign(cellsTouched, 0);
        granuleSums.assign(cellsTouched, 0.0);
        granuleSquares.assign(cellsTouched, 0.0);
        for (std::size_t i = 0; i < count; ++i) {
            if (cellOfPixel[i] == kNone) continue;
            const std::size_t k = cellOfPixel[i] - first;
            const double x = data[i];
            ++granuleCounts[k];
            granuleSums[k] += x;
            granuleSquares[k] += x * x;
        }
        std::int32_t *n = counts[v].data() + first;
        double *sum = sums[v].data() + first, *square = squares[v].data() + first;
        for (std::size_t k = 0; k < cellsTouched; ++k) {
            if (granuleCounts[k] == 0) continue;
            // Compared by subtraction, since adding first could overflow the 32-bit count.
            if (n[k] > std::numeric_limits<std::int32_t>::max() - granuleCounts[k])
                throw std::overflow_error("more than 2^31 - 1 pixels in one cell");
            n[k] += granuleCounts[k];
            sum[k] += granuleSums[k];
            square[k] += granuleSquares[k];
        }
    }

    // The grid's west and south edges and whether it goes round the globe.
    double west = 0, south = 0;
    bool global = false;

    // The cells whose centres lie within `reach` of x along an axis whose cells start at
    // `start`: [low, high] (the centre of cell k lies at start + (k + 0.5) * resolution),
    // widened by a millionth of a cell for rounding.
    void centresWithin(double x, double reach, double start, long long &low, long long &high) const
    {
        constexpr double kRounding = 1e-6;
        // With 1 degree cells from 0, x = 10.2 and reach 1, low is ceil(8.7) = 9 and high is
        // floor(10.7) = 10: the centres 9.5 and 10.5 lie in [9.2, 11.2]. If no centre is in reach,
        // low comes out above high: x = 10 with reach 0.1 gives 10 and 9.
        low = ceilOf((x - reach - start) / grid.resolution - 0.5 - kRounding);
        high = floorOf((x + reach - start) / grid.resolution - 0.5 + kRounding);
    }

    // The columns whose centres may lie within `reach` degrees of longitude `lon`:
    // [first, first + span), going round a global grid.
    void columnRange(double lon, double reach, long long &first, long long &span) const
    {
        const long long all = static_cast<long long>(grid.columns);
        // Any longitude is in reach, as happens near the poles or with a large radius.
        if (reach >= 180.0) {
            first = 0;
            span = all;
            return;
        }
        // The turn of `lon` from which the grid's columns are reached: l >= west - reach.
        const double l = lon - kCircle * static_cast<double>(floorOf((lon - (west - reach)) / kCircle));
        // For 20 columns of 1 degree from west = 170, lon -179 and reach 2, l is 181, lo is 9 and
        // hi is 12: the centres 179.5 to 182.5.
        long long lo, hi;
        centresWithin(l, reach, west, lo, hi);
        if (global) {
            // The remainder of a negative number is negative in C++, hence the second step. With
            // 360 columns, lo = -1 and hi = 2 give first 359 and span 4: columns 359, 0, 1 and 2.
            // The cap on the span keeps a column from being visited twice.
            first = ((lo % all) + all) % all;
            span = std::max(0LL, std::min(all, hi - lo + 1));
            return;
        }
        // A regional grid has no wrap: the range is cut to its columns, and a range wholly outside
        // gives a span of 0.
        first = std::max(0LL, lo);
        span = std::max(0LL, std::min(all - 1, hi) - first + 1);
    }

    // The widest difference of longitude between a pixel whose latitude lies in degree band
    // b (from -90 + b to -89 + b) and a cell centre within the radius of it: since
    // hav(d) >= cos(lat1) cos(lat2) hav(dlon), at most where both latitudes lie nearest to
    // the pole that the radius reaches from the band.
    std::vector<double> reachByBand;

    void prepareReach()
    {
        const double reachDegrees = radiusAngle / detail::kRadiansPerDegree;
        const double hav = std::sin(radiusAngle * 0.5) * std::sin(radiusAngle * 0.5);
        for (int b = 0; b < 180; ++b) {
            // The band's edge nearer to a pole, moved poleward by the radius. For b = 150 (60 to
            // 61 degrees) and a radius of 1 degree this is 62, where the reach comes to about 2.13
            // degrees of longitude.
            const double poleward = std::max(std::fabs(b - 90.0), std::fabs(b - 89.0)) + reachDegrees;
            // Once the radius touches a pole every longitude can be in reach; the zero leads to an
            // infinite bound and so to 180.
            const double c = poleward >= kPole ? 0.0 : std::cos(poleward * detail::kRadiansPerDegree);
            const double bound = c > 0 ? hav / (c * c) : kInfinity;
            // The test also keeps the argument of asin below 1. The small widening makes up for
            // rounding, and extra columns do no harm because addNearest tests the true distance.
            reachByBand.push_back(!(bound < 1) ? 180.0
                                               : 2.0 * std::asin(std::sqrt(bound)) / detail::kRadiansPerDegree *
                                                     (1 + kSearchSlack));
        }
    }

    // Goes from pixels to cells: each pixel is offered to the centres within the radius, and each
    // cell keeps the nearest pixel so far. Unlike addMean it does not pass over NaN values, so a
    // cell whose nearest pixel is NaN holds NaN.
    void addNearest(std::size_t v, const double *lats, const double *lons, const double *data, std::size_t count)
    {
        double *value = values[v].data(), *distance = distances[v].data();
        const long long all = static_cast<long long>(grid.columns);
        const double reachDegrees = radiusAngle / detail::kRadiansPerDegree;
        for (std::size_t i = 0; i < count; ++i) {
            const double lat = lats[i], lon = lons[i];
            // Rejects NaN positions and fill values far out of range.
            if (!(std::fabs(lat) <= kPole) || !(std::fabs(lon) <= kCircle)) continue;
            double q[3];
            detail::unitVectorOf(lat, lon, q);
            // Rows whose centres may lie within the radius, and columns likewise.
            long long lowRow, highRow;
            centresWithin(lat, reachDegrees * (1 + kSearchSlack), south, lowRow, highRow);
            // Row numbers count from the grid's south edge, so they are cut to the band before
            // they index its arrays.
            const long long r0 = std::max<long long>(lowRow, static_cast<long long>(rowBegin));
            const long long r1 = std::min<long long>(highRow, static_cast<long long>(rowEnd) - 1);
            if (r0 > r1) continue;
            long long first, span;
            // Latitude 90 gives index 180, past the last band, hence the limit of 179.
            columnRange(lon, reachByBand[std::min(179, static_cast<int>(lat + 90.0))], first, span);
            for (long long r = r0; r <= r1; ++r) {
                const std::size_t band = static_cast<std::size_t>(r) - rowBegin;
                const double cr = rowCos[band], sr = rowSin[band];
                double *bandDistance = distance + band * grid.columns;
                double *bandValue = value + band * grid.columns;
                for (long long s = 0; s < span; ++s) {
                    long long c = first + s;
                    // One subtraction is enough, since first is below the number of columns and
                    // span is at most that number.
                    if (c >= all) c -= all;
                    // Squared straight-line distance on the unit sphere. It grows with the
                    // distance along the surface, so it ranks pixels the same way without a root
                    // or an arc sine, and has no trouble at the date line or the poles.
                    const double dx = q[0] - cr * columnCos[c], dy = q[1] - cr * columnSin[c], dz = q[2] - sr;
                    double d = 0;
                    d += dx * dx;
                    d += dy * dy;
                    d += dz * dz;
                    // Strictly less, so on equal distances the pixel added first stays.
                    // mergeVariable follows the same rule, which is what lets addInThreads give
                    // the result of a single thread.
                    if (d <= chordLimit && d < bandDistance[c]) {
                        bandDistance[c] = d;
                        bandValue[c] = data[i];
                    }
                }
            }
        }
    }
};

SwathBinner::SwathBinner(const BinGrid &grid, const std::vector<std::string> &variables, const BinOptions &options,
                         std::size_t rowBegin, std::size_t rowEnd)
    : impl_(new Impl)
{
    Impl &m = *impl_;
    m.grid = grid;
    m.options = options;
    m.rowBegin = rowBegin;
    // An end beyond the grid is cut to its last row, so a caller may pass any large number for "to
    // the top".
    m.rowEnd = std::min(rowEnd, grid.rows);
    if (m.rowBegin >= m.rowEnd) invalid("the band of rows is empty or outside the grid");
    if (variables.empty()) invalid("no variables to bin");
    if (options.method == BinMethod::Nearest && !(options.radiusMetres > 0 && std::isfinite(options.radiusMetres)))
        invalid("the radius must be a positive number of metres");
    for (const std::string &path : variables) {
        BinnedVariable v;
        // "/group/x" and "group/x" become the same path. A lone "/" is kept as it is and fails
        // below, as its last part is empty.
        v.path = path.size() > 1 && path[0] == '/' ? path.substr(1) : path;
        v.name = lastPart(v.path);
        for (const BinnedVariable &other : m.variables)
            if (other.name == v.name)
                invalid("two variables named " + v.name + " (" + other.path + " and " + v.path +
                        "): the output names each by the last part of its path");
        if (v.name.empty()) invalid("empty variable name");
        m.variables.push_back(v);
    }
    // Cells of the band, not of the whole grid; all the arrays below have this length.
    m.cells = (m.rowEnd - m.rowBegin) * grid.columns;
    const std::size_t n = variables.size();
    if (options.method == BinMethod::Mean) {
        m.counts.assign(n, std::vector<std::int32_t>(m.cells, 0));
        m.sums.assign(n, std::vector<double>(m.cells, 0.0));
        m.squares.assign(n, std::vector<double>(m.cells, 0.0));
    } else {
        // Infinity lets the first pixel within the radius win. A cell that no pixel reaches keeps
        // NaN.
        m.values.assign(n, std::vector<double>(m.cells, kNaN));
        m.distances.assign(n, std::vector<double>(m.cells, kInfinity));
        // Comes last because it reads the grid, the options and the band set above.
        m.prepareNearest();
    }
}

// The destructor and the moves are defined here because Impl is a complete type only in this file.
SwathBinner::~SwathBinner() = default;
SwathBinner::SwathBinner(SwathBinner &&) noexcept = default;
SwathBinner &SwathBinner::operator=(SwathBinner &&) noexcept = default;

// The three arrays run in parallel, count entries each. Pixels add to what the binner already
// holds, so it may be called any number of times.
void SwathBinner::addPixels(std::size_t variable, const double *lats, const double *lons, const double *values,
                            std::size_t count)
{
    if (variable >= impl_->variables.size()) invalid("no variable " + std::to_string(variable));
    if (impl_->options.method == BinMethod::Mean)
        impl_->addMean(variable, lats, lons, values, count);
    else
        impl_->addNearest(variable, lats, lons, values, count);
}

void SwathBinner::addGranule(const std::string &path, unsigned threads)
{
    // Opened once and shared by the reads of all the variables.
    auto file = std::make_shared<OpenNcFile>(path);
    GridSamplerOptions options;
    options.fixedIndices = impl_->options.fixedIndices;
    // Variables of one swath usually share their positions, which are then read once. Only the
    // last pair is remembered, so variables that alternate between two swaths read theirs again
    // each time.
    std::string positionsOf; // the latitude and longitude read last, kept for the next variable
    std::vector<double> lats, lons;
    for (std::size_t v = 0; v < impl_->variables.size(); ++v) {
        BinnedVariable &variable = impl_->variables[v];
        SwathLayout layout;
        if (!detail::findSwathLayout(file->id(), variable.path, path, layout))
            throw GridSamplerError(GridSamplerError::Cause::Grid,
                                   path + ": " + variable.path +
                                       " is not a swath (no 2-D latitude and longitude on its dimensions)");
        GridDescription description;
        description.path = path;
        // Also fills the description, from which units and long name are taken below.
        const std::vector<double> values = detail::readSwathValues(file, layout, options, description);
        if (positionsOf != layout.latitude + "\n" + layout.longitude) {
            readSwathPositions(path, layout, lats, lons);
            positionsOf = layout.latitude + "\n" + layout.longitude;
        }
        // The first granule with a text that is not empty decides; later ones do not replace it.
        if (variable.units.empty()) variable.units = description.units;
        if (variable.longName.empty()) variable.longName = description.longName;
        if (variable.standardName.empty()) {
            detail::GridSlice slice;
            detail::findVariable(file->id(), variable.path, path, slice);
            detail::readText(slice.group, slice.varid, "standard_name", variable.standardName);
        }
        // Only the nearest search is shared among threads. Sums taken in shares would be rounded
        // differently for each number of threads, while picking the nearest pixel involves no such
        // sum.
        if (threads > 1 && impl_->options.method == BinMethod::Nearest)
            addInThreads(v, lats.data(), lons.data(), values.data(), values.size(), threads);
        else
            addPixels(v, lats.data(), lons.data(), values.data(), values.size());
    }
}

// Cuts the pixels into consecutive shares. The calling thread takes the first into this binner,
// each further thread fills a binner of its own, and these are merged at the end, so no locks are
// needed. Every extra thread costs the memory of one variable over the whole band.
void SwathBinner::addInThreads(std::size_t variable, const double *lats, const double *lons, const double *values,
                               std::size_t count, unsigned threads)
{
    // Rounded up so that the shares cover all pixels: 10 pixels on 4 threads give shares of 3, 3,
    // 3 and 1. With 4 pixels on 3 threads the share is 2, and the loop below makes only one extra
    // binner.
    const std::size_t share = (count + threads - 1) / threads;
    std::vector<SwathBinner> others; // one variable each
    for (unsigned t = 1; t < threads && t * share < count; ++t)
        others.emplace_back(impl_->grid, std::vector<std::string>{impl_->variables[variable].path}, impl_->options,
                            impl_->rowBegin, impl_->rowEnd);
    // Started only after the vector of binners is full, since growing it would move binners that
    // threads are using.
    std::vector<std::thread> running;
    // One slot for each thread, sized beforehand, so threads write without sharing anything.
    std::vector<std::exception_ptr> failures(others.size());
    for (std::size_t t = 0; t < others.size(); ++t)
        running.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the program, so it is kept and
            // thrown again by the calling thread.
            try {
                // Share 0 belongs to the calling thread, hence t + 1. The last share may be
                // shorter.
                const std::size_t first = (t + 1) * share, n = std::min(share, count - first);
                others[t].addPixels(0, lats + first, lons + first, values + first, n);
            } catch (...) {
                failures[t] = std::current_exception();
            }
        });
    std::exception_ptr mine;
    // Caught for the sake of the joins below: destroying a std::thread that has not been joined
    // ends the program.
    try {
        addPixels(variable, lats, lons, values, std::min(share, count));
    } catch (...) {
        mine = std::current_exception();
    }
    for (std::thread &t : running) t.join();
    // Safe to throw only now that all threads have ended, as they use this function's variables.
    // After a failure none of the other binners is merged.
    if (mine) std::rethrow_exception(mine);
    for (const std::exception_ptr &f : failures)
        if (f) std::rethrow_exception(f);
    // In pixel order: on equal distances the earlier share keeps its pixel.
    for (const SwathBinner &other : others) mergeVariable(variable, other, 0);
}

// Variables are paired by position, not by name, so both binners must have been given them in the
// same order.
void SwathBinner::merge(const SwathBinner &other)
{
    const Impl &o = *other.impl_;
    Impl &m = *impl_;
    if (o.grid.resolution != m.grid.resolution || o.grid.firstRow != m.grid.firstRow ||
        o.grid.firstColumn != m.grid.firstColumn || o.grid.rows != m.grid.rows ||
        o.grid.columns != m.grid.columns || o.rowBegin != m.rowBegin || o.rowEnd != m.rowEnd ||
        o.options.method != m.options.method || o.variables.size() != m.variables.size())
        invalid("binners of different grids, bands, methods or variables cannot be merged");
    for (std::size_t v = 0; v < m.variables.size(); ++v) mergeVariable(v, other, v);
}

void SwathBinner::mergeVariable(std::size_t v, const SwathBinner &other, std::size_t otherV)
{
    const Impl &o = *other.impl_;
    Impl &m = *impl_;
    if (m.options.method == BinMethod::Mean) {
        for (std::size_t k = 0; k < m.cells; ++k) {
            // Checked before adding, cell by cell, as in addMean.
            if (m.counts[v][k] > std::numeric_limits<std::int32_t>::max() - o.counts[otherV][k])
                throw std::overflow_error("more than 2^31 - 1 pixels in one cell");
            m.counts[v][k] += o.counts[otherV][k];
            m.sums[v][k] += o.sums[otherV][k];
            m.squares[v][k] += o.squares[otherV][k];
        }
    } else {
        // On equal distances this binner keeps its pixel, so the order of merging settles ties.
        for (std::size_t k = 0; k < m.cells; ++k)
            if (o.distances[otherV][k] < m.distances[v][k]) {
                m.distances[v][k] = o.distances[otherV][k];
                m.values[v][k] = o.values[otherV][k];
            }
    }
    BinnedVariable &mine = m.variables[v];
    const BinnedVariable &theirs = o.variables[otherV];
    // Fills in only what is still empty here, as when this binner has read no granule yet.
    if (mine.units.empty()) mine.units = theirs.units;
    if (mine.longName.empty()) mine.longName = theirs.longName;
    if (mine.standardName.empty()) mine.standardName = theirs.standardName;
}

const BinGrid &SwathBinner::grid() const
{
    return impl_->grid;
}
std::size_t SwathBinner::rowBegin() const
{
    return impl_->rowBegin;
}
std::size_t SwathBinner::rowEnd() const
{
    return impl_->rowEnd;
}
const std::vector<BinnedVariable> &SwathBinner::variables() const
{
    return impl_->variables;
}
BinMethod SwathBinner::method() const
{
    return impl_->options.method;
}

namespace {
// The arrays of the method not in use are empty, so asking a Nearest binner for counts fails here
// with a message instead of reading out of range.
template <typename T>
const std::vector<T> &oneOf(const std::vector<std::vector<T>> &all, std::size_t v, const char *what)
{
    if (v >= all.size()) invalid(std::string("no ") + what + " for variable " + std::to_string(v));
    return all[v];
}
} // namespace

const std::vector<std::int32_t> &SwathBinner::counts(std::size_t v) const
{
    return oneOf(impl_->counts, v, "counts");
}
const std::vector<double> &SwathBinner::sums(std::size_t v) const
{
    return oneOf(impl_->sums, v, "sums");
}
const std::vector<double> &SwathBinner::sumSquares(std::size_t v) const
{
    return oneOf(impl_->squares, v, "sums of squares");
}
const std::vector<double> &SwathBinner::nearestValues(std::size_t v) const
{
    return oneOf(impl_->values, v, "nearest values");
}
// These are squared chords on the unit sphere, not metres, and infinity where no pixel came within
// the radius.
const std::vector<double> &SwathBinner::nearestDistances(std::size_t v) const
{
    return oneOf(impl_->distances, v, "nearest distances");
}

// k is a cell of the band, counted from rowBegin. With the Nearest method the value of the nearest
// pixel stands in for the mean, so BinnedFile::write can treat both methods alike.
double SwathBinner::mean(std::size_t v, std::size_t k) const
{
    if (impl_->options.method == BinMethod::Nearest) return nearestValues(v).at(k);
    // Checks both v and k, so the sums can then be read without a check.
    const std::int32_t n = counts(v).at(k);
    return n > 0 ? impl_->sums[v][k] / n : kNaN;
}

double SwathBinner::stddev(std::size_t v, std::size_t k) const
{
    if (impl_->options.method == BinMethod::Nearest) return kNaN;
    const std::int32_t n = counts(v).at(k);
    if (n <= 0) return kNaN;
    const double mean = impl_->sums[v][k] / n;
    // The deviation over all n pixels, not n - 1. Values 1, 2 and 3 have sum 6, squares 14 and
    // mean 2, so (14 - 12) / 3 = 0.667 and the root is 0.816. One pixel gives 0. For nearly equal
    // values rounding can make the difference slightly negative, hence the lower limit of 0 before
    // the root.
    return std::sqrt(std::max(0.0, (impl_->squares[v][k] - impl_->sums[v][k] * mean) / n));
}

// For one variable: 20 bytes for Mean and 16 for Nearest with 8-byte doubles. The scratch arrays
// of addMean and the tables of cell centres are not included.
std::size_t SwathBinner::bytesPerCell(BinMethod method)
{
    return method == BinMethod::Mean ? sizeof(std::int32_t) + 2 * sizeof(double) : 2 * sizeof(double);
}

// ---- the output file -------------------------------------------------------------------

namespace {

void putText(int ncid, int varid, const char *name, const std::string &text, const std::string &path)
{
    // An unknown text leaves the attribute out instead of writing an empty one.
    if (text.empty()) return;
    checkNetcdf(nc_put_att_text(ncid, varid, name, text.size(), text.c_str()),
                orThrow<Error>(path + ": cannot write " + name));
}

// Chunks of at most this many rows and columns.
constexpr std::size_t kChunkRows = 256, kChunkColumns = 1024;

int defineCellVariable(int ncid, const std::string &name, nc_type type, const int dims[2], const BinGrid &grid,
                       const std::string &path)
{
    int id = -1;
    checkNetcdf(nc_def_var(ncid, name.c_str(), type, 2, dims, &id),
                orThrow<Error>(path + ": cannot define " + name));
    // A chunk may not be longer than its fixed dimension, so small grids get smaller chunks.
    const std::size_t chunks[2] = {std::min(grid.rows, kChunkRows), std::min(grid.columns, kChunkColumns)};
    checkNetcdf(nc_def_var_chunking(ncid, id, NC_CHUNKED, chunks), orThrow<Error>(path + ": cannot chunk " + name));
    // Byte shuffling on, deflate on, at level 1.
    checkNetcdf(nc_def_var_deflate(ncid, id, 1, 1, 1), orThrow<Error>(path + ": cannot compress " + name));
    // Counts get no fill value: an empty cell has a true count of 0. The fill value has to be set
    // while the variable is being defined, before any data is written.
    if (type == NC_FLOAT) {
        const float fill = NC_FILL_FLOAT;
        checkNetcdf(nc_put_att_float(ncid, id, "_FillValue", NC_FLOAT, 1, &fill),
                    orThrow<Error>(path + ": cannot write _FillValue"));
    }
    return id;
}

// A coordinate of the binned grid: its centres and its bounds (two edges per cell), as
// variables of the same names as their dimension and "NAME_bnds".
struct CellAxis {
    const char *name;
    const char *bounds;
    const char *units;
    const char *standardName;
    std::size_t cells;
    // Pointers to the BinGrid methods of the axis, so that one routine writes latitude and
    // longitude.
    double (BinGrid::*centre)(std::size_t) const;
    double (BinGrid::*edge)(long long) const;
    // Identifiers of the dimension and the two variables, filled in by the BinnedFile constructor
    // as it defines them.
    int dim = -1, centres = -1, edges = -1;
};

void writeCellAxis(int ncid, const BinGrid &grid, const CellAxis &axis, const std::string &path)
{
    std::vector<double> centres(axis.cells), bounds(2 * axis.cells);
    for (std::size_t k = 0; k < axis.cells; ++k) {
        centres[k] = (grid.*axis.centre)(k);
        bounds[2 * k] = (grid.*axis.edge)(static_cast<long long>(k));
        // The upper bound of a cell and the lower bound of the next come from the same edge
        // number, so they are equal to the last bit and leave no gap.
        bounds[2 * k + 1] = (grid.*axis.edge)(static_cast<long long>(k) + 1);
    }
    checkNetcdf(nc_put_var_double(ncid, axis.centres, centres.data()),
                orThrow<Error>(path + ": cannot write " + axis.name));
    checkNetcdf(nc_put_var_double(ncid, axis.edges, bounds.data()),
                orThrow<Error>(path + ": cannot write " + axis.bounds));
}

} // namespace

// Defines all dimensions, variables and known attributes for the whole grid, then ends the
// definitions and writes the axes. The cell values follow through write().
BinnedFile::BinnedFile(const std::string &path, const BinGrid &grid, const std::vector<BinnedVariable> &variables,
                       BinMethod method, const std::vector<std::string> &sources)
    : path_(path)
{
    // An existing file of this name is replaced.
    checkNetcdf(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid_),
                orThrow<Error>(path + ": cannot create the file"));
    CellAxis axes[2] = {
        {"lat", "lat_bnds", "degrees_north", "latitude", grid.rows, &BinGrid::latitude, &BinGrid::latitudeEdge},
        {"lon", "lon_bnds", "degrees_east", "longitude", grid.columns, &BinGrid::longitude, &BinGrid::longitudeEdge}};
    for (CellAxis &axis : axes)
        checkNetcdf(nc_def_dim(ncid_, axis.name, axis.cells, &axis.dim),
                    orThrow<Error>(path + ": cannot define " + axis.name));
    // Length 2, for the two edges of each cell in the bounds variables.
    int nv = -1;
    checkNetcdf(nc_def_dim(ncid_, "nv", 2, &nv), orThrow<Error>(path + ": cannot define nv"));
    for (CellAxis &axis : axes)
        checkNetcdf(nc_def_var(ncid_, axis.name, NC_DOUBLE, 1, &axis.dim, &axis.centres),
                    orThrow<Error>(path + ": cannot define " + axis.name));
    for (CellAxis &axis : axes) {
        const int boundsDims[2] = {axis.dim, nv};
        checkNetcdf(nc_def_var(ncid_, axis.bounds, NC_DOUBLE, 2, boundsDims, &axis.edges),
                    orThrow<Error>(path + ": cannot define " + axis.bounds));
    }
    for (const CellAxis &axis : axes) {
        putText(ncid_, axis.centres, "units", axis.units, path);
        putText(ncid_, axis.centres, "standard_name", axis.standardName, path);
        putText(ncid_, axis.centres, "long_name", std::string(axis.standardName) + " of the cell centre", path);
        putText(ncid_, axis.centres, "bounds", axis.bounds, path);
    }
    // Latitude first, so that a band's arrays, stored row after row, can be written as they are.
    const int dims[2] = {axes[0].dim, axes[1].dim};
    const bool mean = method == BinMethod::Mean;
    // Each variable takes three places in ids_: value, count and deviation. The last two are -1
    // for Nearest, which keeps variable v at 3 * v, as write() expects.
    for (const BinnedVariable &v : variables) {
        ids_.push_back(defineCellVariable(ncid_, v.name, NC_FLOAT, dims, grid, path));
        putText(ncid_, ids_.back(), "cell_methods", mean ? "area: mean" : "area: point", path);
        ids_.push_back(mean ? defineCellVariable(ncid_, v.name + "_count", NC_INT, dims, grid, path) : -1);
        if (mean) putText(ncid_, ids_.back(), "long_name", "number of pixels of " + v.name + " in the cell", path);
        ids_.push_back(mean ? defineCellVariable(ncid_, v.name + "_stddev", NC_FLOAT, dims, grid, path) : -1);
        if (mean) putText(ncid_, ids_.back(), "cell_methods", "area: standard_deviation", path);
    }
    putText(ncid_, NC_GLOBAL, "Conventions", "CF-1.8", path);
    putText(ncid_, NC_GLOBAL, "title", std::string("swath pixels binned by ") + (mean ? "mean" : "nearest pixel"),
            path);
    std::string list;
    // With no sources the list stays empty and putText leaves the attribute out.
    for (const std::string &s : sources) list += (list.empty() ? "" : ", ") + s;
    putText(ncid_, NC_GLOBAL, "source", list, path);
    checkNetcdf(nc_put_att_double(ncid_, NC_GLOBAL, "geospatial_lat_resolution", NC_DOUBLE, 1, &grid.resolution),
                orThrow<Error>(path + ": cannot write the resolution"));
    checkNetcdf(nc_put_att_double(ncid_, NC_GLOBAL, "geospatial_lon_resolution", NC_DOUBLE, 1, &grid.resolution),
                orThrow<Error>(path + ": cannot write the resolution"));
    checkNetcdf(nc_enddef(ncid_), orThrow<Error>(path + ": cannot end the definitions"));
    // Data goes in only after the definitions have ended.
    for (const CellAxis &axis : axes) writeCellAxis(ncid_, grid, axis, path);
}

BinnedFile::~BinnedFile()
{
    // Reached with an open file only if close() was not called. The result is ignored because a
    // destructor must not throw, so call close() to learn of a failure.
    if (ncid_ >= 0) nc_close(ncid_);
}

// Writes one band at its place in the file, so a large grid can be written by several binners in
// turn. Their variables must be those given to the constructor, in the same order, because the
// identifiers are found by position.
void BinnedFile::write(const SwathBinner &binner)
{
    const BinGrid &grid = binner.grid();
    const std::size_t rows = binner.rowEnd() - binner.rowBegin(), cells = rows * grid.columns;
    const std::size_t start[2] = {binner.rowBegin(), 0}, count[2] = {rows, grid.columns};
    std::vector<float> floats(cells);
    // Empty cells are NaN in the binner and become the _FillValue declared by defineCellVariable.
    const auto asFloat = [](double x) {
        return std::isnan(x) ? static_cast<float>(NC_FILL_FLOAT) : static_cast<float>(x);
    };
    for (std::size_t v = 0; v < binner.variables().size(); ++v) {
        const BinnedVariable &var = binner.variables()[v];
        const int id = ids_[3 * v], countId = ids_[3 * v + 1], stddevId = ids_[3 * v + 2];
        // Units and names come from the granules and may not be known when the file is created, so
        // the binner written first supplies them. Attributes need the definitions reopened, and
        // they must be ended again before the data below is written.
        if (!attributesWritten_) {
            checkNetcdf(nc_redef(ncid_), orThrow<Error>(path_ + ": cannot reopen the definitions"));
            putText(ncid_, id, "units", var.units, path_);
            putText(ncid_, id, "long_name", var.longName, path_);
            putText(ncid_, id, "standard_name", var.standardName, path_);
            if (stddevId >= 0) {
                putText(ncid_, stddevId, "units", var.units, path_);
                putText(ncid_, stddevId, "long_name", "standard deviation of " + var.name, path_);
            }
            checkNetcdf(nc_enddef(ncid_), orThrow<Error>(path_ + ": cannot end the definitions"));
        }
        for (std::size_t k = 0; k < cells; ++k) floats[k] = asFloat(binner.mean(v, k));
        checkNetcdf(nc_put_vara_float(ncid_, id, start, count, floats.data()),
                    orThrow<Error>(path_ + ": cannot write " + var.name));
        // The Nearest method has neither counts nor deviations.
        if (countId < 0) continue;
        checkNetcdf(nc_put_vara_int(ncid_, countId, start, count, binner.counts(v).data()),
                    orThrow<Error>(path_ + ": cannot write " + var.name + "_count"));
        for (std::size_t k = 0; k < cells; ++k) floats[k] = asFloat(binner.stddev(v, k));
        checkNetcdf(nc_put_vara_float(ncid_, stddevId, start, count, floats.data()),
                    orThrow<Error>(path_ + ": cannot write " + var.name + "_stddev"));
    }
    // Set after the loop, so that every variable gets its attributes in the first call.
    attributesWritten_ = true;
}

void BinnedFile::close()
{
    const int id = ncid_;
    // Cleared before the close is checked, so that if it fails and throws, the destructor does not
    // close the same identifier again.
    ncid_ = -1;
    checkNetcdf(nc_close(id), orThrow<Error>(path_ + ": cannot close the file"));
}

} // namespace kelvane
