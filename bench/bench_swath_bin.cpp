// Swath binning and lookups on pixels held in memory.
//
// The pixels come from KB_PIXELS (raw float64: N latitudes, N longitudes, N values, as
// bench/swath_bin_compare.py writes them for numpy's bincount of the same pixels), or else
// from a great-circle track of 2030 x 1354 pixels 1 km apart made here; the grid's box from
// KB_BOX ("NORTH SOUTH EAST WEST"), else the pixels' extent; the resolution 0.05 degrees.
#include <kelvane/swath.h>
#include <kelvane/swath_bin.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Three parallel arrays in line order: pixel j of line i is at i * pixels + j, so each holds lines
// * pixels entries. The default shape belongs to the computed track; pixels read from a file
// replace it.
struct Pixels {
    std::size_t lines = 2030, pixels = 1354;
    std::vector<double> lat, lon, value;
    kelvane::GeoBox box;
};

// Works with unit vectors: x0 is the start, d the heading there, n the normal of the track's
// plane. Turning x0 towards d moves along the track, and turning that point towards n moves across
// it. Results are appended, so the vectors must come in empty.
void track(Pixels &p)
{
    const double pi = 3.14159265358979323846, r = 6371.0088, spacing = 1.0;
    const double lat0 = 30 * pi / 180, lon0 = -40 * pi / 180, azimuth = 20 * pi / 180;
    const double x0[3] = {std::cos(lat0) * std::cos(lon0), std::cos(lat0) * std::sin(lon0), std::sin(lat0)};
    const double east[3] = {-std::sin(lon0), std::cos(lon0), 0};
    const double north[3] = {x0[1] * east[2] - x0[2] * east[1], x0[2] * east[0] - x0[0] * east[2],
                             x0[0] * east[1] - x0[1] * east[0]};
    double d[3], n[3];
    for (int i = 0; i < 3; ++i) d[i] = std::cos(azimuth) * north[i] + std::sin(azimuth) * east[i];
    n[0] = x0[1] * d[2] - x0[2] * d[1];
    n[1] = x0[2] * d[0] - x0[0] * d[2];
    n[2] = x0[0] * d[1] - x0[1] * d[0];
    for (std::size_t i = 0; i < p.lines; ++i)
        for (std::size_t j = 0; j < p.pixels; ++j) {
            // Distances over the radius give angles in radians. With 1354 pixels the centre is
            // 676.5, so j runs from -676.5 km to +676.5 km; dividing by 2.0 keeps the subtraction
            // in floating point, where an unsigned one would wrap.
            const double a = i * spacing / r, c = (j - (p.pixels - 1) / 2.0) * spacing / r;
            double v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::cos(c) * (std::cos(a) * x0[k] + std::sin(a) * d[k]) + std::sin(c) * n[k];
            p.lat.push_back(std::asin(v[2]) * 180 / pi);
            p.lon.push_back(std::atan2(v[1], v[0]) * 180 / pi);
            p.value.push_back(20 + 0.001 * i + 0.002 * j);
        }
}

// The pixels are loaded or computed once, on the first call, and shared by later ones. Callers ask
// for them before their timing loop, which keeps this work out of the measurements.
const Pixels &pixels()
{
    static const Pixels p = [] {
        Pixels p;
        const char *file = std::getenv("KB_PIXELS");
        if (file != nullptr) {
            std::FILE *in = std::fopen(file, "rb");
            if (in == nullptr) std::abort();
            std::fseek(in, 0, SEEK_END);
            // Three doubles a pixel: 65966880 bytes give 2748620 pixels.
            const std::size_t n = static_cast<std::size_t>(std::ftell(in)) / (3 * sizeof(double));
            std::fseek(in, 0, SEEK_SET);
            for (std::vector<double> *v : {&p.lat, &p.lon, &p.value}) {
                v->resize(n);
                if (std::fread(v->data(), sizeof(double), n, in) != n) std::abort();
            }
            std::fclose(in);
            // The file carries no line structure, so its pixels count as one long line.
            p.lines = 1;
            p.pixels = n;
        } else {
            track(p);
        }
        const char *box = std::getenv("KB_BOX");
        // A partly parsed box is replaced whole by the extent, so no mixture of the two remains.
        if (box == nullptr ||
            std::sscanf(box, "%lf %lf %lf %lf", &p.box.north, &p.box.south, &p.box.east, &p.box.west) != 4)
            p.box = kelvane::SwathGeolocation(p.lat.data(), p.lon.data(), p.lines, p.pixels).extent();
        return p;
    }();
    return p;
}

void binOnce(benchmark::State &state, kelvane::BinMethod method)
{
    const Pixels &p = pixels();
    const kelvane::BinGrid grid = kelvane::binGridFor(p.box, 0.05);
    kelvane::BinOptions options;
    options.method = method;
    options.radiusMetres = 5000;
    for (auto _ : state) {
        // A new binner each iteration starts from empty sums, and its construction is part of the
        // time.
        kelvane::SwathBinner binner(grid, {"v"}, options);
        binner.addPixels(0, p.lat.data(), p.lon.data(), p.value.data(), p.value.size());
        benchmark::DoNotOptimize(&binner);
    }
    state.counters["pixels"] = static_cast<double>(p.value.size());
    state.counters["cells"] = static_cast<double>(grid.rows * grid.columns);
}

// Mean binning: the grid's sums made and filled.
void BM_MeanBinning(benchmark::State &state)
{
    binOnce(state, kelvane::BinMethod::Mean);
}
BENCHMARK(BM_MeanBinning)->Unit(benchmark::kMillisecond);

// Nearest binning within 5 km.
void BM_NearestBinning(benchmark::State &state)
{
    binOnce(state, kelvane::BinMethod::Nearest);
}
BENCHMARK(BM_NearestBinning)->Unit(benchmark::kMillisecond);

// The geolocation's index built, and 10^5 positions looked up on it.
void BM_SwathIndexAndLookups(benchmark::State &state)
{
    const Pixels &p = pixels();
    // The fixed seed repeats the same positions in every run.
    std::mt19937 random(1);
    // Both bounds are inclusive, hence the - 1; at least one pixel is needed.
    std::uniform_int_distribution<std::size_t> pick(0, p.value.size() - 1);
    std::vector<double> lats, lons;
    for (int k = 0; k < 100000; ++k) {
        const std::size_t i = pick(random);
        // Shifts each position off its pixel's centre, by less than half a kilometre in all.
        lats.push_back(p.lat[i] + 0.003);
        lons.push_back(p.lon[i] - 0.003);
    }
    std::vector<std::size_t> found(lats.size());
    for (auto _ : state) {
        // Rebuilt in each iteration, so the time is that of building plus lookups.
        const kelvane::SwathGeolocation g(p.lat.data(), p.lon.data(), p.lines, p.pixels);
        g.pixelsAt(lats.data(), lons.data(), lats.size(), found.data());
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_SwathIndexAndLookups)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
