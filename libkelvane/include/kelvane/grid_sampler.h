// grid_sampler: values of a gridded netCDF variable at latitude/longitude positions, one at a
// time or in bulk (nearest cell, bilinear between cell centres, edge-weighted interpolation).
//
// A GridSampler opens one variable of a netCDF file by its full path, finds its latitude and
// longitude axes by CF conventions, fixes every other dimension at a given index, and answers
// positions with physical values: scale_factor/add_offset applied, _FillValue, missing_value
// and valid_min/valid_max/valid_range masked in the stored domain first, _Unsigned honoured
// (as netCDF4-python's automatic masking and scaling does). A position without a value gives
// NaN together with a status. A grid within the memory budget is read whole at construction;
// a larger one is read on demand in chunk-aligned tiles kept in a bounded cache.
//
// A variable whose positions are a swath's 2-D latitude and longitude (swath.h:
// findSwathLayout) is sampled on the swath: Nearest takes the nearest pixel when the
// position lies within its footprint, Bilinear weights the four surrounding pixel centres
// when all four have a position and a value (else NaN, NoValue); positions off the swath are
// OffGrid. The swath is held whole, its positions indexed once at construction.
#ifndef KELVANE_GRID_SAMPLER_H
#define KELVANE_GRID_SAMPLER_H

#include "export.h"

#include "error.h"
#include "swath.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane {

// How a position becomes a value.
enum class SampleMethod {
    // The value of the cell that contains the position. A position on the boundary between
    // two cells takes the cell east (or north) of it; one on the grid's outer edge takes the
    // outermost cell.
    Nearest,
    // Bilinear between the four surrounding cell centres, weighted as GDAL and scipy's
    // RegularGridInterpolator do. Neighbours without a value are left out and the weights of
    // the rest scaled up to one; between the outermost centres and the grid's edge the value
    // of the nearest centre along that axis is taken.
    Bilinear,
    // The edge-weighted interpolation of interp_gridvar (nc_gridutils.h): the cell holding
    // the position and the cells one row and one column further, weighted by the position's
    // distance from the cell's lower edges (a cell's centre takes a quarter of each). The
    // position is rounded to single precision first, as interp_gridvar takes it. Gives
    // interp_gridvar's value wherever that has all four neighbours with values; neighbours
    // without a value are left out as in Bilinear. Grids only: a swath refuses it.
    Edge,
};

// What a lookup found.
enum class SampleStatus : std::uint8_t {
    Value = 0,   // a value
    OffGrid = 1, // the position is NaN, infinite, outside the grid, or beyond a pole (but
                 // Edge reflects a latitude beyond a pole, as interp_gridvar does)
    NoValue = 2, // on the grid, but masked (fill, missing or out of the valid range)
};

// Thrown for a file, variable or grid that cannot be sampled, and for a failed read; its
// cause tells the kinds apart (for a caller that tries several names, for example). An Error
// (error.h) without a category.
class KELVANE_API GridSamplerError : public Error {
public:
    enum class Cause {
        File,     // netCDF cannot open or read the file
        Variable, // no such variable (or group on its path)
        Grid,     // the variable is not a usable grid: type, axes, spacing
        Index,    // a fixed index missing, out of range, or for no such dimension
    };
    GridSamplerError(Cause cause, const std::string &what) : Error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// One axis of the grid: regularly spaced cell centres.
struct KELVANE_API GridAxis {
    std::string dimension;  // name of the variable's dimension along this axis
    std::string coordinate; // full path of its coordinate variable; empty when the axis comes
                            // from the global attributes lower_lat/upper_lat, left_lon/right_lon
    std::size_t count = 0;  // number of cells
    double first = 0;       // centre of cell 0 (longitudes continued across 180: may exceed it)
    double step = 0;        // signed spacing from one centre to the next
    bool global = false;    // latitude: covers 180 degrees or more; longitude: covers 360
                            // degrees or more, so that positions wrap at its seam (judged
                            // within `rounding` of each outermost centre)
    double rounding = 0;    // degrees that a stored coordinate may lie off the grid's own, by
                            // the rounding of its stored type (a float's last place, for
                            // float coordinates or attributes; 0 for integers): positions
                            // this close to a cell boundary count as on it

