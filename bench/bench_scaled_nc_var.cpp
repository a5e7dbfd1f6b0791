// Packed reads and writes through ScaledNcVar against their floors, at 10^7 and 10^8
// elements of a short variable stored contiguously, and of one compressed (deflate level 5,
// shuffle, chunks of 2^20 elements). The floors do the same work in the plainest way:
//
//   read:  nc_get_var_short into a short buffer, then one widening pass over it into the
//          caller's array (the library's own conversion loop, fill to bad, x * scale + offset);
//   write: one packing pass into a short buffer (the library's own loop), then
//          nc_put_var_short.
//
// The short buffers of the floors are allocated once and reused, so they never fault.
// Each iteration runs the floor and ours back to back (the order alternating), so that both
// see the same machine load; the benchmark's time is ours, and after the runs the program
// prints for each case the medians, their ratio and the goal beside it.
//
//   bench_scaled_nc_var [google benchmark flags]
#include <kelvane/scaled_nc_var.h>
#include "detail/scaled_kernels.h"

#include <benchmark/benchmark.h>

#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kScale = 0.01;
constexpr double kOffset = 20.0;
constexpr short kFill = -32767;
constexpr double kBad = -999.0;
constexpr size_t kChunk = size_t(1) << 20;

void check(int status)
{
    if (status != NC_NOERR) {
        std::fprintf(stderr, "netCDF: %s\n", nc_strerror(status));
        std::exit(1);
    }
}

// One file with two short variables of n elements, "plain" (contiguous) and "packed"
// (deflate 5 and shuffle), with scale, offset and fill; every 97th element is the fill
// value. Made for one size at a time and removed when the next size is asked for.
struct PackedFile {
    size_t n;
    std::string path;
    std::unique_ptr<netCDF::NcFile> file;
    netCDF::NcVar plain, compressed;
    std::vector<short> stored;    // the floors' short buffer
    std::vector<double> physical; // what the writes write
    std::vector<double> out;      // what the reads read into

    explicit PackedFile(size_t count) : n(count)
    {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_scaled_nc_var_" + std::to_string(getpid()) +
               ".nc";
        file.reset(new netCDF::NcFile(path, netCDF::NcFile::replace));
        const netCDF::NcDim dim = file->addDim("n", n);
        plain = file->addVar("plain", netCDF::NcType(NC_SHORT), dim);
        compressed = file->addVar("compressed", netCDF::NcType(NC_SHORT), dim);
        std::vector<size_t> chunk{std::min(kChunk, n)};
        compressed.setChunking(netCDF::NcVar::nc_CHUNKED, chunk);
        compressed.setCompression(true, true, 5);
        stored.resize(n);
        physical.resize(n);
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            stored[i] = i % 97 == 0 ? kFill : static_cast<short>(i % 60001 - 30000);
            physical[i] = stored[i] == kFill ? kBad : stored[i] * kScale + kOffset;
        }
        for (netCDF::NcVar *var : {&plain, &compressed}) ScaledNcVar(*var).setScaleFactors(kScale, kOffset, kFill);
        plain.putVar(stored.data());
        compressed.putVar(stored.data());
        file->sync();
    }
    ~PackedFile()
    {
        file.reset();
        std::remove(path.c_str());
    }
};

std::unique_ptr<PackedFile> g_file; // closed and removed before the program ends

PackedFile &packedFile(size_t n)
{
    if (!g_file || g_file->n != n) {
        g_file.reset();
        g_file.reset(new PackedFile(n));
    }
    return *g_file;
}

ScaledNcVar packingVar(const netCDF::NcVar &var)
{
    ScaledNcVar scaled(var);
    scaled.getScaleFactorsFromFile();
    scaled.assignBadValue(kBad);
    return scaled;
}

// ---- the two sides of each case ---------------------------------------------------------

template <typename T>
void floorRead(PackedFile &f, const netCDF::NcVar &var, T *out)
{
    check(nc_get_var_short(var.getParentGroup().getId(), var.getId(), f.stored.data()));
    kelvane::detail::unpack(f.stored.data(), out, f.n, kScale, kOffset, kFill, kBad);
}

