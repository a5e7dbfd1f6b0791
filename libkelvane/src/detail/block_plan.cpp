// block_plan: splits a large transfer into blocks of about a given size.
#include "block_plan.h"

#include <algorithm>
#include <atomic>

namespace kelvane {
namespace detail {

namespace {

std::atomic<std::uint64_t> g_thresholdBytes{16u << 20};
std::atomic<std::uint64_t> g_blockBytes{1u << 20};

std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// Row-major strides of a box's elements: the distance between neighbours in each dimension.
std::vector<std::uint64_t> strides(const std::vector<size_t> &count)
{
    std::vector<std::uint64_t> stride(count.size(), 1);
    for (size_t d = count.size(); d-- > 1;) stride[d - 1] = stride[d] * count[d];
    return stride;
}

} // namespace

BlockLimits blockLimits()
{
    return {g_thresholdBytes.load(), g_blockBytes.load()};
}

BlockLimits setBlockLimits(BlockLimits limits)
{
    const BlockLimits previous = blockLimits();
    g_thresholdBytes.store(limits.thresholdBytes);
    g_blockBytes.store(std::max<std::uint64_t>(limits.blockBytes, 1));
    return previous;
}

BlockPlan::BlockPlan(Box selection, std::vector<size_t> unit, std::uint64_t targetElements)
    : selection_(std::move(selection)), origin_(selection_.start.size()), extent_(selection_.start.size())
{
    const size_t rank = selection_.count.size();
    const std::uint64_t target = std::max<std::uint64_t>(targetElements, 1);
    for (size_t d = 0; d < rank; ++d) {
        unit[d] = std::max<size_t>(unit[d], 1);
        origin_[d] = selection_.start[d] / unit[d] * unit[d];
        extent_[d] = unit[d];
    }
    if (std::find(selection_.count.begin(), selection_.count.end(), 0) != selection_.count.end())
        return; // an empty selection has no blocks
    // Grow the block from the last dimension outward; `inner` is the number of elements of
    // the block in the dimensions after d.
    std::uint64_t inner = 1;
    for (size_t d = rank; d-- > 0;) {
        std::uint64_t outer = 1;
        for (size_t j = 0; j < d; ++j) outer *= std::min(unit[j], selection_.count[j]);
        const std::uint64_t span = roundUp(selection_.start[d] + selection_.count[d], unit[d]) - origin_[d];
        const std::uint64_t units = std::max<std::uint64_t>(target / (outer * unit[d] * inner), 1);
        if (units * unit[d] < span) {
            extent_[d] = units * unit[d];
            break;
        }
        extent_[d] = span;
        inner *= selection_.count[d];
    }
    largest_ = 1;
    blocks_ = 1;
    for (size_t d = 0; d < rank; ++d) {
        largest_ *= std::min(extent_[d], selection_.count[d]);
        const std::uint64_t end = selection_.start[d] + selection_.count[d];
        blocks_ *= selection_.count[d] == 0 ? 0 : (end - origin_[d] + extent_[d] - 1) / extent_[d];
    }
}

void BlockPlan::forEachBlock(const std::function<void(const Box &)> &visit) const
{
    if (blocks_ == 0) return;
    const size_t rank = selection_.count.size();
    std::vector<std::uint64_t> index(rank, 0);
    Box block{std::vector<size_t>(rank), std::vector<size_t>(rank)};
    for (;;) {
        for (size_t d = 0; d < rank; ++d) {
            const std::uint64_t begin = origin_[d] + index[d] * extent_[d];
            const std::uint64_t end =
                std::min<std::uint64_t>(begin + extent_[d], selection_.start[d] + selection_.count[d]);
            block.start[d] = std::max<std::uint64_t>(begin, selection_.start[d]);
            block.count[d] = end - block.start[d];
        }
        visit(block);
        // Next position, the last dimension fastest.
        size_t d = rank;
        while (d-- > 0) {
            const std::uint64_t begin = origin_[d] + (index[d] + 1) * extent_[d];
            if (begin < selection_.start[d] + selection_.count[d]) {
                ++index[d];
                break;
            }
            index[d] = 0;
        }
        if (d == static_cast<size_t>(-1)) return;
    }
}

void BlockPlan::forEachRun(const Box &block,
                           const std::function<void(std::uint64_t, std::uint64_t, std::uint64_t)> &run) const
{
    const size_t rank = selection_.count.size();
    const std::vector<std::uint64_t> stride = strides(selection_.count);
    // A run spans the dimensions that the block takes whole, and the first one it does not.
    std::uint64_t length = 1;
    size_t first = 0;
    for (size_t d = rank; d-- > 0;) {
        length *= block.count[d];
        first = d;
        if (block.count[d] != selection_.count[d]) break;
    }
    if (length == 0) return;
    std::uint64_t base = 0;
    for (size_t d = 0; d < rank; ++d) base += (block.start[d] - selection_.start[d]) * stride[d];
    // The dimensions before `first` are walked index by index, the last of them fastest.
    std::vector<size_t> index(first, 0);
    for (std::uint64_t blockOffset = 0;; blockOffset += length) {
        std::uint64_t offset = base;
        for (size_t d = 0; d < first; ++d) offset += index[d] * stride[d];
        run(offset, blockOffset, length);
        size_t d = first;
        while (d-- > 0) {
            if (++index[d] < block.count[d]) break;
            index[d] = 0;
        }
        if (d == static_cast<size_t>(-1)) return;
    }
}

} // namespace detail
} // namespace kelvane
