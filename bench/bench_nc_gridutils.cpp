// Cost of the grid lookups against the raw netCDF reads of the same cells, in one run:
// get_bylatlon beside one nc_get_var1_double, interp_gridvar beside four, get_grid_area
// beside nc_get_vara_double of the same block (once inside the grid, once across its seam).
// Every pair reads through the same open file and chunk cache, for a variable stored
// contiguously and for one stored in deflated chunks.
#include "bench_support.h"
#include <kelvane/nc_gridutils.h>

#include <benchmark/benchmark.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kb::check;

constexpr size_t kRows = 1800; // a global grid of 0.1 degree cells
constexpr size_t kCols = 3600;
// The timing loops step through this many random positions and wrap with a modulo, so any number
// of iterations stays inside the position arrays.
constexpr size_t kPositions = 4096;

// GRID_BENCHMARKS pastes these enumerator names into the benchmark names, so renaming one also
// changes the names that benchmark filters match.
enum class Storage { contiguous, chunked };

// The grid file, described once, with random positions and the cells they fall in.
struct Fixture {
    Storage storage;
    std::string dir;
    std::string path;
    // Owned by the fixture. It also holds the open file's ncid and varid, which the raw reads
    // borrow so that they go through the same handle as the library calls.
    gridinfo *grid = nullptr;
    std::vector<float> lat, lon;
    // Flattened pairs: position k has its row at 2 * k and its column at 2 * k + 1. The neighbour
    // array is laid out the same way.
    std::vector<size_t> cell;      // row, column per position
    std::vector<size_t> neighbour; // the interpolation's neighbour row, column per position

    // The order of steps matters: writeFile reads storage and closes the file it makes,
    // init_gridinfo then describes that finished file, and drawPositions needs the filled grid for
    // its index lookups.
    explicit Fixture(Storage kind) : storage(kind)
    {
        const char *tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string. An
        // unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-gridutils-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        path = dir + "/grid.nc";
        writeFile();
        grid = allocate_gridinfo();
        // The list carries no count; the null pointer marks its end.
        const char *names[] = {"sst", nullptr};
        if (init_gridinfo(path.c_str(), names, grid) != 0) throw std::runtime_error("init_gridinfo failed");
        drawPositions();
    }

    // The file is closed before the grid is freed, because the ncid lives in the grid. The file is
    // removed before its directory, because std::remove deletes a directory only when it is empty.
    ~Fixture()
    {
        nc_close(grid->ncid);
        free(grid);
        std::remove(path.c_str());
        std::remove(dir.c_str());
    }

    void writeFile()
    {
        int ncid = -1, dims[2], varid = -1;
        check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
        check(nc_def_dim(ncid, "lat", kRows, &dims[0]), "dim");
        check(nc_def_dim(ncid, "lon", kCols, &dims[1]), "dim");
        check(nc_def_var(ncid, "sst", NC_FLOAT, 2, dims, &varid), "var");
        // Chunks of 180 x 360 cut the grid into 10 x 10 chunks, deflated at level 4 without
        // shuffle. Without these calls, netCDF stores a variable of fixed dimensions and no
        // filters contiguously.
        if (storage == Storage::chunked) {
            const size_t chunks[2] = {180, 360};
            check(nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunks), "chunking");
            check(nc_def_var_deflate(ncid, varid, 0, 1, 4), "deflate");
        }
        // The data written below stays between -30 and 30, so no cell equals the fill value and
        // every lookup meets a valid number.
        const float fill = -999.0f;
        check(nc_put_att_float(ncid, varid, "_FillValue", NC_FLOAT, 1, &fill), "fill");
        // These are the centres of the outermost cells, half a cell inside the poles and the date
        // line: (89.95 + 89.95) / 1799 steps gives 0.1 degree.
        const double bounds[4] = {-89.95, 89.95, -179.95, 179.95};
        const char *names[4] = {"lower_lat", "upper_lat", "left_lon", "right_lon"};
        for (int k = 0; k < 4; ++k)
            check(nc_put_att_double(ncid, NC_GLOBAL, names[k], NC_DOUBLE, 1, &bounds[k]), "att");
        check(nc_enddef(ncid), "enddef");
        std::vector<float> values(kRows * kCols);
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(std::sin(0.001 * i) * 30);
        check(nc_put_var_float(ncid, varid, values.data()), "data");
        check(nc_close(ncid), "close");
    }

    void drawPositions()
    {
        // The fixed seed gives both fixtures the same positions, so contiguous and chunked figures
        // cover the same cells, and runs can be compared.
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> latDist(-89.9f, 89.9f), lonDist(-179.9f, 179.9f);
        for (size_t k = 0; k < kPositions; ++k) {
            lat.push_back(latDist(rng));
            lon.push_back(lonDist(rng));
            size_t idx[2], next[2];
            latlon_index(grid, idx, lat[k], lon[k]);
            // The neighbour lies one grid step up in both latitude and longitude. Where
            // latlon_index reports failure for that point, the position's own cell stands in, so
            // the indices used by the raw reads stay valid.
            if (latlon_index(grid, next, static_cast<float>(lat[k] + grid->deltaLat),
                             static_cast<float>(lon[k] + grid->deltaLon)) != 0) {
                next[0] = idx[0];
                next[1] = idx[1];
            }
            cell.insert(cell.end(), {idx[0], idx[1]});
            neighbour.insert(neighbour.end(), {next[0], next[1]});
        }
    }
};

