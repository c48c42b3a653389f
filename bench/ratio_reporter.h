// The console table of a benchmark run, followed by each measurement as a ratio to its floor.
//
// Of every benchmark it keeps the fastest repetition (or the single run): on a shared machine
// the others carry foreign load. Finalize prints the rows that the program asked for with
// row(): measured name, floor name, target ratio (0: for comparison only), and the benchmark's
// "allocs_per_pass" counter when it has one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zembrok_bench {

// Each benchmark in microseconds with a "min" statistic; unless the command line sets the
// repetitions itself, five of them reported as aggregates, the fastest compared.
inline void prepare(const std::vector<benchmark::internal::Benchmark*>& all, int argc,
                    char** argv) {
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i)
        repetitions_given =
            repetitions_given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    for (benchmark::internal::Benchmark* b : all) {
        b->Unit(benchmark::kMicrosecond);
        b->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
        if (!repetitions_given) b->Repetitions(5)->ReportAggregatesOnly(true);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter(OutputOptions options, int name_width, int floor_width)
        : ConsoleReporter(options), name_width_(name_width), floor_width_(floor_width) {}

    void row(const std::string& measured, const std::string& floor, double target) {
        rows_.push_back({measured, floor, target});
    }

    // The fastest time of a benchmark in microseconds, or a negative number before it ran.
    double fastest(const std::string& name) const {
        const auto t = times_.find(name);
        return t == times_.end() ? -1.0 : t->second;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool single = r.run_type == Run::RT_Iteration;
            const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            if (r.error_occurred || !(single || fastest)) continue;
            const std::string& name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            auto known = times_.find(name);
            if (known == times_.end() || t < known->second) times_[name] = t;
            auto c = r.counters.find("allocs_per_pass");
            if (c != r.counters.end()) allocations_[name] = c->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-*s %-*s %8s %8s %16s\n", name_width_, "measured", floor_width_, "floor",
                    "ratio", "target", "allocs per pass");
        for (const Row& r : rows_) print(r);
        std::fflush(stdout);
    }

  private:
    struct Row {
        std::string measured;
        std::string floor;
        double target;
    };

    void print(const Row& r) {
        auto m = times_.find(r.measured);
        auto f = times_.find(r.floor);
        if (m == times_.end() || f == times_.end() || f->second <= 0.0) return;
        const double ratio = m->second / f->second;
        char allocations[32] = "-";
        auto a = allocations_.find(r.measured);
        if (a != allocations_.end())
            std::snprintf(allocations, sizeof allocations, "%.2f", a->second);
        if (r.target > 0) {
            std::printf("%-*s %-*s %7.2fx %7.1fx %16s  %s\n", name_width_, r.measured.c_str(),
                        floor_width_, r.floor.c_str(), ratio, r.target, allocations,
                        ratio <= r.target ? "met" : "MISSED");
        } else {
            std::printf("%-*s %-*s %7.2fx %8s %16s\n", name_width_, r.measured.c_str(),
                        floor_width_, r.floor.c_str(), ratio, "-", allocations);
        }
    }

    int name_width_;
    int floor_width_;
    std::vector<Row> rows_;
    std::map<std::string, double> times_;
    std::map<std::string, double> allocations_;
};

}  // namespace zembrok_bench
