// BlockPlan: the blocks of a large transfer tile its selection exactly once, stay near their
// target, keep to chunk edges, and their runs place every element where the selection's
// row-major order has it.
#include <gtest/gtest.h>

#include "detail/block_plan.h"
#include "test_support.h"
#include <kelvane/variable_values.h>

#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using kelvane::detail::BlockLimits;
using kelvane::detail::BlockPlan;
using kelvane::detail::Box;
using kelvane::detail::setBlockLimits;

namespace {

// One selection with its chunk shape (unit), the block size aimed at in elements (target) and the
// block count worked out by hand. Box is written as {start, count}, so {{1, 1}, {5, 7}} covers
// rows 1 to 5 and columns 1 to 7.
struct PlanCase {
    const char *name;
    Box selection;
    std::vector<size_t> unit;
    std::uint64_t target;
    std::uint64_t blocks; // the number of blocks expected
};

std::uint64_t elements(const std::vector<size_t> &count)
{
    // Starting from 1 gives a box without dimensions one element, while a single zero count makes
    // the product 0.
    std::uint64_t n = 1;
    for (size_t c : count) n *= c;
    return n;
}

// Row-major offset of `index` (absolute) inside `box`.
std::uint64_t offsetIn(const Box &box, const std::vector<size_t> &index)
{
    // For the box {{1, 0, 1}, {2, 4, 3}} and the index (2, 1, 3) the offset grows 1, 1*4+1 = 5,
    // 5*3+2 = 17.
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
        // Peels the position apart from the last dimension, the reverse of offsetIn: in the same
        // box 17 gives 17%3 = 2, then 5%4 = 1, then 1, and adding the starts gives (2, 1, 3). An
        // empty box has n = 0, so no remainder by a zero count is taken.
        for (size_t d = box.count.size(); d-- > 0;) {
            index[d] = box.start[d] + rest % box.count[d];
            rest /= box.count[d];
        }
        visit(index);
    }
}

TEST(BlockPlanTest, BlocksTileTheSelectionOnChunkEdgesAndRunsPlaceEachElement)
{
    // The counts follow from the shapes. Rows of 7 with target 16 go two at a time (14 elements),
    // so 6 rows make 3 blocks. Rows of 10 with target 4 split into 4, 4 and 2, so 3 rows make 9.
    // With chunks of 2 by 3, rows 1 to 5 split into 1, 2-3 and 4-5 and columns 1 to 7 into 1-2,
    // 3-5 and 6-7, again 9. Chunks of 2 by 2 by 2 joined three along the last dimension hold 24
    // elements, which leaves 2 by 3 by 1 blocks.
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
        // A block may not cut a chunk, so a chunk above the target sets the limit instead.
        // Clipping to the selection matters for a chunk of 100 over 5 elements: the limit is 5,
        // not 100.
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
                // A block may begin or end off a chunk edge where the selection itself does, and
                // nowhere else.
                EXPECT_TRUE(block.start[d] == c.selection.start[d] || block.start[d] % c.unit[d] == 0);
                EXPECT_TRUE(end == selectionEnd || end % c.unit[d] == 0);
            }
            // Each run maps block offsets to selection offsets as the indices say.
            std::vector<std::uint64_t> toSelection(m, ~std::uint64_t(0));
            plan.forEachRun(block, [&](std::uint64_t to, std::uint64_t from, std::uint64_t length) {
                for (std::uint64_t k = 0; k < length; ++k) {
                    // A fatal assertion leaves just this lambda, which is enough to keep a wrong
                    // run from writing outside toSelection.
                    ASSERT_LT(from + k, m);
                    // The all-ones value marks an element that no run has reached yet, so this
                    // finds runs that overlap; an element left out still holds the mark and fails
                    // the comparison with offsetIn below.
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
        // A count of 0 would be a gap between blocks and 2 an overlap.
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int k) { return k == 1; }));
    }
}

TEST(BlockPlanTest, EmptySelectionHasNoBlocks)
{
    // The second dimension has count 0, so the selection holds nothing although the first one has
    // 3 rows.
    const BlockPlan plan({{0, 4}, {3, 0}}, {1, 1}, 2);
    EXPECT_EQ(plan.blockCount(), 0u);
    int visits = 0;
    plan.forEachBlock([&](const Box &) { ++visits; });
    EXPECT_EQ(visits, 0);
}

// forEachValueBlock reads a variable block by block, in order, each block within the block
// size (text in whole rows), and the blocks together hold every value once.
TEST(ValueBlocks, CoverAVariableInRowMajorOrder)
{
    kt::TempDir dir;
    const std::string path = dir.file("blocks.nc");
    int ncid, dims[3], numbers, text, words;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "a", 4, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "b", 5, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "c", 6, &dims[2]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "numbers", NC_INT, 3, dims, &numbers), NC_NOERR);
    // Passing dims + 1 skips dimension a, so text has the shape 5 by 6 and words has 5 entries.
    ASSERT_EQ(nc_def_var(ncid, "text", NC_CHAR, 2, dims + 1, &text), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "words", NC_STRING, 1, dims + 1, &words), NC_NOERR);
    std::vector<int> values(120);
    // Distinct values make a block read from the wrong place show up in the comparison.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 7);
    ASSERT_EQ(nc_put_var_int(ncid, numbers, values.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_text(ncid, text, "abcdefghijklmnopqrstuvwxyz0123"), NC_NOERR);
    const char *strings[] = {"one", "two", "three", "four", "five"};
    ASSERT_EQ(nc_put_var_string(ncid, words, strings), NC_NOERR);
    // 16-byte blocks: four ints (runs of 4 and 2 along c), two rows of six characters, two
    // string pointers.
    const BlockLimits saved = setBlockLimits({0, 16});
    struct Expected {
        int varid;
        size_t values, largest, multiple, blocks;
    };
    // The 120 ints form 20 rows of 6, each read as 4 and 2, hence 40 blocks. The 30 characters
    // come as 12, 12 and 6, and the 5 strings as 2, 2 and 1, with pointers of 8 bytes.
    for (const Expected &e :
         {Expected{numbers, 120, 4, 1, 40}, Expected{text, 30, 12, 6, 3}, Expected{words, 5, 2, 1, 3}}) {
        // One read of the whole variable is the reference for the blocks.
        const kelvane::VariableValues whole(ncid, e.varid);
        size_t next = 0, blocks = 0;
        kelvane::forEachValueBlock(ncid, e.varid, [&](const kelvane::VariableValues &block, size_t first) {
            // first has to continue where the previous block stopped, so a block out of order,
            // repeated or skipped fails here.
            EXPECT_EQ(first, next);
            EXPECT_LE(block.count(), e.largest);
            EXPECT_EQ(block.count() % e.multiple, 0u);
            for (size_t i = 0; i < block.count(); ++i) {
                const size_t at = first + i;
                const std::string got = e.varid == numbers ? std::to_string(block.signedValue(i))
                                        : e.varid == text  ? std::string(1, block.character(i))
                                                           : block.text(i);
                const std::string want = e.varid == numbers ? std::to_string(whole.signedValue(at))
                                         : e.varid == text  ? std::string(1, whole.character(at))
                                                            : whole.text(at);
                EXPECT_EQ(got, want) << at;
            }
            next += block.count();
            ++blocks;
        });
        EXPECT_EQ(next, e.values);
        EXPECT_EQ(blocks, e.blocks);
    }
    // The limits outlive this test, so the ones it replaced are put back for whatever runs next in
    // the process.
    setBlockLimits(saved);
    nc_close(ncid);
}

} // namespace
