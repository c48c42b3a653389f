// Speed of the viewer's hot paths, each beside the floor it is judged against:
//   pass/<size>/<mode>   one pass of the frame loop (keys, clicks, image copies, overlays,
//                        panels, magnifiers) with both windows at 1:1 (laid out for a screen
//                        that holds the pair) and closed, so nothing is shown;
//   floor_copy/<size>    a plain memcpy of the bytes such a pass writes: both display buffers;
//   pass/<size>/scaled, pass/<size>/scaled_grid
//                        the same pairs, and a 4000 x 3000 one, as the offscreen driver's
//                        screen of 1024 x 768 shows them: scaled views (point and grid mode),
//                        each pass composing both window pictures from their reductions;
//   floor_copy/<size>/scaled
//                        a plain memcpy of the bytes such a pass writes: both window pictures
//                        and the full-resolution pixels each keeps for its magnifier;
//   present/<size>       both buffers through movie_show8 into offscreen windows;
//   floor_present/<size> SDL presenting the same frames already in the window's format;
//   startup              both 640 x 480 images, the matrix, both epipoles, the help picture
//                        and the logo;
//   action/<size>/<what> one action through the real window layer, its event injected, its
//                        pass run and both windows presented (offscreen windows): a click
//                        (its line), an arrow key, SPACE, T, O, a wheel notch (in and out
//                        again), a pan step of a zoomed view and a resize of a window, at
//                        640 x 480 and 6000 x 4000 (both shown as scaled views on the
//                        offscreen screen);
//   floor_redraw/<size>  a bare SDL program redrawing two windows of the same sizes.
// Each runs in several repetitions; the ratios printed after the table compare the fastest
// repetitions. allocs_per_pass counts heap allocations.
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
#include "bench/ratio_reporter.h"
#include "geometry/epipolar.h"
#include "geometry/svd.h"
#include "io/fmatrix.h"
#include "io/pgm.h"
#include "io/pictures.h"
#include "io/rle.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace {

using namespace zembrok;

struct Size {
    int width;
    int height;
};
// Each at 1:1 on a screen that holds the pair, and scaled on the offscreen driver's 1024 x 768.
constexpr Size SIZES[] = {{640, 480}, {1920, 1080}};
// Only scaled.
constexpr Size SCALED_SIZE = {4000, 3000};
// A photo-sized pair for the zoomed view, whose pass must cost no more than the start view's.
constexpr Size ZOOM_SIZE = {6000, 4000};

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
// draw everything and present nothing. The offscreen screen (1024 x 768) holds none of the
// pairs, so start-up scales every one; at 1:1 the layout is told of a screen that holds the
// pair side by side, and start-up lays it out as on such a screen.
ViewerState& viewer_for(Size s, bool scaled) {
    static std::map<std::pair<int, bool>, std::unique_ptr<ViewerState>> viewers;
    std::unique_ptr<ViewerState>& v = viewers[{s.width, scaled}];
    if (!v) {
        const Pair p = make_pair(s);
        v = std::make_unique<ViewerState>();
        if (!scaled) movie_set_test_screen(2 * s.width + 64, s.height + PANEL_ROWS + 64);
        viewer_startup(p.image1.string() + " " + p.matrix.string() + " " + p.image2.string(), *v);
        movie_set_test_screen(0, 0);
        movie_close(v->view1.slot);
        movie_close(v->view2.slot);
    }
    return *v;
}

// Both views scaled, or both at 1:1, as the benchmark needs; else a message says which
// is not.
bool views_as_expected(benchmark::State& state, const ViewerState& v, Size s, bool scaled) {
    const bool first = v.view1.window.scaled == scaled;
    const bool second = v.view2.window.scaled == scaled;
    if (first && second) return true;
    const char* which = first ? "image 2 is" : second ? "image 1 is" : "both images are";
    const std::string message = "the " + size_name(s) + " pair: " + which +
                                (scaled ? " shown at 1:1, not scaled (a screen larger than "
                                          "1024 x 768?)"
                                        : " scaled, not shown at 1:1");
    state.SkipWithError(message.c_str());
    return false;
}