// Both fixtures are built on the first call, whichever is asked for, and live until the program
// exits. Callers fetch theirs before the timing loop, so writing the files is never timed.
Fixture &fixture(Storage storage)
{
    static Fixture contiguous(Storage::contiguous);
    static Fixture chunked(Storage::chunked);
    return storage == Storage::contiguous ? contiguous : chunked;
}

double readOne(const Fixture &f, size_t row, size_t col)
{
    const size_t index[2] = {row, col};
    double v = 0;
    nc_get_var1_double(f.grid->ncid, f.grid->varid, index, &v);
    return v;
}

void BM_RawVar1(benchmark::State &state, Storage storage)
{
    Fixture &f = fixture(storage);
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readOne(f, f.cell[2 * k], f.cell[2 * k + 1]));
        k = (k + 1) % kPositions;
    }
}

// Walks the same positions in the same order as BM_RawVar1, which is handed their cells
// ready-made; the index calculation is therefore part of the time measured here.
void BM_GetBylatlon(benchmark::State &state, Storage storage)
{
    Fixture &f = fixture(storage);
    size_t k = 0;
    for (auto _ : state) {
        double v = 0;
        benchmark::DoNotOptimize(get_bylatlon(f.grid, &v, f.lat[k], f.lon[k]));
        benchmark::DoNotOptimize(v);
        k = (k + 1) % kPositions;
    }
}

// The lookup's own arithmetic, without a read: what get_bylatlon adds to its read.
void BM_LatlonIndex(benchmark::State &state)
{
    Fixture &f = fixture(Storage::contiguous);
    size_t k = 0;
    for (auto _ : state) {
        size_t index[2];
        benchmark::DoNotOptimize(latlon_index(f.grid, index, f.lat[k], f.lon[k]));
        benchmark::DoNotOptimize(index);
        k = (k + 1) % kPositions;
    }
}

void BM_RawVar1Four(benchmark::State &state, Storage storage)
{
    Fixture &f = fixture(storage);
    size_t k = 0;
    for (auto _ : state) {
        const size_t i0 = f.cell[2 * k], j0 = f.cell[2 * k + 1];
        const size_t i1 = f.neighbour[2 * k], j1 = f.neighbour[2 * k + 1];
        // Reads the four corners of the interpolation square. Summing them makes each value count
        // towards the result. Where the neighbour fell back to the position's own cell, the same
        // cell is read four times, so the number of reads stays the same.
        benchmark::DoNotOptimize(readOne(f, i0, j0) + readOne(f, i0, j1) + readOne(f, i1, j0) + readOne(f, i1, j1));
        k = (k + 1) % kPositions;
    }
}

void BM_InterpGridvar(benchmark::State &state, Storage storage)
{
    Fixture &f = fixture(storage);
    size_t k = 0;
    for (auto _ : state) {
        double v = 0;
        benchmark::DoNotOptimize(interp_gridvar(f.grid, &v, f.lat[k], f.lon[k]));
        benchmark::DoNotOptimize(v);
        k = (k + 1) % kPositions;
    }
}

