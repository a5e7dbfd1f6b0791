// Values that hold pointers, made self-contained: the copying arena of the group tree.
#include "detail/nc4utils_internal.h"

#include <cstdlib>
#include <cstring>

namespace kelvane::nc4utils {
namespace {

// netCDF hands values that hold pointers (strings, variable-length types) back with
// pointers into memory it allocated. The tree keeps them self-contained instead: the values
// and everything they point to are copied into one block, so that releasing a buffer with
// free() releases all of it, even after the file is closed.

size_t aligned(size_t bytes)
{
    const size_t unit = alignof(std::max_align_t);
    return (bytes + unit - 1) / unit * unit;
}

// Copies `bytes` from `source` to the arena (when there is one) and returns where the copy
// is; either way adds the aligned size to `total`.
void *movePiece(const void *source, size_t bytes, char **arena, size_t *total)
{
    *total += aligned(bytes);
    if (!arena) return const_cast<void *>(source);
    std::memcpy(*arena, source, bytes);
    void *copy = *arena;
    *arena += aligned(bytes);
    return copy;
}

// Walks the out-of-line content of `count` values of `type` at `values`. Without an arena
// it only adds up the bytes that content needs; with one it copies the content into the
// arena and repoints the values at the copies. Returns the bytes needed.
size_t relocate(int ncid, nc_type type, char *values, size_t count, char **arena)
{
    size_t total = 0;
    if (type == NC_STRING) {
        char **texts = reinterpret_cast<char **>(values);
        for (size_t i = 0; i < count; ++i)
            if (texts[i])
                texts[i] = static_cast<char *>(movePiece(texts[i], std::strlen(texts[i]) + 1, arena, &total));
        return total;
    }
    if (type <= NC_MAX_ATOMIC_TYPE) return 0;

    size_t size = 0, nfields = 0;
    nc_type base = NC_NAT;
    int type_class = 0;
    detail::checkNetcdf(nc_inq_user_type(ncid, type, nullptr, &size, &base, &nfields, &type_class));
    if (type_class == NC_VLEN) {
        size_t base_size = 0;
        detail::checkNetcdf(nc_inq_type(ncid, base, nullptr, &base_size));
        nc_vlen_t *vlens = reinterpret_cast<nc_vlen_t *>(values);
        for (size_t i = 0; i < count; ++i) {
            if (vlens[i].len == 0 || !vlens[i].p) {
                if (arena) vlens[i].p = nullptr;
                continue;
            }
            void *content = movePiece(vlens[i].p, vlens[i].len * base_size, arena, &total);
            if (arena) vlens[i].p = content;
            total += relocate(ncid, base, static_cast<char *>(content), vlens[i].len, arena);
        }
    } else if (type_class == NC_COMPOUND) {
        for (int field = 0; field < static_cast<int>(nfields); ++field) {
            size_t offset = 0;
            nc_type field_type = NC_NAT;
            int field_ndims = 0;
            int field_shape[NC_MAX_VAR_DIMS];
            detail::checkNetcdf(nc_inq_compound_field(ncid, type, field, nullptr, &offset, &field_type,
                                                      &field_ndims, field_shape));
            if (field_type != NC_STRING && field_type <= NC_MAX_ATOMIC_TYPE) continue;
            size_t elements = 1;
            for (int d = 0; d < field_ndims; ++d) elements *= static_cast<size_t>(field_shape[d]);
            for (size_t i = 0; i < count; ++i)
                total += relocate(ncid, field_type, values + i * size + offset, elements, arena);
        }
    }
    return total;
}

} // namespace

void *makeSelfContained(int ncid, nc_type type, void *values, size_t count, size_t bytes)
{
    if (type != NC_STRING && type <= NC_MAX_ATOMIC_TYPE) return values;
    char *original = static_cast<char *>(values);
    const size_t content = relocate(ncid, type, original, count, nullptr);
    char *block = nullptr;
    try {
        block = static_cast<char *>(ALLOCATE_BYTES(aligned(bytes) + content, 1));
    } catch (...) {
        nc_reclaim_data(ncid, type, original, count);
        std::free(original);
        throw;
    }
    std::memcpy(block, original, bytes);
    char *arena = block + aligned(bytes);
    relocate(ncid, type, block, count, &arena);
    detail::checkNetcdf(nc_reclaim_data(ncid, type, original, count));
    std::free(original);
    return block;
}

} // namespace kelvane::nc4utils
