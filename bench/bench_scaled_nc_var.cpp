// Reading and writing 10 million packed shorts through ScaledNcVar, against the raw
// netCDF::NcVar read or write of the same variable in the same run. After the runs the
// program prints the ratio of each scaled operation to its raw baseline (real time, median of
// the repetitions when there are several).
//
//   bench_scaled_nc_var [google benchmark flags]
#include "scaled_nc_var.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kCount = 10000000;
constexpr double kScale = 0.01;
constexpr double kOffset = 20.0;
constexpr short kFill = -32767;

// The packed file: one short variable of kCount elements with scale, offset and fill; every
// 97th element is the fill value. Made once, removed at exit.
struct PackedFile {
    std::string path;
    netCDF::NcFile file;
    netCDF::NcVar var;
    std::vector<short> packed;
    std::vector<int> packedInts;
    std::vector<double> physical;

    PackedFile()
    {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_scaled_nc_var_" +
               std::to_string(getpid()) + ".nc";
        file.open(path, netCDF::NcFile::replace);
        var = file.addVar("v", netCDF::NcType(NC_SHORT), file.addDim("n", kCount));
        ScaledNcVar scaled(var);
        scaled.setScaleFactors(kScale, kOffset, kFill);
        packed.resize(kCount);
        packedInts.resize(kCount);
        physical.resize(kCount);
        for (size_t i = 0; i < kCount; ++i) {
            const short stored = i % 97 == 0 ? kFill : static_cast<short>(i % 60001 - 30000);
            packed[i] = stored;
            packedInts[i] = stored;
            physical[i] = stored == kFill ? scaled.badValue : stored * kScale + kOffset;
        }
        var.putVar(packed.data());
        file.sync();
    }
    ~PackedFile()
    {
        file.close();
        std::remove(path.c_str());
    }
};

PackedFile &packedFile()
{
    static PackedFile file;
    return file;
}

void setBytes(benchmark::State &state, size_t elementSize)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * elementSize));
}

template <typename T>
void rawRead(benchmark::State &state)
{
    std::vector<T> out(kCount);
    for (auto _ : state) {
        packedFile().var.getVar(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, sizeof(T));
}

template <typename T>
void scaledRead(benchmark::State &state)
{
    std::vector<T> out(kCount);
    ScaledNcVar var(packedFile().var);
    var.assignBadValue(-999.0);
    for (auto _ : state) {
        var.getVar(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, sizeof(T));
}

template <typename T>
void rawWrite(benchmark::State &state, const std::vector<T> &values)
{
    for (auto _ : state)
        packedFile().var.putVar(values.data());
    setBytes(state, sizeof(T));
}

void rawWriteShort(benchmark::State &state) { rawWrite(state, packedFile().packed); }
void rawWriteInt(benchmark::State &state) { rawWrite(state, packedFile().packedInts); }

void scaledWriteDouble(benchmark::State &state)
{
    ScaledNcVar var(packedFile().var);
    var.scaleFactorsSet = true;   // as after setScaleFactors: packing mode
    var.scaleFactor = kScale;
    var.addOffset = kOffset;
    var.fillValue = kFill;
    var.assignBadValue(-32767.0);
    for (auto _ : state)
        var.putVar(packedFile().physical.data());
    setBytes(state, sizeof(double));
}

BENCHMARK_TEMPLATE(rawRead, double)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(scaledRead, double)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(rawRead, float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(scaledRead, float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rawWriteShort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rawWriteInt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scaledWriteDouble)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, and the real time of each benchmark kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool plain = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (plain || median))
                times[run.run_name.function_name + run.run_name.args] = run.GetAdjustedRealTime();
        }
    }

    void printRatio(const std::string &scaled, const std::string &raw) const
    {
        const auto s = times.find(scaled), r = times.find(raw);
        if (s != times.end() && r != times.end())
            std::printf("ratio %-26s / %-22s %.2f\n", scaled.c_str(), raw.c_str(),
                        s->second / r->second);
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("scaledRead<double>", "rawRead<double>");
    reporter.printRatio("scaledRead<float>", "rawRead<float>");
    reporter.printRatio("scaledWriteDouble", "rawWriteShort");
    reporter.printRatio("scaledWriteDouble", "rawWriteInt");
    benchmark::Shutdown();
    return 0;
}
