// Speed of the viewer's hot paths, each beside the floor it is judged against:
//   pass/<size>/<mode>   one pass of the frame loop (keys, clicks, image copies, overlays,
//                        panels, magnifiers) with both windows closed, so nothing is shown;
//   floor_copy/<size>    a plain memcpy of the same display bytes (both buffers);
//   present/<size>       both buffers through movie_show8 into offscreen windows;
//   floor_present/<size> SDL presenting the same frames already in the window's format;
//   startup              both 640 x 480 images, the matrix, both epipoles, the help picture
//                        and the logo.
// Each runs in several repetitions; the ratios printed after the table compare the fastest
// repetitions. allocs_per_pass counts heap allocations.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "bench/alloc_count.h"
#include "geometry/epipolar.h"
#include "geometry/svd.h"
#include "io/fmatrix.h"
#include "io/pgm.h"
#include "io/pictures.h"
#include "io/rle.h"
#include "window/movie.h"

namespace {

using namespace zembrok;

struct Size {
    int width;
    int height;
};
constexpr Size SIZES[] = {{640, 480}, {1920, 1080}};

std::string size_name(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// Scratch files of the run, removed at exit.
const std::filesystem::path& scratch_dir() {
    static std::filesystem::path dir;
    if (dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zembrok-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
    }
    return dir;
}

// A textured grey image: a gradient with noise, so copies and magnifiers see varied bytes.
void write_pgm(const std::filesystem::path& path, int width, int height, uint32_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P5\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] =
                static_cast<uint8_t>((x * 255 / width + y * 128 / height + (state >> 27)) & 0xff);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// The cross-product matrix of e = (0.7 W, 0.3 H, 1): both epipoles at e, inside the image.
void write_matrix(const std::filesystem::path& path, Size s) {
    const double ex = 0.7 * s.width, ey = 0.3 * s.height;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "// epipoles at (%g, %g)\n", ex, ey);
    std::fprintf(f, "0 -1 %g\n1 0 %g\n%g %g 0\n", ey, -ex, -ey, ex);
    std::fclose(f);
}

struct Pair {
    std::filesystem::path image1, matrix, image2;
};

Pair make_pair(Size s) {
    const std::filesystem::path dir = scratch_dir();
    const std::string n = size_name(s);
    Pair p{dir / ("left-" + n + ".pgm"), dir / ("pair-" + n + ".fm"),
           dir / ("right-" + n + ".pgm")};
    if (!std::filesystem::exists(p.image1)) {
        write_pgm(p.image1, s.width, s.height, 1);
        write_pgm(p.image2, s.width, s.height, 2);
        write_matrix(p.matrix, s);
    }
    return p;
}

// A viewer started on the generated pair, its two windows closed again so that passes
// draw everything and present nothing.
ViewerState& viewer_for(Size s) {
    static std::map<int, std::unique_ptr<ViewerState>> viewers;
    std::unique_ptr<ViewerState>& v = viewers[s.width];
    if (!v) {
        const Pair p = make_pair(s);
        v = std::make_unique<ViewerState>();
        viewer_startup(p.image1.string() + " " + p.matrix.string() + " " + p.image2.string(), *v);
        movie_close(v->view1.slot);
        movie_close(v->view2.slot);
    }
    return *v;
}

void set_mode(ViewerState& v, bool grid) {
    v.grid_mode = grid;
    v.point_chosen = true;
    v.current = 1;
    v.view1.cursor_x = v.view1.image.width / 3;
    v.view1.cursor_y = v.view1.image.height / 3;
}

void report_allocations(benchmark::State& state, uint64_t before) {
    const double per_pass = static_cast<double>(zembrok_bench::allocation_count() - before) /
                            static_cast<double>(state.iterations());
    state.counters["allocs_per_pass"] = per_pass;
}

void bm_pass(benchmark::State& state, Size s, bool grid) {
    ViewerState& v = viewer_for(s);
    set_mode(v, grid);
    run_pass(v);  // the first grid pass picks the selected line
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        run_pass(v);
        benchmark::DoNotOptimize(v.view1.display.data());
        benchmark::DoNotOptimize(v.view2.display.data());
        benchmark::ClobberMemory();
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(v.view1.display.size() + v.view2.display.size()));
}

