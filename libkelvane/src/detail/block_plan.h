/* block_plan: splits a large transfer between a caller's array and a netCDF variable into
 * blocks of about a given size (private to the library). A block is a box of the variable
 * (start and count per dimension); for a chunked variable its edges lie on chunk edges, so
 * that every chunk belongs to exactly one block and is compressed or read once.
 * Thread safety: plans are values and may be used from several threads; the process-wide
 * limits are read and replaced atomically, each of the two sizes on its own. */
#ifndef KELVANE_DETAIL_BLOCK_PLAN_H
#define KELVANE_DETAIL_BLOCK_PLAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvane {
namespace detail {

/* When transfers go in blocks, and how large the blocks are. */
struct BlockLimits {
    std::uint64_t thresholdBytes; /* transfers moving more bytes in one piece go in blocks */
    std::uint64_t blockBytes;     /* size that each block aims at */
};

/* The limits in force: by default 16 MiB (beyond it a transfer no longer stays in a shared
 * cache of some tens of megabytes, and a temporary soon passes the 32 MiB above which
 * glibc's malloc maps and faults in fresh pages on every call) and 1 MiB (a block stays in
 * a core's own cache, and the netCDF library's cost per call stays small beside it). */
BlockLimits blockLimits();

/* Replaces the limits and returns the previous ones. For tests, which set small limits to
 * send small variables through the blocked paths; a zero blockBytes counts as 1. */
BlockLimits setBlockLimits(BlockLimits limits);

/* A box of a variable: the first index and the number of indices in each dimension. */
struct Box {
    std::vector<size_t> start;
    std::vector<size_t> count;
};

/* The blocks of one selection. Blocks grow from the last (fastest varying) dimension
 * outward: a dimension is taken whole while the block stays within the target, the first
 * one that does not fit is cut into runs of whole units, and the dimensions before it get
 * one unit each. */
class BlockPlan {
public:
    /* `selection` is the box transferred, `unit` the chunk size in each dimension (1 for a
     * contiguous variable; 0 counts as 1), `targetElements` the elements a block aims at
     * (0 counts as 1). A block holds more than the target only when one unit of it does.
     * The three must have one entry per dimension. */
    BlockPlan(Box selection, std::vector<size_t> unit, std::uint64_t targetElements);

    /* The number of elements of the largest block. */
    std::uint64_t largestBlock() const { return largest_; }

    /* The number of blocks. */
    std::uint64_t blockCount() const { return blocks_; }

    /* Calls `visit` with each block in turn, in the row-major order of their positions. */
    void forEachBlock(const std::function<void(const Box &)> &visit) const;

    /* Calls `run(selectionOffset, blockOffset, length)` for each run of consecutive elements
     * of `block` (one of this plan's blocks): where it starts in the selection's row-major
     * order, where it starts in the block's own row-major order, and how long it is. */
    void forEachRun(const Box &block,
                    const std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)> &run) const;

private:
    Box selection_;
    std::vector<size_t> origin_; /* first unit edge at or before the selection's start */
    std::vector<size_t> extent_; /* the step of the block grid in each dimension */
    std::uint64_t largest_ = 0;
    std::uint64_t blocks_ = 0;
};

} // namespace detail
} // namespace kelvane

#endif /* KELVANE_DETAIL_BLOCK_PLAN_H */