void set_mode(ViewerState& v, bool grid) {
    v.grid_mode = grid;
    v.point_chosen = true;
    v.current = 1;
    v.view1.cursor_x = v.view1.image.width / 3;
    v.view1.cursor_y = v.view1.image.height / 3;
}

void bm_pass(benchmark::State& state, Size s, bool grid) {
    ViewerState& v = viewer_for(s, false);
    if (!views_as_expected(state, v, s, false)) return;
    set_mode(v, grid);
    run_pass(v);  // the first grid pass picks the selected line
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        run_pass(v);
        benchmark::DoNotOptimize(v.view1.display.data());
        benchmark::DoNotOptimize(v.view2.display.data());
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(v.view1.display.size() + v.view2.display.size()));
}

// Passes that present window pictures of their own, with their allocations counted.
void time_window_passes(benchmark::State& state, ViewerState& v) {
    const uint64_t before = zembrok_bench::allocation_count();
    for (auto _ : state) {
        run_pass(v);
        benchmark::DoNotOptimize(v.view1.window.pixels.data());
        benchmark::DoNotOptimize(v.view2.window.pixels.data());
        benchmark::ClobberMemory();
    }
    zembrok_bench::report_allocations(state, before);
}

// The bytes a scaled pass writes: both window pictures, and of each band the image pixels
// around the cursor that the magnifier reads.
int64_t band_span_bytes(const ImageView& view) {
    return int64_t{display_rows(view)} * std::max(0, view.display_right - view.display_left);
}
int64_t scaled_pass_bytes(const ViewerState& v) {
    int64_t bytes = 0;
    for (const ImageView* view : {&v.view1, &v.view2})
        bytes += int64_t{view->window.width} * view->window.height + band_span_bytes(*view);
    return bytes;
}

void bm_pass_scaled(benchmark::State& state, Size s, bool grid) {
    ViewerState& v = viewer_for(s, true);
    if (!views_as_expected(state, v, s, true)) return;
    set_mode(v, grid);
    run_pass(v);  // the first grid pass picks the selected line
    // One untimed pass must not allocate: a scaled pass that does would be measured with its
    // allocator calls, so it is refused instead.
    const uint64_t checked = zembrok_bench::allocation_count();
    run_pass(v);
    const uint64_t allocated = zembrok_bench::allocation_count() - checked;
    if (allocated != 0) {
        const std::string message = "a scaled pass allocates: " + std::to_string(allocated) +
                                    " heap allocations in one pass";
        state.SkipWithError(message.c_str());
        return;
    }
    time_window_passes(state, v);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scaled_pass_bytes(v));
}

// A pass of the scaled start view, or with both windows zoomed in to 32 screen pixels a
// pixel around their centres.
void bm_pass_zoom(benchmark::State& state, Size s, bool zoomed) {
    ViewerState& v = viewer_for(s, true);
    if (!views_as_expected(state, v, s, true)) return;
    set_mode(v, true);
    for (ImageView* view : {&v.view1, &v.view2}) {
        reset_window_zoom(*view);
        if (zoomed)
            zoom_window(*view, 16, view->window.view_width / 2, view->window.view_height / 2);
    }
    run_pass(v);
    time_window_passes(state, v);
    state.counters["scale"] =
        v.view1.window.zoomed ? v.view1.window.zoom_scale : start_scale(v.view1);
}

