// swath_bin: swath pixels onto a regular latitude/longitude grid, one granule or many: the
// mean, count and standard deviation of the pixels whose centres fall in each cell, or the
// value of the pixel nearest to each cell centre within a radius; and the CF grid file of
// the result.
// Thread safety (README): the grid computations may run concurrently, and binners one per thread.
#ifndef KELVANE_SWATH_BIN_H
#define KELVANE_SWATH_BIN_H

#include "export.h"

#include "swath.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {

// A regular grid of `rows` x `columns` cells of `resolution` degrees whose edges are whole
// multiples of the resolution: rows from the south, columns from the west. Cells are
// half-open: the south and west edges belong to a cell, the north and east ones to the next
// (the north pole, the one position beyond every edge, belongs to the last row of a grid
// that reaches it). Longitudes continue past 180 on a grid across the 180-degree meridian.
struct KELVANE_API BinGrid {
    double resolution = 0;
    long long firstRow = 0;    // the south edge is firstRow * resolution
    long long firstColumn = 0; // the west edge is firstColumn * resolution
    std::size_t rows = 0, columns = 0;

    // Edge k (0 to rows, 0 to columns) and the centre of cell k, in degrees.
    double latitudeEdge(long long k) const;
    double longitudeEdge(long long k) const;
    double latitude(std::size_t row) const;
    double longitude(std::size_t column) const;
    // The columns go round the globe.
    bool global() const;
    // The cell that holds a position (any longitude convention); false outside the grid.
    bool cellOf(double lat, double lon, std::size_t &row, std::size_t &column) const;
};

// The grid of `resolution` degrees that covers `box` (east >= west, continued past 180),
// its edges moved out to whole multiples of the resolution, the north and east edges past
// the box's own when these lie on a multiple (so that a pixel on them falls inside), within
// the poles; the whole circle of longitudes from -180 when the box spans 360 degrees or
// more. Throws std::invalid_argument for a resolution that is not positive and finite, or
// divides the globe into more cells than a size_t counts, and for a box that is not finite.
KELVANE_API BinGrid binGridFor(const GeoBox &box, double resolution);

// The smallest box that holds every box of `boxes` (each east >= west), across the
// 180-degree meridian when that is narrower. Boxes that are not finite are left out; all NaN
// when none is left.
KELVANE_API GeoBox enclosingBox(const std::vector<GeoBox> &boxes);

enum class BinMethod {
    Mean,    // mean, count and standard deviation of the pixels whose centres fall in a cell
    Nearest, // the value of the pixel nearest to the cell's centre within the radius
};

struct KELVANE_API BinOptions {
    BinMethod method = BinMethod::Mean;
    double radiusMetres = 5000; // Nearest: great-circle distance on the sphere of kEarthRadiusMetres
    // Index of each dimension of the variables besides lines and pixels (as GridSamplerOptions).
    std::map<std::string, std::size_t> fixedIndices;
};

// What a variable's binned values are taken from: its name in the output and attributes.
struct KELVANE_API BinnedVariable {
    std::string path;                          // full path in the granules ("geophysical_data/chlor_a")
    std::string name;                          // the last part of the path ("chlor_a")
    std::string units, longName, standardName; // from the first granule that has them
};

// Accumulates granules onto rows [rowBegin, rowEnd) of a grid (a band; the whole grid by
// default). Every pixel weighs one, so that the result does not depend on the order of the
// granules (beyond rounding in Mean; Nearest breaks exact ties of distance by the pixel
// index within a granule and then by the granule added first), and a granule added twice
// counts twice.
class KELVANE_API SwathBinner {
public:
    // Throws std::invalid_argument for no variables, two with the same name, a band outside
    // the grid, or a radius that is not positive and finite for Nearest.
    SwathBinner(const BinGrid &grid, const std::vector<std::string> &variables, const BinOptions &options,
                std::size_t rowBegin = 0, std::size_t rowEnd = static_cast<std::size_t>(-1));
    ~SwathBinner();
    SwathBinner(SwathBinner &&) noexcept;
    SwathBinner &operator=(SwathBinner &&) noexcept;

