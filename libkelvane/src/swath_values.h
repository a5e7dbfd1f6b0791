// swath_values (internal to the library): a swath variable's physical values, whole.
#ifndef KELVANE_SWATH_VALUES_H
#define KELVANE_SWATH_VALUES_H

#include <kelvane/grid_sampler.h>
#include "grid_values.h"
#include <kelvane/swath.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvane {
namespace detail {

// findSwathLayout (swath.h) on an open file, whose missing variable the GridSamplerError
// names as "FILE has no variable ..." with `file` for FILE.
bool findSwathLayout(int ncid, const std::string &variable, const std::string &file, SwathLayout &layout);

// The values of the swath variable of `layout` (its other dimensions fixed by
// options.fixedIndices), masked and unpacked as the grid's values are, line by line (lines x
// pixels, whichever order the variable stores them in). Fills the variable, dimension,
// attribute and packing fields of `description`. Throws GridSamplerError for a bad index, a
// variable that is not numeric or a failed read.
std::vector<double> readSwathValues(const std::shared_ptr<OpenNcFile> &file, const SwathLayout &layout,
                                    const GridSamplerOptions &options, GridDescription &description);

} // namespace detail
} // namespace kelvane

#endif // KELVANE_SWATH_VALUES_H
