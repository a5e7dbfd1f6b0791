// swath: where a variable's 2-D latitude and longitude are, and lookups on the unit vectors of
// its pixels through a k-d tree.
#include <kelvane/swath.h>

#include "detail/hidden.h"
#include "grid_axes.h"
#include <kelvane/grid_sampler.h>
#include "grid_values.h"
#include "detail/longitude.h"
#include "detail/nc_lists.h"
#include "detail/unit_vector.h"
#include "swath_values.h"

#include <nanoflann.hpp>
#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace kelvane {

namespace {

constexpr double kPole = 90.0;
constexpr double kLongitudeLimit = 360.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// Pixels per leaf of the k-d tree: small leaves for single nearest-neighbour queries.
constexpr std::size_t kLeafSize = 16;
// The tree prunes a branch only when its bound exceeds the best distance by this share, so
// that rounding in the bound never hides a pixel that ties with or beats the best.
constexpr double kPruneSlack = 1e-12;
// Gauss-Newton steps of the inverse bilinear map, and the share of a cell by which a position
// may lie outside a quadrilateral and still count as in it (rounding).
constexpr int kInverseSteps = 12;
constexpr double kInsideSlack = 1e-9;

using detail::GridSlice;

// ---- finding the geolocation -----------------------------------------------------------

struct VarRef {
    int group = -1, varid = -1;
};

std::vector<int> dimensionsOf(int group, int varid)
{
    std::vector<int> dims;
    detail::variableDimensionIds(group, varid, dims); // none when the inquiry fails
    return dims;
}

int parentOf(int group)
{
    int parent = -1;
    return nc_inq_grp_parent(group, &parent) == NC_NOERR ? parent : -1;
}

int rootOf(int group)
{
    for (int parent = parentOf(group); parent >= 0; parent = parentOf(group)) group = parent;
    return group;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Latitude (1), longitude (2) or neither (0) by units or standard_name, else by a name that
// holds "lat" or "lon" (not both).
int kindOf(const VarRef &v)
{
    const int kind = detail::geographicKind(v.group, v.varid);
    if (kind != 0) return kind;
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_varname(v.group, v.varid, name);
    const std::string lower = lowerCase(name);
    const bool lat = lower.find("lat") != std::string::npos, lon = lower.find("lon") != std::string::npos;
    return lat == lon ? 0 : lat ? 1 : 2;
}

// A variable named in a `coordinates` attribute: a bare name in the variable's group or the
// nearest group above it; a path with "/" from the root (leading "/") or from the group,
// with ".." for a parent.
bool resolveName(int group, const std::string &name, VarRef &out)
{
    if (name.find('/') == std::string::npos) {
        for (int g = group; g >= 0; g = parentOf(g))
            if (nc_inq_varid(g, name.c_str(), &out.varid) == NC_NOERR) {
                out.group = g;
                return true;
            }
        return false;
    }
    int g = name[0] == '/' ? rootOf(group) : group;
    std::size_t begin = name[0] == '/' ? 1 : 0;
    for (;;) {
        const std::size_t slash = name.find('/', begin);
        const std::string part = name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (slash == std::string::npos) {
            if (part.empty() || nc_inq_varid(g, part.c_str(), &out.varid) != NC_NOERR) return false;
            out.group = g;
            return true;
        }
        if (part == "..")
            g = parentOf(g);
        else if (!part.empty() && part != "." && nc_inq_grp_ncid(g, part.c_str(), &g) != NC_NOERR)
            g = -1;
        if (g < 0) return false;
        begin = slash + 1;
    }
}

// The two dimensions of a 2-D variable when both are dimensions of the data variable.
bool onDataDimensions(const VarRef &v, const std::vector<int> &dataDims, int dims[2])
{
    const std::vector<int> own = dimensionsOf(v.group, v.varid);
    if (own.size() != 2 || own[0] == own[1]) return false;
    for (int k = 0; k < 2; ++k) {
        if (std::find(dataDims.begin(), dataDims.end(), own[k]) == dataDims.end()) return false;
        dims[k] = own[k];
    }
    return true;
}

// The first latitude and longitude among `candidates` on the same two dimensions of the data.
bool pairUp(const std::vector<VarRef> &candidates, const std::vector<int> &dataDims, VarRef &lat, VarRef &lon)
{
    for (const VarRef &a : candidates) {
        int latDims[2];
        if (kindOf(a) != 1 || !onDataDimensions(a, dataDims, latDims)) continue;
        for (const VarRef &b : candidates) {
            int lonDims[2];
            if (kindOf(b) != 2 || !onDataDimensions(b, dataDims, lonDims)) continue;
            if (latDims[0] == lonDims[0] && latDims[1] == lonDims[1]) {
                lat = a;
                lon = b;
                return true;
            }
        }
    }
    return false;
}

std::vector<VarRef> namedInCoordinates(int group, int varid)
{
    std::vector<VarRef> found;
    std::string text;
    if (!detail::readText(group, varid, "coordinates", text)) return found;
    std::size_t begin = 0;
    while ((begin = text.find_first_not_of(" \t\n\r", begin)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t\n\r", begin);
        VarRef v;
        if (resolveName(group, text.substr(begin, end == std::string::npos ? std::string::npos : end - begin), v))
            found.push_back(v);
        begin = end;
    }
    return found;
}

std::vector<VarRef> productLayout(int root)
{
    std::vector<VarRef> found;
    int nav = -1;
    if (nc_inq_grp_ncid(root, "navigation_data", &nav) != NC_NOERR) return found;
    for (const char *name : {"latitude", "longitude"}) {
        VarRef v;
        v.group = nav;
        if (nc_inq_varid(nav, name, &v.varid) == NC_NOERR) found.push_back(v);
    }
    return found;
}

// Every 2-D variable of the file whose units or standard_name say latitude or longitude.
void geographicVariables(int group, std::vector<VarRef> &found)
{
    int nvars = 0;
    if (nc_inq_nvars(group, &nvars) == NC_NOERR)
        for (int v = 0; v < nvars; ++v)
            if (dimensionsOf(group, v).size() == 2 && detail::geographicKind(group, v) != 0)
                found.push_back(VarRef{group, v});
    std::vector<int> groups;
    detail::childGroupIds(group, groups); // none when the inquiry fails
    for (int g : groups) geographicVariables(g, found);
}

std::string dimensionName(int group, int dimid, std::size_t &length)
{
    char name[NC_MAX_NAME + 1] = "";
    nc_inq_dim(group, dimid, name, &length);
    return name;
}

// ---- the sphere ------------------------------------------------------------------------

double dot(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

bool validPosition(double lat, double lon)
{
    return std::fabs(lat) <= kPole && std::fabs(lon) <= kLongitudeLimit;
}

} // namespace

void unitVector(double lat, double lon, double out[3])
{
    detail::unitVectorOf(lat, lon, out);
}

bool detail::findSwathLayout(int ncid, const std::string &variable, const std::string &file, SwathLayout &layout)
{
    GridSlice slice;
    detail::findVariable(ncid, variable, file, slice);
    const std::vector<int> dataDims = dimensionsOf(slice.group, slice.varid);
    if (dataDims.size() < 2) return false;
    VarRef lat, lon;
    std::string how = "coordinates attribute";
    bool found = pairUp(namedInCoordinates(slice.group, slice.varid), dataDims, lat, lon);
    if (!found) {
        how = "navigation_data";
        found = pairUp(productLayout(rootOf(slice.group)), dataDims, lat, lon);
    }
    if (!found) {
        how = "units or standard_name";
        std::vector<VarRef> all;
        geographicVariables(rootOf(slice.group), all);
        found = pairUp(all, dataDims, lat, lon);
    }
    if (!found) return false;
    const std::vector<int> dims = dimensionsOf(lat.group, lat.varid);
    layout.variable = detail::variablePath(slice.group, slice.varid);
    layout.latitude = detail::variablePath(lat.group, lat.varid);
    layout.longitude = detail::variablePath(lon.group, lon.varid);
    layout.lineDimension = dimensionName(lat.group, dims[0], layout.lines);
    layout.pixelDimension = dimensionName(lat.group, dims[1], layout.pixels);
    layout.foundBy = how;
    return true;
}

bool findSwathLayout(int ncid, const std::string &variable, SwathLayout &layout)
{
    return detail::findSwathLayout(ncid, variable, "the file", layout);
}

bool findSwathLayout(const std::string &path, const std::string &variable, SwathLayout &layout)
{
    OpenNcFile file(path);
    return detail::findSwathLayout(file.id(), variable, path, layout);
}

// ---- the geolocation -------------------------------------------------------------------

struct KELVANE_HIDDEN SwathGeolocation::Impl {
    std::size_t lines = 0, pixels = 0;
    std::vector<std::uint32_t> slot;                   // per pixel: its place among those with a position
    std::vector<std::uint32_t> pixel;                  // per place: the pixel (ascending)
    std::vector<double> xyz;                           // per place: its unit vector
    GeoBox latitudes;                                  // north and south of the positions
    std::uint32_t highest = kNoSlot, lowest = kNoSlot; // the places nearest to each pole
    std::vector<bool> longitudeBins;                   // which longitude bins hold a position

    // The points of the tree: the unit vectors, by place.
    struct Cloud {
        const std::vector<double> *xyz;
        std::size_t kdtree_get_point_count() const { return xyz->size() / 3; }
        double kdtree_get_pt(std::uint32_t place, std::size_t k) const
        {
            return (*xyz)[place * std::size_t(3) + k];
        }
        template <class Box>
        bool kdtree_get_bbox(Box &) const
        {
            return false;
        }
    };
    using Tree =
        nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud, double, std::uint32_t>,
                                            Cloud, 3, std::uint32_t>;
    Cloud cloud{&xyz};
    // The index, built once by the first lookup that needs it (under `building`; the
    // others wait for it). std::call_once would do, but its instantiation exports a symbol
    // of this hidden class from the library.
    mutable std::mutex building;
    mutable std::unique_ptr<Tree> tree;
    mutable std::atomic<bool> treeBuilt{false};
    // The farthest any footprint reaches from its pixel centre, as a squared chord: a
    // position farther than that from every centre lies on no footprint, so footprint
    // lookups search no farther (positions off the swath then cost one descent of the tree).
    mutable double reach = kInfinity;

    // The nearest point: the lowest place among the nearest, its squared distance below
    // `limit` or equal to it.
    struct Nearest {
        double limit = kInfinity;
        double best = kInfinity;
        std::uint32_t place = kNoSlot;
        bool full() const { return place != kNoSlot; }
        double worstDist() const
        {
            const double bound = best == kInfinity ? limit : best + best * kPruneSlack;
            return std::nextafter(std::min(bound, limit), kInfinity);
        }
        bool addPoint(double distance, std::uint32_t at)
        {
            if (distance > limit) return true;
            if (distance < best || (distance == best && at < place)) {
                best = distance;
                place = at;
            }
            return true;
        }
    };

    const Tree &index() const
    {
        if (!treeBuilt.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(building);
            if (!treeBuilt.load(std::memory_order_relaxed)) {
                tree.reset(new Tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kLeafSize)));
                reach = footprintReach();
                treeBuilt.store(true, std::memory_order_release);
            }
        }
        return *tree;
    }

    void build(const double *lats, const double *lons)
    {
        const std::size_t count = lines * pixels;
        if (pixels != 0 && count / pixels != lines)
            throw GridSamplerError(GridSamplerError::Cause::Grid, "the swath has too many pixels");
        if (count >= kNoSlot)
            throw GridSamplerError(GridSamplerError::Cause::Grid,
                                   "the swath has " + std::to_string(count) + " pixels, more than 2^32 - 1");
        slot.assign(count, kNoSlot);
        longitudeBins.assign(detail::kLongitudeBins, false);
        latitudes.north = -kInfinity;
        latitudes.south = kInfinity;
        std::size_t places = 0;
        for (std::size_t k = 0; k < count; ++k) places += validPosition(lats[k], lons[k]);
        pixel.reserve(places);
        xyz.reserve(3 * places);
        for (std::size_t k = 0; k < count; ++k) {
            if (!validPosition(lats[k], lons[k])) continue;
            slot[k] = static_cast<std::uint32_t>(pixel.size());
            pixel.push_back(static_cast<std::uint32_t>(k));
            double v[3];
            detail::unitVectorOf(lats[k], lons[k], v);
            xyz.insert(xyz.end(), v, v + 3);
            // The pixels nearest to the poles: those of highest and lowest z (first among equals).
            if (highest == kNoSlot || v[2] > at(highest)[2]) highest = slot[k];
            if (lowest == kNoSlot || v[2] < at(lowest)[2]) lowest = slot[k];
            latitudes.north = std::max(latitudes.north, lats[k]);
            latitudes.south = std::min(latitudes.south, lats[k]);
            longitudeBins[static_cast<std::size_t>(detail::longitudeBin(lons[k]))] = true;
        }
    }

    const double *at(std::uint32_t place) const { return &xyz[place * std::size_t(3)]; }

    std::size_t nearestPixel(const double q[3], double limit) const
    {
        if (pixel.empty()) return npos;
        Nearest result;
        result.limit = limit;
        index().findNeighbors(result, q, nanoflann::SearchParams());
        return result.full() ? pixel[result.place] : npos;
    }

    // The local spacing of `k` along one direction (lines or pixels): half the step between
    // its neighbours, or the step to the one neighbour with a position; false without any.
    bool spacing(std::size_t k, bool alongLines, double d[3]) const
    {
        const std::size_t line = k / pixels, column = k % pixels;
        const std::size_t step = alongLines ? pixels : 1;
        const bool hasPrevious = alongLines ? line > 0 : column > 0;
        const bool hasNext = alongLines ? line + 1 < lines : column + 1 < pixels;
        const std::uint32_t previous = hasPrevious ? slot[k - step] : kNoSlot;
        const std::uint32_t next = hasNext ? slot[k + step] : kNoSlot;
        const double *centre = at(slot[k]);
        const double *a = previous != kNoSlot ? at(previous) : centre;
        const double *b = next != kNoSlot ? at(next) : centre;
        const double scale = previous != kNoSlot && next != kNoSlot ? 0.5 : 1.0;
        for (int i = 0; i < 3; ++i) d[i] = (b[i] - a[i]) * scale;
        return dot(d, d) > 0;
    }

    // An upper bound of footprintReach's squared chord: the footprint is at most
    // kFootprintMargin / 2 of each spacing along it and across it, and sqrt(2) covers a
    // footprint of one direction (as far across as along).
    double footprintReach() const
    {
        double widest = 0;
        for (const std::uint32_t k : pixel) {
            double a[3], c[3];
            const double along = spacing(k, true, a) ? std::sqrt(dot(a, a)) : 0;
            const double across = spacing(k, false, c) ? std::sqrt(dot(c, c)) : 0;
            widest = std::max(widest, (along + across) * std::sqrt(2.0) * 0.5 * SwathGeolocation::kFootprintMargin);
        }
        return widest * widest * (1 + 1e-9);
    }

    // Where q lies from pixel k in units of its local spacing along lines (alpha) and along
    // pixels (beta), and whether that is within the footprint. `both` says whether both
    // directions had a spacing (only then are alpha and beta both meaningful).
    bool footprint(std::size_t k, const double q[3], double &alpha, double &beta, bool &both) const
    {
        const double *p = at(slot[k]);
        const double r[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        double a[3], c[3];
        const bool hasA = spacing(k, true, a), hasC = spacing(k, false, c);
        const double limit = 0.5 * SwathGeolocation::kFootprintMargin;
        alpha = beta = 0;
        both = false;
        if (hasA && hasC) {
            const double aa = dot(a, a), ac = dot(a, c), cc = dot(c, c), ar = dot(a, r), cr = dot(c, r);
            const double det = aa * cc - ac * ac;
            if (det > 1e-12 * aa * cc) {
                alpha = (ar * cc - cr * ac) / det;
                beta = (aa * cr - ac * ar) / det;
                both = true;
                return std::fabs(alpha) <= limit && std::fabs(beta) <= limit;
            }
        }
        if (!hasA && !hasC) return dot(r, r) == 0;
        // One direction: within the spacing of that one, along it and across it.
        const double *d = hasA ? a : c;
        const double dd = dot(d, d), t = dot(d, r) / dd;
        const double across[3] = {r[0] - t * d[0], r[1] - t * d[1], r[2] - t * d[2]};
        (hasA ? alpha : beta) = t;
        return std::fabs(t) <= limit && dot(across, across) <= limit * limit * dd;
    }

    // Whether all eight neighbours of pixel k have positions: a position nearer to k than to
    // any other pixel then lies among k's neighbours, on the swath, even where the swath is so
    // skewed that it lies outside k's footprint measured along and across track.
    bool surrounded(std::size_t k) const
    {
        const std::size_t line = k / pixels, column = k % pixels;
        if (line == 0 || column == 0 || line + 1 >= lines || column + 1 >= pixels) return false;
        for (std::size_t l = line - 1; l <= line + 1; ++l)
            for (std::size_t c = column - 1; c <= column + 1; ++c)
                if (slot[l * pixels + c] == kNoSlot) return false;
        return true;
    }

    // Bilinear coordinates (s along lines, t along pixels) of q in the quadrilateral whose
    // first corner is (line, column); false when a corner lacks a position or q is outside it.
    bool inQuad(std::size_t line, std::size_t column, const double q[3], std::size_t corners[4],
                double weights[4]) const
    {
        if (line + 1 >= lines || column + 1 >= pixels) return false;
        const std::size_t k = line * pixels + column;
        const std::size_t ks[4] = {k, k + pixels, k + 1, k + pixels + 1};
        const double *p[4];
        for (int i = 0; i < 4; ++i) {
            if (slot[ks[i]] == kNoSlot) return false;
            p[i] = at(slot[ks[i]]);
        }
        // Gauss-Newton on the part of B(s, t) - q across q (B then points the way q does).
        double s = 0.5, t = 0.5;
        for (int step = 0; step < kInverseSteps; ++step) {
            double b[3], bs[3], bt[3];
            for (int i = 0; i < 3; ++i) {
                b[i] = (1 - s) * (1 - t) * p[0][i] + s * (1 - t) * p[1][i] + (1 - s) * t * p[2][i] + s * t * p[3][i];
                bs[i] = (1 - t) * (p[1][i] - p[0][i]) + t * (p[3][i] - p[2][i]);
                bt[i] = (1 - s) * (p[2][i] - p[0][i]) + s * (p[3][i] - p[1][i]);
            }
            const double bq = dot(b, q), sq = dot(bs, q), tq = dot(bt, q);
            double r[3], js[3], jt[3];
            for (int i = 0; i < 3; ++i) {
                r[i] = b[i] - bq * q[i];
                js[i] = bs[i] - sq * q[i];
                jt[i] = bt[i] - tq * q[i];
            }
            const double ss = dot(js, js), st = dot(js, jt), tt = dot(jt, jt);
            const double det = ss * tt - st * st;
            if (!(det > 0)) return false;
            const double gs = dot(js, r), gt = dot(jt, r);
            const double ds = (gs * tt - gt * st) / det, dt = (ss * gt - st * gs) / det;
            s -= ds;
            t -= dt;
            if (std::fabs(ds) + std::fabs(dt) < 1e-14) break;
        }
        if (!(s >= -kInsideSlack && s <= 1 + kInsideSlack && t >= -kInsideSlack && t <= 1 + kInsideSlack))
            return false;
        s = std::min(1.0, std::max(0.0, s));
        t = std::min(1.0, std::max(0.0, t));
        std::copy(ks, ks + 4, corners);
        weights[0] = (1 - s) * (1 - t);
        weights[1] = s * (1 - t);
        weights[2] = (1 - s) * t;
        weights[3] = s * t;
        return true;
    }
};

SwathGeolocation::SwathGeolocation(const double *lats, const double *lons, std::size_t lines, std::size_t pixels)
    : impl_(new Impl)
{
    impl_->lines = lines;
    impl_->pixels = pixels;
    impl_->build(lats, lons);
}

void readSwathPositions(const std::string &path, const SwathLayout &layout, std::vector<double> &lats,
                        std::vector<double> &lons)
{
    auto file = std::make_shared<OpenNcFile>(path);
    const std::size_t count = layout.lines * layout.pixels;
    std::vector<double> *values[2] = {&lats, &lons};
    const std::string *names[2] = {&layout.latitude, &layout.longitude};
    for (int k = 0; k < 2; ++k) {
        GridSlice slice;
        detail::findVariable(file->id(), *names[k], path, slice);
        slice.start = {0, 0};
        slice.majorDim = 0;
        slice.minorDim = 1;
        GridDescription unused;
        unused.variable = *names[k];
        values[k]->resize(count);
        detail::makeValueReader(file, slice, unused)->read(0, layout.lines, 0, layout.pixels, values[k]->data());
    }
}

SwathGeolocation::SwathGeolocation(const std::string &path, const SwathLayout &layout) : impl_(new Impl)
{
    std::vector<double> lats, lons;
    readSwathPositions(path, layout, lats, lons);
    impl_->lines = layout.lines;
    impl_->pixels = layout.pixels;
    impl_->build(lats.data(), lons.data());
}

SwathGeolocation::~SwathGeolocation() = default;
SwathGeolocation::SwathGeolocation(SwathGeolocation &&) noexcept = default;
SwathGeolocation &SwathGeolocation::operator=(SwathGeolocation &&) noexcept = default;

std::size_t SwathGeolocation::lines() const
{
    return impl_->lines;
}

std::size_t SwathGeolocation::pixels() const
{
    return impl_->pixels;
}

std::size_t SwathGeolocation::positioned() const
{
    return impl_->pixel.size();
}

bool SwathGeolocation::hasPosition(std::size_t pixel) const
{
    return pixel < impl_->slot.size() && impl_->slot[pixel] != kNoSlot;
}

const double *SwathGeolocation::vector(std::size_t pixel) const
{
    static const double none[3] = {kNaN, kNaN, kNaN};
    return hasPosition(pixel) ? impl_->at(impl_->slot[pixel]) : none;
}

bool SwathGeolocation::position(std::size_t pixel, double &lat, double &lon) const
{
    if (!hasPosition(pixel)) return false;
    const double *v = vector(pixel);
    lat = std::atan2(v[2], std::hypot(v[0], v[1])) / detail::kRadiansPerDegree;
    lon = std::atan2(v[1], v[0]) / detail::kRadiansPerDegree;
    return true;
}

GeoBox SwathGeolocation::extent() const
{
    GeoBox box{kNaN, kNaN, kNaN, kNaN};
    if (impl_->pixel.empty()) return box;
    box.north = impl_->latitudes.north;
    box.south = impl_->latitudes.south;
    // A pole lies on the swath when it lies in the footprint of its nearest pixel.
    double alpha, beta;
    bool both;
    const double north[3] = {0, 0, 1}, south[3] = {0, 0, -1};
    const bool northPole = impl_->footprint(impl_->pixel[impl_->highest], north, alpha, beta, both);
    const bool southPole = impl_->footprint(impl_->pixel[impl_->lowest], south, alpha, beta, both);
    if (northPole) box.north = kPole;
    if (southPole) box.south = -kPole;
    const double cut = detail::widestGapMiddle(impl_->longitudeBins);
    if (northPole || southPole || std::isnan(cut)) {
        box.west = -180.0;
        box.east = 180.0;
        return box;
    }
    // Longitudes measured east from the middle of the gap: the box runs from their least to
    // their greatest.
    double least = kInfinity, greatest = -kInfinity;
    for (std::uint32_t place = 0; place < impl_->pixel.size(); ++place) {
        const double *v = impl_->at(place);
        double east = std::atan2(v[1], v[0]) / detail::kRadiansPerDegree - cut;
        east -= 360.0 * std::floor(east / 360.0);
        least = std::min(least, east);
        greatest = std::max(greatest, east);
    }
    box.west = detail::normalisedLongitude(cut + least);
    box.east = box.west + (greatest - least);
    return box;
}

std::size_t SwathGeolocation::nearest(double lat, double lon) const
{
    if (!(std::fabs(lat) <= kPole) || !std::isfinite(lon)) return npos;
    double q[3];
    unitVector(lat, lon, q);
    return impl_->nearestPixel(q, kInfinity);
}

std::size_t SwathGeolocation::pixelAt(double lat, double lon) const
{
    if (!(std::fabs(lat) <= kPole) || !std::isfinite(lon) || impl_->pixel.empty()) return npos;
    double q[3], alpha, beta;
    bool both;
    unitVector(lat, lon, q);
    impl_->index(); // and the footprints' reach
    const std::size_t k = impl_->nearestPixel(q, impl_->reach);
    return k != npos && (impl_->footprint(k, q, alpha, beta, both) || impl_->surrounded(k)) ? k : npos;
}

void SwathGeolocation::pixelsAt(const double *lats, const double *lons, std::size_t count, std::size_t *pixels) const
{
    for (std::size_t i = 0; i < count; ++i) pixels[i] = pixelAt(lats[i], lons[i]);
}

std::size_t SwathGeolocation::nearestWithin(double lat, double lon, double radiusMetres) const
{
    if (!(std::fabs(lat) <= kPole) || !std::isfinite(lon) || !(radiusMetres >= 0)) return npos;
    double q[3];
    unitVector(lat, lon, q);
    return impl_->nearestPixel(q, detail::squaredChordOf(radiusMetres / kEarthRadiusMetres));
}

bool SwathGeolocation::surrounding(double lat, double lon, std::size_t corners[4], double weights[4]) const
{
    const std::size_t k = nearest(lat, lon);
    if (k == npos) return false;
    double q[3], alpha, beta;
    bool both;
    unitVector(lat, lon, q);
    const bool withinFootprint = impl_->footprint(k, q, alpha, beta, both);
    if (!both || !(withinFootprint || impl_->surrounded(k))) return false;
    const std::size_t line = k / impl_->pixels, column = k % impl_->pixels;
    // The quadrilateral on the side the position lies first, then the others around the pixel.
    const std::size_t firstLine = alpha >= 0 ? line : line - 1, firstColumn = beta >= 0 ? column : column - 1;
    const std::size_t otherLine = alpha >= 0 ? line - 1 : line, otherColumn = beta >= 0 ? column - 1 : column;
    const std::size_t tries[4][2] = {
        {firstLine, firstColumn}, {otherLine, firstColumn}, {firstLine, otherColumn}, {otherLine, otherColumn}};
    for (const auto &quad : tries)
        if (quad[0] < impl_->lines && quad[1] < impl_->pixels && impl_->inQuad(quad[0], quad[1], q, corners, weights))
            return true;
    return false;
}

std::size_t SwathGeolocation::bytesFor(std::size_t pixelCount)
{
    // slot, place and vector per pixel, the tree's order of places and its nodes.
    return pixelCount * (2 * sizeof(std::uint32_t) + 3 * sizeof(double) + sizeof(std::uint32_t)) +
           pixelCount / kLeafSize * 2 * 64;
}

std::size_t SwathGeolocation::bytes() const
{
    const std::size_t held = impl_->slot.size() * sizeof(std::uint32_t) +
                             impl_->pixel.size() * sizeof(std::uint32_t) + impl_->xyz.size() * sizeof(double);
    return impl_->treeBuilt ? bytesFor(impl_->slot.size()) : held;
}

namespace detail {

std::vector<double> readSwathValues(const std::shared_ptr<OpenNcFile> &file, const SwathLayout &layout,
                                    const GridSamplerOptions &options, GridDescription &description)
{
    const GridSlice slice = findSwathSlice(file->id(), layout, options, description);
    std::unique_ptr<ValueReader> reader = makeValueReader(file, slice, description);
    const std::size_t lines = layout.lines, pixels = layout.pixels, count = lines * pixels;
    std::vector<double> values(count);
    const bool byLine = description.latitudeFirst;
    reader->read(0, byLine ? lines : pixels, 0, byLine ? pixels : lines, values.data());
    if (byLine) return values;
    std::vector<double> ordered(count); // stored pixel by pixel: into line order
    for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t l = 0; l < lines; ++l) ordered[l * pixels + p] = values[p * lines + l];
    return ordered;
}

} // namespace detail
} // namespace kelvane
