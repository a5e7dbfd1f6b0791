// grid_tiles: the grid's cells in memory, whole or as tiles in a bounded cache.
#include "grid_tiles.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kelvane {
namespace detail {

namespace {

// A tile takes about a sixteenth of the budget, so that the cache holds several, within these
// bounds: large enough to amortise a netCDF read, small enough to waste little of one.
constexpr std::size_t kTilesPerBudget = 16;
constexpr std::size_t kLargestTileBytes = std::size_t(4) << 20;

// A block of several huge pages is placed on them (a small one is not worth a huge page of
// its own).
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugePagesAtLeast = 4 * kHugePage;

} // namespace

void *allocateCells(std::size_t bytes)
{
    bytes = std::max<std::size_t>(bytes, 1);
    if (bytes < kHugePagesAtLeast) {
        void *p = std::malloc(bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void *p = nullptr;
    if (posix_memalign(&p, kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage) != 0)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE); // only advice: ordinary pages when refused
#endif
    return p;
}

void FreeCells::operator()(void *p) const
{
    std::free(p);
}

template <typename T>
void CellStore::readWhole(CellArray<T> &cells)
{
    cells.reset(static_cast<T *>(allocateCells(majorCount_ * minorCount_ * sizeof(T))));
    reader_->read(0, majorCount_, 0, minorCount_, cells.get());
}

CellStore::CellStore(std::unique_ptr<ValueReader> reader, std::size_t majorCount, std::size_t minorCount,
                     std::size_t chunkMajor, std::size_t chunkMinor, std::size_t budget)
    : reader_(std::move(reader)), majorCount_(majorCount), minorCount_(minorCount)
{
    const bool floats = reader_->exactlyFloats();
    const std::size_t cellBytes = floats ? sizeof(float) : sizeof(double);
    if (majorCount <= budget / cellBytes / minorCount) {
        cellBytes_ = cellBytes;
        if (floats)
            readWhole(wholeFloats_);
        else
            readWhole(wholeDoubles_);
        wholeCount_ = majorCount * minorCount;
        reader_.reset();
        tileMajor_ = majorCount;
        tileMinor_ = minorCount;
        return;
    }
    chooseTiles(chunkMajor, chunkMinor, budget);
}

void CellStore::chooseTiles(std::size_t chunkMajor, std::size_t chunkMinor, std::size_t budget)
{
    // Start from one chunk (a contiguous variable: one row), then grow by whole chunks while
    // it still fits the target size. A chunk is inflated whole whatever part of it is read,
    // so a tile keeps whole chunks even past the target, and is cut only where a chunk alone
    // would not fit the budget; a row of a contiguous variable is cut to the target.
    const std::size_t target =
        std::max<std::size_t>(sizeof(double), std::min(kLargestTileBytes, budget / kTilesPerBudget));
    const std::size_t targetCells = target / sizeof(double);
    const bool chunked = chunkMajor > 0 && chunkMinor > 0;
    const std::size_t largestCells = chunked ? std::max(targetCells, budget / sizeof(double)) : targetCells;
    std::size_t rows = chunked ? std::min(chunkMajor, majorCount_) : 1;
    std::size_t columns = chunked ? std::min(chunkMinor, minorCount_) : minorCount_;
    while (rows * columns > largestCells && (rows > 1 || columns > 1)) {
        if (columns >= rows)
            columns = (columns + 1) / 2;
        else
            rows = (rows + 1) / 2;
    }
    for (;;) {
        const bool rowsFull = rows >= majorCount_, columnsFull = columns >= minorCount_;
        if ((rowsFull && columnsFull) || rows * columns * 2 > targetCells) break;
        if (!rowsFull && (rows <= columns || columnsFull))
            rows *= 2;
        else
            columns *= 2;
    }
    tileMajor_ = std::min(rows, majorCount_);
    tileMinor_ = std::min(columns, minorCount_);
    tilesAcross_ = (minorCount_ + tileMinor_ - 1) / tileMinor_;
    capacity_ = std::max<std::size_t>(1, budget / (tileMajor_ * tileMinor_ * sizeof(double)));
}

std::shared_ptr<const Tile> CellStore::fetch(std::size_t key) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second);
        return found->second->second;
    }
    const std::size_t major = (key / tilesAcross_) * tileMajor_, minor = (key % tilesAcross_) * tileMinor_;
    auto tile = std::make_shared<Tile>();
    const std::size_t majorCount = std::min(tileMajor_, majorCount_ - major);
    tile->minorCount = std::min(tileMinor_, minorCount_ - minor);
    // Make room first, so that the cache never holds more than its capacity.
    while (recent_.size() >= capacity_) {
        cachedBytes_ -= recent_.back().second->values.size() * sizeof(double);
        index_.erase(recent_.back().first);
        recent_.pop_back();
    }
    tile->values.resize(majorCount * tile->minorCount);
    reader_->read(major, majorCount, minor, tile->minorCount, tile->values.data());
    recent_.emplace_front(key, tile);
    index_[key] = recent_.begin();
    cachedBytes_ += tile->values.size() * sizeof(double);
    return tile;
}

std::size_t CellStore::cachedBytes() const
{
    if (isWhole()) return wholeCount_ * cellBytes_;
    std::lock_guard<std::mutex> hold(lock_);
    return cachedBytes_;
}

} // namespace detail
} // namespace kelvane
