/* geo_region: value of a region mask at a latitude/longitude, read from a netCDF mask file.
 *
 * A mask file holds, in its root group, a signed-byte variable "georegion"(lat, lon) and the
 * double coordinate variables "lat"(lat) and "lon"(lon), evenly spaced, ascending or
 * descending, at least two values each. A position is answered when it lies within the
 * mask's cells: between the outer edges of the outermost cells (their centres half a step
 * further out), bounds inclusive. The optional global attributes "geospatial_lat_min",
 * "geospatial_lat_max", "geospatial_lon_min" and "geospatial_lon_max" (one number each)
 * replace those bounds, each the matching one.
 * A longitude outside the mask's longitude bounds is tried one turn (360 degrees) east,
 * then one turn west, so a mask stored from 0 to 360 and one stored from -180 to 180 both
 * answer for any longitude they cover.
 *
 * The module keeps one mask per process: the first lookup opens and checks the file and
 * reads of each coordinate array only the three values a lookup needs (the first two for
 * the spacing, the first and the last for the bounds); each lookup reads one byte. A malformed mask prints
 * a "--Error--" message on standard error, closes the file and ends the process with exit
 * status 1. netCDF-C++4 exceptions (file not found, failed reads) pass to the caller.
 *
 * Thread safety (README): no call here may run concurrently with another, nor with netCDF.
 *
 * kelvane::RegionMask (region_mask.h) gives the same answers from a mask held in memory, for
 * any variable name, several masks per process and lookups from many threads.
 *
 * This is a C++ header; the lookup functions also have C linkage.
 */
#ifndef KELVANE_GEO_REGION_H
#define KELVANE_GEO_REGION_H

#include "export.h"

#include <string>

#include <ncFile.h>
#include <ncVar.h>

/* Stores the path of the mask file for the first lookup. After the mask has been loaded a
 * new path is stored but not used: lookups stay on the file already loaded. */
KELVANE_API void set_georegion_filename(const std::string &filename);

/* Looks the variable `name` up in the root group of `file` (that group only) and assigns it
 * to `var`. If there is no such variable, prints "--Error--: variable NAME is not found in
 * the georegion file" with the source location on standard error, closes the module's mask
 * file and exits with status 1. */
KELVANE_API void read_variable(const netCDF::NcFile &file, netCDF::NcVar &var, const std::string &name);

extern "C" {

/* Same as the std::string overload. `filename` is copied; a NULL pointer throws
 * std::logic_error and leaves the stored path as it was. */
KELVANE_API void set_georegion_filename(const char *filename);

/* Mask value of the cell nearest to (lat, lon), in degrees, widened with its sign
 * (-128 to 127); 0 for a position outside the mask's bounds (inclusive; the longitude also
 * tried plus, then minus 360 degrees) or not a number.
 * The first call loads the mask; it exits with status 1 when no path was set or the file is
 * malformed. After close_georegion_file the next call reopens the same file silently. */
KELVANE_API int get_georegion(float lat, float lon);

/* Closes the mask file. The loaded coordinates and bounds stay; a later lookup reopens the
 * file that was loaded. Does nothing when no file is open. */
KELVANE_API void close_georegion_file(void);

} /* extern "C" */

#endif /* KELVANE_GEO_REGION_H */