void floorWrite(PackedFile &f, const netCDF::NcVar &var)
{
    kelvane::detail::pack(f.physical.data(), f.stored.data(), f.n, kScale, kOffset, -32768.0, 32767.0,
                          double(kFill), kBad);
    check(nc_put_var_short(var.getParentGroup().getId(), var.getId(), f.stored.data()));
}

// ---- pairing and the summary ------------------------------------------------------------

struct Outcome {
    std::string name;
    double oursMs, floorMs, goal;
};
std::vector<Outcome> g_outcomes;

template <typename F>
double seconds(F &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

template <typename Ours, typename Floor>
void paired(benchmark::State &state, const std::string &name, double goal, Ours ours, Floor floor)
{
    std::vector<double> oursTimes, floorTimes;
    for (auto _ : state) {
        const bool floorFirst = oursTimes.size() % 2 == 0;
        if (floorFirst) floorTimes.push_back(seconds(floor));
        oursTimes.push_back(seconds(ours));
        if (!floorFirst) floorTimes.push_back(seconds(floor));
        state.SetIterationTime(oursTimes.back());
    }
    const double o = median(oursTimes) * 1e3, f = median(floorTimes) * 1e3;
    state.counters["floor_ms"] = f;
    state.counters["ratio"] = o / f;
    g_outcomes.push_back({name, o, f, goal});
}

// Reads and writes of the whole variable; goals: reads and writes at most the floor's time
// when contiguous, within 1.1 times when compressed (the compression dominates both).
enum Layout { kPlain, kCompressed };

const netCDF::NcVar &variable(PackedFile &f, int layout)
{
    return layout == kPlain ? f.plain : f.compressed;
}

double goalOf(int layout)
{
    return layout == kPlain ? 1.0 : 1.1;
}

std::string caseName(const char *operation, const benchmark::State &state)
{
    return std::string(operation) + " n=" + std::to_string(state.range(0)) +
           (state.range(1) == kPlain ? " contiguous" : " deflate5+shuffle");
}

const char *getVarName(double *)
{
    return "getVar(double*)";
}
const char *getVarName(float *)
{
    return "getVar(float*)";
}

template <typename T>
void getVar(benchmark::State &state)
{
    PackedFile &f = packedFile(static_cast<size_t>(state.range(0)));
    const netCDF::NcVar &var = variable(f, static_cast<int>(state.range(1)));
    ScaledNcVar scaled = packingVar(var);
    std::vector<T> out(f.n);
    paired(
        state, caseName(getVarName(out.data()), state), goalOf(static_cast<int>(state.range(1))),
        [&] {
            scaled.getVar(out.data());
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            floorRead(f, var, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

void putVar(benchmark::State &state)
{
    PackedFile &f = packedFile(static_cast<size_t>(state.range(0)));
    const netCDF::NcVar &var = variable(f, static_cast<int>(state.range(1)));
    ScaledNcVar scaled = packingVar(var);
    paired(
        state, caseName("putVar(const double*)", state), goalOf(static_cast<int>(state.range(1))),
        [&] { scaled.putVar(f.physical.data()); }, [&] { floorWrite(f, var); });
}

// Every case of one size before the next, so that one file is made per size.
void cases(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"n", "compressed"})->Unit(benchmark::kMillisecond)->UseManualTime();
}

#define KB_CASES(fn, n, iterations)                                         \
    BENCHMARK(fn)->Apply(cases)->Args({n, kPlain})->Iterations(iterations); \
    BENCHMARK(fn)->Apply(cases)->Args({n, kCompressed})->Iterations(iterations)

KB_CASES(getVar<double>, 10000000, 20);
KB_CASES(getVar<float>, 10000000, 20);
KB_CASES(putVar, 10000000, 20);
KB_CASES(getVar<double>, 100000000, 5);
KB_CASES(getVar<float>, 100000000, 5);
KB_CASES(putVar, 100000000, 5);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_file.reset();
    std::printf("\n%-50s %10s %10s %7s %6s\n", "case (ours / floor, medians)", "ours ms", "floor ms", "ratio",
                "goal");
    for (const Outcome &o : g_outcomes)
        std::printf("%-50s %10.2f %10.2f %7.2f %s%.1f %s\n", o.name.c_str(), o.oursMs, o.floorMs,
                    o.oursMs / o.floorMs, "<=", o.goal, o.oursMs / o.floorMs <= o.goal ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