    // Reads every variable of the granule at `path` with its positions (physical values: fills
    // and invalid positions left out) and adds its pixels. Throws GridSamplerError
    // (grid_sampler.h) when the file cannot be read, a variable is missing or not a swath.
    // With `threads` above 1, Nearest searches the pixels in that many threads, each but
    // this one with a band's values and distances of its own (16 bytes per cell), merged in
    // pixel order: the result is the one of a single thread. The reading stays on the
    // caller's thread.
    void addGranule(const std::string &path, unsigned threads = 1);

    // Adds `count` pixels of variable `variable` held in memory, in pixel order (positions in
    // degrees; an invalid position is left out, and so is a NaN value in Mean).
    void addPixels(std::size_t variable, const double *lats, const double *lons, const double *values,
                   std::size_t count);

    // Adds another binner's pixels: the same grid, band, variables and method.
    // Throws std::invalid_argument when they differ.
    void merge(const SwathBinner &other);

    const BinGrid &grid() const;
    std::size_t rowBegin() const;
    std::size_t rowEnd() const;
    const std::vector<BinnedVariable> &variables() const;
    BinMethod method() const;

    // Per cell of the band (row by row, rows from rowBegin), for variable v. Mean: the number
    // of pixels, their sum and sum of squares. Nearest: the value (NaN for none) and the
    // squared chord distance on the unit sphere to the chosen pixel (infinite for none).
    const std::vector<std::int32_t> &counts(std::size_t v) const;
    const std::vector<double> &sums(std::size_t v) const;
    const std::vector<double> &sumSquares(std::size_t v) const;
    const std::vector<double> &nearestValues(std::size_t v) const;
    const std::vector<double> &nearestDistances(std::size_t v) const;

    // Mean and population standard deviation of cell k of variable v; NaN without pixels.
    // For Nearest the mean is the nearest value and the deviation NaN.
    double mean(std::size_t v, std::size_t k) const;
    double stddev(std::size_t v, std::size_t k) const;

    // Bytes a band of `cells` cells takes per variable.
    static std::size_t bytesPerCell(BinMethod method);

private:
    void addInThreads(std::size_t variable, const double *lats, const double *lons, const double *values,
                      std::size_t count, unsigned threads);
    void mergeVariable(std::size_t variable, const SwathBinner &other, std::size_t otherVariable);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The CF grid file of binned variables, written band by band: lat and lon (cell centres,
// degrees_north and degrees_east, with lat_bnds and lon_bnds), and per variable NAME
// (float32 mean, or nearest value, _FillValue netCDF's default float fill, its units,
// long_name, standard_name), and for Mean NAME_count (int32, pixels per cell) and
// NAME_stddev (float32, population standard deviation, the same fill). Throws kelvane::Error
// (error.h) naming the file when netCDF fails.
class KELVANE_API BinnedFile {
public:
    // Creates `path` (netCDF-4, replacing any file there) for `grid` and the variables.
    // `sources` are listed in the global attribute `source`.
    BinnedFile(const std::string &path, const BinGrid &grid, const std::vector<BinnedVariable> &variables,
               BinMethod method, const std::vector<std::string> &sources);
    ~BinnedFile();
    BinnedFile(const BinnedFile &) = delete;
    BinnedFile &operator=(const BinnedFile &) = delete;

    // Writes the band of `binner` (its variables' attributes too, from the first band).
    void write(const SwathBinner &binner);
    // Closes the file; throws as above when that fails.
    void close();

private:
    int ncid_ = -1;
    std::string path_;
    std::vector<int> ids_; // per variable: value, count, stddev (count and stddev -1 for Nearest)
    bool attributesWritten_ = false;
};

} // namespace kelvane

#endif // KELVANE_SWATH_BIN_H
