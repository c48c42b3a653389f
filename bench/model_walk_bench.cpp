// The time from PageDown to the new pair on the screen, stepping through a model of large
// photos: a ring of 8 images, 6000 x 4500 JPEGs written here, opened in the real viewer
// (start-up, frame loop passes, windows of the SDL driver in use), PageDown injected and the
// passes run as the loop runs them until the new picture has been presented. Printed as
// figures: each step, then median and largest, for steps a second apart (the decodings ahead
// have finished) and for steps back to back. A plain program; tools/walk-timing.sh runs it on
// two cores.
//   usage: model_walk_bench [DIR] [STEPS]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer.h"
#include "colmap_writer.h"
#include "io/image_file.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zembrok;

constexpr int WIDTH = 6000, HEIGHT = 4500;
constexpr double SCALE = 6000.0 / 640.0;  // the synthetic ring's 640 x 480 cameras, enlarged

void write_model(const std::string& dir) {
    synthetic::Model m = synthetic::ring(8, 4000, 4, 5);
    for (synthetic::Camera& c : m.cameras) {
        c.width = WIDTH;
        c.height = HEIGHT;
        for (double& p : c.params) p *= SCALE;
    }
    for (synthetic::Image& im : m.images) {
        for (double& v : im.xy) v *= SCALE;
    }
    synthetic::write_binary(m, dir + "/sparse/0");
    std::filesystem::create_directories(dir + "/images");
    std::vector<uint8_t> rgb(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (const synthetic::Image& im : m.images) {
        const std::string path = dir + "/images/" + im.name;
        if (std::filesystem::exists(path)) continue;
        // Gradients with fine texture, so that the JPEG is of a photo's size.
        uint32_t noise = im.id * 2654435761u;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                noise = noise * 1664525u + 1013904223u;
                uint8_t* p = &rgb[(static_cast<size_t>(y) * WIDTH + x) * 3];
                const int n = static_cast<int>(noise >> 27);
                p[0] = static_cast<uint8_t>((x * 255 / WIDTH + n + im.id * 30) & 0xFF);
                p[1] = static_cast<uint8_t>((y * 255 / HEIGHT + n) & 0xFF);
                p[2] = static_cast<uint8_t>(((x + y) / 40 + n) & 0xFF);
            }
        }
        std::string error;
        if (!write_jpeg_rgb(path, WIDTH, HEIGHT, rgb, 90, error)) {
            std::fprintf(stderr, "model_walk_bench: %s\n", error.c_str());
            std::exit(1);
        }
        std::fprintf(stderr, "wrote %s\n", path.c_str());
    }
}

// Passes as the frame loop runs them until image 2 is no longer `before` and that pass has
// been presented; the milliseconds since start.
double step_time(ViewerState& state, const std::string& before, Clock::time_point start) {
    for (;;) {
        const uint64_t updates = movie_screen_updates;
        run_pass(state);
        if (state.view2.name != before)
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (movie_screen_updates == updates) movie_wait_event(-1);
    }
}

unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

void print_figures(const char* what, std::vector<double> ms) {
    std::printf("%s:", what);
    for (double t : ms) std::printf(" %.0f", t);
    std::sort(ms.begin(), ms.end());
    std::printf(" ms; median %.0f ms, largest %.0f ms (target 150 ms)\n", ms[ms.size() / 2],
                ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "model-walk-bench";
    const int steps = argc > 2 ? std::atoi(argv[2]) : 6;
    write_model(dir);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    StartupRequest request;
    if (parse_options({"--model", dir + "/sparse/0"}, request) != -1) return 1;
    ViewerState state;
    const Clock::time_point opened = Clock::now();
    viewer_startup(request, state);
    run_pass(state);
    std::printf("start-up to the first pass: %.0f ms on %u cores\n",
                std::chrono::duration<double, std::milli>(Clock::now() - opened).count(), cores());
    for (const bool apart : {true, false}) {
        std::vector<double> ms;
        for (int s = 0; s < steps; ++s) {
            if (apart) {
                // A second for the decodings ahead, the loop answering meanwhile.
                const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
                while (Clock::now() < until) {
                    run_pass(state);
                    movie_wait_event(50);
                }
            }
            const std::string before = state.view2.name;
            const Clock::time_point start = Clock::now();
            movie_inject_key(1, VK_NEXT, true);
            movie_inject_key(1, VK_NEXT, false);
            ms.push_back(step_time(state, before, start));
        }
        print_figures(apart ? "PageDown a second apart" : "PageDown back to back", ms);
    }
    state.walk.pictures.clear();
    return 0;
}
