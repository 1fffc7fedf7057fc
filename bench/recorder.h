// A console reporter that also keeps each benchmark's time per iteration,
// for the ratios a benchmark program prints after its runs.
#ifndef BENCH_RECORDER_H
#define BENCH_RECORDER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchproc {

class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace benchproc

#endif  // BENCH_RECORDER_H
