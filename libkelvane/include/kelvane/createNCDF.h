/* createNCDF: variable definition with standard attributes (C linkage).
 *
 * Thread safety (README): createNCDF may not run concurrently with any netCDF call. */
#ifndef KELVANE_CREATENCDF_H
#define KELVANE_CREATENCDF_H

#include "export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Defines variable `name` of netCDF type `type` in file or group `ncid` with `rank`
 * dimensions `dimids`, then its fill value and the attributes long_name, flag_values,
 * flag_meanings, valid_min/valid_max, units and standard_name, in that order.
 *
 * Arguments (all texts NUL-terminated and owned by the caller; nothing is kept):
 *   long_name      always written as text, also when empty (NULL is taken as empty);
 *   standard_name, units
 *                  written as text when not NULL and not empty;
 *   fill_value     read when a valid range is requested; NULL means "no fill value";
 *   valid_min, valid_max
 *                  a range is requested exactly when valid_max > valid_min (a NaN
 *                  bound requests none; equal bounds ask for none);
 *   flag_values, flag_meanings
 *                  written as text when not empty (NULL is taken as empty);
 *   chunk_lengths  `rank` entries or NULL. When not NULL, rank > 0 and every entry is
 *                  above 0, the variable is stored chunked with these lengths; otherwise
 *                  it keeps netCDF's default layout. A length above the length of a
 *                  fixed-size dimension is cut to that length.
 *
 * The fill value is set (fill mode on) only when a range is requested and the fill
 * value differs from valid_min (a NaN fill value differs). The fill value and both
 * bounds are stored in the variable's own type:
 *   NC_BYTE, NC_UBYTE  truncated toward zero to a 32-bit integer, then its low 8 bits;
 *   NC_SHORT           truncated toward zero to a 32-bit integer, then its low 16 bits;
 *   NC_INT             truncated toward zero;
 *   NC_FLOAT           rounded to the nearest single-precision value (IEEE rules:
 *                      magnitudes beyond the single range become infinities);
 *   NC_DOUBLE          unchanged.
 * For the four integer types a NaN, an infinity or a value whose truncation lies outside
 * [-2147483648, 2147483647] has no 32-bit result: it is refused as an attribute failure
 * naming "_FillValue", "valid_min" or "valid_max". An NC_BYTE bound must truncate to
 * [-128, 127] and is stored as a signed byte (-1.0 gives -1b); a bound outside that range
 * is refused as an attribute failure naming the bound. A fill value on NC_BYTE keeps the
 * low-8-bit pattern (255.0 gives -1b).
 *
 * Types outside these six have no range conversion: when a range is requested the
 * variable, its long_name and flag texts stay defined, no fill value is set, the
 * three-piece message "-E- <file> line <n>: Got unsupported number type (<type>) while
 * trying to create NCDF variable, \"<name>\", " (no line break) goes to standard error
 * and the result is 1 (units and standard_name are then not written).
 *
 * Result: 0 when the variable and every requested attribute are written; 1 for the
 * unsupported-type case above. Failures end the process with exit status 1:
 *   nc_def_var      "-E- <file> <line>: <nc_strerror text> for <variable name>\n" on
 *                   standard output;
 *   an attribute or a refused value
 *                   "-E- <file> <line>: <nc_strerror text> for <attribute name>\n" on
 *                   standard output (refusals give NC_ERANGE's text);
 *   nc_def_var_fill, nc_def_var_chunking
 *                   through check_err ("line %d of %s: %s\n" on standard error). */
KELVANE_API int createNCDF(int ncid, const char *name, const char *long_name, const char *standard_name,
                           const char *units, const double *fill_value, double valid_min, double valid_max,
                           const char *flag_values, const char *flag_meanings, int type, int rank,
                           const int *dimids, const size_t *chunk_lengths);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_CREATENCDF_H */
