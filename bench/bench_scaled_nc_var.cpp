(plain || median)// Reading and writing 10 million packed shorts through ScaledNcVar, against the raw
(plain || median)// netCDF::NcVar read or write of the same variable in the same run. After the runs the
(plain || median)// program prints the ratio of each scaled operation to its raw baseline (real time, median of
(plain || median)// the repetitions when there are several).
(plain || median)//
(plain || median)//   bench_scaled_nc_var [google benchmark flags]
(plain || median)#include "scaled_nc_var.h"
(plain || median)
(plain || median)#include <benchmark/benchmark.h>
(plain || median)
(plain || median)#include <unistd.h>
(plain || median)
(plain || median)#include <cstdio>
(plain || median)#include <cstdlib>
(plain || median)#include <map>
(plain || median)#include <string>
(plain || median)#include <vector>
(plain || median)
(plain || median)namespace {
(plain || median)
(plain || median)constexpr size_t kCount = 10000000;
(plain || median)constexpr double kScale = 0.01;
(plain || median)constexpr double kOffset = 20.0;
(plain || median)constexpr short kFill = -32767;
(plain || median)
(plain || median)// The packed file: one short variable of kCount elements with scale, offset and fill; every
(plain || median)// 97th element is the fill value. Made once, removed at exit.
(plain || median)struct PackedFile {
(plain || median)    std::string path;
(plain || median)    netCDF::NcFile file;
(plain || median)    netCDF::NcVar var;
(plain || median)    std::vector<short> packed;
(plain || median)    std::vector<int> packedInts;
(plain || median)    std::vector<double> physical;
(plain || median)
(plain || median)    PackedFile()
(plain || median)    {
(plain || median)        const char *tmp = std::getenv("TMPDIR");
(plain || median)        path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_scaled_nc_var_" +
(plain || median)               std::to_string(getpid()) + ".nc";
(plain || median)        file.open(path, netCDF::NcFile::replace);
(plain || median)        var = file.addVar("v", netCDF::NcType(NC_SHORT), file.addDim("n", kCount));
(plain || median)        ScaledNcVar scaled(var);
(plain || median)        scaled.setScaleFactors(kScale, kOffset, kFill);
(plain || median)        packed.resize(kCount);
(plain || median)        packedInts.resize(kCount);
(plain || median)        physical.resize(kCount);
(plain || median)        for (size_t i = 0; i < kCount; ++i) {
(plain || median)            const short stored = i % 97 == 0 ? kFill : static_cast<short>(i % 60001 - 30000);
(plain || median)            packed[i] = stored;
(plain || median)            packedInts[i] = stored;
(plain || median)            physical[i] = stored == kFill ? scaled.badValue : stored * kScale + kOffset;
(plain || median)        }
(plain || median)        var.putVar(packed.data());
(plain || median)        file.sync();
(plain || median)    }
(plain || median)    ~PackedFile()
(plain || median)    {
(plain || median)        file.close();
(plain || median)        std::remove(path.c_str());
(plain || median)    }
(plain || median)};
(plain || median)
(plain || median)PackedFile &packedFile()
(plain || median){
(plain || median)    static PackedFile file;
(plain || median)    return file;
(plain || median)}
(plain || median)
(plain || median)void setBytes(benchmark::State &state, size_t elementSize)
(plain || median){
(plain || median)    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * elementSize));
(plain || median)}
(plain || median)
(plain || median)template <typename T>
(plain || median)void rawRead(benchmark::State &state)
(plain || median){
(plain || median)    std::vector<T> out(kCount);
(plain || median)    for (auto _ : state) {
(plain || median)        packedFile().var.getVar(out.data());
(plain || median)        benchmark::DoNotOptimize(out.data());
(plain || median)    }
(plain || median)    setBytes(state, sizeof(T));
(plain || median)}
(plain || median)
(plain || median)template <typename T>
(plain || median)void scaledRead(benchmark::State &state)
(plain || median){
(plain || median)    std::vector<T> out(kCount);
(plain || median)    ScaledNcVar var(packedFile().var);
(plain || median)    var.assignBadValue(-999.0);
(plain || median)    for (auto _ : state) {
(plain || median)        var.getVar(out.data());
(plain || median)        benchmark::DoNotOptimize(out.data());
(plain || median)    }
(plain || median)    setBytes(state, sizeof(T));
(plain || median)}
(plain || median)
(plain || median)template <typename T>
(plain || median)void rawWrite(benchmark::State &state, const std::vector<T> &values)
(plain || median){
(plain || median)    for (auto _ : state)
(plain || median)        packedFile().var.putVar(values.data());
(plain || median)    setBytes(state, sizeof(T));
(plain || median)}
(plain || median)
(plain || median)void rawWriteShort(benchmark::State &state) { rawWrite(state, packedFile().packed); }
(plain || median)void rawWriteInt(benchmark::State &state) { rawWrite(state, packedFile().packedInts); }
(plain || median)
(plain || median)void scaledWriteDouble(benchmark::State &state)
(plain || median){
(plain || median)    ScaledNcVar var(packedFile().var);
(plain || median)    var.scaleFactorsSet = true;   // as after setScaleFactors: packing mode
(plain || median)    var.scaleFactor = kScale;
(plain || median)    var.addOffset = kOffset;
(plain || median)    var.fillValue = kFill;
(plain || median)    var.assignBadValue(-32767.0);
(plain || median)    for (auto _ : state)
(plain || median)        var.putVar(packedFile().physical.data());
(plain || median)    setBytes(state, sizeof(double));
(plain || median)}
(plain || median)
(plain || median)BENCHMARK_TEMPLATE(rawRead, double)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK_TEMPLATE(scaledRead, double)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK_TEMPLATE(rawRead, float)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK_TEMPLATE(scaledRead, float)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK(rawWriteShort)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK(rawWriteInt)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)BENCHMARK(scaledWriteDouble)->Unit(benchmark::kMillisecond)->UseRealTime();
(plain || median)
(plain || median)// Console output as usual, and the real time of each benchmark kept for the ratios.
(plain || median)class RatioReporter : public benchmark::ConsoleReporter {
(plain || median)public:
(plain || median)    void ReportRuns(const std::vector<Run> &runs) override
(plain || median)    {
(plain || median)        ConsoleReporter::ReportRuns(runs);
(plain || median)        for (const Run &run : runs) {
(plain || median)            const bool plain = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
(plain || median)            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
(plain || median)            if (!run.error_occurred && (plain || mean))
(plain || median)                times[run.run_name.function_name + run.run_name.args] = run.GetAdjustedRealTime();
(plain || median)        }
(plain || median)    }
(plain || median)
(plain || median)    void printRatio(const std::string &scaled, const std::string &raw) const
(plain || median)    {
(plain || median)        const auto s = times.find(scaled), r = times.find(raw);
(plain || median)        if (s != times.end() && r != times.end())
(plain || median)            std::printf("ratio %-26s / %-22s %.2f\n", scaled.c_str(), raw.c_str(),
(plain || median)                        s->second / r->second);
(plain || median)    }
(plain || median)
(plain || median)private:
(plain || median)    std::map<std::string, double> times;
(plain || median)};
(plain || median)
(plain || median)} // namespace
(plain || median)
(plain || median)int main(int argc, char **argv)
(plain || median){
(plain || median)    benchmark::Initialize(&argc, argv);
(plain || median)    if (benchmark::ReportUnrecognizedArguments(argc, argv))
(plain || median)        return 1;
(plain || median)    RatioReporter reporter;
(plain || median)    benchmark::RunSpecifiedBenchmarks(&reporter);
(plain || median)    std::printf("\n");
(plain || median)    reporter.printRatio("scaledRead<double>", "rawRead<double>");
(plain || median)    reporter.printRatio("scaledRead<float>", "rawRead<float>");
(plain || median)    reporter.printRatio("scaledWriteDouble", "rawWriteShort");
(plain || median)    reporter.printRatio("scaledWriteDouble", "rawWriteInt");
(plain || median)    benchmark::Shutdown();
(plain || median)    return 0;
(plain || median)}
