// Soak: the real viewer, started on a small generated pair, runs many passes of its frame
// loop on the offscreen driver while random keys, clicks and pointer movements arrive
// through the window system's queue; ESC comes only at the end. It must not crash, must
// keep its state in range, must hold its memory flat from pass 1000 to the last, and must
// end cleanly (LeakSanitizer checks the exit in sanitizer builds).
//
//   soak_test [passes]   (default 100000; ZEMBROK_SOAK_PASSES overrides too)
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "window/movie.h"
#include "window/movie_testing.h"

namespace {

using namespace zembrok;

constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;
// Resident memory may rise this much after pass 1000 (allocator and driver noise).
constexpr long SLACK_KB = 4096;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "SOAK FAILED: %s\n", what.c_str());
    std::fflush(stderr);
    std::exit(2);
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

void write_pgm(const std::filesystem::path& path, int width, int height, int seed) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n# soak\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.put(static_cast<char>((x * 7 + y * 3 + seed * 50 + (x ^ y)) & 0xff));
}

// Keys a user might press, ESC left out: arrows, zoom, SPACE, and some the viewer ignores.
constexpr uint32_t KEYS[] = {
    VK_LEFT,     VK_RIGHT, VK_UP,  VK_DOWN,  VK_LEFT,    VK_RIGHT, VK_UP,   VK_DOWN, VK_ADD,
    VK_SUBTRACT, VK_SPACE, VK_TAB, VK_HOME,  VK_END,     VK_PRIOR, VK_NEXT, VK_F1,   VK_F12,
    VK_RETURN,   'A',      '7',    VK_SHIFT, VK_NUMPAD0, 'T',      'O',     'M'};

void check_state(const ViewerState& s, long pass) {
    for (const ImageView* v : {&s.view1, &s.view2}) {
        const int z = v->zoom;
        if (z != 1 && z != 2 && z != 4 && z != 8 && z != 16 && z != 32)
            fail("zoom " + std::to_string(z) + " at pass " + std::to_string(pass));
        const size_t rows = static_cast<size_t>(v->image.height) + PANEL_ROWS;
        if (v->display.size() != static_cast<size_t>(v->display_width) * rows)
            fail("display buffer resized at pass " + std::to_string(pass));
    }
    if (s.quit) fail("quit without ESC at pass " + std::to_string(pass));
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    long passes = 100000;
    if (const char* env = std::getenv("ZEMBROK_SOAK_PASSES"))
        passes = std::strtol(env, nullptr, 10);
    if (argc > 1) passes = std::strtol(argv[1], nullptr, 10);
    if (passes < 1001) passes = 1001;

    std::string pattern = (std::filesystem::temp_directory_path() / "zembrok-soak-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot make a scratch directory");
    const std::filesystem::path dir = pattern;
    write_pgm(dir / "left.pgm", WIDTH, HEIGHT, 1);
    write_pgm(dir / "right.pgm", WIDTH + 2, HEIGHT - 10, 2);  // display width 164
    {
        // Epipole of image 1 inside it at (100, 40); that of image 2 at infinity.
        std::ofstream fm(dir / "pair.fm");
        fm << "// soak pair\n0 0 0\n0 1 -40\n1 0 -100\n";
    }

    ViewerState state;
    const std::string files = (dir / "left.pgm").string() + " " + (dir / "pair.fm").string() + " " +
                              (dir / "right.pgm").string();
    viewer_startup(files, state);
    // The help window is made once, when it first opens: open it before the memory is first
    // measured. Nothing types into it, so it stays open.
    movie_inject_key(0, 'H', true);
    movie_inject_key(0, 'H', false);

    std::mt19937 random(20101);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    long rss_at_1000 = 0, hwm_at_1000 = 0;
    // Proof that the input arrives: each kind of change must be seen.
    bool seen_grid = false, seen_zoom = false, seen_click = false, seen_move = false;
    for (long pass = 1; pass <= passes; ++pass) {
        const int slot = below(2);
        const ImageView& view = slot == 0 ? state.view1 : state.view2;
        const int window_width = view.display_width;
        const int window_height = view.image.height + PANEL_ROWS;
        switch (below(8)) {
            case 0:
            case 1:
            case 2: {
                const uint32_t key = KEYS[below(sizeof KEYS / sizeof KEYS[0])];
                movie_inject_key(slot, key, true);
                if (below(4) != 0) movie_inject_key(slot, key, false);
                break;
            }
            case 3: {
                // Clicks anywhere in the window, panel included, sometimes just outside it.
                const int x = below(window_width + 16) - 8;
                const int y = below(window_height + 16) - 8;
                movie_inject_button(slot, x, y, below(5) != 0, true);
                movie_inject_button(slot, x, y, true, false);
                break;
            }
            case 4:
                movie_inject_motion(slot, below(window_width), below(window_height));
                break;
            default:
                break;  // passes without input, as most are
        }
        const int cursor_before = state.view1.cursor_x + state.view2.cursor_x;
        run_pass(state);
        check_state(state, pass);
        seen_grid = seen_grid || state.grid_mode;
        seen_zoom = seen_zoom || state.view1.zoom != 4 || state.view2.zoom != 4;
        seen_click = seen_click || state.point_chosen;
        seen_move = seen_move || cursor_before != state.view1.cursor_x + state.view2.cursor_x;
        if (pass == 1000) {
            rss_at_1000 = status_kb("VmRSS");
            hwm_at_1000 = status_kb("VmHWM");
        }
        if (pass % 20000 == 0) std::printf("soak: %ld passes\n", pass);
    }
    if (!seen_grid || !seen_zoom || !seen_click || !seen_move) fail("injected input had no effect");
    const long rss_end = status_kb("VmRSS");
    const long hwm_end = status_kb("VmHWM");
    std::printf("soak: VmRSS %ld kB at pass 1000, %ld kB at pass %ld; VmHWM %ld kB, %ld kB\n",
                rss_at_1000, rss_end, passes, hwm_at_1000, hwm_end);
    if (rss_end > rss_at_1000 + SLACK_KB) fail("resident memory grew");
    if (hwm_end > hwm_at_1000 + SLACK_KB) fail("peak memory grew");

    // ESC in window 2: the loop completes that pass, frees both buffers and closes.
    movie_inject_key(1, VK_ESCAPE, true);
    movie_inject_key(1, VK_ESCAPE, false);
    const int status = run_frame_loop(state);
    if (status != 0) fail("frame loop ended with status " + std::to_string(status));
    if (!state.view1.display.empty() || !state.view2.display.empty())
        fail("display buffers not freed");
    if (movie_table.window[0] != 0 || movie_table.window[1] != 0) fail("windows left open");

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::printf("soak: %ld passes, nothing found\n", passes);
    return 0;
}
