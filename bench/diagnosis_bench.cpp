// Speed of the diagnosis evidence on two 24 MP pictures (6000 x 4000) and 10 000 matches, one
// core, beside a floor that reads both pictures once:
//   floor_read        the sum of every byte of both pictures (what any look at them costs);
//   evaluate          one hypothesis evaluated (residuals of the 10 000 matches, 200 patch
//                     pairs), without lenses and with a lens on each camera (20 000
//                     undistortions);
//   judge             a judgement of two evaluations;
//   match_scales      every resized-coordinates candidate of matches made at half the size,
//                     evaluated and judged;
//   same_picture, foreign_matches, plane_check   the checks that try no change;
//   line_prepare      the working pictures, the structure tensor and the points of picture 1;
//   line_search       one matrix's search along the lines (straight, and curves through a
//                     lens), the part each further hypothesis costs.
// After the table each is printed as a ratio to the floor and against the goal of 100 ms; the
// fastest of the repetitions counts. allocs_per_pass counts heap allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/ratio_reporter.h"
#include "geometry/diagnosis_evidence.h"
#include "geometry/homography_check.h"
#include "geometry/line_search.h"
#include "geometry/pair_checks.h"

namespace {

using namespace zembrok;

constexpr int32_t W = 6000, H = 4000;
constexpr double SHIFT = 60.0;  // picture 2 sees the scene this far to the left

// A texture of features a few pixels across, with fine noise: what a photograph offers an
// 11 x 11 patch at full size and after the reduction.
std::vector<uint8_t> texture(int32_t w, int32_t h, uint32_t seed, double shift) {
    constexpr int CELL = 6;
    // One grid for both pictures, wide enough for the shifted one.
    const int32_t gw = (w + int32_t(SHIFT)) / CELL + 3, gh = h / CELL + 3;
    std::vector<float> grid(size_t(gw) * gh);
    uint32_t state = seed;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (float& v : grid) v = float(next() >> 24);
    std::vector<uint8_t> out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        const double gy = double(y) / CELL;
        const int32_t j = int32_t(gy);
        const double fy = gy - j;
        for (int32_t x = 0; x < w; ++x) {
            const double gx = (x + shift) / CELL;
            const int32_t i = int32_t(gx);
            const double fx = gx - i;
            const float* r0 = grid.data() + size_t(j) * gw + i;
            const float* r1 = r0 + gw;
            const double v =
                (1 - fy) * ((1 - fx) * r0[0] + fx * r0[1]) + fy * ((1 - fx) * r1[0] + fx * r1[1]);
            out[size_t(y) * w + x] =
                uint8_t(std::clamp(v + double(next() >> 29) - 3.5, 0.0, 255.0));
        }
    }
    return out;
}

struct Scene {
    std::vector<uint8_t> one, two;
    PairInputs plain, lensed, halved;  // halved: matches of the pictures at half the size
    Evaluation given, halved_given;
    LineSearchSetup setup;
};

Scene& scene() {
    static Scene s = [] {
        Scene made;
        made.one = texture(W, H, 7, 0.0);
        made.two = texture(W, H, 7, SHIFT);
        // A pure sideways step: y2 = y1.
        const FundamentalMatrix F{{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
        made.plain.F = F;
        made.plain.image1 = GreyPlane{made.one.data(), W, H};
        made.plain.image2 = GreyPlane{made.two.data(), W, H};
        uint32_t state = 11;
        const auto uniform = [&](double range) {
            state = state * 1664525u + 1013904223u;
            return range * double(state >> 8) / double(1u << 24);
        };
        for (int k = 0; k < 10000; ++k) {
            const double x = 100 + uniform(W - 200), y = 100 + uniform(H - 200);
            made.plain.matches.push_back(
                Match{x, y, x - SHIFT + uniform(0.6) - 0.3, y + uniform(0.6) - 0.3});
        }
        made.lensed = made.plain;
        const Matrix3 K{{{4900, 0, 3010}, {0, 4905, 1985}, {0, 0, 1}}};
        lens_from_opencv(K, {-0.08, 0.05, 0.0004, 0.0002, 0.01}, made.lensed.lens1);
        lens_from_opencv(K, {-0.11, 0.06, -0.0003, 0.0001, 0.0}, made.lensed.lens2);
        made.halved = made.plain;
        for (Match& m : made.halved.matches)
            m = Match{(m.x1 + 0.5) / 2 - 0.5, (m.y1 + 0.5) / 2 - 0.5, (m.x2 + 0.5) / 2 - 0.5,
                      (m.y2 + 0.5) / 2 - 0.5};
        EvaluationScratch scratch;
        evaluate_hypothesis(made.plain, InputChange{}, scratch, made.given);
        evaluate_hypothesis(made.halved, InputChange{}, scratch, made.halved_given);
        prepare_line_search(made.plain.image1, made.plain.image2, LineSearchOptions{}, made.setup);
        return made;
    }();
    return s;
}

void bm_floor_read(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const std::vector<uint8_t>* p : {&s.one, &s.two})
            for (const uint8_t v : *p) sum += v;
        benchmark::DoNotOptimize(sum);
    }
}

