// swath: the positions of a satellite swath (2-D latitude and longitude beside the data, lines
// along track by pixels across it) and lookups on them: the nearest pixel, whether a position
// lies on the swath, the nearest pixel within a radius, and the four pixels around a position.
//
// Distances are measured between points on the unit sphere (chord lengths of unit vectors),
// which order positions as great-circle distances do, so that the poles and the 180-degree
// meridian need no special cases. Every nearest-pixel answer is the one a brute-force search
// over all pixels with a position gives with the same distances (unitVector below), ties
// going to the lower pixel index (line * pixels + pixel). The search goes through a k-d tree
// of the unit vectors (nanoflann), built once per swath on the first lookup that needs it.
// Thread safety (README): unitVector and the lookups of a built SwathGeolocation may run concurrently.
#ifndef KELVANE_SWATH_H
#define KELVANE_SWATH_H

#include "export.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

// Mean radius of the Earth (IUGG), the sphere on which radii in metres are measured.
constexpr double kEarthRadiusMetres = 6371008.8;

// The point on the unit sphere of a latitude and longitude in degrees: x towards (0, 0), y
// towards (0, 90), z towards the north pole. The one formula behind every distance here.
KELVANE_API void unitVector(double lat, double lon, double out[3]);

// A latitude/longitude box. `east` >= `west`; a box across the 180-degree meridian continues
// its longitudes past 180 (west 170, east 190), as the grid sampler's axes do.
struct KELVANE_API GeoBox {
    double north = 0, south = 0, east = 0, west = 0;
};

// Where a swath variable's positions are.
struct KELVANE_API SwathLayout {
    std::string variable; // full path of the variable ("geophysical_data/chlor_a")
    std::string latitude; // full paths of its 2-D latitude and longitude variables
    std::string longitude;
    std::string lineDimension;  // the geolocation's first dimension (along track) ...
    std::string pixelDimension; // ... and its second (across track)
    std::size_t lines = 0, pixels = 0;
    std::string foundBy; // how: "coordinates attribute", "navigation_data", "units or standard_name"
};

// Whether `variable` (full path, leading "/" optional) of the file `path` is a swath, and where
// its positions are: a 2-D latitude and a 2-D longitude variable on two of its dimensions,
// found (in this order) through its CF `coordinates` attribute (names relative to its group,
// searched upwards, or paths, absolute or relative with ".."; each taken as latitude or
// longitude by its units or standard_name, else by a name holding "lat" or "lon"), the product layout
// (navigation_data/latitude and navigation_data/longitude), or any 2-D variables of the file
// whose units (degrees_north, degrees_east, ...) or standard_name say latitude and longitude.
// Returns false when the variable is not a swath. Throws GridSamplerError (grid_sampler.h)
// of cause File when the file cannot be opened, Variable when there is no such variable.
KELVANE_API bool findSwathLayout(const std::string &path, const std::string &variable, SwathLayout &layout);

// The same on an open netCDF file or group id.
KELVANE_API bool findSwathLayout(int ncid, const std::string &variable, SwathLayout &layout);

// Reads the latitudes and longitudes of `layout` from `path` as physical values (fill,
// missing and out-of-valid-range values NaN, packing applied), line by line, into `lats` and
// `lons` (resized to lines x pixels). Throws GridSamplerError (File) when they cannot be
// read, (Grid) when they are not numeric.
KELVANE_API void readSwathPositions(const std::string &path, const SwathLayout &layout, std::vector<double> &lats,
                                    std::vector<double> &lons);

// The positions of one swath and the lookups on them. Immutable once built (the index is built
// once, by the first lookup that needs it). Movable, not copyable.
class KELVANE_API SwathGeolocation {
public:
    // "No pixel".
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Reads the latitudes and longitudes of `layout` from `path`, as physical values (fill,
    // missing and out-of-valid-range values masked, packing applied). A pixel whose latitude or
    // longitude is masked, not finite, a latitude beyond +-90 or a longitude beyond +-360 has
    // no position. Throws GridSamplerError (File) when they cannot be read, (Grid) when they
    // are not numeric.
    SwathGeolocation(const std::string &path, const SwathLayout &layout);

    // From positions in memory: `lines` x `pixels` latitudes and longitudes in degrees, line by
    // line (copied). Invalid positions as above.
    SwathGeolocation(const double *lats, const double *lons, std::size_t lines, std::size_t pixels);

    ~SwathGeolocation();
    SwathGeolocation(SwathGeolocation &&) noexcept;
    SwathGeolocation &operator=(SwathGeolocation &&) noexcept;
    SwathGeolocation(const SwathGeolocation &) = delete;
    SwathGeolocation &operator=(const SwathGeolocation &) = delete;

    std::size_t lines() const;
    std::size_t pixels() const;
    // Pixels with a position.
    std::size_t positioned() const;
    bool hasPosition(std::size_t pixel) const;
    // The position of `pixel` (index line * pixels() + pixel) as read; false when it has none.
    bool position(std::size_t pixel, double &lat, double &lon) const;
    // The unit vector of `pixel` (three values, all NaN when it has no position).
    const double *vector(std::size_t pixel) const;

    // The smallest box that holds every pixel centre with a position: across the 180-degree
    // meridian when that box is narrower, the whole circle of longitudes (-180 to 180) when a
    // pole lies inside the swath or the pixels leave no gap of longitudes. All NaN when no
    // pixel has a position.
    GeoBox extent() const;

    // The pixel whose centre is nearest to (lat, lon) in degrees; npos when no pixel has a
    // position or the position is not finite. Latitudes beyond +-90 are not positions (npos).
    std::size_t nearest(double lat, double lon) const;

    // The nearest pixel when the position lies within its footprint, else npos. The
    // footprint of a pixel reaches half way to its neighbours along and across track (measured
    // in the local directions of the swath, which may be skewed), times kFootprintMargin; a
    // pixel without neighbours with positions along one direction uses the spacing of the
    // other, and one without any only its own centre. A pixel whose eight neighbours all have
    // positions also takes every position nearer to it than to any other pixel (in a skewed
    // swath such positions may lie beyond its footprint, yet between its neighbours).
    std::size_t pixelAt(double lat, double lon) const;
    static constexpr double kFootprintMargin = 1.5;

    // pixelAt for `count` positions into pixels[count] (arrays of the caller).
    void pixelsAt(const double *lats, const double *lons, std::size_t count, std::size_t *pixels) const;

    // The nearest pixel whose centre lies within `radiusMetres` (great-circle distance on the
    // sphere of kEarthRadiusMetres) of the position, else npos.
    std::size_t nearestWithin(double lat, double lon, double radiusMetres) const;

    // The four pixel centres around a position on the swath and their bilinear weights:
    // corners[0..3] are (line, pixel), (line + 1, pixel), (line, pixel + 1), (line + 1,
    // pixel + 1) of the quadrilateral that holds it, weights the position's bilinear
    // coordinates in it (summing to one). False when the position is off the swath or one of
    // the four has no position (at the swath's edges, for example).
    bool surrounding(double lat, double lon, std::size_t corners[4], double weights[4]) const;

    // Bytes held: positions, and the index once built.
    std::size_t bytes() const;
    // Bytes a swath of `pixelCount` pixels holds with its index built.
    static std::size_t bytesFor(std::size_t pixelCount);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kelvane

#endif // KELVANE_SWATH_H
