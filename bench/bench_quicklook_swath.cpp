// Time of a quick look of a satellite granule on a map, on one core (the process is bound
// to the first CPU it may use), beside the raw reads of the same variables in the same run:
//   - the granule: 2030 lines x 1354 pixels at 1 km (a MODIS-sized swath) along a great
//     circle over the west coast of Africa, float latitudes and longitudes in
//     navigation_data, a short sst packed with scale_factor in geophysical_data, all in
//     deflated chunks as products store them; written once into $KB_DATA_DIR (default:
//     $TMPDIR or /tmp) and kept for later runs;
//   - the baseline reads latitude, longitude and sst whole with nc_get_var (what any
//     picture of the whole granule must read);
//   - the quick look: makePicture and writePicture, 800 pixels wide, without and with
//     coastlines (and borders).
// The summary at the end gives each case's best time, its ratio to the baseline, and the
// goal of the quick look with coastlines: under a second.
#include "bench_support.h"
#include "picture.h"
#include "quicklook.h"

#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kb::check;
using kb::dataDir;

namespace ql = kelvane::quicklook;

constexpr std::size_t kLines = 2030, kPixels = 1354;

// Positions of a swath along the great circle leaving (lat0, lon0) at `azimuth` degrees east
// of north: line i lies i km along it, pixel j (j - (pixels - 1) / 2) km across it.
void greatCircleSwath(double lat0, double lon0, double azimuth, std::vector<float> &lats, std::vector<float> &lons)
{
    const double radius = 6371.0088, rad = M_PI / 180;
    const double p = lat0 * rad, l = lon0 * rad, a = azimuth * rad;
    const double x0[3] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    const double east[3] = {-std::sin(l), std::cos(l), 0};
    const double north[3] = {x0[1] * east[2] - x0[2] * east[1], x0[2] * east[0] - x0[0] * east[2],
                             x0[0] * east[1] - x0[1] * east[0]};
    double d[3], n[3];
    for (int k = 0; k < 3; ++k) d[k] = std::cos(a) * north[k] + std::sin(a) * east[k];
    n[0] = x0[1] * d[2] - x0[2] * d[1];
    n[1] = x0[2] * d[0] - x0[0] * d[2];
    n[2] = x0[0] * d[1] - x0[1] * d[0];
    lats.resize(kLines * kPixels);
    lons.resize(kLines * kPixels);
    for (std::size_t i = 0; i < kLines; ++i) {
        const double along = static_cast<double>(i) / radius;
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = std::cos(along) * x0[k] + std::sin(along) * d[k];
        for (std::size_t j = 0; j < kPixels; ++j) {
            const double across = (static_cast<double>(j) - (kPixels - 1) / 2.0) / radius;
            double v[3];
            for (int k = 0; k < 3; ++k) v[k] = std::cos(across) * c[k] + std::sin(across) * n[k];
            lats[i * kPixels + j] = static_cast<float>(std::asin(std::max(-1.0, std::min(1.0, v[2]))) / rad);
            lons[i * kPixels + j] = static_cast<float>(std::atan2(v[1], v[0]) / rad);
        }
    }
}

