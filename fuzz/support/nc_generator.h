// Builds a small, valid netCDF-4 file from fuzz bytes. The bytes choose the structure
// (groups, dimensions, variables, attributes, types, names) and every value, so the
// readers are fuzzed on the files netCDF itself can write, not on HDF5's own parser.
#ifndef KELVANE_FUZZ_NC_GENERATOR_H
#define KELVANE_FUZZ_NC_GENERATOR_H

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace kf {

// What the root group is given before the free-form part.
enum class NcFlavor {
    Tree,      // free form only
    Grid,      // a 2-D variable with latitude/longitude coordinates and grid attributes
    Georegion, // "georegion", "lat", "lon" and geospatial_* attributes
    Swath,     // navigation_data/latitude and longitude on lines x pixels (mostly a plausible
               // track), geophysical_data variables on them, some with a coordinates attribute
};

// Names init_gridinfo is asked for in the grid flavor, NULL-terminated.
extern const char *gridVariableNames[];

// Writes a file in the scratch directory, named after `stem`, from the bytes of `input` and
// returns its path; an empty path when netCDF could not create or close it. Definitions
// netCDF refuses are skipped.
std::string makeNcFile(const std::string &stem, FuzzedDataProvider &input, NcFlavor flavor);

// A value for a coordinate or a position: often one of the edge values (poles, seams, 0,
// NaN, infinities, extremes), else any double.
double edgyDouble(FuzzedDataProvider &input);

} // namespace kf

#endif
