/* nc_init_compress: chunk cache, chunking and deflate compression (C linkage).
 *
 * Thread safety (README): only check_chunksizes may run concurrently. */
#ifndef KELVANE_NC_INIT_COMPRESS_H
#define KELVANE_NC_INIT_COMPRESS_H

#include "export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets netCDF's process-wide chunk cache for the files opened or created afterwards:
 * 16,000,000 bytes, 2003 slots, preemption 0.75. Returns 0. If netCDF refuses the
 * setting, prints "-E- FILE line LINE: Could not set NetCDF4 cache size.\n" on standard
 * error and exits with status 1. */
KELVANE_API int nc_init_chunk_cache(void);

/* Makes the newly defined variable `varid` of file or group `ncid` chunked and
 * deflate-compressed, with the shuffle filter, at `deflate_level`.
 *   dimids:      the variable's `rank` dimension ids, in its dimension order.
 *   chunk_sizes: one requested chunk size per dimension, 0 meaning the default
 *                (rank 1: 32; rank 2: 256, 2048; rank 3: 32, 256, 40). Each size is then
 *                lowered to its dimension's current length, and the array is updated in
 *                place to the sizes used. NULL means the defaults for every dimension,
 *                lowered the same way, kept in an array of the function's own.
 *   A deflate level of 0 or less returns at once: nothing is changed, nothing printed.
 * A dimension of current length 0 (an unlimited dimension not yet written) lowers its
 * chunk size to 0, and the array shows 0. netCDF takes a 0 as "choose for me": netCDF 4.9.0
 * stores a chunk length of 1 along such a dimension of a rank 2 or 3 variable (and may
 * change the other lengths too: 0, 50 becomes 1, 49), and 1024 for a rank 1 variable, so
 * the file need not hold the sizes the array shows, and chunks of length 1 make it slow to
 * write and read. Give such a variable an explicit chunk size for that dimension.
 * Failures end the process with exit status 1:
 *   rank above 3: "Whoops!  Refusing to chunk/compress more than 3 dimensions" on standard
 *     output, without a line break;
 *   a dimension length that cannot be read (also dimids NULL with rank above 0):
 *     "-E- FILE line LINE: Could not read size of dimension.\n" on standard error;
 *   netCDF refusing the chunking or the compression (for example a level above 9), or a
 *   rank that is not the variable's number of dimensions (NC_EINVAL):
 *     "-E- FILE LINE: NETCDF-MESSAGE \n" on standard output.
 * FILE and LINE are this module's source file and line. */
KELVANE_API void nc_init_compress(int ncid, int varid, const int *dimids, int rank, size_t *chunk_sizes,
                                  int deflate_level);

/* Tests chunk sizes against netCDF-4's limit on one chunk: value_size times the product of
 * the `ndims` sizes (computed in double precision) must not exceed 4,294,967,295 bytes.
 * Returns 0 when acceptable, NC_EINVAL when a size is 0 (checked for every size, even once
 * the product is already over the limit) or when chunk_sizes is NULL with ndims above 0,
 * and NC_EBADCHUNK when the chunk is too large. Prints nothing. */
KELVANE_API int check_chunksizes(size_t value_size, int ndims, const size_t *chunk_sizes);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NC_INIT_COMPRESS_H */
