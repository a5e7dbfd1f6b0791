// grid_axes (internal to the library): finds a variable by its full path, its latitude and
// longitude axes by CF conventions, and the fixed indices of its other dimensions.
#ifndef KELVANE_GRID_AXES_H
#define KELVANE_GRID_AXES_H

#include <kelvane/grid_sampler.h>
#include "grid_values.h"

#include <string>

namespace kelvane {
namespace detail {

// Describes `variable` (full path) of the open file `ncid`: fills the variable, dimension,
// axis, fixed-index and attribute fields of `description` and returns where the grid lies.
// Throws GridSamplerError saying why a variable cannot be sampled: missing, not numeric, an
// axis not found (listing what each dimension looked like), an axis with a single cell or
// irregular spacing, a missing or bad fixed index.
GridSlice findGrid(int ncid, const std::string &variable, const GridSamplerOptions &options,
                   GridDescription &description);

// Describes the swath variable of `layout` like findGrid: its dimensions, the fixed indices
// of those other than its lines and pixels, and its attributes; the latitude and longitude
// axes name the line and pixel dimensions with their lengths. Returns where its lines
// (major or minor, in the variable's order) lie. Throws GridSamplerError for a bad index.
GridSlice findSwathSlice(int ncid, const SwathLayout &layout, const GridSamplerOptions &options,
                         GridDescription &description);

// A variable's path without the leading "/": "geophysical_data/sst", "lat".
std::string variablePath(int group, int varid);

// The group and id of the variable at `path` (kelvane::findVariable, variable_path.h) into
// slice.group and slice.varid. Throws GridSamplerError of cause Variable, "FILE has " and the
// lookup's message, when the path is malformed or the group or the variable is missing.
void findVariable(int ncid, const std::string &path, const std::string &file, GridSlice &slice);

// The coordinate variable of dimension `dimid` called `name`: a one-dimensional variable of
// that name on it, in `group` or the nearest group above it. False when there is none.
bool findCoordinateVariable(int group, int dimid, const std::string &name, int &coordGroup, int &coordId);

// What a variable's units (degrees_north, degrees_east and their CF variants) or else its
// standard_name say it holds: 1 latitude, 2 longitude, 0 neither.
int geographicKind(int group, int varid);

} // namespace detail
} // namespace kelvane

#endif // KELVANE_GRID_AXES_H