    // Lowest and highest outer cell edge (half a step beyond the outermost centres).
    double lowerEdge() const;
    double upperEdge() const;
};

// What the sampler reads: the variable, its grid and its attributes.
struct KELVANE_API GridDescription {
    std::string path;                                // the file
    std::string variable;                            // full path of the variable ("geophysical_data/sst")
    std::vector<std::string> dimensions;             // the variable's dimension names, in its order
    std::vector<std::size_t> shape;                  // their lengths
    std::map<std::string, std::size_t> fixedIndices; // every other dimension and its index
    GridAxis latitude;
    GridAxis longitude;
    bool latitudeFirst = true; // the latitude dimension comes before the longitude one
    std::string storedType;    // netCDF type name of the stored values ("short")
    bool isUnsigned = false;   // integers read as unsigned (_Unsigned = "true" or an unsigned type)
    double scaleFactor = 1;    // physical = stored * scaleFactor + addOffset
    double addOffset = 0;
    // The masking rules as used (PhysicalDecoding), in the value domain: the fill that masks
    // (none when none does), the missing values used, the valid minimum and maximum (from
    // valid_range or valid_min/valid_max; none without).
    std::optional<double> fill;
    std::vector<double> missingValues;
    std::optional<double> validMin, validMax;
    bool floatValues = false; // every physical value is exactly a float (netCDF4-python gives float32)
    std::string longName;     // the variable's long_name, units, flag_meanings; "" when absent
    std::string units;
    std::vector<double> flagValues; // flag_values, as stored (empty when absent)
    std::string flagMeanings;
    // A swath: positions from 2-D latitude and longitude variables (swathLayout). The
    // latitude and longitude axes then name its line and pixel dimensions and hold their
    // lengths, with no spacing (first and step 0); swathExtent is the box of its positions.
    bool swath = false;
    SwathLayout swathLayout;
    GeoBox swathExtent;
    bool tiled = false;          // false: the whole grid was read at construction
    std::size_t tileRows = 0;    // cells of one tile along latitude and longitude
    std::size_t tileColumns = 0; // (the whole grid when not tiled)
};

// The cells of a grid under a box (GridSampler::cellsInBox).
struct KELVANE_API GridCellBox {
    std::vector<std::size_t> rows;    // latitude indices of the cells, from south to north
    std::vector<std::size_t> columns; // longitude indices of the cells, from west to east
    // Outer edges of the cells taken, west below east in the box's own longitudes (a box
    // from 175 to -175 gives 174 to 186 on a 2-degree grid); all 0 when no cell is taken.
    double south = 0, north = 0, west = 0, east = 0;
};

// Construction settings.
struct KELVANE_API GridSamplerOptions {
    // Index of each dimension other than latitude and longitude ("time" -> 0). A dimension of
    // length 1 may be left out (index 0); a longer one must be given.
    std::map<std::string, std::size_t> fixedIndices;
    // Bytes of cell values held in memory: a grid of at most this many bytes is read whole
    // (as floats when every value is exactly a float: a float or 8- or 16-bit integer variable
    // neither scaled nor offset; else as doubles); a larger one is read in tiles of doubles
    // kept in a cache of at most this size.
    std::size_t memoryBudget = std::size_t(256) << 20;
};

// Samples one gridded variable. Not copyable; movable.
//
// Thread safety (README): sample, sampleMany, cellsInBox, readRow, description and
// cachedBytes may run concurrently.
class KELVANE_API GridSampler {
public:
    // Opens `path` read-only and prepares `variable` (its full path; a leading "/" is
    // optional). Throws GridSamplerError with a message naming the cause when the file cannot
    // be opened, the variable is missing or not numeric, a dimension other than latitude and
    // longitude (or a swath's lines and pixels) has no index (or one that is out of range, or the index names a dimension the
    // variable lacks), or an axis cannot be found or is not regularly spaced (which axis and
    // what was found). Reads the whole grid when it fits the memory budget and then closes
    // the file; otherwise keeps it open until destruction. A swath is read whole, values and
    // positions with their index (SwathGeolocation::bytesFor), and refused (cause Grid) when
    // that exceeds the memory budget.
    GridSampler(const std::string &path, const std::string &variable,
                const GridSamplerOptions &options = GridSamplerOptions());
    ~GridSampler();
    GridSampler(GridSampler &&) noexcept;
    GridSampler &operator=(GridSampler &&) noexcept;
    GridSampler(const GridSampler &) = delete;
    GridSampler &operator=(const GridSampler &) = delete;

    // The variable, its axes and attributes; valid as long as the sampler.
    const GridDescription &description() const;

    // The value at (lat, lon) in degrees; any longitude convention (wrapped into the grid's
    // own). Writes the value, or NaN, into `value` and says what was found. Throws
    // GridSamplerError when a tile cannot be read, and (cause Grid) for Edge on a swath.
    SampleStatus sample(SampleMethod method, double lat, double lon, double &value) const;

    // The value at (lat, lon), or NaN when there is none.
    double sample(SampleMethod method, double lat, double lon) const;

    // The values at `count` positions lats[i], lons[i], written into values[i] (NaN where
    // there is none) and, when `statuses` is not null, the status of each into statuses[i].
    // The caller owns all arrays; none may overlap `values`. Throws as sample does; the
    // positions answered before the failure keep their values.
    void sampleMany(SampleMethod method, const double *lats, const double *lons, std::size_t count, double *values,
                    SampleStatus *statuses = nullptr) const;

    // The cells whose area overlaps the interior of `box` (degrees; north above south; east
    // taken past west by whole turns, so that a box from 175 to -175 spans 10 degrees across
    // 180 and one whose east equals its west the whole turn). Latitudes beyond the grid take
    // its outermost rows. A cell that overlaps the box by no more than the rounding of its
    // coordinates (GridAxis::rounding) is not taken. The rows and columns are empty when the
    // box takes no cell; a box that spans the whole turn takes a grid that does not go round
    // the globe whole, in its own order. Throws std::invalid_argument for an edge that is not
    // finite, north not above south, or a box that meets a grid that does not go round the
    // globe in two separate ranges of longitude; GridSamplerError (cause Grid) on a swath.
    GridCellBox cellsInBox(const GeoBox &box) const;

    // The values of the cells at latitude index `row` and longitude indices columns[k] for
    // k < count, into values[k] (NaN where masked). The caller owns both arrays. Throws
    // std::out_of_range for an index beyond the grid, GridSamplerError (cause Grid) on a swath
    // and as sample does when a tile cannot be read.
    void readRow(std::size_t row, const std::size_t *columns, std::size_t count, double *values) const;

    // Bytes of cell values held now: the whole grid, or the tiles in the cache.
    std::size_t cachedBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The description that GridSampler(path, layout.variable, options).description() gives of
// the swath variable of `layout` (findSwathLayout), read without its values or positions:
// everything but swathExtent, which stays all 0. Throws GridSamplerError as the constructor
// does: a file that cannot be opened, a bad or missing index, a variable that is not numeric.
KELVANE_API GridDescription describeSwath(const std::string &path, const SwathLayout &layout,
                                          const GridSamplerOptions &options = GridSamplerOptions());

} // namespace kelvane

#endif // KELVANE_GRID_SAMPLER_H
