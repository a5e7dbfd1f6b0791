// Time and peak memory of quick-look pictures, beside raw netCDF reads of the same variables
// in the same run:
//   - a global 1800 x 3600 float grid (0.1 degree), which fits the sampler's memory budget and
//     is read whole, drawn 800 pixels wide; the baseline reads the variable whole with
//     nc_get_var_float;
//   - the same grid with a 16 MiB budget, so that it is read in tiles;
//   - a 7200 x 14400 float grid (830 MB as doubles, more than the default 256 MiB budget),
//     drawn 800 pixels wide through the tile cache; the baseline again reads it whole.
//   - with KB_HUGE=1 in the environment, also a 43200 x 86400 float grid (30 arc seconds;
//     14.9 GB as floats: its file takes minutes to write and some GB of disk), drawn 800
//     pixels wide; the baseline reads it once in bands of one chunk row (720 x 86400), the
//     least any reader must inflate for a picture that takes cells from every chunk.
// Each iteration runs in a forked child, so that the child's peak resident memory
// (peak_MiB) belongs to that one case alone. The grid files are written once into
// $KB_DATA_DIR (default: $TMPDIR or /tmp) and kept for later runs.
#include "bench_support.h"
#include "picture.h"
#include "quicklook.h"

#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kb::check;
using kb::dataDir;

namespace ql = kelvane::quicklook;

// A global grid of `rows` x `columns` float cells, rows south to north, in deflated chunks of
// 720 x 720, a smooth field with a block of fill values; written once.
std::string gridFile(std::size_t rows, std::size_t columns)
{
    const std::string path = dataDir() + "/bench-quicklook-" + std::to_string(rows) + "x" +
                             std::to_string(columns) + ".nc";
    if (access(path.c_str(), R_OK) == 0) return path;
    const std::string partial = path + ".part";
    int ncid = -1, dims[2], lat = -1, lon = -1, sst = -1;
    check(nc_create(partial.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    check(nc_def_dim(ncid, "lat", rows, &dims[0]), "lat dimension");
    check(nc_def_dim(ncid, "lon", columns, &dims[1]), "lon dimension");
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dims[0], &lat), "lat");
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dims[1], &lon), "lon");
    check(nc_put_att_text(ncid, lat, "units", 13, "degrees_north"), "lat units");
    check(nc_put_att_text(ncid, lon, "units", 12, "degrees_east"), "lon units");
    check(nc_def_var(ncid, "sst", NC_FLOAT, 2, dims, &sst), "sst");
    const std::size_t chunks[2] = {std::min<std::size_t>(720, rows), std::min<std::size_t>(720, columns)};
    check(nc_def_var_chunking(ncid, sst, NC_CHUNKED, chunks), "chunking");
    check(nc_def_var_deflate(ncid, sst, 1, 1, 1), "deflate");
    const float fill = -999.0f;
    check(nc_def_var_fill(ncid, sst, 0, &fill), "fill");
    const double dLat = 180.0 / rows, dLon = 360.0 / columns;
    std::vector<double> lats(rows), lons(columns);
    for (std::size_t i = 0; i < rows; ++i) lats[i] = -90 + (i + 0.5) * dLat;
    for (std::size_t j = 0; j < columns; ++j) lons[j] = -180 + (j + 0.5) * dLon;
    check(nc_put_var_double(ncid, lat, lats.data()), "lat values");
    check(nc_put_var_double(ncid, lon, lons.data()), "lon values");
    std::vector<float> band(chunks[0] * columns);
    for (std::size_t first = 0; first < rows; first += chunks[0]) {
        const std::size_t count = std::min(chunks[0], rows - first);
        for (std::size_t i = 0; i < count; ++i) {
            const double la = lats[first + i];
            for (std::size_t j = 0; j < columns; ++j) {
                const double lo = lons[j];
                band[i * columns + j] = la > 30 && la < 50 && lo > -110 && lo < -80
                                            ? fill
                                            : static_cast<float>(28 - 0.3 * std::fabs(la) + 2 * std::sin(lo / 7));
            }
        }
        const std::size_t start[2] = {first, 0}, extent[2] = {count, columns};
        check(nc_put_vara_float(ncid, sst, start, extent, band.data()), "sst values");
    }
    check(nc_close(ncid), "close");
    if (std::rename(partial.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + partial);
    return path;
}

