#include "bench/support/RunBenchmarks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace penwise::bench {

namespace {

// Passes everything on to the reporter the flags chose and notes the runs that failed.
class FailureNoting final : public benchmark::BenchmarkReporter {
public:
    explicit FailureNoting(benchmark::BenchmarkReporter& shown) : shown_(shown) {}

    bool ReportContext(const Context& context) override { return shown_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred) failed.push_back(run.benchmark_name() + ": " + run.error_message);
        shown_.ReportRuns(runs);
    }
    void Finalize() override { shown_.Finalize(); }

    std::vector<std::string> failed;

private:
    benchmark::BenchmarkReporter& shown_;
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The library's default reporter lives as long as the process; it is not ours to delete.
    FailureNoting reporter(*benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed.empty()) return 0;
    std::fprintf(stderr, "%zu benchmark(s) failed:\n", reporter.failed.size());
    for (const std::string& failure : reporter.failed) std::fprintf(stderr, "  %s\n", failure.c_str());
    return 1;
}

}  // namespace penwise::bench
