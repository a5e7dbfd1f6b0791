// Cost of the grid sampler's bulk lookups against the memory floor, in one run: nearest and
// bilinear over 10^6 random positions on a 1800 x 3600 float grid, beside a plain gather of
// the same cells from an array in memory (indices computed beforehand); and the tiled path
// on a 43200 x 86400 grid far beyond the memory budget, reporting the process's peak memory
// beside the budget.
//
// KB_WORK_DIR, when set, is where the grid files and the positions (raw doubles, latitude
// and longitude interleaved) are written and left for bench/grid_sampler_compare.py, which
// times numpy, scipy, `kelvane grid` and gdallocationinfo on the same files.
#include "bench_support.h"
#include <kelvane/grid_sampler.h>

#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kb::check;

constexpr size_t kRows = 1800, kCols = 3600; // 0.1-degree global grid, rows from the south
constexpr size_t kPositions = 1000000;
constexpr size_t kLargeRows = 43200, kLargeCols = 86400; // 15 arc-second global grid
constexpr size_t kLargeChunk = 480;                      // divides both dimensions
constexpr size_t kLargePositions = 2000;
constexpr size_t kBudget = size_t(256) << 20;

// The directory of the files: KB_WORK_DIR, kept; or a temporary one, removed at exit.
struct WorkDir {
    std::string path;
    bool keep = false;
    WorkDir()
    {
        const char *given = std::getenv("KB_WORK_DIR");
        keep = given && *given;
        if (keep) {
            path = given;
            return;
        }
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-sampler-XXXXXX";
        if (!mkdtemp(&path[0])) throw std::runtime_error("mkdtemp failed");
    }
    ~WorkDir()
    {
        if (keep) return;
        for (const char *name : {"/grid.nc", "/large.nc", "/positions.f64"}) std::remove((path + name).c_str());
        rmdir(path.c_str());
    }
};

std::string workDir()
{
    static const WorkDir dir;
    return dir.path;
}

// A float grid "sst" with CF coordinates; `fill` writes every cell, else only a diagonal of
// chunks (the rest stays unwritten and reads as the fill value).
void writeGrid(const std::string &path, size_t rows, size_t cols, size_t chunk, bool fill)
{
    int ncid = -1, dims[2], lat = -1, lon = -1, var = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    check(nc_def_dim(ncid, "lat", rows, &dims[0]), "dim");
    check(nc_def_dim(ncid, "lon", cols, &dims[1]), "dim");
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), "lat");
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), "lon");
    check(nc_put_att_text(ncid, lat, "units", 13, "degrees_north"), "units");
    check(nc_put_att_text(ncid, lon, "units", 12, "degrees_east"), "units");
    check(nc_def_var(ncid, "sst", NC_FLOAT, 2, dims, &var), "sst");
    if (chunk > 0) {
        const size_t chunks[2] = {chunk, chunk};
        check(nc_def_var_chunking(ncid, var, NC_CHUNKED, chunks), "chunking");
    }
    const float fillValue = -999.0f;
    check(nc_put_att_float(ncid, var, "_FillValue", NC_FLOAT, 1, &fillValue), "fill");
    check(nc_enddef(ncid), "enddef");
    const double step = 180.0 / static_cast<double>(rows);
    std::vector<double> centres(cols);
    for (size_t i = 0; i < rows; ++i) centres[i] = -90 + step * (static_cast<double>(i) + 0.5);
    check(nc_put_var_double(ncid, lat, centres.data()), "lat data");
    for (size_t j = 0; j < cols; ++j) centres[j] = -180 + step * (static_cast<double>(j) + 0.5);
    check(nc_put_var_double(ncid, lon, centres.data()), "lon data");
    const auto value = [&](size_t i, size_t j) {
        return static_cast<float>(std::sin(0.001 * i) * 30 + std::cos(0.0007 * j));
    };
    if (fill) {
        std::vector<float> values(rows * cols);
        for (size_t i = 0; i < rows; ++i)
            for (size_t j = 0; j < cols; ++j) values[i * cols + j] = value(i, j);
        check(nc_put_var_float(ncid, var, values.data()), "data");
    } else {
        std::vector<float> values(chunk * chunk);
        for (size_t c = 0; c * chunk < rows; ++c) {
            const size_t start[2] = {c * chunk, (2 * c * chunk) % cols}, count[2] = {chunk, chunk};
            for (size_t i = 0; i < chunk; ++i)
                for (size_t j = 0; j < chunk; ++j) values[i * chunk + j] = value(start[0] + i, start[1] + j);
            check(nc_put_vara_float(ncid, var, start, count, values.data()), "chunk");
        }
    }
    check(nc_close(ncid), "close");
}

