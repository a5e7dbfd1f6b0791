// BlockPlan: the blocks of a large transfer tile its selection exactly once, stay near their
// target, keep to chunk edges, and their runs place every element where the selection's
// row-major order has it.
#include <gtest/gtest.h>

#include "detail/block_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using kelvane::detail::BlockPlan;
using kelvane::detail::Box;

namespace {

struct PlanCase {
    const char *name;
    Box selection;
    std::vector<size_t> unit;
    std::uint64_t target;
    std::uint64_t blocks; // the number of blocks expected
};

std::uint64_t elements(const std::vector<size_t> &count)
{
    std::uint64_t n = 1;
    for (size_t c : count) n *= c;
    return n;
}

// Row-major offset of `index` (absolute) inside `box`.
std::uint64_t offsetIn(const Box &box, const std::vector<size_t> &index)
{
    std::uint64_t offset = 0;
    for (size_t d = 0; d < index.size(); ++d) offset = offset * box.count[d] + (index[d] - box.start[d]);
    return offset;
}

// Calls `visit` with the absolute index of every element of `box`, in row-major order.
template <typename F>
void forEachIndex(const Box &box, F visit)
{
    const std::uint64_t n = elements(box.count);
    std::vector<size_t> index(box.count.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t rest = i;
        for (size_t d = box.count.size(); d-- > 0;) {
            index[d] = box.start[d] + rest % box.count[d];
            rest /= box.count[d];
        }
        visit(index);
    }
}

TEST(BlockPlanTest, BlocksTileTheSelectionOnChunkEdgesAndRunsPlaceEachElement)
{
    const PlanCase cases[] = {
        {"1-D, cut into runs", {{3}, {10}}, {1}, 4, 3},
        {"rows taken whole", {{0, 0}, {6, 7}}, {1, 1}, 16, 3},
        {"a row longer than the target", {{0, 0}, {3, 10}}, {1, 1}, 4, 9},
        {"3-D hyperslab", {{1, 0, 1}, {2, 4, 3}}, {1, 1, 1}, 5, 8},
        {"chunks, selection off their edges", {{1, 1}, {5, 7}}, {2, 3}, 6, 9},
        {"chunks grown along the last dimension", {{0, 0, 0}, {4, 5, 6}}, {2, 2, 2}, 24, 6},
        {"chunks larger than the target", {{0, 0}, {8, 8}}, {4, 4}, 1, 4},
        {"chunk larger than the selection", {{2}, {5}}, {100}, 2, 1},
        {"everything in one block", {{0, 0}, {3, 3}}, {1, 1}, 100, 1},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.name);
        const BlockPlan plan(c.selection, c.unit, c.target);
        EXPECT_EQ(plan.blockCount(), c.blocks);
        std::uint64_t unitVolume = 1;
        for (size_t d = 0; d < c.unit.size(); ++d) unitVolume *= std::min(c.unit[d], c.selection.count[d]);

        std::vector<int> covered(elements(c.selection.count), 0);
        std::uint64_t visited = 0, largest = 0;
        plan.forEachBlock([&](const Box &block) {
            ++visited;
            const std::uint64_t m = elements(block.count);
            largest = std::max(largest, m);
            EXPECT_LE(m, std::max(c.target, unitVolume));
            for (size_t d = 0; d < block.start.size(); ++d) {
                const size_t end = block.start[d] + block.count[d];
                const size_t selectionEnd = c.selection.start[d] + c.selection.count[d];
                EXPECT_TRUE(block.start[d] == c.selection.start[d] || block.start[d] % c.unit[d] == 0);
                EXPECT_TRUE(end == selectionEnd || end % c.unit[d] == 0);
            }
            // Each run maps block offsets to selection offsets as the indices say.
            std::vector<std::uint64_t> toSelection(m, ~std::uint64_t(0));
            plan.forEachRun(block, [&](std::uint64_t to, std::uint64_t from, std::uint64_t length) {
                for (std::uint64_t k = 0; k < length; ++k) {
                    ASSERT_LT(from + k, m);
                    EXPECT_EQ(toSelection[from + k], ~std::uint64_t(0));
                    toSelection[from + k] = to + k;
                }
            });
            forEachIndex(block, [&](const std::vector<size_t> &index) {
                const std::uint64_t at = offsetIn(c.selection, index);
                EXPECT_EQ(toSelection[offsetIn(block, index)], at);
                ++covered[at];
            });
        });
        EXPECT_EQ(visited, c.blocks);
        EXPECT_EQ(largest, plan.largestBlock());
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int k) { return k == 1; }));
    }
}

TEST(BlockPlanTest, EmptySelectionHasNoBlocks)
{
    const BlockPlan plan({{0, 4}, {3, 0}}, {1, 1}, 2);
    EXPECT_EQ(plan.blockCount(), 0u);
    int visits = 0;
    plan.forEachBlock([&](const Box &) { ++visits; });
    EXPECT_EQ(visits, 0);
}

} // namespace
