// Speed of the undistorted view of a 6000 x 4000 pair beside a plain copy of the same bytes:
//   floor_copy        memcpy of both pictures (2 x 24 MB), what showing them as shot costs;
//   remap_pair        remap_bilinear of both pictures through their tables (the pass after
//                     a switch to the undistorted view);
//   table_pair        make_undistort_table of both cameras (once per run, at the first switch);
//   curves/36         36 epipolar curves traced on one picture as shot (a grid pass's curves).
// Each runs in several repetitions; the ratios printed after the table compare the fastest
// repetitions. allocs_per_pass counts heap allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/grey_picture.h"
#include "bench/ratio_reporter.h"
#include "geometry/lens.h"
#include "raster/remap.h"

namespace {

using namespace zembrok;

constexpr int32_t W = 6000, H = 4000;

struct Camera {
    Lens lens;
    std::vector<uint8_t> shot;  // grey 3..255
    std::vector<uint8_t> view;
    RemapTable table;
};

Camera make_camera(double k1, double k2, uint32_t seed) {
    Camera c;
    const Matrix3 K{{{4900, 0, 3010}, {0, 4905, 1985}, {0, 0, 1}}};
    lens_from_opencv(K, {k1, k2, 0.0004, 0.0002, 0.01}, c.lens);
    c.shot = zembrok_bench::noisy_gradient(W, H, seed);
    c.view.assign(c.shot.size(), 0);
    return c;
}

Camera& camera(int i) {
    static Camera cameras[2] = {make_camera(-0.08, 0.05, 7), make_camera(-0.11, 0.06, 11)};
    return cameras[i];
}

void bm_floor_copy(benchmark::State& state) {
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            std::memcpy(camera(i).view.data(), camera(i).shot.data(), camera(i).shot.size());
            benchmark::DoNotOptimize(camera(i).view.data());
        }
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
    state.SetBytesProcessed(state.iterations() * int64_t{2} * W * H);
}

void bm_remap_pair(benchmark::State& state) {
    for (int i = 0; i < 2; ++i)
        if (camera(i).table.width == 0) make_undistort_table(camera(i).lens, W, H, camera(i).table);
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            remap_bilinear(camera(i).shot.data(), camera(i).table, camera(i).view.data(), 3);
            benchmark::DoNotOptimize(camera(i).view.data());
        }
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
    state.SetBytesProcessed(state.iterations() * int64_t{2} * W * H);
}

void bm_table_pair(benchmark::State& state) {
    RemapTable tables[2];
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            make_undistort_table(camera(i).lens, W, H, tables[i]);
            benchmark::DoNotOptimize(tables[i].source.data());
        }
        benchmark::ClobberMemory();
    }
}

void bm_curves(benchmark::State& state) {
    const LensField field = lens_field(camera(1).lens, W, H);
    EpipolarCurve curve;
    const double ex = -9000, ey = 1500;  // an epipole left of the picture
    size_t points = 0;
    auto trace_all = [&] {
        points = 0;
        for (int k = 0; k < 36; ++k) {
            const double t = -0.6 + 1.2 * k / 35.0;
            const HomogeneousLine line{std::sin(t), -std::cos(t),
                                       -(std::sin(t) * ex - std::cos(t) * ey)};
            trace_epipolar_curve(field, line, curve);
            points += curve.points.size();
        }
    };
    trace_all();  // grows the storage
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        trace_all();
        benchmark::DoNotOptimize(curve.points.data());
    }
    zembrok_bench::report_allocations(state, before);
    state.counters["points"] = double(points);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    camera(0);  // the pictures, before any timing
    camera(1);
    std::vector<benchmark::internal::Benchmark*> all;
    all.push_back(benchmark::RegisterBenchmark("floor_copy", bm_floor_copy));
    all.push_back(benchmark::RegisterBenchmark("remap_pair", bm_remap_pair));
    all.push_back(benchmark::RegisterBenchmark("table_pair", bm_table_pair)->Iterations(1));
    all.push_back(benchmark::RegisterBenchmark("curves/36", bm_curves));
    zembrok_bench::prepare(all, argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zembrok_bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular, 12, 12);
    for (const char* measured : {"remap_pair", "table_pair", "curves/36"})
        reporter.row(measured, "floor_copy", 0.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
