// Speed of the robust fundamental matrix (geometry/estimate_f.h) on one core, on the match sets
// of tools/make_rectify_fixtures.py:
//   fundamental/bench       10 000 matches of a synthetic scene, 30 % outliers (target 50 ms)
//   fundamental/aloe        the aloe pair's 8786 SIFT matches
//   fundamental/chessboard  the chessboard rig's 486 corners and 194 planted outliers
//   degeneracy/bench        the homography check on the 10 000 matches' inliers
//   essential/chessboard    the five-point RANSAC and pose on the chessboard set
// Each reports its inliers and their RMS (px) beside OpenCV's USAC_MAGSAC figures from the
// fixtures; tools/time_estimation.py times OpenCV on the same matches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"  // prepare(): microseconds, repetitions, the fastest
#include "estimate_data.h"
#include "geometry/essential.h"
#include "geometry/estimate_f.h"

namespace {

using namespace zembrok;

struct Set {
    std::vector<Match> matches;
    double opencv_inliers = 0, opencv_rms = 0;
};

const Set& set(const std::string& name) {
    static std::map<std::string, Set> sets;
    auto it = sets.find(name);
    if (it != sets.end()) return it->second;
    Set s;
    s.matches = test_data::read_matches(test_data::DATA + "estimate/" + name + "_matches.txt");
    for (const auto& b : test_data::read_blocks(test_data::DATA + "estimate/references.txt", "set"))
        if (b.words.at(0) == name) {
            s.opencv_inliers = b["inliers"].at(0);
            s.opencv_rms = b["rms_inliers"].at(0);
        }
    return sets[name] = s;
}

void bm_fundamental(benchmark::State& state, const std::string& name) {
    const Set& s = set(name);
    if (s.matches.empty()) {
        state.SkipWithError("no fixture");
        return;
    }
    FundamentalEstimate e;
    for (auto _ : state) {
        estimate_fundamental(s.matches, EstimateOptions{}, e);
        benchmark::DoNotOptimize(e.F);
    }
    state.counters["matches"] = double(s.matches.size());
    state.counters["inliers"] = double(e.inlier_count);
    state.counters["rms"] = e.rms;
    state.counters["iterations"] = double(e.iterations);
    state.counters["cv_inliers"] = s.opencv_inliers;
    state.counters["cv_rms"] = s.opencv_rms;
}

void bm_degeneracy(benchmark::State& state) {
    const Set& s = set("bench");
    FundamentalEstimate e;
    estimate_fundamental(s.matches, EstimateOptions{}, e);
    DegeneracyCheck d;
    for (auto _ : state) {
        d = check_degeneracy(s.matches, e.inliers, EstimateOptions{});
        benchmark::DoNotOptimize(
            d.explained);  // (a double here is clobbered by this benchmark version)
    }
    state.counters["share"] = d.share;
}

void bm_essential(benchmark::State& state) {
    const Set& s = set("chessboard");
    Matrix3 K1{}, K2{};
    for (const auto& b :
         test_data::read_blocks(test_data::DATA + "estimate/references.txt", "calibration")) {
        K1 = test_data::matrix3(b["K1"]);
        K2 = test_data::matrix3(b["K2"]);
    }
    EssentialEstimate e;
    for (auto _ : state) {
        estimate_essential(s.matches, K1, K2, EstimateOptions{}, e);
        benchmark::DoNotOptimize(e.E);
    }
    state.counters["inliers"] = double(e.inlier_count);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<benchmark::internal::Benchmark*> all;
    for (const char* name : {"bench", "aloe", "chessboard"})
        all.push_back(benchmark::RegisterBenchmark((std::string("fundamental/") + name).c_str(),
                                                   bm_fundamental, std::string(name)));
    all.push_back(benchmark::RegisterBenchmark("degeneracy/bench", bm_degeneracy));
    all.push_back(benchmark::RegisterBenchmark("essential/chessboard", bm_essential));
    zembrok_bench::prepare(all, argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
