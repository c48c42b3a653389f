// Speed of the scaled views at 4000 x 3000 -> 1278 x 958, two images as in the viewer:
//   floor_copy        a plain memcpy of the bytes a pass writes: both full-resolution image
//                     areas and both views;
//   pass/lines        per image: the pristine image copied into the display buffer, three
//                     lines drawn, compose_view (what a scaled pass adds to the point mode);
//   pass/grid         the same with 36 lines per image (the grid mode);
//   compose/<scan>    compose_view alone on both images, with each overlay scan;
//   reduce_average    the once-per-layout reduction of one image.
// Each runs in several repetitions; the ratios printed after the table compare the fastest
// repetitions. allocs_per_pass counts heap allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/grey_picture.h"
#include "bench/ratio_reporter.h"
#include "raster/raster.h"
#include "raster/view_scale.h"

namespace {

using namespace zembrok;

constexpr int32_t W = 4000, H = 3000;
constexpr int32_t VW = 1278, VH = 958;

struct Image {
    std::vector<uint8_t> pristine;  // grey 3..255
    std::vector<uint8_t> display;   // the full-resolution image area, overlays drawn in
    std::vector<uint8_t> base;      // the cached reduction
    std::vector<uint8_t> view;
    ScaleMap mx, my;
};

Image make_image(uint32_t seed) {
    Image im;
    im.pristine = zembrok_bench::noisy_gradient(W, H, seed);
    im.display = im.pristine;
    make_scale_map(W, VW, im.mx);
    make_scale_map(H, VH, im.my);
    im.base.assign(size_t(VW) * VH, 0);
    im.view.assign(size_t(VW) * VH, 0);
    reduce_average(im.pristine.data(), W, im.mx, im.my, im.base.data(), VW);
    return im;
}

Image& image(int k) {
    static Image images[2] = {make_image(1), make_image(2)};
    return images[k];
}

// Lines through a point of the image at evenly spread angles.
void draw_lines(uint8_t* area, int count, double px, double py, int colour) {
    const double pi = std::acos(-1.0);
    for (int k = 0; k < count; ++k) {
        const double angle = 0.3 + k * pi / count;
        const double a = std::sin(angle), b = -std::cos(angle);
        DRAW_INFINITE_LINE(area, W, H, a, b, -(a * px + b * py), colour);
    }
}

int64_t pass_bytes() {
    return 2 * (int64_t{W} * H + int64_t{VW} * VH);
}

void bm_floor_copy(benchmark::State& state) {
    Image& a = image(0);
    Image& b = image(1);
    for (auto _ : state) {
        std::memcpy(a.display.data(), a.pristine.data(), a.pristine.size());
        std::memcpy(b.display.data(), b.pristine.data(), b.pristine.size());
        std::memcpy(a.view.data(), a.base.data(), a.base.size());
        std::memcpy(b.view.data(), b.base.data(), b.base.size());
        benchmark::DoNotOptimize(a.display.data());
        benchmark::DoNotOptimize(b.display.data());
        benchmark::DoNotOptimize(a.view.data());
        benchmark::DoNotOptimize(b.view.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * pass_bytes());
}

void bm_pass(benchmark::State& state, int lines) {
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Image& im = image(k);
            std::memcpy(im.display.data(), im.pristine.data(), im.pristine.size());
            draw_lines(im.display.data(), lines, W * 0.4 + k * 300, H * 0.55, lines == 3 ? k : 2);
            compose_view(im.base.data(), im.display.data(), W, im.mx, im.my, im.view.data(), VW);
            benchmark::DoNotOptimize(im.view.data());
        }
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
    state.SetBytesProcessed(state.iterations() * pass_bytes());
}

void bm_compose(benchmark::State& state, OverlayScan scan) {
    if (std::min(scan, best_overlay_scan()) != scan) {
        state.SkipWithError("the processor lacks this scan");
        return;
    }
    for (int k = 0; k < 2; ++k) {
        Image& im = image(k);
        im.display = im.pristine;
        draw_lines(im.display.data(), 3, W * 0.4 + k * 300, H * 0.55, k);
    }
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Image& im = image(k);
            compose_view_with(scan, im.base.data(), im.display.data(), W, im.mx, im.my,
                              im.view.data(), VW);
            benchmark::DoNotOptimize(im.view.data());
        }
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
    state.SetBytesProcessed(state.iterations() * 2 * int64_t{W} * H);
}

void bm_reduce_average(benchmark::State& state) {
    Image& im = image(0);
    for (auto _ : state) {
        reduce_average(im.pristine.data(), W, im.mx, im.my, im.base.data(), VW);
        benchmark::DoNotOptimize(im.base.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{W} * H);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    image(0);  // the images and their reductions, before any timing
    image(1);
    std::vector<benchmark::internal::Benchmark*> all;
    all.push_back(benchmark::RegisterBenchmark("floor_copy", bm_floor_copy));
    all.push_back(benchmark::RegisterBenchmark("pass/lines", bm_pass, 3));
    all.push_back(benchmark::RegisterBenchmark("pass/grid", bm_pass, 36));
    all.push_back(benchmark::RegisterBenchmark("compose/plain", bm_compose, SCAN_PLAIN));
    all.push_back(benchmark::RegisterBenchmark("compose/sse2", bm_compose, SCAN_SSE2));
    all.push_back(benchmark::RegisterBenchmark("compose/avx2", bm_compose, SCAN_AVX2));
    all.push_back(benchmark::RegisterBenchmark("reduce_average", bm_reduce_average));
    zembrok_bench::prepare(all, argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zembrok_bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular, 20, 12);
    for (const char* measured : {"pass/lines", "pass/grid"})
        reporter.row(measured, "floor_copy", 3.0);
    for (const char* measured : {"compose/plain", "compose/sse2", "compose/avx2", "reduce_average"})
        reporter.row(measured, "floor_copy", 0.0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