// The large box: 60 x 120 degrees, 600 x 1200 cells; across the seam from 150 to -90.
struct Box {
    float north, south, east, west;
};
const Box kInside = {30.0f, -30.0f, 60.0f, -60.0f};
// East is less than west here, which marks a box that crosses the date line: 30 degrees from 150
// to 180, then 90 degrees from -180 to -90.
const Box kAcrossSeam = {30.0f, -30.0f, -90.0f, 150.0f};

void BM_GetGridArea(benchmark::State &state, Storage storage, Box box)
{
    Fixture &f = fixture(storage);
    for (auto _ : state) {
        gridarea area;
        get_grid_area(f.grid, &area, box.north, box.south, box.east, box.west);
        benchmark::DoNotOptimize(area.data[area.numLat * area.numLon - 1]);
        // Each get_grid_area call hands over a new buffer that the caller must free, so allocation
        // and release are part of the time, as they are in BM_RawVara.
        free(area.data);
    }
}

// The same block read raw: the row and column ranges that get_grid_area chose (taken once
// from the library, outside the timing), read into a buffer allocated each time as well.
void BM_RawVara(benchmark::State &state, Storage storage, Box box)
{
    Fixture &f = fixture(storage);
    gridarea area;
    get_grid_area(f.grid, &area, box.north, box.south, box.east, box.west);
    // Only the bounds and the cell counts are used from here on, so the data can go at once.
    free(area.data);
    // Turns the first cell's coordinate back into an index: with a start of -89.95 and a step of
    // 0.1, a bound of -29.95 gives row 600. Rounding is needed because the division can land just
    // below the whole number, and truncation would then pick the row before.
    const size_t row = static_cast<size_t>(std::lround((area.latBounds[0] - f.grid->startLat) / f.grid->deltaLat));
    const size_t col = static_cast<size_t>(std::lround((area.lonBounds[0] - f.grid->startLon) / f.grid->deltaLon));
    // Columns up to the grid's last one; the rest continue from column 0. A block 1200 wide
    // starting at column 3300 splits into 300 and 900, while one starting at column 1200 fits
    // whole and leaves 0 for the second read.
    const size_t before = std::min(area.numLon, kCols - col);
    const size_t after = area.numLon - before;
    for (auto _ : state) {
        double *data = static_cast<double *>(malloc(area.numLat * area.numLon * sizeof(double)));
        const size_t start1[2] = {row, col}, count1[2] = {area.numLat, before};
        nc_get_vara_double(f.grid->ncid, f.grid->varid, start1, count1, data);
        if (after > 0) {
            // Across the seam the raw reads are two blocks as well, without the joining copy.
            const size_t start2[2] = {row, 0}, count2[2] = {area.numLat, after};
            double *second = static_cast<double *>(malloc(area.numLat * after * sizeof(double)));
            nc_get_vara_double(f.grid->ncid, f.grid->varid, start2, count2, second);
            benchmark::DoNotOptimize(second[0]);
            free(second);
        }
        benchmark::DoNotOptimize(data[0]);
        free(data);
    }
}

// Registers each raw read just before its library counterpart, so the pairs stand together in the
// report. The argument serves both as the case name and as the enumerator, and storage##_inside
// becomes, for example, contiguous_inside. The last line has no semicolon because the place of use
// supplies it.
#define GRID_BENCHMARKS(storage)                                                                                   \
    BENCHMARK_CAPTURE(BM_RawVar1, storage, Storage::storage);                                                      \
    BENCHMARK_CAPTURE(BM_GetBylatlon, storage, Storage::storage);                                                  \
    BENCHMARK_CAPTURE(BM_RawVar1Four, storage, Storage::storage);                                                  \
    BENCHMARK_CAPTURE(BM_InterpGridvar, storage, Storage::storage);                                                \
    BENCHMARK_CAPTURE(BM_RawVara, storage##_inside, Storage::storage, kInside)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(BM_GetGridArea, storage##_inside, Storage::storage, kInside)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_RawVara, storage##_seam, Storage::storage, kAcrossSeam)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(BM_GetGridArea, storage##_seam, Storage::storage, kAcrossSeam)->Unit(benchmark::kMillisecond)

// Registered once, outside the macro, because the index arithmetic does not depend on how the
// variable is stored.
BENCHMARK(BM_LatlonIndex);
GRID_BENCHMARKS(contiguous);
GRID_BENCHMARKS(chunked);

} // namespace

BENCHMARK_MAIN();
