// grid_values (internal to the library): reads blocks of a gridded variable as physical
// values (slice_reader.h): masked in the stored domain (fill, missing, valid range), then
// unpacked.
#ifndef KELVANE_GRID_VALUES_H
#define KELVANE_GRID_VALUES_H

#include <kelvane/grid_sampler.h>
#include <kelvane/slice_reader.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvane {
namespace detail {

// Where the grid lies in the variable: its group and id, which of its dimensions are the
// two grid axes, and the index of every other one.
struct GridSlice {
    int group = -1;
    int varid = -1;
    std::vector<std::size_t> start; // per dimension: the fixed index (0 on the grid axes)
    int majorDim = -1;              // the grid axis that comes first in the variable
    int minorDim = -1;              // the one that comes second
};

// Reads rectangles of the grid, in the variable's own order of the two axes (major, minor),
// as doubles: NaN where the stored value is masked, else stored * scale + offset.
class ValueReader {
public:
    virtual ~ValueReader() = default;
    // Reads rows [major, major + majorCount) by columns [minor, minor + minorCount) into
    // `out` (majorCount * minorCount values, row by row). Throws GridSamplerError when netCDF
    // cannot read them.
    virtual void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
                      double *out) const = 0;
    // The same into floats; only for a variable whose values are exactlyFloats().
    virtual void read(std::size_t major, std::size_t majorCount, std::size_t minor, std::size_t minorCount,
                      float *out) const = 0;
    // Every physical value is exactly a float: stored as float, or as an integer of at most
    // 16 bits, and neither scaled nor offset.
    virtual bool exactlyFloats() const = 0;
};

// The reader for the slice's variable, holding `file` open as long as it lives. Fills the
// packing and type fields of `description` (storedType, isUnsigned, scaleFactor, addOffset).
// Throws GridSamplerError for a variable that is not numeric.
std::unique_ptr<ValueReader> makeValueReader(std::shared_ptr<const OpenNcFile> file, const GridSlice &slice,
                                             GridDescription &description);

// Reads a numeric attribute as doubles; false when it is absent or not numeric.
bool readNumbers(int group, int varid, const char *name, std::vector<double> &values);

// Reads a text attribute (char or a single string); false when it is absent or not text.
bool readText(int group, int varid, const char *name, std::string &text);

} // namespace detail
} // namespace kelvane

#endif // KELVANE_GRID_VALUES_H