void bm_evaluate(benchmark::State& state, bool lenses) {
    const Scene& s = scene();
    EvaluationScratch scratch;
    Evaluation e;
    InputChange change;
    change.transpose_F = true;
    evaluate_hypothesis(lenses ? s.lensed : s.plain, change, scratch, e);  // grows the storage
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        evaluate_hypothesis(lenses ? s.lensed : s.plain, change, scratch, e);
        benchmark::DoNotOptimize(e.residuals.rms);
    }
    zembrok_bench::report_allocations(state, before);
}

void bm_judge(benchmark::State& state) {
    const Scene& s = scene();
    EvaluationScratch scratch;
    Evaluation e;
    InputChange change;
    change.exchange_pictures = true;
    evaluate_hypothesis(s.plain, change, scratch, e);
    for (auto _ : state) {
        const Judgement j = judge_hypothesis(s.given, e);
        benchmark::DoNotOptimize(j.ncc);
    }
}

void bm_match_scales(benchmark::State& state) {
    const Scene& s = scene();
    EvaluationScratch scratch;
    size_t tried = 0;
    for (auto _ : state) {
        const std::vector<ScaleTrial> trials = try_match_scales(s.halved, s.halved_given, scratch);
        tried = trials.size();
        benchmark::DoNotOptimize(trials.data());
    }
    state.counters["candidates"] = double(tried);
}

void bm_same_picture(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        const SamePictureCheck c =
            check_same_picture(s.plain.image1, s.plain.image2, s.plain.matches);
        benchmark::DoNotOptimize(c.mean_difference);
    }
}

void bm_foreign_matches(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        const ForeignMatchesCheck c =
            check_foreign_matches(s.plain.image1, s.plain.image2, s.plain.matches);
        benchmark::DoNotOptimize(c.chance);
    }
}

void bm_plane_check(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        const PlaneCheck c = check_plane_or_rotation(s.plain.matches, s.plain.F);
        benchmark::DoNotOptimize(c.h_explained);
    }
}

void bm_line_prepare(benchmark::State& state) {
    const Scene& s = scene();
    LineSearchSetup setup;
    for (auto _ : state) {
        prepare_line_search(s.plain.image1, s.plain.image2, LineSearchOptions{}, setup);
        benchmark::DoNotOptimize(setup.points.data());
    }
    state.counters["points"] = double(setup.points.size());
}

void bm_line_search(benchmark::State& state, bool lenses) {
    const Scene& s = scene();
    const PairInputs& in = lenses ? s.lensed : s.plain;
    LineSearchScratch scratch;
    LineSearchResult result;
    search_along_lines(s.setup, in.F, in.lens1, in.lens2, scratch, result);
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        search_along_lines(s.setup, in.F, in.lens1, in.lens2, scratch, result);
        benchmark::DoNotOptimize(result.found);
    }
    zembrok_bench::report_allocations(state, before);
    state.counters["found"] = double(result.found);
    state.counters["points"] = double(result.points);
}

// The ratio rows, then each measurement against the goal of 100 ms of one core.
class GoalReporter : public zembrok_bench::RatioReporter {
  public:
    explicit GoalReporter(std::vector<std::string> rows)
        : RatioReporter(OO_Tabular, 18, 10), goals_(std::move(rows)) {
        for (const std::string& name : goals_) row(name, "floor_read", 0.0);
    }
    void Finalize() override {
        RatioReporter::Finalize();
        std::printf("\n%-18s %10s %8s\n", "measured", "ms", "goal ms");
        for (const std::string& name : goals_) {
            const double us = fastest(name);
            if (us < 0) continue;
            std::printf("%-18s %10.2f %8d  %s\n", name.c_str(), us / 1000.0, 100,
                        us <= 100000.0 ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }

  private:
    std::vector<std::string> goals_;
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    scene();  // the pictures and matches, before any timing
    std::vector<benchmark::internal::Benchmark*> all;
    all.push_back(benchmark::RegisterBenchmark("floor_read", bm_floor_read));
    all.push_back(benchmark::RegisterBenchmark("evaluate", bm_evaluate, false));
    all.push_back(benchmark::RegisterBenchmark("evaluate/lenses", bm_evaluate, true));
    all.push_back(benchmark::RegisterBenchmark("judge", bm_judge));
    all.push_back(benchmark::RegisterBenchmark("match_scales", bm_match_scales));
    all.push_back(benchmark::RegisterBenchmark("same_picture", bm_same_picture));
    all.push_back(benchmark::RegisterBenchmark("foreign_matches", bm_foreign_matches));
    all.push_back(benchmark::RegisterBenchmark("plane_check", bm_plane_check));
    all.push_back(benchmark::RegisterBenchmark("line_prepare", bm_line_prepare));
    all.push_back(benchmark::RegisterBenchmark("line_search", bm_line_search, false));
    all.push_back(benchmark::RegisterBenchmark("line_search/lenses", bm_line_search, true));
    zembrok_bench::prepare(all, argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter({"evaluate", "evaluate/lenses", "judge", "match_scales", "same_picture",
                           "foreign_matches", "plane_check", "line_prepare", "line_search",
                           "line_search/lenses"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
