// region_mask: region codes of a netCDF region mask at latitude/longitude positions, answered
// from memory, one at a time or in bulk.
//
// A RegionMask reads a mask as get_georegion (geo_region.h) reads it and gives the same
// answers, but holds the mask's cells in memory instead of reading one byte per lookup, takes
// a mask variable of any name, and lets a process hold as many masks as it likes. A mask is a
// signed-byte variable of two dimensions, latitude first and longitude second, each with a
// coordinate variable of the dimension's name (1-D, numeric, evenly spaced, ascending or
// descending, at least two values; only the first two and the last are read). A position is
// answered with the code of the nearest cell, halves going to the larger index, when it lies
// within the mask's bounds (inclusive): the outer edges of the outermost cells, each replaced
// by the global attribute "geospatial_lat_min", "geospatial_lat_max", "geospatial_lon_min" or
// "geospatial_lon_max" of the file when it has one; otherwise, or for NaN, with 0. A longitude
// outside the longitude bounds is tried one turn (360 degrees) east, then one turn west.
//
// The codes are the stored bytes, as get_georegion reads them. A mask packed with
// scale_factor or add_offset gives the physical values instead, as netCDF4-python reads them
// (physical_values.h): a masked value (fill, missing_value, outside the valid range) gives 0,
// and a value that is not an integer from -128 to 127 is refused.
#ifndef KELVANE_REGION_MASK_H
#define KELVANE_REGION_MASK_H

#include "export.h"

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvane {

// Thrown for a mask that cannot be used and for a failed read; the message names the file and
// says what is wrong, the cause tells the kinds apart. An Error (error.h) of the category
// KELVANE_FAILURE_REGION_MASK, as get_georegion's failures.
class KELVANE_API RegionMaskError : public Error {
public:
    enum class Cause {
        File,     // netCDF cannot open or read the file
        Variable, // no such mask variable (or group on its path), or no coordinate variable
        Layout,   // the mask is not usable: type, dimensions, spacing, bounds
    };
    RegionMaskError(Cause cause, const std::string &message)
        : Error(message, KELVANE_FAILURE_REGION_MASK), cause_(cause)
    {}
    Cause cause() const noexcept { return cause_; }

private:
    Cause cause_;
};

// Construction settings.
struct KELVANE_API RegionMaskOptions {
    // The mask variable: a name in the root group, or a full path ("masks/basins").
    std::string variable = "georegion";
    // Bytes of mask cells held in memory (one byte per cell): a mask of at most this size is
    // read whole at construction and the file closed; a larger one is read on demand in
    // tiles kept in a cache of at most this size, as the grid sampler does (grid_sampler.h).
    std::size_t memoryBudget = std::size_t(256) << 20;
};

// One region mask. Not copyable; movable.
//
// Thread safety (README): once constructed, every const member may run concurrently.
class KELVANE_API RegionMask {
public:
    // Opens `path` read-only and reads the mask named in `options`. Throws RegionMaskError
    // when the file cannot be opened or read (File), the variable or a coordinate variable is
    // missing (Variable), or the mask is not a signed-byte (latitude, longitude) variable with
    // usable coordinates, bounds and packing (Layout); the message says which and what was
    // found. (A tiled packed mask refuses a value that is not a code when it reads its tile.)
    explicit RegionMask(const std::string &path, const RegionMaskOptions &options = RegionMaskOptions());
    ~RegionMask();
    RegionMask(RegionMask &&) noexcept;
    RegionMask &operator=(RegionMask &&) noexcept;
    RegionMask(const RegionMask &) = delete;
    RegionMask &operator=(const RegionMask &) = delete;

    // The code at (lat, lon) in degrees, -128 to 127; 0 outside the bounds or for NaN. For a
    // position given in single precision, the answer of get_georegion on the same mask.
    // Throws RegionMaskError when a tile cannot be read (File) or holds a packed value that is
    // not a code (Layout).
    int lookup(double lat, double lon) const;

    // The codes at `count` positions lats[i], lons[i], written into codes[i]. The caller owns
    // the arrays. Throws as lookup does; the positions answered before keep their codes.
    void lookupMany(const double *lats, const double *lons, std::size_t count, std::int8_t *codes) const;
    void lookupMany(const float *lats, const float *lons, std::size_t count, std::int8_t *codes) const;

    // The mask's shape (latitudes, longitudes) and bounds in degrees.
    std::size_t rows() const;
    std::size_t columns() const;
    double latitudeMin() const;
    double latitudeMax() const;
    double longitudeMin() const;
    double longitudeMax() const;

    // Whether the codes are the physical values of a packed mask.
    bool packed() const;
    // False: every cell was read at construction; true: cells are read in tiles on demand.
    bool tiled() const;
    // Bytes of mask cells held now: the whole mask, or the tiles in the cache.
    std::size_t cachedBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kelvane

#endif // KELVANE_REGION_MASK_H