std::string granuleFile()
{
    const std::string path = dataDir() + "/bench-quicklook-swath-2030x1354.nc";
    if (access(path.c_str(), R_OK) == 0) return path;
    std::vector<float> lats, lons;
    greatCircleSwath(28.0, -24.0, 160.0, lats, lons);
    std::vector<short> sst(kLines * kPixels);
    for (std::size_t i = 0; i < sst.size(); ++i)
        sst[i] =
            static_cast<short>(std::lround((20 + 6 * std::sin(lats[i] * 0.2) + std::cos(lons[i] * 0.3)) / 0.005));
    const std::string partial = path + ".part";
    int ncid = -1, nav = -1, geo = -1, dims[2], lat = -1, lon = -1, var = -1;
    check(nc_create(partial.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    check(nc_def_dim(ncid, "number_of_lines", kLines, &dims[0]), "lines");
    check(nc_def_dim(ncid, "pixels_per_line", kPixels, &dims[1]), "pixels");
    check(nc_def_grp(ncid, "navigation_data", &nav), "navigation_data");
    check(nc_def_grp(ncid, "geophysical_data", &geo), "geophysical_data");
    const std::size_t chunks[2] = {256, kPixels};
    const float floatFill = -999.0f;
    const short shortFill = -32767;
    const double scale = 0.005;
    for (auto *v : {&lat, &lon}) {
        check(nc_def_var(nav, v == &lat ? "latitude" : "longitude", NC_FLOAT, 2, dims, v), "geolocation");
        check(nc_def_var_chunking(nav, *v, NC_CHUNKED, chunks), "chunking");
        check(nc_def_var_deflate(nav, *v, 1, 1, 1), "deflate");
        check(nc_def_var_fill(nav, *v, 0, &floatFill), "fill");
        const char *units = v == &lat ? "degrees_north" : "degrees_east";
        check(nc_put_att_text(nav, *v, "units", std::string(units).size(), units), "units");
    }
    check(nc_def_var(geo, "sst", NC_SHORT, 2, dims, &var), "sst");
    check(nc_def_var_chunking(geo, var, NC_CHUNKED, chunks), "chunking");
    check(nc_def_var_deflate(geo, var, 1, 1, 1), "deflate");
    check(nc_def_var_fill(geo, var, 0, &shortFill), "fill");
    check(nc_put_att_double(geo, var, "scale_factor", NC_DOUBLE, 1, &scale), "scale_factor");
    check(nc_put_att_text(geo, var, "units", 14, "degree_Celsius"), "units");
    check(nc_put_var_float(nav, lat, lats.data()), "latitude");
    check(nc_put_var_float(nav, lon, lons.data()), "longitude");
    check(nc_put_var_short(geo, var, sst.data()), "sst");
    check(nc_close(ncid), "close");
    if (std::rename(partial.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + partial);
    return path;
}

// Best time of each case, in seconds, for the summary.
std::map<std::string, double> best;

void timed(benchmark::State &state, const std::string &name, const std::function<void()> &body)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!best.count(name) || seconds < best[name]) best[name] = seconds;
    }
}

void readGranule()
{
    int ncid = -1, nav = -1, geo = -1, lat = -1, lon = -1, var = -1;
    std::vector<float> values(kLines * kPixels);
    std::vector<short> packed(kLines * kPixels);
    check(nc_open(granuleFile().c_str(), NC_NOWRITE, &ncid), "open");
    check(nc_inq_grp_ncid(ncid, "navigation_data", &nav), "navigation_data");
    check(nc_inq_grp_ncid(ncid, "geophysical_data", &geo), "geophysical_data");
    check(nc_inq_varid(nav, "latitude", &lat), "latitude");
    check(nc_inq_varid(nav, "longitude", &lon), "longitude");
    check(nc_inq_varid(geo, "sst", &var), "sst");
    check(nc_get_var_float(nav, lat, values.data()), "read latitude");
    check(nc_get_var_float(nav, lon, values.data()), "read longitude");
    check(nc_get_var_short(geo, var, packed.data()), "read sst");
    benchmark::DoNotOptimize(packed.data());
    check(nc_close(ncid), "close");
}

void drawGranule(bool coastlines)
{
    ql::QuicklookRequest request;
    request.path = granuleFile();
    request.variable = "geophysical_data/sst";
    request.coastlines = coastlines;
    request.borders = coastlines;
    ql::writePicture(ql::makePicture(request), dataDir() + "/bench-quicklook-swath.png");
}

void BM_Baseline_ReadGranule(benchmark::State &state)
{
    timed(state, "baseline: read latitude, longitude, sst", readGranule);
}

void BM_QuicklookSwath(benchmark::State &state)
{
    timed(state, "quick look", [] { drawGranule(false); });
}

void BM_QuicklookSwathCoastlines(benchmark::State &state)
{
    timed(state, "quick look with coastlines and borders", [] { drawGranule(true); });
}

BENCHMARK(BM_Baseline_ReadGranule)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuicklookSwath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuicklookSwathCoastlines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Binds the process to the first CPU it may run on: "one core".
void useOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
}

} // namespace

int main(int argc, char **argv)
{
    useOneCore();
    granuleFile(); // written before any timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto baseline = best.find("baseline: read latitude, longitude, sst");
    if (baseline == best.end()) return 0;
    std::printf("\n%-42s %10s %10s\n", "one core, 2030 x 1354 granule, 800 px", "best ms", "x baseline");
    for (const auto &entry : best)
        std::printf("%-42s %10.1f %10.2f\n", entry.first.c_str(), entry.second * 1e3,
                    entry.second / baseline->second);
    const auto coast = best.find("quick look with coastlines and borders");
    if (coast != best.end())
        std::printf("goal: the quick look with coastlines under 1000 ms: %s\n",
                    coast->second < 1.0 ? "met" : "NOT met");
    return 0;
}