void bm_floor_copy_scaled(benchmark::State& state, Size s) {
    ViewerState& v = viewer_for(s, true);
    if (!views_as_expected(state, v, s, true)) return;
    set_mode(v, false);
    run_pass(v);  // places the bands' spans
    // Sources and targets of the pass's size: window pictures, then the bands' spans.
    std::vector<std::vector<uint8_t>> sources, targets;
    for (const ImageView* view : {&v.view1, &v.view2}) sources.push_back(view->window.pixels);
    for (const ImageView* view : {&v.view1, &v.view2})
        sources.emplace_back(static_cast<size_t>(band_span_bytes(*view)), uint8_t{1});
    for (const std::vector<uint8_t>& source : sources) targets.emplace_back(source.size());
    for (auto _ : state) {
        for (size_t k = 0; k < sources.size(); ++k) {
            std::memcpy(targets[k].data(), sources[k].data(), sources[k].size());
            benchmark::DoNotOptimize(targets[k].data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * scaled_pass_bytes(v));
}

void bm_floor_copy(benchmark::State& state, Size s) {
    ViewerState& v = viewer_for(s, false);
    if (!views_as_expected(state, v, s, false)) return;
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
    ViewerState& v = viewer_for(s, false);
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
// Two bare windows side by side, each alternating between its two frames.
void time_floor(benchmark::State& state, int32_t width1, int32_t rows1,
                const std::vector<const uint8_t*>& frames1, int32_t width2, int32_t rows2,
                const std::vector<const uint8_t*>& frames2) {
    const int w1 = movie_floor_open(width1, rows1, 0, frames1, 0);
    const int w2 = movie_floor_open(width2, rows2, width1, frames2, 0);
    if (w1 == 0 || w2 == 0) {
        movie_floor_close(w1);
        movie_floor_close(w2);
        state.SkipWithError("no window for the floor");
        return;
    }
    size_t frame = 0;
    for (auto _ : state) {
        movie_floor_present(w1, frame);
        movie_floor_present(w2, frame);
        frame ^= 1;
    }
    movie_floor_close(w1);
    movie_floor_close(w2);
}

void bm_floor_present(benchmark::State& state, Size s) {
    const Frames f = frames_for(s);
    time_floor(state, f.width1, f.rows1, {f.a1.data(), f.b1.data()}, f.width2, f.rows2,
               {f.a2.data(), f.b2.data()});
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

// Actions: a viewer with its windows open, one per size at a time (they share slots 0 and 1).
constexpr Size ACTION_SIZES[] = {{640, 480}, {6000, 4000}};

ViewerState& open_viewer(Size s) {
    static std::unique_ptr<ViewerState> viewer;
    static int width = 0;
    if (!viewer || width != s.width) {
        if (viewer) {
            movie_close(viewer->view1.slot);
            movie_close(viewer->view2.slot);
        }
        const Pair p = make_pair(s);
        viewer = std::make_unique<ViewerState>();
        QuietStdout quiet;
        viewer_startup(p.image1.string() + " " + p.matrix.string() + " " + p.image2.string(),
                       *viewer);
        width = s.width;
        count_act_once_presses(*viewer);
        run_pass(*viewer);
    }
    return *viewer;
}

void tap(uint32_t key) {
    movie_inject_key(0, key, true);
    movie_inject_key(0, key, false);
}

// Image 1's window positions a third and a half of the way in: clicks alternate between them.
void click_at(const ViewerState& v, bool odd) {
    const WindowPicture& w = v.view1.window;
    const int x = odd ? w.view_width / 3 : w.view_width / 2;
    const int y = odd ? w.view_height / 3 : w.view_height / 2;
    movie_inject_button(0, x, y, true, true);
    movie_inject_button(0, x, y, true, false);
}

enum class Action { click, arrow, space, transpose, origin, wheel, pan, resize };

// Image 1's window picture's centre.
void window_centre(const ViewerState& v, int& x, int& y) {
    x = v.view1.window.view_width / 2;
    y = v.view1.window.view_height / 2;
}

// A pan: image 1's window zoomed in one notch, control held and the left button pressed at
// its centre (a drag begins); and the end of it.
void begin_pan(ViewerState& v) {
    int x, y;
    window_centre(v, x, y);
    movie_inject_wheel(0, x, y, 1);
    movie_inject_key(0, VK_CONTROL, true);
    movie_inject_button(0, x, y, true, true);
    run_pass(v);
}
void end_pan(ViewerState& v) {
    int x, y;
    window_centre(v, x, y);
    movie_inject_button(0, x, y, true, false);
    movie_inject_key(0, VK_CONTROL, false);
    movie_inject_wheel(0, x, y, -1);
    run_pass(v);
}

// Each iteration one action, each changing what the windows show: clicks alternate between
// two points, arrows between left and right, SPACE in and out of grid mode, T back and forth,
// O through its three origins, wheel notches in and out in image 1's window, pan
// steps of 5 x 3 screen pixels there and back, resizes of image 1's window between its size
// and 90% of it.
void bm_action(benchmark::State& state, Size s, Action action) {
    ViewerState& v = open_viewer(s);
    QuietStdout quiet;  // T and O say what the matrix in use is
    if (v.first_grid_pass) {
        // The first grid pass picks the selection: not an action of its own.
        v.grid_mode = true;
        run_pass(v);
    }
    v.grid_mode = false;
    click_at(v, false);
    run_pass(v);
    const int width = v.view1.window.width, height = v.view1.window.height;
    int cx, cy;
    window_centre(v, cx, cy);
    if (action == Action::pan) begin_pan(v);
    bool odd = false;
    bool wheel_at_centre = true;
    for (auto _ : state) {
        odd = !odd;
        switch (action) {
            case Action::click:
                click_at(v, odd);
                break;
            case Action::arrow:
                tap(odd ? VK_RIGHT : VK_LEFT);
                break;
            case Action::space:
                tap(VK_SPACE);
                break;
            case Action::transpose:
                tap('T');
                break;
            case Action::origin:
                tap('O');
                break;
            case Action::wheel:
                // In at the centre and at a point a third of the way in by turns, so that no
                // view repeats the last one zoomed in.
                movie_inject_wheel(0, wheel_at_centre ? cx : cx * 2 / 3,
                                   wheel_at_centre ? cy : cy * 2 / 3, odd ? 1 : -1);
                if (!odd) wheel_at_centre = !wheel_at_centre;
                break;
            case Action::pan:
                movie_inject_motion(0, odd ? cx + 5 : cx, odd ? cy + 3 : cy);
                break;
            case Action::resize:
                movie_inject_resize(0, odd ? width * 9 / 10 : width,
                                    odd ? height * 9 / 10 : height);
                break;
        }
        run_pass(v);
    }
    if (action == Action::resize && odd) {
        movie_inject_resize(0, width, height);
        run_pass(v);
    }
    if (action == Action::wheel && odd) {
        movie_inject_wheel(0, cx, cy, -1);
        run_pass(v);
    }
    if (action == Action::pan) end_pan(v);
    v.grid_mode = false;
    state.counters["scale"] = start_scale(v.view1);
}

// Two window pictures per window of the viewer at this size (two points chosen), redrawn by
// a bare SDL program in windows of the same sizes.
void bm_floor_redraw(benchmark::State& state, Size s) {
    ViewerState& v = open_viewer(s);
    std::vector<uint8_t> frames[2][2];
    for (int k = 0; k < 2; ++k) {
        click_at(v, k == 1);
        run_pass(v);
        for (int i = 0; i < 2; ++i) {
            ImageView& view = i == 0 ? v.view1 : v.view2;
            const size_t size = size_t(view.window.width) * size_t(view.window.height);
            const uint8_t* pixels = window_pixels(view);
            frames[i][k].assign(pixels, pixels + size);
        }
    }
    const WindowPicture& w1 = v.view1.window;
    const WindowPicture& w2 = v.view2.window;
    time_floor(state, w1.width, w1.height, {frames[0][0].data(), frames[0][1].data()}, w2.width,
               w2.height, {frames[1][0].data(), frames[1][1].data()});
}

const struct {
    const char* name;
    Action action;
} ACTIONS[] = {{"click_to_line", Action::click},
               {"arrow", Action::arrow},
               {"space", Action::space},
               {"T", Action::transpose},
               {"O", Action::origin},
               {"wheel", Action::wheel},
               {"pan", Action::pan},
               {"resize", Action::resize}};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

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
    std::vector<Size> scaled_sizes(std::begin(SIZES), std::end(SIZES));
    scaled_sizes.push_back(SCALED_SIZE);
    for (Size s : scaled_sizes) {
        const std::string n = size_name(s);
        all.push_back(benchmark::RegisterBenchmark(("floor_copy/" + n + "/scaled").c_str(),
                                                   bm_floor_copy_scaled, s));
        all.push_back(benchmark::RegisterBenchmark(("pass/" + n + "/scaled").c_str(),
                                                   bm_pass_scaled, s, false));
        all.push_back(benchmark::RegisterBenchmark(("pass/" + n + "/scaled_grid").c_str(),
                                                   bm_pass_scaled, s, true));
    }
    {
        const std::string n = size_name(ZOOM_SIZE);
        all.push_back(benchmark::RegisterBenchmark(("pass/" + n + "/start_grid").c_str(),
                                                   bm_pass_zoom, ZOOM_SIZE, false));
        all.push_back(benchmark::RegisterBenchmark(("pass/" + n + "/zoom32_grid").c_str(),
                                                   bm_pass_zoom, ZOOM_SIZE, true));
    }
    all.push_back(benchmark::RegisterBenchmark("startup", bm_startup));
    for (Size s : ACTION_SIZES) {
        const std::string n = size_name(s);
        all.push_back(
            benchmark::RegisterBenchmark(("floor_redraw/" + n).c_str(), bm_floor_redraw, s));
        for (const auto& a : ACTIONS)
            all.push_back(benchmark::RegisterBenchmark(("action/" + n + "/" + a.name).c_str(),
                                                       bm_action, s, a.action));
    }

    zembrok_bench::prepare(all, argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zembrok_bench::RatioReporter reporter(isatty(1) ? benchmark::ConsoleReporter::OO_Defaults
                                                    : benchmark::ConsoleReporter::OO_Tabular,
                                          28, 26);
    for (Size s : SIZES) {
        const std::string n = size_name(s);
        reporter.row("pass/" + n + "/point", "floor_copy/" + n, 3.0);
        reporter.row("pass/" + n + "/grid", "floor_copy/" + n, 3.0);
        reporter.row("present/" + n, "floor_present/" + n, 2.0);
    }
    for (Size s : scaled_sizes) {
        const std::string n = size_name(s);
        reporter.row("pass/" + n + "/scaled", "floor_copy/" + n + "/scaled", 0);
        reporter.row("pass/" + n + "/scaled_grid", "floor_copy/" + n + "/scaled", 0);
    }
    const std::string zoom = size_name(ZOOM_SIZE);
    reporter.row("pass/" + zoom + "/zoom32_grid", "pass/" + zoom + "/start_grid", 1.0);
    // Actions against the bare redraw of the same windows (target 1.5x; 1.0x for a wheel notch
    // and a pan step, which change every pixel of a window but draw little), and the photo-sized
    // pair against the small one (the same windows: near 1).
    const std::string small = size_name(ACTION_SIZES[0]), large = size_name(ACTION_SIZES[1]);
    for (const std::string& n : {small, large})
        for (const auto& a : ACTIONS)
            reporter.row("action/" + n + "/" + a.name, "floor_redraw/" + n,
                         a.action == Action::resize                             ? 0
                         : a.action == Action::wheel || a.action == Action::pan ? 1.0
                                                                                : 1.5);
    for (const auto& a : ACTIONS)
        reporter.row("action/" + large + "/" + a.name, "action/" + small + "/" + a.name, 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
