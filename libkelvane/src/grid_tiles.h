// grid_tiles (internal to the library): the grid's cell values in memory within a budget:
// the whole grid, or chunk-aligned tiles read on demand into a bounded cache.
#ifndef KELVANE_GRID_TILES_H
#define KELVANE_GRID_TILES_H

#include "grid_values.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kelvane {
namespace detail {

// Memory for `bytes` of cells read at random: a block of several huge pages is aligned for
// them and the system asked to use them (lookups at random positions would otherwise miss
// the processor's address cache on nearly every cell). Throws std::bad_alloc.
void *allocateCells(std::size_t bytes);

// Releases what allocateCells gave.
struct FreeCells {
    void operator()(void *p) const;
};

// Cells of type T from allocateCells.
template <typename T>
using CellArray = std::unique_ptr<T[], FreeCells>;

// One rectangle of cells, row by row in the variable's order of the axes.
struct Tile {
    std::size_t minorCount = 0; // cells per row of this tile
    std::vector<double> values;
};

// The tile a caller used last, kept so that neighbouring lookups skip the cache's lock.
struct TilePin {
    std::size_t key = static_cast<std::size_t>(-1);
    std::shared_ptr<const Tile> tile;
};

// The cells of a majorCount x minorCount grid (the variable's order of the axes).
class CellStore {
public:
    // Reads the whole grid when it takes at most `budget` bytes (as floats when the reader's
    // values are exactly floats, else as doubles), and then lets the reader, and with it the
    // file, go; otherwise keeps the reader for tiles of a whole
    // number of chunks (`chunkMajor` x `chunkMinor`; 0 for a contiguous variable; parts of a
    // chunk only when one chunk exceeds `budget`), in a cache of at most `budget` bytes,
    // though always room for one tile. Throws GridSamplerError when
    // the whole read fails.
    CellStore(std::unique_ptr<ValueReader> reader, std::size_t majorCount, std::size_t minorCount,
              std::size_t chunkMajor, std::size_t chunkMinor, std::size_t budget);

    // The whole grid row by row, as doubles or as floats (the other one null); both null
    // when tiled.
    const double *wholeDoubles() const { return wholeDoubles_.get(); }
    const float *wholeFloats() const { return wholeFloats_.get(); }
    bool isWhole() const { return wholeCount_ > 0; }

    // The value of one cell of a tiled grid, through `pin`. Thread-safe; throws
    // GridSamplerError when a tile cannot be read.
    double cell(std::size_t major, std::size_t minor, TilePin &pin) const
    {
        const std::size_t key = (major / tileMajor_) * tilesAcross_ + minor / tileMinor_;
        if (key != pin.key) {
            pin.tile = fetch(key);
            pin.key = key;
        }
        return pin.tile->values[(major % tileMajor_) * pin.tile->minorCount + minor % tileMinor_];
    }

    std::size_t tileMajor() const { return tileMajor_; }
    std::size_t tileMinor() const { return tileMinor_; }
    std::size_t cachedBytes() const;

private:
    std::shared_ptr<const Tile> fetch(std::size_t key) const;
    void chooseTiles(std::size_t chunkMajor, std::size_t chunkMinor, std::size_t budget);

    std::unique_ptr<ValueReader> reader_;
    std::size_t majorCount_, minorCount_;
    template <typename T>
    void readWhole(CellArray<T> &cells);

    CellArray<double> wholeDoubles_;
    CellArray<float> wholeFloats_;
    std::size_t wholeCount_ = 0, cellBytes_ = sizeof(double);
    std::size_t tileMajor_ = 1, tileMinor_ = 1, tilesAcross_ = 1, capacity_ = 1;

    // The cache: most recently used tile first, and where each key stands in that order.
    using Entry = std::pair<std::size_t, std::shared_ptr<const Tile>>;
    mutable std::mutex lock_;
    mutable std::list<Entry> recent_;
    mutable std::unordered_map<std::size_t, std::list<Entry>::iterator> index_;
    mutable std::size_t cachedBytes_ = 0;
};

} // namespace detail
} // namespace kelvane

#endif // KELVANE_GRID_TILES_H
