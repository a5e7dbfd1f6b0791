// nc_init_compress: chunk cache, chunking and deflate compression (C linkage).
#include <kelvane/nc_init_compress.h>

#include "detail/failure.h"
#include "detail/nc_check.h"

#include <netcdf.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kCacheBytes = 16000000;
constexpr size_t kCacheSlots = 2003;
constexpr float kCachePreemption = 0.75f;

constexpr int kMaxChunkedRank = 3;
// Default chunk sizes by rank, in dimension order.
constexpr size_t kDefaultChunks[kMaxChunkedRank + 1][kMaxChunkedRank] = {
    {0, 0, 0},
    {32, 0, 0},
    {256, 2048, 0},
    {32, 256, 40},
};

constexpr double kMaxChunkBytes = 4294967295.0;

[[noreturn]] void failDimensionLength(int line)
{
    kelvane::detail::fail({KELVANE_FAILURE_NETCDF, __FILE__, line}, stderr,
                          "-E- %s line %d: Could not read size of dimension.\n", __FILE__, line);
}

// Fills in the defaults for sizes given as 0 and lowers each size to its dimension's
// current length.
void chooseChunkSizes(int ncid, const int *dimids, int rank, size_t *sizes)
{
    for (int i = 0; i < rank; ++i) {
        if (sizes[i] == 0) sizes[i] = kDefaultChunks[rank][i];
        size_t length = 0;
        if (!dimids || nc_inq_dimlen(ncid, dimids[i], &length) != NC_NOERR) failDimensionLength(__LINE__);
        if (sizes[i] > length) sizes[i] = length;
    }
}

// netCDF reads as many chunk sizes as the variable has dimensions; a rank that differs
// would make it read past the sizes given.
int checkRankMatchesVariable(int ncid, int varid, int rank)
{
    int ndims = 0;
    const int status = nc_inq_varndims(ncid, varid, &ndims);
    if (status != NC_NOERR) return status;
    return ndims == rank ? NC_NOERR : NC_EINVAL;
}

} // namespace

extern "C" {

int nc_init_chunk_cache(void)
{
    if (nc_set_chunk_cache(kCacheBytes, kCacheSlots, kCachePreemption) != NC_NOERR) {
        kelvane::detail::fail(KELVANE_FAILURE_STORAGE, stderr,
                              "-E- %s line %d: Could not set NetCDF4 cache size.\n", __FILE__, __LINE__);
    }
    return 0;
}

void nc_init_compress(int ncid, int varid, const int *dimids, int rank, size_t *chunk_sizes, int deflate_level)
{
    if (deflate_level <= 0) return;
    if (rank > kMaxChunkedRank) {
        kelvane::detail::fail(KELVANE_FAILURE_STORAGE, stdout,
                              "Whoops!  Refusing to chunk/compress more than 3 dimensions");
    }

    size_t ownSizes[kMaxChunkedRank] = {0, 0, 0};
    size_t *sizes = chunk_sizes ? chunk_sizes : ownSizes;
    chooseChunkSizes(ncid, dimids, rank, sizes);

    using kelvane::detail::checkNetcdf;
    using kelvane::detail::OnStandardOutput;
    checkNetcdf(checkRankMatchesVariable(ncid, varid, rank), OnStandardOutput());
    checkNetcdf(nc_def_var_chunking(ncid, varid, NC_CHUNKED, sizes), OnStandardOutput());
    checkNetcdf(nc_def_var_deflate(ncid, varid, 1, 1, deflate_level), OnStandardOutput());
}

int check_chunksizes(size_t value_size, int ndims, const size_t *chunk_sizes)
{
    if (ndims > 0 && !chunk_sizes) return NC_EINVAL;
    double bytes = static_cast<double>(value_size);
    for (int i = 0; i < ndims; ++i) {
        if (chunk_sizes[i] == 0) return NC_EINVAL;
        bytes *= static_cast<double>(chunk_sizes[i]);
    }
    return bytes > kMaxChunkBytes ? NC_EBADCHUNK : NC_NOERR;
}

} // extern "C"