// Runs `body` in a forked child; returns the child's peak resident memory in MiB.
double peakMiBOfChild(const std::function<void()> &body)
{
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int status = 0;
        try {
            body();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_quicklook: %s\n", e.what());
            status = 1;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured child failed");
    return usage.ru_maxrss / 1024.0;
}

void drawPicture(const std::string &path, std::size_t budget)
{
    ql::QuicklookRequest request;
    request.path = path;
    request.variable = "sst";
    request.width = 800;
    request.memoryBudget = budget;
    ql::writePicture(ql::makePicture(request), dataDir() + "/bench-quicklook.png");
}

void readWhole(const std::string &path, std::size_t cells)
{
    int ncid = -1, varid = -1;
    check(nc_open(path.c_str(), NC_NOWRITE, &ncid), "open");
    check(nc_inq_varid(ncid, "sst", &varid), "sst");
    std::vector<float> values(cells);
    check(nc_get_var_float(ncid, varid, values.data()), "read");
    benchmark::DoNotOptimize(values.data());
    nc_close(ncid);
}

void measure(benchmark::State &state, const std::function<void()> &body)
{
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, peakMiBOfChild(body));
    state.counters["peak_MiB"] = peak;
}

constexpr std::size_t kDefaultBudget = std::size_t(256) << 20;

void BM_Draw1800x3600(benchmark::State &state)
{
    const std::string path = gridFile(1800, 3600);
    measure(state, [&] { drawPicture(path, kDefaultBudget); });
}

void BM_Draw1800x3600_Budget16MiB(benchmark::State &state)
{
    const std::string path = gridFile(1800, 3600);
    measure(state, [&] { drawPicture(path, std::size_t(16) << 20); });
}

void BM_Baseline_ReadWhole1800x3600(benchmark::State &state)
{
    const std::string path = gridFile(1800, 3600);
    measure(state, [&] { readWhole(path, 1800 * 3600); });
}

void BM_Draw7200x14400(benchmark::State &state)
{
    const std::string path = gridFile(7200, 14400);
    measure(state, [&] { drawPicture(path, kDefaultBudget); });
}

void BM_Baseline_ReadWhole7200x14400(benchmark::State &state)
{
    const std::string path = gridFile(7200, 14400);
    measure(state, [&] { readWhole(path, std::size_t(7200) * 14400); });
}

BENCHMARK(BM_Baseline_ReadWhole1800x3600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw1800x3600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw1800x3600_Budget16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_ReadWhole7200x14400)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Draw7200x14400)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads every cell once, band by band of `bandRows` rows.
void readInBands(const std::string &path, std::size_t rows, std::size_t columns, std::size_t bandRows)
{
    int ncid = -1, varid = -1;
    check(nc_open(path.c_str(), NC_NOWRITE, &ncid), "open");
    check(nc_inq_varid(ncid, "sst", &varid), "sst");
    std::vector<float> band(bandRows * columns);
    for (std::size_t first = 0; first < rows; first += bandRows) {
        const std::size_t start[2] = {first, 0}, count[2] = {std::min(bandRows, rows - first), columns};
        check(nc_get_vara_float(ncid, varid, start, count, band.data()), "read");
        benchmark::DoNotOptimize(band.data());
    }
    nc_close(ncid);
}

void BM_Baseline_ReadBands43200x86400(benchmark::State &state)
{
    const std::string path = gridFile(43200, 86400);
    measure(state, [&] { readInBands(path, 43200, 86400, 720); });
}

void BM_Draw43200x86400(benchmark::State &state)
{
    const std::string path = gridFile(43200, 86400);
    measure(state, [&] { drawPicture(path, kDefaultBudget); });
}

} // namespace

int main(int argc, char **argv)
{
    const char *huge = std::getenv("KB_HUGE");
    if (huge && std::string(huge) == "1") {
        benchmark::RegisterBenchmark("BM_Baseline_ReadBands43200x86400", BM_Baseline_ReadBands43200x86400)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark("BM_Draw43200x86400", BM_Draw43200x86400)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