std::vector<double> randomPositions(size_t n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
    std::vector<double> positions(2 * n);
    for (size_t k = 0; k < n; ++k) {
        positions[2 * k] = lat(random);
        positions[2 * k + 1] = lon(random);
    }
    return positions;
}

struct Fixture {
    std::string path = workDir() + "/grid.nc";
    std::vector<double> lats, lons;
    std::vector<size_t> cells; // row * kCols + column of each position's nearest cell
    std::vector<float> grid;   // the grid's values in memory, for the gather floor

    Fixture()
    {
        writeGrid(path, kRows, kCols, 0, true);
        const std::vector<double> positions = randomPositions(kPositions, 42);
        std::ofstream(workDir() + "/positions.f64", std::ios::binary)
            .write(reinterpret_cast<const char *>(positions.data()),
                   std::streamsize(positions.size() * sizeof(double)));
        for (size_t k = 0; k < kPositions; ++k) {
            lats.push_back(positions[2 * k]);
            lons.push_back(positions[2 * k + 1]);
            const size_t row = std::min(kRows - 1, static_cast<size_t>((lats[k] + 90) * 10));
            const size_t col = std::min(kCols - 1, static_cast<size_t>((lons[k] + 180) * 10));
            cells.push_back(row * kCols + col);
        }
        int ncid = -1, varid = -1;
        check(nc_open(path.c_str(), NC_NOWRITE, &ncid), "open");
        check(nc_inq_varid(ncid, "sst", &varid), "sst");
        grid.resize(kRows * kCols);
        check(nc_get_var_float(ncid, varid, grid.data()), "read");
        nc_close(ncid);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// The memory floor: the same cells gathered from an array in memory.
void BM_GatherFloor(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<double> out(kPositions);
    for (auto _ : state) {
        for (size_t k = 0; k < kPositions; ++k) out[k] = f.grid[f.cells[k]];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPositions));
}

void BM_SampleMany(benchmark::State &state, kelvane::SampleMethod method)
{
    Fixture &f = fixture();
    const kelvane::GridSampler sampler(f.path, "sst");
    std::vector<double> out(kPositions);
    for (auto _ : state) {
        sampler.sampleMany(method, f.lats.data(), f.lons.data(), kPositions, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPositions));
}

// Building the sampler: opening the file and reading the grid whole.
void BM_Construct(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(kelvane::GridSampler(f.path, "sst").cachedBytes());
}

// The process's peak resident memory (VmHWM: its own, unlike getrusage's, which a process
// started from a larger one inherits).
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The tiled path: 43200 x 86400 cells (about 28 GiB as doubles) under the default budget.
// Run it alone (--benchmark_filter=Tiled) for the peak memory to be its own.
void BM_TiledLargeGrid(benchmark::State &state)
{
    // Written by a child process, so that the memory netCDF takes to write it is not this one's.
    const std::string path = workDir() + "/large.nc";
    const pid_t writer = fork();
    if (writer == 0) {
        writeGrid(path, kLargeRows, kLargeCols, kLargeChunk, false);
        _exit(0);
    }
    int status = -1;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || status != 0) {
        state.SkipWithError("could not write the large grid");
        return;
    }
    const std::vector<double> positions = randomPositions(kLargePositions, 7);
    std::vector<double> lats, lons, out(kLargePositions);
    for (size_t k = 0; k < kLargePositions; ++k)
        lats.push_back(positions[2 * k]), lons.push_back(positions[2 * k + 1]);
    const double before = peakMiB();
    kelvane::GridSamplerOptions options;
    options.memoryBudget = kBudget;
    const kelvane::GridSampler sampler(path, "sst", options);
    for (auto _ : state) {
        sampler.sampleMany(kelvane::SampleMethod::Bilinear, lats.data(), lons.data(), kLargePositions, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLargePositions));
    state.counters["budget_MiB"] = double(kBudget >> 20);
    state.counters["cached_MiB"] = double(sampler.cachedBytes()) / 1048576.0;
    state.counters["peak_MiB_before"] = before;
    state.counters["peak_MiB"] = peakMiB();
}

BENCHMARK(BM_GatherFloor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SampleMany, nearest, kelvane::SampleMethod::Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SampleMany, bilinear, kelvane::SampleMethod::Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SampleMany, edge, kelvane::SampleMethod::Edge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledLargeGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