void bm_floor_copy(benchmark::State& state, Size s) {
    ViewerState& v = viewer_for(s);
    const std::vector<uint8_t> source1 = v.view1.display, source2 = v.view2.display;
    std::vector<uint8_t> target1(source1.size()), target2(source2.size());
    for (auto _ : state) {
        std::memcpy(target1.data(), source1.data(), source1.size());
        std::memcpy(target2.data(), source2.data(), source2.size());
        benchmark::DoNotOptimize(target1.data());
        benchmark::DoNotOptimize(target2.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(source1.size() + source2.size()));
}

// Two different frames per window (point mode and grid mode), so that no presentation
// repeats the one before.
struct Frames {
    std::vector<uint8_t> a1, b1, a2, b2;
    int width1, rows1, width2, rows2;
};

Frames frames_for(Size s) {
    ViewerState& v = viewer_for(s);
    Frames f;
    set_mode(v, false);
    run_pass(v);
    f.a1 = v.view1.display;
    f.a2 = v.view2.display;
    set_mode(v, true);
    run_pass(v);
    f.b1 = v.view1.display;
    f.b2 = v.view2.display;
    f.width1 = v.view1.display_width;
    f.rows1 = v.view1.image.height + PANEL_ROWS;
    f.width2 = v.view2.display_width;
    f.rows2 = v.view2.image.height + PANEL_ROWS;
    return f;
}

constexpr int REPETITIONS = 5;

constexpr int BENCH_SLOT1 = 10;
constexpr int BENCH_SLOT2 = 11;

void bm_present(benchmark::State& state, Size s) {
    const Frames f = frames_for(s);
    movie_open(BENCH_SLOT1, f.width1, f.rows1, 0, 0, "bench 1");
    movie_open(BENCH_SLOT2, f.width2, f.rows2, f.width1, 0, "bench 2");
    bool odd = false;
    for (auto _ : state) {
        movie_show8(BENCH_SLOT1, odd ? f.a1.data() : f.b1.data());
        movie_show8(BENCH_SLOT2, odd ? f.a2.data() : f.b2.data());
        odd = !odd;
    }
    movie_close(BENCH_SLOT1);
    movie_close(BENCH_SLOT2);
}

// The frames converted once to the window surface's format; each iteration only copies
// them into the surface and updates the window.
struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Surface* frame_a = nullptr;
    SDL_Surface* frame_b = nullptr;
};

SDL_Surface* convert_frame(const std::vector<uint8_t>& pixels, int width, int rows,
                           const SDL_PixelFormat* format, int slot) {
    SDL_Surface* indexed = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(pixels.data()), width, rows, 8, width, SDL_PIXELFORMAT_INDEX8);
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].r = static_cast<Uint8>(movie_table.palette_red[slot][i]);
        colours[i].g = static_cast<Uint8>(movie_table.palette_green[slot][i]);
        colours[i].b = static_cast<Uint8>(movie_table.palette_blue[slot][i]);
        colours[i].a = 255;
    }
    SDL_SetPaletteColors(indexed->format->palette, colours, 0, 256);
    SDL_Surface* converted = SDL_ConvertSurface(indexed, format, 0);
    SDL_FreeSurface(indexed);
    return converted;
}

SdlWindow open_sdl_window(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                          int rows, int x) {
    SdlWindow w;
    w.window = SDL_CreateWindow("floor", x, 0, width, rows, SDL_WINDOW_SHOWN);
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    w.frame_a = convert_frame(a, width, rows, surface->format, 0);
    w.frame_b = convert_frame(b, width, rows, surface->format, 0);
    return w;
}

void present_converted(SDL_Window* window, SDL_Surface* frame) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    SDL_BlitSurface(frame, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window);
}

