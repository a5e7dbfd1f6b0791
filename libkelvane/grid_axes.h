// grid_axes (internal to the library): finds a variable by its full path, its latitude and
// longitude axes by CF conventions, and the fixed indices of its other dimensions.
#ifndef KELVANE_GRID_AXES_H
#define KELVANE_GRID_AXES_H

#include "grid_sampler.h"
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

} // namespace detail
} // namespace kelvane

#endif // KELVANE_GRID_AXES_H
