#pragma once

// Google Benchmark's console report, and after each benchmark one line that
// weighs its figure against its target. A benchmark with a target sets the
// counter "limit_ms" to it and the counter named by `reference` to the time
// it is compared with (the wire time, the designed timeline); its figure is
// the time of the aggregate named by `statistic` over the repetitions (or the
// one run when there is a single repetition).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tq80::bench {

class TargetReporter : public benchmark::ConsoleReporter {
public:
    // Without colours: the report is as often read from a file as on a terminal.
    TargetReporter(std::string statistic, std::string reference)
        : ConsoleReporter(OO_Tabular)
        , statistic_(std::move(statistic))
        , reference_(std::move(reference)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed_ = true;
                continue;
            }
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.run_type == Run::RT_Aggregate) {
                figures_[{run.run_name.str(), run.aggregate_name}] = run.GetAdjustedRealTime();
            }
            if (!(single ||
                  (run.run_type == Run::RT_Aggregate && run.aggregate_name == statistic_))) {
                continue;
            }
            const auto limit = run.counters.find("limit_ms");
            if (limit == run.counters.end()) {
                continue;
            }
            const double figure = run.GetAdjustedRealTime();
            const bool met = figure <= limit->second.value;
            missed_ = missed_ || !met;
            std::string line = run.run_name.str() + ": " + (single ? "" : statistic_ + " ") +
                               fixed(figure, 2) + " ms";
            const auto ref = run.counters.find(reference_);
            if (ref != run.counters.end() && ref->second.value > 0) {
                line += ", " + fixed(figure / ref->second.value, 3) + " times the " + reference_ +
                        " " + fixed(ref->second.value, 2) + " ms";
            }
            line += ", target <= " + fixed(limit->second.value, 2) + " ms: ";
            GetOutputStream() << line << (met ? "met" : "MISSED") << '\n';
        }
    }

    // The time of an aggregate ("mean", "median", ...) of a benchmark by its
    // full name, in its unit; 0 when there is none.
    double figure(const std::string& name, const std::string& aggregate) const {
        const auto it = figures_.find({name, aggregate});
        return it == figures_.end() ? 0 : it->second;
    }
    // 0 when every target was met; 2 when one was missed; 1 when a benchmark
    // could not run.
    int status() const { return failed_ ? 1 : missed_ ? 2 : 0; }

private:
    static std::string fixed(double value, int decimals) {
        char text[48];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }

    std::string statistic_;
    std::string reference_;
    std::map<std::pair<std::string, std::string>, double> figures_;
    bool missed_ = false;
    bool failed_ = false;
};

// Spreads of the repetitions, beside the library's mean, median and
// standard deviation.
inline double smallest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
inline double largest(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// A benchmark timed by hand, once per repetition: the library repeats it and
// reports the spread. BENCHMARK(f)->Apply(timedByHand).
inline void timedByHand(benchmark::internal::Benchmark* b) {
    b->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", smallest)
        ->ComputeStatistics("max", largest)
        ->ReportAggregatesOnly();
}

// Runs the benchmarks with `repetitions` as the default of
// --benchmark_repetitions (one given on the command line wins) and gives the
// reporter's status, or 1 for a command line the library refuses.
inline int runBenchmarks(int argc, char** argv, int repetitions, TargetReporter& reporter) {
    std::string defaultRepetitions = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::vector<char*> args{argv[0], defaultRepetitions.data()};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.status();
}

} // namespace tq80::bench