void bm_floor_present(benchmark::State& state, Size s) {
    const Frames f = frames_for(s);
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    SdlWindow w1 = open_sdl_window(f.a1, f.b1, f.width1, f.rows1, 0);
    SdlWindow w2 = open_sdl_window(f.a2, f.b2, f.width2, f.rows2, f.width1);
    bool odd = false;
    for (auto _ : state) {
        present_converted(w1.window, odd ? w1.frame_a : w1.frame_b);
        present_converted(w2.window, odd ? w2.frame_a : w2.frame_b);
        odd = !odd;
    }
    for (SdlWindow* w : {&w1, &w2}) {
        SDL_FreeSurface(w->frame_a);
        SDL_FreeSurface(w->frame_b);
        SDL_DestroyWindow(w->window);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Standard output is pointed at /dev/null while the help picture prints its trace lines.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void bm_startup(benchmark::State& state) {
    const Pair p = make_pair({640, 480});
    QuietStdout quiet;
    for (auto _ : state) {
        int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        auto image1 = READ_PGM(p.image1.string(), &w1, &h1);
        FundamentalMatrix F{}, FT{};
        read_fundamental_matrix(p.matrix.string(), F);
        TRANSPOSE_F(F, FT);
        SVD_SETUP(3);
        double x1 = 1.0, y1 = 0.0, x2 = 1.0, y2 = 0.0;
        EpipoleCode c1 = EPIPOLE(F, x1, y1);
        EpipoleCode c2 = EPIPOLE(FT, x2, y2);
        auto image2 = READ_PGM(p.image2.string(), &w2, &h2);
        build_help_picture();
        std::vector<uint8_t> logo(LOGO_SIZE);
        rle_decompress(logo_rle, logo_rle_size, logo.data(), LOGO_SIZE);
        benchmark::DoNotOptimize(image1);
        benchmark::DoNotOptimize(image2);
        benchmark::DoNotOptimize(c1 + c2 + x1 + x2 + y1 + y2);
        benchmark::DoNotOptimize(logo.data());
        benchmark::DoNotOptimize(help_pixels.data());
    }
}

// The console table, then each measurement as a ratio to its floor.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Single runs, or the fastest repetition: on a shared machine the others carry
            // foreign load.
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
        std::printf("\n%-28s %-26s %8s %8s %16s\n", "measured", "floor", "ratio", "target",
                    "allocs per pass");
        for (Size s : SIZES) {
            const std::string n = size_name(s);
            line("pass/" + n + "/point", "floor_copy/" + n, 3.0);
            line("pass/" + n + "/grid", "floor_copy/" + n, 3.0);
            line("present/" + n, "floor_present/" + n, 2.0);
        }
        std::fflush(stdout);
    }

  private:
    void line(const std::string& measured, const std::string& floor, double target) {
        auto m = times_.find(measured);
        auto f = times_.find(floor);
        if (m == times_.end() || f == times_.end() || f->second <= 0.0) return;
        const double ratio = m->second / f->second;
        char allocations[32] = "-";
        auto a = allocations_.find(measured);
        if (a != allocations_.end())
            std::snprintf(allocations, sizeof allocations, "%.2f", a->second);
        std::printf("%-28s %-26s %7.2fx %7.1fx %16s  %s\n", measured.c_str(), floor.c_str(), ratio,
                    target, allocations, ratio <= target ? "met" : "MISSED");
    }
    std::map<std::string, double> times_;
    std::map<std::string, double> allocations_;
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i)
        repetitions_given =
            repetitions_given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    std::vector<benchmark::internal::Benchmark*> all;
    for (Size s : SIZES) {
        const std::string n = size_name(s);
        all.push_back(benchmark::RegisterBenchmark(("floor_copy/" + n).c_str(), bm_floor_copy, s));
        all.push_back(
            benchmark::RegisterBenchmark(("pass/" + n + "/point").c_str(), bm_pass, s, false));
        all.push_back(
            benchmark::RegisterBenchmark(("pass/" + n + "/grid").c_str(), bm_pass, s, true));
        all.push_back(
            benchmark::RegisterBenchmark(("floor_present/" + n).c_str(), bm_floor_present, s));
        all.push_back(benchmark::RegisterBenchmark(("present/" + n).c_str(), bm_present, s));
    }
    all.push_back(benchmark::RegisterBenchmark("startup", bm_startup));

    for (benchmark::internal::Benchmark* b : all) {
        b->Unit(benchmark::kMicrosecond);
        b->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
        if (!repetitions_given) b->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults
                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
